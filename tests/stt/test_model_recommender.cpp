/*
 * Checks how ModelRecommender picks one model from a list of candidates. Rows that need more
 * memory than the machine has, or whose language list lacks the wanted language, drop out first;
 * the rest are scored for a goal, with small bonuses for being installed and for naming the
 * language. The highest score wins and a tie goes to the earlier row. Most tests go through
 * pick(), which wraps the call and returns a variant name; a few call score() to pin the exact
 * numbers.
 */
#include <gtest/gtest.h>

#include "stt/model_recommender.h"

using namespace quorilo::stt;
using Tier = ModelDescriptor::Tier;
using MC = DeviceProfile::MemoryClass;
using ModelRecommender::Goal;

namespace {
// The defaults keep memory and language from filtering anything, and a size other than 0 keeps the
// row from counting as built-in.
ModelDescriptor row(std::string variant, Tier quality, Tier speed, MC minMemory = MC::low, int64_t size = 100,
                    std::optional<std::vector<std::string>> languages = std::nullopt) {
    return ModelDescriptor{"whispercml", std::move(variant), "", size, std::move(languages), quality,
                           speed,        minMemory,          ""};
}
DeviceProfile machine(double gb) {
    DeviceProfile p;
    p.physicalMemoryGB = gb;
    return p;
}
// The result is a bare variant, but installed takes full ids. The ladder's variants contain a
// slash themselves, so such an id reads "whispercml/fast/accurate".
std::string pick(const std::vector<ModelDescriptor>& candidates, double gb,
                 std::optional<std::string> language, Goal goal = Goal::balanced,
                 std::set<std::string> installed = {}) {
    auto m = ModelRecommender::recommend(candidates, machine(gb), language, goal, installed);
    return m ? m->variant : "<none>";
}

// The catalog's tier pairs with rising memory needs.
const std::vector<ModelDescriptor> ladder{
    row("tiny/best", Tier::tiny, Tier::best, MC::low),
    row("fast/accurate", Tier::fast, Tier::accurate, MC::low),
    row("balanced/balanced", Tier::balanced, Tier::balanced, MC::low),
    row("accurate/balanced", Tier::accurate, Tier::balanced, MC::medium),
    row("best/fast", Tier::best, Tier::fast, MC::high),
    row("best/tiny", Tier::best, Tier::tiny, MC::veryHigh),
};
}  // namespace

TEST(ModelRecommender, BalancedPicksPerMachine) {
    // The four sizes fall into the classes low, medium, high and veryHigh. At 16 GB best/tiny fits
    // as well, but its 6.0 loses to the 7.0 of best/fast, so more memory does not change the pick.
    const std::pair<double, const char*> cases[] = {
        {2, "balanced/balanced"},
        {4, "accurate/balanced"},
        {6, "best/fast"},
        {16, "best/fast"},
    };
    for (const auto& [gb, expected] : cases) EXPECT_EQ(pick(ladder, gb, std::nullopt), expected) << gb;

    // The balanced scores of the catalog's pairs.
    const std::pair<size_t, double> scores[] = {{0, 4.0}, {1, 4.5}, {2, 5.0}, {3, 6.5}, {4, 7.0}, {5, 6.0}};
    // The values fit 1.5 times quality plus speed, with tiers counted from 0: accurate/balanced is
    // 1.5 * 3 + 2 = 6.5.
    for (const auto& [i, score] : scores)
        EXPECT_DOUBLE_EQ(ModelRecommender::score(ladder[i], Goal::balanced, std::nullopt, false), score) << i;

    // Installed counts 0.75: 4.5 + 0.75 beats 5.0 on a low machine.
    EXPECT_EQ(pick(ladder, 2, std::nullopt, Goal::balanced, {"whispercml/fast/accurate"}), "fast/accurate");
}

TEST(ModelRecommender, MemoryFilterAndEmptyResults) {
    EXPECT_EQ(pick({}, 16, std::nullopt), "<none>");
    // 3.4 GB still counts as low, so the only row is filtered out and there is no fallback to a
    // model that does not fit.
    EXPECT_EQ(pick({row("big", Tier::best, Tier::best, MC::medium)}, 3.4, std::nullopt), "<none>");
    // A high machine never gets a veryHigh row, however good it is.
    std::vector<ModelDescriptor> two{row("huge", Tier::best, Tier::best, MC::veryHigh),
                                     row("ok", Tier::tiny, Tier::tiny, MC::high)};
    // These two lines hold the border of veryHigh at 7.5 GB, with the lower value just outside it.
    EXPECT_EQ(pick(two, 7.49, std::nullopt), "ok");
    EXPECT_EQ(pick(two, 7.5, std::nullopt), "huge");
}

TEST(ModelRecommender, GoalsBonusesAndTies) {
    std::vector<ModelDescriptor> pair{row("tiny/best", Tier::tiny, Tier::best),
                                      row("best/tiny", Tier::best, Tier::tiny)};
    // The same two rows swap places with the goal alone; neither has a bonus, so only the tiers
    // count.
    EXPECT_EQ(pick(pair, 16, std::nullopt, Goal::fastest), "tiny/best");       // 8.0 against 4.0
    EXPECT_EQ(pick(pair, 16, std::nullopt, Goal::mostAccurate), "best/tiny");  // 12.0 against 1.2
    EXPECT_DOUBLE_EQ(ModelRecommender::score(pair[0], Goal::mostAccurate, std::nullopt, false), 1.2);

    // A built-in row counts as installed once, even when listed as installed too.
    auto builtIn = row("system", Tier::accurate, Tier::best, MC::low, 0);
    // 1.5 * 3 + 4 = 8.5, plus 0.75 once, is 9.25; counting the bonus twice would give 10.
    EXPECT_DOUBLE_EQ(ModelRecommender::score(builtIn, Goal::balanced, std::nullopt, true), 9.25);

    // Equal scores: the earlier candidate.
    std::vector<ModelDescriptor> tie{row("first", Tier::fast, Tier::fast),
                                     row("second", Tier::fast, Tier::fast)};
    // Both score 2.5, so the order of the candidates is part of the input and callers must keep it
    // stable.
    EXPECT_EQ(pick(tie, 16, std::nullopt), "first");

    // A language its list names wins by 0.25; a list without it filters the row out.
    std::vector<ModelDescriptor> lang{
        row("any", Tier::balanced, Tier::balanced),
        row("pt", Tier::balanced, Tier::balanced, MC::low, 100, std::vector<std::string>{"pt"}),
        row("en", Tier::best, Tier::best, MC::low, 100, std::vector<std::string>{"en"}),
    };
    // "pt" gets 5.0 + 0.25 against 5.0 for "any". The "en" row would reach 10.0 on its tiers but
    // is filtered out before scoring.
    EXPECT_EQ(pick(lang, 16, "pt-BR"), "pt");
    // Without a language lists neither filter nor score.
    EXPECT_EQ(pick(lang, 16, std::nullopt), "en");
    // A filtered row is not brought back when it is the only candidate.
    EXPECT_EQ(pick({lang[2]}, 16, "de"), "<none>");
}

TEST(ModelRecommender, GoalNames) {
    // The count makes a new goal show up here, and the loop then checks that its name reads back
    // to the same value.
    EXPECT_EQ(ModelRecommender::allGoals.size(), 3u);
    for (Goal g : ModelRecommender::allGoals)
        EXPECT_EQ(ModelRecommender::goalFromString(ModelRecommender::toString(g)), g);
    EXPECT_EQ(ModelRecommender::goalFromString("mostAccurate"), Goal::mostAccurate);
    // Names are matched with their exact case, and an unknown one gives nothing instead of a
    // default goal.
    EXPECT_EQ(ModelRecommender::goalFromString("Balanced"), std::nullopt);
}
