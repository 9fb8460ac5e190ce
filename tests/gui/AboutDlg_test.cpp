// The About box: its description, links, version line, that the description
// can be selected and copied but not edited, and that Escape and the close
// button end it.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "GuiTestSupport.h"
#include "res/Resource.h"
#include "shell/AboutDlg.h"

class AboutDlgTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheDescriptionLinksAndVersion() {
        CAboutDlg dlg;
        QVERIFY(dlg.OnInitDialog());
        QCOMPARE(dlg.windowTitle(), QString("About Vantrel"));

        // One paragraph that names every browser the program reads.
        QVERIFY(!dlg.m_description.contains('\n') && !dlg.m_description.contains('\r'));
        for (const char* browser : {"Mozilla Firefox", "Chromium", "Opera", "Internet Explorer", "Maxthon"})
            QVERIFY2(dlg.m_description.contains(browser), browser);
        QCOMPARE(dlg.m_descriptionEdit->toPlainText(), dlg.m_description);
        QCOMPARE(dlg.m_descriptionEdit->lineWrapMode(), QPlainTextEdit::WidgetWidth);

        // The maker's links only where the build names a site (none by default).
        const bool site = !QStringLiteral(VANTREL_SITE_URL).isEmpty();
        QCOMPARE(dlg.m_webLink->isVisibleTo(&dlg), site);
        QCOMPARE(dlg.m_supportLink->isVisibleTo(&dlg), site);
        if (site) {
            QCOMPARE(dlg.m_webLink->toolTip(), QString("Web"));
            QVERIFY(dlg.m_webLink->text().contains("href=\"" VANTREL_SITE_URL "\""));
            QVERIFY(dlg.m_webLink->openExternalLinks() && dlg.m_supportLink->openExternalLinks());
        }

        QStringList labels;
        for (QLabel* label : dlg.findChildren<QLabel*>()) labels << label->text();
        QVERIFY(labels.contains("Version 1.1"));

        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Nothing is cut off: every label gets the room its text needs.
        for (QLabel* label : dlg.findChildren<QLabel*>()) {
            if (label->isVisible()) QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        }
        // The whole paragraph shows without scrolling.
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.m_descriptionEdit->verticalScrollBar()->isVisible(), 5000);
        gui_testing::SaveScreenshot(&dlg, "about");

        // OK ends it.
        auto* buttons = dlg.findChild<QDialogButtonBox*>(QStringLiteral("AboutButtons"));
        QVERIFY(buttons && buttons->button(QDialogButtonBox::Ok));
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 30000);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }

    void descriptionIsSelectableButNotEditable() {
        CAboutDlg dlg;
        dlg.OnInitDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QPlainTextEdit* edit = dlg.m_descriptionEdit;
        QVERIFY(edit->isReadOnly());
        edit->setFocus();
        QTest::keyClicks(edit->viewport(), "typed");
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->toPlainText(), QString(dlg.m_description).replace("\r\n", "\n"));

        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(edit->textCursor().selectedText().size(), edit->toPlainText().size());
        QApplication::clipboard()->clear();
        QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::clipboard()->text().startsWith("Vantrel saves the video,"),
                                 30000);
    }

    void escapeAndTheCloseButtonEndIt() {
        for (bool escape : {true, false}) {
            CAboutDlg dlg;
            dlg.OnInitDialog();
            dlg.open();
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            if (escape) {
                QTest::keyClick(&dlg, Qt::Key_Escape);
            } else {
                dlg.close();  // what the caption's close button asks for
            }
            QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 30000);
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
        }
    }
};

QTEST_MAIN(AboutDlgTest)
#include "AboutDlg_test.moc"
