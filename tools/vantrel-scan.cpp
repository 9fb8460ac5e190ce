// vantrel-scan: the scanner without windows. Scans one browser cache and
// lists what it found, saves one found file, or watches the browsers and
// reports every scan until interrupted.

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <chrono>

#include "caches/webkit/WebKitCache.h"
#include "core/CopyCancel.h"
#include "core/VantrelDoc.h"
#include "streams/StreamEntry.h"
#include "platform/FileSystem.h"
#include "platform/TempFileJournal.h"
#include "platform/Profile.h"
#include "platform/TextCodec.h"
#include "platform/UrlCache.h"
#include "vantrel/Config.h"
#include "watch/VantrelMain.h"

namespace {

constexpr const char* kUsage =
    "Usage: vantrel-scan BROWSER [--cache-folder DIR] [--all-types] [--json]\n"
    "  or:  vantrel-scan BROWSER [--cache-folder DIR] --save N FILE [--force]\n"
    "  or:  vantrel-scan --watch\n"
    "\n"
    "Scan a browser's disk cache for videos, music and Flash files.\n"
    "\n"
    "BROWSER is one of: firefox, librewolf, waterfox, floorp (the Firefox\n"
    "family); chromium, chrome, chrome-beta, chrome-unstable, brave, edge,\n"
    "edge-beta, edge-dev, vivaldi, opera-chromium (the Opera of today), yandex\n"
    "(the Chromium family); opera (Opera 12); ie, maxthon (Internet Explorer and\n"
    "Maxthon under Wine). Every profile of the browser is read, wherever it is\n"
    "installed: its own folders, a snap (~/snap/NAME/common) or a flatpak\n"
    "(~/.var/app/ID); what was passed over (a profile outside the home, a folder\n"
    "that cannot be read) is noted on stderr. For the Chromium family DIR may\n"
    "be the cache folder, its Cache parent or a profile's user-data folder.\n"
    "webkit (or epiphany) reads GNOME Web's WebKit cache, or the WebKitCache\n"
    "folder (its parent, or one of its Version folders) named with --cache-folder.\n"
    "\n"
    "  --cache-folder DIR  scan this cache folder instead of the browser's own\n"
    "  --all-types         list every entry of the cache, whatever its type:\n"
    "                      type, MIME type, URL, size, time, local file\n"
    "  --json              list as JSON instead: one object per line with the\n"
    "                      fields number (for --save), category, type, mime,\n"
    "                      url, size, time (seconds since 1970), time_utc,\n"
    "                      local_file, browser and profile (the profile null\n"
    "                      for a folder named with --cache-folder); texts in\n"
    "                      UTF-8, a byte of a file name that is not UTF-8 as\n"
    "                      the escape \\udcHH\n"
    "  --save N FILE       copy the N-th listed file (counting from 1) to FILE;\n"
    "                      never into the cache or Vantrel's work folder, and\n"
    "                      never over an existing file without --force\n"
    "  --force             let --save replace an existing file\n"
    "  --watch             watch the browsers enabled in Vantrel's options and\n"
    "                      print a summary after every scan, until interrupted;\n"
    "                      a browser's start and close are noted on stderr\n"
    "  --list-browsers     print the names BROWSER can be, one per line\n"
    "  --help              show this text\n"
    "  --version           show the version\n"
    "\n"
    "Each listed file is one line of tab-separated fields: category (video,\n"
    "sound, swf), URL, size in bytes, time (UTC), local file. A scan by hand\n"
    "lists every media file of the cache and leaves Vantrel's stored scan\n"
    "times untouched.\n"
    "\n"
    "Every field stays one field on one line, whatever the cache holds: a\n"
    "backslash is written \\\\, a tab \\t, a line feed \\n and a carriage return\n"
    "\\r; any other control character, a byte of a file name that is not\n"
    "UTF-8, and a character the locale cannot show are written \\xHH, one\n"
    "escape per byte (the UTF-8 bytes of a character).\n"
    "\n"
    "A file the cache holds only part of has \"N of TOTAL\" as its size (TOTAL\n"
    "may be unknown) and saves what there is; a Chromium file stored as byte\n"
    "ranges saves at its whole size, each range in its place and zeros between\n"
    "(holes, which take no room on disk where the file system allows).\n"
    "With --json such a file has \"partial\":true and \"total_size\" (null when\n"
    "unknown).\n"
    "\n"
    "A video delivered in pieces (an HLS playlist and its segments, a DASH\n"
    "manifest and its chunks, byte ranges of one file named in the query) is\n"
    "one line: the playlist's, manifest's or pieces' common URL, and behind its\n"
    "size \" (stream, 8 pieces)\" or \" (stream, 7 of 8 pieces)\". --save writes\n"
    "the pieces joined (separate video and sound muxed) into one file. With\n"
    "--json it has \"stream\" (\"hls\", \"dash\" or \"ranges\"), \"pieces\" (in the\n"
    "cache), \"missing\" (listed but absent), and \"type\" is the saved file's.\n"
    "What the assembly noted (a stream whose key is not in the cache, a\n"
    "playlist past the bounds) is written on stderr.\n"
    "\n"
    "A save checks that the entry is still what the scan saw: one the browser\n"
    "changed since is not saved. Interrupted (Ctrl-C, SIGTERM), a save removes\n"
    "what it wrote and exits with status 130; files a killed save left behind\n"
    "are removed at the next start.\n"
    "\n"
    "Exit status: 0 on success, 1 when the cache could not be read (a listing is\n"
    "never cut short silently: of a browser's several profiles, what could be\n"
    "read is listed first) or the save failed, 2 for wrong arguments, 130 for\n"
    "an interrupted save.\n"
    "\n"
    "For firefox, DIR may be a profile's cache folder, its cache2 or its Cache.\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "vantrel-scan: %s\n", message.c_str());
    return 1;
}

// Set by SIGINT or SIGTERM during a save; the copy looks at it between
// pieces. A lock-free atomic may be stored from a signal handler.
std::atomic<bool> g_saveCancelled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnSaveInterrupt(int) { g_saveCancelled.store(true, std::memory_order_relaxed); }

int UsageError(const std::string& message) {
    std::fprintf(stderr, "vantrel-scan: %s\nTry 'vantrel-scan --help'.\n", message.c_str());
    return 2;
}

void AppendHexEscape(std::string& out, unsigned char byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

// A byte of a file name that is not UTF-8 travels in wide text as the
// character U+DC00 plus the byte (see platform/FileSystem.h).
bool IsStrayByte(std::uint32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// Characters that some programs take for the end of a line or that move
// the cursor: C0 and C1 controls, DEL, and the Unicode line and paragraph
// separators.
bool IsControl(std::uint32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// One field of the tab-separated listing, in the locale's encoding, as
// --help describes: nothing a cache holds can end the field or the line,
// and nothing is left out. Appended to out.
void AppendField(std::string& out, std::wstring_view text) {
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A run of printable ASCII, which most of a path is, in one step.
        std::size_t run = i;
        while (run < text.size() && text[run] >= 0x20 && text[run] < 0x7F && text[run] != L'\\') ++run;
        if (run > i) {
            const std::size_t at = out.size();
            out.resize(at + (run - i));
            for (std::size_t k = i; k < run; ++k) out[at + k - i] = static_cast<char>(text[k]);
            i = run - 1;
            continue;
        }
        const wchar_t wc = text[i];
        const auto c = static_cast<std::uint32_t>(wc);
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (IsStrayByte(c)) AppendHexEscape(out, static_cast<unsigned char>(c & 0xFF));
        else if (c < 0x80 && !IsControl(c)) out += static_cast<char>(c);
        else {
            const std::size_t n = IsControl(c) ? static_cast<std::size_t>(-1) : std::wcrtomb(buffer, wc, &state);
            if (n != static_cast<std::size_t>(-1)) {
                out.append(buffer, n);
                continue;
            }
            state = std::mbstate_t{};
            for (char byte : platform::NativePath(std::wstring(1, wc))) AppendHexEscape(out, static_cast<unsigned char>(byte));
        }
    }
}

// The same for an entry's text. ASCII, which nearly every cache text is,
// needs no conversion: only the escapes.
void AppendAsciiField(std::string& out, std::string_view bytes) {
    std::size_t plain = 0;  // start of the run not yet appended
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c != '\\' && !IsControl(c)) continue;
        out.append(bytes.data() + plain, i - plain);
        plain = i + 1;
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else AppendHexEscape(out, c);
    }
    out.append(bytes.data() + plain, bytes.size() - plain);
}

void AppendField(std::string& out, const CEntryText& text) {
    if (!text.IsAscii()) return AppendField(out, text.Wide());
    AppendAsciiField(out, text.Ascii());
}

std::string Field(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    AppendField(out, text);
    return out;
}

// A JSON string in UTF-8. Controls and the line separators are \u escapes;
// a stray byte of a file name is the lone surrogate \udcHH, which keeps the
// byte (Python, for one, gives it back with os.fsencode).
std::string JsonString(const std::wstring& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out = "\"";
    std::wstring plain;
    auto flush = [&] {
        out += platform::NativePath(plain);
        plain.clear();
    };
    for (wchar_t wc : text) {
        const auto c = static_cast<std::uint32_t>(wc);
        const char* named = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t"
                            : nullptr;
        if (!named && !IsControl(c) && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF) {
            plain += wc;
            continue;
        }
        flush();
        if (named) {
            out += named;
        } else {
            const std::uint32_t u = c > 0x10FFFF ? 0xFFFD : c;
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(u >> shift) & 0xF];
        }
    }
    flush();
    out += '"';
    return out;
}

std::string FormatTime(std::int64_t t) {
    const std::time_t time = static_cast<std::time_t>(t);
    std::tm tm{};
    char buffer[32] = "-";
    if (gmtime_r(&time, &tm)) std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return buffer;
}

// The same appended to out; the years of real caches are written out by
// hand (the C library's formatting was a visible part of a long listing).
void AppendTime(std::string& out, std::int64_t t) {
    constexpr std::int64_t kYear10000 = 253402300800;  // 10000-01-01 00:00:00 UTC
    if (t < 0 || t >= kYear10000) {
        out += FormatTime(t);
        return;
    }
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
    const auto ticks = static_cast<std::uint64_t>((t + kSecondsFrom1601To1970) * kTicksPerSecond);
    platform::SystemTime calendar;
    if (!platform::FileTimeToSystemTime({static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)}, calendar)) {
        out += FormatTime(t);
        return;
    }
    char text[19];
    auto put = [&text](int at, unsigned value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, calendar.wYear, 4);
    text[4] = '-';
    put(5, calendar.wMonth, 2);
    text[7] = '-';
    put(8, calendar.wDay, 2);
    text[10] = ' ';
    put(11, calendar.wHour, 2);
    text[13] = ':';
    put(14, calendar.wMinute, 2);
    text[16] = ':';
    put(17, calendar.wSecond, 2);
    out.append(text, sizeof text);
}

std::string TypeName(std::int32_t type) { return type == CT_UNKNOWN ? "unknown" : Field(ExtensionForType(type)); }

const char* CategoryOf(std::int32_t type) {
    return IsVideoType(type) ? "video" : IsSoundType(type) ? "sound" : IsSwfType(type) ? "swf" : nullptr;
}

// The size field: the bytes stored, and for a file the cache holds only
// part of, how many of how many.
std::string SizeText(const CCacheElement& entry) {
    std::string text = std::to_string(entry.m_size);
    if (entry.m_partial)
        text += " of " + (entry.m_totalSize > 0 ? std::to_string(entry.m_totalSize) : std::string("unknown"));
    return text;
}

// The name of the browser scanned, for entries that do not say theirs.
std::wstring_view g_browserName;

// One line of the listing. number is the entry's number for --save (0 in
// the list of every entry, which has none).
void PrintEntry(const CCacheBrowser& reader, const CCacheElement& listedEntry, std::size_t number, bool allTypes, bool json) {
    const char* category = CategoryOf(listedEntry.m_type);
    // A stream is listed by its playlist's URL; its local file is that of
    // its first piece in the cache.
    const auto* stream = dynamic_cast<const CStreamEntry*>(&listedEntry);
    const CCacheElement& entry = stream ? stream->FirstPiece() : listedEntry;
    if (json) {
        const std::wstring localFile = reader.GetLocalPath(entry);
        std::string line = "{";
        if (number > 0) line += "\"number\":" + std::to_string(number) + ",";
        line += "\"category\":" + (category ? "\"" + std::string(category) + "\"" : std::string("null"));
        line += ",\"type\":\"" + TypeName(listedEntry.m_type) + "\"";
        line += ",\"mime\":" + JsonString(listedEntry.m_contentType);
        line += ",\"url\":" + JsonString(listedEntry.m_url);
        line += ",\"size\":" + std::to_string(listedEntry.m_size);
        if (stream) {
            line += ",\"stream\":\"" + std::string(stream->KindName()) + "\"";
            line += ",\"pieces\":" + std::to_string(stream->m_pieceCount);
            line += ",\"missing\":" + std::to_string(stream->m_missing);
            if (stream->m_encrypted) line += ",\"encrypted\":true";
        }
        if (!stream && entry.m_partial)
            line += ",\"partial\":true,\"total_size\":" +
                    (entry.m_totalSize > 0 ? std::to_string(entry.m_totalSize) : std::string("null"));
        line += ",\"time\":" + std::to_string(listedEntry.m_time);
        line += ",\"time_utc\":\"" + FormatTime(listedEntry.m_time) + "\"";
        line += ",\"local_file\":" + JsonString(localFile);
        line += ",\"browser\":" + (entry.m_source ? JsonString(entry.m_source->browserName) : JsonString(std::wstring(g_browserName)));
        line += ",\"profile\":" + (entry.m_source ? JsonString(entry.m_source->profile) : std::string("null")) + "}\n";
        std::fputs(line.c_str(), stdout);
        return;
    }
    // One buffer for every line: the listing is written in large pieces.
    static std::string line;
    const CCacheBrowser::StoredPath stored = reader.StoredLocalPath(entry);
    line.clear();
    if (allTypes) {
        line += TypeName(listedEntry.m_type);
        line += '\t';
        AppendField(line, listedEntry.m_contentType);
    } else if (category) {
        line += category;
    }
    line += '\t';
    AppendField(line, listedEntry.m_url);
    line += '\t';
    if (stream) {
        line += std::to_string(stream->m_size);
        AppendField(line, stream->Mark());
    } else {
        line += SizeText(entry);
    }
    line += '\t';
    AppendTime(line, listedEntry.m_time);
    line += '\t';
    // A name whose separators are to change goes as ASCII, or as the reader
    // puts it together.
    if (stored.name && (!stored.backslashSeparates || stored.name->IsAscii())) {
        if (!stored.folder.empty()) {
            AppendField(line, stored.folder);
            AppendField(line, std::wstring_view(&platform::kPathSeparator, 1));
        }
        if (stored.backslashSeparates) {
            static std::string name;
            name.assign(stored.name->Ascii());
            std::replace(name.begin(), name.end(), '\\', static_cast<char>(platform::kPathSeparator));
            AppendAsciiField(line, name);
        } else {
            AppendField(line, *stored.name);
        }
    } else {
        AppendField(line, reader.GetLocalPath(entry));
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// The user's options, read but never written: a scan by hand must not move
// the last-scan times that the automatic scans depend on.
class ReadOnlyProfile final : public platform::IProfile {
public:
    explicit ReadOnlyProfile(platform::IProfile& inner) : m_inner(inner) {}
    std::wstring GetProfileString(const std::wstring& s, const std::wstring& e) override {
        return m_inner.GetProfileString(s, e);
    }
    int GetProfileInt(const std::wstring& s, const std::wstring& e, int d) override {
        return m_inner.GetProfileInt(s, e, d);
    }
    bool WriteProfileString(const std::wstring&, const std::wstring&, const std::wstring&) override { return true; }
    bool WriteProfileInt(const std::wstring&, const std::wstring&, int) override { return true; }
    bool CleanState() override { return true; }

private:
    platform::IProfile& m_inner;
};

// What makes a folder a cache of a family, for a folder the user names.
const wchar_t* IndexFileOf(BrowserFamily family) {
    switch (family) {
    case BrowserFamily::Firefox: return L"cache2 or Cache";
    case BrowserFamily::Opera: return L"dcache4.url";
    case BrowserFamily::IE: return L"index.dat";
    case BrowserFamily::Chromium:
    case BrowserFamily::WebKit: break;
    }
    return L"index";
}

// A Firefox folder is recognised by the Firefox reader itself: it may be a
// profile's cache folder, its cache2 or its Cache.
bool IsCacheFolder(BrowserFamily family, const std::wstring& folder) {
    if (family == BrowserFamily::Firefox) return CFirefoxCache::FindCaches(folder).Any();
    return platform::PathExists(folder + platform::kPathSeparator + IndexFileOf(family));
}

std::string BrowserKeys() {
    std::string keys;
    for (const BrowserRow& row : CBrowserTable::Rows()) keys += (keys.empty() ? "" : ", ") + Field(std::wstring(row.key));
    return keys;
}

struct Options {
    std::optional<std::size_t> browser;  // row of the browser table
    bool webkit = false;  // GNOME Web's WebKit cache, read by a reader of its own
    std::optional<std::wstring> cacheFolder;
    bool allTypes = false;
    bool json = false;
    bool watch = false;
    std::optional<long> saveIndex;
    std::wstring saveTarget;
    bool force = false;
};

int Scan(const Options& options) {
    auto appProfile = platform::CreateApplicationProfile();
    ReadOnlyProfile profile(*appProfile);
    CVantrelDoc doc(profile, L"");  // never registers itself for autostart
    doc.SetWritesPages(false);      // the desktop program's pages are not this program's to replace
    doc.SetReadEveryType(options.allTypes);
    doc.SetReadsWholeFamilies(false);  // one browser's profiles alone: it lists one scan
    const BrowserRow& browser = CBrowserTable::Rows()[*options.browser];
    const CacheId id = CacheIdOf(browser.family);
    const std::wstring label(browser.name);
    g_browserName = browser.name;
    // The folder named here, else the one the options name for the
    // browser's family, else every profile of the browser.
    if (options.cacheFolder) {
        doc.NameCacheFolder(id, browser.family == BrowserFamily::Chromium ? CChromiumCache::ResolveCacheFolder(*options.cacheFolder)
                                                                          : *options.cacheFolder);
    }
    CCacheBrowser& reader = doc.Reader(id);
    CBrowserCaches* browsers = doc.BrowsersOf(id) == &reader ? doc.BrowsersOf(id) : nullptr;
    // Partial files of saves killed before they could remove them.
    platform::TempFileJournal::Start(reader.GetTempFolder());
    auto printNotes = [](const std::vector<std::wstring>& notes) {
        for (const std::wstring& note : notes) std::fprintf(stderr, "vantrel-scan: note: %s\n", Field(note).c_str());
    };

    std::wstring folder = reader.GetCacheFolder();
    if (browsers) {
        const FoundProfiles found = CBrowserTable::FindProfiles({*options.browser});
        if (found.profiles.empty()) {
            printNotes(found.notes);
            return Fail("no " + Field(label) + " cache found; name one with --cache-folder DIR");
        }
        folder = found.profiles.front().cacheFolder;
    }
    // The Internet Explorer reader keeps no folder of its own: without one
    // it walks the user's URL cache.
    if (folder.empty() && id == CacheId::IE) folder = platform::DefaultUrlCacheFolder();
    if (folder.empty()) {
        return Fail("no " + Field(label) + " cache found; name one with --cache-folder DIR");
    }
    if (!browsers) {
        if (!platform::IsDirectory(folder)) return Fail(Field(folder) + ": no such folder");
        if (!IsCacheFolder(browser.family, folder)) {
            return Fail(Field(folder) + " is not a cache folder of " + Field(label) + " (it has no " +
                        Field(IndexFileOf(browser.family)) + ")");
        }
    }

    doc.StartOrQueueBrowserScan(*options.browser, true);
    doc.WaitForScan();
    printNotes(doc.ScanNotes());
    // A scan of several profiles lists what it could read, and says that
    // the list is short; a scan of one folder lists nothing then.
    const bool shortList = reader.CacheUnreadable();
    if (shortList && !browsers)
        return Fail(Field(folder) + ": the cache could not be read (a file of it could not be opened or read: "
                                    "too many open files, no permission, or an I/O error)");

    // A listing of many thousand lines goes out in large pieces.
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    if (options.allTypes) {
        for (const auto& entry : reader.GetEntries()) PrintEntry(reader, *entry, 0, true, options.json);
        std::fflush(stdout);
        return shortList ? Fail("a profile's cache could not be read; the list is short") : 0;
    }

    // The listing's order, which --save numbers: videos, sounds, then SWF.
    std::vector<const CCacheElement*> listed;
    for (const CElementList* list : {&doc.m_videoList, &doc.m_soundList, &doc.m_swfList}) {
        for (const auto& item : list->Items()) listed.push_back(item->GetEntry());
    }

    if (options.saveIndex) {
        const long n = *options.saveIndex;
        if (n < 1 || static_cast<std::size_t>(n) > listed.size()) {
            return Fail("there is no listed file " + std::to_string(n) + " (the scan listed " +
                        std::to_string(listed.size()) + ")");
        }
        // An interrupt calls the copy off between two pieces, so that its
        // partial files are removed rather than left behind.
        CCacheBrowser::SaveResult result;
        {
            std::signal(SIGINT, OnSaveInterrupt);
            std::signal(SIGTERM, OnSaveInterrupt);
            const copy_cancel::Scope cancel(&g_saveCancelled);
            result = reader.SaveEntryAs(*listed[static_cast<std::size_t>(n - 1)], options.saveTarget, options.force);
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
        }
        if (result == CCacheBrowser::SaveResult::kCancelled) {
            std::fprintf(stderr, "vantrel-scan: interrupted; nothing was saved to %s\n", Field(options.saveTarget).c_str());
            return 130;
        }
        if (result != CCacheBrowser::SaveResult::kSaved) {
            std::string reason = CCacheBrowser::SaveResultText(result);
            if (result == CCacheBrowser::SaveResult::kTargetExists) reason += " (--force replaces it)";
            return Fail("cannot save to " + Field(options.saveTarget) + ": " + reason);
        }
        return 0;
    }

    for (std::size_t i = 0; i < listed.size(); ++i) PrintEntry(reader, *listed[i], i + 1, false, options.json);
    std::fflush(stdout);
    for (const std::string& note : doc.m_streamNotes) std::fprintf(stderr, "vantrel-scan: note: %s\n", note.c_str());
    return shortList ? Fail("a profile's cache could not be read; the list is short") : 0;
}

// GNOME Web's cache, read outside the document: the reader's notes name
// what it left out (records cut short, links out of the cache, versions it
// does not know) on standard error.
int ScanWebKit(const Options& options) {
    auto appProfile = platform::CreateApplicationProfile();
    ReadOnlyProfile profile(*appProfile);
    CVantrelDoc doc(profile, L"");  // for the work folder, which no save may write into
    CWebKitCache reader;
    reader.SetTempFolder(doc.Reader(CacheId::Chromium).GetTempFolder());
    platform::TempFileJournal::Start(reader.GetTempFolder());
    if (options.cacheFolder) reader.SetCacheFolder(*options.cacheFolder);
    const std::wstring folder = reader.CacheFolderInUse();
    if (folder.empty()) return Fail("no GNOME Web cache found; name one with --cache-folder DIR");
    if (!platform::IsDirectory(folder)) return Fail(Field(folder) + ": no such folder");
    if (!CWebKitCache::IsCacheFolder(folder))
        return Fail(Field(folder) + " is not a WebKit cache folder (it has no Version folder)");
    reader.LoadEntries();
    for (const std::wstring& note : reader.Notes()) std::fprintf(stderr, "vantrel-scan: note: %s\n", Field(note).c_str());
    if (reader.CacheUnreadable()) return Fail(Field(folder) + ": the cache could not be read (see the notes above)");

    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    if (options.allTypes) {
        for (const auto& entry : reader.GetEntries()) PrintEntry(reader, *entry, 0, true, options.json);
        return 0;
    }
    // The listing's order, as for the other browsers: videos, sounds, SWF.
    std::vector<const CCacheElement*> listed;
    for (auto is : {IsVideoType, IsSoundType, IsSwfType}) {
        for (const auto& entry : reader.GetEntries()) {
            if (is(entry->m_type)) listed.push_back(entry.get());
        }
    }
    if (options.saveIndex) {
        const long n = *options.saveIndex;
        if (n < 1 || static_cast<std::size_t>(n) > listed.size()) {
            return Fail("there is no listed file " + std::to_string(n) + " (the scan listed " +
                        std::to_string(listed.size()) + ")");
        }
        CCacheBrowser::SaveResult result;
        {
            std::signal(SIGINT, OnSaveInterrupt);
            std::signal(SIGTERM, OnSaveInterrupt);
            const copy_cancel::Scope cancel(&g_saveCancelled);
            result = reader.SaveEntryAs(*listed[static_cast<std::size_t>(n - 1)], options.saveTarget, options.force);
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
        }
        if (result == CCacheBrowser::SaveResult::kCancelled) {
            std::fprintf(stderr, "vantrel-scan: interrupted; nothing was saved to %s\n", Field(options.saveTarget).c_str());
            return 130;
        }
        if (result != CCacheBrowser::SaveResult::kSaved) {
            std::string reason = CCacheBrowser::SaveResultText(result);
            if (result == CCacheBrowser::SaveResult::kTargetExists) reason += " (--force replaces it)";
            return Fail("cannot save to " + Field(options.saveTarget) + ": " + reason);
        }
        return 0;
    }
    for (std::size_t i = 0; i < listed.size(); ++i) PrintEntry(reader, *listed[i], i + 1, false, options.json);
    return 0;
}

int Watch();

}  // namespace

int main(int argc, char** argv) {
    platform::UseUserLocale();
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::puts("vantrel-scan " VANTREL_VERSION);
            return 0;
        } else if (a == "--list-browsers") {
            // For shell completion.
            for (const BrowserRow& row : CBrowserTable::Rows()) std::puts(Field(std::wstring(row.key)).c_str());
            return 0;
        } else if (a == "--watch") {
            options.watch = true;
        } else if (a == "--all-types") {
            options.allTypes = true;
        } else if (a == "--json") {
            options.json = true;
        } else if (a == "--force") {
            options.force = true;
        } else if (a == "--cache-folder") {
            if (i + 1 >= args.size()) return UsageError("--cache-folder needs a folder");
            options.cacheFolder = platform::WidePath(args[++i]);  // a path is bytes, whatever the locale
        } else if (a == "--save") {
            if (i + 2 >= args.size()) return UsageError("--save needs a number and a file");
            char* end = nullptr;
            const long n = std::strtol(args[i + 1].c_str(), &end, 10);
            if (args[i + 1].empty() || *end != '\0') return UsageError("--save needs a number, not '" + args[i + 1] + "'");
            options.saveIndex = n;
            options.saveTarget = platform::WidePath(args[i + 2]);
            i += 2;
        } else if (!a.empty() && a[0] == '-') {
            return UsageError("unknown option '" + a + "'");
        } else if (!options.browser && !options.webkit && (a == "webkit" || a == "epiphany")) {
            options.webkit = true;
        } else if (!options.browser && !options.webkit) {
            options.browser = CBrowserTable::Find(platform::WidePath(a));
            if (!options.browser) return UsageError("unknown browser '" + a + "' (" + BrowserKeys() + ", webkit)");
        } else {
            return UsageError("unexpected argument '" + a + "'");
        }
    }
    if (options.watch) {
        if (options.browser || options.webkit || options.cacheFolder || options.allTypes || options.json || options.saveIndex || options.force)
            return UsageError("--watch takes no other arguments");
        return Watch();
    }
    if (options.allTypes && options.saveIndex) return UsageError("--all-types and --save do not go together");
    if (options.json && options.saveIndex) return UsageError("--json and --save do not go together");
    if (options.force && !options.saveIndex) return UsageError("--force goes with --save");
    // GNOME Web's own folders (every install) through the browser table; a
    // folder named, by the WebKit reader alone.
    if (options.webkit && !options.cacheFolder) options.browser = CBrowserTable::Find(L"epiphany");
    if (options.webkit && options.cacheFolder) return ScanWebKit(options);
    if (!options.browser) return UsageError("name a browser (" + BrowserKeys() + ", webkit), or --watch");
    if (options.allTypes && options.saveIndex) return UsageError("--all-types and --save do not go together");
    if (options.json && options.saveIndex) return UsageError("--json and --save do not go together");
    if (options.force && !options.saveIndex) return UsageError("--force goes with --save");
    return Scan(options);
}

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// Prints the summary of every finished scan; the worker calls it once the
// lists are complete.
class SummaryPrinter final : public IElementsView {
public:
    explicit SummaryPrinter(CVantrelDoc& doc) : m_doc(doc) {}
    void FillTree() override {
        std::wstring browser = L"Unknown browser";
        if (const auto row = m_doc.GetCurrentBrowser()) {
            browser = CBrowserTable::Rows()[*row].name;
        } else if (const auto id = m_doc.GetCurrentCacheId()) {
            for (BrowserFamily family : {BrowserFamily::IE, BrowserFamily::Firefox, BrowserFamily::Opera, BrowserFamily::Chromium}) {
                if (CacheIdOf(family) == *id) browser = CBrowserTable::FamilyName(family);
            }
        }
        for (const std::wstring& note : m_doc.ScanNotes()) std::fprintf(stderr, "vantrel-scan: note: %s\n", Field(note).c_str());
        std::printf("%s: %zu video, %zu sound, %zu SWF\n", Field(browser).c_str(), m_doc.m_videoList.Size(),
                    m_doc.m_soundList.Size(), m_doc.m_swfList.Size());
        std::fflush(stdout);
    }

private:
    CVantrelDoc& m_doc;
};

int Watch() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    auto profile = platform::CreateApplicationProfile();
    {
        CVantrelDoc doc(*profile, L"");  // never registers itself for autostart
        doc.SetWritesPages(false);       // the desktop program's pages are not this program's to replace
        doc.SetReadsWholeFamilies(false);  // it prints each scan alone, and keeps no files
        platform::TempFileJournal::Start(doc.Reader(CacheId::Chromium).GetTempFolder());
        SummaryPrinter printer(doc);
        doc.SetElementsView(&printer);
        CVantrelMain watchers;
        watchers.SetDocument(&doc);

        struct Watched {
            std::size_t id;
            std::string name;
            bool on;
            bool running = false;  // as last reported
        };
        const CSettings& s = doc.m_settings;
        std::vector<Watched> watched;
        for (std::size_t row = 0; row < CBrowserTable::Rows().size(); ++row) {
            const BrowserRow& browser = CBrowserTable::Rows()[row];
            const bool on = row == BrowserMaxthon ? s.m_useMaxthon : CVantrelMain::FamilyEnabled(s, browser.family);
            watched.push_back({row, Field(std::wstring(browser.name)), on});
        }
        std::string names;
        for (const Watched& w : watched) {
            if (w.on) names += names.empty() ? w.name : ", " + w.name;
        }
        if (names.empty()) {
            std::fprintf(stderr, "vantrel-scan: every browser is turned off in the options; nothing to watch\n");
        } else {
            std::fprintf(stderr, "vantrel-scan: watching %s; interrupt to stop\n", names.c_str());
        }
        watchers.StartWatchers();
        // Says when a watched browser is first seen and when it has gone, so
        // that whoever watches the watcher knows a close will be noticed.
        while (!g_interrupted) {
            for (Watched& w : watched) {
                if (!w.on) continue;
                const bool running = watchers.Watcher(w.id).m_present.load();
                if (running == w.running) continue;
                w.running = running;
                std::fprintf(stderr, running ? "vantrel-scan: %s is running\n" : "vantrel-scan: %s has closed\n",
                             w.name.c_str());
            }
            // Seldom enough to cost nothing while it waits all day; an
            // interrupt is seen within the pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        watchers.StopWatchers();
        doc.WaitForScan();
        doc.SetElementsView(nullptr);
    }
    return 0;
}

}  // namespace
