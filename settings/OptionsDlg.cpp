#include "settings/OptionsDlg.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOption>
#include <QVBoxLayout>

#include "core/VantrelDoc.h"
#include "res/Resource.h"
#include "shell/DialogResources.h"

namespace {

constexpr int kImageSize = 16;

// Draws a check box's mark as the red cross (clear) or the green tick (set)
// in place of the platform's square.
class OptionCheckStyle final : public QProxyStyle {
public:
    OptionCheckStyle()
        : m_off(dialog_res::Pixmap(IDB_OPTION_OFF, kImageSize)), m_on(dialog_res::Pixmap(IDB_OPTION_ON, kImageSize)) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QPixmap& image = (option->state & State_On) ? m_on : m_off;
        QRect target(QPoint(0, 0), QSize(kImageSize, kImageSize));
        target.moveCenter(option->rect.center());
        painter->save();
        if (!(option->state & State_Enabled)) painter->setOpacity(0.5);
        painter->drawPixmap(target, image);
        painter->restore();
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return kImageSize;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    QPixmap m_off;
    QPixmap m_on;
};

}  // namespace

COptionsDlg::COptionsDlg(CVantrelDoc* doc, QWidget* parent) : QDialog(parent), m_pDoc(doc) {
    setWindowTitle(dialog_res::String(IDS_OPTIONS_CAPTION));
    setObjectName("optionsDialog");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* checkStyle = new OptionCheckStyle;
    checkStyle->setParent(this);  // the dialog owns the style its boxes use
    auto addCheck = [&](QLayout* layout, int id, int textId) {
        auto* box = new QCheckBox(dialog_res::String(textId), this);
        box->setObjectName(QString::number(id));
        box->setStyle(checkStyle);
        layout->addWidget(box);
        return box;
    };

    auto* main = new QGroupBox(dialog_res::String(IDS_OPTIONS_MAIN), this);
    auto* mainLayout = new QVBoxLayout(main);
    m_startWithStartUp = addCheck(mainLayout, IDC_START_WITH_STARTUP, IDS_OPTIONS_START_WITH_STARTUP);
    m_showTrayMessage = addCheck(mainLayout, IDC_SHOW_TRAY_MESSAGE, IDS_OPTIONS_SHOW_TRAY_MESSAGE);

    auto* browsers = new QGroupBox(dialog_res::String(IDS_OPTIONS_BROWSERS), this);
    auto* browsersLayout = new QVBoxLayout(browsers);
    m_useIE = addCheck(browsersLayout, IDC_USE_IE, IDS_OPTIONS_USE_IE);
    m_useMaxthon = addCheck(browsersLayout, IDC_USE_MAXTHON, IDS_OPTIONS_USE_MAXTHON);
    // One box per family of the browser table; under the families of
    // several browsers, which ones the box stands for.
    auto addMembers = [&](QCheckBox* box, BrowserFamily family) {
        const QString members = QString::fromStdWString(CBrowserTable::FamilyMembers(family));
        box->setToolTip(members);
        // A few names a line: a wrapped label would not tell the layout
        // its height, and large fonts would clip it.
        QStringList lines;
        const QStringList names = members.split(QStringLiteral(", "));
        for (qsizetype i = 0; i < names.size(); i += 4) lines << names.mid(i, 4).join(QStringLiteral(", "));
        auto* label = new QLabel(lines.join(QStringLiteral(",\n")), browsers);
        label->setObjectName(QStringLiteral("members%1").arg(box->objectName()));
        label->setIndent(kImageSize + 8);
        label->setEnabled(box->isChecked());
        connect(box, &QCheckBox::toggled, label, &QLabel::setEnabled);
        browsersLayout->addWidget(label);
    };
    m_useMozilla = addCheck(browsersLayout, IDC_USE_MOZILLA, IDS_OPTIONS_USE_MOZILLA);
    addMembers(m_useMozilla, BrowserFamily::Firefox);
    m_useOpera = addCheck(browsersLayout, IDC_USE_OPERA, IDS_OPTIONS_USE_OPERA);
    m_useChromium = addCheck(browsersLayout, IDC_USE_CHROMIUM, IDS_OPTIONS_USE_CHROMIUM);
    addMembers(m_useChromium, BrowserFamily::Chromium);
    m_useWebKit = addCheck(browsersLayout, IDC_USE_WEBKIT, IDS_OPTIONS_USE_WEBKIT);
    browsersLayout->addSpacing(8);
    auto addFolder = [&](int id, int textId) {
        auto* label = new QLabel(dialog_res::String(textId), browsers);
        QLineEdit* field = AddFolderField(id);
        label->setBuddy(field);
        browsersLayout->addWidget(label);
        browsersLayout->addWidget(field);
        return field;
    };
    m_mozillaCachePath = addFolder(IDC_MOZILLA_CACHE_PATH, IDS_OPTIONS_MOZILLA_CACHE);
    browsersLayout->addSpacing(4);
    m_operaCachePath = addFolder(IDC_OPERA_CACHE_PATH, IDS_OPTIONS_OPERA_CACHE);
    browsersLayout->addSpacing(4);
    m_chromiumCachePath = addFolder(IDC_CHROMIUM_CACHE_PATH, IDS_OPTIONS_CHROMIUM_CACHE);
    // Why OK did not close the dialog: a typed folder that is none.
    m_folderError = new QLabel(browsers);
    m_folderError->setObjectName(QStringLiteral("folderError"));
    m_folderError->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_folderError->hide();
    browsersLayout->addWidget(m_folderError);

    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setObjectName(QString::number(IDOK));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QString::number(IDCANCEL));
    connect(m_ok, &QPushButton::clicked, this, &COptionsDlg::OnOK);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(main);
    layout->addWidget(browsers);
    layout->addStretch(1);
    layout->addLayout(buttons);
    // Wide enough for a long cache path to be read without scrolling; the
    // layout grows it further for larger fonts.
    setMinimumWidth(fontMetrics().averageCharWidth() * 60);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
}

QLineEdit* COptionsDlg::AddFolderField(int id) {
    auto* field = new QLineEdit(this);
    field->setObjectName(QString::number(id));
    // The folder chooser's button sits at the field's right end.
    QAction* browse = field->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    browse->setObjectName("browse");
    browse->setToolTip(dialog_res::String(IDS_OPTIONS_CHOOSE_FOLDER));
    connect(browse, &QAction::triggered, this, [this, field] { BrowseForFolder(field); });
    return field;
}

void COptionsDlg::BrowseForFolder(QLineEdit* field) {
    auto* chooser = new QFileDialog(this, dialog_res::String(IDS_OPTIONS_CHOOSE_FOLDER));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    // Caches live in hidden folders (~/.cache, ~/.mozilla, ~/.var): the
    // chooser shows them, and the same way on every desktop.
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setFilter(QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::Drives);
    const QString current = field->text();
    chooser->setDirectory(!current.isEmpty() && QDir(current).exists() ? current : QDir::homePath());
    connect(chooser, &QFileDialog::fileSelected, field, [field](const QString& folder) {
        if (!folder.isEmpty()) field->setText(QDir::toNativeSeparators(folder));
    });
    chooser->open();
}

int COptionsDlg::DoModal() {
    OnInitDialog();
    return exec();
}

bool COptionsDlg::OnInitDialog() {
    const CSettings& settings = m_pDoc->m_settings;
    m_folderError->hide();
    m_startWithStartUp->setChecked(settings.m_startWithStartUp);
    // A program run from its build folder registers nothing: the option is
    // kept for an installed Vantrel, and says so.
    if (settings.ProgramToStart().empty()) {
        m_startWithStartUp->setText(dialog_res::String(IDS_OPTIONS_START_WITH_STARTUP) +
                                    tr(" (installed Vantrel only)"));
        m_startWithStartUp->setToolTip(
            tr("This Vantrel runs from its build folder; the session starts only an installed Vantrel."));
    }
    m_showTrayMessage->setChecked(settings.m_showTrayMessage);
    m_useIE->setChecked(settings.m_useIE);
    m_useMaxthon->setChecked(settings.m_useMaxthon);
    m_useMozilla->setChecked(settings.m_useMozilla);
    m_useOpera->setChecked(settings.m_useOpera);
    m_useChromium->setChecked(settings.m_useChromium);
    m_useWebKit->setChecked(settings.m_useWebKit);
    m_mozillaCachePath->setText(QString::fromStdWString(settings.m_mozillaCachePath));
    m_operaCachePath->setText(QString::fromStdWString(settings.m_operaCachePath));
    m_chromiumCachePath->setText(QString::fromStdWString(settings.m_chromiumCachePath));
    return true;
}

void COptionsDlg::OnOK() {
    // A typed folder that is not one is refused, with the reason, rather
    // than dropped: the user sees what to mend. An empty field stands for
    // the folders found as at first start.
    for (QLineEdit* field : {m_mozillaCachePath, m_operaCachePath, m_chromiumCachePath}) {
        const QString typed = field->text().trimmed();
        if (typed.isEmpty() || QFileInfo(typed).isDir()) continue;
        const bool exists = QFileInfo::exists(typed);
        // Lines of their own, not wrapped: the layout then knows the height.
        m_folderError->setText(tr("\u201c%1\u201d %2.\nChoose an existing folder, or leave the field empty\n"
                                  "to have the cache found as at first start.")
                                   .arg(typed, exists ? tr("is not a folder") : tr("does not exist")));
        m_folderError->show();
        adjustSize();
        field->setFocus();
        field->selectAll();
        return;
    }
    m_folderError->hide();
    CSettings& settings = m_pDoc->m_settings;
    settings.m_startWithStartUp = m_startWithStartUp->isChecked();
    settings.m_showTrayMessage = m_showTrayMessage->isChecked();
    settings.m_useIE = m_useIE->isChecked();
    settings.m_useMaxthon = m_useMaxthon->isChecked();
    settings.m_useMozilla = m_useMozilla->isChecked();
    settings.m_useOpera = m_useOpera->isChecked();
    settings.m_useChromium = m_useChromium->isChecked();
    settings.m_useWebKit = m_useWebKit->isChecked();
    // As typed, but for blanks around it; an empty field is settled by the
    // document at once.
    settings.m_mozillaCachePath = m_mozillaCachePath->text().trimmed().toStdWString();
    settings.m_operaCachePath = m_operaCachePath->text().trimmed().toStdWString();
    settings.m_chromiumCachePath = m_chromiumCachePath->text().trimmed().toStdWString();
    m_pDoc->ApplyCacheFolders();
    // A profile that cannot be written keeps the options in memory for this
    // run; the dialog closes all the same.
    settings.Save();
    QDialog::accept();
}

QWidget* COptionsDlg::GetDlgItem(int id) const { return findChild<QWidget*>(QString::number(id)); }
