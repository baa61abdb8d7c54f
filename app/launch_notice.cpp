/*
 * Shows the launch's messages in the language of the settings file: a notification while it waits,
 * a dialog when it cannot start. waiting creates the notification centre on first use, and done
 * withdraws the notice. cannotStart calls done first, so the waiting notice does not stay up
 * beside the dialog.
 */
#include "app/launch_notice.h"

#include <QMessageBox>

#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "library/atomic_file.h"
#include "library/prefs.h"

namespace quorilo::app {

namespace {

// The chosen interface language, from the file as it is now; empty (the
// system's) when it cannot be read.
std::string chosenLanguage(const std::filesystem::path& settings) {
    try {
        const auto text = library::readWholeFile(settings);
        if (!text) return {};
        // With exceptions turned off, broken JSON gives a discarded value, which is not an object
        // and so takes the json.end() branch. A missing key or a value that is no string ends in
        // the same empty result.
        const auto json = nlohmann::json::parse(*text, nullptr, false);
        const auto it = json.is_object() ? json.find(library::Prefs::kLanguage) : json.end();
        if (it != json.end() && it->is_string()) return it->get<std::string>();
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace

// The file is read once, here; the lambda keeps that answer, so a later change of the language
// does not alter these texts.
LaunchNotice::LaunchNotice(std::filesystem::path settings, QDBusConnection bus)
    : texts_(
          library::Localizer::defaultFolder(), [language = chosenLanguage(settings)] { return language; },
          library::Localizer::systemLanguagesFromEnvironment()),
      bus_(std::move(bus)) {}

QString LaunchNotice::text(const char* key) const { return QString::fromStdString(texts_.raw(key)); }

void LaunchNotice::waiting(SingleInstance::Wait why) {
    static constexpr std::pair<const char*, const char*> kTexts[] = {
        {"launch_waiting_saving", "launch_waiting_saving_body"},
        {"launch_waiting_quitting", "launch_waiting_quitting_body"},
        {"launch_waiting_running", "launch_waiting_running_body"},
    };
    // The enum value is the row number, so the rows must keep the order of SingleInstance::Wait,
    // and a new value there needs a row here.
    const auto& [title, body] = kTexts[static_cast<int>(why)];
    capture::NotificationContent content;
    content.title = text(title);
    content.body = text(body);
    if (!center_) center_ = std::make_unique<capture::NotificationCenter>(bus_);
    center_->add(kRequestId, content);
}

void LaunchNotice::done() {
    // Does nothing when no notice was ever shown, so a launch that did not wait may call it too.
    if (center_) center_->removeDelivered({kRequestId});
}

void LaunchNotice::cannotStart(SingleInstance::Claim why, const QString& problem) {
    done();
    const char* key = why == SingleInstance::Claim::unanswered ? "launch_cannot_start_unanswered_body"
                                                                : "launch_cannot_start_body";
    const QString body = QString::fromStdString(texts_.format(key, {problem.toStdString()}));
    // Written before the dialog, because critical blocks until the user closes it.
    std::fprintf(stderr, "Quorilo: %s\n", qUtf8Printable(body));
    QMessageBox::critical(nullptr, text("launch_cannot_start"), body);
}

}  // namespace quorilo::app
