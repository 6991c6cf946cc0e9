/*
 * Replays fixed sequences of calls on a fresh Backoff and checks the answers at made-up times, so
 * no test has to wait. The table test also counts the failures itself and compares that count, and
 * the end of the period, with the object's public fields. A second test takes one object through
 * eight failures in a row to pin down the whole list of delays.
 */
#include "FanCore/Control/Backoff.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

enum class Event { failed, blocked, succeeded, reset };

/// One call at second `t`: for failed, the answer expected (absent below the
/// threshold); for blocked, 1 when blocked and 0 when not.
struct Call {
    Event event;
    double t;
    std::optional<double> want;
};

// Builds a time from a default Moment instead of a clock, so a case can place a call exactly on
// the end of a period.
Moment at(double t) {
    return later(Moment{}, t);
}

} // namespace

TEST(Backoff, AnswersRecordedCalls) {
    const std::nullopt_t none = std::nullopt;
    // In the first case the failure at 2 gets 30, so the period ends at 32: 31 is blocked and 32
    // is not. The failures at 102 to 104 fall inside running periods and still count, and the last
    // one moves the end to 104 + 300 = 404.
    const std::pair<std::string, std::vector<Call>> cases[] = {
        {"periods begin at the third failure",
         {{Event::blocked, 0, 0},
          {Event::failed, 0, none},
          {Event::blocked, 0.5, 0},
          {Event::failed, 1, none},
          {Event::failed, 2, 30},
          {Event::blocked, 31, 1},
          {Event::blocked, 32, 0},
          {Event::failed, 40, 60},
          {Event::blocked, 99, 1},
          {Event::blocked, 100, 0},
          {Event::failed, 101, 120},
          {Event::failed, 102, 300},
          {Event::failed, 103, 300},
          {Event::failed, 104, 300},
          {Event::blocked, 403.9, 1},
          {Event::blocked, 404, 0}}},
        {"a success starts the count again",
         {{Event::failed, 0, none},
          {Event::failed, 1, none},
          {Event::failed, 2, 30},
          {Event::failed, 3, 60},
          {Event::succeeded, 4, none},
          {Event::blocked, 5, 0},
          {Event::failed, 6, none},
          {Event::failed, 7, none},
          {Event::failed, 8, 30},
          {Event::blocked, 37, 1}}},
        {"a reset forgets the period",
         {{Event::failed, 0, none},
          {Event::failed, 1, none},
          {Event::failed, 2, 30},
          {Event::reset, 3, none},
          {Event::blocked, 4, 0},
          {Event::failed, 5, none}}},
        {"a new period replaces the old one",
         {{Event::failed, 0, none},
          {Event::failed, 0, none},
          {Event::failed, 0, 30},
          {Event::failed, 1, 60},
          {Event::blocked, 60.5, 1},
          {Event::blocked, 61, 0}}},
    };
    for (const auto& [name, calls] : cases) {
        Backoff backoff;
        int failures = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            const Call& call = calls[i];
            const std::string where = name + ", call " + std::to_string(i);
            switch (call.event) {
            case Event::failed:
                ++failures;
                EXPECT_EQ(backoff.failed(at(call.t)), call.want) << where;
                // The end is counted from this failure, not from the old end: in the last case 30
                // gives way to 1 + 60 = 61.
                if (call.want) {
                    EXPECT_EQ(backoff.until, at(call.t + *call.want)) << where;
                }
                break;
            case Event::blocked:
                // A blocked call must have want set, as it is read without a check.
                EXPECT_EQ(backoff.blocked(at(call.t)), *call.want == 1) << where;
                break;
            case Event::succeeded:
                backoff.succeeded();
                failures = 0;
                break;
            case Event::reset:
                backoff.reset();
                failures = 0;
                break;
            }
            EXPECT_EQ(backoff.failures, failures) << where;
            // A count of zero must go with no period, also before the first failure.
            if (failures == 0) {
                EXPECT_EQ(backoff.until, std::nullopt) << where;
            }
        }
    }
}

TEST(Backoff, SeventhAndEighthFailuresWaitTheLongest) {
    Backoff backoff;
    std::vector<std::optional<double>> answers;
    for (int i = 0; i < 8; ++i)
        answers.push_back(backoff.failed(at(i)));
    const std::vector<std::optional<double>> want = {std::nullopt, std::nullopt, 30,  60,
                                                     120,          300,          300, 300};
    EXPECT_EQ(answers, want);
}
