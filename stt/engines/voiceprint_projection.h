#pragma once
// The learned voice projection: a linear map of the window statistics, learned
// from labelled windows of many real voices (bench/voice_projection.py), under
// which what varies within one voice has unit spread in every direction and the
// directions along which voices differ come first. Distances in it weigh a
// difference between two windows by how rarely one voice varies that way.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "stt/engines/voiceprint_embedding.h"

namespace quorilo::stt::voiceprint {

class VoiceProjection {
public:
    // Reads the table; throws std::runtime_error naming the file when it is
    // missing, unreadable, not such a table, of another width, or holds a value
    // that is not finite.
    static VoiceProjection load(const std::filesystem::path& path);

    // Where the installed table is: $QUORILO_VOICEPRINT_DIR, beside the
    // executable (voiceprint/ or ../share/quorilo/voiceprint/), then the source tree.
    static std::filesystem::path defaultPath();

    size_t dims() const { return dims_; }

    // Replaces every row of `embeddings` by its projection (the first dims()
    // values; the rest zero) and renews the unit rows.
    void apply(Embeddings& embeddings) const;

private:
    size_t dims_ = 0;
    std::vector<float> rows_;  // dims_ x kEmbeddingDims
};

}  // namespace quorilo::stt::voiceprint
