#pragma once
// The files the program wrote into its work folder. Cleaning the folder
// removes exactly these: the folder may hold files that are not the
// program's (it may be shared, or reached through a link), and those stay.
// Where the folder keeps a record of the run (platform/RunRecord.h), each
// file is noted there too, so that a later run can remove it should this
// one be killed first.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

class CWorkFiles {
public:
    // Notes a file the program has just written. Safe from any thread.
    void Record(const std::wstring& path);
    // Removes every noted file that is still the file that was written (a
    // file put in its place since is left alone), and forgets them all.
    void RemoveAll();

private:
    std::mutex m_lock;
    std::vector<std::pair<std::wstring, platform::FileId>> m_files;
};
