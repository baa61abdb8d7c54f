#include "app/main_window/export_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "app/audio_export_runner.h"
#include "app/main_window/main_window_deps.h"
#include "app/router.h"
#include "library/exporter.h"
#include "library/library.h"
#include "library/localization.h"
#include "stt/private_temp.h"

namespace quorilo::app {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void fail(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The text a toast shows for an error: the exporter's own errors in the user's words.
std::string describe(const std::exception& e) {
    if (auto* ex = dynamic_cast<const library::Exporter::ExportError*>(&e)) return library::L::raw(ex->key());
    return e.what();
}

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return library::L::raw("unknown_error");
    }
}

}  // namespace

void replaceFileWith(const fs::path& source, const fs::path& destination) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) fail(errno, "cannot open " + source.string());
    fs::path dir = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    // Appended piece by piece: gcc 12 misreads `"." + std::string` as an overlapping copy (-Wrestrict).
    std::string tmpName = ".";
    tmpName.append(destination.filename().string()).append(".").append(stt::newUUID()).append(".part");
    fs::path tmp = dir / tmpName;
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0) fail(errno, "cannot create " + tmp.string());
    auto abandon = [&](int err, const std::string& what) {
        ::close(out.release());
        ::unlink(tmp.c_str());
        fail(err, what);
    };
    // A replaced file keeps its mode.
    struct stat st {};
    if (::stat(destination.c_str(), &st) == 0) ::fchmod(out.get(), st.st_mode & 07777);
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno, "cannot read " + source.string());
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                abandon(errno, "cannot write " + destination.string());
            }
            done += w;
        }
    }
    if (::fsync(out.get()) != 0) abandon(errno, "cannot write " + destination.string());
    if (::close(out.release()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail(err, "cannot write " + destination.string());
    }
    if (::rename(tmp.c_str(), destination.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail(err, "cannot replace " + destination.string());
    }
}

void saveExport(MainWindowDeps& deps, const fs::path& file) {
    // The panel runs an event loop of its own, in which the window that asked
    // may be built anew (a new language) and `deps` go with it: what is used
    // after it is the program's own, taken now.
    Router& router = deps.router;
    const library::Paths& paths = deps.library.paths();
    const auto choose = deps.chooseSaveLocation;
    std::optional<fs::path> dest = choose(file.filename().string());
    if (dest) {
        try {
            replaceFileWith(file, *dest);
        } catch (const std::exception& e) {
            router.toast(describe(e));
        }
    }
    // The exports area is in memory: an export is kept only until its panel is
    // answered (nothing offers it again), unless the user chose to save it
    // into its own folder.
    std::error_code ec;
    if (!dest || !fs::equivalent(dest->parent_path().empty() ? fs::path(".") : dest->parent_path(),
                                 file.parent_path(), ec))
        library::Exporter::discard(paths, file);
}

void exportAudio(MainWindowDeps& deps, const library::Note& note, const std::string& format) {
    // The router is the program's: it outlives the window that asked.
    Router* router = &deps.router;
    deps.audioExports.start(note, format, [router](std::optional<fs::path> file, std::exception_ptr error) {
        if (error) return router->toast(describe(error));
        router->offerExport(*file);
    });
}

}  // namespace quorilo::app
