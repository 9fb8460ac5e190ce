#pragma once
// Files the program writes under temporary names (a save's partial file, a
// copy not yet in place) are noted in a journal in the work folder for as
// long as they exist. A run that is killed before it can remove them leaves
// its notes behind, and the next start removes each noted file that is
// still the very file the program wrote (same device and inode, a regular
// file) and nothing else: a name reused meanwhile by someone else, a link
// put in its place, a file never noted, all stay.
//
// A note is locked while its run lives, so a start never touches the files
// of a save that another running instance is still writing.

#include <cstddef>
#include <string>

namespace platform {

class TempFileJournal {
public:
    // Keeps the notes in a folder of workFolder from now on, for the whole
    // process, and removes what earlier runs left noted. The number of
    // left-over files removed. The folder exists only while notes are in
    // it, so an empty work folder stays empty.
    static std::size_t Start(const std::wstring& workFolder);
    // No notes any more (for tests).
    static void Stop();
    // The folder the notes go to; empty before Start.
    static std::wstring Folder();

    // The note of one temporary file, kept while the object lives.
    class Note {
    public:
        Note() = default;
        // Notes the file now at path; nothing when no journal was started
        // or the file is not there.
        explicit Note(const std::wstring& path);
        ~Note();
        Note(Note&& other) noexcept;
        Note& operator=(Note&& other) noexcept;
        Note(const Note&) = delete;
        Note& operator=(const Note&) = delete;

        // Notes the file now at the path again: another file was renamed
        // onto it.
        void Update();
        // Drops the note: the file was removed or put in its place.
        void Drop();

    private:
        bool Write();
        std::string m_path;      // the temporary file, native
        std::string m_notePath;  // the note
        int m_descriptor = -1;   // the note, open and locked
    };
};

}  // namespace platform
