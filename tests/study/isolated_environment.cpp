// Every test process of this folder gets its own home, settings and data
// folders, so the shared services never touch the real user's files, and an
// English interface whatever the machine's locale.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct IsolatedEnvironment {
    std::filesystem::path dir;
    IsolatedEnvironment() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorilo-study-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        for (const auto& [name, sub] : {std::pair{"HOME", "home"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                        std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CACHE_HOME", "cache"},
                                        std::pair{"QUORILO_TMPDIR", "tmp"}}) {
            std::filesystem::create_directories(dir / sub);
            ::setenv(name, (dir / sub).c_str(), 1);
        }
        ::setenv("LANGUAGE", "en", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", "C.UTF-8", 1);
    }
    ~IsolatedEnvironment() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const IsolatedEnvironment environment;

}  // namespace
