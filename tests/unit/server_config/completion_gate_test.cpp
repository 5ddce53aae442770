/*
 * Tests completion_gate, which is built with a part count and a done callback and receives one
 * part_done per part: null for success, error text for a failure. done must run exactly once. It
 * runs with the first error as soon as that arrives, or with null after every part has succeeded.
 * The recorder turns each done call into a vector entry so that whole call sequences can be
 * compared. Later tests call part_done from inside done, and destroy the gate inside done, to
 * cover reentry during the callback.
 */
#include "server_config/completion_gate.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Each call: the error text, or nullopt for a null error.
using calls = std::vector<std::optional<std::string>>;

// Captures out by reference, so the vector must outlive the gate. A null error becomes nullopt,
// which keeps success distinct from an empty message.
completion_gate::done_fn recorder(calls& out)
{
    return [&out](const char* error) {
        out.push_back(error ? std::optional<std::string>(error) : std::nullopt);
    };
}

struct gate_case {
    const char* name;
    std::vector<const char*> reports;  // null = success
    calls expected;
};

class CompletionGateOrder : public testing::TestWithParam<gate_case> {};

// Even when done ran early on an error, every later report still counts down: pending ends at 0
// and fired stays true.
TEST_P(CompletionGateOrder, CallsDoneOnceWithTheFirstErrorOrSuccess)
{
    const auto& c = GetParam();
    calls got;
    completion_gate gate(4, recorder(got));
    for (const char* r : c.reports)
        gate.part_done(r);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(gate.pending(), 0);
    EXPECT_TRUE(gate.fired());
}

// In failure_last, three successes do not fire, and the fourth report's error is what done
// receives. In failure_between, "mid" fires at once and the later "again" is dropped.
INSTANTIATE_TEST_SUITE_P(
    Reports, CompletionGateOrder,
    testing::Values(gate_case{"all_succeed", {nullptr, nullptr, nullptr, nullptr}, {std::nullopt}},
                    gate_case{"all_fail", {"e1", "e2", "e3", "e4"}, {"e1"}},
                    gate_case{"failure_last", {nullptr, nullptr, nullptr, "late"}, {"late"}},
                    gate_case{"failure_between", {nullptr, "mid", nullptr, "again"}, {"mid"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CompletionGate, NoCallBeforeEveryPartSucceeded)
{
    calls got;
    completion_gate gate(4, recorder(got));
    // One of the four parts is still outstanding.
    for (int i = 0; i < 3; ++i)
        gate.part_done(nullptr);
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(gate.fired());
}

// A modal loop inside done delivers the other reports before done returns.
TEST(CompletionGate, ReportsFromInsideDoneDoNotCallItAgain)
{
    calls got;
    std::unique_ptr<completion_gate> gate;
    gate = std::make_unique<completion_gate>(4, [&](const char* error) {
        got.push_back(error ? std::optional<std::string>(error) : std::nullopt);
        if (got.size() > 1)
            return;  // a second call already shows the fault
        // These three reports bring the count to four while the first call is still running. The
        // nested error must not cause a second call, and pending must still reach 0.
        gate->part_done("nested failure");
        gate->part_done(nullptr);
        gate->part_done(nullptr);
    });
    gate->part_done("first");
    EXPECT_EQ(got, calls{"first"});
    EXPECT_EQ(gate->pending(), 0);
}

TEST(CompletionGate, LastSuccessFromInsideDoneOfAnErrorGivesNoNull)
{
    calls got;
    std::unique_ptr<completion_gate> gate;
    gate = std::make_unique<completion_gate>(2, [&](const char* error) {
        got.push_back(error ? std::optional<std::string>(error) : std::nullopt);
        // The only other part succeeds while done is running for "boom". The gate must not then
        // also report success with null.
        if (got.size() == 1)
            gate->part_done(nullptr);
    });
    gate->part_done("boom");
    EXPECT_EQ(got, calls{"boom"});
}

TEST(CompletionGate, DoneMayDestroyTheGate)
{
    int count = 0;
    std::unique_ptr<completion_gate> gate;
    gate = std::make_unique<completion_gate>(2, [&](const char*) {
        ++count;
        // Destroys the gate while its part_done is still on the stack. The test passes only if
        // part_done touches no member after calling done.
        gate.reset();
    });
    gate->part_done("boom");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(gate, nullptr);
}

}  // namespace
