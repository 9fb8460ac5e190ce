#pragma once
// What one run of the program wrote into a folder of its own, kept on disk
// so that a run that is killed before it cleans up (a crash, SIGKILL, a
// power cut) leaves a list behind from which a later run removes exactly
// those files, and nothing else. Each run writes its own record, a hidden
// file of a name only the program makes, and holds it locked while it
// lasts: a record nobody holds belongs to a run that has ended.

#include <string>

namespace platform {

// Keeps a record of this run's files in folder from now on. Calls nest: the
// record ends with the last EndRunRecord of the folder.
void KeepRunRecordIn(const std::wstring& folder);

// Notes the file at path in this run's record of its folder, when the run
// keeps one there (elsewhere it does nothing): its name and identity, the
// device, inode and change time that a file put in its place later cannot
// share. Call it once the file is written. Safe from any thread.
void NoteRunFile(const std::wstring& path);

// Drops from this run's records the files that are gone or no longer what
// was noted, so that a long run's record stays as small as what it holds.
void CompactRunRecords();

// Ends this run's record of folder (see KeepRunRecordIn): the record file
// is removed. Call it after the run has removed its files.
void EndRunRecord(const std::wstring& folder);

// Removes from folder each file that a run which has ended noted there and
// that is still the very file it wrote (a regular file, not a link, with the
// same identity), then that run's record. The records of runs still going,
// this one's among them, are left alone, and so is every other file. The
// number of files removed.
int RemoveFilesOfEndedRuns(const std::wstring& folder);

// The same for the private work folders that runs made in base, named
// namePrefix and six more characters (see CreatePrivateFolder): each that
// is a real folder of the user's with mode 0700 and holds an ended run's
// record is cleaned as above, then removed when nothing else is left in it.
// A folder with no ended run's record is not touched: it may be a run's
// that has not written anything yet. The number of files removed.
int RemoveEndedRunFolders(const std::wstring& base, const std::wstring& namePrefix);

}  // namespace platform
