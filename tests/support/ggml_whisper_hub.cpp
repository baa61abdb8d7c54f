/*
 * Imitates a model hub on an HTTP test server, with one download route per file and one route for
 * the repository listing. Each serve() replaces the file's entry, sets its route and rebuilds the
 * listing from files_. The client under test is pointed at the server through hub(), and
 * downloads() then tells how often a file was requested.
 */
#include "support/ggml_whisper_hub.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "support/audio_fixtures.h"
#include "support/ggml_whisper_model.h"
#include "support/test_env.h"

namespace quorilo::test {

namespace {
// Part of the download and listing paths alike, so it has to match the repository the client asks
// for.
const std::string kRepo = "ggerganov/whisper.cpp";
}

std::filesystem::path cachedSmallWhisperModel(GgmlWhisperWords words) {
    // Each word set has its own file name, so one cached model is not taken for the other.
    const bool numbered = words == GgmlWhisperWords::numbered;
    return cachedFixture(numbered ? "whisper-random-small-v2.bin" : "whisper-random-small-zh-th.bin",
                         [&](const std::filesystem::path& out) {
                             writeRandomWhisperModel(out, GgmlWhisperDims::small(), 7, words);
                         });
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        // High four bits first: byte 0x4f becomes "4", then "f". SHA-256 fills 32 bytes, giving 64
        // digits.
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

GgmlWhisperHub::GgmlWhisperHub() { publishListing(); }

void GgmlWhisperHub::serve(File file) {
    // Serving a name again replaces the earlier file instead of listing it twice.
    std::erase_if(files_, [&](const File& f) { return f.name == file.name; });
    // The test's response serves as a template: all but its body is kept. The route is set before
    // file is moved into files_, because its name is still needed.
    HttpTestServer::Response r = file.download;
    r.body = file.bytes;
    server_.route("/" + kRepo + "/resolve/main/" + file.name, std::move(r));
    files_.push_back(std::move(file));
    publishListing();
}

void GgmlWhisperHub::serveSmallModelAs(const std::string& variant, GgmlWhisperWords words) {
    const auto row = stt::whisperModelFile(variant);
    if (!row) throw std::runtime_error("no file for " + variant);
    const std::string bytes = readFile(cachedSmallWhisperModel(words));
    // The digest is taken from the same bytes that are served.
    serve({row->file, bytes, sha256Hex(bytes)});
}

stt::WhisperHub GgmlWhisperHub::hub() const {
    stt::WhisperHub hub;
    hub.baseURL = server_.baseURL();
    return hub;
}

// The path has to be built exactly as in serve(), or the count misses the requests.
int GgmlWhisperHub::downloads(const std::string& name) const {
    return server_.requests("/" + kRepo + "/resolve/main/" + name);
}

void GgmlWhisperHub::publishListing() {
    // The hub's form: a list of entries; large files carry "lfs" with the SHA-256.
    nlohmann::json listing = nlohmann::json::array();
    // Present even before any file is served, as an entry without "lfs" that a client has to pass
    // over.
    listing.push_back({{"type", "file"}, {"oid", "4f0c9f"}, {"size", 12}, {"path", "README.md"}});
    for (const auto& f : files_) {
        // A negative listedSize means the real length; 0 or more is listed as given, so a test can
        // state a size that differs from the bytes.
        const int64_t size = f.listedSize >= 0 ? f.listedSize : static_cast<int64_t>(f.bytes.size());
        nlohmann::json entry = {{"type", "file"}, {"oid", "9a3e1c"}, {"size", size}, {"path", f.name}};
        // An empty listedSHA leaves "lfs" out, so the entry carries no SHA-256.
        if (!f.listedSHA.empty()) entry["lfs"] = {{"oid", f.listedSHA}, {"size", size}, {"pointerSize", 134}};
        listing.push_back(entry);
    }
    server_.route("/api/models/" + kRepo + "/tree/main", {200, listing.dump(), {{"Content-Type", "application/json"}}});
}

}  // namespace quorilo::test
