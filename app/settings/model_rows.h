#pragma once
// What the speech-models pane shows of each model, computed afresh from the
// model manager on every change it announces.
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings_context.h"
#include "stt/model_descriptor.h"

namespace quorilo::app {

enum class ModelAction { use, download, cancel, remove };

struct ModelRow {
    stt::ModelDescriptor model;
    QString name;    // the display name without a "(N MB)" size
    QString detail;  // the second line
    bool builtIn = false;
    bool recommended = false;
    bool inUse = false;
    bool fits = true;
    bool installed = false;
    std::optional<double> fraction;  // while downloading

    // Dimmed when it can be neither used nor downloaded here.
    double opacity() const { return builtIn || fits || installed ? 1.0 : 0.55; }
    // The buttons the row offers, in drawing order, and whether each can be pressed.
    std::vector<std::pair<ModelAction, bool>> actions() const;
    // The percentage shown while downloading (truncated).
    int percent() const;
};

struct ModelRows {
    std::vector<ModelRow> builtIn;
    std::vector<ModelRow> downloadable;
};

// The id of the model in use: the preferred one when it is installed (built-in
// models always are), else the first installed download, else the first built-in
// model; none when there is none of these.
std::optional<std::string> activeModelId(const transcription::SpeechModels& models);

ModelRows modelRows(const SettingsContext& context);

}  // namespace quorilo::app
