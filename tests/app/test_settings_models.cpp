// The speech-models pane over a model manager whose downloads the test drives:
// rows, fit, download with progress, cancel, use, remove after a confirmation,
// consent on a metered network and the failure toast, all through the mouse.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/settings/model_list.h"
#include "stt/builtin_engines.h"
#include "test_settings_fixture.h"

using namespace quorilo;
using namespace quorilo::test;
using app::ModelAction;

namespace {

const std::string kTiny = "whispercml/tiny";
const std::string kMedium = "whispercml/medium";
const std::string kLarge = "whispercml/large";
const std::string kBuiltIn(stt::AppleEngines::speechModelId);

std::vector<ModelAction> actionsOf(const app::ModelRow& row) {
    std::vector<ModelAction> out;
    for (const auto& [action, enabled] : row.actions()) out.push_back(action);
    return out;
}

// Presses a button of an open dialog by its name.
void answer(QMessageBox* box, const char* button) {
    ASSERT_NE(box, nullptr);
    auto* b = box->findChild<QAbstractButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
}

}  // namespace

TEST(SettingsModels, RowsNamesFitAndTheModelInUse) {
    SettingsFixture f(4, {"large"});  // a 4 GB machine with a model too large for it installed
    f.window->showTab(app::SettingsWindow::models);
    auto& pane = f.modelsPane();

    // Built in: only the recogniser this system has; the analyser has no engine here.
    const auto* builtIn = pane.row(kBuiltIn);
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(builtIn->name, "PocketSphinx · English (US)");
    EXPECT_EQ(builtIn->detail, "Ready on this computer");
    EXPECT_EQ(pane.row(std::string(stt::AppleEngines::analyzerModelId)), nullptr);
    EXPECT_EQ(pane.listOf(kBuiltIn)->model()->rowCount(), 1);

    const struct {
        std::string id;
        QString name, detail;
        double opacity;
        std::vector<ModelAction> actions;
        bool enabled;
    } rows[] = {
        {kTiny, "Whisper Tiny", "39 MB · Quality ★ · Speed ★★★★★", 1.0, {ModelAction::download}, true},
        {kMedium, "Whisper Medium", "500 MB · Quality ★★★ · Speed ★★★", 1.0, {ModelAction::download}, true},
        // Too large for this machine, but installed: full opacity, removable and usable.
        {kLarge, "Whisper Large", "947 MB · Quality ★★★★★ · Speed ★", 1.0, {ModelAction::remove}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        const auto* row = pane.row(r.id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->name, r.name);
        EXPECT_EQ(row->detail, r.detail);
        EXPECT_EQ(row->opacity(), r.opacity);
        EXPECT_EQ(row->actions().front().second, r.enabled);
    }
    // The installed download is the one in use while nothing is preferred.
    EXPECT_TRUE(f.row("large").inUse);
    EXPECT_FALSE(builtIn->inUse);
    EXPECT_EQ(actionsOf(*builtIn), std::vector<ModelAction>{ModelAction::use});
    EXPECT_EQ(actionsOf(f.row("large")), std::vector<ModelAction>{ModelAction::remove});
    int recommended = 0;
    for (const auto& id : {kTiny, kMedium, kLarge})
        if (pane.row(id)->recommended) {
            ++recommended;
            EXPECT_TRUE(pane.row(id)->fits) << id;
        }
    EXPECT_EQ(recommended, 1);

    // Removed, a model that does not fit is dimmed and cannot be downloaded.
    f.speech->remove(f.model("large"));
    ASSERT_TRUE(waitUntil([&] { return !f.row("large").installed; }));
    EXPECT_EQ(f.row("large").opacity(), 0.55);
    EXPECT_FALSE(f.row("large").actions().front().second);
    ASSERT_TRUE(f.press(kLarge, ModelAction::download));
    spin(std::chrono::milliseconds(50));
    EXPECT_EQ(f.installer->callCount(), 0u) << "a disabled download button does nothing";
    // Nothing downloaded: the built-in recogniser is in use.
    EXPECT_TRUE(f.modelsPane().row(kBuiltIn)->inUse);
    EXPECT_TRUE(actionsOf(*f.modelsPane().row(kBuiltIn)).empty());
}

TEST(SettingsModels, DownloadShowsProgressCancelsAndInstalls) {
    SettingsFixture f;
    ASSERT_TRUE(f.press(kTiny, ModelAction::download));
    auto first = f.call("tiny");
    first->progress(stt::STTProgress{stt::STTProgress::Phase::downloading, 0.4});
    ASSERT_TRUE(waitUntil([&] { return f.row("tiny").fraction == 0.4; }));
    EXPECT_EQ(actionsOf(f.row("tiny")), std::vector<ModelAction>{ModelAction::cancel});
    EXPECT_EQ(f.row("tiny").percent(), 40);

    // Cancelled mid-download: the worker is told to stop, the row offers the download again.
    ASSERT_TRUE(f.press(kTiny, ModelAction::cancel));
    EXPECT_TRUE(first->stop.stop_requested());
    ASSERT_TRUE(waitUntil([&] { return !f.row("tiny").fraction; }));
    EXPECT_EQ(actionsOf(f.row("tiny")), std::vector<ModelAction>{ModelAction::download});
    EXPECT_FALSE(f.row("tiny").installed);

    // Again, to the end.
    ASSERT_TRUE(f.press(kTiny, ModelAction::download));
    auto second = f.call("tiny", 1);
    second->progress(stt::STTProgress{stt::STTProgress::Phase::downloading, 0.999});
    ASSERT_TRUE(waitUntil([&] { return f.row("tiny").fraction == 0.999; }));
    EXPECT_EQ(f.row("tiny").percent(), 99);
    f.end("tiny", std::nullopt, 1);
    ASSERT_TRUE(waitUntil([&] { return f.row("tiny").installed; }));
    // Installed without a preferred model: it is the one in use, the recogniser offers "use".
    EXPECT_TRUE(f.row("tiny").inUse);
    EXPECT_EQ(actionsOf(f.row("tiny")), std::vector<ModelAction>{ModelAction::remove});
    EXPECT_EQ(actionsOf(*f.modelsPane().row(kBuiltIn)), std::vector<ModelAction>{ModelAction::use});

    // Choosing the recogniser moves the mark; choosing the download moves it back.
    ASSERT_TRUE(f.press(kBuiltIn, ModelAction::use));
    EXPECT_EQ(f.speech->preferredId(), kBuiltIn);
    ASSERT_TRUE(waitUntil([&] { return f.modelsPane().row(kBuiltIn)->inUse; }));
    EXPECT_EQ(actionsOf(f.row("tiny")), (std::vector<ModelAction>{ModelAction::remove, ModelAction::use}));
    ASSERT_TRUE(f.press(kTiny, ModelAction::use));
    EXPECT_EQ(f.speech->preferredId(), kTiny);
    ASSERT_TRUE(waitUntil([&] { return f.row("tiny").inUse; }));
}

TEST(SettingsModels, RemovalWaitsForConfirmation) {
    SettingsFixture f(16, {"tiny", "medium"});
    f.speech->setPreferredId(kMedium);
    ASSERT_TRUE(waitUntil([&] { return f.row("medium").inUse; }));

    ASSERT_TRUE(f.press(kMedium, ModelAction::remove));
    QMessageBox* box = f.modelsPane().removeConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), "Remove");
    EXPECT_EQ(box->informativeText(), "Whisper Medium") << "the shown name, without its size";
    answer(box, "cancel");
    EXPECT_TRUE(f.installer->uninstalled().empty());
    ASSERT_TRUE(waitUntil([&] { return f.modelsPane().removeConfirmation() == nullptr; }));

    ASSERT_TRUE(f.press(kMedium, ModelAction::remove));
    answer(f.modelsPane().removeConfirmation(), "remove");
    EXPECT_EQ(f.installer->uninstalled(), std::vector<std::string>{kMedium});
    EXPECT_EQ(f.speech->preferredId(), "") << "the removed model was the preferred one";
    // The mark falls back to the first installed download.
    ASSERT_TRUE(waitUntil([&] { return !f.row("medium").installed && f.row("tiny").inUse; }));

    // Closing the dialog another way removes nothing either.
    ASSERT_TRUE(f.press(kTiny, ModelAction::remove));
    f.modelsPane().removeConfirmation()->reject();
    EXPECT_EQ(f.installer->uninstalled(), std::vector<std::string>{kMedium});
}

TEST(SettingsModels, MeteredNetworkAsksBeforeDownloading) {
    SettingsFixture f;
    f.network->expensive = true;
    ASSERT_TRUE(f.prefs->wifiOnly());

    ASSERT_TRUE(f.press(kMedium, ModelAction::download));
    QMessageBox* box = f.modelsPane().cellularConsent();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), "Whisper Medium");
    EXPECT_EQ(box->informativeText().toStdString(), f.localizer->raw("tr_err_wifi_required"));
    answer(box, "cancel");
    EXPECT_FALSE(f.models->cellularAsk());
    spin(std::chrono::milliseconds(50));
    EXPECT_EQ(f.installer->callCount(), 0u);
    EXPECT_EQ(f.modelsPane().cellularConsent(), nullptr);

    // A question dropped elsewhere closes the dialog without downloading.
    ASSERT_TRUE(f.press(kMedium, ModelAction::download));
    ASSERT_NE(f.modelsPane().cellularConsent(), nullptr);
    f.models->dismissCellular();
    EXPECT_EQ(f.modelsPane().cellularConsent(), nullptr);
    EXPECT_EQ(f.installer->callCount(), 0u);

    ASSERT_TRUE(f.press(kMedium, ModelAction::download));
    answer(f.modelsPane().cellularConsent(), "download");
    EXPECT_EQ(f.call("medium")->modelId, kMedium) << "consent downloads despite the metered network";
    EXPECT_FALSE(f.models->cellularAsk());

    // Without the Wi-Fi-only setting nothing is asked.
    f.prefs->setWifiOnly(false);
    ASSERT_TRUE(f.press(kTiny, ModelAction::download));
    EXPECT_EQ(f.modelsPane().cellularConsent(), nullptr);
    EXPECT_EQ(f.call("tiny")->modelId, kTiny);
}

TEST(SettingsModels, FailedDownloadToastsEachTime) {
    SettingsFixture f;
    std::vector<std::string> toasts;
    QObject::connect(&f.router, &app::Router::toastTextChanged, [&] {
        if (f.router.toastText() && *f.router.toastText() != "-") toasts.push_back(*f.router.toastText());
    });
    for (size_t attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(f.press(kTiny, ModelAction::download));
        f.end("tiny", std::string("connection reset"), attempt);
        ASSERT_TRUE(waitUntil([&] { return toasts.size() == attempt + 1; }));
        EXPECT_EQ(toasts.back(), "Download failed: connection reset");
        EXPECT_FALSE(f.models->lastError()) << "cleared, so the same failure toasts again";
        EXPECT_TRUE(f.find<QLabel>("toast")->isVisible());
        ASSERT_TRUE(waitUntil([&] { return !f.row("tiny").fraction; }));
        EXPECT_EQ(actionsOf(f.row("tiny")), std::vector<ModelAction>{ModelAction::download});
        // Another text in between, so that the same failure's toast shows as a change.
        f.router.toast("-");
    }
}

TEST(SettingsModels, KeyboardRunsTheRowsButtons) {
    SettingsFixture f(16, {"medium"});
    f.window->showTab(app::SettingsWindow::models);
    auto* list = f.modelsPane().listOf(kTiny);
    const auto* rows = list->model();
    list->setFocus();
    auto select = [&](const std::string& id) {
        for (int i = 0; i < rows->rowCount(); ++i)
            if (f.modelsPane().row(id) == &static_cast<const app::ModelList*>(rows)->row(i))
                list->setCurrentIndex(rows->index(i, 0));
    };
    // Return: the row's first button that is not a removal.
    select(kTiny);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(f.call("tiny")->modelId, kTiny);
    ASSERT_TRUE(waitUntil([&] { return f.row("tiny").fraction.has_value(); }));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !f.row("tiny").fraction; })) << "Return on a download cancels it";
    // Delete: the removal, after the confirmation.
    select(kMedium);
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_NE(f.modelsPane().removeConfirmation(), nullptr);
    answer(f.modelsPane().removeConfirmation(), "remove");
    EXPECT_EQ(f.installer->uninstalled(), std::vector<std::string>{kMedium});
}
