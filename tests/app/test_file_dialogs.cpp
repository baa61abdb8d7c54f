// The open and save dialogs block only the window they belong to: another
// window of the program (the tray's panel) still takes clicks while one is open.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

#include "app/main_window/file_dialogs.h"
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

}  // namespace
}  // namespace quorilo::app
