#pragma once
// Application-wide window state: which note the main window shows, the
// transient toast at its bottom edge, and exported files waiting to be offered
// to the user. Main thread only; observers hear only real changes.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

    // An export that ran on its own (the audio) is ready: the window in front
    // offers the file in its save panel. That is the last window to say it
    // answers, while it exists; with none the file stays where it was made,
    // and the log says where.
    using ExportAnswer = std::function<void(const std::filesystem::path& file)>;
    void answerExportOffers(QObject* window, ExportAnswer answer);
    void offerExport(const std::filesystem::path& file);

signals:
    void selectedChanged();
    void toastTextChanged();

private:
    void setToastText(std::optional<std::string> text);

    std::optional<int64_t> selected_;
    std::optional<std::string> toastText_;
    QTimer toastTimer_;
    QPointer<QObject> exportAnswerer_;
    ExportAnswer exportAnswer_;
};

}  // namespace quorilo::app
