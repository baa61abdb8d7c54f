// FFmpeg's log goes through the program's: a recording's AAC encoder, which
// prints its summary ("[aac @ ...] Qavg: ...") when it closes, leaves stderr
// alone, and FFmpeg's warnings and errors arrive as whole lines of the
// program's log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "library/m4a_writer.h"
#include "stt/ffmpeg_log.h"
#include "support/test_env.h"

namespace quorilo::library {
namespace {

// What this process writes to stderr while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const std::filesystem::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() {
        restore();
        return test::readFile(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    std::filesystem::path file_;
    int saved_ = -1;
};

TEST(FFmpegLog, AnAacRecordingPrintsNothingOfFFmpegs) {
    test::ScratchDir dir;
    std::vector<float> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 48000));
    StderrCapture err(dir / "stderr.txt");
    {
        M4AWriter writer(dir / "tone.m4a", 48000, 1);
        writer.write(tone.data(), tone.size());
        writer.finish();
    }
    EXPECT_EQ(err.text(), "");
}

TEST(FFmpegLog, WarningsAndErrorsBecomeWholeLinesOfTheProgramsLog) {
    test::ScratchDir dir;
    stt::routeFFmpegLog();
    StderrCapture err(dir / "stderr.txt");
    av_log(nullptr, AV_LOG_INFO, "chatter\n");
    av_log(nullptr, AV_LOG_WARNING, "a line ");
    av_log(nullptr, AV_LOG_WARNING, "in two parts\n");
    av_log(nullptr, AV_LOG_VERBOSE, "more chatter\n");
    av_log(nullptr, AV_LOG_ERROR, "broken packet\n");
    EXPECT_EQ(err.text(), "Quorilo warning: a line in two parts\nQuorilo error: broken packet\n");
}

}  // namespace
}  // namespace quorilo::library
