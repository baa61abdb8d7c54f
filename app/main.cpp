// Placeholder entry until the application shell lands: a window that says so.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label("Quorilo");
    label.resize(1000, 680);
    label.show();
    return app.exec();
}
