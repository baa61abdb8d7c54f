// Helper of bench/whisper.sh, which times WhisperEngine against whisper.cpp's own
// command-line tool on the same model and audio.
//   whisper_bench model OUT tiny|base        writes a random-weight model with the real shapes
//   whisper_bench install MODEL STORE SHA256 installs MODEL as the tiny variant into STORE,
//                                            served from a local stand-in of the model hub
#include <cstdio>
#include <iostream>
#include <string>

#include "stt/engines/whisper_models.h"
#include "support/ggml_whisper_model.h"
#include "support/http_test_server.h"

using namespace quorilo;

namespace {

const std::string kVariant = "openai_whisper-tiny";

std::string slurp(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot read " + path);
    std::string bytes;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

int install(const std::string& model, const std::string& store, const std::string& sha256) {
    test::HttpTestServer server;
    const std::string file = stt::whisperModelFile(kVariant)->file;
    const std::string bytes = slurp(model);
    server.route("/api/models/ggerganov/whisper.cpp/tree/main",
                 {200, R"([{"type":"file","path":")" + file + R"(","size":)" + std::to_string(bytes.size()) +
                           R"(,"lfs":{"oid":")" + sha256 + R"(","size":)" + std::to_string(bytes.size()) + "}}]"});
    server.route("/ggerganov/whisper.cpp/resolve/main/" + file, {200, bytes});
    stt::WhisperHub hub;
    hub.baseURL = server.baseURL();
    stt::WhisperModels models{stt::ModelStore(store), hub};
    models.install(stt::WhisperModels::catalog().front());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "model" && argc == 4) {
            const std::string shape = argv[3];
            test::writeRandomWhisperModel(argv[2], shape == "base" ? test::GgmlWhisperDims::base()
                                                                   : test::GgmlWhisperDims::tiny());
            return 0;
        }
        if (command == "install" && argc == 5) return install(argv[2], argv[3], argv[4]);
        std::cerr << "usage: whisper_bench model OUT tiny|base | install MODEL STORE SHA256\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
