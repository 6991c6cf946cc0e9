/*
 * Checks curve parsing, validation, interpolation and the rpm mapping through tables of inputs and
 * expected results. Valid texts are compared by their points, and invalid ones by the exact
 * message through parse, tryParse and parsed alike. Further tests build curves straight from
 * points, read percentages at and beyond the ends, and feed in very long or non-text input.
 */
#include "FanCore/Curve/Curve.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Points = std::vector<Curve::Point>;

} // namespace

TEST(Curve, ParsesTexts) {
    // Empty parts between separators vanish, so doubled or trailing commas and a doubled colon
    // still parse. Exponents, hexadecimal (0x10 is 16) and infinities are accepted as
    // temperatures.
    const std::pair<std::string, Points> cases[] = {
        {"45:0,60:25,75:60,85:100", {{45, 0}, {60, 25}, {75, 60}, {85, 100}}},
        {"45:0,,60:25,", {{45, 0}, {60, 25}}},
        {"45::0,60:25", {{45, 0}, {60, 25}}},
        {",,62.5:40,1e2:100", {{62.5, 40}, {100, 100}}},
        {"-10:0,0x10:100", {{-10, 0}, {16, 100}}},
        {"-inf:0,inf:100", {{-kInf, 0}, {kInf, 100}}},
    };
    for (const auto& [input, want] : cases) {
        EXPECT_EQ(Curve::parse(input).points(), want) << input;
        // Curve equality compares the points, so this also shows that text and a ready point list
        // lead to the same curve.
        EXPECT_EQ(Curve::tryParse(input), Curve(want)) << input;
    }
}

TEST(Curve, RejectsTextsWithTheExactMessage) {
    // Several rows break more than one rule and pin which is reported: x:0 wins over the falling
    // temperatures after it, '::' over the later 120, and in 60:0,50:120 the percentage wins over
    // the order.
    const std::pair<std::string, std::string> cases[] = {
        {"45:0, 60:25", "bad curve point ' 60:25'; use TEMP:PERCENT"},
        {"45:0,60", "bad curve point '60'; use TEMP:PERCENT"},
        {"45:0,60:25:30", "bad curve point '60:25:30'; use TEMP:PERCENT"},
        {"45:0,60:25%", "bad curve point '60:25%'; use TEMP:PERCENT"},
        {"45:0,60C:25", "bad curve point '60C:25'; use TEMP:PERCENT"},
        {"x:0,60:0,50:100", "bad curve point 'x:0'; use TEMP:PERCENT"},
        {"45:0,60:20,::,70:120", "bad curve point '::'; use TEMP:PERCENT"},
        {"45:0", "curve needs at least 2 points, like 50:0,85:100"},
        {"", "curve needs at least 2 points, like 50:0,85:100"},
        {",,,", "curve needs at least 2 points, like 50:0,85:100"},
        {"60:0,50:100", "curve temperatures must rise left to right"},
        {"60:0,60:100", "curve temperatures must rise left to right"},
        {"nan:0,60:100", "curve temperatures must rise left to right"},
        {"40:0,nan:100", "curve temperatures must rise left to right"},
        {"45:0,60:120", "curve percent must be 0...100"},
        {"45:-1,60:20", "curve percent must be 0...100"},
        {"60:0,50:120", "curve percent must be 0...100"},
        {"45:nan,60:20", "curve percent must be 0...100"},
        {"45:0,60:inf", "curve percent must be 0...100"},
        {"45:0,60:1e999", "curve percent must be 0...100"},
    };
    for (const auto& [input, message] : cases) {
        try {
            Curve::parse(input);
            // Reached only when parse accepts the text; without it a wrongly accepted row would
            // pass this block unnoticed.
            ADD_FAILURE() << "parsed: " << input;
        } catch (const CurveError& error) {
            EXPECT_EQ(std::string(error.what()), message) << input;
        }
        EXPECT_EQ(Curve::tryParse(input), std::nullopt) << input;
        const auto result = Curve::parsed(input);
        // Must stop the test here, because std::get on the next line throws when the variant holds
        // a curve.
        ASSERT_TRUE(std::holds_alternative<CurveError>(result)) << input;
        EXPECT_EQ(std::string(std::get<CurveError>(result).what()), message) << input;
    }
}

TEST(Curve, ErrorsCarryTheirKind) {
    const std::pair<std::string, CurveError> cases[] = {
        {"45:0,a:b", CurveError::badPoint("a:b")},
        {"45:0", CurveError::tooFewPoints()},
        {"45:0,45:1", CurveError::notRising()},
        {"45:0,50:101", CurveError::percentOutOfRange()},
    };
    for (const auto& [input, want] : cases) {
        const auto error = std::get<CurveError>(Curve::parsed(input));
        EXPECT_EQ(error, want) << input;
        // CurveError equality looks at kind and piece but not at the message, which the
        // exact-message test covers.
        EXPECT_EQ(error.kind(), want.kind()) << input;
    }
    // The leading space belongs to the piece and must survive, since spaces are not trimmed before
    // the error is made.
    EXPECT_EQ(CurveError::badPoint(" 60:25").piece(), " 60:25");
}

TEST(Curve, PointsAreCheckedLikeTexts) {
    // The row 45:120, 30:10 breaks both the range and the order; the first point's percentage is
    // tested before any pair, so the range is reported.
    const std::pair<Points, std::optional<CurveError::Kind>> cases[] = {
        {{{45, 0}, {60, 25}}, std::nullopt},
        {{}, CurveError::Kind::tooFewPoints},
        {{{45, 0}}, CurveError::Kind::tooFewPoints},
        {{{45, 0}, {45, 10}}, CurveError::Kind::notRising},
        {{{45, 120}, {30, 10}}, CurveError::Kind::percentOutOfRange},
        {{{45, 0}, {50, 10}, {40, 101}}, CurveError::Kind::percentOutOfRange},
        {{{45, kNaN}, {50, 10}}, CurveError::Kind::percentOutOfRange},
    };
    for (const auto& [points, want] : cases) {
        // Stays absent when the constructor does not throw, which is what the valid row expects.
        std::optional<CurveError::Kind> got;
        try {
            Curve curve(points);
            EXPECT_EQ(curve.points(), points);
        } catch (const CurveError& error) {
            got = error.kind();
        }
        EXPECT_EQ(got, want) << points.size() << " points";
    }
}

TEST(Curve, PercentAtTemperatures) {
    struct Case {
        const char* curve;
        double temp;
        double want;
    };
    // The expected values repeat the operation order of percentAt, because EXPECT_EQ compares
    // doubles exactly. 67.5 lies halfway from 50 to 85 and gives 50; on the falling curve 60 gives
    // 40 - 300 / 35, about 31.4. With an infinite upper end the fraction is 20 / inf = 0, so the
    // lower percentage 10 holds; with an infinite lower end the upper percentage holds.
    const Case cases[] = {
        {"45:0,60:25,75:60,85:100", 70, 25 + ((70.0 - 60) / (75 - 60)) * (60 - 25)},
        {"45:0,60:25,75:60,85:100", 45, 0},
        {"45:0,60:25,75:60,85:100", 30, 0},
        {"45:0,60:25,75:60,85:100", 85, 100},
        {"45:0,60:25,75:60,85:100", 120, 100},
        {"45:0,60:25,75:60,85:100", 60, 25},
        {"45:0,60:25,75:60,85:100", kNaN, 100},
        {"50:0,85:100", 67.5, 50},
        {"50:40,85:10", 60, 40 + (10.0 / 35) * -30},
        {"0:100,1:100", -40, 100},
        {"0:100,1:100", 0.5, 100},
        {"0:100,1:100", 300, 100},
        {"-inf:10,50:70", 20, 70},
        {"-inf:10,inf:70", 20, 70},
        {"0:10,inf:70", 20, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Curve::parse(c.curve).percentAt(c.temp), c.want) << c.curve << " at " << c.temp;
    }
}

TEST(Curve, DefaultCurveIsTheBalancedText) {
    EXPECT_EQ(Curve::defaultCurve(), Curve::parse("45:0,60:25,75:60,85:100"));
    // Equal addresses show that repeated calls return one shared object rather than a fresh parse.
    EXPECT_EQ(&Curve::defaultCurve(), &Curve::defaultCurve());
    EXPECT_EQ(Curve::defaultText, "45:0,60:25,75:60,85:100");
}

TEST(Curve, HostileTextsGiveAMessageNotACrash) {
    std::string many;
    // Makes points at 0, 1, ... 99999, all at 50 %, with a trailing comma that must not add a
    // point.
    for (int i = 0; i < 100000; ++i)
        many += std::to_string(i) + ":50,";
    EXPECT_EQ(Curve::parse(many).points().size(), 100000u);
    // 99999.5 lies above the last temperature, so the flat end answers.
    EXPECT_EQ(Curve::parse(many).percentAt(99999.5), 50);

    // A 1 followed by 5000 zeros exceeds the range of double and is expected to read as infinity,
    // which still rises above 45.
    const std::string longNumber = "45:0,1" + std::string(5000, '0') + ":100";
    EXPECT_EQ(Curve::parse(longNumber).points().back().temp, kInf);

    // Without a comma this is a single piece, and it has no non-empty part, so the count stays 0
    // and the piece is bad.
    const std::string colons(100000, ':');
    EXPECT_EQ(std::get<CurveError>(Curve::parsed(colons)).kind(), CurveError::Kind::badPoint);

    // Bytes that are not valid UTF-8 must come through into the message unchanged.
    const std::string bytes = "45:0,\xff\xfe:\x80";
    EXPECT_EQ(std::string(std::get<CurveError>(Curve::parsed(bytes)).what()),
              "bad curve point '\xff\xfe:\x80'; use TEMP:PERCENT");
}

TEST(Rpm, MapsPercentOntoTheFanRange) {
    // Over 1000 to 4900 the span is 3900, so 25 % gives 1000 + 975 = 1975. Values outside 0...100
    // land on the nearer end, and NaN lands on the maximum.
    const std::pair<double, double> cases[] = {
        {50, 2950},   {0, 1000},    {100, 4900},   {-10, 1000}, {130, 4900},
        {kNaN, 4900}, {kInf, 4900}, {-kInf, 1000}, {25, 1975},
    };
    for (auto [percent, want] : cases)
        EXPECT_EQ(rpm(percent, 1000, 4900), want) << percent;
}
