/*
 * Lays out the general pane as two sections of switches and pickers. Most controls are tied to a
 * stored preference by bindSwitch or bindChoice, which get its getter, setter and change signal.
 * The login switch is wired by hand instead: it writes through macPrefs and then reads the state
 * back. The entries of both pickers are fixed when the pane is built.
 */
#include "app/settings/general_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>

#include "app/settings/form.h"
#include "app/settings/settings_binding.h"
#include "capture/mac_prefs.h"
#include "library/localization.h"
#include "library/prefs.h"
#include "transcription/languages.h"

namespace quorilo::app {

using capture::MacPrefs;
using library::Prefs;

namespace {
// Appends the switch to the section unticked and unconnected; the caller sets its state or binds
// it. The name is the object name, not a visible text.
QCheckBox* addSwitch(QWidget* section, const QString& text, const char* name) {
    auto* box = new QCheckBox(text, section);
    box->setObjectName(name);
    section->layout()->addWidget(box);
    return box;
}

// Gives the picker a form row of its own at the end of the section. The picker is created as a
// child of the pane, and adding the row to the section's layout makes it a child of the section.
void addPicker(QWidget* section, const QString& label, QComboBox* picker) {
    auto* row = new QFormLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addRow(label, picker);
    static_cast<QVBoxLayout*>(section->layout())->addLayout(row);
}
}  // namespace

GeneralSettings::GeneralSettings(const SettingsContext& context, const std::vector<std::string>& uiLanguages,
                                 QWidget* parent)
    : QWidget(parent), c_(context) {
    setObjectName("general");
    auto* page = new QVBoxLayout(this);

    auto* app = form::section(this);
    // The login item is read from the autostart entry when the pane is made and
    // after each change made here; it is not watched.
    login_ = addSwitch(app, c_.text("mac_launch_login"), "launchAtLogin");
    // Set before toggled is connected, so that showing the present state does not write the login
    // item.
    login_->setChecked(c_.macPrefs.launchAtLogin());
    connect(login_, &QCheckBox::toggled, this, &GeneralSettings::loginToggled);
    bindSwitch(addSwitch(app, c_.text("mac_show_dock"), "showInDock"), c_.macPrefs, &MacPrefs::showInDock,
               &MacPrefs::setShowInDock, &MacPrefs::showInDockChanged);
    addPicker(app, c_.text("app_language"), interfaceLanguages(uiLanguages));

    auto* transcription = form::section(this, c_.text("transcription_settings"));
    addPicker(transcription, c_.text("default_language"), transcriptionLanguages());
    bindSwitch(addSwitch(transcription, c_.text("auto_transcribe"), "autoTranscribe"), c_.prefs,
               &Prefs::autoTranscribe, &Prefs::setAutoTranscribe, &Prefs::autoTranscribeChanged);
    bindSwitch(addSwitch(transcription, c_.text("rt_transcript"), "liveTranscript"), c_.prefs,
               &Prefs::liveTranscript, &Prefs::setLiveTranscript, &Prefs::liveTranscriptChanged);
    auto* liveDescription = form::hint(c_.text("rt_transcript_desc"), transcription);
    // The indent is measured in the pane's font, so it grows with the text size.
    liveDescription->setIndent(QFontMetrics(font()).horizontalAdvance(QStringLiteral("MMM")));
    transcription->layout()->addWidget(liveDescription);
    bindSwitch(addSwitch(transcription, c_.text("diarization"), "diarization"), c_.prefs, &Prefs::diarization,
               &Prefs::setDiarization, &Prefs::diarizationChanged);
    bindSwitch(addSwitch(transcription, c_.text("delete_audio_after"), "deleteAudioAfter"), c_.prefs,
               &Prefs::deleteAudioAfter, &Prefs::setDeleteAudioAfter, &Prefs::deleteAudioAfterChanged);

    page->addWidget(app);
    page->addWidget(transcription);
    page->addStretch(1);
}

// Shows each language by its native name and keeps its code as the item's data. The picker is
// filled before it is bound, because the first item added to an empty QComboBox moves the current
// index to 0 and signals a change that is not the user's.
QComboBox* GeneralSettings::interfaceLanguages(const std::vector<std::string>& codes) {
    auto* picker = new QComboBox(this);
    picker->setObjectName("interfaceLanguage");
    // The empty value follows the system's language.
    picker->addItem(c_.text("system_default"), QString());
    for (const auto& code : codes)
        picker->addItem(QString::fromStdString(transcription::Languages::nativeName(code)),
                        QString::fromStdString(code));
    bindChoice(picker, c_.prefs, &Prefs::language, &Prefs::setLanguage, &Prefs::languageChanged);
    return picker;
}

QComboBox* GeneralSettings::transcriptionLanguages() {
    auto* picker = new QComboBox(this);
    picker->setObjectName("transcriptionLanguage");
    picker->setMaxVisibleItems(16);
    // Read once: the language names below keep this language for as long as the pane exists.
    const std::string interfaceLanguage = c_.localizer.languageCode();
    for (auto code : transcription::Languages::transcribe) {
        // "auto" is no language with a name to look up, so it takes a translated label; its data
        // is still "auto".
        const QString label = code == "auto" ? c_.text("lang_auto")
                                             : QString::fromStdString(transcription::Languages::displayName(
                                                   code, interfaceLanguage));
        // The length is passed along, so the code need not end in a zero byte.
        picker->addItem(label, QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())));
    }
    bindChoice(picker, c_.prefs, &Prefs::defaultLanguage, &Prefs::setDefaultLanguage,
               &Prefs::defaultLanguageChanged);
    return picker;
}

void GeneralSettings::loginToggled(bool on) {
    // No result is checked here. If launchAtLogin() still answers false after the user ticks the
    // box, the line at the end unticks it again.
    c_.macPrefs.setLaunchAtLogin(on);
    // The switch ends showing what the system reports; this echo is not a
    // change of the user's, so it does not register or unregister again.
    const QSignalBlocker quiet(login_);
    login_->setChecked(c_.macPrefs.launchAtLogin());
}

}  // namespace quorilo::app
