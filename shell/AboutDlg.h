#pragma once
// The About box: the program's icon, links to the maker's web site and
// technical-support mail, a read-only description, the version and the
// maker's notice. No OK button: Escape or the caption's close button ends it.

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    // Fills the description and the links; run before the dialog is shown.
    bool OnInitDialog();
    // Fills the controls and runs the dialog; the result means nothing.
    int DoModal();

    // The sixteen lines of the description, joined by CR LF.
    static QString DescriptionText();

    QLabel* m_webLink = nullptr;
    QLabel* m_supportLink = nullptr;
    QString m_description;
    QPlainTextEdit* m_descriptionEdit = nullptr;
};
