/*
 * Builds the About box in the constructor: the icon beside a two-row grid of captions and links, a
 * read-only description sized to hold its whole paragraph, the version, the notice and an OK
 * button. The constructor leaves the links and the description empty. OnInitDialog fills them and
 * shows the link rows only when the build names a site. DoModal runs OnInitDialog before exec, so
 * each run fills the controls again.
 */
#include "shell/AboutDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QUrl>
#include <QStyle>
#include <QTextDocument>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>

#include "res/Resource.h"
#include "shell/DialogResources.h"

namespace {

// The label carries its control id as its object name; its text is set later by SetLink.
QLabel* MakeLink(QWidget* parent, int id) {
    auto* link = new QLabel(parent);
    link->setObjectName(QString::number(id));
    link->setTextFormat(Qt::RichText);
    // The system's default handler opens the address (browser or mail program).
    link->setOpenExternalLinks(true);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);  // as wide as its caption
    return link;
}

void SetLink(QLabel* link, const QString& caption, const QString& target, const QString& tip) {
    // Both parts are HTML-escaped, so a caption with < or & shows as text, and a quote in the
    // target cannot close the href attribute.
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), caption.toHtmlEscaped()));
    link->setToolTip(tip);
    // Needed because the label has a fixed size policy: without it, it would keep the size it had
    // before this caption.
    link->adjustSize();
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(dialog_res::String(IDS_ABOUT_CAPTION));
    setObjectName(QString::number(IDD_ABOUTBOX));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowIcon(dialog_res::Icon(IDR_MAINFRAME));

    auto* icon = new QLabel(this);
    icon->setPixmap(dialog_res::Pixmap(IDR_MAINFRAME, 32));
    icon->setAlignment(Qt::AlignCenter);

    auto* links = new QGridLayout;
    links->setHorizontalSpacing(8);
    m_makerLabel = new QLabel(dialog_res::String(IDS_ABOUT_MAKER), this);
    m_supportLabel = new QLabel(dialog_res::String(IDS_ABOUT_SUPPORT), this);
    // Row 0 pairs the maker caption with the web link and row 1 pairs the support caption with the
    // mail link; the links join column 1 further down.
    links->addWidget(m_makerLabel, 0, 0);
    links->addWidget(m_supportLabel, 1, 0);
    auto* header = new QHBoxLayout;
    header->addWidget(icon, 0, Qt::AlignTop);
    header->addSpacing(8);
    header->addLayout(links);
    header->addStretch(1);

    m_descriptionEdit = new QPlainTextEdit(this);
    m_descriptionEdit->setObjectName(QString::number(IDC_DESCRIPTION));
    // Read-only, yet the user can select and copy from it.
    m_descriptionEdit->setReadOnly(true);
    m_descriptionEdit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // One paragraph, wrapped at the edit's width.
    m_descriptionEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_descriptionEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room for the whole paragraph without scrolling at the font in use:
    // about 52 characters a line, and the lines that makes, with one to spare.
    const QFontMetrics metrics = m_descriptionEdit->fontMetrics();
    // Frame and document margin count once on each side, plus room for a vertical scroll bar and 8
    // pixels of slack. With a frame of 1, a margin of 4 and a 16-pixel bar, this gives
    // 2*(1+4)+16+8 = 34.
    const int chrome = 2 * (m_descriptionEdit->frameWidth() + int(m_descriptionEdit->document()->documentMargin())) +
                       style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
    const int textWidth = metrics.averageCharWidth() * 52;
    // The very tall rectangle keeps the measured height from being clipped. With an average
    // character 7 pixels wide the text is 364 wide; if it wraps to 8 lines of 16 pixels, the
    // minimum size becomes 398 by 128+16+34 = 178.
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, DescriptionText());
    m_descriptionEdit->setMinimumSize(textWidth + chrome, wrapped.height() + metrics.lineSpacing() + chrome);

    auto* version = new QLabel(dialog_res::String(IDS_ABOUT_VERSION), this);
    version->setAlignment(Qt::AlignCenter);
    version->setTextFormat(Qt::PlainText);
    auto* notice = new QLabel(dialog_res::String(IDS_ABOUT_NOTICE), this);
    notice->setAlignment(Qt::AlignCenter);
    notice->setTextFormat(Qt::PlainText);

    m_webLink = MakeLink(this, IDC_WEB_LINK);
    m_supportLink = MakeLink(this, IDC_SUPPORT_LINK);
    links->addWidget(m_webLink, 0, 1);
    links->addWidget(m_supportLink, 1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    // The stretch factor of 1 gives any extra height to the description.
    layout->addWidget(m_descriptionEdit, 1);
    layout->addSpacing(6);
    layout->addWidget(version);
    layout->addWidget(notice);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setObjectName(QStringLiteral("AboutButtons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

CAboutDlg::~CAboutDlg() = default;

// Static, so the constructor can measure the paragraph before OnInitDialog has stored it in
// m_description.
QString CAboutDlg::DescriptionText() {
    return QStringLiteral(
        "Vantrel saves the video, music and Flash files that your web browser has already stored in its cache. "
        "When you close a browser it watches, Vantrel looks through that browser's cache and lists the files you "
        "saw or heard, so that you can preview them and save them to your disk. Vantrel supports Mozilla Firefox, "
        "Chromium, Opera, and Internet Explorer and Maxthon run under Wine.");
}

bool CAboutDlg::OnInitDialog() {
    m_description = DescriptionText();

    // The maker's site where the build names one; otherwise no link and no
    // support address, rather than addresses that lead nowhere.
    const QString site = QStringLiteral(VANTREL_SITE_URL);
    if (!site.isEmpty()) {
        // The link shows only the host part of the site address, while clicking it opens the whole
        // address.
        SetLink(m_webLink, QUrl(site).host(), site, tr("Web"));
        const QString mail = dialog_res::String(IDS_ABOUT_SUPPORT_ADDRESS);
        // The support address comes from the string table and is opened through a mailto: link.
        SetLink(m_supportLink, mail, "mailto:" + mail, tr("Support"));
    }
    // The captions are hidden together with their links, so neither row is left half filled.
    for (QLabel* label : {m_webLink, m_supportLink, m_makerLabel, m_supportLabel}) label->setVisible(!site.isEmpty());

    m_descriptionEdit->setPlainText(m_description);
    return true;
}

int CAboutDlg::DoModal() {
    OnInitDialog();
    return exec();
}
