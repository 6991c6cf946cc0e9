/*
 * Checks the printed study against exact text and single notes. Both tests start from example(), a
 * study filled in by hand without running the model; the second changes it to reach the wordings
 * for missing or unusual data.
 */
#include "FanCore/WhatIf/StudyText.h"

#include <gtest/gtest.h>

using namespace WhatIf;

namespace {

// Figures chosen to show both outcomes of the warning: the limit is 91.2 + 0.5 = 91.7 °C, so quiet
// at 95.04 warns and max at 80.1 does not. The traces stay empty because the text reads the
// figures alone.
Study example() {
    Study s;
    s.hours = 24;
    s.seconds = 86000;
    s.pieces = 3;
    s.learnt.errorRMS = 0.43;
    s.learnt.errorWorst = 2.06;
    s.learnt.hottestLogged = 91.2;
    s.learnt.heavyFrom = 98;
    s.learnt.heavyUntil = 95;
    s.user = Settings(Mode::balanced, 20, true, std::string(Curve::defaultText));
    s.realFigures = {91.2, 60.55, 12, 31.4, 300};
    s.modelledFigures = {90.8, 60.3, 9, 30.6, 280};
    s.outcomes.push_back(
        {{"quiet", Settings(Mode::quiet, 0, true, "")}, {}, {95.04, 64.2, 130, 19.5, 40}});
    s.outcomes.push_back(
        {{"max", Settings(Mode::max, 0, true, "")}, {}, {80.1, 50.0, 0, 100, 86000}});
    return s;
}

} // namespace

// Compares the whole output, so spacing and rounding are checked too. A mean of 60.55 prints as
// 60.5 because the nearest double lies just below it, and 19.5, which is exact, goes to the even
// 20.
TEST(StudyText, PrintsEachPredictionBesideTheModelsFigureForWhatRan) {
    EXPECT_EQ(studyText(example()),
              "What if, last 24 h: 86000 s of log in 3 pieces (gaps skipped); the model's error "
              "0.4 °C RMS, 2.1 °C at worst\n"
              "\n"
              "setting          peak °C      mean °C      heavy s  mean fan %  fans > 80 % s\n"
              "what really ran  91.2         60.5         12       31          300\n"
              "quiet            95.0 [90.8]  64.2 [60.3]  130 [9]  20 [31]     40 [280]\n"
              "max              80.1 [90.8]  50.0 [60.3]  0 [9]    100 [31]    86000 [280]\n"
              "\n"
              "[…] = the model's own figure for what really ran: its error on your data.\n"
              "What really ran is replayed with each second's logged mode and your settings' "
              "floor 20 % and boost on, which the log does not keep.\n"
              "warning: quiet would run the chip to 95.0 °C, hotter than anything in the log "
              "(91.2 °C): the model extrapolates there.\n");
}

TEST(StudyText, SaysWhatItCannotKnow) {
    Study s = example();
    s.hours = 0.5;
    s.pieces = 1;
    // Without a known start of heavy pressure the model's counts are absent, while the logged
    // count is a true 0; the table must keep the two apart.
    s.learnt.heavyFrom.reset();
    s.realFigures.heavy = 0;
    s.modelledFigures.heavy.reset();
    s.outcomes[0].figures.heavy.reset();
    // Leaves quiet as the one setting that can warn, so the note counts below depend on its peak
    // alone.
    s.outcomes.pop_back();
    s.unsteered = 120;
    s.customSeconds = 5;
    s.user.customCurve = "50:0,70:100";
    s.user.loadBoost = false;
    const std::string text = studyText(s);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "What if, last 0.5 h: 86000 s of log in 1 piece; the model's error 0.4 °C RMS, "
              "2.1 °C at worst");
    EXPECT_NE(text.find("quiet            95.0 [90.8]  64.2 [60.3]  – [–]"), std::string::npos)
        << text;
    const auto notes = studyNotes(s);
    // The two fixed notes, the unsteered seconds, the unknown heavy pressure and the warning for
    // quiet.
    ASSERT_EQ(notes.size(), 5u);
    EXPECT_EQ(notes[1], "What really ran is replayed with each second's logged mode and your "
                        "settings' floor 20 % and boost off and custom curve 50:0,70:100, which "
                        "the log does not keep.");
    EXPECT_EQ(notes[2], "120 s in which the fans were left to macOS are replayed with their "
                        "logged speed; each setting tried steers them there too.");
    EXPECT_EQ(notes[3], "Heavy pressure never showed in the log, so the model cannot tell where "
                        "it starts: its seconds show as –.");
    // Within half a degree of the log's hottest is no extrapolation worth a
    // warning.
    s.outcomes[0].figures.peak = 91.65;
    // The limit is still 91.7, so 91.65 drops the warning and leaves four notes, and 91.75 brings
    // it back.
    EXPECT_EQ(studyNotes(s).size(), 4u);
    s.outcomes[0].figures.peak = 91.75;
    EXPECT_EQ(studyNotes(s).size(), 5u);
}
