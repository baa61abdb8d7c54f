#pragma once
// The router's toast drawn at the bottom edge of a window, for as long as the
// router holds a text. The settings window carries one so that a failure
// reported while it is open (a download, the login item) is seen there too.
#include <QLabel>

namespace quorilo::app {

class Router;

class ToastOverlay : public QLabel {
    Q_OBJECT
public:
    ToastOverlay(Router& router, QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void place();

    Router& router_;
};

}  // namespace quorilo::app
