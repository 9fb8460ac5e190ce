#pragma once
// The About box: the program's icon, links to the maker's web site and
// technical-support mail (only where the build names a site), a read-only
// description of one paragraph, the version, the maker's notice and OK.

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

    // The description: one paragraph, wrapped by the box.
    static QString DescriptionText();

    QLabel* m_webLink = nullptr;
    QLabel* m_supportLink = nullptr;
    QLabel* m_makerLabel = nullptr;
    QLabel* m_supportLabel = nullptr;
    QString m_description;
    QPlainTextEdit* m_descriptionEdit = nullptr;
};
