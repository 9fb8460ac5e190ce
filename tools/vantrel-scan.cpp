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

#include "core/CopyCancel.h"
#include "core/VantrelDoc.h"
#include "platform/FileSystem.h"
#include "platform/TempFileJournal.h"
#include "platform/Profile.h"
#include "platform/TextCodec.h"
#include "platform/UrlCache.h"
#include "watch/VantrelMain.h"

namespace {

constexpr const char* kUsage =
    "Usage: vantrel-scan BROWSER [--cache-folder DIR] [--all-types] [--json]\n"
    "       vantrel-scan BROWSER [--cache-folder DIR] --save N FILE [--force]\n"
    "       vantrel-scan --watch\n"
    "\n"
    "Scan a browser's disk cache for videos, music and Flash files.\n"
    "\n"
    "BROWSER is firefox, opera, ie (Internet Explorer and Maxthon under Wine) or\n"
    "chromium (Chromium and Google Chrome: every profile's cache, or the cache\n"
    "folder, its Cache parent or the user-data folder named with --cache-folder).\n"
    "\n"
    "  --cache-folder DIR  scan this cache folder instead of the browser's own\n"
    "  --all-types         list every entry of the cache, whatever its type:\n"
    "                      type, MIME type, URL, size, time, local file\n"
    "  --json              list as JSON instead: one object per line with the\n"
    "                      fields number (for --save), category, type, mime,\n"
    "                      url, size, time (seconds since 1970), time_utc and\n"
    "                      local_file; texts in UTF-8, a byte of a file name\n"
    "                      that is not UTF-8 as the escape \\udcHH\n"
    "  --save N FILE       copy the N-th listed file (counting from 1) to FILE;\n"
    "                      never into the cache or Vantrel's work folder, and\n"
    "                      never over an existing file without --force\n"
    "  --force             let --save replace an existing file\n"
    "  --watch             watch the browsers enabled in Vantrel's options and\n"
    "                      print a summary after every scan, until interrupted;\n"
    "                      a browser's start and close are noted on stderr\n"
    "  --help              show this text\n"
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
    "A save checks that the entry is still what the scan saw: one the browser\n"
    "changed since is not saved. Interrupted (Ctrl-C, SIGTERM), a save removes\n"
    "what it wrote and exits with status 130; files a killed save left behind\n"
    "are removed at the next start.\n"
    "\n"
    "Exit status: 0 on success, 1 when the cache could not be read (a listing is\n"
    "never cut short silently) or the save failed, 2 for wrong arguments, 130\n"
    "for an interrupted save.\n"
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

// One line of the listing. number is the entry's number for --save (0 in
// the list of every entry, which has none).
void PrintEntry(const CCacheBrowser& reader, const CCacheElement& entry, std::size_t number, bool allTypes, bool json) {
    const char* category = CategoryOf(entry.m_type);
    if (json) {
        const std::wstring localFile = reader.GetLocalPath(entry);
        std::string line = "{";
        if (number > 0) line += "\"number\":" + std::to_string(number) + ",";
        line += "\"category\":" + (category ? "\"" + std::string(category) + "\"" : std::string("null"));
        line += ",\"type\":\"" + TypeName(entry.m_type) + "\"";
        line += ",\"mime\":" + JsonString(entry.m_contentType);
        line += ",\"url\":" + JsonString(entry.m_url);
        line += ",\"size\":" + std::to_string(entry.m_size);
        if (entry.m_partial)
            line += ",\"partial\":true,\"total_size\":" +
                    (entry.m_totalSize > 0 ? std::to_string(entry.m_totalSize) : std::string("null"));
        line += ",\"time\":" + std::to_string(entry.m_time);
        line += ",\"time_utc\":\"" + FormatTime(entry.m_time) + "\"";
        line += ",\"local_file\":" + JsonString(localFile) + "}\n";
        std::fputs(line.c_str(), stdout);
        return;
    }
    // One buffer for every line: the listing is written in large pieces.
    static std::string line;
    const CCacheBrowser::StoredPath stored = reader.StoredLocalPath(entry);
    line.clear();
    if (allTypes) {
        line += TypeName(entry.m_type);
        line += '\t';
        AppendField(line, entry.m_contentType);
    } else if (category) {
        line += category;
    }
    line += '\t';
    AppendField(line, entry.m_url);
    line += '\t';
    line += SizeText(entry);
    line += '\t';
    AppendTime(line, entry.m_time);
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

struct Browser {
    const char* name;
    const wchar_t* label;
    CacheId id;
    const wchar_t* indexFile;  // the file that makes a folder a cache of this browser
};

// A Firefox folder is recognised by the Firefox reader itself: it may be a
// profile's cache folder, its cache2 or its Cache.
constexpr Browser kBrowsers[] = {
    {"firefox", L"Firefox", CacheId::Mozilla, L"cache2 or Cache"},
    {"opera", L"Opera", CacheId::Opera, L"dcache4.url"},
    {"ie", L"Internet Explorer", CacheId::IE, L"index.dat"},
    {"chromium", L"Chromium", CacheId::Chromium, L"index"},
};

bool IsCacheFolder(const Browser& browser, const std::wstring& folder) {
    if (browser.id == CacheId::Mozilla) return CFirefoxCache::FindCaches(folder).Any();
    return platform::PathExists(folder + platform::kPathSeparator + browser.indexFile);
}

struct Options {
    const Browser* browser = nullptr;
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
    CCacheBrowser& reader = doc.Reader(options.browser->id);
    // Partial files of saves killed before they could remove them.
    platform::TempFileJournal::Start(reader.GetTempFolder());
    if (options.cacheFolder) {
        reader.SetCacheFolder(options.browser->id == CacheId::Chromium ? CChromiumCache::ResolveCacheFolder(*options.cacheFolder)
                                                                       : *options.cacheFolder);
    }

    std::wstring folder = reader.GetCacheFolder();
    // Without a folder of its own the Chromium reader reads every profile's
    // cache there is.
    if (folder.empty() && options.browser->id == CacheId::Chromium) {
        const std::vector<std::wstring> folders = CChromiumCache::FindDefaultCacheFolders();
        if (!folders.empty()) folder = folders.front();
    }
    // The Internet Explorer reader keeps no folder of its own: without one
    // it walks the user's URL cache.
    if (folder.empty() && options.browser->id == CacheId::IE) folder = platform::DefaultUrlCacheFolder();
    if (folder.empty()) {
        return Fail("no " + Field(options.browser->label) + " cache found; name one with --cache-folder DIR");
    }
    if (!platform::IsDirectory(folder)) return Fail(Field(folder) + ": no such folder");
    if (!IsCacheFolder(*options.browser, folder)) {
        return Fail(Field(folder) + " is not a cache folder of " + Field(options.browser->label) + " (it has no " +
                    Field(options.browser->indexFile) + ")");
    }

    switch (options.browser->id) {
    case CacheId::IE: doc.StartIEScan(true); break;
    case CacheId::Mozilla: doc.StartMozillaScan(); break;
    case CacheId::Opera: doc.StartOperaScan(true); break;
    case CacheId::Chromium: doc.StartChromiumScan(true); break;
    }
    doc.WaitForScan();
    if (reader.CacheUnreadable())
        return Fail(Field(folder) + ": the cache could not be read (a file of it could not be opened or read: "
                                    "too many open files, no permission, or an I/O error)");

    // A listing of many thousand lines goes out in large pieces.
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    if (options.allTypes) {
        for (const auto& entry : reader.GetEntries()) PrintEntry(reader, *entry, 0, true, options.json);
        return 0;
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
        } else if (!options.browser) {
            for (const Browser& b : kBrowsers) {
                if (a == b.name) options.browser = &b;
            }
            if (!options.browser) return UsageError("unknown browser '" + a + "' (firefox, opera, ie or chromium)");
        } else {
            return UsageError("unexpected argument '" + a + "'");
        }
    }
    if (options.watch) {
        if (options.browser || options.cacheFolder || options.allTypes || options.json || options.saveIndex || options.force)
            return UsageError("--watch takes no other arguments");
        return Watch();
    }
    if (!options.browser) return UsageError("name a browser (firefox, opera, ie or chromium), or --watch");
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
        if (const auto id = m_doc.GetCurrentCacheId()) {
            for (const Browser& b : kBrowsers) {
                if (b.id == *id) browser = b.label;
            }
        }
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
        platform::TempFileJournal::Start(doc.Reader(CacheId::Chromium).GetTempFolder());
        SummaryPrinter printer(doc);
        doc.SetElementsView(&printer);
        CVantrelMain watchers;
        watchers.SetDocument(&doc);

        struct Watched {
            BrowserId id;
            const char* name;
            bool on;
            bool running = false;  // as last reported
        };
        const CSettings& s = doc.m_settings;
        Watched watched[] = {{BrowserFirefox, "Firefox", s.m_useMozilla},
                             {BrowserIE, "Internet Explorer", s.m_useIE},
                             {BrowserMaxthon, "Maxthon", s.m_useMaxthon},
                             {BrowserOpera, "Opera", s.m_useOpera},
                             {BrowserChromium, "Chromium", s.m_useChromium}};
        std::string names;
        for (const Watched& w : watched) {
            if (w.on) names += names.empty() ? w.name : std::string(", ") + w.name;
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
                             w.name);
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
