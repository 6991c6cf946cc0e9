/*
 * Builds the panel's widgets once, in the constructor, and from then on fills them from the model
 * in `refresh`. A control's handler edits the settings through the model and saves them; the
 * model's change notice comes back through `LiveModel::changed` and leads to `refresh` while the
 * panel is visible. `refresh` sets texts and visibility first and measures afterwards, since the
 * widths and the window's fixed size depend on them. Being shown reloads the chart from the log,
 * which makes up for the ticks missed while hidden. `restyle` applies the palette and font again
 * when either changes.
 */
#include "VentaraBar/MenuContent.h"

#include "FanCore/Shared/MenuText.h"
#include "FanCore/Text/Number.h"
#include "VentaraBar/HistoryChart.h"
#include "VentaraBar/LiveModel.h"
#include "VentaraBar/RulesSection.h"
#include "VentaraBar/ShownText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// A progress bar counts in whole numbers, so a share is scaled to this: 0.5 becomes 500.
constexpr int barSteps = 1000;
/// A click on the menu bar item within this time after the popup closed is
/// the click that closed it.
constexpr qint64 reopenAfterMs = 300;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

/// A thin rounded bar in the style of the Mac's progress indicators.
class FanBar : public QProgressBar {
  public:
    explicit FanBar(QWidget* parent) : QProgressBar(parent) {
        setRange(0, barSteps);
        setTextVisible(false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {120, 12}; }
    QSize minimumSizeHint() const override { return {40, 12}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const qreal height = 5;
        // Half a pixel off each side leaves room for the smoothed ends inside the widget.
        const QRectF track(0.5, (this->height() - height) / 2, width() - 1, height);
        QColor trackColour = palette().color(QPalette::WindowText);
        trackColour.setAlphaF(0.12f);
        painter.setBrush(trackColour);
        painter.drawRoundedRect(track, height / 2, height / 2);
        const qreal share = qreal(value() - minimum()) / qreal(maximum() - minimum());
        if (share <= 0) return;
        QRectF fill = track;
        // The fill is at least as wide as it is high, so its ends stay round: at 1% of a 119-pixel
        // track it is 5 wide, not 1.2.
        fill.setWidth(std::max(height, track.width() * share));
        painter.setBrush(palette().color(QPalette::Highlight));
        painter.drawRoundedRect(fill, height / 2, height / 2);
    }
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // `restyle` finds the lines by this name to colour them; a line without it would keep the
    // default colour.
    line->setObjectName("divider");
    return line;
}

/// A row of widgets laid out left to right without margins.
QHBoxLayout* rowLayout(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return layout;
}

/// Rows laid out top to bottom without margins, as far apart as the panel's.
QVBoxLayout* columnLayout(QWidget* column) {
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(MenuContent::spacing);
    return layout;
}

/// The least width that shows each of `texts` whole in `label`'s font.
int widthFor(const QLabel* label, std::initializer_list<QString> texts, int least = 0) {
    // One pixel is added to each text's width. `least` is both the lower limit and a running
    // maximum: a caller can pass the last result back in to widen it over several labels, as
    // `fitWidths` does.
    const QFontMetrics metrics = label->fontMetrics();
    for (const QString& text : texts)
        least = std::max(least, metrics.horizontalAdvance(text) + 1);
    return least;
}

/// Lays out the rows inside `widget` now, innermost first, rather than on the
/// next pass of the event loop: until then a row just hidden or shown keeps
/// its old place in the sizes of the rows around it.
void layOutInside(QWidget* widget) {
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A child that is a window of its own takes no room in this one.
        if (child->isWindow()) continue;
        // Inner rows go before the layout that holds them, so that it adds up their new sizes.
        layOutInside(child);
        if (QLayout* layout = child->layout()) layout->activate();
    }
}

/// The fan's share of its top speed, 0 when the top is unknown.
double share(const Status::FanInfo& fan) {
    // Written as a negation so that NaN also counts as unknown. The share is of the top speed, not
    // of the range between lowest and highest: 3000 rpm of 5000 is 0.6, whatever the minimum.
    if (!(fan.max > 0)) return 0;
    return std::clamp(fan.rpm / fan.max, 0.0, 1.0);
}

struct ModeOption {
    Mode mode;
    const char* text;
};
// The radio buttons appear in this order. The mode itself serves as the button's id, so the order
// can change without changing what a click means.
constexpr ModeOption modeOptions[] = {
    {Mode::automatic, "Auto (macOS)"},  {Mode::quiet, "Quiet"}, {Mode::balanced, "Balanced"},
    {Mode::performance, "Performance"}, {Mode::max, "Max"},     {Mode::custom, "Custom"},
};

} // namespace

// `buildControls` goes after the chart because it ends in `restyle`, which uses `chart_`. The
// first `refresh` needs the finished widgets and gives the panel a size before it is shown.
MenuContent::MenuContent(LiveModel& live, QWidget* parent)
    : QWidget(parent), live_(live), model_(live.model()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    layout->addWidget(alive_ = buildAliveSection());
    layout->addWidget(chart_ = new HistoryChart(this));
    layout->addWidget(notRunning_ = buildNotRunningSection());
    buildControls(layout);
    connect(&live_, &LiveModel::changed, this, [this] {
        // A hidden panel skips the work; `showEvent` brings it up to date.
        if (isVisible()) refresh();
    });
    refresh();
}

// The section is shown or hidden as a whole by `refresh`, while `showStatus` decides about the
// rows inside it. `label` makes its widgets children of the panel, and adding them to the layout
// moves them into the section.
QWidget* MenuContent::buildAliveSection() {
    auto* section = new QWidget(this);
    section->setObjectName("alive");
    auto* layout = columnLayout(section);
    layout->addWidget(modeLine_ = label(TextStyle::headline, Tone::primary, "modeLine"));
    layout->addWidget(buildChipRow(section));
    layout->addWidget(buildFanRows(section));
    layout->addWidget(readOnly_ = remarkLabel(TextStyle::caption, Tone::secondary, "readOnly"));
    layout->addWidget(safety_ = label(TextStyle::body, Tone::red, "safety"));
    // This text is fixed; `showStatus` only shows or hides it.
    safety_->setText("Safety: chip over 95\u00B0C, fans at full");
    layout->addWidget(note_ = remarkLabel(TextStyle::caption, Tone::orange, "note"));
    layout->addWidget(saveFailure_ = remarkLabel(TextStyle::caption, Tone::orange, "saveFailure"));
    layout->addWidget(error_ = remarkLabel(TextStyle::caption, Tone::red, "error"));
    layout->addWidget(switching_ = label(TextStyle::caption, Tone::secondary, "switching"));
    return section;
}

QWidget* MenuContent::buildChipRow(QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("chip");
    auto* layout = rowLayout(row);
    layout->addWidget(chip_ = label(TextStyle::body, Tone::primary, "chipTemperature"));
    // Wrapping would let a narrow row break the temperature over two lines; without it the text's
    // full width counts in the row.
    chip_->setWordWrap(false);
    layout->addStretch(1);
    layout->addWidget(load_ = label(TextStyle::body, Tone::secondary, "load"));
    load_->setWordWrap(false);
    return row;
}

QWidget* MenuContent::buildFanRows(QWidget* parent) {
    auto* fans = new QWidget(parent);
    fans->setObjectName("fans");
    fansLayout_ = columnLayout(fans);
    // The fans beyond the rows shown, counted under them.
    fansLayout_->addWidget(moreFans_ = label(TextStyle::caption, Tone::secondary, "moreFans"));
    return fans;
}

// The name label gets no style, so it keeps the panel's own font and colour and `restyle` passes
// over it. The bar takes the stretch, so what the two texts leave over goes to it.
MenuContent::FanRow MenuContent::buildFanRow() {
    FanRow row{};
    row.row = new QWidget(this);
    row.row->setObjectName("fan");
    auto* layout = rowLayout(row.row);
    row.name = new QLabel(row.row);
    row.name->setTextFormat(Qt::PlainText);
    layout->addWidget(row.name);
    row.bar = new FanBar(row.row);
    layout->addWidget(row.bar, 1);
    row.rpm = new QLabel(row.row);
    row.rpm->setTextFormat(Qt::PlainText);
    style(row.rpm, TextStyle::digits, Tone::primary);
    row.rpm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(row.rpm);
    return row;
}

QWidget* MenuContent::buildNotRunningSection() {
    auto* section = new QWidget(this);
    section->setObjectName("notRunning");
    auto* layout = columnLayout(section);
    QLabel* headline = label(TextStyle::body, Tone::red, "serviceNotRunning");
    headline->setText("Ventara service not running");
    layout->addWidget(headline);
    QLabel* install = label(TextStyle::caption, Tone::primary, "install");
    install->setText("Install: cd ~/code/tolvane && sudo scripts/install-and-check.sh");
    // The command can be selected and copied by mouse or keyboard.
    install->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    install->setCursor(Qt::IBeamCursor);
    layout->addWidget(install);
    // A label of its own, since the other one for save failures sits in the section that is hidden
    // while this one shows.
    notRunningSaveFailure_ = remarkLabel(TextStyle::caption, Tone::orange, "saveFailure");
    layout->addWidget(notRunningSaveFailure_);
    layout->addWidget(notice_ = remarkLabel(TextStyle::caption, Tone::orange, "notice"));
    return section;
}

// Adds the part of the panel that stays whether the service runs or not.
void MenuContent::buildControls(QVBoxLayout* layout) {
    layout->addWidget(divider(this));
    layout->addWidget(buildModeChoice());
    layout->addWidget(buildMinimumRow());

    loadBoost_ = new QCheckBox("Speed up when the CPU is busy", this);
    // `clicked` comes from the user and not from `setChecked`, so `showControls` can set the box
    // without writing the settings.
    connect(loadBoost_, &QCheckBox::clicked, this, &MenuContent::setLoadBoost);
    layout->addWidget(loadBoost_, 0, Qt::AlignLeft);

    layout->addWidget(divider(this));
    layout->addWidget(rules_ = new RulesSection(model_, this));
    layout->addWidget(divider(this));

    auto* quit = new QPushButton("Quit menu bar (fans keep their mode)", this);
    quit->setObjectName("quit");
    connect(quit, &QPushButton::clicked, this, &MenuContent::quitRequested);
    layout->addWidget(quit, 0, Qt::AlignLeft);
    // The labels and lines exist by now, and the chart gets its colours here for the first time.
    restyle();
}

QWidget* MenuContent::buildModeChoice() {
    auto* row = new QWidget(this);
    row->setObjectName("modeChoice");
    auto* layout = rowLayout(row);
    modeTitle_ = new QLabel("Mode", row);
    layout->addWidget(modeTitle_, 0, Qt::AlignTop);
    auto* options = new QVBoxLayout;
    options->setSpacing(4);
    modes_ = new QButtonGroup(this);
    for (const ModeOption& option : modeOptions) {
        auto* button = new QRadioButton(option.text, row);
        // The id is the mode's number, which `chooseMode` casts back and `showControls` uses to
        // find the button.
        modes_->addButton(button, int(option.mode));
        options->addWidget(button);
        // Kept because `showControls` hides this option unless the settings already say custom.
        if (option.mode == Mode::custom) custom_ = button;
    }
    layout->addLayout(options, 1);
    // The option already chosen counts too: choosing it again writes the
    // file when it says something else.
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) { chooseMode(Mode(id)); });
    return row;
}

QWidget* MenuContent::buildMinimumRow() {
    minimumRow_ = new QWidget(this);
    minimumRow_->setObjectName("minimum");
    auto* layout = rowLayout(minimumRow_);
    minimumTitle_ = new QLabel("Minimum", minimumRow_);
    layout->addWidget(minimumTitle_);
    slider_ = new QSlider(Qt::Horizontal, minimumRow_);
    // The slider is finer than a percent: `sliderSteps` of its steps make one, so that a drag
    // moves smoothly. A key moves it by 1 percent, a page by 10.
    slider_->setRange(0, 100 * sliderSteps);
    slider_->setSingleStep(sliderSteps);
    slider_->setPageStep(10 * sliderSteps);
    layout->addWidget(slider_, 1);
    floorValue_ = new QLabel(minimumRow_);
    floorValue_->setObjectName("floorValue");
    floorValue_->setTextFormat(Qt::PlainText);
    floorValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    style(floorValue_, TextStyle::digits, Tone::primary);
    layout->addWidget(floorValue_);
    // The drag's starting value lets `slideEnded` tell whether anything changed.
    connect(slider_, &QSlider::sliderPressed, this,
            [this] { floorAtPress_ = model_.settings().floor; });
    connect(slider_, &QSlider::valueChanged, this, &MenuContent::slide);
    // Pressing, moving and releasing work together: `slide` edits during the drag, and
    // `slideEnded` writes the file once at its end.
    connect(slider_, &QSlider::sliderReleased, this, &MenuContent::slideEnded);
    return minimumRow_;
}

QLabel* MenuContent::label(TextStyle textStyle, Tone tone, const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(name);
    // Status texts come from files: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Also stores the style on the label, which is how `restyle` can find and repeat it.
    style(label, textStyle, tone);
    return label;
}

QLabel* MenuContent::remarkLabel(TextStyle textStyle, Tone tone, const char* name) {
    QLabel* label = this->label(textStyle, tone, name);
    // A long word from a file would otherwise set the panel's width.
    QSizePolicy policy = label->sizePolicy();
    // The text's own width no longer counts in the layout; the label takes the width the panel
    // gives it and wraps inside that.
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
    return label;
}

void MenuContent::style(QLabel* label, TextStyle textStyle, Tone tone) {
    // Kept as properties so that `restyle` can derive colour and font again from the current
    // palette. Both must be set for a label to be restyled.
    label->setProperty("textStyle", int(textStyle));
    label->setProperty("tone", int(tone));
    const QColor colour = this->colour(tone);
    QPalette palette = label->palette();
    // The disabled colours stay the inherited ones, so a disabled row looks disabled.
    if (palette.color(QPalette::Active, QPalette::WindowText) != colour ||
        palette.color(QPalette::Inactive, QPalette::WindowText) != colour) {
        palette.setColor(QPalette::Active, QPalette::WindowText, colour);
        palette.setColor(QPalette::Inactive, QPalette::WindowText, colour);
        label->setPalette(palette);
    }
    const QFont font = fontFor(textStyle);
    // Set only when different, as with the palette above: `showStatus` comes through here at each
    // refresh, and setting a font makes the label and its layout work again.
    if (label->font() != font) label->setFont(font);
}

QFont MenuContent::fontFor(TextStyle textStyle) const {
    QFont font = this->font();
    // Takes the family from `to` but the size from the panel's font. At 13 pixels, a caption
    // becomes 10 and the digits 12. The unit follows the one the panel's font uses, as a font
    // sized in points has no pixel size.
    const auto scaled = [&font](QFont to, double factor) {
        if (font.pixelSize() > 0) {
            to.setPixelSize(std::max(8, int(std::lround(font.pixelSize() * factor))));
        } else {
            to.setPointSizeF(std::max(6.0, font.pointSizeF() * factor));
        }
        return to;
    };
    switch (textStyle) {
    case TextStyle::body:
        return font;
    case TextStyle::headline:
        font.setWeight(QFont::DemiBold);
        return font;
    case TextStyle::caption:
        // The Mac's caption is 10 points beside a 13-point body.
        return scaled(font, 10.0 / 13);
    case TextStyle::digits:
        // A fixed font looks larger than a proportional one of the same size.
        return scaled(QFontDatabase::systemFont(QFontDatabase::FixedFont), 0.92);
    }
    return font;
}

// Fonts and colours follow the panel's, which change with the system's
// appearance.
void MenuContent::restyle() {
    // Searches children at any depth. Labels without both properties, such as the fan names, are
    // left alone.
    for (QLabel* label : findChildren<QLabel*>()) {
        const QVariant textStyle = label->property("textStyle");
        const QVariant tone = label->property("tone");
        if (textStyle.isValid() && tone.isValid()) {
            style(label, TextStyle(textStyle.toInt()), Tone(tone.toInt()));
        }
    }
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.15f);
    for (QFrame* frame : findChildren<QFrame*>("divider")) {
        QPalette palette = frame->palette();
        palette.setColor(QPalette::WindowText, line);
        frame->setPalette(palette);
    }
    // The chart paints with colours of its own and does not follow the palette by itself, so they
    // are handed over at each change.
    chart_->setColours({colour(Tone::orange), palette().color(QPalette::Highlight),
                        colour(Tone::red), colour(Tone::primary), colour(Tone::secondary)});
}

QColor MenuContent::colour(Tone tone) const {
    const QPalette& palette = this->palette();
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    // Dark or light is read from the window colour, not from a system setting, so it agrees with
    // the palette in use.
    const bool dark = window.lightness() < 128;
    switch (tone) {
    case Tone::primary:
        return text;
    // Mixed into an opaque colour instead of using transparency: black on white gives a middle
    // grey.
    case Tone::secondary: {
        // The Mac's secondary label: the text colour at half strength.
        return QColor::fromRgbF((text.redF() + window.redF()) / 2,
                                (text.greenF() + window.greenF()) / 2,
                                (text.blueF() + window.blueF()) / 2);
    }
    case Tone::orange:
        return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xE0, 0x7B, 0x00);
    case Tone::red:
        return dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xE0, 0x2A, 0x1F);
    }
    return text;
}

// The order matters: visibility and texts first, then the column widths measured from those texts,
// then the panel's size from the widths.
void MenuContent::refresh() {
    const bool alive = model_.daemonAlive();
    alive_->setVisible(alive);
    chart_->setVisible(alive);
    notRunning_->setVisible(!alive);
    // `showStatus` dereferences the status without a check, so it depends on this condition.
    if (alive) showStatus();
    // The label in the visible section gets the message; the other keeps its old text but is
    // hidden with its section.
    showSaveFailure(alive ? saveFailure_ : notRunningSaveFailure_);
    notice_->setVisible(model_.notice().has_value());
    notice_->setText(qt(model_.notice().value_or("")));
    showControls();
    rules_->refresh();
    fitWidths();
    fitSize();
}

// Fills the section of the running service. Optional parts are hidden when absent, and their
// labels then take no room.
void MenuContent::showStatus() {
    const Status& status = *model_.status();
    const Settings& settings = model_.settings();
    // The ticks read every other record of the service's: a line joins two
    // that are a tick apart, and no more.
    const double tickStep = std::chrono::duration<double>(LiveModel::interval).count();
    // A refresh caused by a settings change passes the same record again. The history ignores a
    // repeated one, so that just moves the hour on to now.
    chart_->extend(status, tickStep + History::logStep, model_.now());
    modeLine_->setText(qt(MenuText::modeLine(status)));
    // Orange when the latch is set, or at max while the service is not read-only.
    const bool warm = status.safety || (status.mode == Mode::max && !status.readOnly);
    style(modeLine_, TextStyle::headline, warm ? Tone::orange : Tone::primary);

    chip_->setText(status.temp ? qt(text::format("Chip %.1f\u00B0C", *status.temp))
                               : QString("Chip \u2013"));
    load_->setText(qt(text::format("load %.0f%%", status.busy)));
    showFans();

    readOnly_->setVisible(status.readOnly.has_value());
    if (status.readOnly) readOnly_->setText("Read-only: " + shownText(*status.readOnly));
    safety_->setVisible(status.safety);
    // What the app put back after a heat test that died comes first.
    note_->setVisible(model_.notice() || status.note);
    note_->setText(model_.notice() ? qt(*model_.notice()) : shownText(status.note.value_or("")));
    error_->setVisible(status.error.has_value());
    if (status.error) error_->setText(shownText(*status.error));
    // A choice that could not be saved is no switch: the service never sees
    // it; while a rule decides, the service follows the rule's mode instead.
    const bool switching = settings.mode != status.mode && !model_.saveFailure() && !status.rule;
    switching_->setVisible(switching);
    // The text changes only while it shows; otherwise the old one stays in the hidden label.
    if (switching)
        switching_->setText(qt("Switching to " + MenuText::name(settings.mode) + "\u2026"));
}

// Matches the number of rows to the fans, reusing the rows that are there, then fills them. Fans
// beyond `maxFanRows` are only counted.
void MenuContent::showFans() {
    const auto& fans = model_.status()->fans;
    const std::size_t rows = std::min(fans.size(), maxFanRows);
    while (fans_.size() < rows) {
        fans_.push_back(buildFanRow());
        // The index counts the new row: the first goes in at 0 and pushes the label for further
        // fans to 1.
        fansLayout_->insertWidget(int(fans_.size()) - 1, fans_.back().row);
        // Now, not on the next pass of the event loop as a layout would.
        fans_.back().row->show();
    }
    while (fans_.size() > rows) {
        // Deleting the widget takes it out of the layout and its labels and bar with it, so the
        // `FanRow` must go too, before its pointers are used again.
        delete fans_.back().row;
        fans_.pop_back();
    }
    for (std::size_t i = 0; i < rows; ++i) {
        const FanRow& row = fans_[i];
        // A single fan has no number; several are counted from 1.
        row.name->setText(fans.size() == 1 ? QString("Fan") : QString("Fan %1").arg(i + 1));
        row.bar->setValue(int(std::lround(share(fans[i]) * barSteps)));
        row.rpm->setText(qt(text::format("%.0f rpm", fans[i].rpm)));
    }
    // `rows` is at most the number of fans, so this unsigned difference cannot wrap around.
    const std::size_t more = fans.size() - rows;
    moreFans_->setVisible(more > 0);
    if (more > 0)
        moreFans_->setText(QString(more == 1 ? "and %1 more fan" : "and %1 more fans").arg(more));
}

// Takes the label as a parameter because each of the two sections has one.
void MenuContent::showSaveFailure(QLabel* label) {
    const auto& failure = model_.saveFailure();
    label->setVisible(failure.has_value());
    if (failure) label->setText(shownText(*failure));
}

// Brings the controls in line with the settings without setting off their handlers, which would
// write the settings back.
void MenuContent::showControls() {
    const Settings& settings = model_.settings();
    custom_->setVisible(settings.mode == Mode::custom);
    // setChecked sends no clicks, so nothing here is taken for a choice.
    if (QAbstractButton* chosen = modes_->button(int(settings.mode))) chosen->setChecked(true);
    const bool steering = settings.mode != Mode::automatic;
    // In automatic mode the minimum and the load boost are shown but cannot be changed.
    minimumRow_->setEnabled(steering);
    loadBoost_->setEnabled(steering);
    // While the user drags, the handle belongs to the pointer; a tick in between must not pull it
    // back.
    if (!slider_->isSliderDown()) {
        // `setValue` would call `slide`, which rounds to whole percents: a floor of 37.4 in the
        // settings would be edited to 37 and saved without the user touching anything.
        const QSignalBlocker quiet(slider_);
        slider_->setValue(int(std::lround(std::clamp(settings.floor, 0.0, 100.0) * sliderSteps)));
    }
    floorValue_->setText(qt(text::format("%.0f%%", settings.floor)));
    loadBoost_->setChecked(settings.loadBoost);
}

// Runs after the texts are set, since it measures them.
void MenuContent::fitWidths() {
    // The two titles share one width, so the radios and the slider start in line.
    const int titleWidth = widthFor(modeTitle_, {modeTitle_->text(), minimumTitle_->text()}, 0) + 1;
    modeTitle_->setFixedWidth(titleWidth);
    minimumTitle_->setFixedWidth(titleWidth);
    // Room for 100% from the start, so the slider does not change its length as the number gains
    // digits.
    floorValue_->setFixedWidth(widthFor(floorValue_, {"100%", floorValue_->text()}, 40));
    // `front()` below needs a row.
    if (fans_.empty()) return;
    // The fan names share one width, so the bars start in line, and so do
    // the speeds: at least 72 wide, and as wide as five digits or the
    // widest speed shown.
    int nameWidth = 0, rpmWidth = widthFor(fans_.front().rpm, {"00000 rpm"}, 72);
    // Measures all the rows before setting any, because one long name or speed widens its column
    // in each of them.
    for (const FanRow& row : fans_) {
        nameWidth = widthFor(row.name, {row.name->text()}, nameWidth);
        rpmWidth = widthFor(row.rpm, {row.rpm->text()}, rpmWidth);
    }
    for (const FanRow& row : fans_) {
        row.name->setFixedWidth(nameWidth);
        row.rpm->setFixedWidth(rpmWidth);
    }
}

// Works out the size at once, so that `togglePopUp` can place the panel by it right after a
// refresh.
void MenuContent::fitSize() {
    layOutInside(this);
    QLayout* layout = this->layout();
    // The layout keeps sizes it has worked out; they are dropped so that rows just shown or hidden
    // count.
    layout->invalidate();
    // `panelWidth` is the least; a row that cannot shrink to it widens the panel.
    const int width = std::max(panelWidth, layout->totalMinimumSize().width());
    // Wrapped labels grow taller as they get narrower, so the height is asked for at the final
    // width.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                   : layout->totalSizeHint().height();
    setFixedSize(width, height);
}

// Changes the settings first and then writes them; the radio buttons follow through the change
// notice.
void MenuContent::chooseMode(Mode mode) {
    model_.edit([mode](Settings& settings) { settings.mode = mode; });
    model_.save();
}

// Called for each change of the slider's value, from a drag, a key or a click on the track.
void MenuContent::slide(int value) {
    // Whole percents, halves away from zero.
    const double floor = std::round(double(value) / sliderSteps);
    // Several slider steps round to the same percent, and moving between them is no change. This
    // also keeps a key press without effect from writing the file.
    if (floor == model_.settings().floor) return;
    model_.edit([floor](Settings& settings) { settings.floor = floor; });
    // Keys and clicks on the track change the value without a drag.
    if (!slider_->isSliderDown()) model_.save();
}

// A drag that ends where it began writes nothing. The slider is no longer held, so `refresh` can
// move the handle from between two percents to the whole one in the settings.
void MenuContent::slideEnded() {
    if (model_.settings().floor != floorAtPress_) model_.save();
    refresh();
}

void MenuContent::setLoadBoost(bool on) {
    model_.edit([on](Settings& settings) { settings.loadBoost = on; });
    model_.save();
}

// Opens or closes the panel for a click on `item`, the menu bar item's place on the screen.
void MenuContent::togglePopUp(QRect item) {
    if (isVisible()) {
        hide();
        return;
    }
    // The timer is not valid before the first hide, so the first click opens the panel. A popup
    // closes as soon as the item is pressed, and the same click then arrives here; without this it
    // would open again at once.
    if (hidden_.isValid() && hidden_.elapsed() < reopenAfterMs) return;
    // Changing the flags hides the window and sets it up anew, so it is done once.
    if (!(windowFlags() & Qt::Popup)) setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    // The position below depends on `width()` and `height()`, which `refresh` settles.
    refresh();
    QScreen* screen = QGuiApplication::screenAt(item.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(item.topLeft(), size());
    // `bottom()` is the item's last pixel row, so one more is the first below it.
    QPoint at(item.left(), item.bottom() + 1);
    // Above the item when the menu bar or tray sits at the bottom of the screen.
    if (at.y() + height() > area.bottom() && item.top() - height() >= area.top()) {
        at.setY(item.top() - height());
    }
    // On a screen from 0 to 1439 a panel 300 wide starts at 1140 at most. The inner maximum covers
    // a panel wider than the screen: `clamp` needs its upper limit not to be below the lower one.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
    move(at);
    show();
}

// Ticks that came while the panel was hidden did not reach the chart, so the hour is read from the
// log again. This comes before `refresh`, which then adds the current record at its end.
void MenuContent::showEvent(QShowEvent* event) {
    chart_->load(DailyLog(model_.logFolder(), 7), model_.now());
    refresh();
    QWidget::showEvent(event);
}

void MenuContent::hideEvent(QHideEvent* event) {
    // Starts the time that `togglePopUp` compares with `reopenAfterMs`.
    hidden_.start();
    QWidget::hideEvent(event);
}

void MenuContent::paintEvent(QPaintEvent* event) {
    // An opaque window keeps the ordinary background; the rounded corners need what lies behind
    // them to show through.
    if (!testAttribute(Qt::WA_TranslucentBackground)) return QWidget::paintEvent(event);
    // A rounded panel where the window may be see-through.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.18f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(palette().color(QPalette::Window));
    // Half a pixel inwards keeps the whole width of the border inside the window.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void MenuContent::changeEvent(QEvent* event) {
    // A change event can come while the panel is still being built. Until `modes_` is set it is
    // only passed on, because `restyle` and `refresh` use widgets made in the constructor.
    const bool built = modes_ != nullptr;
    if (built && (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)) {
        restyle();
        // A new font changes the widths of the texts, so the columns and the panel are measured
        // again after the styles are set.
        refresh();
    }
    QWidget::changeEvent(event);
}
