// The composition root: what it installs behind the shared accessors, how the
// services reach each other through it, and its teardown.
#include <gtest/gtest.h>

#include "app/router.h"
#include "app/services.h"
#include "app_fixture.h"
#include "library/library.h"
#include "study/study_store.h"
#include "transcription/live_transcriber.h"
#include "transcription/speech_models.h"
#include "transcription/transcriber.h"

namespace quorilo::app {
namespace {

TEST(Services, SharedAccessorsHandOutWhatTheRootBuiltUntilItIsGone) {
    {
        test::AppFixture app;
        Services& s = app.services();
        EXPECT_EQ(&Services::shared(), &s);
        EXPECT_EQ(&Router::shared(), &s.router());
        EXPECT_EQ(&study::StudyStore::shared(), &s.study());
        EXPECT_EQ(&transcription::SpeechModels::shared(), &s.speechModels());
        EXPECT_EQ(&transcription::Transcriber::shared(), &s.transcriber());
        EXPECT_EQ(&transcription::LiveTranscriber::shared(), &s.live());
        EXPECT_EQ(s.library().paths().root(), app.dir.path() / "data");
    }
    EXPECT_FALSE(Services::exists());
    EXPECT_THROW(Router::shared(), std::logic_error);
    EXPECT_THROW(transcription::Transcriber::shared(), std::logic_error);
    EXPECT_THROW(transcription::SpeechModels::shared(), std::logic_error);
    EXPECT_THROW(transcription::LiveTranscriber::shared(), std::logic_error);
    EXPECT_THROW(study::StudyStore::shared(), std::logic_error);
}

TEST(Services, TheStudyStoreIsTheLibrarysPruner) {
    test::AppFixture app;
    const int64_t kept = app.addNote("kept", 1'000);
    const int64_t gone = app.addNote("gone", 2'000);
    app.services().study().addCards(kept, {{"kept front", "back"}});
    app.services().study().addCards(gone, {{"gone front", "back"}});
    app.services().library().deleteForever({gone});
    const auto& cards = app.services().study().data().cards;
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].noteId, kept);
}

}  // namespace
}  // namespace quorilo::app
