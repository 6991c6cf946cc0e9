/*
 * Builds the panel's rule controls and keeps them in step with the settings. refresh() is the one
 * path from data to widgets: it reads the model's settings and status and sets the titles, choices
 * and list rows from them. A user's choice goes the other way, through chooseBattery() or
 * chooseQuietHours() into write(), which edits a freshly opened file, reloads the model and ends
 * in refresh(). After a refused or failed write the controls thus fall back to what the model
 * holds.
 */
#include "VentaraBar/RulesSection.h"

#include "FanCore/Rules/RuleEdits.h"
#include "FanCore/Rules/RuleSet.h"
#include "FanCore/Rules/RulesFile.h"
#include "FanCore/Rules/TimeWindow.h"
#include "FanCore/Shared/MenuText.h"
#include "FanCore/Text/Json.h"
#include "VentaraBar/Model.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr const char* defaultFrom = "22:00";
constexpr const char* defaultTo = "07:00";
/// Offered times: every half hour.
constexpr int timeStep = 30;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

/// A mode as the panel's mode choice names it ("Max", not the title's "MAX").
QString modeName(Mode mode) {
    return mode == Mode::max ? QString("Max") : qt(MenuText::name(mode));
}

/// The mode of rule `at` of `rules`, when it names a known one.
std::optional<Mode> modeOf(const nlohmann::json& rules, std::optional<size_t> at) {
    if (!at) return std::nullopt;
    const auto& mode = text::member(rules[*at], "mode");
    return mode.is_string() ? modes::fromRawValue(mode.get<std::string>()) : std::nullopt;
}

/// Shows `mode` in a mode choice ("Off" for none); "Custom" is offered only
/// while a rule set outside the panel has it.
void showMode(QComboBox* choice, std::optional<Mode> mode) {
    const int custom = choice->findData(int(Mode::custom));
    if (mode == Mode::custom && custom < 0)
        choice->addItem(modeName(Mode::custom), int(Mode::custom));
    if (mode != Mode::custom && custom >= 0) choice->removeItem(custom);
    // Looked up only after the adding and removing above, as both can shift the indexes; -1 is the
    // data of the "Off" item.
    choice->setCurrentIndex(choice->findData(mode ? int(*mode) : -1));
}

/// Shows the time `text` in a time choice, adding it when it is off the grid.
void showTime(QComboBox* choice, const std::string& text) {
    const QString shown = qt(text);
    int at = choice->findText(shown);
    if (at < 0) {
        at = 0;
        // Zero-padded HH:MM text sorts as time does, so a string comparison finds the place: on
        // the plain grid "21:45" goes to index 44, between "21:30" and "22:00". An added time
        // stays offered afterwards.
        while (at < choice->count() && choice->itemText(at) < shown)
            ++at;
        choice->insertItem(at, shown);
    }
    choice->setCurrentIndex(at);
}

std::string textOf(const nlohmann::json& rules, size_t at, const char* key, const char* fallback) {
    const auto& value = text::member(rules[at], key);
    return value.is_string() ? value.get<std::string>() : fallback;
}

} // namespace

RulesSection::RulesSection(Model& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("rules");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* title = new QLabel("Rules", this);
    title->setObjectName("rulesTitle");
    layout->addWidget(title);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    batteryTitle_ = new QLabel(this);
    grid->addWidget(batteryTitle_, 0, 0);
    battery_ = modeChoice("batteryMode");
    grid->addWidget(battery_, 0, 1, Qt::AlignLeft);
    quietTitle_ = new QLabel(this);
    grid->addWidget(quietTitle_, 1, 0);
    quietMode_ = modeChoice("quietMode");
    grid->addWidget(quietMode_, 1, 1, Qt::AlignLeft);
    // The window under its mode: the panel is too narrow for both in a row.
    auto* hours = new QWidget(this);
    auto* hoursLayout = new QHBoxLayout(hours);
    hoursLayout->setContentsMargins(0, 0, 0, 0);
    hoursLayout->setSpacing(4);
    from_ = timeChoice("quietFrom");
    to_ = timeChoice("quietTo");
    hoursLayout->addWidget(from_);
    hoursLayout->addWidget(new QLabel("\u2013", hours));
    hoursLayout->addWidget(to_);
    hoursLayout->addStretch(1);
    grid->addWidget(hours, 2, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    waiting_ = new QLabel("Rules wait while a heat test runs", this);
    waiting_->setObjectName("rulesWaiting");
    layout->addWidget(waiting_);
    othersLayout_ = new QVBoxLayout;
    othersLayout_->setContentsMargins(0, 0, 0, 0);
    othersLayout_->setSpacing(2);
    layout->addLayout(othersLayout_);

    // activated comes only from a user's choice, not from setCurrentIndex(), so refresh() can set
    // the choices without starting a write.
    connect(battery_, &QComboBox::activated, this, [this] { chooseBattery(); });
    // The three controls share one handler because the quiet hours rule is written whole, with
    // both times and the mode.
    for (QComboBox* choice : {from_, to_, quietMode_})
        connect(choice, &QComboBox::activated, this, [this] { chooseQuietHours(); });
    refresh();
}

QComboBox* RulesSection::modeChoice(const char* name) {
    auto* choice = new QComboBox(this);
    choice->setObjectName(name);
    // Negative data stands for no rule; the choose methods test for mode < 0.
    choice->addItem("Off", -1);
    for (Mode mode : modes::allCases) {
        if (mode != Mode::custom) choice->addItem(modeName(mode), int(mode));
    }
    choice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return choice;
}

QComboBox* RulesSection::timeChoice(const char* name) {
    auto* choice = new QComboBox(this);
    choice->setObjectName(name);
    for (int minutes = 0; minutes < 24 * 60; minutes += timeStep)
        choice->addItem(QString::asprintf("%02d:%02d", minutes / 60, minutes % 60));
    choice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return choice;
}

void RulesSection::refresh() {
    const Settings& settings = model_.settings();
    const nlohmann::json& rules = text::member(settings.kept, "rules");
    // Both are indexes into `rules` as it stands now, empty when no such rule is found; they must
    // be found anew after each edit.
    const auto batteryAt = RuleEdits::batteryRule(rules);
    const auto quietAt = RuleEdits::quietHoursRule(rules);

    // The rule in force as the service names it, while it runs.
    const RuleSet set = RuleSet::of(settings);
    const auto& status = model_.status();
    // Rules count from 1: 0 is none.
    size_t inForce = 0;
    // daemonAlive() is asked first, as `status` is dereferenced only when it holds. A rule text
    // that the set does not know leaves 0, which marks nothing.
    if (model_.daemonAlive() && status->rule) inForce = set.numberOf(*status->rule).value_or(0);
    const auto marked = [&](std::optional<size_t> at, const char* shown) {
        const bool here = at && *at + 1 == inForce;
        return QString(here ? inForceMark : "") + shown;
    };

    batteryTitle_->setText(marked(batteryAt, "On battery"));
    showMode(battery_, modeOf(rules, batteryAt));
    quietTitle_->setText(marked(quietAt, "Quiet hours"));
    const auto quietMode = modeOf(rules, quietAt);
    showMode(quietMode_, quietMode);
    // With no quiet hours rule the disabled time choices still show the defaults, and
    // chooseQuietHours() reads them from there when a mode is first picked: that gives 22:00 to
    // 07:00.
    showTime(from_, quietAt ? textOf(rules, *quietAt, "from", defaultFrom) : defaultFrom);
    showTime(to_, quietAt ? textOf(rules, *quietAt, "to", defaultTo) : defaultTo);

    // A heat test's saved copy of the file comes back at its end: a change
    // now would be lost.
    const bool testRuns = settings.label.has_value();
    // Rules that are neither absent nor a list, an object for instance, are left alone: the
    // controls are disabled.
    const bool editable = !testRuns && (rules.is_null() || rules.is_array());
    battery_->setEnabled(editable);
    quietMode_->setEnabled(editable);
    from_->setEnabled(editable && quietAt);
    to_->setEnabled(editable && quietAt);
    waiting_->setVisible(testRuns);

    std::vector<QString> lines;
    if (rules.is_array()) {
        for (size_t i = 0; i < rules.size(); ++i) {
            // An empty optional equals no index, so without a common rule nothing is left out.
            if (i == batteryAt || i == quietAt) continue;
            // parse() answers a Rule or the reason it was refused; a refused one keeps its row,
            // numbered from 1 by its place in the file.
            const auto parsed = Rule::parse(rules[i], settings.customCurve);
            const auto* rule = std::get_if<Rule>(&parsed);
            const std::string line = rule ? rule->text() + " \u2192 " + rule->effectText()
                                          : "rule " + std::to_string(i + 1) +
                                                " skipped: " + std::get<std::string>(parsed);
            lines.push_back(marked(i, line.c_str()));
        }
    }
    // Labels are kept between refreshes; the two loops only add or drop rows at the end until
    // there is one for each line.
    while (others_.size() < lines.size()) {
        auto* label = new QLabel(this);
        label->setObjectName("otherRule");
        // Rule texts come from a file: never read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        othersLayout_->addWidget(label);
        others_.push_back(label);
    }
    while (others_.size() > lines.size()) {
        delete others_.back();
        others_.pop_back();
    }
    for (size_t i = 0; i < lines.size(); ++i)
        others_[i]->setText(lines[i]);
}

void RulesSection::chooseBattery() {
    const int mode = battery_->currentData().toInt();
    write([mode](nlohmann::json& rules) {
        RuleEdits::setBattery(rules, mode < 0 ? std::nullopt : std::optional(Mode(mode)));
    });
}

void RulesSection::chooseQuietHours() {
    const int mode = quietMode_->currentData().toInt();
    const std::string from = from_->currentText().toStdString();
    const std::string to = to_->currentText().toStdString();
    // A window from a time to the same time is no window: nothing to write.
    if (mode >= 0 && from == to) return refresh();
    // The captured references stay valid, as write() runs the edit before it returns.
    write([&](nlohmann::json& rules) {
        RuleEdits::setQuietHours(
            rules,
            mode < 0 ? std::nullopt : std::optional(RuleEdits::QuietHours{from, to, Mode(mode)}));
    });
}

void RulesSection::write(const std::function<void(nlohmann::json&)>& edit) {
    // The file is opened afresh, as it may have changed since the model read it, and its own label
    // is checked: a heat test can have started after the last refresh.
    auto opened = RulesFile::open(model_.settingsPath());
    if (auto* file = std::get_if<RulesFile>(&opened); file && !file->settings().label) {
        nlohmann::json rules = file->rules();
        edit(rules);
        // Choosing what already holds leaves the rules equal and the file unwritten.
        if (rules != file->rules()) file->save(rules);
    }
    // Done even when nothing was saved. The reload must come before refresh(), which reads the
    // model and puts the choices back to what it holds.
    model_.reloadSettings();
    refresh();
}
