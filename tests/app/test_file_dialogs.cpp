// The open and save dialogs block only the window they belong to: another
// window of the program (the tray's panel) still takes clicks while one is open;
// they open in the user's Documents folder (when the desktop names one in the
// home folder), then where the user last chose a file of the same kind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <fstream>
#include <functional>
#include <optional>

#include "app/main_window/file_dialogs.h"
#include "app/main_window/mac_import.h"
#include "main_window_fixture.h"

namespace quorilo::app {
namespace {

QFileDialog* openDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

TEST(FileDialogs, AnotherWindowStillTakesClicksWhileADialogIsOpen) {
    testing::widgetApp();
    const std::function<void(QWidget*)> dialogs[] = {
        [](QWidget* owner) { FileDialogs::openFiles(owner, "Import", "Audio (*.wav)"); },
        [](QWidget* owner) { FileDialogs::saveFile(owner, "Export", "note.txt"); },
        [](QWidget*) { FileDialogs::openFiles(nullptr, "Import", "Audio (*.wav)"); },
    };
    for (size_t i = 0; i < std::size(dialogs); ++i) {
        SCOPED_TRACE(i);
        QWidget owner;
        owner.resize(300, 200);
        owner.show();
        QWidget panel;  // stands for the tray's panel
        auto* stop = new QPushButton("Stop", &panel);
        new QVBoxLayout(&panel);
        panel.layout()->addWidget(stop);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        int stops = 0;
        QObject::connect(stop, &QPushButton::clicked, [&] { ++stops; });
        bool sawDialog = false;
        // Clicked through the window system, as a user clicks: a window blocked by a modal dialog ignores it.
        QTimer::singleShot(0, [&] {
            QFileDialog* dialog = openDialog();
            sawDialog = dialog != nullptr;
            QTest::mouseClick(panel.windowHandle(), Qt::LeftButton, {}, stop->geometry().center());
            if (dialog) dialog->reject();
        });
        dialogs[i](&owner);
        EXPECT_TRUE(sawDialog);
        EXPECT_EQ(stops, 1) << "the other window was blocked by the dialog";
    }
}

TEST(FileDialogs, ADialogWhoseWindowGoesAwayCountsAsCancelled) {
    testing::widgetApp();
    auto* owner = new QWidget;
    owner->show();
    QTimer::singleShot(0, [owner] { delete owner; });
    EXPECT_TRUE(FileDialogs::openFiles(owner, "Import", "Audio (*.wav)").isEmpty());
}

// Runs one dialog and reports the folder it showed; `choose` (a file) is
// chosen in it, else the dialog is cancelled.
std::string folderShown(const std::function<void()>& runDialog, const std::filesystem::path& choose = {}) {
    std::string shown;
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = openDialog();
        if (!dialog) return;
        shown = dialog->directory().absolutePath().toStdString();
        if (choose.empty()) return dialog->reject();
        dialog->selectFile(QString::fromStdString(choose.string()));
        static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
    });
    runDialog();
    return shown;
}

// The import panel offers every audio and video file of a folder, Matroska
// audio (.mka) too: all of them chosen at once reach the import, and nothing else.
TEST(FileDialogs, TheImportPanelOffersEveryAudioAndVideoFile) {
    testing::widgetApp();
    quorilo::test::ScratchDir dir;
    const std::vector<std::string> media = {"band.mka", "call.m4a", "lecture.MKV", "talk.opus", "walk.webm"};
    for (const auto& name : media) std::ofstream(dir / name) << "media";
    std::ofstream(dir / "notes.txt") << "words";
    std::ofstream(dir / "slides.pdf") << "%PDF";
    QStringList chosen;
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = openDialog();
        if (!dialog) return ADD_FAILURE() << "no dialog";
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        auto* view = dialog->findChild<QListView*>("listView");
        // The folder is listed off the main thread.
        if (!view || !quorilo::test::waitUntil([&] {
                return view->model()->rowCount(view->rootIndex()) == static_cast<int>(media.size());
            })) {
            ADD_FAILURE() << "the panel does not list the media files alone";
            return dialog->reject();
        }
        view->selectAll();
        static_cast<QDialog*>(dialog)->accept();
    });
    for (const auto& f : MacImport::chooseMediaFiles(nullptr)) chosen << QString::fromStdString(f.filename().string());
    chosen.sort();
    QStringList want;
    for (const auto& name : media) want << QString::fromStdString(name);
    want.sort();
    EXPECT_EQ(chosen, want);
    EXPECT_TRUE(MacImport::mediaFilter().contains("*.mka"));
}

// A user's home (with its settings folder) and the folder the program was
// started from, for the length of a test.
class UserSession {
public:
    UserSession(const std::filesystem::path& home, const std::filesystem::path& startedIn)
        : oldHome_(qgetenv("HOME")), oldCwd_(QDir::currentPath()) {
        if (qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) oldConfig_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", home.c_str());
        qputenv("XDG_CONFIG_HOME", (home / ".config").c_str());
        QDir::setCurrent(QString::fromStdString(startedIn.string()));
    }
    ~UserSession() {
        QDir::setCurrent(oldCwd_);
        qputenv("HOME", oldHome_);
        if (oldConfig_)
            qputenv("XDG_CONFIG_HOME", *oldConfig_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

private:
    QByteArray oldHome_;
    std::optional<QByteArray> oldConfig_;
    QString oldCwd_;
};

TEST(FileDialogs, OpenInDocumentsElseHomeThenWhereAFileWasLastChosen) {
    testing::widgetApp();
    quorilo::test::ScratchDir dir;
    const auto home = dir / "home", started = dir / "started", elsewhere = dir / "recordings";
    for (const auto& d : {home / ".config", started, elsewhere}) std::filesystem::create_directories(d);
    std::ofstream(elsewhere / "talk.wav") << "RIFF";
    const UserSession session(home, started);
    auto q = [](const std::filesystem::path& p) { return p.string(); };
    auto open = [] { FileDialogs::openFiles(nullptr, "Import", "Audio (*.wav)"); };
    QString saved;
    auto save = [&] { saved = FileDialogs::saveFile(nullptr, "Export", "note.txt"); };

    // No Documents folder: home, for both dialogs.
    EXPECT_EQ(folderShown(open), q(home));
    EXPECT_EQ(folderShown(save), q(home));
    // The desktop's Documents folder once it exists, under whatever name the user dirs give it.
    std::filesystem::create_directories(home / "Documents");
    EXPECT_EQ(folderShown(open), q(home / "Documents"));
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    std::filesystem::create_directories(home / "Papers");
    EXPECT_EQ(folderShown(open), q(home / "Papers"));
    // The save dialog proposes its name there.
    EXPECT_EQ(folderShown(save, home / "Papers" / "note.txt"), q(home / "Papers"));
    EXPECT_EQ(saved.toStdString(), q(home / "Papers" / "note.txt"));
    // A file imported from elsewhere: the next import opens there, the next export where the last one went.
    EXPECT_EQ(folderShown(open, elsewhere / "talk.wav"), q(home / "Papers"));
    EXPECT_EQ(folderShown(save), q(home / "Papers"));
    EXPECT_EQ(folderShown(open), q(elsewhere));
    // An export saved elsewhere: the imports keep their folder.
    const auto exports = dir / "exports";
    std::filesystem::create_directories(exports);
    EXPECT_EQ(folderShown(save, exports / "note.txt"), q(home / "Papers"));
    EXPECT_EQ(folderShown(save), q(exports));
    EXPECT_EQ(folderShown(open), q(elsewhere));
    // That folder gone: back to Documents.
    std::filesystem::remove_all(elsewhere);
    EXPECT_EQ(folderShown(open), q(home / "Papers"));
}

// The XDG rule for user folders: a Documents entry that is neither $HOME/...
// nor an absolute path in the home folder is ignored, and home is used.
TEST(FileDialogs, ADocumentsEntryOutsideTheHomeFolderIsIgnored) {
    testing::widgetApp();
    quorilo::test::ScratchDir dir;
    const auto home = dir / "home", started = dir / "started";
    for (const auto& d : {home / ".config", home / "Papers", home / "Documents", started / "Papers"})
        std::filesystem::create_directories(d);
    const UserSession session(home, started);

    const struct {
        std::string entry;
        std::filesystem::path shown;
    } cases[] = {
        {"$HOME/Papers", home / "Papers"},
        {(home / "Papers").string(), home / "Papers"},  // absolute, in home
        {"$HOME", home},
        {"/proc/self/fd", home},
        {"/", home},
        {"Papers", home},  // relative: not against the working folder
        {"$HOME/../started/Papers", home},
        {(home / "Papers").string() + "/../..", home},
        {(dir / "home-other").string(), home},  // a sibling whose name starts like home
    };
    std::filesystem::create_directories(dir / "home-other");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << c.entry << "\"\n";
        EXPECT_EQ(FileDialogs::documentsFolder().toStdString(), c.shown.string());
    }
    // The export dialog opens in home for an entry outside it.
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/proc/self/fd\"\n";
    EXPECT_EQ(folderShown([] { FileDialogs::saveFile(nullptr, "Export", "note.txt"); }), home.string());
}

}  // namespace
}  // namespace quorilo::app
