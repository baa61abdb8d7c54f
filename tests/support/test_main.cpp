// The main of every test executable. Under the project's test command
// (QUORILO_TEST_FAIL_ON_SKIP set, as scripts/test-services.sh does once every
// service is up) a test that skips fails instead: a skip there means a real
// component the test needs was missing, and CI must not stay green without it.
// Run by hand without that variable, tests may still skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class SkipIsFailure : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& info) override {
        const testing::TestResult& result = *info.result();
        if (!result.Skipped()) return;
        std::string why;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const testing::TestPartResult& part = result.GetTestPartResult(i);
            if (part.skipped()) why = part.message();
        }
        ADD_FAILURE() << "skipped under the test command (QUORILO_TEST_FAIL_ON_SKIP is set): "
                      << (why.empty() ? "no reason given" : why);
    }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const char* failOnSkip = std::getenv("QUORILO_TEST_FAIL_ON_SKIP");
    if (failOnSkip && *failOnSkip && std::string(failOnSkip) != "0") {
        // Appended after the default printer: end events run in reverse order, so the
        // failure is added before the printer reports the test's outcome.
        testing::UnitTest::GetInstance()->listeners().Append(new SkipIsFailure);
    }
    return RUN_ALL_TESTS();
}
