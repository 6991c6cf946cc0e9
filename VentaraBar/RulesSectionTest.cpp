/*
 * Drives the Rules section through the whole panel, against a temporary home folder and fake
 * clocks. Each test writes the settings, and the status where it matters, then calls open(), which
 * builds the model, the live model and the panel. Choices are made on the combo boxes, and results
 * are read back from the file on disk, the model and the labels. A status written after open() is
 * brought in by ticking the model and refreshing the panel. The last test saves a picture of the
 * panel.
 */
#include "VentaraBar/RulesSection.h"

#include "VentaraBar/LiveModel.h"
#include "VentaraBar/MenuContent.h"
#include "tests/TestHome.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using testhome::FakeClocks;
using testhome::TempHome;
using testhome::WriteCounter;

namespace {

namespace fs = std::filesystem;

class RulesSectionTest : public ::testing::Test {
  protected:
    // The panel is built on the live model and that on the model, so the old ones go in that order
    // before a new model replaces the one beneath them.
    void open() {
        panel.reset();
        live.reset();
        model = std::make_unique<Model>(home.files(), time.clocks());
        live = std::make_unique<LiveModel>(*model);
        panel = std::make_unique<MenuContent>(*live);
        panel->show();
    }

    QComboBox* choice(const char* name) const { return panel->findChild<QComboBox*>(name); }
    /// A choice as the user makes it: the item with `text`, then the
    /// signal that only a user's choice sends.
    void choose(const char* name, const char* text) {
        QComboBox* combo = choice(name);
        const int at = combo->findText(text);
        ASSERT_GE(at, 0) << text;
        combo->setCurrentIndex(at);
        emit combo->activated(at);
    }
    QString title(const char* which) const {
        // The grid's first column: the two titles in order.
        const auto labels = panel->findChild<QWidget*>("rules")->findChildren<QLabel*>();
        for (QLabel* label : labels) {
            // Matched by its end because the mark, when there is one, stands in front; the answer
            // is the full text with the mark.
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
    // Read from disk at each call, so a check sees what was written and not the model's copy.
    nlohmann::json file() const { return nlohmann::json::parse(home.settingsFile().value()); }
    // Stamped with the fake wall clock, so that advancing the clock makes the record stale.
    void serviceSays(const char* rule) {
        Status status = testhome::running(time.wall, Mode::quiet);
        status.rule = rule;
        status.write(home.statusPath());
    }

    // Members are destroyed in reverse order: the panel, the live model, the model, and only then
    // the clocks and the home they were built on.
    TempHome home;
    FakeClocks time;
    std::unique_ptr<Model> model;
    std::unique_ptr<LiveModel> live;
    std::unique_ptr<MenuContent> panel;
};

// Everything the file holds besides its rules, which no rule choice may touch;
// spelled so that any rewrite of those keys would show.
const char* const userFile =
    R"({"customCurve":"60:10","floor":250,"future":{"x":[1,null]},"loadBoost":false,)"
    R"("mode":"custom","rules":[{"mode":"max","running":"ffmpeg"},)"
    R"({"days":"sat,sun","from":"23:00","mode":"auto","to":"09:00"}]})";

nlohmann::json withoutRules(nlohmann::json object) {
    object.erase("rules");
    return object;
}

} // namespace

TEST_F(RulesSectionTest, AChoiceWritesTheRulesAndNothingElse) {
    home.writeSettings(userFile);
    open();
    WriteCounter writes(home.settingsPath());
    const nlohmann::json rest = withoutRules(nlohmann::json::parse(userFile));
    const nlohmann::json theirs = nlohmann::json::parse(userFile)["rules"];
    // The file's own window, limited to sat,sun, is not taken for the Quiet hours rule: both
    // choices read "Off" and both rules are listed.
    EXPECT_EQ(choice("batteryMode")->currentText(), "Off");
    EXPECT_EQ(choice("quietMode")->currentText(), "Off");
    EXPECT_FALSE(choice("quietFrom")->isEnabled());
    EXPECT_EQ(others(), (std::vector<std::string>{"ffmpeg running \u2192 max",
                                                  "23:00\u201309:00 sat,sun \u2192 auto"}));

    struct Step {
        const char* combo;
        const char* text;
        const char* rules; // the file's rules afterwards
    };
    // The steps build on one another in the same file. A new common rule goes to the end, a
    // changed one keeps its place ("Balanced" replaces "Quiet" at index 2), and "Off" removes it;
    // a new start time keeps the mode and the end.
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
    EXPECT_EQ(file()["rules"], theirs);

    // A mode chosen in the panel afterwards keeps the rules as they are.
    model->edit([](Settings& settings) { settings.mode = Mode::quiet; });
    model->save();
    EXPECT_EQ(file()["rules"], theirs);
    EXPECT_EQ(file()["mode"], "quiet");

    // A window from a time to the same time is not written.
    choose("quietMode", "Quiet");
    // The hours start again from the defaults after "Off", so this gives 22:00 to 21:30. The next
    // choice would make 21:30 to 21:30, which chooseQuietHours() refuses, so the file keeps 22:00.
    choose("quietTo", "21:30");
    choose("quietFrom", "21:30");
    EXPECT_EQ(file()["rules"][2],
              nlohmann::json::parse(R"({"from":"22:00","mode":"quiet","to":"21:30"})"));
}

TEST_F(RulesSectionTest, MarksTheRuleInForceWhileTheServiceRuns) {
    home.writeSettings(R"({"mode":"balanced","rules":[{"mode":"max","running":"ffmpeg"},)"
                       R"({"mode":"quiet","power":"battery"},{"mode":"turbo","power":"ac"}]})");
    serviceSays("on battery");
    open();
    EXPECT_EQ(title("On battery").toStdString(), "\u25CF On battery");
    EXPECT_EQ(title("Quiet hours").toStdString(), "Quiet hours");
    // The refused rule is number 3 by its place in the file, though it is the second row here.
    EXPECT_EQ(others(), (std::vector<std::string>{"ffmpeg running \u2192 max",
                                                  "rule 3 skipped: unknown mode \"turbo\""}));
    serviceSays("ffmpeg running");
    live->model().tick();
    panel->refresh();
    EXPECT_EQ(title("On battery").toStdString(), "On battery");
    EXPECT_EQ(others()[0], "\u25CF ffmpeg running \u2192 max");
    // A stale status marks nothing.
    time.advance(std::chrono::seconds(11));
    // The status file still names ffmpeg, but its record is now 11 seconds old, so the model no
    // longer takes the service to be running.
    live->model().tick();
    panel->refresh();
    EXPECT_EQ(others()[0], "ffmpeg running \u2192 max");
}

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
    EXPECT_EQ(home.settingsFile(), test);
}

// The panel with rules set, for the README: beside the panel's other pictures.
TEST_F(RulesSectionTest, Screenshot) {
    const char* chosen = std::getenv("VENTARA_SCREENSHOTS");
    const fs::path dir =
        chosen && *chosen
            ? fs::path(chosen)
            : fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(dir);
    home.writeSettings(R"({"mode":"balanced","floor":20,"loadBoost":true,"rules":[)"
                       R"({"mode":"quiet","power":"battery"},)"
                       R"({"from":"22:00","mode":"quiet","to":"07:00"},)"
                       R"({"floor":40,"mode":"max","running":"ffmpeg"}]})");
    Status record = testhome::running(time.wall, Mode::quiet);
    record.temp = 58.4;
    record.busy = 21;
    record.target = 20;
    record.plugged = false;
    record.rule = "on battery";
    record.write(home.statusPath());
    open();
    QFont font = QApplication::font();
    if (QFontDatabase::families().contains("Inter")) font = QFont("Inter");
    font.setPixelSize(13);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setFont(font);
    panel->refresh();
    const qreal scale = 2;
    // Twice the panel's size in pixels, with the ratio telling the painter so: the widgets are
    // drawn in their usual coordinates but at double the resolution.
    QImage image(panel->size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    // DrawChildren leaves out the window's own background, so the transparent fill stays between
    // the widgets.
    panel->render(&image, {}, {}, QWidget::DrawChildren);
    const std::string path = (dir / "menu-bar-rules.png").string();
    ASSERT_TRUE(image.save(QString::fromStdString(path))) << path;
    // Read back from the saved file: 600 pixels are a panel 300 wide at scale 2.
    EXPECT_EQ(QImage(QString::fromStdString(path)).width(), 600);
}
