#pragma once
// A local stand-in for the model hub that serves whisper.cpp's ggml models: the
// file listing (with size and SHA-256, as the hub publishes them for large files)
// and the files themselves, from an HttpTestServer on 127.0.0.1.
#include <filesystem>
#include <optional>
#include <string>

#include "stt/engines/whisper_model_files.h"
#include "support/ggml_whisper_model.h"
#include "support/http_test_server.h"

namespace quorilo::test {

// The small random-weight model, written once per build tree and cached.
std::filesystem::path cachedSmallWhisperModel(GgmlWhisperWords words = GgmlWhisperWords::numbered);

class GgmlWhisperHub {
public:
    struct File {
        std::string name;       // as on the hub, e.g. "ggml-tiny.bin"
        std::string bytes;      // what the download serves
        std::string listedSHA;  // what the listing publishes ("" = no "lfs" entry)
        int64_t listedSize = -1;  // -1: the size of `bytes`
        HttpTestServer::Response download;  // status, cut, delay (the body is `bytes`)
    };

    GgmlWhisperHub();

    // Serves the file and lists it (replacing an earlier one of that name).
    void serve(File file);
    // Serves the small random model under the catalog file name of the variant.
    void serveSmallModelAs(const std::string& variant, GgmlWhisperWords words = GgmlWhisperWords::numbered);

    stt::WhisperHub hub() const;
    HttpTestServer& server() { return server_; }
    // Requests for the file's download address so far.
    int downloads(const std::string& name) const;

private:
    void publishListing();

    HttpTestServer server_;
    std::vector<File> files_;
};

// SHA-256 of bytes as lower-case hex.
std::string sha256Hex(const std::string& bytes);

}  // namespace quorilo::test
