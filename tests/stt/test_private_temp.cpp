// The private temporary folder follows the XDG base directory rules: a
// variable that names no absolute path is ignored, as if unset, so that every
// working folder of a session finds the same one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "stt/private_temp.h"
#include "support/test_env.h"

namespace quorilo::stt {
namespace {

namespace fs = std::filesystem;
using quorilo::test::EnvVar;

// The runtime folder wins, then the cache folder, then .cache under HOME. A relative or empty
// value falls through like an unset one: "./rt" with "cache" ends in home/.cache/quorilo/tmp.
TEST(PrivateTemp, AVariableThatNamesNoAbsolutePathIsIgnored) {
    quorilo::test::ScratchDir dir;
    // Named strings, because the table keeps pointers into them.
    const std::string runtime = (dir / "runtime").string(), cache = (dir / "cache").string();
    struct Case {
        const char* runtime;
        const char* cache;
        fs::path expected;
    };
    const Case cases[] = {
        {runtime.c_str(), cache.c_str(), dir / "runtime" / "quorilo"},
        {"rt", cache.c_str(), dir / "cache" / "quorilo" / "tmp"},
        {"", cache.c_str(), dir / "cache" / "quorilo" / "tmp"},
        {nullptr, cache.c_str(), dir / "cache" / "quorilo" / "tmp"},
        {"./rt", "cache", dir / "home" / ".cache" / "quorilo" / "tmp"},
        {nullptr, "", dir / "home" / ".cache" / "quorilo" / "tmp"},
    };
    // The override is unset so that it cannot decide the result in place of the variables under
    // test.
    EnvVar over("QUORILO_TMPDIR", nullptr), home("HOME", (dir / "home").c_str());
    for (const Case& c : cases) {
        // A null pointer must not be appended to a string, hence the substitute text; the cache
        // value is never null in this table.
        SCOPED_TRACE(std::string("XDG_RUNTIME_DIR=") + (c.runtime ? c.runtime : "(unset)") +
                     " XDG_CACHE_HOME=" + c.cache);
        EnvVar run("XDG_RUNTIME_DIR", c.runtime), cached("XDG_CACHE_HOME", c.cache);
        EXPECT_EQ(privateTemporaryLocation(), c.expected);
    }
}

// Unusable values are removed, not rewritten, and an empty one counts as unusable. The absolute
// path must survive unchanged.
TEST(PrivateTemp, RelativeXdgFoldersAreTakenOutOfTheEnvironmentForEveryLibraryOfTheProcess) {
    EnvVar run("XDG_RUNTIME_DIR", "rt"), cache("XDG_CACHE_HOME", ""), data("XDG_DATA_HOME", "/abs/data"),
        config("XDG_CONFIG_HOME", "./config");
    ignoreRelativeXdgFolders();
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_EQ(std::getenv("XDG_CACHE_HOME"), nullptr);
    EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), nullptr);
    ASSERT_NE(std::getenv("XDG_DATA_HOME"), nullptr);
    EXPECT_STREQ(std::getenv("XDG_DATA_HOME"), "/abs/data");
}

}  // namespace
}  // namespace quorilo::stt
