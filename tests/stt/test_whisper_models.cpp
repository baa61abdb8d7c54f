// The Whisper installer against a local model hub: the catalog, downloads that are
// verified before they count as installed, and removal that stays in its folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "stt/builtin_engines.h"
#include "stt/engines/whisper_models.h"
#include "stt/model_catalog.h"
#include "stt/stt_error.h"
#include "support/ggml_whisper_hub.h"
#include "support/test_env.h"

namespace quorilo::stt {
namespace {

namespace fs = std::filesystem;
using test::GgmlWhisperHub;
using test::HttpTestServer;
using test::ScratchDir;

// The smallest row of the catalog. The install tests that reach a hub serve the small cached model
// under this row's file name, so no real 76 MB download is needed.
const std::string kTiny = "openai_whisper-tiny";

// Returns a copy, which a test may alter without touching the shared catalog. An unknown variant
// throws, so a misspelled name fails the test at once.
ModelDescriptor row(const std::string& variant) {
    for (const auto& m : WhisperModels::catalog())
        if (m.variant == variant) return m;
    throw std::runtime_error("no row " + variant);
}

// Spells the installed layout out by hand instead of asking the store for it, so a change to where
// models are kept makes these tests fail.
fs::path variantFolder(const ModelStore& store, const std::string& variant) {
    return store.root() / "whispercml" / "models" / "ggerganov" / "whisper.cpp" / variant;
}

// A missing folder gives an empty list, so callers that expect nothing left behind accept both an
// absent and an empty folder. The names are sorted because directory_iterator promises no order.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

WhisperEngine::Options oneThread() { return {1}; }

// Compares the rows by position, so reordering the catalog fails here as surely as changing a
// value does. A new row needs an entry in the table and a new count below.
TEST(WhisperModelsCatalog, SixRowsInCatalogOrderWithTheirFiles) {
    using Tier = ModelDescriptor::Tier;
    using Memory = DeviceProfile::MemoryClass;
    struct Row {
        const char* variant;
        const char* name;
        int64_t size;
        Tier quality, speed;
        Memory memory;
        const char* file;
    };
    const Row expected[] = {
        {"openai_whisper-tiny", "Whisper Tiny", 76, Tier::tiny, Tier::best, Memory::low, "ggml-tiny.bin"},
        {"openai_whisper-base", "Whisper Base", 146, Tier::fast, Tier::accurate, Memory::low,
         "ggml-base.bin"},
        {"openai_whisper-small_216MB", "Whisper Small (216 MB)", 216, Tier::balanced, Tier::balanced,
         Memory::low, "ggml-small-q5_1.bin"},
        {"openai_whisper-large-v3-v20240930_turbo_632MB", "Whisper Large v3 Turbo (632 MB)", 632,
         Tier::accurate, Tier::balanced, Memory::medium, "ggml-large-v3-turbo-q5_0.bin"},
        {"openai_whisper-large-v3-v20240930_626MB", "Whisper Large v3 Turbo 8-bit (626 MB)", 626, Tier::best,
         Tier::fast, Memory::high, "ggml-large-v3-turbo-q8_0.bin"},
        {"openai_whisper-large-v3_947MB", "Whisper Large v3 (947 MB)", 947, Tier::best, Tier::tiny,
         Memory::veryHigh, "ggml-large-v3-q5_0.bin"},
    };
    const auto& rows = WhisperModels::catalog();
    // Must be an ASSERT: the loop runs to rows.size() but also indexes expected, so a seventh row
    // would read past the end of the table.
    ASSERT_EQ(rows.size(), 6u);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].variant);
        EXPECT_EQ(rows[i].engineId, "whispercml");
        EXPECT_EQ(rows[i].id(), std::string("whispercml/") + expected[i].variant);
        EXPECT_EQ(rows[i].displayName, expected[i].name);
        EXPECT_EQ(rows[i].sizeMB, expected[i].size);
        EXPECT_EQ(rows[i].quality, expected[i].quality);
        EXPECT_EQ(rows[i].speed, expected[i].speed);
        EXPECT_EQ(rows[i].minMemory, expected[i].memory);
        EXPECT_FALSE(rows[i].languages.has_value());
        // Stops the test before the next line dereferences a missing result.
        ASSERT_TRUE(whisperModelFile(rows[i].variant));
        EXPECT_EQ(whisperModelFile(rows[i].variant)->file, expected[i].file);
    }
    EXPECT_EQ(rows[0].notes, "Draft quality; Vietnamese weak. Good for quick previews.");
    EXPECT_EQ(rows[1].notes, "");

    // ModelCatalog sorts by size, while the raw rows are not fully sorted: they list 632 before
    // 626, and the catalog built from them must give 626 before 632.
    std::vector<int64_t> sizes;
    for (const auto& m : ModelCatalog(rows).all()) sizes.push_back(m.sizeMB);
    EXPECT_EQ(sizes, (std::vector<int64_t>{76, 146, 216, 626, 632, 947}));
}

// The models pane shows each row's name without its size (the size has its own
// column): rows a user chooses between must not read the same.
TEST(WhisperModelsCatalog, NoTwoRowsReadTheSame) {
    // One set is shared by both loops, so a Whisper row that reads like an Apple row fails too,
    // not just two rows of one engine. insert() returns false in second when the name is already
    // there.
    std::set<std::string> shown;
    for (const auto& m : AppleEngines::catalog())
        EXPECT_TRUE(shown.insert(m.shownName()).second) << m.displayName;
    for (const auto& m : WhisperModels::catalog())
        EXPECT_TRUE(shown.insert(m.shownName()).second) << m.displayName;
}

// Turbo models were not trained to translate, whichever variant a turbo file serves.
TEST(WhisperModelsCatalog, EnginesOfTheRowsAreUnpreparedAndOnlyTurboCannotTranslate) {
    // Nothing is installed in this store, so makeEngine() must work from the descriptor alone and
    // give an engine that is not ready.
    ScratchDir dir;
    WhisperModels models(ModelStore(dir / "store"));
    // Translation is checked three ways that must agree: this list, the file name and the row's
    // notes. The 626MB variant shows why the file matters: its variant name lacks "turbo", but it
    // is served by ggml-large-v3-turbo-q8_0.bin and so cannot translate.
    const std::set<std::string> translating{"openai_whisper-tiny", "openai_whisper-base",
                                            "openai_whisper-small_216MB", "openai_whisper-large-v3_947MB"};
    for (const auto& m : WhisperModels::catalog()) {
        auto engine = models.makeEngine(m);
        EXPECT_FALSE(engine->isReady());
        const auto info = engine->info();
        EXPECT_EQ(info.engineId, "whispercml");
        EXPECT_EQ(info.modelId, m.variant);
        EXPECT_EQ(info.displayName, m.displayName);
        EXPECT_EQ(info.supportsTranslation, translating.count(m.variant) == 1) << m.variant;
        EXPECT_EQ(info.supportsTranslation,
                  whisperModelFile(m.variant)->file.find("turbo") == std::string::npos);
        // Holds in both directions: a row that cannot translate must say so in its notes, and a
        // row that can must not.
        EXPECT_EQ(m.notes.find("No translate.") == std::string::npos, info.supportsTranslation) << m.variant;
        EXPECT_TRUE(info.supportsWordTimestamps && info.supportsVocabulary && info.supportsLanguageDetection);
    }
    // The convenience form finds the catalog row, or names a plain descriptor after the variant.
    EXPECT_EQ(WhisperEngine(kTiny, ModelStore(dir / "store")).model(), row(kTiny));
    const auto other = WhisperEngine("custom-variant", ModelStore(dir / "store")).model();
    EXPECT_EQ(other.displayName, "custom-variant");
    EXPECT_EQ(other.minMemory, DeviceProfile::MemoryClass::medium);
}

// Runs the whole path twice with one installer: the first install fetches, checks, stores and
// loads the model, and the second must find it on disk and go straight to loading.
TEST(WhisperModelsInstall, DownloadsVerifiesInstallsAndLoadsOnce) {
    ScratchDir dir;
    GgmlWhisperHub hub;
    hub.serveSmallModelAs(kTiny);
    WhisperModels models(ModelStore(dir / "store"), hub.hub(), oneThread());
    EXPECT_FALSE(models.isInstalled(row(kTiny)));

    std::vector<STTProgress> reports;
    // Guards the list in case progress is reported from a thread other than the one that called
    // install(). The checks below read it without the lock, which relies on reporting being over
    // once install() has returned.
    std::mutex lock;
    auto record = [&](const STTProgress& p) {
        std::lock_guard guard(lock);
        reports.push_back(p);
    };
    models.install(row(kTiny), record);
    EXPECT_TRUE(models.isInstalled(row(kTiny)));
    // Exactly the model and its record may remain; a leftover .part file would make this list
    // longer.
    EXPECT_EQ(names(variantFolder(models.store(), kTiny)), (std::vector<std::string>{"ggml-tiny.bin", "model.json"}));
    EXPECT_EQ(test::readFile(variantFolder(models.store(), kTiny) / "ggml-tiny.bin"),
              test::readFile(test::cachedSmallWhisperModel()));

    // Downloading with rising fractions up to 1, then loading once.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.back(), (STTProgress{STTProgress::Phase::loading}));
    // Fractions may repeat but not fall. The loop stops one short of the end because the last
    // report is the loading one, already checked above.
    double last = 0;
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i].phase, STTProgress::Phase::downloading);
        ASSERT_TRUE(reports[i].fraction);
        EXPECT_GE(*reports[i].fraction, last);
        last = *reports[i].fraction;
    }
    // The last downloading report has to reach exactly 1, so a progress display ends full before
    // loading begins.
    EXPECT_EQ(last, 1.0);

    // An installed model downloads nothing: only loading.
    reports.clear();
    models.install(row(kTiny), record);
    EXPECT_EQ(reports, (std::vector<STTProgress>{{STTProgress::Phase::loading}}));
    // The count is still the one from the first install, which shows that the second made no
    // request for the file.
    EXPECT_EQ(hub.downloads("ggml-tiny.bin"), 1);
}

// Nothing counts as installed unless the whole file arrived and matched the
// published checksum, whatever went wrong.
TEST(WhisperModelsInstall, FailedDownloadsLeaveNothingInstalled) {
    const std::string bytes = test::readFile(test::cachedSmallWhisperModel());
    const std::string sha = test::sha256Hex(bytes);
    std::string damaged = bytes;
    // Changes one byte in the middle and keeps the length, so a size check cannot notice it and
    // only the checksum can.
    damaged[damaged.size() / 2] ^= 0x5a;
    // The message is a fragment that the error text must contain. It ties each case to its own
    // cause, so a download that fails for some other reason does not pass.
    struct Case {
        const char* name;
        GgmlWhisperHub::File file;
        const char* message;
    };
    HttpTestServer::Response cut;
    // The connection ends after a third of the body, while the checksum still describes the whole
    // file.
    cut.cutAfter = bytes.size() / 3;
    HttpTestServer::Response missing;
    missing.status = 404;
    const Case cases[] = {
        {"damaged", {"ggml-tiny.bin", damaged, sha}, "SHA-256 does not match"},
        {"cut short", {"ggml-tiny.bin", bytes, sha, -1, cut}, "failed"},
        {"longer than listed", {"ggml-tiny.bin", bytes, sha, static_cast<int64_t>(bytes.size()) - 100}, "larger than"},
        {"not found", {"ggml-tiny.bin", bytes, sha, -1, missing}, "HTTP 404"},
        {"no published checksum", {"ggml-tiny.bin", bytes, ""}, "no SHA-256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh store and hub, so files left by one case cannot hide or cause a
        // failure in the next.
        ScratchDir dir;
        GgmlWhisperHub hub;
        hub.serve(c.file);
        WhisperModels models(ModelStore(dir / "store"), hub.hub(), oneThread());
        try {
            models.install(row(kTiny));
            ADD_FAILURE() << "install succeeded";
        } catch (const STTError& e) {
            // All five causes share one error kind, so only the message tells them apart.
            EXPECT_EQ(e.kind(), STTError::Kind::underlying);
            EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
        }
        EXPECT_FALSE(models.isInstalled(row(kTiny)));
        // Neither the partial file nor a finished one may stay, even though some of these cases
        // have received bytes before failing.
        EXPECT_TRUE(names(variantFolder(models.store(), kTiny)).empty());
    }
}

// Builds the leftovers step by step and asks isInstalled() after each stage, then lets a normal
// install clear them up.
TEST(WhisperModelsInstall, LeftoversOfAnInterruptedDownloadAreNotInstalledAndGetReplaced) {
    ScratchDir dir;
    GgmlWhisperHub hub;
    hub.serveSmallModelAs(kTiny);
    WhisperModels models(ModelStore(dir / "store"), hub.hub(), oneThread());
    const auto folder = variantFolder(models.store(), kTiny);
    const std::string bytes = test::readFile(test::cachedSmallWhisperModel());

    // The folder exists with a partial file, as a crash mid-download leaves it.
    fs::create_directories(folder);
    test::writeFile(folder / "ggml-tiny.bin.part", bytes.substr(0, 1000));
    // Even under its final name a file does not count while model.json is missing: the record is
    // what marks a finished install.
    test::writeFile(folder / "ggml-tiny.bin", bytes.substr(0, 1000));
    EXPECT_FALSE(models.isInstalled(row(kTiny)));
    // A record whose file is shorter than recorded (truncated later) does not count either.
    test::writeFile(folder / "model.json",
                    R"({"file":"ggml-tiny.bin","size":)" + std::to_string(bytes.size()) + R"(,"sha256":"00"})");
    EXPECT_FALSE(models.isInstalled(row(kTiny)));
    EXPECT_FALSE(models.makeEngine(row(kTiny))->isReady());

    // The install has to replace the short file, not accept it because the name exists. Comparing
    // all bytes afterwards also rules out new data being appended to the old 1000.
    models.install(row(kTiny));
    EXPECT_TRUE(models.isInstalled(row(kTiny)));
    EXPECT_EQ(test::readFile(folder / "ggml-tiny.bin"), bytes);
    EXPECT_FALSE(fs::exists(folder / "ggml-tiny.bin.part"));
}

// The stop is requested from inside the progress callback, once the transfer is surely under way,
// so this covers cancelling in the middle of a download and not before it starts.
TEST(WhisperModelsInstall, CancelledDownloadStopsPromptlyAndLeavesNothing) {
    ScratchDir dir;
    GgmlWhisperHub hub;
    const std::string bytes = test::readFile(test::cachedSmallWhisperModel());
    HttpTestServer::Response slow;
    slow.chunkSize = 16 * 1024;
    slow.chunkDelay = std::chrono::milliseconds(20);  // about 10 s for the whole file
    hub.serve({"ggml-tiny.bin", bytes, test::sha256Hex(bytes), -1, slow});
    WhisperModels models(ModelStore(dir / "store"), hub.hub(), oneThread());

    std::stop_source stop;
    const auto started = std::chrono::steady_clock::now();
    try {
        models.install(row(kTiny), [&](const STTProgress& p) {
            // The fraction is tested first because a report may carry none, as the loading one
            // does. Passing 5 percent of a transfer of about 10 s takes roughly half a second.
            if (p.fraction && *p.fraction > 0.05) stop.request_stop();
        }, stop.get_token());
        ADD_FAILURE() << "install succeeded";
    } catch (const STTError& e) {
        // Cancelling has its own kind, so callers can tell it from a failed download, which is
        // reported as underlying.
        EXPECT_EQ(e.kind(), STTError::Kind::cancelled);
    }
    // Far below the 10 s of the full transfer, so waiting for the download to finish before
    // noticing the stop would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(models.isInstalled(row(kTiny)));
    EXPECT_TRUE(names(variantFolder(models.store(), kTiny)).empty());
}

// The file listing is a small text: a hub that sends it two bytes a second (too
// fast to count as stalled) is given up when its time limit has passed, long
// before the listing would have arrived.
TEST(WhisperModelsInstall, ASlowFileListingEndsAtItsTimeLimit) {
    using namespace std::chrono_literals;
    ScratchDir dir;
    GgmlWhisperHub hub;
    hub.serveSmallModelAs(kTiny);
    HttpTestServer::Response trickle;
    // The body is 1 + 238 + 1 = 240 bytes, sent as 120 chunks of 2 bytes with a second between
    // them.
    trickle.body = "[" + std::string(238, ' ') + "]";  // two minutes at two bytes a second
    trickle.chunkSize = 2;
    trickle.chunkDelay = 1s;
    auto slowHub = hub.hub();
    // Removing the base URL from the listing address leaves the path that the server routes on, so
    // only the listing is slow.
    hub.server().route(slowHub.listingURL().substr(slowHub.baseURL.size()), trickle);
    slowHub.textTimeLimit = 2s;
    // A newly obtained hub still has the default limit, so the 2 s apply to the slowHub copy
    // alone.
    EXPECT_EQ(hub.hub().textTimeLimit, whisper_http::kTextTimeLimit);
    WhisperModels models(ModelStore(dir / "store"), slowHub, oneThread());

    const auto started = std::chrono::steady_clock::now();
    try {
        models.install(row(kTiny));
        ADD_FAILURE() << "install succeeded";
    } catch (const STTError& e) {
        EXPECT_EQ(e.kind(), STTError::Kind::underlying);
        EXPECT_NE(e.message().find("timed out"), std::string::npos) << e.message();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the time limit ended the request and not an early error. The
    // upper one is loose for slow machines but still half of what the full listing would need.
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 60s);  // the listing itself takes two minutes
    EXPECT_FALSE(models.isInstalled(row(kTiny)));
    // Without a listing there is no checksum to verify against, so the model file must not even be
    // requested.
    EXPECT_EQ(hub.downloads("ggml-tiny.bin"), 0);
}

TEST(WhisperModelsUninstall, RemovesOnlyTheVariantFolder) {
    ScratchDir dir;
    GgmlWhisperHub hub;
    hub.serveSmallModelAs(kTiny);
    WhisperModels models(ModelStore(dir / "store"), hub.hub(), oneThread());
    models.install(row(kTiny));
    const auto engineFolder = models.store().root() / "whispercml";
    // Puts neighbours at two levels, a file in the engine's folder and a sibling variant's folder,
    // so removing any parent of the variant folder would be noticed.
    test::writeFile(engineFolder / "kept.txt", "x");
    fs::create_directories(variantFolder(models.store(), "openai_whisper-base"));

    models.uninstall(row(kTiny));
    EXPECT_FALSE(models.isInstalled(row(kTiny)));
    EXPECT_FALSE(fs::exists(variantFolder(models.store(), kTiny)));
    EXPECT_TRUE(fs::exists(engineFolder / "kept.txt"));
    EXPECT_TRUE(fs::exists(variantFolder(models.store(), "openai_whisper-base")));
    // Removing what is not there is no error.
    EXPECT_NO_THROW(models.uninstall(row(kTiny)));
}

// The variant becomes the last part of a path, so it must be a single plain folder name. From the
// whisper.cpp folder, "../victim" would lead to ggerganov/victim, which is created here to show
// that it survives.
TEST(WhisperModelsUninstall, VariantNamesNeverReachOutsideTheirFolder) {
    ScratchDir dir;
    WhisperModels models(ModelStore(dir / "store"));
    const auto models_ = dir / "store" / "whispercml" / "models";
    fs::create_directories(models_ / "ggerganov" / "victim");
    fs::create_directories(dir / "outside");
    for (const std::string variant : {"../victim", "..", "a/b", "../../../../outside", ""}) {
        SCOPED_TRACE(variant);
        // Starts from a valid row, so the variant is the only thing that can be refused.
        ModelDescriptor m = row(kTiny);
        m.variant = variant;
        // The three calls answer a bad name differently: the query says no, removal does nothing,
        // and only install reports an error.
        EXPECT_FALSE(models.isInstalled(m));
        EXPECT_NO_THROW(models.uninstall(m));
        EXPECT_THROW(models.install(m), STTError);
    }
    EXPECT_TRUE(fs::exists(models_ / "ggerganov" / "victim"));
    EXPECT_TRUE(fs::exists(dir / "outside"));
}

TEST(WhisperModelsInstall, HubMustBeHttpsUnlessLocal) {
    ScratchDir dir;
    // The host is the one curl reads: user information never passes as a local host.
    for (const std::string base : {"http://example.com", "ftp://127.0.0.1", "file:///etc", "http://127.0.0.1:x@example.com",
                                   "http://localhost@example.com/", "http://127.0.0.1@127.0.0.1/",
                                   "https://user:pw@huggingface.co", "http://127.0.0.1.example.com", "http://[::1"}) {
        SCOPED_TRACE(base);
        WhisperHub hub;
        hub.baseURL = base;
        WhisperModels models(ModelStore(dir / "store"), hub);
        try {
            models.install(row(kTiny));
            ADD_FAILURE() << "install succeeded";
        } catch (const STTError& e) {
            // Looking for "https" in the message separates a refusal of the address from an
            // ordinary connection error.
            EXPECT_NE(e.message().find("https"), std::string::npos) << e.message();
        }
    }
    EXPECT_EQ(WhisperHub().listingURL(), "https://huggingface.co/api/models/ggerganov/whisper.cpp/tree/main");
    EXPECT_EQ(WhisperHub().fileURL("ggml-tiny.bin"),
              "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin");
}

}  // namespace
}  // namespace quorilo::stt

namespace quorilo::stt {
namespace {

// The model manager with the Whisper backend: the hub comes from the settings, a
// download runs through the installer, and the engine choice then yields a
// WhisperEngine for the installed model.
TEST(WhisperModelsBackend, ModelManagerDownloadsAndChoosesWhisper) {
    test::ScratchDir dir;
    test::GgmlWhisperHub hub;
    hub.serveSmallModelAs("openai_whisper-tiny");
    auto settings = std::make_shared<InMemoryKeyValueStore>();
    settings->setString(WhisperHub::baseURLKey, hub.hub().baseURL);
    // Reading the stored address back must give a hub equal to the test's own, and empty settings
    // must give the default one.
    EXPECT_EQ(WhisperHub::fromSettings(*settings), hub.hub());
    EXPECT_EQ(WhisperHub::fromSettings(InMemoryKeyValueStore()), WhisperHub());

    const ModelStore store(dir / "store");
    OfflineSpeech::Environment env{DeviceProfile{}, std::make_shared<LinuxSpeechPlatform>(dir / "no-models"), store,
                                   {}};
    OfflineSpeech manager({WhisperModels::backend(store, *settings, {1})}, "quorilo.stt.model", settings, env);
    EXPECT_EQ(manager.catalog().models("whispercml").size(), 6u);

    // The listener may be called from another thread while the test is waiting, so the list of
    // errors is locked on both sides.
    std::mutex lock;
    std::vector<std::optional<std::string>> errors;
    manager.addChangeListener([&](const OfflineSpeech::Change& c) {
        std::lock_guard guard(lock);
        errors.push_back(c.errorDescription());
    });
    const ModelDescriptor tiny = *manager.catalog().model("whispercml/openai_whisper-tiny");
    manager.install(tiny);
    // install() of the manager does not wait for the download, so the test polls downloading()
    // every 50 ms. The deadline keeps a stuck download from hanging the run; the check after the
    // loop then fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!manager.downloading().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(manager.downloading().empty());
    EXPECT_TRUE(manager.isInstalled(tiny));
    // Stays locked until the test ends, so code added below must not make the listener run on this
    // thread.
    std::lock_guard guard(lock);
    // At least one change must have been announced; otherwise the loop below would pass without
    // checking anything.
    EXPECT_FALSE(errors.empty());
    for (const auto& e : errors) EXPECT_FALSE(e) << *e;

    const auto choice = manager.autoEngine();
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->model, tiny);
    EXPECT_EQ(choice->engine->info().engineId, "whispercml");
    // Choosing an engine does not load it: the model is installed, but the engine still has to be
    // prepared.
    EXPECT_FALSE(choice->engine->isReady());
}

}  // namespace
}  // namespace quorilo::stt
