/*
 * Reads a matrix from a JSON table and multiplies window embeddings by it in place. load checks
 * the table's kind, width and values before it returns an object, so apply can index the matrix
 * without checks of its own. The kit loads it once in its constructor, then applies it after the
 * embeddings are made and before they are clustered.
 */
#include "stt/engines/voiceprint_projection.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "stt/json_util.h"

namespace quorilo::stt::voiceprint {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "voice_projection.json";
constexpr const char* kKind = "quorilo voice projection";

}  // namespace

VoiceProjection VoiceProjection::load(const fs::path& path) {
    const auto fail = [&](const std::string& why) {
        return std::runtime_error("the voice projection " + path.string() + " " + why);
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) throw fail("cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    const auto j = json::Json::parse(text.str(), nullptr, false);
    if (j.is_discarded()) throw fail("is not valid JSON");
    // Each contains comes before its lookup because j is const, and operator[] on a const object
    // requires the key to exist.
    if (!j.is_object() || !j.contains("kind") || j["kind"] != kKind || !j.contains("rows") || !j["rows"].is_array())
        throw fail("is not a voice projection table");
    if (!j.contains("inputs") || j["inputs"] != kEmbeddingDims) throw fail("is for another kind of window statistics");
    const auto& rows = j["rows"];
    // apply fills rows of kEmbeddingDims values, so a projection can have no more outputs than
    // inputs.
    if (rows.empty() || rows.size() > kEmbeddingDims) throw fail("has no rows or too many");
    VoiceProjection p;
    p.dims_ = rows.size();
    p.rows_.reserve(p.dims_ * kEmbeddingDims);
    for (const auto& row : rows) {
        if (!row.is_array() || row.size() != kEmbeddingDims) throw fail("has a row of the wrong width");
        for (const auto& v : row) {
            if (!v.is_number() || !std::isfinite(v.get<double>())) throw fail("holds a value that is not a number");
            p.rows_.push_back(v.get<float>());
        }
    }
    return p;
}

fs::path VoiceProjection::defaultPath() {
    // The override is returned without checking that the table exists there, so a wrong folder
    // shows up as an error from load rather than as a silent fallback. An empty value counts as
    // unset.
    if (const char* over = std::getenv("QUORILO_VOICEPRINT_DIR"); over && *over) return fs::path(over) / kFileName;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        for (const fs::path& folder : {exe.parent_path() / "voiceprint",
                                      exe.parent_path() / ".." / "share" / "quorilo" / "voiceprint"})
            if (fs::is_regular_file(folder / kFileName, ec)) return (folder / kFileName).lexically_normal();
    // Also returned unchecked, as the last resort; load reports it if the table is missing.
    return fs::path(QUORILO_SOURCE_VOICEPRINT) / kFileName;
}

void VoiceProjection::apply(Embeddings& e) const {
    // Every output value needs the whole input row, so the result is gathered here before the row
    // is overwritten. Applying the projection twice would project the projected values again.
    std::vector<float> projected(kEmbeddingDims);
    for (size_t i = 0; i < e.count; ++i) {
        float* row = e.centred.data() + i * kEmbeddingDims;
        for (size_t k = 0; k < kEmbeddingDims; ++k) {
            double s = 0;
            if (k < dims_)
                for (size_t d = 0; d < kEmbeddingDims; ++d) s += double(rows_[k * kEmbeddingDims + d]) * row[d];
            projected[k] = float(s);
        }
        double norm = 0;
        for (size_t k = 0; k < kEmbeddingDims; ++k) {
            row[k] = projected[k];
            norm += double(row[k]) * row[k];
        }
        norm = std::sqrt(norm);
        float* unit = e.unit.data() + i * kEmbeddingDims;
        // A row of practically no length has no direction and gets a zero unit row instead of a
        // division by zero.
        for (size_t k = 0; k < kEmbeddingDims; ++k) unit[k] = norm > 1e-9 ? float(row[k] / norm) : 0.0f;
    }
}

}  // namespace quorilo::stt::voiceprint
