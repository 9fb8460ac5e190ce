#include "shell/AboutDlg.h"

#include <QGridLayout>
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
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), caption.toHtmlEscaped()));
    link->setToolTip(tip);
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
    links->addWidget(new QLabel(dialog_res::String(IDS_ABOUT_MAKER), this), 0, 0);
    links->addWidget(new QLabel(dialog_res::String(IDS_ABOUT_SUPPORT), this), 1, 0);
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
    m_descriptionEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Room for the whole description without scrolling at the font in use.
    const QFontMetrics metrics = m_descriptionEdit->fontMetrics();
    int widest = 0;
    for (const QString& line : DescriptionText().split("\r\n")) widest = std::max(widest, metrics.horizontalAdvance(line));
    const int chrome = 2 * (m_descriptionEdit->frameWidth() + int(m_descriptionEdit->document()->documentMargin())) +
                       style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
    m_descriptionEdit->setMinimumSize(widest + chrome, metrics.lineSpacing() * 17 + chrome);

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
    layout->addWidget(m_descriptionEdit, 1);
    layout->addSpacing(6);
    layout->addWidget(version);
    layout->addWidget(notice);
}

CAboutDlg::~CAboutDlg() = default;

QString CAboutDlg::DescriptionText() {
    static const QStringList lines = {
        "Vantrel allows to save online video,",
        "online music, flash files, flash games, flash cards,",
        "flash books, flash banners and cartoons from web",
        "sites in a handy and convenient way. It makes",
        "flash saving easier and faster. Vantrel ",
        "works very simple. When you complete your work in",
        "web and close your web browser Vantrel",
        "will detect all the video, music or flash files",
        "you saw or listened in web and will enable you",
        "to preview and save them to your hard drive.",
        "Vantrel is the No.1 flash saving software.",
        "You can't find an easier tool to save video, music",
        "or flash files from web pages. Vantrel",
        "supports Microsoft Internet Explorer, Mozilla Firefox,",
        "Maxthon and Opera browsers. Simply try it and you",
        "will use it all the time!",
    };
    return lines.join("\r\n");
}

bool CAboutDlg::OnInitDialog() {
    m_description = DescriptionText();

    const QString web = dialog_res::String(IDS_ABOUT_WEB_ADDRESS);
    const QString mail = dialog_res::String(IDS_ABOUT_SUPPORT_ADDRESS);
    SetLink(m_webLink, web, "https://" + web + "/", tr("Web"));
    SetLink(m_supportLink, mail, "mailto:" + mail, tr("Support"));

    // The edit shows line breaks, not the CR of each CR LF.
    m_descriptionEdit->setPlainText(QString(m_description).replace("\r\n", "\n"));
    return true;
}

int CAboutDlg::DoModal() {
    OnInitDialog();
    return exec();
}
