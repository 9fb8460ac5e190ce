// vantrel-scan: the scanner without windows. Scans one browser cache and
// lists what it found, saves one found file, or watches the browsers and
// reports every scan until interrupted.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <chrono>

#include "core/VantrelDoc.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "platform/TextCodec.h"
#include "platform/UrlCache.h"
#include "watch/VantrelMain.h"

namespace {

constexpr const char* kUsage =
    "Usage: vantrel-scan BROWSER [--cache-folder DIR] [--all-types]\n"
    "       vantrel-scan BROWSER [--cache-folder DIR] --save N FILE\n"
    "       vantrel-scan --watch\n"
    "\n"
    "Scan a browser's disk cache for videos, music and Flash files.\n"
    "\n"
    "BROWSER is firefox, opera or ie (Internet Explorer and Maxthon under Wine).\n"
    "\n"
    "  --cache-folder DIR  scan this cache folder instead of the browser's own\n"
    "  --all-types         list every entry of the cache, whatever its type:\n"
    "                      type, MIME type, URL, size, time, local file\n"
    "  --save N FILE       copy the N-th listed file (counting from 1) to FILE\n"
    "  --watch             watch the browsers enabled in Vantrel's options and\n"
    "                      print a summary after every scan, until interrupted\n"
    "  --help              show this text\n"
    "\n"
    "Each listed file is one line of tab-separated fields: category (video,\n"
    "sound, swf), URL, size in bytes, time (UTC), local file. A file the cache\n"
    "holds only part of has \"N of TOTAL\" as its size (TOTAL may be unknown)\n"
    "and saves the N bytes there are. A scan by hand lists every media file\n"
    "of the cache and leaves Vantrel's stored scan times untouched.\n"
    "\n"
    "For firefox, DIR may be a profile's cache folder, its cache2 or its Cache.\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "vantrel-scan: %s\n", message.c_str());
    return 1;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "vantrel-scan: %s\nTry 'vantrel-scan --help'.\n", message.c_str());
    return 2;
}

std::string Out(const std::wstring& text) {
    std::string bytes;
    platform::WideToLocale(text, bytes);  // what cannot be shown is cut, not invented
    return bytes;
}

std::string FormatTime(std::int64_t t) {
    const std::time_t time = static_cast<std::time_t>(t);
    std::tm tm{};
    char buffer[32] = "-";
    if (gmtime_r(&time, &tm)) std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return buffer;
}

std::string TypeName(std::int32_t type) { return type == CT_UNKNOWN ? "unknown" : Out(ExtensionForType(type)); }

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
};

bool IsCacheFolder(const Browser& browser, const std::wstring& folder) {
    if (browser.id == CacheId::Mozilla) return CFirefoxCache::FindCaches(folder).Any();
    return platform::PathExists(folder + platform::kPathSeparator + browser.indexFile);
}

// The size field: the bytes stored, and for a file the cache holds only
// part of, how many of how many.
std::string SizeText(const CCacheElement& entry) {
    std::string text = std::to_string(entry.m_size);
    if (entry.m_partial)
        text += " of " + (entry.m_totalSize > 0 ? std::to_string(entry.m_totalSize) : std::string("unknown"));
    return text;
}

struct Options {
    const Browser* browser = nullptr;
    std::optional<std::wstring> cacheFolder;
    bool allTypes = false;
    bool watch = false;
    std::optional<long> saveIndex;
    std::wstring saveTarget;
};

int Scan(const Options& options) {
    auto appProfile = platform::CreateApplicationProfile();
    ReadOnlyProfile profile(*appProfile);
    CVantrelDoc doc(profile, L"");  // never registers itself for autostart
    CCacheBrowser& reader = doc.Reader(options.browser->id);
    if (options.cacheFolder) reader.SetCacheFolder(*options.cacheFolder);

    std::wstring folder = reader.GetCacheFolder();
    // The Internet Explorer reader keeps no folder of its own: without one
    // it walks the user's URL cache.
    if (folder.empty() && options.browser->id == CacheId::IE) folder = platform::DefaultUrlCacheFolder();
    if (folder.empty()) {
        return Fail("no " + Out(options.browser->label) + " cache found; name one with --cache-folder DIR");
    }
    if (!platform::IsDirectory(folder)) return Fail(Out(folder) + ": no such folder");
    if (!IsCacheFolder(*options.browser, folder)) {
        return Fail(Out(folder) + " is not a cache folder of " + Out(options.browser->label) + " (it has no " +
                    Out(options.browser->indexFile) + ")");
    }

    switch (options.browser->id) {
    case CacheId::IE: doc.StartIEScan(true); break;
    case CacheId::Mozilla: doc.StartMozillaScan(); break;
    case CacheId::Opera: doc.StartOperaScan(true); break;
    }
    doc.WaitForScan();

    if (options.allTypes) {
        for (const auto& entry : reader.GetEntries()) {
            std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", TypeName(entry->m_type).c_str(), Out(entry->m_contentType).c_str(),
                        Out(entry->m_url).c_str(), SizeText(*entry).c_str(), FormatTime(entry->m_time).c_str(),
                        Out(reader.GetLocalPath(*entry)).c_str());
        }
        return 0;
    }

    struct Listed {
        const char* category;
        const CCacheElement* entry;
    };
    std::vector<Listed> listed;
    for (auto [category, list] : {std::pair{"video", &doc.m_videoList}, std::pair{"sound", &doc.m_soundList},
                                  std::pair{"swf", &doc.m_swfList}}) {
        for (const auto& item : list->Items()) listed.push_back({category, item->GetEntry()});
    }

    if (options.saveIndex) {
        const long n = *options.saveIndex;
        if (n < 1 || static_cast<std::size_t>(n) > listed.size()) {
            return Fail("there is no listed file " + std::to_string(n) + " (the scan listed " +
                        std::to_string(listed.size()) + ")");
        }
        if (!reader.SafeCopyEntry(options.saveTarget, *listed[static_cast<std::size_t>(n - 1)].entry)) {
            return Fail("could not save to " + Out(options.saveTarget));
        }
        return 0;
    }

    for (const Listed& l : listed) {
        std::printf("%s\t%s\t%s\t%s\t%s\n", l.category, Out(l.entry->m_url).c_str(), SizeText(*l.entry).c_str(),
                    FormatTime(l.entry->m_time).c_str(), Out(reader.GetLocalPath(*l.entry)).c_str());
    }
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
        } else if (a == "--cache-folder") {
            if (i + 1 >= args.size()) return UsageError("--cache-folder needs a folder");
            options.cacheFolder = platform::AnsiToWide(args[++i]);
        } else if (a == "--save") {
            if (i + 2 >= args.size()) return UsageError("--save needs a number and a file");
            char* end = nullptr;
            const long n = std::strtol(args[i + 1].c_str(), &end, 10);
            if (args[i + 1].empty() || *end != '\0') return UsageError("--save needs a number, not '" + args[i + 1] + "'");
            options.saveIndex = n;
            options.saveTarget = platform::AnsiToWide(args[i + 2]);
            i += 2;
        } else if (!a.empty() && a[0] == '-') {
            return UsageError("unknown option '" + a + "'");
        } else if (!options.browser) {
            for (const Browser& b : kBrowsers) {
                if (a == b.name) options.browser = &b;
            }
            if (!options.browser) return UsageError("unknown browser '" + a + "' (firefox, opera or ie)");
        } else {
            return UsageError("unexpected argument '" + a + "'");
        }
    }
    if (options.watch) {
        if (options.browser || options.cacheFolder || options.allTypes || options.saveIndex)
            return UsageError("--watch takes no other arguments");
        return Watch();
    }
    if (!options.browser) return UsageError("name a browser (firefox, opera or ie), or --watch");
    if (options.allTypes && options.saveIndex) return UsageError("--all-types and --save do not go together");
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
        std::printf("%s: %zu video, %zu sound, %zu SWF\n", Out(browser).c_str(), m_doc.m_videoList.Size(),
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
        SummaryPrinter printer(doc);
        doc.SetElementsView(&printer);
        CVantrelMain watchers;
        watchers.SetDocument(&doc);

        std::string names;
        const CSettings& s = doc.m_settings;
        for (auto [on, name] : {std::pair{s.m_useMozilla, "Firefox"}, std::pair{s.m_useIE, "Internet Explorer"},
                                std::pair{s.m_useMaxthon, "Maxthon"}, std::pair{s.m_useOpera, "Opera"}}) {
            if (on) names += names.empty() ? name : std::string(", ") + name;
        }
        if (names.empty()) {
            std::fprintf(stderr, "vantrel-scan: every browser is turned off in the options; nothing to watch\n");
        } else {
            std::fprintf(stderr, "vantrel-scan: watching %s; interrupt to stop\n", names.c_str());
        }
        watchers.StartWatchers();
        while (!g_interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        watchers.StopWatchers();
        doc.WaitForScan();
        doc.SetElementsView(nullptr);
    }
    return 0;
}

}  // namespace
