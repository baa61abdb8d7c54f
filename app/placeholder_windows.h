#pragma once
// A stand-in for the main window until its view is wired in: it lists the notes (the selection follows the router)
// and shows the router's toast at its bottom edge.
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

}  // namespace quorilo::app
