// The About box: its description, links, version line, that the description
// can be selected and copied but not edited, and that Escape and the close
// button end it.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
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

        const QStringList lines = dlg.m_description.split("\r\n");
        QCOMPARE(lines.size(), 16);
        QCOMPARE(lines[0], QString("Vantrel allows to save online video,"));
        QCOMPARE(lines[4], QString("flash saving easier and faster. Vantrel "));  // its blank stays
        QCOMPARE(lines[15], QString("will use it all the time!"));
        QVERIFY(!dlg.m_description.endsWith("\n"));
        QVERIFY(!dlg.m_description.contains(QRegularExpression("[^\r]\n")));  // every break is CR LF
        QCOMPARE(dlg.m_descriptionEdit->toPlainText(), lines.join("\n"));

        QCOMPARE(dlg.m_webLink->toolTip(), QString("Web"));
        QVERIFY(dlg.m_webLink->text().contains("href=\"https://www.vantrel.example/\""));
        QCOMPARE(dlg.m_supportLink->toolTip(), QString("Support"));
        QVERIFY(dlg.m_supportLink->text().contains("href=\"mailto:support@vantrel.example\""));
        QVERIFY(dlg.m_webLink->openExternalLinks() && dlg.m_supportLink->openExternalLinks());

        QStringList labels;
        for (QLabel* label : dlg.findChildren<QLabel*>()) labels << label->text();
        for (const char* text : {"Version 1.1", "Telvorn Software:", "Technical support:"})
            QVERIFY2(labels.contains(text), text);

        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Nothing is cut off: every label gets the room its text needs.
        for (QLabel* label : dlg.findChildren<QLabel*>())
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        gui_testing::SaveScreenshot(&dlg, "about");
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
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::clipboard()->text().startsWith("Vantrel allows to save online video,"),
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
