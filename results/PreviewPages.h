#pragma once
// The HTML of the preview pane's pages. Lines are separated by "\n" here;
// the writer turns each into CR LF. Inserted values are escaped for an
// attribute, so a path holding a quote cannot add markup to a page that is
// shown with local-file rights.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/CacheBrowser.h"
#include "core/ScanReport.h"

// The files of a scan the cache holds only part of, for the summary page.
struct SummaryPartials {
    std::size_t videos = 0, sounds = 0, swfs = 0;  // how many of each list
    std::vector<const CCacheElement*> files;       // each of them, in list order
};

class CPreviewPages {
public:
    static std::wstring EscapeAttribute(const std::wstring& value);
    // A value of a player's parameter list (flashvars): the characters that
    // end or start a parameter (& = % # + ?) percent-encoded, so that a file
    // name cannot add parameters of its own.
    static std::wstring EncodeParameterValue(const std::wstring& value);

    static std::wstring FlvPage(const std::wstring& playerPath, const std::wstring& filePath, int width, int height);
    static std::wstring SwfPage(const std::wstring& filePath, int width, int height);
    static std::wstring SoundPage(const std::wstring& playerPath, const std::wstring& filePath);
    // An absolute path (its bytes as the file system takes them) as a file:
    // URL, every byte but the unreserved ones percent-encoded; "" for a
    // relative or empty path.
    static std::wstring FileUrl(const std::string& nativePath);
    // The pane reads no file: URL; it reads its pages and their files through
    // a scheme of its own, whose URLs carry the path as FileUrl does:
    // vantrel://pane/<path>. The pane answers only for the work folder's
    // files, the players and the file the current page plays.
    static constexpr const wchar_t* kPaneScheme = L"vantrel";
    static constexpr const wchar_t* kPaneHost = L"pane";
    static std::wstring PaneUrl(const std::string& nativePath);
    // fileUrl as made by PaneUrl; the video keeps 30 pixels of the pane free
    // each way, like the SWF page.
    static std::wstring VideoPage(const std::wstring& fileUrl, int width, int height);
    // fileUrl as made by PaneUrl: a sound the engine plays itself.
    static std::wstring AudioPage(const std::wstring& fileUrl);
    static std::wstring UnplayablePage(const std::wstring& kind);
    // The same line for a sound file.
    static std::wstring UnplayableSoundPage(const std::wstring& kind);
    // Shown while a file the engine cannot play is converted for the
    // preview; percent is how far along it is (0 to 100).
    static std::wstring ConvertingPage(int percent);

    // Which page a file of this type is shown with, once it is in a form
    // the pane can play (a converted file is WebM). Unplayable: a type the
    // engine plays only after a conversion, which did not succeed.
    enum class Player { None, FlashVideo, Swf, FlashSound, Video, Audio, Unplayable };
    static Player PlayerFor(std::int32_t type);
    // The name of the type in the "cannot play" line.
    static std::wstring KindName(std::int32_t type);
    static std::wstring BlankPage();
    static std::wstring UpdatingPage();
    static std::wstring PreparingPage();
    // At most this many partial files are named one by one; the rest are
    // counted.
    static constexpr std::size_t kMaxPartialLines = 20;
    // browserName empty: no browser line. A count of 0 gives no line. With
    // no partial file the page is the same as without partials.
    static std::wstring SummaryPage(const std::wstring& browserName, std::size_t videos, std::size_t sounds,
                                    std::size_t swfs, const SummaryPartials& partials = {});

    // Before any scan of this run.
    static std::wstring FirstStartPage();
    // The page after a scan: the files new since the browser's scan before
    // (with how many are still listed from it), "nothing new since" when
    // there are none, or why nothing could be listed. previousTime is the
    // time of that scan as the user reads it ("14:05"), empty when unknown.
    static std::wstring ScanSummaryPage(const std::wstring& browserName, const ScanReport& report,
                                        const std::wstring& previousTime, const SummaryPartials& partials = {});

private:
    // The lines naming the files the cache holds only part of.
    static std::wstring PartialLines(const SummaryPartials& partials);
    static std::wstring UrlOfPath(const std::wstring& start, const std::string& nativePath);
};
