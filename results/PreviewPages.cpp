/*
 * Builds, as wide strings, each HTML page the preview pane shows: Flash players, HTML5 video and
 * audio, waiting and conversion notices, and the two summary pages. Values placed in an attribute
 * pass through EscapeAttribute, and values handed to a Flash player pass through
 * EncodeParameterValue first. Cache text and scan reasons in the summary lines go through
 * PageText. PlayerFor picks the page for a content type, and KindName names that type for the two
 * "cannot play" pages. Both summary pages add the per-category note from PartialCount and then the
 * list of partial files from PartialLines.
 */
#include "results/PreviewPages.h"

#include "core/ContentType.h"
#include "res/StringTable.h"
#include "results/PartialText.h"

namespace {

// Text from a cache (a URL) as page text: markup characters escaped, and
// every character outside ASCII as a character reference, so that no
// locale encoding cuts the page short at it.
std::wstring PageText(const std::wstring& value) {
    std::wstring out;
    out.reserve(value.size());
    for (wchar_t c : value) {
        // The cases exclude each other, so each character is replaced at most once: a URL holding
        // "&lt;" comes out as "&amp;lt;" and shows as written.
        if (c == L'&') {
            out += L"&amp;";
        } else if (c == L'<') {
            out += L"&lt;";
        } else if (c == L'>') {
            out += L"&gt;";
        } else if (c == L'"') {
            out += L"&quot;";
        } else if (c < 0x20 || c == 0x7f) {
            out += L' ';
        } else if (c > 0x7f) {
            // Outside the Unicode range, or a lone surrogate: the replacement character.
            const auto code = static_cast<std::uint32_t>(c);
            // A code in the surrogate block D800–DFFF, or one above 10FFFF, is written as
            // &#65533;. Any other code is written in decimal, so é (E9) becomes &#233;.
            const bool valid = code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
            out += L"&#" + std::to_wstring(valid ? code : 0xFFFDu) + L';';
        } else {
            out += c;
        }
    }
    return out;
}

// The count's note when some of a list's files are partial.
std::wstring PartialCount(std::size_t partial) {
    // Zero partial files gives an empty note, so the count line reads as it does without partials.
    // Otherwise the formatted note follows one space.
    if (partial == 0) return {};
    return L" " + CPartialText::Format(IDS_SUMMARY_PARTIAL_COUNT, {std::to_wstring(partial)});
}

}  // namespace

// Escapes the four characters that could close a double-quoted attribute or open a tag, so the
// result belongs inside double quotes. Single quotes pass unchanged. Example: a"b becomes
// a&quot;b.
std::wstring CPreviewPages::EscapeAttribute(const std::wstring& value) {
    std::wstring out;
    out.reserve(value.size());
    for (wchar_t c : value) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'"': out += L"&quot;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Only the six separators are encoded; spaces and non-ASCII characters pass unchanged. "%" is
// encoded too, so a name that already holds "%26" stays literal: "a%26b" becomes "a%2526b".
std::wstring CPreviewPages::EncodeParameterValue(const std::wstring& value) {
    std::wstring out;
    out.reserve(value.size());
    for (wchar_t c : value) {
        switch (c) {
        case L'&': out += L"%26"; break;
        case L'=': out += L"%3D"; break;
        case L'%': out += L"%25"; break;
        case L'#': out += L"%23"; break;
        case L'+': out += L"%2B"; break;
        case L'?': out += L"%3F"; break;
        default: out += c;
        }
    }
    return out;
}

// The object is 30 pixels shorter than the pane. The file path is percent-encoded first and
// escaped second: a&b".flv becomes a%26b&quot;.flv. In the other order the escape's "&amp;" would
// itself be encoded to "%26amp;".
std::wstring CPreviewPages::FlvPage(const std::wstring& playerPath, const std::wstring& filePath, int width,
                                    int height) {
    const std::wstring player = EscapeAttribute(playerPath);
    return L"<body bgcolor=#000000>\n"
           L"<center>\n"
           L"<object\n"
           L"type=\"application/x-shockwave-flash\" data=\"" + player + L"\"\n"
           L"width=\"" + std::to_wstring(width) + L"\" height=\"" + std::to_wstring(height - 30) +
           L"\"><param name=\"bgcolor\" value=\"#ffffff\" />\n"
           L"<param name=\"allowFullScreen\" value=\"false\" />\n"
           L"<param name=\"movie\" value=\"" + player + L"\" />\n"
           L"<param name=\"allowScriptAccess\" value=\"always\" />\n"
           L"<param name=\"flashvars\" value=\"comment=File.flv&amp;m=video&amp;file=" +
           EscapeAttribute(EncodeParameterValue(filePath)) +
           L"\" />\n"
           L"</object>"
           L"</body>";
}

// The SWF is its own movie, so only its path is inserted, escaped once. No flashvars are passed,
// and the object takes the full width and height.
std::wstring CPreviewPages::SwfPage(const std::wstring& filePath, int width, int height) {
    const std::wstring file = EscapeAttribute(filePath);
    return L"<body bgcolor=#000000>\n"
           L"<center>\n"
           L"<object\n"
           L"type=\"application/x-shockwave-flash\" data=\"" + file + L"\"\n"
           L"width=\"" + std::to_wstring(width) + L"\" height=\"" + std::to_wstring(height) + L"\">\n"
           L"<param name=\"movie\" value=\"" + file + L"\" />"
           L"<param name=\"quality\" value=\"high\" />\n"
           L"<param name=\"wmode\" value=\"transparent\" />\n"
           L"</object>"
           L"</body>";
}

// The player has a fixed size of 290 × 24. The sound's path goes into FlashVars encoded and then
// escaped, as in FlvPage.
std::wstring CPreviewPages::SoundPage(const std::wstring& playerPath, const std::wstring& filePath) {
    const std::wstring player = EscapeAttribute(playerPath);
    return L"<body bgcolor=#000000>\n"
           L"<center>\n"
           L"<object\n"
           L"type=\"application/x-shockwave-flash\" data=\"" + player +
           L"\" id=\"audioplayer1\" height=\"24\" width=\"290\">\n"
           L"<param name=\"movie\" value=\"" + player + L"\">\n"
           L"<param name=\"FlashVars\" value=\"playerID=audioplayer1&autostart=yes&soundFile=" +
           EscapeAttribute(EncodeParameterValue(filePath)) + L"\">\n"
           L"<param name=\"quality\" value=\"high\">\n"
           L"<param name=\"menu\" value=\"false\">\n"
           L"<param name=\"wmode\" value=\"transparent\">\n"
           L"</object>"
           L"</body>";
}

std::wstring CPreviewPages::FileUrl(const std::string& nativePath) { return UrlOfPath(L"file://", nativePath); }

std::wstring CPreviewPages::PaneUrl(const std::string& nativePath) {
    return UrlOfPath(std::wstring(kPaneScheme) + L"://" + kPaneHost, nativePath);
}

std::wstring CPreviewPages::UrlOfPath(const std::wstring& start, const std::string& nativePath) {
    // Only an absolute path gets a URL; an empty or relative path gives "".
    if (nativePath.empty() || nativePath[0] != '/') return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::wstring url = start;
    // Bytes are read as unsigned char, so a byte above 7F splits into two hex digits from 0 to 15.
    // The bytes C3 A9 become "%C3%A9", and a space becomes "%20".
    for (unsigned char c : nativePath) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += static_cast<wchar_t>(c);
        } else {
            url += L'%';
            url += static_cast<wchar_t>(kHex[c >> 4]);
            url += static_cast<wchar_t>(kHex[c & 15]);
        }
    }
    return url;
}

// Width and height are each 30 less than the pane's. A URL from PaneUrl has "&", quotes and angle
// brackets percent-encoded already, so the escape leaves it as it is.
std::wstring CPreviewPages::VideoPage(const std::wstring& fileUrl, int width, int height) {
    return L"<body bgcolor=#000000>\n"
           L"<center>\n"
           L"<video class=\"vantrel-video\" src=\"" + EscapeAttribute(fileUrl) + L"\"\n"
           L"width=\"" + std::to_wstring(width - 30) + L"\" height=\"" + std::to_wstring(height - 30) +
           L"\" controls autoplay></video>"
           L"</body>";
}

// kind is escaped before it is inserted. KindName's "MPEG" gives "The preview cannot play MPEG
// video."; its "this" gives "cannot play this video".
std::wstring CPreviewPages::UnplayablePage(const std::wstring& kind) {
    return L"<body bgcolor=#000000>\n"
           L"<font color=\"#AAAAAA\">The preview cannot play " + EscapeAttribute(kind) +
           L" video. Save As keeps the file as it is.</font>"
           L"</body>";
}

std::wstring CPreviewPages::AudioPage(const std::wstring& fileUrl) {
    return L"<body bgcolor=#000000>\n"
           L"<center>\n"
           L"<audio class=\"vantrel-audio\" src=\"" + EscapeAttribute(fileUrl) + L"\"\n"
           L"style=\"width:400px\" controls autoplay></audio>"
           L"</body>";
}

std::wstring CPreviewPages::UnplayableSoundPage(const std::wstring& kind) {
    return L"<body bgcolor=#000000>\n"
           L"<font color=\"#AAAAAA\">The preview cannot play " + EscapeAttribute(kind) +
           L" sound. Save As keeps the file as it is.</font>"
           L"</body>";
}

std::wstring CPreviewPages::ConvertingPage(int percent) {
    // Clamped to 0 to 100: -5 shows 0% and 130 shows 100%.
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    return L"<body bgcolor=#000000>\n"
           L"<font color=\"#00FF00\">Converting for the preview... " + std::to_wstring(percent) +
           L"%</font>"
           L"</body>";
}

CPreviewPages::Player CPreviewPages::PlayerFor(std::int32_t type) {
    // The switch runs before IsVideoType and IsSoundType. So FLV, SWF, MP3 and WAV keep their
    // Flash pages, and MPEG, WMV and MPEG-TS are Unplayable whatever those two functions say. A
    // type that neither function claims gets None.
    switch (type) {
    case CT_FLV: return Player::FlashVideo;
    case CT_SWF: return Player::Swf;
    case CT_MP3:
    case CT_WAV: return Player::FlashSound;
    case CT_MPEG:
    case CT_WMV:
    case CT_MPEGTS: return Player::Unplayable;
    default: break;
    }
    if (IsVideoType(type)) return Player::Video;
    if (IsSoundType(type)) return Player::Audio;
    return Player::None;
}

std::wstring CPreviewPages::KindName(std::int32_t type) {
    // Ogg video and Ogg audio share one name, as do WebM video and WebM audio. Any other type
    // gives "this".
    switch (type) {
    case CT_MPEG: return L"MPEG";
    case CT_WMV: return L"WMV";
    case CT_MPEGTS: return L"MPEG-TS";
    case CT_OGV:
    case CT_OGG: return L"Ogg";
    case CT_MOV: return L"QuickTime";
    case CT_MKV: return L"Matroska";
    case CT_WEBM:
    case CT_WEBA: return L"WebM";
    case CT_M4A: return L"M4A";
    case CT_AAC: return L"AAC";
    case CT_FLAC: return L"FLAC";
    case CT_MP4: return L"MP4";
    default: return L"this";
    }
}

std::wstring CPreviewPages::BlankPage() { return L"<body bgcolor=#000000>\n</body>"; }

std::wstring CPreviewPages::UpdatingPage() {
    return L"<body bgcolor=#000000>\n"
           L"<font color=\"#00FF00\">Updating Data. Please Wait....</font>"
           L"</body>";
}

std::wstring CPreviewPages::PreparingPage() {
    return L"<body bgcolor=#000000>\n"
           L"<font color=\"#00FF00\">Preparing the preview. Please wait....</font>"
           L"</body>";
}

std::wstring CPreviewPages::PartialLines(const SummaryPartials& partials) {
    std::wstring page;
    // No partial files means no heading and no lines. Otherwise there is a heading, one line per
    // file up to kMaxPartialLines, and a count of the rest: 23 files give 20 named lines and a
    // "more" line with 3. Every piece passes through PageText, URLs and string-table words alike.
    if (!partials.files.empty()) {
        page += L"\n<br><font color=\"#AAAAAA\">" + PageText(CPartialText::Format(IDS_SUMMARY_PARTIAL_HEADING, {})) +
                L"</font><br>";
        std::size_t named = 0;
        for (const CCacheElement* file : partials.files) {
            if (named == kMaxPartialLines) break;
            ++named;
            // A URL has no spaces to wrap at: it may break anywhere.
            page += L"\n<font color=\"#FFC080\" style=\"word-break:break-all\">" +
                    PageText(file->m_url + L" - " + CPartialText::StoredOfTotal(*file)) + L"</font><br>";
        }
        // named stops at the limit, so the difference is the number of files left unnamed.
        if (named < partials.files.size())
            page += L"\n<font color=\"#AAAAAA\">" +
                    PageText(CPartialText::Format(IDS_SUMMARY_PARTIAL_MORE,
                                                  {std::to_wstring(partials.files.size() - named)})) +
                    L"</font><br>";
    }
    return page;
}

std::wstring CPreviewPages::SummaryPage(const std::wstring& browserName, std::size_t videos, std::size_t sounds,
                                        std::size_t swfs, const SummaryPartials& partials) {
    // The fixed lines come first. A category line appears only when its count is above 0, and
    // carries its partial note. The partial file lines follow.
    std::wstring page = L"<body bgcolor=#000000>";
    page += L"<font color=\"#AAAAAA\">Web Browser: </font>";
    if (!browserName.empty()) page += L"<font color=\"#00FF00\">" + browserName + L"</font><br>";
    page += L"\n<font color=\"#AAAAAA\">Vantrel has detected the following:\n</font><br>";
    if (videos > 0)
        page += L"\n<font color=\"#00DDFF\">Video files      - " + std::to_wstring(videos) +
                PartialCount(partials.videos) + L"</font><br>";
    if (sounds > 0)
        page += L"\n<font color=\"#00DDFF\">Sound files     - " + std::to_wstring(sounds) +
                PartialCount(partials.sounds) + L"</font><br>";
    if (swfs > 0)
        page += L"\n<font color=\"#00DDFF\">SWF files         - " + std::to_wstring(swfs) +
                PartialCount(partials.swfs) + L"</font><br>";
    page += PartialLines(partials);
    page += L"\n</body>";
    return page;
}

std::wstring CPreviewPages::FirstStartPage() {
    return L"<body bgcolor=#000000>\n"
           L"<font color=\"#AAAAAA\">No scan yet. Vantrel scans a browser's cache when the browser closes; "
           L"or use the toolbar.</font>"
           L"</body>";
}

std::wstring CPreviewPages::ScanSummaryPage(const std::wstring& browserName, const ScanReport& report,
                                            const std::wstring& previousTime, const SummaryPartials& partials) {
    std::wstring page = L"<body bgcolor=#000000>";
    page += L"<font color=\"#AAAAAA\">Web Browser: </font>";
    page += L"<font color=\"#00FF00\">" + PageText(browserName) + L"</font><br>";
    // Reasons name folders, which have no spaces to wrap at.
    const std::wstring reasonLine = L"\n<font color=\"#FFC080\" style=\"word-break:break-all\">";
    // The folder is wrapped in curly quotes. Each reason line goes through PageText as a whole,
    // browser name and folder included.
    const std::wstring folder = L"\u201C" + report.folder + L"\u201D";
    switch (report.problem) {
    case ScanReport::Problem::NoCacheFound:
        page += reasonLine +
                PageText(L"No cache of " + browserName + L" was found. Vantrel looked in " + folder + L".") +
                L"</font><br>";
        break;
    case ScanReport::Problem::NotACacheFolder:
        page += reasonLine + PageText(folder + L" is not a cache folder of " + browserName + L".") + L"</font><br>";
        break;
    case ScanReport::Problem::Unreadable:
        page += reasonLine +
                PageText(L"The cache in " + folder + L" could not be read" +
                         (report.reason.empty() ? std::wstring() : L": " + report.reason) + L".") +
                L"</font><br>";
        break;
    case ScanReport::Problem::None: break;
    }
    // Any problem ends the page here, after the hint, so no counts are shown for a cache that
    // could not be listed.
    if (report.problem != ScanReport::Problem::None) {
        page += L"\n<font color=\"#AAAAAA\">The Options dialog names the cache folder.</font><br>";
        page += L"\n</body>";
        return page;
    }
    const std::size_t fresh = report.FreshTotal();
    const std::size_t seen = report.SeenTotal();
    // Example: with no fresh files, 1 seen and previousTime "14:05", the line reads "Nothing new
    // since 14:05. The 1 file found before is still listed." With 0 seen it ends "The cache holds
    // no video, music or Flash files."
    if (fresh == 0) {
        std::wstring line = previousTime.empty() ? std::wstring(L"Nothing new.") : L"Nothing new since " + previousTime + L".";
        if (seen > 0) line += L" The " + std::to_wstring(seen) + (seen == 1 ? L" file" : L" files") + L" found before " +
                              (seen == 1 ? L"is" : L"are") + L" still listed.";
        else line += L" The cache holds no video, music or Flash files.";
        page += L"\n<font color=\"#AAAAAA\">" + PageText(line) + L"</font><br>";
        page += L"\n</body>";
        return page;
    }
    page += L"\n<font color=\"#AAAAAA\">Vantrel has detected the following:\n</font><br>";
    const wchar_t* labels[3] = {L"Video files      - ", L"Sound files     - ", L"SWF files         - "};
    const std::size_t partialCounts[3] = {partials.videos, partials.sounds, partials.swfs};
    // Index 0, 1 and 2 mean video, sound and SWF in labels, partialCounts, fresh and seenBefore
    // alike. A category is skipped only when both its counts are 0. So fresh 3 with 2 seen before
    // reads "Video files      - 3, and 2 seen before", with any partial note after the 3.
    for (int c = 0; c < 3; ++c) {
        if (report.fresh[c] == 0 && report.seenBefore[c] == 0) continue;
        std::wstring line = labels[c] + std::to_wstring(report.fresh[c]) + PartialCount(partialCounts[c]);
        if (report.seenBefore[c] > 0) line += L", and " + std::to_wstring(report.seenBefore[c]) + L" seen before";
        page += L"\n<font color=\"#00DDFF\">" + line + L"</font><br>";
    }
    page += PartialLines(partials);
    page += L"\n</body>";
    return page;
}
