/*
 * Tests kill_point, which calls a supplied handler when a named point is reached for the armed
 * number of times. arm_from_environment reads a spec such as "a#3" from RUZEVOD_KILL_AT and
 * removes the variable, each stop fires once, and arm starts the count again.
 */
#include "foundation/kill_point.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Walks a road of points and returns where the armed arrival stopped it.
std::string stop_on(const std::vector<std::string>& road)
{
    for (const auto& p : road) {
        try {
            kill_point::reached(p);
        } catch (const std::string& hit) {
            return hit;
        }
    }
    return "<none>";
}

void throw_name(const std::string& p)
{
    // Throwing the point name plus "!" lets stop_on report which arrival fired.
    throw p + "!";
}

TEST(KillPoint, ArmsTheNthArrivalFromTheEnvironmentOnceAndClearsIt)
{
    const std::vector<std::string> road = {"a", "b", "a", "c", "a", "b"};
    // "*#4" counts arrivals at any point, so the fourth, "c", stops; "a#4" never stops because the
    // road reaches "a" only three times; a zero or non-numeric count stops nothing.
    struct row {
        const wchar_t* spec;  // nullptr: the variable is not set
        const char* stop;
    } rows[] = {
        {nullptr, "<none>"}, {L"b", "b!"},     {L"a#3", "a!"},     {L"*#4", "c!"},
        {L"a#4", "<none>"},  {L"d", "<none>"}, {L"a#0", "<none>"}, {L"a#x", "<none>"},
    };
    for (const auto& r : rows) {
        SetEnvironmentVariableW(L"RUZEVOD_KILL_AT", r.spec);
        kill_point::arm_from_environment(throw_name);
        EXPECT_EQ(GetEnvironmentVariableW(L"RUZEVOD_KILL_AT", nullptr, 0), 0u) << "not passed on to children";
        EXPECT_EQ(stop_on(road), r.stop) << (r.spec ? std::string(r.spec, r.spec + wcslen(r.spec)) : "unset");
        // One shot: after the stop the rest of the road runs through.
        if (std::string(r.stop) != "<none>") {
            EXPECT_FALSE(kill_point::armed());
        }
        kill_point::arm("", 0);
    }
}

TEST(KillPoint, RearmingStartsTheCountAgain)
{
    kill_point::arm("a", 2, throw_name);
    // One arrival at "a" with a count of 2 does not stop.
    EXPECT_EQ(stop_on({"a"}), "<none>");
    // Re-arming resets the count, so the later single "a" is the second arrival after this call
    // and stops, while the "b" between them is not counted.
    kill_point::arm("a", 2, throw_name);
    EXPECT_EQ(stop_on({"a", "b"}), "<none>");
    EXPECT_EQ(stop_on({"a"}), "a!");
    kill_point::arm("", 0);
}

}  // namespace
