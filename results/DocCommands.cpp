/*
 * Carries out the results window's commands on the document and the view of its rows: saving one
 * entry or many, exporting the list, copying URLs and names, opening copies and cached files'
 * folders, starting scans and opening the site. Commands that show a modal dialog check their
 * preconditions again after it, because a dialog runs events that may start a scan and replace the
 * entries. Multi-file saves and copies hold scans off with HoldScans and cancel the preview, so
 * the readers are theirs until ReleaseScans. The last folder saved to is kept and offered to the
 * next dialog.
 */
#include "results/DocCommands.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <thread>

#include "core/CopyCancel.h"
#include "core/SaveNames.h"
#include "core/VantrelDoc.h"
#include "platform/FileSystem.h"
#include "results/PartialText.h"
#include "results/VantrelElementsView.h"
#include "streams/StreamEntry.h"

#ifndef VANTREL_SITE_URL
// Without a configured site the address is empty, and OnVisitSite and OnDownloadLatest then do
// nothing.
#define VANTREL_SITE_URL ""
#endif

namespace {

// What a failed save says: the program's reason, and where the system gave
// one, the system's words.
QString FailureText(CCacheBrowser::SaveResult result, int systemError) {
    // Only a failed copy carries the system's words, and only when errno was set: kCopyFailed with
    // an error appends its strerror text in parentheses, while a zero error adds nothing.
    QString text = QString::fromUtf8(CCacheBrowser::SaveResultText(result));
    if (result == CCacheBrowser::SaveResult::kCopyFailed && systemError != 0)
        text += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(systemError)));
    return text;
}

// Row categories: 0 is video, 1 sound, and any other value is reported as swf.
const char* CategoryName(int category) { return category == 0 ? "video" : category == 1 ? "sound" : "swf"; }

// CT_UNKNOWN has no extension, so it is written as "unknown"; other types are named by their
// extension.
QString TypeName(std::int32_t type) {
    return type == CT_UNKNOWN ? QStringLiteral("unknown") : QString::fromStdWString(ExtensionForType(type));
}

// A field with a comma, quote or line break is wrapped in quotes with inner quotes doubled, e.g.
// say "hi", x becomes "say ""hi"", x"; other fields go out as they are.
QString CsvField(const QString& value) {
    if (!value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char('\n')) &&
        !value.contains(QLatin1Char('\r')))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

// The document is held by reference and must outlive this object; the main window parents every
// dialog and message box the commands show.
CDocCommands::CDocCommands(CVantrelDoc& document, QWidget* mainWindow, QObject* parent)
    : QObject(parent), m_doc(document), m_pMainWindow(mainWindow) {}

// Rows are usable only with a view attached that reports its elements usable.
bool CDocCommands::RowsUsable() const { return m_pView && m_pView->ElementsUsable(); }

// Without a view the selection is empty.
std::vector<const CResultsModel::Row*> CDocCommands::Selected() const {
    return m_pView ? m_pView->SelectedRows() : std::vector<const CResultsModel::Row*>();
}

// The last folder saved to while it still exists, else the desktop's music (sound) or videos
// folder, else home; e.g. with no last folder and sound true, the music folder if it exists.
QString CDocCommands::StartFolder(bool sound) const {
    if (!m_lastFolder.isEmpty() && QFileInfo(m_lastFolder).isDir()) return m_lastFolder;
    const QString xdg =
        QStandardPaths::writableLocation(sound ? QStandardPaths::MusicLocation : QStandardPaths::MoviesLocation);
    if (!xdg.isEmpty() && QFileInfo(xdg).isDir()) return xdg;
    return QDir::homePath();
}

// Saves the document's selected element under a name the user picks, reading through the element's
// own reader or, failing that, the current cache's.
void CDocCommands::OnFileSaveAs() {
    const CVantrelElement* selected = m_doc.m_pSelected;
    if (m_doc.IsScanRunning() || !selected) return;
    const CCacheElement* entry = selected->GetEntry();
    if (!entry) return;
    CCacheBrowser* readerPtr = selected->GetReader();
    if (!readerPtr) {
        // Without a current cache there is no reader to save from, so the command ends.
        const std::optional<CacheId> cache = m_doc.GetCurrentCacheId();
        if (!cache) return;
        readerPtr = &m_doc.Reader(*cache);
    }
    CCacheBrowser& reader = *readerPtr;

    // A file the cache holds only part of is said before anything is chosen:
    // what the saved file will hold, so that nobody takes it for the whole.
    if (entry->m_partial) {
        QMessageBox question(QMessageBox::Question, QStringLiteral("Vantrel"),
                             QString::fromStdWString(
                                 CPartialText::SaveQuestion(*entry, reader.SaveFillsGapsWithZeros(*entry))),
                             QMessageBox::Save | QMessageBox::Cancel, m_pMainWindow);
        question.setObjectName(QStringLiteral("PartialSaveQuestion"));
        question.setDefaultButton(QMessageBox::Save);
        if (question.exec() != QMessageBox::Save) return;
        // The box let events run: see below.
        if (m_doc.IsScanRunning() || m_doc.m_pSelected != selected) return;
    }

    // The desktop's own Save dialog where it has one; it asks before an
    // existing file is replaced. It starts where the user saved last.
    QFileDialog dialog(m_pMainWindow, QString(), StartFolder(IsSoundType(entry->m_type)), QStringLiteral("All Files (*)"));
    dialog.setObjectName(QStringLiteral("SaveAsDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // With ReadOnly off the dialog can create folders and accept a new name.
    dialog.setOption(QFileDialog::ReadOnly, false);
    // The suggested name is the one the reader derives from the entry's URL.
    dialog.selectFile(QString::fromStdWString(reader.FileNameFromUrl(*entry)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;

    // The dialog let events run: a scan started by a closing browser may
    // have deleted the entry meanwhile (it clears the current element).
    if (m_doc.IsScanRunning() || m_doc.m_pSelected != selected) return;
    const QString target = dialog.selectedFiles().first();
    // The folder is remembered before saving, so the next dialog starts there even if this save
    // fails.
    m_lastFolder = QFileInfo(target).absolutePath();
    // The dialog has asked before replacing a file, so replacing is allowed
    // here; a target the save refuses because it would destroy data (the
    // cached file itself, a place inside the cache or the work folder) or a
    // copy that failed is said, so the user does not take it for saved.
    // The reader is the save's alone: a preview copying from it gives up
    // (between pieces, so this is short) and is made again afterwards.
    const bool previewCalledOff = m_doc.CancelPreview();
    // errno is zeroed so that only an error set during this save is reported, and is read at once
    // before other calls can change it.
    errno = 0;
    const auto result = reader.SaveEntryAs(*entry, target.toStdWString(), true);
    const int systemError = errno;
    // The preview is restarted only if it was called off and the same element is still selected.
    if (previewCalledOff && m_doc.m_pSelected == selected) m_doc.StartPreview(*selected);
    if (result != CCacheBrowser::SaveResult::kSaved) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Vantrel"),
                        QStringLiteral("The file was not saved: %1.").arg(FailureText(result, systemError)),
                        QMessageBox::Ok, m_pMainWindow);
        box.setObjectName(QStringLiteral("SaveFailed"));
        box.exec();
        return;
    }
    // Emitted only for a completed save.
    emit fileSaved(target);
}

// Saves every selected row into one chosen folder, then shows a summary of what was saved and what
// was not.
void CDocCommands::OnSaveSelected() {
    if (!RowsUsable()) return;
    const auto rows = Selected();
    if (rows.empty()) return;
    bool allSound = true;
    // The music folder is offered only when every row is sound (category 1); one video row makes
    // it the videos folder.
    for (const auto* row : rows) allSound = allSound && row->category == 1;
    QFileDialog dialog(m_pMainWindow, QStringLiteral("Save %1 files into").arg(rows.size()), StartFolder(allSound));
    dialog.setObjectName(QStringLiteral("SaveManyDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    // The dialog let events run: a scan may have replaced the rows.
    if (!RowsUsable()) return;
    const QString folder = dialog.selectedFiles().first();
    m_lastFolder = folder;
    // The selection is read again after the dialog, since the earlier row pointers may be stale;
    // the summary counts this new list.
    const auto again = Selected();
    const SaveOutcome outcome = SaveMany(again, folder);

    QString text = outcome.cancelled ? QStringLiteral("Cancelled. ") : QString();
    text += QStringLiteral("%1 of %2 files saved to %3.").arg(outcome.saved.size()).arg(again.size()).arg(folder);
    QString details;
    if (!outcome.failed.empty()) {
        text += QStringLiteral("\n%1 not saved:").arg(outcome.failed.size());
        for (std::size_t i = 0; i < outcome.failed.size(); ++i) {
            // The box lists at most 10 failures, then "..."; the detailed text holds them all,
            // e.g. 12 failures show 10 lines and "...".
            if (i < 10) text += QLatin1Char('\n') + outcome.failed[i];
            details += outcome.failed[i] + QLatin1Char('\n');
        }
        if (outcome.failed.size() > 10) text += QStringLiteral("\n...");
    }
    QMessageBox box(outcome.failed.empty() ? QMessageBox::Information : QMessageBox::Warning, QStringLiteral("Vantrel"),
                    text, QMessageBox::Ok, m_pMainWindow);
    box.setObjectName(QStringLiteral("SaveManySummary"));
    if (!details.isEmpty()) box.setDetailedText(details);
    box.exec();
    // Carries the last file saved.
    if (!outcome.saved.empty()) emit fileSaved(outcome.saved.back());
}

// Selecting every row first makes this the same as Save Selected on the whole list.
void CDocCommands::OnSaveAll() {
    if (!m_pView) return;
    m_pView->selectAll();
    OnSaveSelected();
}

// Copies each row's entry into folder on a worker thread while this thread runs a progress dialog;
// rows without an element, entry or reader are skipped and counted neither as saved nor as failed.
CDocCommands::SaveOutcome CDocCommands::SaveMany(const std::vector<const CResultsModel::Row*>& rows,
                                                 const QString& folder) {
    SaveOutcome outcome;
    struct Job {
        const CCacheElement* entry;
        CCacheBrowser* reader;
        QString name;
    };
    std::vector<Job> jobs;
    for (const CResultsModel::Row* row : rows) {
        if (!row->element || !row->element->GetEntry() || !row->element->GetReader()) continue;
        jobs.push_back({row->element->GetEntry(), row->element->GetReader(), row->Name().toString()});
    }
    if (jobs.empty()) return outcome;
    // The readers are this save's until it ends: no scan replaces their
    // entries, no preview copies from them.
    if (!m_doc.HoldScans()) {
        // A running scan is reported as one failure line, with nothing saved.
        outcome.failed.push_back(QStringLiteral("a scan is running; try again when it has ended"));
        return outcome;
    }
    m_doc.CancelPreview();

    // cancel and done are shared with the worker while it runs; saved and failed are written only
    // by it and read here only after join.
    std::atomic<bool> cancel{false};
    std::atomic<std::size_t> done{0};
    std::vector<QString> saved, failed;
    const std::wstring base = folder.toStdWString();
    std::thread worker([&] {
        // For the worker's loop the copy code is handed the cancel flag, so a save can end as
        // kCancelled.
        const copy_cancel::Scope calledOff(&cancel);
        for (const Job& job : jobs) {
            if (cancel.load()) break;
            const std::wstring safe = CSaveNames::SafeName(job.entry->m_url, job.entry->m_type);
            // Starting as kTargetExists makes the loop below run at least once.
            CCacheBrowser::SaveResult result = CCacheBrowser::SaveResult::kTargetExists;
            std::wstring target;
            int systemError = 0;
            // A name taken between the look and the save is looked for again.
            for (int attempt = 0; attempt < 20 && result == CCacheBrowser::SaveResult::kTargetExists; ++attempt) {
                const std::wstring name = CSaveNames::UniqueName(
                    safe, [&](const std::wstring& n) { return platform::PathExists(base + L"/" + n); });
                target = base + L"/" + name;
                errno = 0;
                result = job.reader->SaveEntryAs(*job.entry, target, false);
                systemError = errno;
            }
            // A cancelled save is neither saved nor failed; the summary says "Cancelled." instead.
            if (result == CCacheBrowser::SaveResult::kSaved) saved.push_back(QString::fromStdWString(target));
            else if (result != CCacheBrowser::SaveResult::kCancelled)
                failed.push_back(job.name + QStringLiteral(": ") + FailureText(result, systemError));
            // done counts every job, failed or not, so the wait loop below ends once the worker
            // has gone through all of them.
            ++done;
        }
    });

    QProgressDialog progress(QStringLiteral("Saving files to %1...").arg(folder), QStringLiteral("Cancel"), 0,
                             static_cast<int>(jobs.size()), m_pMainWindow);
    progress.setObjectName(QStringLiteral("SaveManyProgress"));
    // Window modality blocks the main window, while processEvents below keeps it painted and
    // Cancel working.
    progress.setWindowModality(Qt::WindowModal);
    // The dialog appears only if saving takes longer than 300 ms.
    progress.setMinimumDuration(300);
    // Polls the worker about every 10 ms plus up to 50 ms of events; after Cancel the loop leaves
    // at once and join waits for the current file to stop.
    while (done.load() < jobs.size()) {
        if (progress.wasCanceled()) {
            cancel.store(true);
            break;
        }
        progress.setValue(static_cast<int>(done.load()));
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    // join comes before the results are read and before scans are released, so no scan replaces
    // entries the worker still reads.
    worker.join();
    progress.setValue(static_cast<int>(jobs.size()));
    m_doc.ReleaseScans();
    outcome.saved = std::move(saved);
    outcome.failed = std::move(failed);
    outcome.cancelled = cancel.load();
    return outcome;
}

// Copies the rows' entries into the work folder under unique names and returns file URLs of the
// copies that succeeded; empty when there is no work folder, no rows, or scans cannot be held.
QList<QUrl> CDocCommands::CopiesForDrag(const std::vector<const CResultsModel::Row*>& rows) {
    QList<QUrl> urls;
    const std::wstring work = m_doc.m_tempFolder;
    if (work.empty() || rows.empty() || !m_doc.HoldScans()) return urls;
    m_doc.CancelPreview();
    for (const CResultsModel::Row* row : rows) {
        if (!row->element || !row->element->GetEntry() || !row->element->GetReader()) continue;
        const CCacheElement& entry = *row->element->GetEntry();
        const std::wstring name = CSaveNames::UniqueName(CSaveNames::SafeName(entry.m_url, entry.m_type),
                                                         [&](const std::wstring& n) {
                                                             return platform::PathExists(work + L"/" + n);
                                                         });
        const std::wstring target = work + L"/" + name;
        // Noted first: even a copy that fails half-way is the program's to remove.
        m_doc.RecordWorkFile(target);
        // The copy's result only decides whether its URL is returned; the recorded path stays
        // either way.
        if (row->element->GetReader()->SafeCopyEntry(target, entry))
            urls << QUrl::fromLocalFile(QString::fromStdWString(target));
    }
    m_doc.ReleaseScans();
    return urls;
}

// Writes rows to path as CSV or JSON, one record per row with an entry; on failure why gets
// QSaveFile's error text and false is returned.
bool CDocCommands::ExportRows(const std::vector<const CResultsModel::Row*>& rows, const QString& path, bool json,
                              QString& why) {
    static const char* const kFields[] = {"category", "type", "mime", "url", "size", "partial", "total_size",
                                          "time", "time_utc", "local_file", "browser", "profile"};
    QJsonArray array;
    QString csv;
    // Each field is compared by pointer with the array's last element, so the header ends with a
    // line feed instead of a comma.
    for (const char* field : kFields) csv += QString::fromLatin1(field) + (field == kFields[std::size(kFields) - 1] ? "\n" : ",");
    for (const CResultsModel::Row* row : rows) {
        if (!row->element || !row->element->GetEntry()) continue;
        const CCacheElement& entry = *row->element->GetEntry();
        // A row without a reader has an empty local file.
        const QString local = row->element->GetReader()
                                  ? QString::fromStdWString(row->element->GetReader()->GetLocalPath(entry))
                                  : QString();
        // The browser and profile as the command line names them.
        const QString browser = entry.m_source ? QString::fromStdWString(entry.m_source->browserName)
                                               : QString::fromStdWString(CVantrelDoc::BrowserName(static_cast<CacheId>(row->browser)));
        // Without a source the profile is empty in CSV and null in JSON.
        const QString profile = entry.m_source ? QString::fromStdWString(entry.m_source->profile) : QString();
        // Stream entries are found by dynamic type; only JSON gets their stream fields.
        const auto* stream = dynamic_cast<const CStreamEntry*>(&entry);
        // m_time is taken as seconds since the epoch and written in UTC, e.g. 0 gives 1970-01-01
        // 00:00:00.
        const QString utc = QDateTime::fromSecsSinceEpoch(entry.m_time, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (json) {
            QJsonObject o;
            o["category"] = QString::fromLatin1(CategoryName(row->category));
            o["type"] = TypeName(entry.m_type);
            o["mime"] = QString::fromStdWString(entry.m_contentType);
            o["url"] = QString::fromStdWString(entry.m_url);
            o["size"] = static_cast<qint64>(entry.m_size);
            if (stream) {
                o["stream"] = QString::fromLatin1(stream->KindName());
                o["pieces"] = static_cast<qint64>(stream->m_pieceCount);
                o["missing"] = static_cast<qint64>(stream->m_missing);
                if (stream->m_encrypted) o["encrypted"] = true;
            }
            // In JSON a stream never gets the partial fields, while the CSV columns follow
            // m_partial for any entry; an unknown total (0 or less) is null or empty.
            if (!stream && entry.m_partial) {
                o["partial"] = true;
                o["total_size"] = entry.m_totalSize > 0 ? QJsonValue(static_cast<qint64>(entry.m_totalSize)) : QJsonValue();
            }
            o["time"] = static_cast<qint64>(entry.m_time);
            o["time_utc"] = utc;
            o["local_file"] = local;
            o["browser"] = browser;
            o["profile"] = entry.m_source ? QJsonValue(profile) : QJsonValue();
            array.append(o);
        } else {
            const QStringList values = {QString::fromLatin1(CategoryName(row->category)),
                                        TypeName(entry.m_type),
                                        QString::fromStdWString(entry.m_contentType),
                                        QString::fromStdWString(entry.m_url),
                                        QString::number(entry.m_size),
                                        entry.m_partial ? QStringLiteral("true") : QStringLiteral("false"),
                                        entry.m_partial && entry.m_totalSize > 0 ? QString::number(entry.m_totalSize) : QString(),
                                        QString::number(entry.m_time),
                                        utc,
                                        local,
                                        browser,
                                        profile};
            // Each value is quoted as CSV needs, with commas between and a line feed after the
            // last.
            for (int i = 0; i < values.size(); ++i) csv += CsvField(values[i]) + (i + 1 < values.size() ? "," : "\n");
        }
    }
    // Written whole or not at all: a file already there stays as it was
    // until the new one is complete.
    QSaveFile file(path);
    const QByteArray bytes = json ? QJsonDocument(array).toJson(QJsonDocument::Indented) : csv.toUtf8();
    // A short write also fails, so a partly written file is never committed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        why = file.errorString();
        return false;
    }
    return true;
}

// Exports the rows the view shows, not only the selected ones; RowsUsable is checked again after
// the dialog.
void CDocCommands::OnExportList() {
    if (!RowsUsable()) return;
    QFileDialog dialog(m_pMainWindow, QStringLiteral("Export the list"), StartFolder(false),
                       QStringLiteral("CSV (*.csv);;JSON (*.json)"));
    dialog.setObjectName(QStringLiteral("ExportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(QStringLiteral("vantrel-list.csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty() || !RowsUsable()) return;
    const QString path = dialog.selectedFiles().first();
    // JSON when the name ends in .json or the JSON filter was chosen; otherwise CSV, e.g. list.txt
    // with the CSV filter gives CSV.
    const bool json = path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive) ||
                      dialog.selectedNameFilter().startsWith(QLatin1String("JSON"));
    QString why;
    if (!ExportRows(m_pView->ShownRows(), path, json, why)) {
        QMessageBox::warning(m_pMainWindow, QStringLiteral("Vantrel"), QStringLiteral("The list was not exported: %1.").arg(why));
        return;
    }
    emit fileSaved(path);
}

// Nothing happens unless the document clears its kept results; the tree is then refilled and a
// blank page written.
void CDocCommands::OnClearList() {
    if (!m_doc.ClearKeptResults()) return;
    if (m_pView) m_pView->FillTree();
    m_doc.WriteBlankPage();
}

void CDocCommands::OnCopyUrl() {
    QStringList urls;
    // Each selected row's URL on its own line; with no selection the clipboard is left as it was.
    for (const auto* row : Selected()) urls << row->url;
    if (!urls.isEmpty()) QApplication::clipboard()->setText(urls.join(QLatin1Char('\n')));
}

void CDocCommands::OnCopyFileName() {
    QStringList names;
    for (const auto* row : Selected()) names << row->Name().toString();
    if (!names.isEmpty()) QApplication::clipboard()->setText(names.join(QLatin1Char('\n')));
}

void CDocCommands::OnOpenWithDefault() {
    if (!RowsUsable()) return;
    const auto rows = Selected();
    if (rows.empty()) return;
    // A copy: the other program may change or delete what it opens.
    const QList<QUrl> copies = CopiesForDrag({rows.front()});
    // Only the first selected row is opened, and nothing opens if its copy fails.
    if (!copies.isEmpty()) QDesktopServices::openUrl(copies.front());
}

void CDocCommands::OnShowInFolder() {
    if (!RowsUsable()) return;
    const auto rows = Selected();
    // Only the first selected row; the folder holding its cached file is opened, not the file
    // itself.
    if (rows.empty() || !rows.front()->element || !rows.front()->element->GetReader()) return;
    const auto* element = rows.front()->element;
    const QString path = QString::fromStdWString(element->GetReader()->GetLocalPath(*element->GetEntry()));
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// Builds a new menu each time, owned by parent; which items are enabled follows the selection at
// the moment it is built.
QMenu* CDocCommands::ContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("TreeContextMenu"));
    const auto rows = Selected();
    const bool usable = RowsUsable() && !rows.empty();
    auto add = [&](const QString& text, void (CDocCommands::*slot)(), bool enabled) {
        QAction* action = menu->addAction(text, this, slot);
        action->setEnabled(enabled);
        return action;
    };
    QAction* preview = menu->addAction(QStringLiteral("Preview"));
    preview->setEnabled(usable && rows.size() == 1);
    // Sends the view's doubleClicked for its current index, so Preview does what a double click
    // does.
    connect(preview, &QAction::triggered, this, [this] {
        if (m_pView) emit m_pView->doubleClicked(m_pView->currentIndex());
    });
    // Save As works on the document's selected element, so it also needs one.
    add(QStringLiteral("Save As..."), &CDocCommands::OnFileSaveAs, usable && rows.size() == 1 && m_doc.m_pSelected);
    add(QStringLiteral("Save Selected..."), &CDocCommands::OnSaveSelected, usable);
    menu->addSeparator();
    // Copying needs only a selection, not usable rows.
    add(QStringLiteral("Copy URL"), &CDocCommands::OnCopyUrl, !rows.empty());
    add(QStringLiteral("Copy File Name"), &CDocCommands::OnCopyFileName, !rows.empty());
    menu->addSeparator();
    add(QStringLiteral("Open with Default Application"), &CDocCommands::OnOpenWithDefault, usable && rows.size() == 1);
    add(QStringLiteral("Show in Folder"), &CDocCommands::OnShowInFolder, usable && rows.size() == 1);
    return menu;
}

// Each scan starts only when none is running.
void CDocCommands::OnScanIE() {
    if (!m_doc.IsScanRunning()) m_doc.StartIEScan(true);
}

void CDocCommands::OnScanMozilla() {
    if (!m_doc.IsScanRunning()) m_doc.StartMozillaScan();
}

void CDocCommands::OnScanOpera() {
    if (!m_doc.IsScanRunning()) m_doc.StartOperaScan(true);
}

void CDocCommands::OnScanChromium() {
    if (!m_doc.IsScanRunning()) m_doc.StartChromiumScan(true);
}

QString CDocCommands::SiteAddress() { return QStringLiteral(VANTREL_SITE_URL); }

// The site address with download appended, adding a slash only when missing: "x" and "x/" both
// give "x/download"; an empty site gives an empty address.
QString CDocCommands::DownloadAddress() {
    const QString site = SiteAddress();
    if (site.isEmpty()) return {};
    return site + (site.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + QStringLiteral("download");
}

// Whether the desktop could open the page is not looked at: there is nothing
// more the program could do about it.
void CDocCommands::OnVisitSite() {
    if (!SiteAddress().isEmpty()) QDesktopServices::openUrl(QUrl(SiteAddress()));
}

void CDocCommands::OnDownloadLatest() {
    if (!DownloadAddress().isEmpty()) QDesktopServices::openUrl(QUrl(DownloadAddress()));
}
