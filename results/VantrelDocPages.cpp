// The document's page writers: each writes Preview.html from scratch in the
// user's locale encoding with CR LF line ends, then shows it. Each runs under
// the page lock, as the calls to the view do (see m_pageLock).

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>

#include "core/CopyCancel.h"
#include "core/CopyProgress.h"
#include "core/VantrelDoc.h"
#include "platform/FileSystem.h"
#include "platform/MediaMuxer.h"
#include "platform/MediaTranscoder.h"
#include "platform/TextCodec.h"
#include "results/PreviewPages.h"

bool CVantrelDoc::WritePage(const std::wstring& html) {
    std::lock_guard lock(m_pageLock);
    if (!m_writesPages) return false;
    std::wstring text;
    text.reserve(html.size() + 32);
    for (wchar_t c : html) {
        if (c == L'\n') text += L'\r';
        text += c;
    }
    // A character the encoding cannot represent stops the page there, like a
    // failed write: what came before is written, and the view is not sent to
    // a broken page.
    std::string bytes;
    const bool converted = platform::WideToLocale(text, bytes);

    if (m_previewPath.empty()) return false;  // no work folder
    // Written beside and renamed over the old page: whatever stood under the
    // page's name (a link to a file of the user's, say) is replaced, never
    // written through.
    const std::wstring partial = platform::CreateFileBeside(m_previewPath);
    if (partial.empty()) return false;
    std::FILE* file = platform::OpenFile(partial, "wb");
    bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = file && std::fclose(file) == 0 && ok;
    if (!ok || !platform::RenameFile(partial, m_previewPath, true)) {
        platform::RemoveFile(partial);
        return false;
    }
    m_workFiles.Record(m_previewPath);
    m_pageWritten = true;
    if (!converted) return false;
    if (IPreviewView* view = m_pPreviewView.load()) view->Navigate(m_previewPath);
    return true;
}

bool CVantrelDoc::WriteFlvPage(const std::wstring& path) {
    std::lock_guard lock(m_pageLock);
    m_paneFile = path;
    IPreviewView* view = m_pPreviewView.load();
    const int width = view ? view->GetClientWidth() : 0;
    const int height = view ? view->GetClientHeight() : 0;
    return WritePage(CPreviewPages::FlvPage(m_programFolder + L"/uppod.swf", path, width, height));
}

bool CVantrelDoc::WriteSwfPage(const std::wstring& path) {
    std::lock_guard lock(m_pageLock);
    m_paneFile = path;
    IPreviewView* view = m_pPreviewView.load();
    const int width = (view ? view->GetClientWidth() : 0) - 30;
    const int height = (view ? view->GetClientHeight() : 0) - 30;
    if (width <= 40 || height <= 40) return false;  // too small to show anything
    return WritePage(CPreviewPages::SwfPage(path, width, height));
}

bool CVantrelDoc::WriteSoundPage(const std::wstring& path) {
    std::lock_guard lock(m_pageLock);
    m_paneFile = path;
    return WritePage(CPreviewPages::SoundPage(m_programFolder + L"/player.swf", path));
}

bool CVantrelDoc::WriteVideoPage(const std::wstring& path) {
    std::lock_guard lock(m_pageLock);
    m_paneFile = path;
    IPreviewView* view = m_pPreviewView.load();
    const int width = view ? view->GetClientWidth() : 0;
    const int height = view ? view->GetClientHeight() : 0;
    return WritePage(CPreviewPages::VideoPage(CPreviewPages::PaneUrl(platform::NativePath(path)), width, height));
}

bool CVantrelDoc::WriteAudioPage(const std::wstring& path) {
    std::lock_guard lock(m_pageLock);
    m_paneFile = path;
    return WritePage(CPreviewPages::AudioPage(CPreviewPages::PaneUrl(platform::NativePath(path))));
}

// The pages below play no file: the pane may read none but the work folder's.
bool CVantrelDoc::WriteUnplayableSoundPage(const std::wstring& kind) {
    std::lock_guard lock(m_pageLock);
    m_paneFile.clear();
    return WritePage(CPreviewPages::UnplayableSoundPage(kind));
}

bool CVantrelDoc::WriteConvertingPage(int percent) {
    std::lock_guard lock(m_pageLock);
    m_paneFile.clear();
    return WritePage(CPreviewPages::ConvertingPage(percent));
}

bool CVantrelDoc::WriteUnplayablePage(const std::wstring& kind) {
    std::lock_guard lock(m_pageLock);
    m_paneFile.clear();
    return WritePage(CPreviewPages::UnplayablePage(kind));
}

bool CVantrelDoc::WriteBlankPage() {
    std::lock_guard lock(m_pageLock);
    m_paneFile.clear();
    return WritePage(CPreviewPages::BlankPage());
}

bool CVantrelDoc::WriteUpdatingPage() {
    std::lock_guard lock(m_pageLock);
    m_paneFile.clear();
    return WritePage(CPreviewPages::UpdatingPage());
}

bool CVantrelDoc::WritePreparingPage() {
    std::lock_guard lock(m_pageLock);
    m_paneFile.clear();
    return WritePage(CPreviewPages::PreparingPage());
}

bool CVantrelDoc::WriteFirstStartPage() {
    std::lock_guard lock(m_pageLock);
    m_paneFile.clear();
    return WritePage(CPreviewPages::FirstStartPage());
}

namespace {

// A time of day as the user's clock shows it.
std::wstring ClockTime(std::int64_t t) {
    static std::mutex calendarLock;  // std::localtime shares one result
    const std::time_t time = static_cast<std::time_t>(t);
    char text[16] = "";
    {
        std::lock_guard lock(calendarLock);
        if (const std::tm* local = std::localtime(&time)) std::strftime(text, sizeof text, "%H:%M", local);
    }
    return std::wstring(text, text + std::strlen(text));
}

}  // namespace

bool CVantrelDoc::WriteSummaryPage() {
    const std::optional<ScanReport> report = LastScanReport();
    const std::optional<CacheId> id = GetCurrentCacheId();
    // The browser that closed, by its own name; else the family's reader.
    // The first browser of each family keeps the name its summary always had.
    std::wstring browser = id ? BrowserName(*id) : std::wstring();
    if (report && id && report->browser == *id && report->browserRow && *report->browserRow < CBrowserTable::Rows().size()) {
        const BrowserFamily family = CBrowserTable::Rows()[*report->browserRow].family;
        const std::vector<std::size_t> rows = CBrowserTable::RowsOf(family);
        if (rows.empty() || rows.front() != *report->browserRow)
            browser = std::wstring(CBrowserTable::Rows()[*report->browserRow].name);
    }
    // Written by the scan worker, which owns the lists until it is done.
    std::lock_guard lock(m_pageLock);
    m_paneFile.clear();
    SummaryPartials partials;
    std::size_t* counts[3] = {&partials.videos, &partials.sounds, &partials.swfs};
    const CElementList* lists[3] = {&m_videoList, &m_soundList, &m_swfList};
    if (report && id && report->browser == *id) {
        for (int c = 0; c < 3; ++c) lists[c] = &KeptList(*id, c);
    }
    for (int i = 0; i < 3; ++i) {
        for (const auto& element : lists[i]->Items()) {
            const CCacheElement* entry = element->GetEntry();
            if (!entry || !entry->m_partial) continue;
            ++*counts[i];
            partials.files.push_back(entry);
        }
    }
    if (report && id && report->browser == *id) {
        return WritePage(CPreviewPages::ScanSummaryPage(
            browser, *report, report->previousScan > 0 ? ClockTime(report->previousScan) : std::wstring(), partials));
    }
    return WritePage(
        CPreviewPages::SummaryPage(browser, m_videoList.Size(), m_soundList.Size(), m_swfList.Size(), partials));
}

std::int32_t CVantrelDoc::ConvertedPaneFile(std::int32_t type, std::wstring& path,
                                            const std::function<void(double)>& converting) {
    const CPreviewPages::Player player = CPreviewPages::PlayerFor(type);
    const bool mayConvert = player == CPreviewPages::Player::Video || player == CPreviewPages::Player::Audio ||
                            player == CPreviewPages::Player::Unplayable;
    if (!mayConvert || path.empty() || m_tempFolder.empty()) return type;
    const platform::MediaInfo info = platform::ProbeForPreview(path);
    // A file the library cannot read either is left to the engine as it is
    // (it may still play what it can of it); one it can read but the engine
    // would not play is converted.
    if (!info.ok || platform::EnginePlays(info)) return type;
    const bool sound = !info.hasVideo;
    // One converted file per source file and version of it, kept in the work
    // folder so that a second click plays it at once.
    std::error_code error;
    const std::filesystem::path source(platform::NativePath(path));
    const auto size = std::filesystem::file_size(source, error);
    const auto time = std::filesystem::last_write_time(source, error).time_since_epoch().count();
    const std::size_t key = std::hash<std::string>()(source.string() + "|" + std::to_string(size) + "|" +
                                                     std::to_string(time));
    const std::wstring converted = m_tempFolder + L"/Preview-" + std::to_wstring(key) + (sound ? L".weba" : L".webm");
    if (!platform::PathExists(converted)) {
        int lastPercent = -1;
        const platform::TranscodeResult result = platform::TranscodeToWebM(
            path, converted, platform::TranscodeLimits(), [&](double fraction) {
                const int percent = static_cast<int>(fraction * 20) * 5;  // a new page each 5%
                copy_progress::Report(fraction);  // the status bar's, as for a join
                if (converting && percent != lastPercent) converting(fraction);
                lastPercent = percent;
                return !copy_cancel::Requested();
            });
        if (!result.ok) return type;  // the pane says it cannot play the file
        RecordWorkFile(converted);
    }
    path = converted;
    return sound ? CT_WEBA : CT_WEBM;
}

void CVantrelDoc::ShowPreviewOf(std::int32_t type, const std::wstring& path) {
    platform::UseUserLocale();
    using Player = CPreviewPages::Player;
    switch (CPreviewPages::PlayerFor(type)) {
    case Player::FlashVideo: WriteFlvPage(path); break;
    case Player::Swf: WriteSwfPage(path); break;
    case Player::FlashSound: WriteSoundPage(path); break;
    case Player::Video: WriteVideoPage(path); break;
    case Player::Audio: WriteAudioPage(path); break;
    case Player::Unplayable:
        if (IsSoundType(type))
            WriteUnplayableSoundPage(CPreviewPages::KindName(type));
        else
            WriteUnplayablePage(CPreviewPages::KindName(type));
        break;
    case Player::None: break;  // not a media file: the view keeps its page
    }
}
