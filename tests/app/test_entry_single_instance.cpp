// One instance per library: the second launch brings the first forward once it
// has answered, a launch during a quit says so and waits for the end, a launch
// whose wait cannot end says so at once and gives up, the lock lives in the
// library's folder and the socket it names in a private folder of the user's
// (the library's when that cannot hold it), nobody else's listener counts, and
// the launch logs what it did.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "app/single_instance.h"
#include "app_fixture.h"
#include "other_user.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"

namespace quorilo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Claim = SingleInstance::Claim;
using quorilo::test::waitUntil;

// What Qt's log receives while this lives, from any thread (and passed on).
class Log {
public:
    Log() {
        current_ = this;
        previous_ = qInstallMessageHandler(&Log::handle);
    }
    ~Log() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    bool has(const QString& part) const {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(), [&](const QString& l) { return l.contains(part); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (!current_) return;
        {
            std::lock_guard lock(current_->mutex_);
            current_->lines_ << message;
        }
        if (current_->previous_) current_->previous_(type, context, message);
    }
    static inline Log* current_ = nullptr;
    QtMessageHandler previous_;
    mutable std::mutex mutex_;
    QStringList lines_;
};

// A session's folders: the library's (which holds the lock) and the private runtime folder.
struct Folders {
    quorilo::test::ScratchDir dir;
    fs::path library() const { return dir.path() / "data" / "Quorilo"; }
    fs::path runtime() const { return dir.path() / "runtime" / "quorilo"; }
    fs::path lock() const { return library() / SingleInstance::kLockName; }
    fs::path socketIn(const fs::path& folder) const { return folder / SingleInstance::socketName(library()); }
};

// A later launch, on a thread of its own: it blocks while it talks to the
// running instance or waits for it. What it found is read once `done`; a
// launch still waiting when its test gives up is left to end on its own.
class Launch {
public:
    struct Result {
        std::atomic<bool> done = false;
        std::atomic<int> told = 0;
        std::optional<SingleInstance::Wait> why;  // written before `told`
        Claim claim = Claim::unavailable;
        bool followsAQuit = false;
        QString problem;
    };

    Launch(const Folders& f, std::chrono::milliseconds giveUp = SingleInstance::kGiveUp,
           std::optional<fs::path> runtime = std::nullopt)
        : result_(std::make_shared<Result>()) {
        thread_ = std::thread([r = result_, library = f.library(), runtime = runtime.value_or(f.runtime()), giveUp] {
            SingleInstance other(library, {runtime}, giveUp);
            r->claim = other.claim([r](SingleInstance::Wait w) {
                r->why = w;
                ++r->told;
            });
            r->followsAQuit = other.followsAQuit();
            r->problem = other.problem();
            r->done = true;
        });
    }
    ~Launch() {
        if (result_->done) thread_.join();
        else thread_.detach();
    }
    const Result* operator->() const { return result_.get(); }

private:
    std::shared_ptr<Result> result_;
    std::thread thread_;
};

unsigned mode(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// True when a later launch on the library is sent to `instance`.
bool forwardedTo(SingleInstance& instance, const Folders& f, std::optional<fs::path> runtime = std::nullopt) {
    QSignalSpy activations(&instance, &SingleInstance::activationRequested);
    Launch second(f, SingleInstance::kGiveUp, runtime);
    if (!waitUntil([&] { return second->done.load(); })) return false;
    return second->claim == Claim::forwarded && activations.count() == 1;
}

// A socket that takes connections into its queue and never answers them: a
// holder that is stopped, or hangs.
class SilentListener {
public:
    explicit SilentListener(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 64), 0);
    }
    ~SilentListener() { ::close(fd_); }

private:
    int fd_;
};

TEST(SingleInstance, ASecondLaunchOnTheLibraryBringsTheFirstForwardOnceItAnswersAndTheLogSaysSo) {
    test::widgetApp();
    Folders f;
    Log log;
    SingleInstance first(f.library(), {f.runtime()});
    ASSERT_EQ(first.claim(), Claim::first);
    EXPECT_EQ(first.lockFile(), f.lock());
    EXPECT_EQ(first.socket().toStdString(), f.socketIn(f.runtime()).string());
    EXPECT_EQ(mode(f.runtime()), 0700u);
    EXPECT_EQ(mode(f.lock()), 0600u);
    EXPECT_TRUE(forwardedTo(first, f));
    EXPECT_TRUE(log.has("was asked to show its window"));
    // A launch with another runtime folder finds the socket through the library's lock.
    EXPECT_TRUE(forwardedTo(first, f, f.dir.path() / "elsewhere" / "quorilo"));
}

TEST(SingleInstance, ALockLeftByAnInstanceThatDidNotEndCleanlyIsTakenOverAndTheLogSaysSo) {
    test::widgetApp();
    Folders f;
    fs::create_directories(f.library());
    fs::create_directories(f.runtime());
    quorilo::test::makeSocketFile(f.socketIn(f.runtime()));  // nobody listens behind it
    quorilo::test::writeFile(f.lock(), "999999 running " + f.socketIn(f.runtime()).string() + "\n");
    {
        Log log;
        SingleInstance first(f.library(), {f.runtime()});
        ASSERT_EQ(first.claim(), Claim::first);
        EXPECT_TRUE(log.has("took over the lock")) << "no log line for the stale lock";
        EXPECT_TRUE(log.has("pid 999999"));
        EXPECT_TRUE(forwardedTo(first, f)) << "the left socket was not replaced";
    }
    // A clean end leaves a lock that names nobody: the next launch takes over nothing.
    EXPECT_EQ(quorilo::test::readFile(f.lock()), "");
    Log log;
    SingleInstance next(f.library(), {f.runtime()});
    ASSERT_EQ(next.claim(), Claim::first);
    EXPECT_FALSE(log.has("took over"));
}

TEST(SingleInstance, ALaunchDuringAQuitSaysSoAtOnceWaitsForTheEndThenStarts) {
    test::widgetApp();
    for (const bool saving : {true, false}) {
        SCOPED_TRACE(saving ? "saving a recording" : "quitting");
        Folders f;
        Log log;
        auto first = std::make_unique<SingleInstance>(f.library(), std::vector<fs::path>{f.runtime()});
        ASSERT_EQ(first->claim(), Claim::first);
        QSignalSpy activations(first.get(), &SingleInstance::activationRequested);
        first->release(saving);  // the quit has begun; the process is still saving
        // A wait far past the bound for a holder that does not answer: a quit that goes on is waited for.
        Launch second(f, 500ms);
        ASSERT_TRUE(waitUntil([&] { return second->told.load() > 0; })) << "the launch did not say that it waits";
        EXPECT_EQ(*second->why, saving ? SingleInstance::Wait::savingRecording : SingleInstance::Wait::quitting);
        EXPECT_TRUE(log.has(saving ? "is quitting and saving a recording" : "is quitting;"));
        quorilo::test::spin(1500ms);
        EXPECT_FALSE(second->done) << "the launch went ahead or gave up while the first still quit";
        EXPECT_EQ(second->told, 1) << "told more than once";
        first.reset();  // the first process ends
        ASSERT_TRUE(waitUntil([&] { return second->done.load(); }));
        EXPECT_EQ(second->claim, Claim::first);
        EXPECT_TRUE(second->followsAQuit);
        EXPECT_EQ(activations.count(), 0);
        EXPECT_TRUE(log.has("ended"));
    }
}

TEST(SingleInstance, AHolderThatNeitherAnswersNorQuitsIsToldAtOnceThenWaitedForABoundedTime) {
    test::widgetApp();
    struct Case {
        const char* what;
        std::function<std::string(const Folders&)> socket;  // where the holder says it listens
    };
    const Case cases[] = {
        {"it says it listens where nobody does (it hangs or is stopped before it listens)",
         [](const Folders& f) { return f.socketIn(f.runtime()).string(); }},
        {"it takes connections and never answers (it is stopped)",
         [](const Folders& f) { return f.socketIn(f.runtime()).string(); }},
        {"another program of the user's holds the lock and names nobody", [](const Folders&) { return std::string(); }},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        for (const bool endsInTime : {true, false}) {
            SCOPED_TRACE(endsInTime ? "it ends within the bound" : "it never ends");
            Folders f;
            Log log;
            fs::create_directories(f.library());
            fs::create_directories(f.runtime());
            auto holder = std::make_unique<SingleInstanceLock>(f.lock());
            ASSERT_TRUE(holder->tryLock());
            std::unique_ptr<SilentListener> silent;
            if (i == 1) silent = std::make_unique<SilentListener>(f.socketIn(f.runtime()));
            if (i < 2) holder->record(SingleInstanceLock::State::running, c.socket(f));
            const auto began = std::chrono::steady_clock::now();
            const auto giveUp = endsInTime ? 60s : 3s;
            Launch second(f, giveUp);
            ASSERT_TRUE(waitUntil([&] { return second->told.load() > 0; }, 5s)) << "the wait was not told at once";
            EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
            EXPECT_EQ(second->why, SingleInstance::Wait::running);
            EXPECT_TRUE(log.has("neither answers nor quits"));
            if (endsInTime) {
                quorilo::test::spin(1s);
                EXPECT_FALSE(second->done);
                holder.reset();
                ASSERT_TRUE(waitUntil([&] { return second->done.load(); }));
                EXPECT_EQ(second->claim, Claim::first);
                EXPECT_TRUE(second->followsAQuit);
            } else {
                ASSERT_TRUE(waitUntil([&] { return second->done.load(); }, giveUp + 10s)) << "the launch waits for ever";
                EXPECT_GE(std::chrono::steady_clock::now() - began, giveUp);
                EXPECT_EQ(second->claim, Claim::unanswered);
                EXPECT_TRUE(second->problem.contains(QString::fromStdString(f.library().string()))) << second->problem.toStdString();
                EXPECT_TRUE(log.has("this launch gives up"));
            }
        }
    }
}

TEST(SingleInstance, AHolderThatCannotBeAskedEndsTheLaunchAtOnce) {
    test::widgetApp();
    Folders f;
    fs::create_directories(f.library());
    SingleInstanceLock holder(f.lock());
    ASSERT_TRUE(holder.tryLock());
    holder.record(SingleInstanceLock::State::running);  // it found no socket
    Launch second(f);
    ASSERT_TRUE(waitUntil([&] { return second->done.load(); }));
    EXPECT_EQ(second->claim, Claim::unanswered);
    EXPECT_TRUE(second->problem.contains(QString::number(::getpid())));
}

// A quit is waited for however long its save takes, but not once its process is stopped.
TEST(SingleInstance, AQuittingHolderThatIsStoppedIsGivenUpOnAfterTheBound) {
    test::widgetApp();
    Folders f;
    fs::create_directories(f.library());
    const std::string lockPath = f.lock().string();  // the child calls nothing that allocates
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        for (;;) ::pause();
    }
    ASSERT_GT(child, 0);
    auto heldByChild = [&] {
        const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        return held;
    };
    ASSERT_TRUE(waitUntil(heldByChild));
    quorilo::test::writeFile(f.lock(), std::to_string(child) + " saving-recording\n");
    Launch second(f, 2s);
    ASSERT_TRUE(waitUntil([&] { return second->told.load() > 0; }, 5s));
    EXPECT_EQ(second->why, SingleInstance::Wait::savingRecording);
    quorilo::test::spin(3s);
    EXPECT_FALSE(second->done) << "a quit that goes on was given up on";
    ::kill(child, SIGSTOP);
    EXPECT_TRUE(waitUntil([&] { return second->done.load(); })) << "a stopped holder is waited for for ever";
    EXPECT_EQ(second->claim, Claim::unanswered);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(SingleInstance, ASocketThatCannotBeHadInTheRuntimeFolderIsMadeInTheLibrarysAndStillFound) {
    test::widgetApp();
    struct Case {
        const char* what;
        std::function<fs::path(const Folders&)> spoil;  // the runtime folder as the launch gets it
        bool fallsBack;
    };
    const Case cases[] = {
        {"the folder is a link",
         [](const Folders& f) {
             fs::create_directories(f.dir.path() / "elsewhere");
             fs::create_directories(f.runtime().parent_path());
             fs::create_symlink(f.dir.path() / "elsewhere", f.runtime());
             return f.runtime();
         },
         true},
        {"the folder is a file",
         [](const Folders& f) {
             quorilo::test::writeFile(f.runtime(), "");
             return f.runtime();
         },
         true},
        {"the name is too long for a socket",
         [](const Folders& f) { return f.runtime() / std::string(120, 'x'); }, true},
        {"the folder is open to others: it is closed",
         [](const Folders& f) {
             fs::create_directories(f.runtime());
             fs::permissions(f.runtime(), fs::perms::all);
             return f.runtime();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folders f;
        fs::create_directories(f.runtime().parent_path());
        const fs::path runtime = c.spoil(f);
        SingleInstance first(f.library(), {runtime});
        ASSERT_EQ(first.claim(), Claim::first);
        EXPECT_EQ(first.socket().toStdString(), f.socketIn(c.fallsBack ? f.library() : runtime).string());
        EXPECT_EQ(mode(c.fallsBack ? f.library() : runtime), 0700u);
        EXPECT_TRUE(!fs::exists(f.dir.path() / "elsewhere") || fs::is_empty(f.dir.path() / "elsewhere"))
            << "the link was followed";
        EXPECT_TRUE(forwardedTo(first, f)) << "a later launch did not find the instance";
    }
}

TEST(SingleInstance, WithNoLockInTheLibrarysFolderTheLaunchRefusesToStart) {
    test::widgetApp();
    Folders f;
    fs::create_directories(f.lock());  // a folder at the lock's name
    SingleInstance instance(f.library(), {f.runtime()});
    EXPECT_EQ(instance.claim(), Claim::unavailable);
    EXPECT_TRUE(instance.problem().contains(QString::fromStdString(f.lock().string()))) << instance.problem().toStdString();
}

TEST(SingleInstance, LaunchesOnTwoLibrariesSharingARuntimeFolderBothRunAndEachFindsItsOwn) {
    test::widgetApp();
    Folders a;
    const fs::path otherLibrary = a.dir.path() / "other" / "Quorilo";
    SingleInstance first(a.library(), {a.runtime()}), second(otherLibrary, {a.runtime()});
    ASSERT_EQ(first.claim(), Claim::first);
    ASSERT_EQ(second.claim(), Claim::first);
    EXPECT_NE(first.socket(), second.socket());
    EXPECT_TRUE(forwardedTo(first, a));
}

TEST(SingleInstance, AListenerOrALockOfAnotherUserIsNeverTheProgramsOwn) {
    if (!testing::OtherUser::possible()) GTEST_SKIP() << "needs root (to run processes as another user)";
    test::widgetApp();
    {
        // Another user's listener at the socket's name (root put it there).
        Folders f;
        testing::OtherUser other(f.dir.path());
        fs::create_directories(f.runtime());
        other.listenAt(f.socketIn(f.runtime()));
        SingleInstance first(f.library(), {f.runtime()});
        ASSERT_EQ(first.claim(), Claim::first) << "another user's listener passed for the running instance";
        EXPECT_TRUE(forwardedTo(first, f)) << "its socket was not replaced by this instance's";
    }
    {
        // The lock in the library's folder is another user's file: no launch runs beside it.
        Folders f;
        testing::OtherUser other(f.dir.path());
        fs::create_directories(f.library());
        fs::permissions(f.library(), fs::perms::all | fs::perms::sticky_bit);
        other.lockAt(f.lock());
        SingleInstance first(f.library(), {f.runtime()});
        EXPECT_EQ(first.claim(), Claim::unavailable);
    }
}

}  // namespace
}  // namespace quorilo::app
