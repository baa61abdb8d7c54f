// One instance per user: the second launch brings the first forward, a launch
// during a quit says so and waits for the end, the lock and the socket live in
// a private folder of the user's (the next one when the first cannot hold
// them), nobody else's listener counts, and the launch logs what it did.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSignalSpy>
#include <QStringList>

#include <algorithm>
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

// A session's two folders: the private temporary one, then the data folder.
struct Folders {
    quorilo::test::ScratchDir dir;
    fs::path runtime() const { return dir.path() / "runtime" / "quorilo"; }
    fs::path data() const { return dir.path() / "data" / "Quorilo"; }
    std::vector<fs::path> both() const { return {runtime(), data()}; }
};

// A later launch, on a thread of its own: it blocks while it talks to the
// running instance or waits for it. What it found is read once `done`; a
// launch still waiting when its test gives up is left to end on its own.
class Launch {
public:
    struct Result {
        std::atomic<bool> done = false, told = false;
        std::optional<SingleInstance::Wait> why;  // written before `told`
        Claim claim = Claim::unavailable;
        bool followsAQuit = false;
    };

    explicit Launch(std::vector<fs::path> folders) : result_(std::make_shared<Result>()) {
        thread_ = std::thread([r = result_, folders] {
            SingleInstance other(folders);
            r->claim = other.claim([r](SingleInstance::Wait w) {
                r->why = w;
                r->told = true;
            });
            r->followsAQuit = other.followsAQuit();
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

// True when a launch over `folders` is sent to `instance`.
bool forwardedTo(SingleInstance& instance, const std::vector<fs::path>& folders) {
    QSignalSpy activations(&instance, &SingleInstance::activationRequested);
    Launch second(folders);
    if (!waitUntil([&] { return second->done.load(); })) return false;
    return second->claim == Claim::forwarded && activations.count() == 1;
}

TEST(SingleInstance, ASecondLaunchBringsTheFirstForwardAndTheLogSaysSo) {
    test::widgetApp();
    Folders f;
    Log log;
    SingleInstance first(f.both());
    ASSERT_EQ(first.claim(), Claim::first);
    EXPECT_EQ(first.folder(), f.runtime());
    EXPECT_EQ(mode(f.runtime()), 0700u);
    EXPECT_EQ(mode(f.runtime() / SingleInstance::kLockName), 0600u);
    EXPECT_TRUE(forwardedTo(first, f.both()));
    EXPECT_TRUE(log.has("was asked to show its window"));
}

TEST(SingleInstance, ALockLeftByAnInstanceThatDidNotEndCleanlyIsTakenOverAndTheLogSaysSo) {
    test::widgetApp();
    Folders f;
    const fs::path lock = f.runtime() / SingleInstance::kLockName;
    fs::create_directories(f.runtime());
    quorilo::test::writeFile(lock, "999999 running\n");
    quorilo::test::makeSocketFile(f.runtime() / SingleInstance::kSocketName);  // nobody listens behind it
    {
        Log log;
        SingleInstance first(f.both());
        ASSERT_EQ(first.claim(), Claim::first);
        EXPECT_TRUE(log.has("took over the lock")) << "no log line for the stale lock";
        EXPECT_TRUE(log.has("pid 999999"));
        EXPECT_TRUE(forwardedTo(first, f.both())) << "the left socket was not replaced";
    }
    // A clean end leaves a lock that names nobody: the next launch takes over nothing.
    EXPECT_EQ(quorilo::test::readFile(lock), "");
    Log log;
    SingleInstance next(f.both());
    ASSERT_EQ(next.claim(), Claim::first);
    EXPECT_FALSE(log.has("took over"));
}

TEST(SingleInstance, ALaunchDuringAQuitSaysSoAtOnceWaitsForTheEndThenStarts) {
    test::widgetApp();
    for (const bool saving : {true, false}) {
        SCOPED_TRACE(saving ? "saving a recording" : "quitting");
        Folders f;
        Log log;
        auto first = std::make_unique<SingleInstance>(f.both());
        ASSERT_EQ(first->claim(), Claim::first);
        QSignalSpy activations(first.get(), &SingleInstance::activationRequested);
        first->release(saving);  // the quit has begun; the process is still saving
        Launch second(f.both());
        ASSERT_TRUE(waitUntil([&] { return second->told.load(); })) << "the launch did not say that it waits";
        EXPECT_EQ(*second->why, saving ? SingleInstance::Wait::savingRecording : SingleInstance::Wait::quitting);
        EXPECT_TRUE(log.has(saving ? "is quitting and saving a recording" : "is quitting;"));
        quorilo::test::spin(300ms);
        EXPECT_FALSE(second->done) << "the launch went ahead while the first still ran";
        first.reset();  // the first process ends
        ASSERT_TRUE(waitUntil([&] { return second->done.load(); }));
        EXPECT_EQ(second->claim, Claim::first);
        EXPECT_TRUE(second->followsAQuit);
        EXPECT_EQ(activations.count(), 0);
        EXPECT_TRUE(log.has("ended"));
    }
}

TEST(SingleInstance, AHolderThatNeitherAnswersNorQuitsIsWaitedForAndLogged) {
    test::widgetApp();
    Folders f;
    Log log;
    // An instance that took the lock and never listened (its socket could not be made).
    fs::create_directories(f.runtime());
    auto holder = std::make_unique<SingleInstanceLock>(f.runtime() / SingleInstance::kLockName);
    ASSERT_TRUE(holder->tryLock());
    holder->record(SingleInstanceLock::State::running);
    Launch second(f.both());
    ASSERT_TRUE(waitUntil([&] { return log.has("neither answers nor quits"); }, SingleInstance::kSilence + 5s));
    EXPECT_FALSE(second->told) << "a notice said it quits";
    EXPECT_FALSE(second->done);
    holder.reset();
    ASSERT_TRUE(waitUntil([&] { return second->done.load(); }));
    EXPECT_EQ(second->claim, Claim::first);
}

TEST(SingleInstance, ALockThatCannotBeHadInTheFirstFolderIsTakenInTheNextByEveryLaunch) {
    test::widgetApp();
    struct Case {
        const char* what;
        std::function<void(const Folders&)> spoil;
        bool fallsBack;
    };
    const Case cases[] = {
        {"a folder at the lock's name",
         [](const Folders& f) { fs::create_directories(f.runtime() / SingleInstance::kLockName); }, true},
        {"a dangling link at the lock's name",
         [](const Folders& f) {
             fs::create_directories(f.runtime());
             fs::create_symlink(f.dir.path() / "planted", f.runtime() / SingleInstance::kLockName);
         },
         true},
        {"the folder is a link",
         [](const Folders& f) {
             fs::create_directories(f.dir.path() / "elsewhere");
             fs::create_symlink(f.dir.path() / "elsewhere", f.runtime());
         },
         true},
        {"the folder is open to others: it is closed",
         [](const Folders& f) {
             fs::create_directories(f.runtime());
             fs::permissions(f.runtime(), fs::perms::all);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folders f;
        fs::create_directories(f.runtime().parent_path());
        c.spoil(f);
        SingleInstance first(f.both());
        ASSERT_EQ(first.claim(), Claim::first);
        EXPECT_EQ(first.folder(), c.fallsBack ? f.data() : f.runtime());
        EXPECT_EQ(mode(first.folder()), 0700u);
        EXPECT_FALSE(fs::exists(f.dir.path() / "planted")) << "the link was followed";
        EXPECT_TRUE(forwardedTo(first, f.both())) << "a later launch did not find the same lock";
    }
}

TEST(SingleInstance, WithNoFolderForALockTheLaunchRefusesToStart) {
    test::widgetApp();
    Folders f;
    for (const fs::path& folder : f.both()) fs::create_directories(folder / SingleInstance::kLockName);
    SingleInstance instance(f.both());
    EXPECT_EQ(instance.claim(), Claim::unavailable);
    for (const fs::path& folder : f.both())
        EXPECT_TRUE(instance.problem().contains(QString::fromStdString(folder.string()))) << folder;
}

TEST(SingleInstance, AFolderOrAListenerOfAnotherUserIsNeverTheProgramsOwn) {
    if (!testing::OtherUser::possible()) GTEST_SKIP() << "needs root (to run processes as another user)";
    test::widgetApp();
    {
        // Another user's listener at the socket's name (root put it there).
        Folders f;
        testing::OtherUser other(f.dir.path());
        fs::create_directories(f.runtime());
        other.listenAt(f.runtime() / SingleInstance::kSocketName);
        SingleInstance first(f.both());
        ASSERT_EQ(first.claim(), Claim::first) << "another user's listener passed for the running instance";
        EXPECT_TRUE(forwardedTo(first, f.both())) << "its socket was not replaced by this instance's";
    }
    {
        // The first folder belongs to another user and holds its lock: the next one is used.
        Folders f;
        testing::OtherUser other(f.dir.path());
        fs::create_directories(f.runtime().parent_path());
        fs::permissions(f.runtime().parent_path(), fs::perms::all | fs::perms::sticky_bit);
        other.makeFolder(f.runtime());
        other.lockAt(f.runtime() / SingleInstance::kLockName);
        SingleInstance first(f.both());
        ASSERT_EQ(first.claim(), Claim::first);
        EXPECT_EQ(first.folder(), f.data());
    }
}

}  // namespace
}  // namespace quorilo::app
