/*
 * These tests drive a real panel over a temporary home folder and fake clocks. A test writes the
 * service's status record and the settings file, builds the panel with open(), then clicks, drags,
 * or moves the clock and calls the model's tick(). The result is read back from three places: the
 * panel's rows turned into short strings, the settings file with a count of its writes, and the
 * geometry of the widgets. The panel learns of a changed record or a passed deadline through a
 * tick or a new open(), so each change to the clock or the status file has to come before one of
 * those.
 */
#include "VentaraBar/MenuContent.h"

#include "FanCore/Shared/HeatTestLoan.h"
#include "VentaraBar/HistoryChart.h"
#include "VentaraBar/LiveModel.h"
#include "tests/TestHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;
using testhome::FakeClocks;
using testhome::TempHome;
using testhome::WriteCounter;
using Tone = MenuContent::Tone;
using TextStyle = MenuContent::TextStyle;

namespace {

namespace fs = std::filesystem;

// The primary tone gives an empty string so that describe() leaves ordinary text without brackets.
// The tone arrives as a number cast from a widget property, so a value outside the enum is
// possible; it falls past the switch and shows up as "?" in the compared row.
const char* toneName(Tone tone) {
    switch (tone) {
    case Tone::primary:
        return "";
    case Tone::secondary:
        return "secondary";
    case Tone::orange:
        return "orange";
    case Tone::red:
        return "red";
    }
    return "?";
}

// Works as toneName() does: body is the plain case and gives an empty string, and a number that is
// no TextStyle gives "?".
const char* styleName(TextStyle style) {
    switch (style) {
    case TextStyle::body:
        return "";
    case TextStyle::headline:
        return "headline";
    case TextStyle::caption:
        return "caption";
    case TextStyle::digits:
        return "digits";
    }
    return "?";
}

// One label as "text [style tone]", the brackets only for what is not plain
// body text in the primary colour. Checks that the colour shown is the tone's.
std::string describe(const MenuContent& panel, const QLabel* label) {
    // Labels that lack either property are returned as bare text, without a look at their colour.
    // The colour check is an EXPECT because gtest's fatal ASSERT cannot be used in a function that
    // returns a value; a wrong colour is reported and the row is still described.
    std::string out = label->text().toStdString();
    const QVariant style = label->property("textStyle");
    const QVariant tone = label->property("tone");
    if (!style.isValid() || !tone.isValid()) return out;
    EXPECT_EQ(label->palette().color(QPalette::Active, QPalette::WindowText),
              panel.colour(Tone(tone.toInt())))
        << out;
    std::string marks = styleName(TextStyle(style.toInt()));
    const std::string colour = toneName(Tone(tone.toInt()));
    // The space goes in only when both marks are present. A caption in orange gives " [caption
    // orange]", body text in red gives " [red]", and body text in the primary tone gives no
    // brackets.
    if (!colour.empty()) marks += (marks.empty() ? "" : " ") + colour;
    if (!marks.empty()) out += " [" + marks + "]";
    return out;
}

// A row as its labels and bars left to right: "Fan 1 | bar 0.5 | 2500 rpm [digits]".
std::string describeRow(const MenuContent& panel, QWidget* row) {
    // A row that is itself a label, such as the headline or a note, is described directly. Any
    // other row is read through its layout, where spacers and nested layouts have no widget and
    // are skipped, as are widgets that are neither a label nor a bar.
    if (auto* label = qobject_cast<QLabel*>(row)) return describe(panel, label);
    std::string out;
    QLayout* layout = row->layout();
    for (int i = 0; layout && i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        if (!widget || widget->isHidden()) continue;
        std::string part;
        if (auto* label = qobject_cast<QLabel*>(widget)) part = describe(panel, label);
        if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
            // The share is worked out in double, since two integers would divide to 0 or 1. A bar
            // filled to half its maximum prints as "0.5", a full one as "1".
            part = "bar " + QString::number(double(bar->value()) / bar->maximum()).toStdString();
        }
        if (part.empty()) continue;
        out += (out.empty() ? "" : " | ") + part;
    }
    return out;
}

// The widgets a layout shows, top to bottom.
std::vector<QWidget*> shownIn(QLayout* layout) {
    // isHidden() is true for a widget that was itself hidden, not for one whose parent is out of
    // sight, so the answer does not depend on whether the panel is on screen. isVisible() would
    // give an empty list for a panel that was built but not shown.
    std::vector<QWidget*> shown;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        if (widget && !widget->isHidden()) shown.push_back(widget);
    }
    return shown;
}

// The rows of the status section shown now, top to bottom.
std::vector<std::string> statusRows(const MenuContent& panel) {
    // The running section and the not-running section are read in turn and a hidden one is passed
    // over, so the rows tell which of them is up. The fans sit in a container of their own, which
    // is opened here so that each fan counts as a row and not the whole group as one.
    std::vector<std::string> rows;
    for (const char* name : {"alive", "notRunning"}) {
        auto* section = panel.findChild<QWidget*>(name);
        if (!section || section->isHidden()) continue;
        QLayout* layout = section->layout();
        for (int i = 0; i < layout->count(); ++i) {
            QWidget* row = layout->itemAt(i)->widget();
            if (!row || row->isHidden()) continue;
            if (row->objectName() == "fans") {
                for (QWidget* fan : shownIn(row->layout()))
                    rows.push_back(describeRow(panel, fan));
            } else {
                rows.push_back(describeRow(panel, row));
            }
        }
    }
    return rows;
}

// Rows packed as the layout says, with nothing left over: each row 10 below
// the one above, the first and the last 14 from the panel's edges, and the
// same in the status section and among the fans.
void expectPacked(const MenuContent& panel) {
    // QRect's bottom() is the last row of pixels inside, one less than top plus height, hence the
    // + 1 wherever an edge is worked out. A failed ASSERT ends this helper but not the test that
    // called it.
    const auto rows = shownIn(panel.layout());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front()->y(), MenuContent::margin);
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->y(), rows[i - 1]->geometry().bottom() + 1 + MenuContent::spacing)
            << rows[i]->objectName().toStdString();
    }
    EXPECT_EQ(rows.back()->geometry().bottom() + 1 + MenuContent::margin, panel.height());
    for (const char* name : {"alive", "notRunning", "fans"}) {
        auto* section = panel.findChild<QWidget*>(name);
        if (!section->isVisibleTo(&panel)) continue;
        const auto inside = shownIn(section->layout());
        // Starting one spacing above the top makes the first row fit the same rule as the others:
        // -10 + 10 = 0, so inside a section the first row must sit at the very top, with no margin
        // of its own.
        int bottom = -MenuContent::spacing;
        for (QWidget* row : inside) {
            EXPECT_EQ(row->y(), bottom + MenuContent::spacing) << name;
            bottom = row->geometry().bottom() + 1;
        }
        EXPECT_EQ(bottom, section->height()) << name;
    }
}

// Nothing the panel shows is cut off: every text fits its label (a wrapped
// one word by word, in the height it needs), every button and row fits the
// panel inside its margins.
void expectFits(const MenuContent& panel) {
    // Empty labels and labels not shown are left out, as they can have any size. isVisibleTo()
    // asks whether a widget would be seen if the panel were, taking the parents between them into
    // account, so the labels of a hidden section are left out too.
    for (const QLabel* label : panel.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&panel) || label->text().isEmpty()) continue;
        SCOPED_TRACE(label->text().toStdString());
        const QFontMetrics metrics = label->fontMetrics();
        const int room = label->contentsRect().width();
        // A wrapped label breaks between words, so its whole text may be wider than the label but
        // no single word may be. Its height then has to hold the lines that its present width
        // leads to.
        if (label->wordWrap()) {
            for (const QString& word : label->text().split(' ', Qt::SkipEmptyParts))
                EXPECT_LE(metrics.horizontalAdvance(word), room) << word.toStdString();
            EXPECT_LE(label->heightForWidth(label->width()), label->height());
        } else {
            EXPECT_LE(metrics.horizontalAdvance(label->text()), room);
        }
    }
    for (const QAbstractButton* button : panel.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&panel)) continue;
        EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
    }
    const QRect inside = panel.rect().marginsRemoved(QMargins(14, 14, 14, 14));
    for (const QWidget* widget : panel.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&panel)) continue;
        // A widget's own position is relative to its parent, and many widgets sit inside sections
        // and rows. Mapping the corner to the panel puts them all in one set of coordinates before
        // the margins are checked.
        const QRect place(widget->mapTo(&panel, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(inside.contains(place))
            << widget->objectName().toStdString() << " " << widget->metaObject()->className();
    }
}

// The application's font for the life of a scope.
class AppFont {
  public:
    // The font in force is stored by the initialiser, before the body replaces it; the destructor
    // puts it back. A panel meant to use the font must be built inside the scope.
    explicit AppFont(const QFont& font) : original_(QApplication::font()) {
        QApplication::setFont(font);
    }
    ~AppFont() { QApplication::setFont(original_); }

  private:
    QFont original_;
};

// A click on a radio button or check box, on its indicator.
void click(QAbstractButton* button) {
    // The position is given because mouseClick() aims at the middle by default, and a radio button
    // or check box stretched across the panel may have nothing there that takes a click. The
    // indicator is at the left edge, so 6 pixels in and half the height down lands on it.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Holds one home folder and one set of clocks for a whole test, while the model and the panel can
// be rebuilt over them as often as a test likes. Tests that go through a table of cases rely on
// this: files left by one case are still there for the next unless they are overwritten or
// removed.
class PanelTest : public ::testing::Test {
  protected:
    // The panel keeps references to the live model and the model, so the old objects go in the
    // order panel, live model, model before new ones are built. Replacing the model first would
    // leave the other two pointing at a destroyed one. The new model starts from what the files
    // hold now, so files must be written before the call. Pointers to the panel's widgets from
    // before the call are no longer valid.
    void open() {
        panel.reset();
        live.reset();
        model = std::make_unique<Model>(home.files(), time.clocks());
        live = std::make_unique<LiveModel>(*model);
        panel = std::make_unique<MenuContent>(*live);
        panel->show();
    }
    // Changes the file and nothing else. A panel that is already open shows the new record after
    // the next tick().
    void writeStatus(const Status& status) { status.write(home.statusPath()); }
    /// Opens the panel over a running service's record, changed by `record`,
    /// and the settings file `settings`.
    void openAt(const std::function<void(Status&)>& record, const char* settings) {
        // The starting record is a healthy one, in balanced mode with one fan, so a case states
        // only what differs from it. Settings are written after the record, and both before
        // open(), which reads them.
        Status changed = status(Mode::balanced);
        record(changed);
        writeStatus(changed);
        home.writeSettings(settings);
        open();
    }
    // The record is stamped with the clock's time at the call, so after advancing the clock a new
    // one must be made or its time set. The figures are uneven to show the rounding: 61.64 appears
    // as 61.6 and 12.4 as 12%. The default fan turns at 2500 of at most 5000 rpm, which is the
    // "bar 0.5" in the expected rows. Without a target the headline names no fan percentage.
    Status status(Mode mode, std::vector<Status::FanInfo> fans = {{2500, 1000, 5000}}) const {
        return Status(time.wall, 61.64, 12.4, mode, std::nullopt, false, std::move(fans));
    }

    /// An hour of the daily log up to the wall clock, as the pictures show
    /// it: a busy spell that trips the safety latch, ten minutes asleep, and
    /// the quiet mode of a rule before the user's balanced one.
    void writeLastHour() const {
        const DailyLog log(home.logFolder(), 7);
        // The temperature is carried from second to second, and so is the latch, so the loop has
        // to run forward in time. During the skipped ten minutes neither changes, and the log goes
        // on afterwards from where it stopped.
        double heat = 52;
        bool latched = false;
        for (int s = -3600; s < 0; ++s) {
            if (s >= -1500 && s < -900) continue; // asleep: the service logs nothing
            // A busy spell, then a build in the last minutes.
            const double load = s >= -2700 && s < -2100 ? 95
                                : s >= -700             ? 47 + 4 * std::sin(s / 60.0)
                                                        : 20 + 10 * std::sin(s / 300.0);
            // Each second closes 2% of the gap to the temperature that the load leads to. At a
            // load of 95 that is 35 + 61.75 = 96.75, just over the 95 that trips the latch, which
            // takes nearly three minutes to reach. The other loads stay at 51 or below, leading to
            // about 68 at most, so the hour has a single latched stretch; the screenshot test
            // asserts exactly one. Lowering the load or the factor could remove it.
            heat += (35 + load * 0.65 - heat) * 0.02;
            // The service's latch: on over 95 °C, off again below 88 °C.
            latched = latched ? heat >= 88 : heat > 95;
            // The fans' share runs from 0 at 45 degrees to 1 at 95, so 70 degrees gives 0.5. The
            // speeds below follow from it: 2317 + 5509 = 7826, the top of the range, is reached at
            // a share of 1, and the latch holds the share there while the chip cools.
            const double share = latched ? 1 : std::clamp((heat - 45) / 50, 0.0, 1.0);
            const Mode mode = s < -3000 ? Mode::quiet : Mode::balanced;
            Status record(text::fromEpochSeconds(text::epochSeconds(time.wall) + s),
                          std::round(heat * 10) / 10, load, mode, share * 100, latched,
                          {Status::FanInfo(2317 + 5509 * share, 2317, 7826),
                           Status::FanInfo(2317 + 5509 * share - 12, 2317, 7826)});
            // The rule goes with the quiet mode of the first ten minutes, seconds -3600 to -3001,
            // and is left unset for the rest of the hour.
            if (mode == Mode::quiet) record.rule = "on battery";
            // The first app changes with the load: "ffmpeg" above 50, which covers the busy spell
            // and the crests of the last minutes (47 + 4 = 51), and "Safari" otherwise. Its
            // figures scale with the load, so 95 gives 9.5 and 285.
            record.apps = std::vector<AppHeat>{
                {load > 50 ? "ffmpeg" : "Safari", std::round(load) / 10, load * 3},
                {"WindowServer", 0.8, 12}};
            log.append(record.encoded(), record.time);
        }
    }

    // Finds a button by its exact text whether or not it is shown, which lets a test ask for
    // "Custom" and check that it is hidden. An unknown text gives null.
    QAbstractButton* option(const char* text) const {
        for (auto* button : panel->findChildren<QRadioButton*>()) {
            if (button->text() == text) return button;
        }
        return nullptr;
    }
    // This and boost() take the first widget of their kind without asking for a name. They hold as
    // long as the panel has one slider and one check box; a second of either would need names
    // here.
    QSlider* slider() const { return panel->findChild<QSlider*>(); }
    QCheckBox* boost() const { return panel->findChild<QCheckBox*>(); }
    QString floorText() const { return panel->findChild<QLabel*>("floorValue")->text(); }

    // Members are destroyed from the last to the first, so the panel goes before the live model,
    // that before the model, and the clocks and the folder they were built on go last. Keep the
    // order when adding a member.
    TempHome home;
    FakeClocks time;
    std::unique_ptr<Model> model;
    std::unique_ptr<LiveModel> live;
    std::unique_ptr<MenuContent> panel;
};

} // namespace

// Each case pairs a record and a settings file with the exact rows expected, in order and with
// their styles, so an extra, missing or misplaced row fails as surely as a wrong text.
TEST_F(PanelTest, StatusRowsFollowTheRecord) {
    using Fan = Status::FanInfo;
    struct Case {
        const char* name;
        std::function<void(Status&)> record;
        const char* settings;
        std::vector<std::string> rows;
    };
    // The chip row for the figures that status() fills in, shared by the cases that change neither
    // the temperature nor the load.
    const std::string chip = "Chip 61.6\u00B0C | load 12% [secondary]";
    const Case cases[] = {
        {"one fan",
         [](Status& s) {
             // A target adds the fans' share to the headline, rounded from 45.4 to 45%. A single
             // fan is called "Fan"; numbers appear from two fans on.
             s.target = 45.4;
             s.fans = {Fan(2500, 1000, 5000, 2500)};
         },
         R"({"mode":"balanced"})",
         {"Mode: Balanced \u00B7 fans at 45% [headline]", chip,
          "Fan | bar 0.5 | 2500 rpm [digits]"}},
        {"two fans, one without a top speed, one above it",
         [](Status& s) {
             // A top speed of 0 leaves nothing to divide by, and the bar must stay empty. The
             // second fan turns faster than its stated top, 6100.4 over 5000, and its bar must
             // stop at 1 while the text still gives the real speed, rounded to 6100.
             s.fans = {Fan(1200, 0, 0), Fan(6100.4, 2317, 5000)};
         },
         R"({"mode":"balanced"})",
         {"Mode: Balanced [headline]", chip, "Fan 1 | bar 0 | 1200 rpm [digits]",
          "Fan 2 | bar 1 | 6100 rpm [digits]"}},
        {"no temperature, no fans",
         [](Status& s) {
             // A missing temperature shows as a dash and the load stays in its place. The load of
             // 99.5 rounds up to 100%.
             s.temp.reset();
             s.fans.clear();
             s.busy = 99.5;
         },
         R"({"mode":"balanced"})",
         {"Mode: Balanced [headline]", "Chip \u2013 | load 100% [secondary]"}},
        {"max is orange",
         [](Status& s) { s.mode = Mode::max; },
         R"({"mode":"max"})",
         {"Mode: MAX (fans held at full speed) [headline orange]", chip,
          "Fan | bar 0.5 | 2500 rpm [digits]"}},
        {"max while read-only is not",
         [](Status& s) {
             // Read-only takes precedence over the mode: the headline loses its orange and names
             // macOS as the one driving the fans, and the reason gets a row of its own below them.
             s.mode = Mode::max;
             s.readOnly = "Mac14,2 is not a tested model";
         },
         R"({"mode":"max"})",
         {"Read-only: macOS drives the fans [headline]", chip, "Fan | bar 0.5 | 2500 rpm [digits]",
          "Read-only: Mac14,2 is not a tested model [caption secondary]"}},
        {"the safety latch",
         [](Status& s) {
             // The latch replaces the mode in the headline and adds a red row at the end. The
             // temperature of exactly 96 also shows that one decimal is kept: "96.0".
             s.mode = Mode::quiet;
             s.safety = true;
             s.temp = 96;
         },
         R"({"mode":"quiet"})",
         {"Safety: fans at full until the chip cools below 88\u00B0C [headline orange]",
          "Chip 96.0\u00B0C | load 12% [secondary]", "Fan | bar 0.5 | 2500 rpm [digits]",
          "Safety: chip over 95\u00B0C, fans at full [red]"}},
        {"a note and an error",
         [](Status& s) {
             // Both can be present at once. Each has its own row, the note in orange above the
             // error in red.
             s.note = "custom curve \"60:10\" is invalid; running balanced";
             s.error = "asleep";
         },
         R"({"mode":"balanced"})",
         {"Mode: Balanced [headline]", chip, "Fan | bar 0.5 | 2500 rpm [digits]",
          "custom curve \"60:10\" is invalid; running balanced [caption orange]",
          "asleep [caption red]"}},
        {"a mode chosen and not followed yet",
         [](Status& s) { s.mode = Mode::automatic; },
         R"({"mode":"quiet"})",
         {"Mode: Auto (macOS drives the fans) [headline]", chip,
          "Fan | bar 0.5 | 2500 rpm [digits]", "Switching to Quiet\u2026 [caption secondary]"}},
    };
    // openAt() overwrites both files and builds a new model and panel in each pass, so no case
    // sees what the one before it left on screen.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openAt(c.record, c.settings);
        EXPECT_EQ(statusRows(*panel), c.rows);
    }
}

// No status record is written at all, which the panel must treat as a stopped service: the error
// row and the install line take the place of the running rows.
TEST_F(PanelTest, NotRunningShowsTheInstallLineAndTheControls) {
    open();
    EXPECT_EQ(statusRows(*panel),
              (std::vector<std::string>{
                  "Ventara service not running [red]",
                  "Install: cd ~/code/tolvane && sudo scripts/install-and-check.sh [caption]"}));
    const auto* install = panel->findChild<QLabel*>("install");
    EXPECT_TRUE(install->textInteractionFlags() & Qt::TextSelectableByMouse);

    // The controls still write the settings file.
    fs::create_directories(fs::path(home.settingsPath()).parent_path());
    // The counter is created right before the click, so what it counts is the saving done by the
    // panel and not the setup above.
    WriteCounter writes(home.settingsPath());
    click(option("Performance"));
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(Settings::parse(home.settingsFile().value_or(""))->mode, Mode::performance);
}

// The record on disk is left as it was; just the clock moves. Ten seconds without a newer one are
// enough for the panel to stop trusting it, and the tick is what makes the model look again.
TEST_F(PanelTest, StaleRecordsShowTheNotRunningRows) {
    writeStatus(status(Mode::balanced));
    open();
    EXPECT_EQ(statusRows(*panel).front(), "Mode: Balanced [headline]");
    time.advance(10s);
    model->tick();
    EXPECT_EQ(statusRows(*panel).front(), "Ventara service not running [red]");
}

// The row compares the chosen mode with the one in the service's record. The click changes the
// choice while the record still says auto, so the row appears; a record that says quiet takes it
// away, and the fan is the last row again.
TEST_F(PanelTest, TheSwitchingRowGoesWhenTheServiceFollows) {
    writeStatus(status(Mode::automatic));
    open();
    click(option("Quiet"));
    EXPECT_EQ(statusRows(*panel).back(), "Switching to Quiet\u2026 [caption secondary]");
    time.advance(1s);
    writeStatus(status(Mode::quiet));
    model->tick();
    EXPECT_EQ(statusRows(*panel).back(), "Fan | bar 0.5 | 2500 rpm [digits]");
}

TEST_F(PanelTest, StatusTextIsShownPlainAndBounded) {
    Status record = status(Mode::balanced);
    record.note = "<b>bold</b>\n" + std::string(1000, 'x');
    writeStatus(record);
    open();
    // The line break in the note has become a space, so the row stays one paragraph. The limit of
    // 200 counts the ellipsis, leaving 199 places for the note itself.
    const QString shown = panel->findChild<QLabel*>("note")->text();
    EXPECT_TRUE(shown.startsWith("<b>bold</b> xxx")) << shown.toStdString();
    EXPECT_EQ(shown.size(), 200);
    EXPECT_TRUE(shown.endsWith(u'\u2026'));
    // A QLabel left to detect its format could render the tags as bold text. The plain format
    // shows them as the characters they are.
    EXPECT_EQ(panel->findChild<QLabel*>("note")->textFormat(), Qt::PlainText);
}

TEST_F(PanelTest, StatusTextKeepsWholeCharactersAndShowsNoLineOrDirectionControls) {
    Status record = status(Mode::balanced);
    // The 199th and 200th UTF-16 units are one character, the 199th shown.
    record.note = std::string(198, 'a') + "\U0001F600" + std::string(10, 'b');
    // Holds a line separator (U+2028) and a right-to-left override (U+202E). Each is replaced by a
    // space; the second stands before a space that was already there, hence the two spaces in the
    // expected text.
    record.error = "fan 2\u2028stalled\u202E at 0 rpm";
    writeStatus(record);
    open();
    // Cutting after 199 units would split the emoji, which takes two. It is kept whole instead, so
    // this text comes to 198 + 2 + 1 = 201 units, one more than the limit in the test above.
    EXPECT_EQ(panel->findChild<QLabel*>("note")->text().toStdString(),
              std::string(198, 'a') + "\U0001F600\u2026");
    EXPECT_EQ(panel->findChild<QLabel*>("error")->text().toStdString(), "fan 2 stalled  at 0 rpm");
}

// The settings file holds a heat test's label and the user's own settings lie in the kept file
// beside it, the state after a heat test that ended without tidying up. Opening the panel restores
// them and says so in the last row.
TEST_F(PanelTest, WhatADeadHeatTestLeftIsPutBackAndSaid) {
    const std::string kept = HeatTestLoan::keptPath(home.settingsPath());
    home.writeSettings(R"({"mode":"max","label":"heat-test cpu max #1"})");
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before open() looks for it.
    std::ofstream(kept) << R"({"mode":"quiet"})";
    const std::string notice = "a heat test that was stopped without putting your settings back "
                               "left them in " +
                               kept + "; they are back now [caption orange]";
    open();
    EXPECT_EQ(statusRows(*panel).back(), notice);
    // With a running service the rows come from the other section. The notice has to move there as
    // well and still be the last row.
    writeStatus(status(Mode::quiet));
    model->tick();
    EXPECT_EQ(statusRows(*panel).back(), notice) << "in the place of the service's notes";
}

TEST_F(PanelTest, ModeOptionsShowCustomOnlyWhileTheModeIsCustom) {
    home.writeSettings(R"({"mode":"custom","customCurve":"40:0,70:100"})");
    open();
    std::vector<std::string> shown;
    // Hidden buttons remain children of the panel, so they are filtered out here. The expected
    // list also fixes the order in which the modes are offered.
    for (auto* button : panel->findChildren<QRadioButton*>()) {
        if (!button->isHidden()) shown.push_back(button->text().toStdString());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Auto (macOS)", "Quiet", "Balanced", "Performance",
                                               "Max", "Custom"}));
    EXPECT_TRUE(option("Custom")->isChecked());

    click(option("Max"));
    EXPECT_TRUE(option("Custom")->isHidden());
    EXPECT_TRUE(option("Max")->isChecked());
    // Leaving custom mode hides its button but must not lose the user's curve, which stays in the
    // settings file.
    EXPECT_EQ(Settings::parse(*home.settingsFile())->customCurve, "40:0,70:100");
}

// In auto the service leaves the fans to macOS, so a minimum or a boost would have no effect. The
// controls are disabled rather than hidden and take effect again in the same click that chooses
// another mode, without a tick.
TEST_F(PanelTest, AutoDisablesTheMinimumAndTheBoostUntilAnotherModeIsChosen) {
    home.writeSettings(R"({"mode":"auto","floor":25,"loadBoost":false})");
    open();
    EXPECT_FALSE(slider()->isEnabled());
    EXPECT_FALSE(panel->findChild<QWidget*>("minimum")->isEnabled());
    EXPECT_FALSE(boost()->isEnabled());
    // Disabled, they still show their values.
    EXPECT_EQ(floorText(), "25%");
    EXPECT_FALSE(boost()->isChecked());

    WriteCounter writes(home.settingsPath());
    click(option("Balanced"));
    EXPECT_TRUE(slider()->isEnabled());
    EXPECT_TRUE(boost()->isEnabled());
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(model->settings().mode, Mode::balanced);

    // Choosing the mode that is already chosen writes nothing.
    click(option("Balanced"));
    EXPECT_EQ(writes.count(), 1);

    click(boost());
    EXPECT_EQ(writes.count(), 2);
    EXPECT_TRUE(Settings::parse(*home.settingsFile())->loadBoost);
}

// Clicking the selected mode normally writes nothing. The exception is a file that does not say
// what the panel shows: it is missing, unreadable, has a curve that made the model fall back to
// balanced, or carries a heat test's label. One click then has to bring the file in line.
TEST_F(PanelTest, ChoosingTheSelectedModeRepairsTheFile) {
    struct Case {
        const char* name;
        const char* file; // null: no file
        const char* selected;
    };
    const Case cases[] = {
        {"no file", nullptr, "Auto (macOS)"},
        {"an invalid custom curve", R"({"mode":"custom","customCurve":"60:10"})", "Balanced"},
        {"text that does not read", "{ not json", "Auto (macOS)"},
        {"a heat test's label", R"({"mode":"quiet","label":"test 4"})", "Quiet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the whole folder gives the case without a file a true absence, not a leftover
        // from the case before. The settings folder is then made again for the cases that write
        // one.
        fs::remove_all(home.path() + "/Library");
        fs::create_directories(fs::path(home.settingsPath()).parent_path());
        if (c.file) home.writeSettings(c.file);
        open();
        ASSERT_TRUE(option(c.selected)->isChecked());
        // Taken after open(), so it holds what the model made of the file, including any fallback.
        // The save must write exactly that, less the label, which a user's own choice clears.
        const Settings before = model->settings();
        WriteCounter writes(home.settingsPath());
        click(option(c.selected));
        EXPECT_EQ(writes.count(), 1);
        Settings expected = before;
        expected.label.reset();
        EXPECT_EQ(home.settingsFile(), expected.encoded());
        // Once the file holds the choice, choosing it again writes nothing.
        click(option(c.selected));
        EXPECT_EQ(writes.count(), 1);
    }
}

TEST_F(PanelTest, AFailedSaveIsShownInTheNotesPlaceUntilASaveSucceeds) {
    const std::string support = home.path() + "/Library/Application Support";
    fs::create_directories(support);
    // A plain file stands where the settings folder belongs, so no settings file can be created
    // below it and each save fails with "Not a directory" for as long as it is there.
    std::ofstream(support + "/Ventara") << "in the way";
    const std::string failure = "cannot save your settings: Not a directory [caption orange]";

    // Running: in the note's place, and no "Switching to" row, as nothing
    // reaches the service.
    Status record = status(Mode::balanced);
    record.note = "settings file missing; running auto";
    writeStatus(record);
    open();
    click(option("Quiet"));
    // The choice is kept in the model although it could not be saved, so the panel goes on showing
    // what the user picked.
    EXPECT_EQ(model->settings().mode, Mode::quiet);
    EXPECT_EQ(statusRows(*panel),
              (std::vector<std::string>{
                  "Mode: Balanced [headline]", "Chip 61.6\u00B0C | load 12% [secondary]",
                  "Fan | bar 0.5 | 2500 rpm [digits]",
                  "settings file missing; running auto [caption orange]", failure}));
    // Not running: under the install line.
    time.advance(10s);
    model->tick();
    EXPECT_EQ(statusRows(*panel).back(), failure);

    // A save that succeeds clears it.
    fs::remove(support + "/Ventara");
    // With the obstacle gone there is no settings folder at all, so this save has to create it as
    // well. Success is seen twice: the failure row is gone and the file holds the mode.
    click(option("Max"));
    EXPECT_EQ(statusRows(*panel).back(),
              "Install: cd ~/code/tolvane && sudo scripts/install-and-check.sh [caption]");
    EXPECT_EQ(Settings::parse(home.settingsFile().value_or(""))->mode, Mode::max);
}

TEST_F(PanelTest, ADragStoresWholeValuesAndSavesOnceOnRelease) {
    home.writeSettings(R"({"mode":"balanced","floor":20})");
    open();
    WriteCounter writes(home.settingsPath());
    QSlider* s = slider();
    EXPECT_EQ(s->value(), 20 * MenuContent::sliderSteps);

    // Pressing and moving the handle through the slider's own calls gives exact positions, which a
    // mouse drag would not. The model must follow each move while the file waits for the release.
    s->setSliderDown(true);
    s->setSliderPosition(376); // 37.6 %
    EXPECT_EQ(model->settings().floor, 38);
    EXPECT_EQ(floorText(), "38%");
    model->tick(); // a tick during the drag leaves the handle where it is
    // The model holds 38, which would be position 380. A refresh that put the handle there now
    // would pull it from under the user's pointer.
    EXPECT_EQ(s->sliderPosition(), 376);
    s->setSliderPosition(374);
    EXPECT_EQ(model->settings().floor, 37);
    s->setSliderPosition(376);
    EXPECT_EQ(writes.count(), 0);
    // The floor is 38 again after a detour to 37, and differs from the 20 at the press, so the
    // release saves once.
    s->setSliderDown(false);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(Settings::parse(*home.settingsFile())->floor, 38);
    EXPECT_EQ(s->value(), 380) << "the handle settles on the stored value";
}

TEST_F(PanelTest, AMouseDragOfTheHandleSavesOnce) {
    home.writeSettings(R"({"mode":"balanced","floor":20})");
    open();
    WriteCounter writes(home.settingsPath());
    QSlider* s = slider();
    // The slider's own method for filling in this option is protected, so the fields that place
    // the handle are set by hand. They must match the slider's present range and value, or the
    // press would land beside the handle.
    QStyleOptionSlider handle;
    handle.initFrom(s);
    handle.orientation = Qt::Horizontal;
    handle.minimum = s->minimum();
    handle.maximum = s->maximum();
    handle.sliderPosition = handle.sliderValue = s->value();
    const QPoint from =
        s->style()->subControlRect(QStyle::CC_Slider, &handle, QStyle::SC_SliderHandle, s).center();
    QTest::mousePress(s, Qt::LeftButton, {}, from);
    // The pointer moves in steps of 5 pixels, as a real drag sends many moves, and none of them
    // may write the file.
    for (int dx = 5; dx <= 40; dx += 5)
        QTest::mouseMove(s, from + QPoint(dx, 0));
    EXPECT_EQ(writes.count(), 0);
    QTest::mouseRelease(s, Qt::LeftButton, {}, from + QPoint(40, 0));
    EXPECT_EQ(writes.count(), 1);
    const double floor = model->settings().floor;
    EXPECT_GT(floor, 20);
    // How far 40 pixels reach depends on the style and the width, so the test asks for a floor
    // above the old one and a whole number instead of a fixed value.
    EXPECT_EQ(floor, std::round(floor));
    EXPECT_EQ(Settings::parse(*home.settingsFile())->floor, floor);
}

// The slider counts tenths of a percent, so one key press has to move it ten units to get from 20
// to 21. Keys have no press and release of the handle around them, which is why each step saves at
// once.
TEST_F(PanelTest, KeysMoveTheMinimumAWholePercentAndSaveEachStep) {
    home.writeSettings(R"({"mode":"quiet","floor":20})");
    open();
    WriteCounter writes(home.settingsPath());
    slider()->setFocus();
    QTest::keyClick(slider(), Qt::Key_Right);
    EXPECT_EQ(model->settings().floor, 21);
    QTest::keyClick(slider(), Qt::Key_Right);
    EXPECT_EQ(model->settings().floor, 22);
    EXPECT_EQ(writes.count(), 2);
}

// No settings file exists beforehand, so the last check proves that neither opening the panel nor
// quitting creates one.
TEST_F(PanelTest, QuitLeavesTheSettingsAlone) {
    open();
    QSignalSpy quit(panel.get(), &MenuContent::quitRequested);
    QTest::mouseClick(panel->findChild<QPushButton*>("quit"), Qt::LeftButton);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(home.settingsFile());
}

// The sizes are written out instead of taken from the panel's constants, so a change to a constant
// has to be made here on purpose.
TEST_F(PanelTest, IsThreeHundredWideWithFourteenMargins) {
    writeStatus(status(Mode::balanced));
    open();
    EXPECT_EQ(panel->width(), 300);
    for (const char* name : {"alive", "modeChoice", "minimum", "quit"}) {
        EXPECT_EQ(panel->findChild<QWidget*>(name)->x(), 14) << name;
    }
    EXPECT_EQ(panel->findChild<QWidget*>("alive")->y(), 14);
    const QWidget* quit = panel->findChild<QWidget*>("quit");
    EXPECT_EQ(quit->y() + quit->height() + 14, panel->height());
}

// Each case opens the panel in one state, makes one change and measures straight away. A panel
// that left its resizing to the event loop would still have its old height at that point and show
// a gap or a squeezed row.
TEST_F(PanelTest, FitsItsHeightInTheRefreshThatHidesOrShowsARow) {
    struct Case {
        const char* name;
        std::function<void(Status&)> before;
        const char* settings;
        std::function<void()> change;
    };
    // Gives a change that plays the service: a second passes, a new record in the given mode is
    // written, and a tick reads it. The panel and the model are looked up through the fixture when
    // the change runs, since openAt() replaces them in between.
    const auto follow = [this](Mode mode) {
        return [this, mode] {
            time.advance(1s);
            writeStatus(status(mode));
            model->tick();
        };
    };
    const Case cases[] = {
        {"the service follows the choice", [](Status& s) { s.mode = Mode::automatic; },
         R"({"mode":"quiet"})", follow(Mode::quiet)},
        {"the latch ends",
         [](Status& s) {
             s.safety = true;
             // The note wraps over several lines, so when the latch ends, a row of uncertain
             // height disappears together with the safety row.
             s.note = "a note that runs over more than one line of the panel, as notes can do";
         },
         R"({"mode":"balanced"})", follow(Mode::balanced)},
        {"Custom goes", [](Status& s) { s.mode = Mode::custom; },
         R"({"mode":"custom","customCurve":"40:0,70:100"})", [this] { click(option("Max")); }},
        {"a row comes", [](Status&) {}, R"({"mode":"balanced"})",
         [this] { click(option("Quiet")); }},
        {"the service stops", [](Status&) {}, R"({"mode":"balanced"})",
         [this] {
             time.advance(10s);
             model->tick();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openAt(c.before, c.settings);
        expectPacked(*panel);
        const int before = panel->height();
        c.change(); // no pass of the event loop after it
        EXPECT_NE(panel->height(), before);
        expectPacked(*panel);
        // A second panel on the same live model has no earlier rows to shrink from, which makes
        // its height the reference for the one that was changed.
        MenuContent fresh(*live);
        EXPECT_EQ(panel->height(), fresh.height()) << "as tall as a panel opened now";
    }
}

TEST_F(PanelTest, GrowsToFitItsContentsAtAnyFont) {
    using Fan = Status::FanInfo;
    // The record is filled with wide figures: three digits for the temperature, the load and the
    // floor, and a five-digit fan speed. Together with the custom mode, which brings out the sixth
    // button, this asks for more room than usual.
    Status record = status(Mode::balanced);
    record.temp = 100;
    record.busy = 100;
    record.fans = {Fan(1925, 1200, 5000), Fan(17826.4, 2317, 7826)};
    record.note = "custom curve \"60:10\" is invalid; running balanced";
    writeStatus(record);
    home.writeSettings(R"({"mode":"custom","customCurve":"40:0,70:100","floor":100})");
    // The 0 stands for the application's font as it is. Larger sizes may push the panel beyond its
    // usual width, so the width is checked as a lower limit.
    for (int points : {0, 11, 13, 16}) {
        SCOPED_TRACE(points);
        QFont font = QApplication::font();
        if (points > 0) font.setPointSize(points);
        // The scope has to begin before open(), so that the panel is built and measured in this
        // font. It ends with the pass, and the next one starts from the original font again.
        AppFont scope(font);
        open();
        EXPECT_GE(panel->width(), MenuContent::panelWidth);
        expectFits(*panel);
        expectPacked(*panel);
    }
}

// One panel stays open while the number of fans goes from 8 to 9 to 5000 and down to 2. The last
// step checks that surplus rows and the counting row go away again.
TEST_F(PanelTest, ShowsAtMostEightFansAndCountsTheRest) {
    struct Case {
        size_t fans;
        std::string more; // empty: no such row
    };
    const Case cases[] = {{8, ""},
                          {9, "and 1 more fan [caption secondary]"},
                          {5000, "and 4992 more fans [caption secondary]"},
                          {2, ""}};
    writeStatus(status(Mode::balanced));
    home.writeSettings(R"({"mode":"balanced"})");
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fans);
        Status record = status(Mode::balanced);
        record.fans.assign(c.fans, Status::FanInfo(2500, 1000, 5000));
        time.advance(1s);
        // The record was made before the clock moved and would be a second old; this gives it the
        // present time.
        record.time = time.wall;
        writeStatus(record);
        model->tick();
        const auto rows = statusRows(*panel);
        // Matches rows that begin with "Fan ", so "and 1 more fan" is not counted as a fan.
        const auto fanRows = std::count_if(rows.begin(), rows.end(), [](const std::string& row) {
            return row.rfind("Fan ", 0) == 0;
        });
        EXPECT_EQ(size_t(fanRows), std::min<size_t>(c.fans, 8));
        const std::string last = c.fans >= 8 ? "Fan 8 | bar 0.5 | 2500 rpm [digits]"
                                             : "Fan 2 | bar 0.5 | 2500 rpm [digits]";
        if (c.more.empty()) {
            EXPECT_EQ(rows.back(), last);
        } else {
            EXPECT_EQ(rows.back(), c.more);
            // With the counting row at the end, the eighth fan is the last but one.
            EXPECT_EQ(rows[rows.size() - 2], last);
        }
        expectPacked(*panel);
    }
}

TEST_F(PanelTest, TheChartReadsTheLogOnOpeningAndGrowsWithEachTick) {
    const DailyLog log(home.logFolder(), 7);
    // One record for each second from 100 to 1 before now. The status record written next, stamped
    // now, makes the 101st point.
    for (int s = -100; s < 0; ++s) {
        Status record = status(Mode::balanced);
        record.time = time.wall + std::chrono::seconds(s);
        log.append(record.encoded(), record.time);
    }
    writeStatus(status(Mode::balanced));
    open();
    const auto* chart = panel->findChild<HistoryChart*>("history");
    ASSERT_TRUE(chart);
    EXPECT_TRUE(chart->isVisible());
    // A reference to the chart's own history, so the checks below see it change with the ticks.
    const auto& history = chart->history();
    EXPECT_EQ(history.points().size(), 101u) << "the log's 100 seconds and the record read";
    EXPECT_EQ(history.pieces().size(), 1u);

    // A tick reads the record the service wrote two seconds on: joined.
    const auto tick = [this](std::chrono::seconds by, bool write) {
        // The clock moves first so that a record written here carries the new time. Without a
        // write, the tick finds the old record again, which must not be added a second time.
        time.advance(by);
        if (write) writeStatus(status(Mode::balanced));
        model->tick();
    };
    tick(2s, true);
    EXPECT_EQ(history.points().size(), 102u);
    EXPECT_EQ(history.pieces().size(), 1u);
    tick(2s, false);
    EXPECT_EQ(history.points().size(), 102u) << "the same record again";
    // The service was away: no line across.
    tick(2s, false);
    // The record before this one is six seconds older, from the first of these ticks. That is too
    // long to join, so the new point begins a second piece, while the two seconds before it were
    // bridged.
    tick(2s, true);
    EXPECT_EQ(history.points().size(), 103u);
    EXPECT_EQ(history.pieces().size(), 2u);

    // Stopped, the chart goes with the rest of the service's rows; opened
    // again, it is read from the log again.
    tick(10s, false);
    EXPECT_FALSE(chart->isVisible());
    panel->hide();
    panel->show();
    // Back to the 100 records of the log. The points added by ticks came from the status file and
    // were not logged, and the last record is now too old to be added on opening.
    EXPECT_EQ(history.points().size(), 100u);
}

// Pictures of the panel in its main states, for the README: into
// $VENTARA_SCREENSHOTS when set (scripts/screenshots sets docs/), otherwise
// beside the test program in the build folder, wherever it is run from.
TEST_F(PanelTest, Screenshots) {
    const char* chosen = std::getenv("VENTARA_SCREENSHOTS");
    // A variable that is set but empty counts as not set, so the pictures do not end up in the
    // working folder by accident.
    const fs::path dir =
        chosen && *chosen
            ? fs::path(chosen)
            : fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(dir);

    using Fan = Status::FanInfo;
    struct Shot {
        const char* file;
        std::function<void(Status&)> record; // none: the service is not running
        const char* settings;
    };
    const Shot shots[] = {
        {"menu-bar-running.png",
         [](Status& s) {
             s.temp = 67.3;
             s.busy = 38;
             s.target = 41.2;
             s.fans = {Fan(4587, 2317, 7826, 4587), Fan(4562, 2317, 7826, 4587)};
         },
         R"({"mode":"balanced","floor":20,"loadBoost":true})"},
        {"menu-bar-safety.png",
         [](Status& s) {
             s.mode = Mode::quiet;
             s.safety = true;
             s.temp = 96.2;
             s.busy = 100;
             s.target = 100;
             s.fans = {Fan(7790, 2317, 7826, 7826), Fan(7802, 2317, 7826, 7826)};
         },
         R"({"mode":"quiet","floor":0,"loadBoost":true})"},
        {"menu-bar-read-only.png",
         [](Status& s) {
             s.mode = Mode::automatic;
             s.temp = 52.8;
             s.busy = 9;
             s.fans = {Fan(1203, 1200, 5300)};
             s.readOnly = "Mac14,2 has no tested fan profile yet; macOS keeps the fans (run "
                          "`ventara profile` and add it)";
         },
         R"({"mode":"auto"})"},
        {"menu-bar-not-running.png", nullptr, R"({"mode":"performance","floor":10})"},
        {"menu-bar-rules.png",
         [](Status& s) {
             s.mode = Mode::quiet;
             s.temp = 58.4;
             s.busy = 21;
             s.target = 20;
             s.plugged = false;
             s.rule = "on battery";
             s.fans = {Fan(3418, 2317, 7826, 3418), Fan(3395, 2317, 7826, 3418)};
         },
         R"({"mode":"balanced","floor":20,"loadBoost":true,"rules":[)"
         R"({"mode":"quiet","power":"battery"},{"from":"22:00","mode":"quiet","to":"07:00"},)"
         R"({"floor":40,"mode":"max","running":"ffmpeg"}]})"},
    };
    // The Mac's system font is closest to Inter, where it is installed.
    QFont font = QApplication::font();
    if (QFontDatabase::families().contains("Inter")) font = QFont("Inter");
    // A size in pixels does not depend on the screen's resolution, as one in points would, which
    // keeps the pictures the same size from machine to machine.
    font.setPixelSize(13);
    // Written once, before the shots: the clock stands still throughout, so the same hour fits
    // them all.
    writeLastHour();
    const auto take = [&](const char* file) {
        const qreal scale = 2;
        // The image has twice the panel's pixels each way, and its device pixel ratio says so, so
        // the panel paints in its usual coordinates but at double sharpness. The check for 600
        // pixels therefore also demands a panel exactly 300 wide.
        QImage image(panel->size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        // Leaving out the window background keeps the pixels that the panel does not paint
        // transparent, as they were filled above.
        panel->render(&image, {}, {}, QWidget::DrawChildren);
        const std::string path = (dir / file).string();
        ASSERT_TRUE(image.save(QString::fromStdString(path))) << path;
        EXPECT_EQ(QImage(QString::fromStdString(path)).width(), 600);
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.file);
        // The shot without a record needs a home folder without one. Otherwise it would show the
        // service of the previous shot as running, since the clock has not moved.
        fs::remove(home.statusPath());
        if (shot.record) {
            Status record = status(Mode::balanced);
            shot.record(record);
            writeStatus(record);
        }
        home.writeSettings(shot.settings);
        open();
        // open() makes a new panel each time, so the attribute and the font have to be set again.
        // The refresh after them brings the rows and widths up to date before the picture is
        // taken.
        panel->setAttribute(Qt::WA_TranslucentBackground);
        panel->setFont(font);
        panel->refresh();
        take(shot.file);
    }

    // The chart with a second of the latch picked.
    SCOPED_TRACE("menu-bar-history.png");
    openAt(
        [](Status& s) {
            s.temp = 64.8;
            s.busy = 31;
            s.target = 36.5;
            s.fans = {Fan(4303, 2317, 7826, 4303), Fan(4290, 2317, 7826, 4303)};
        },
        R"({"mode":"balanced","floor":20,"loadBoost":true})");
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setFont(font);
    panel->refresh();
    auto* chart = panel->findChild<HistoryChart*>();
    ASSERT_EQ(chart->history().latched().size(), 1u);
    // The click goes to the middle of the latched stretch, at half the height of the plot. xOf()
    // turns the time into the chart's own coordinate, so the test does not depend on where the
    // stretch is drawn, and the point picked must be one with the latch on.
    const auto latch = chart->history().latched().front();
    const QPointF at(chart->xOf((latch.start + latch.end) / 2), chart->plotArea().center().y());
    QTest::mouseClick(chart, Qt::LeftButton, {}, at.toPoint());
    ASSERT_TRUE(chart->picked());
    EXPECT_TRUE(chart->picked()->safety);
    take("menu-bar-history.png");
}

namespace {

// The panel's Rules section, driven as the user drives it.
class RulesSectionTest : public PanelTest {
  protected:
    // Gives null for an unknown name. The battery rule has a mode choice, and the quiet hours have
    // a mode and two times.
    QComboBox* choice(const char* name) const { return panel->findChild<QComboBox*>(name); }
    /// A choice as the user makes it: the item with `text`, then the
    /// signal that only a user's choice sends.
    void choose(const char* name, const char* text) {
        // Setting the index from code does not send activated(), so the signal is sent by hand.
        // This also gets past a disabled box, which the heat test case uses on purpose. A text
        // that is not in the list fails here and leaves the choice as it was.
        QComboBox* combo = choice(name);
        const int at = combo->findText(text);
        ASSERT_GE(at, 0) << text;
        combo->setCurrentIndex(at);
        emit combo->activated(at);
    }
    // Compares the end of the text because the title of the rule in force has a dot in front of
    // it. The full text is returned, so the caller can see whether the dot is there.
    QString title(const char* which) const {
        // The grid's first column: the two titles in order.
        const auto labels = panel->findChild<QWidget*>("rules")->findChildren<QLabel*>();
        for (QLabel* label : labels) {
            if (label->text().endsWith(which)) return label->text();
        }
        return {};
    }
    std::vector<std::string> others() const {
        std::vector<std::string> out;
        for (QLabel* label : panel->findChildren<QLabel*>("otherRule"))
            out.push_back(label->text().toStdString());
        return out;
    }
    // Parses the file afresh at each call. With no file, value() throws and the test fails there.
    nlohmann::json file() const { return nlohmann::json::parse(home.settingsFile().value()); }
    // Writes a running service's record, in quiet mode and stamped now, that names the rule it
    // follows. The panel shows it after the next tick or open().
    void serviceSays(const char* rule) {
        Status record = testhome::running(time.wall, Mode::quiet);
        record.rule = rule;
        record.write(home.statusPath());
    }
};

// Everything the file holds besides its rules, which no rule choice may touch;
// spelled so that any rewrite of those keys would show.
const char* const userFile =
    R"({"customCurve":"60:10","floor":250,"future":{"x":[1,null]},"loadBoost":false,)"
    R"("mode":"custom","rules":[{"mode":"max","running":"ffmpeg"},)"
    R"({"days":"sat,sun","from":"23:00","mode":"auto","to":"09:00"}]})";

// Takes its argument by value, so erasing the rules leaves the caller's object whole.
nlohmann::json withoutRules(nlohmann::json object) {
    object.erase("rules");
    return object;
}

} // namespace

TEST_F(RulesSectionTest, AChoiceWritesTheRulesAndNothingElse) {
    home.writeSettings(userFile);
    open();
    WriteCounter writes(home.settingsPath());
    // The rest includes a floor of 250, a curve the model does not accept and a key it does not
    // know. A section that saved the model's corrected settings instead of changing just the rules
    // would alter these.
    const nlohmann::json rest = withoutRules(nlohmann::json::parse(userFile));
    const nlohmann::json theirs = nlohmann::json::parse(userFile)["rules"];
    EXPECT_EQ(choice("batteryMode")->currentText(), "Off");
    EXPECT_EQ(choice("quietMode")->currentText(), "Off");
    // The times of the quiet hours cannot be chosen while their mode is "Off", as there is no rule
    // for them to belong to.
    EXPECT_FALSE(choice("quietFrom")->isEnabled());
    EXPECT_EQ(others(), (std::vector<std::string>{"ffmpeg running \u2192 max",
                                                  "23:00\u201309:00 sat,sun \u2192 auto"}));

    struct Step {
        const char* combo;
        const char* text;
        const char* rules; // the file's rules afterwards
    };
    // Each step starts from the file the one before it left. A new rule goes to the end, behind
    // the user's own; a changed one keeps its place, as the battery rule does when it turns from
    // quiet to balanced; "Off" removes the rule. The quiet hours begin as 22:00 to 07:00.
    const Step steps[] = {
        {"batteryMode", "Quiet", R"([{"mode":"max","running":"ffmpeg"},
            {"days":"sat,sun","from":"23:00","mode":"auto","to":"09:00"},
            {"mode":"quiet","power":"battery"}])"},
        {"quietMode", "Quiet", R"([{"mode":"max","running":"ffmpeg"},
            {"days":"sat,sun","from":"23:00","mode":"auto","to":"09:00"},
            {"mode":"quiet","power":"battery"},{"from":"22:00","mode":"quiet","to":"07:00"}])"},
        {"quietFrom", "21:30", R"([{"mode":"max","running":"ffmpeg"},
            {"days":"sat,sun","from":"23:00","mode":"auto","to":"09:00"},
            {"mode":"quiet","power":"battery"},{"from":"21:30","mode":"quiet","to":"07:00"}])"},
        {"batteryMode", "Balanced", R"([{"mode":"max","running":"ffmpeg"},
            {"days":"sat,sun","from":"23:00","mode":"auto","to":"09:00"},
            {"mode":"balanced","power":"battery"},{"from":"21:30","mode":"quiet","to":"07:00"}])"},
        {"batteryMode", "Off", R"([{"mode":"max","running":"ffmpeg"},
            {"days":"sat,sun","from":"23:00","mode":"auto","to":"09:00"},
            {"from":"21:30","mode":"quiet","to":"07:00"}])"},
        {"quietMode", "Off", R"([{"mode":"max","running":"ffmpeg"},
            {"days":"sat,sun","from":"23:00","mode":"auto","to":"09:00"}])"},
    };
    int expectedWrites = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.combo) + " " + step.text);
        choose(step.combo, step.text);
        EXPECT_EQ(writes.count(), ++expectedWrites);
        EXPECT_EQ(withoutRules(file()), rest);
        EXPECT_EQ(file()["rules"], nlohmann::json::parse(step.rules));
        // The model took the file in: a later mode choice keeps the rules.
        EXPECT_EQ(model->settings().kept["rules"], file()["rules"]);
        EXPECT_EQ(others().size(), 2u);
    }
    // With both choices off again, the rules are the two the user wrote, in the same order.
    EXPECT_EQ(file()["rules"], theirs);

    // A mode chosen in the panel afterwards keeps the rules as they are.
    model->edit([](Settings& settings) { settings.mode = Mode::quiet; });
    // This save goes through the model and not through the rules section. It keeps the rules
    // because the model took them in after each choice; a stale copy in the model would undo those
    // choices here.
    model->save();
    EXPECT_EQ(file()["rules"], theirs);
    EXPECT_EQ(file()["mode"], "quiet");

    // A window from a time to the same time is not written.
    choose("quietMode", "Quiet");
    // Switched on again, the quiet hours start from 22:00 to 07:00 and not from the earlier 21:30.
    // The end becomes 21:30; a start of 21:30 would then make an empty window, so that choice is
    // refused and the file keeps 22:00.
    choose("quietTo", "21:30");
    choose("quietFrom", "21:30");
    EXPECT_EQ(file()["rules"][2],
              nlohmann::json::parse(R"({"from":"22:00","mode":"quiet","to":"21:30"})"));
}

TEST_F(RulesSectionTest, MarksTheRuleInForceWhileTheServiceRuns) {
    // The third rule has a mode that does not exist. It is listed as skipped, under its place in
    // the file, and does not stop the other two from being shown.
    home.writeSettings(R"({"mode":"balanced","rules":[{"mode":"max","running":"ffmpeg"},)"
                       R"({"mode":"quiet","power":"battery"},{"mode":"turbo","power":"ac"}]})");
    serviceSays("on battery");
    open();
    EXPECT_EQ(title("On battery").toStdString(), "\u25CF On battery");
    EXPECT_EQ(title("Quiet hours").toStdString(), "Quiet hours");
    // The service follows the rule's quiet, not the chosen balanced: no
    // "Switching to" row waits for it.
    EXPECT_FALSE(panel->findChild<QLabel*>("switching")->isVisible());
    EXPECT_EQ(others(), (std::vector<std::string>{"ffmpeg running \u2192 max",
                                                  "rule 3 skipped: unknown mode \"turbo\""}));
    // The mark moves from one rule to another according to the text the service reports, which has
    // to match the panel's own wording for the rule.
    serviceSays("ffmpeg running");
    live->model().tick();
    panel->refresh();
    EXPECT_EQ(title("On battery").toStdString(), "On battery");
    EXPECT_EQ(others()[0], "\u25CF ffmpeg running \u2192 max");
    // A stale status marks nothing.
    time.advance(std::chrono::seconds(11));
    live->model().tick();
    panel->refresh();
    EXPECT_EQ(others()[0], "ffmpeg running \u2192 max");
}

// The label in the settings shows that a heat test is using them, and the rules wait until it is
// done. No kept copy of the user's settings is written here, so opening the panel leaves the file
// as it is.
TEST_F(RulesSectionTest, WaitsWhileAHeatTestHoldsTheSettings) {
    const std::string test =
        R"({"label":"heat-test 1/2","mode":"max","rules":[{"mode":"quiet","power":"battery"}]})";
    home.writeSettings(test);
    open();
    EXPECT_FALSE(choice("batteryMode")->isEnabled());
    EXPECT_FALSE(choice("quietMode")->isEnabled());
    EXPECT_TRUE(panel->findChild<QLabel*>("rulesWaiting")->isVisible());
    // Even a choice that reaches the section writes nothing.
    choose("batteryMode", "Max");
    // Compares the raw text, so even a rewrite with the same meaning would fail.
    EXPECT_EQ(home.settingsFile(), test);
}
