// The test executables' own main: under the project's test command a skipped test
// is a failure that says why it skipped; run by hand, a skip stays a skip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_env.h"

using namespace quorilo::test;

// Skips only when the outer test asks it to, so the suite itself never skips here.
TEST(SkipPolicyProbe, SkipsWhenAsked) {
    if (std::getenv("QUORILO_SKIP_PROBE")) GTEST_SKIP() << "probe service missing";
}

TEST(SkipPolicy, SkipFailsOnlyUnderTheTestCommand) {
    struct Case {
        const char* failOnSkip;  // nullptr: unset
        bool fails;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"0", false}, Case{"1", true}}) {
        ScratchDir dir;
        const std::string env = c.failOnSkip ? std::string("QUORILO_TEST_FAIL_ON_SKIP=") + c.failOnSkip
                                             : "-u QUORILO_TEST_FAIL_ON_SKIP";
        const int status = run("env " + env + " QUORILO_SKIP_PROBE=1 /proc/" + std::to_string(::getpid()) +
                               "/exe --gtest_filter=SkipPolicyProbe.SkipsWhenAsked >" + quote((dir / "out").string()) +
                               " 2>&1");
        const std::string out = readFile(dir / "out");
        SCOPED_TRACE(std::string("QUORILO_TEST_FAIL_ON_SKIP=") + (c.failOnSkip ? c.failOnSkip : "(unset)") + "\n" + out);
        EXPECT_EQ(status != 0, c.fails);
        if (c.fails) {
            EXPECT_NE(out.find("[  FAILED  ] SkipPolicyProbe.SkipsWhenAsked"), std::string::npos);
            EXPECT_NE(out.find("probe service missing"), std::string::npos);
        } else {
            EXPECT_NE(out.find("[  SKIPPED ] SkipPolicyProbe.SkipsWhenAsked"), std::string::npos);
        }
    }
}
