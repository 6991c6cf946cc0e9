/*
 * Checks the curve and load limit that each mode yields, then that the curve of mode max gives 100
 * below, between and above its points.
 */
#include "FanCore/Control/Profile.h"

#include <gtest/gtest.h>

namespace {

Settings with(Mode mode, std::string curve = "45:0,60:25,75:60,85:100") {
    return Settings(mode, 0, true, std::move(curve));
}

} // namespace

TEST(Profile, OfEachMode) {
    // A custom text that fails to parse changes only the curve: the load limit is 30 either way.
    const std::pair<Settings, std::optional<Profile>> cases[] = {
        {with(Mode::automatic), std::nullopt},
        {with(Mode::quiet), Profile{Curve::parse("50:0,65:20,80:55,90:100"), 15}},
        {with(Mode::balanced), Profile{Curve::parse("45:0,60:25,75:60,85:100"), 30}},
        {with(Mode::performance), Profile{Curve::parse("40:15,55:45,70:85,80:100"), 50}},
        {with(Mode::max), Profile{Curve({{0, 100}, {1, 100}}), 100}},
        {with(Mode::custom, "40:0,70:100"), Profile{Curve::parse("40:0,70:100"), 30}},
        {with(Mode::custom, "60:10"), Profile{Curve::defaultCurve(), 30}},
        {with(Mode::custom, "45:0,60:nan"), Profile{Curve::defaultCurve(), 30}},
    };
    for (const auto& [settings, want] : cases) {
        EXPECT_EQ(Profile::of(settings), want) << modes::rawValue(settings.mode);
    }
}

TEST(Profile, MaxIsFullAtEveryTemperature) {
    const auto profile = Profile::of(with(Mode::max));
    ASSERT_TRUE(profile);
    // -20 and 120 lie outside the curve's points at 0 and 1, so its end values must hold there.
    for (double temp : {-20.0, 0.0, 0.5, 1.0, 60.0, 120.0}) {
        EXPECT_EQ(profile->curve.percentAt(temp), 100) << temp;
    }
}
