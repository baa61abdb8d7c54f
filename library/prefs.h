#pragma once
// The application's preferences, mirrored to the settings store. Loaded once;
// every setter writes its key at once (even when the value does not change) and
// notifies only on a real change. The first-run date is written once, when it is
// missing at load; its setter changes memory only.
#include <QObject>
#include <mutex>
#include <string>
#include <vector>

#include "library/date.h"
#include "library/settings_store.h"

namespace quorilo::library {

class Prefs : public QObject {
    Q_OBJECT
public:
    // Keys in the settings store.
    static constexpr const char* kLanguage = "language";
    static constexpr const char* kTheme = "theme";
    static constexpr const char* kOnboarded = "onboarded";
    static constexpr const char* kAutoTranscribe = "auto_transcribe";
    static constexpr const char* kDefaultLanguage = "default_language";
    static constexpr const char* kDiarization = "diarization";
    static constexpr const char* kLiveTranscript = "live_transcript_on";
    static constexpr const char* kKeepScreenOn = "keep_screen_on";
    static constexpr const char* kConfirmDelete = "confirm_delete";
    static constexpr const char* kDeleteAudioAfter = "delete_audio_after_transcribe";
    static constexpr const char* kShowTimestamps = "show_timestamps";
    static constexpr const char* kHighQuality = "record_quality_high";
    static constexpr const char* kAudioExportFormat = "audio_export_format";
    static constexpr const char* kSort = "sort";
    static constexpr const char* kVocabulary = "vocabulary";
    static constexpr const char* kWifiOnly = "wifi_only";
    static constexpr const char* kAppLock = "app_lock";
    static constexpr const char* kInstalledAt = "installed_at";

    explicit Prefs(SettingsStore& store, Clock clock = systemClock(), QObject* parent = nullptr);

    // The single instance over SettingsStore::shared(); main thread.
    static Prefs& shared();

    // Also read off the main thread (localisation lookups), hence the copy under a lock.
    std::string language() const;
    const std::string& defaultLanguage() const { return defaultLanguage_; }
    bool autoTranscribe() const { return autoTranscribe_; }
    bool liveTranscript() const { return liveTranscript_; }
    bool diarization() const { return diarization_; }
    bool deleteAudioAfter() const { return deleteAudioAfter_; }
    const std::vector<std::string>& vocabulary() const { return vocabulary_; }
    bool wifiOnly() const { return wifiOnly_; }
    Date installedAt() const { return installedAt_; }

    void setLanguage(const std::string& v);
    void setDefaultLanguage(const std::string& v);
    void setAutoTranscribe(bool v);
    void setLiveTranscript(bool v);
    void setDiarization(bool v);
    void setDeleteAudioAfter(bool v);
    void setVocabulary(const std::vector<std::string>& v);
    void setWifiOnly(bool v);
    void setInstalledAt(Date v);  // memory only

    // Loaded at start-up; nothing in the desktop program reads or writes them later.
    std::string theme;
    bool onboarded = false;
    bool keepScreenOn = true;
    bool confirmDelete = true;
    bool showTimestamps = true;
    bool highQuality = true;
    std::string audioExportFormat;
    std::string sort;
    bool appLock = false;

signals:
    void languageChanged();
    void defaultLanguageChanged();
    void autoTranscribeChanged();
    void liveTranscriptChanged();
    void diarizationChanged();
    void deleteAudioAfterChanged();
    void vocabularyChanged();
    void wifiOnlyChanged();
    void installedAtChanged();

private:
    template <class T>
    void write(const char* key, T& field, const T& v, void (Prefs::*signal)());

    SettingsStore& d_;
    mutable std::mutex languageMutex_;
    std::string language_, defaultLanguage_;
    bool autoTranscribe_ = true, liveTranscript_ = true, diarization_ = false, deleteAudioAfter_ = false,
         wifiOnly_ = true;
    std::vector<std::string> vocabulary_;
    Date installedAt_;
};

}  // namespace quorilo::library
