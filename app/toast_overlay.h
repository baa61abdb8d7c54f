#pragma once
// The router's toast, drawn at the bottom edge of a window for as long as the
// router holds a text: faded in and out, as wide as the text needs within the
// window, wrapped beyond that. The main window and the settings window each
// carry one, so a failure reported while either is open is seen there.
#include <QLabel>

namespace quorilo::app {

class Router;

class ToastOverlay : public QLabel {
    Q_OBJECT
public:
    ToastOverlay(Router& router, QWidget* window);

    // The text on screen, empty when no toast shows.
    QString shown() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void place();

    Router& router_;
};

}  // namespace quorilo::app
