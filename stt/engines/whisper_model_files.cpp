/*
 * Fetches the one ggml file behind a Whisper variant, verifies it and records it in a manifest
 * that later marks it as installed. download looks up the variant's row, gets the expected size
 * and digest from expectedFile, then streams the bytes into a ".part" file while hashing them.
 * Only after both checks does it rename the file into place, and writeManifest comes last.
 * installedModel goes the other way, from the manifest to the file it names. The order matters:
 * the old manifest goes before the model file changes and the new one follows it, so an
 * interrupted run leaves no manifest describing a half-written file.
 */
#include "stt/engines/whisper_model_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "stt/engines/whisper_http.h"
#include "stt/json_util.h"
#include "stt/key_value_store.h"
#include "stt/private_temp.h"
#include "stt/stt_error.h"

namespace quorilo::stt {

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifest = "model.json";

// An open file descriptor closed on every path out.
struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

// Lets the URL builders add their own "/" without doubling it when the configured base ends in
// one.
std::string trimmedSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Lower case only. expectedFile lowers the hub's digest before asking, but a pinned one in upper
// case counts as not pinned.
bool isHex64(const std::string& s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string lowered(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The manifest is tiny; anything large is not ours.
std::string readSmallFile(const fs::path& path) {
    // O_NOFOLLOW makes the open fail when the manifest's name is a symbolic link. The plain
    // runtime_errors thrown here end in installedModel, which turns them into "not installed".
    FileHandle f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (f.fd < 0) throw std::runtime_error("unreadable");
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("unreadable");
        if (n == 0) return text;
        text.append(buf, static_cast<size_t>(n));
        // Tested after each chunk, so the text can pass the limit by at most one buffer before
        // reading stops.
        if (text.size() > 65536) throw std::runtime_error("too large");
    }
}

// The error number is a parameter because callers bring it from errno as well as from a
// std::error_code. The message names only the last path component.
[[noreturn]] void failIO(const std::string& what, const fs::path& path, int error) {
    throw STTError::underlying(what + " " + path.filename().string() + ": " + std::strerror(error) + ".");
}

// Good for one digest: hex() finalises the context, so call it once, after the last update().
class SHA256 {
public:
    SHA256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
            throw STTError::underlying("Could not start a SHA-256 digest.");
    }
    void update(const char* data, size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_.get(), digest, &n);
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < n; ++i) {
            // High four bits first: the byte 0xAF becomes "af". The 32 digest bytes give 64
            // lower-case characters, the form isHex64 accepts.
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 15];
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// write() may take fewer bytes than asked. With n = 10 and a first write of 4, the loop goes on at
// data + 4 with 6 left.
void writeAll(int fd, const char* data, size_t n, const fs::path& path) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            failIO("Could not write", path, errno);
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
}

// A rename is an entry in the folder, so the folder itself has to be synced for it to survive a
// power cut. This is best effort: errors are ignored.
void syncFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Expected size and SHA-256 of the file: the table's pinned values, else the hub's
// listing (for large files it carries both, under "lfs").
std::pair<int64_t, std::string> expectedFile(const WhisperModelFile& row, const WhisperHub& hub,
                                             std::stop_token stop) {
    // A row with both values pinned needs no listing, and so no request to the hub here.
    if (row.pinnedSize > 0 && isHex64(row.pinnedSHA256)) return {row.pinnedSize, row.pinnedSHA256};
    const std::string body =
        whisper_http::getText(hub.listingURL(), stop, whisper_http::kMaxTextBytes, hub.textTimeLimit);
    int64_t size = 0;
    std::string sha;
    try {
        const auto listing = json::parse(body);
        if (!listing.is_array()) throw json::DecodeError("not a list");
        for (const auto& entry : listing) {
            if (!entry.is_object() || !entry.contains("path") || entry["path"] != row.file) continue;
            // Without "lfs" the entry yields only a size. The digest must then come from the
            // pinned value, or the last check below throws.
            if (json::hasValue(entry, "lfs")) {
                const auto& lfs = json::requireObject(entry["lfs"], "lfs");
                size = json::requireInt(lfs, "size");
                // Lowered before the prefix test, so "SHA256:" is recognised too; substr(7) drops
                // exactly those seven characters.
                std::string oid = lowered(json::requireString(lfs, "oid"));
                if (oid.rfind("sha256:", 0) == 0) oid = oid.substr(7);
                sha = oid;
            } else {
                size = json::requireInt(entry, "size");
            }
            break;
        }
    } catch (const json::DecodeError& e) {
        throw STTError::underlying("The model hub's file listing could not be read (" + std::string(e.what()) + ").");
    }
    // Each pinned value overrides on its own, so a row may pin just the size or just the checksum.
    if (row.pinnedSize > 0) size = row.pinnedSize;
    if (isHex64(row.pinnedSHA256)) sha = row.pinnedSHA256;
    // size is still 0 when no entry matched, so this also catches a file that is missing from the
    // listing.
    if (size <= 0) throw STTError::underlying("The model hub does not list " + row.file + ".");
    if (!isHex64(sha))
        throw STTError::underlying("The model hub publishes no SHA-256 for " + row.file +
                                   ", so the download cannot be verified.");
    return {size, sha};
}

// Written under a temporary name and renamed, so a reader finds either no new manifest or a
// complete one.
void writeManifest(const fs::path& folder, const WhisperInstalledModel& m) {
    json::Json j = {{"file", m.file.filename().string()}, {"size", m.size}, {"sha256", m.sha256}};
    const std::string text = json::dumpPretty(j) + "\n";
    const fs::path tmp = folder / (std::string(kManifest) + ".tmp");
    {
        FileHandle f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)};
        if (f.fd < 0) failIO("Could not write", tmp, errno);
        writeAll(f.fd, text.data(), text.size(), tmp);
        // Synced before the rename; otherwise a crash could leave the final name pointing at
        // missing content.
        if (::fsync(f.fd) != 0) failIO("Could not write", tmp, errno);
    }
    std::error_code ec;
    fs::rename(tmp, folder / kManifest, ec);
    if (ec) failIO("Could not write", folder / kManifest, ec.value());
    syncFolder(folder);
}

}  // namespace

WhisperHub WhisperHub::fromSettings(const KeyValueStore& settings) {
    WhisperHub hub;
    if (auto base = settings.string(baseURLKey); base && !base->empty()) hub.baseURL = *base;
    if (auto repo = settings.string(repoKey); repo && !repo->empty()) hub.repo = *repo;
    return hub;
}

std::string WhisperHub::listingURL() const {
    return trimmedSlash(baseURL) + "/api/models/" + repo + "/tree/" + revision;
}

std::string WhisperHub::fileURL(const std::string& file) const {
    return trimmedSlash(baseURL) + "/" + repo + "/resolve/" + revision + "/" + file;
}

const std::vector<WhisperModelFile>& whisperModelFiles() {
    // The file nearest to each variant's intent and download size; quantised where
    // the variant names a smaller size than the full-precision file.
    static const std::vector<WhisperModelFile> rows = {
        {"openai_whisper-tiny", "ggml-tiny.bin"},
        {"openai_whisper-base", "ggml-base.bin"},
        {"openai_whisper-small_216MB", "ggml-small-q5_1.bin"},
        {"openai_whisper-large-v3-v20240930_turbo_632MB", "ggml-large-v3-turbo-q5_0.bin"},
        {"openai_whisper-large-v3-v20240930_626MB", "ggml-large-v3-turbo-q8_0.bin"},
        {"openai_whisper-large-v3_947MB", "ggml-large-v3-q5_0.bin"},
    };
    return rows;
}

std::optional<WhisperModelFile> whisperModelFile(std::string_view variant) {
    for (const auto& row : whisperModelFiles())
        if (row.variant == variant) return row;
    return std::nullopt;
}

namespace WhisperModelFiles {

bool isSafeName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

fs::path variantFolder(const fs::path& engineFolder, const WhisperHub& hub, const std::string& variant) {
    // Splits at the first slash: "owner/name" becomes two folders. In "owner/a/b" the second piece
    // is "a/b", which isSafeName refuses because of its slash, and "owner/" fails on the empty
    // piece.
    const auto slash = hub.repo.find('/');
    if (slash == std::string::npos || !isSafeName(std::string_view(hub.repo).substr(0, slash)) ||
        !isSafeName(std::string_view(hub.repo).substr(slash + 1)))
        throw STTError::underlying("Not a model hub repository: " + hub.repo);
    if (!isSafeName(variant)) throw STTError::underlying("Not a Whisper model variant: " + variant);
    return engineFolder / "models" / hub.repo.substr(0, slash) / hub.repo.substr(slash + 1) / variant;
}

// A missing manifest, broken JSON, a missing field and a wrong size all give the same answer,
// nullopt. The digest is returned as recorded; it is not computed again here.
std::optional<WhisperInstalledModel> installedModel(const fs::path& folder) {
    try {
        const auto manifest = json::parse(std::string_view(readSmallFile(folder / kManifest)));
        const std::string file = json::requireString(manifest, "file");
        // The name comes from a file on disk, so it is checked before it is joined to the folder;
        // a value like "../x" must not lead elsewhere.
        if (!isSafeName(file)) return std::nullopt;
        WhisperInstalledModel m{folder / file, json::requireInt(manifest, "size"),
                                json::requireString(manifest, "sha256")};
        struct stat st {};
        // lstat does not follow links, so a symbolic link fails the regular-file test even if its
        // target has the right size.
        if (::lstat(m.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != m.size || m.size <= 0)
            return std::nullopt;
        return m;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

fs::path download(const std::string& variant, const ModelStore& store, const WhisperHub& hub,
                  const ProgressCallback& progress, std::stop_token stop) {
    const auto row = whisperModelFile(variant);
    if (!row) throw STTError::underlying("No model file is known for the Whisper variant " + variant + ".");
    if (!whisper_http::isAllowedURL(hub.baseURL))
        throw STTError::underlying("The model hub address " + hub.baseURL + " is not an https address.");
    const fs::path folder = variantFolder(store.directory("whispercml"), hub, variant);

    // Done before anything on disk changes: if the listing fails or the stop comes here, a model
    // already installed stays usable.
    const auto [size, sha256] = expectedFile(*row, hub, stop);

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) failIO("Could not create the folder of", folder, ec.value());
    // A model being replaced stops counting as installed before its file changes.
    fs::remove(folder / kManifest, ec);

    // The partial file sits beside its target, so the rename stays within one file system and
    // replaces an older file in one step.
    const fs::path part = folder / (row->file + ".part");
    const fs::path target = folder / row->file;
    try {
        // O_TRUNC drops what an earlier run left. Downloads start from byte 0, as the digest must
        // cover the whole file.
        FileHandle out{::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)};
        if (out.fd < 0) failIO("Could not create", part, errno);
        SHA256 digest;
        uint64_t received = 0;
        // Below any real fraction, so the first report passes the step test even at 0.
        double reported = -1;
        auto sink = [&](const char* data, size_t n) {
            // Tested before writing, so a body that is too long stops at once instead of filling
            // the disk.
            if (received + n > static_cast<uint64_t>(size))
                throw STTError::underlying("The download of " + row->file + " is larger than the " +
                                           std::to_string(size) + " bytes the model hub lists.");
            writeAll(out.fd, data, n, part);
            digest.update(data, n);
            received += n;
        };
        auto onProgress = [&](uint64_t got, uint64_t total) {
            // expectedFile returns only sizes above 0, so the divisor is not zero when the server
            // announces no length. With 50 bytes of a listed 200, the fraction is 0.25.
            const double whole = static_cast<double>(total > 0 ? total : static_cast<uint64_t>(size));
            const double fraction = std::clamp(static_cast<double>(got) / whole, 0.0, 1.0);
            // Each report costs the listener a main-thread hop; a thousand steps are plenty.
            if (fraction - reported >= 0.001 || (fraction == 1.0 && reported < 1.0)) {
                // From 0.5, a fraction of 0.5004 is skipped and 0.502 is reported. The second half
                // of the test lets the final 1.0 through even when that last step is smaller than
                // 0.001.
                reported = fraction;
                if (progress) progress(STTProgress{STTProgress::Phase::downloading, fraction, std::nullopt});
            }
        };
        whisper_http::download(hub.fileURL(row->file), sink, onProgress, stop);
        if (received != static_cast<uint64_t>(size))
            throw STTError::underlying("The download of " + row->file + " was cut short: " + std::to_string(received) +
                                       " of " + std::to_string(size) + " bytes arrived.");
        if (digest.hex() != sha256)
            throw STTError::underlying("The download of " + row->file +
                                       " is damaged: its SHA-256 does not match the published one.");
        // The data must be on disk before the final name points to it, and the name before the
        // manifest vouches for it.
        if (::fsync(out.fd) != 0) failIO("Could not write", part, errno);
        fs::rename(part, target, ec);
        if (ec) failIO("Could not install", target, ec.value());
        syncFolder(folder);
        writeManifest(folder, {target, size, sha256});
        // Covers a transfer whose callbacks ended short of 1.0, so the listener still sees
        // completion.
        if (reported < 1.0 && progress) progress(STTProgress{STTProgress::Phase::downloading, 1.0, std::nullopt});
    } catch (...) {
        // The descriptor is already closed, as it lived inside the try block. Passing ec keeps a
        // failed removal from throwing and replacing the original exception.
        fs::remove(part, ec);
        fs::remove(folder, ec);  // only when empty: other files of the folder stay
        throw;
    }
    return folder;
}

}  // namespace WhisperModelFiles

}  // namespace quorilo::stt
