#include "results/DocCommands.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include "core/VantrelDoc.h"
#include "results/PartialText.h"

CDocCommands::CDocCommands(CVantrelDoc& document, QWidget* mainWindow, QObject* parent)
    : QObject(parent), m_doc(document), m_pMainWindow(mainWindow) {}

void CDocCommands::OnFileSaveAs() {
    const CVantrelElement* selected = m_doc.m_pSelected;
    const std::optional<CacheId> cache = m_doc.GetCurrentCacheId();
    if (m_doc.IsScanRunning() || !selected || !cache) return;
    const CCacheElement* entry = selected->GetEntry();
    if (!entry) return;
    CCacheBrowser& reader = m_doc.Reader(*cache);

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
    // existing file is replaced.
    QFileDialog dialog(m_pMainWindow, QString(), QString(), QStringLiteral("All Files (*)"));
    dialog.setObjectName(QStringLiteral("SaveAsDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.selectFile(QString::fromStdWString(reader.FileNameFromUrl(*entry)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;

    // The dialog let events run: a scan started by a closing browser may
    // have deleted the entry meanwhile (it clears the current element).
    if (m_doc.IsScanRunning() || m_doc.m_pSelected != selected) return;
    // The dialog has asked before replacing a file, so replacing is allowed
    // here; a target the save refuses because it would destroy data (the
    // cached file itself, a place inside the cache or the work folder) or a
    // copy that failed is said, so the user does not take it for saved.
    // The reader is the save's alone: a preview copying from it gives up
    // (between pieces, so this is short) and is made again afterwards.
    const bool previewCalledOff = m_doc.CancelPreview();
    const auto result = reader.SaveEntryAs(*entry, dialog.selectedFiles().first().toStdWString(), true);
    if (previewCalledOff && m_doc.m_pSelected == selected) m_doc.StartPreview(*selected);
    if (result != CCacheBrowser::SaveResult::kSaved) {
        QMessageBox::warning(m_pMainWindow, QStringLiteral("Vantrel"),
                             QStringLiteral("The file was not saved: %1.")
                                 .arg(QString::fromUtf8(CCacheBrowser::SaveResultText(result))));
    }
}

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

QString CDocCommands::SiteAddress() { return QStringLiteral("https://www.vantrel.example/"); }

QString CDocCommands::DownloadAddress() { return QStringLiteral("https://www.vantrel.example/download"); }

// Whether the desktop could open the page is not looked at: there is nothing
// more the program could do about it.
void CDocCommands::OnVisitSite() { QDesktopServices::openUrl(QUrl(SiteAddress())); }

void CDocCommands::OnDownloadLatest() { QDesktopServices::openUrl(QUrl(DownloadAddress())); }
