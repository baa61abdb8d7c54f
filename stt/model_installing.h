#pragma once
// The installer of a downloadable engine's models. The model manager keeps one
// per registered backend and may call it from several threads at once (the
// installed test from the caller's thread while a download runs on a worker),
// so an implementation keeps no mutable state of its own or guards it.
#include <memory>
#include <stop_token>

#include "stt/model_descriptor.h"
#include "stt/stt_progress.h"
#include "stt/transcription_engine.h"

namespace quorilo::stt {

class ModelInstalling {
  public:
    virtual ~ModelInstalling() = default;

    // The model's files are complete on disk. Immediate.
    virtual bool isInstalled(const ModelDescriptor& model) const = 0;
    // Downloads and installs the model's files, blocking the calling worker
    // thread; reports STTProgress (phase downloading, fraction 0...1) from any
    // thread. Stops at the next check once `stop` is requested; throws on failure.
    virtual void install(const ModelDescriptor& model, const ProgressCallback& progress = {},
                         std::stop_token stop = {}) = 0;
    // Removes the model's files; throws on failure.
    virtual void uninstall(const ModelDescriptor& model) = 0;
    // A new, unprepared engine for the model.
    virtual std::shared_ptr<TranscriptionEngine> makeEngine(const ModelDescriptor& model) const = 0;
};

}  // namespace quorilo::stt
