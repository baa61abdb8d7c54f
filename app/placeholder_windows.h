#pragma once
// Stand-ins for the main window and the settings window until their views are
// wired in: the main window lists the notes (the selection follows the router)
// and shows the router's toast at its bottom edge.
#include <QDialog>
#include <QMainWindow>

class QLabel;
class QListWidget;

namespace quorilo::library {
class Library;
}

namespace quorilo::app {

class Router;

class PlaceholderMainWindow : public QMainWindow {
    Q_OBJECT
public:
    PlaceholderMainWindow(library::Library& library, Router& router, QWidget* parent = nullptr);

private:
    void reload();
    void showToast();

    library::Library& library_;
    Router& router_;
    QListWidget* list_;
    QLabel* detail_;
    QLabel* toast_;
};

class PlaceholderSettingsWindow : public QDialog {
    Q_OBJECT
public:
    explicit PlaceholderSettingsWindow(QWidget* parent = nullptr);
};

}  // namespace quorilo::app
