#pragma once
// What the desktop GUI tests share: fixture Firefox caches written into a
// temporary home, the document and main window built the way the program
// builds them, with every browser watcher off so that processes of other
// tests cannot start scans here, and a user's clicks on the tree and
// answers to the boxes a command opens.

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "core/VantrelDoc.h"
#include "results/VantrelElementsView.h"
#include "shell/MainFrame.h"
#include "support/FirefoxCacheWriter.h"
#include "support/TestSupport.h"

namespace desktop_testing {

// The bytes of each media entry of the small cache, by URL ending.
struct SmallCache {
    std::string flv, mp4, mp3, swf;
};

inline std::string Bytes(char seed, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + (i >> 8));
    return bytes;
}

inline std::string FirefoxCacheFolder(const testing_support::FakeHome& home) {
    return home.cache() + "/mozilla/firefox/abc.default/Cache";
}

// Two videos (one in a block file, one in the second block file), a sound in
// a separate file, a Flash movie and a page that is not media.
inline SmallCache WriteSmallFirefoxCache(const testing_support::FakeHome& home) {
    SmallCache c{"FLV\x01" + Bytes('a', 700), Bytes('m', 3000), "ID3" + Bytes('s', 5000), "FWS\x09" + Bytes('f', 900)};
    testing_support::FirefoxCacheWriter w;
    w.Add({.hash = 0x11111111, .url = "http://video.example/clip/a.flv", .mime = "video/x-flv", .data = c.flv});
    w.Add({.hash = 0x22222222, .url = "http://video.example/b.mp4", .mime = "video/mp4", .data = c.mp4, .dataFile = 2});
    w.Add({.hash = 0x33333333, .url = "http://music.example/c.mp3", .mime = "audio/mpeg", .data = c.mp3, .dataFile = 0});
    w.Add({.hash = 0x44444444, .url = "http://games.example/d.swf", .mime = "application/x-shockwave-flash",
           .data = c.swf});
    w.Add({.hash = 0x55555555, .url = "http://www.example/", .mime = "text/html", .data = "<html></html>"});
    w.WriteTo(FirefoxCacheFolder(home));
    return c;
}

// Many media records, so that a scan takes a while.
inline void WriteLargeFirefoxCache(const testing_support::FakeHome& home, int records) {
    testing_support::FirefoxCacheWriter w(testing_support::FirefoxCacheWriter::kLaterVersion);
    const char* mimes[] = {"video/x-flv", "audio/mpeg", "application/x-shockwave-flash", "image/png"};
    for (int i = 0; i < records; ++i) {
        const std::uint32_t hash = 0x01000001u + static_cast<std::uint32_t>(i) * 0x10001u;
        w.Add({.hash = hash, .url = "http://host" + std::to_string(i % 97) + ".example/media/" + std::to_string(i),
               .mime = mimes[i % 4], .data = Bytes(static_cast<char>('a' + i % 26), 64)});
    }
    w.WriteTo(FirefoxCacheFolder(home));
}

// The document and main window; the window is created (not shown).
struct Desktop {
    explicit Desktop(testing_support::MemoryProfile& profile) {
        doc = std::make_unique<CVantrelDoc>(profile, L"");
        doc->m_settings.m_useIE = doc->m_settings.m_useMozilla = false;
        doc->m_settings.m_useMaxthon = doc->m_settings.m_useOpera = doc->m_settings.m_useChromium = false;
        frame = std::make_unique<CMainFrame>(doc.get(), &profile);
        created = frame->OnCreate();
    }
    ~Desktop() {
        frame.reset();  // the window before the document, as the program does
        doc.reset();
    }
    std::unique_ptr<CVantrelDoc> doc;
    std::unique_ptr<CMainFrame> frame;
    bool created = false;
};

// The files of a category (0 video, 1 sound, 2 SWF) under every browser's
// heading, as the tree shows them.
inline int CountIn(CVantrelElementsView* tree, int category) {
    CResultsModel* model = tree->Model();
    int n = 0;
    for (int b = 0; b < kCacheIdCount; ++b) {
        const QModelIndex heading = model->HeadingIndex(b, category);
        if (heading.isValid()) n += model->rowCount(heading);
    }
    return n;
}

// The row-th file of a category under the browser's heading (any browser:
// the first that has the category).
inline QModelIndex Child(CVantrelElementsView* tree, int category, int row, int browser = -1) {
    CResultsModel* model = tree->Model();
    for (int b = 0; b < kCacheIdCount; ++b) {
        if (browser >= 0 && b != browser) continue;
        const QModelIndex heading = model->HeadingIndex(b, category);
        if (heading.isValid()) return model->index(row, 0, heading);
    }
    return {};
}

// The URL of a file row.
inline QString UrlOf(CVantrelElementsView* tree, const QModelIndex& index) {
    const CResultsModel::Row* row = tree->Model()->RowOf(index);
    return row ? row->url : QString();
}

// Clicks a row of the tree with the mouse, as a user does.
inline void ClickItem(CVantrelElementsView* tree, const QModelIndex& index) {
    tree->scrollTo(index);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
}

// Answers the Save dialog that the next command opens: with a path, or
// with Cancel for an empty path. Returns the name the dialog suggested.
inline std::shared_ptr<QString> AnswerSaveDialog(const QString& path) {
    auto suggested = std::make_shared<QString>();
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, path, suggested] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog || !dialog->isVisible()) continue;
            *suggested = dialog->selectedFiles().value(0);
            if (path.isEmpty()) {
                dialog->reject();
            } else {
                // Typed into the name field, as a user does.
                const QFileInfo target(path);
                dialog->setDirectory(target.absolutePath());
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(target.fileName());
                static_cast<QDialog*>(dialog)->accept();  // the dialog's own checks run
            }
            poll->deleteLater();
            return;
        }
    });
    poll->start(100);
    return suggested;
}

// Answers the message box of that object name that the next command opens
// with a click on one of its buttons, after a picture of it when a
// screenshot name is given. Returns the box's text once answered.
inline std::shared_ptr<QString> AnswerMessageBox(const QString& objectName, QMessageBox::StandardButton button,
                                                 const QString& screenshot = QString()) {
    auto text = std::make_shared<QString>();
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, objectName, button, text, screenshot] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || box->objectName() != objectName || !box->button(button)) continue;
            *text = box->text();
            if (!screenshot.isEmpty()) gui_testing::SaveScreenshot(box, screenshot);
            box->button(button)->click();
            poll->deleteLater();
            return;
        }
    });
    poll->start(100);
    return text;
}

}  // namespace desktop_testing
