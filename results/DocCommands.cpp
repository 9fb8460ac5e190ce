#include "results/DocCommands.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

#include "core/VantrelDoc.h"

CDocCommands::CDocCommands(CVantrelDoc& document, QWidget* mainWindow, QObject* parent)
    : QObject(parent), m_doc(document), m_pMainWindow(mainWindow) {}

void CDocCommands::OnFileSaveAs() {
    const CVantrelElement* selected = m_doc.m_pSelected;
    const std::optional<CacheId> cache = m_doc.GetCurrentCacheId();
    if (m_doc.IsScanRunning() || !selected || !cache) return;
    const CCacheElement* entry = selected->GetEntry();
    if (!entry) return;
    CCacheBrowser& reader = m_doc.Reader(*cache);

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
    // A copy that fails is not reported, as with every cache failure.
    reader.SafeCopyEntry(dialog.selectedFiles().first().toStdWString(), *entry);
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

QString CDocCommands::SiteAddress() { return QStringLiteral("https://www.telvorn.example/"); }

QString CDocCommands::DownloadAddress() { return QStringLiteral("https://www.telvorn.example/vantrel/download"); }

// Whether the desktop could open the page is not looked at: there is nothing
// more the program could do about it.
void CDocCommands::OnVisitSite() { QDesktopServices::openUrl(QUrl(SiteAddress())); }

void CDocCommands::OnDownloadLatest() { QDesktopServices::openUrl(QUrl(DownloadAddress())); }
