#pragma once
// The Options dialog: which browsers are watched, whether the program starts
// with the session and shows its alert, and the Firefox, Opera and Chromium
// cache folders. OK stores the choices in the document's settings, lets the
// document settle the cache folders and saves the profile; Cancel leaves
// everything as it was.

#include <QDialog>

class CVantrelDoc;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class COptionsDlg : public QDialog {
    Q_OBJECT

public:
    explicit COptionsDlg(CVantrelDoc* doc, QWidget* parent = nullptr);

    // Fills the controls and runs the dialog: QDialog::Accepted after OK,
    // QDialog::Rejected after Cancel, Escape or the close button.
    int DoModal();

    // Fills the controls from the document's settings.
    bool OnInitDialog();
    // Stores, settles and saves, then ends the dialog with Accepted; a
    // typed folder that does not exist keeps the dialog open with a message.
    void OnOK();

    // The control with the given id (check boxes, folder fields, OK, Cancel).
    QWidget* GetDlgItem(int id) const;

    CVantrelDoc* m_pDoc = nullptr;

private:
    QLineEdit* AddFolderField(int id);
    void BrowseForFolder(QLineEdit* field);

    QLineEdit* m_mozillaCachePath = nullptr;
    QLineEdit* m_operaCachePath = nullptr;
    QLineEdit* m_chromiumCachePath = nullptr;
    QCheckBox* m_startWithStartUp = nullptr;
    QCheckBox* m_showTrayMessage = nullptr;
    QCheckBox* m_useIE = nullptr;
    QCheckBox* m_useMaxthon = nullptr;
    QCheckBox* m_useMozilla = nullptr;
    QCheckBox* m_useOpera = nullptr;
    QCheckBox* m_useChromium = nullptr;
    QCheckBox* m_useWebKit = nullptr;
    QLabel* m_folderError = nullptr;  // why a typed folder was refused
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};
