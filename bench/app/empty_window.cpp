// The reference of the start-up benchmark: a Qt Widgets program that shows one
// empty main window of the program's size and title, and nothing else.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quorilo"));
    window.resize(1000, 680);
    window.show();
    return app.exec();
}
