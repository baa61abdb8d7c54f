#pragma once
// Application-wide window state: which note the main window shows, and the
// transient toast at its bottom edge. Main thread only; observers hear only
// real changes.
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quorilo::app {

class Router : public QObject {
    Q_OBJECT
public:
    // How long a toast stays after the last call to toast().
    static constexpr std::chrono::milliseconds kToastDuration{2500};

    explicit Router(QObject* parent = nullptr);

    // The instance the application installed (see Services).
    static Router& shared();
    static void install(Router* instance);

    std::optional<int64_t> selected() const { return selected_; }
    void setSelected(std::optional<int64_t> noteId);

    const std::optional<std::string>& toastText() const { return toastText_; }
    // Shows an already localised text; each call restarts the clearing period.
    void toast(const std::string& text);

signals:
    void selectedChanged();
    void toastTextChanged();

private:
    void setToastText(std::optional<std::string> text);

    std::optional<int64_t> selected_;
    std::optional<std::string> toastText_;
    QTimer toastTimer_;
};

}  // namespace quorilo::app
