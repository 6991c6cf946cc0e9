#include "VentaraBar/MenuContent.h"

#include "FanCore/Shared/MenuText.h"
#include "FanCore/Text/Number.h"
#include "VentaraBar/LiveModel.h"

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

constexpr int barSteps = 1000;
/// Longer texts from the status file are cut, so a runaway note cannot
/// stretch the panel.
constexpr qsizetype maxShownText = 200;
/// A click on the menu bar item within this time after the popup closed is
/// the click that closed it.
constexpr qint64 reopenAfterMs = 300;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

/// Text from the status file as plain, single-line, bounded text.
QString shown(const std::string& text) {
    QString out = QString::fromUtf8(text.data(), qsizetype(text.size()));
    for (QChar& c : out) {
        if (c.category() == QChar::Other_Control) c = u' ';
    }
    if (out.size() > maxShownText) out = out.left(maxShownText - 1) + u'\u2026';
    return out;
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
        const QRectF track(0.5, (this->height() - height) / 2, width() - 1, height);
        QColor trackColour = palette().color(QPalette::WindowText);
        trackColour.setAlphaF(0.12f);
        painter.setBrush(trackColour);
        painter.drawRoundedRect(track, height / 2, height / 2);
        const qreal share = qreal(value() - minimum()) / qreal(maximum() - minimum());
        if (share <= 0) return;
        QRectF fill = track;
        fill.setWidth(std::max(height, track.width() * share));
        painter.setBrush(palette().color(QPalette::Highlight));
        painter.drawRoundedRect(fill, height / 2, height / 2);
    }
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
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

/// The fan's share of its top speed, 0 when the top is unknown.
double share(const Status::FanInfo& fan) {
    if (!(fan.max > 0)) return 0;
    return std::clamp(fan.rpm / fan.max, 0.0, 1.0);
}

struct ModeOption {
    Mode mode;
    const char* text;
};
constexpr ModeOption modeOptions[] = {
    {Mode::automatic, "Auto (macOS)"},  {Mode::quiet, "Quiet"}, {Mode::balanced, "Balanced"},
    {Mode::performance, "Performance"}, {Mode::max, "Max"},     {Mode::custom, "Custom"},
};

} // namespace

MenuContent::MenuContent(LiveModel& live, QWidget* parent)
    : QWidget(parent), live_(live), model_(live.model()) {
    setFixedWidth(panelWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    layout->addWidget(alive_ = buildAliveSection());
    layout->addWidget(notRunning_ = buildNotRunningSection());
    buildControls(layout);
    connect(&live_, &LiveModel::changed, this, [this] {
        if (isVisible()) refresh();
    });
    refresh();
}

QWidget* MenuContent::buildAliveSection() {
    auto* section = new QWidget(this);
    section->setObjectName("alive");
    auto* layout = columnLayout(section);

    layout->addWidget(modeLine_ = label(TextStyle::headline, Tone::primary, "modeLine"));

    auto* chipRow = new QWidget(section);
    chipRow->setObjectName("chip");
    auto* chipLayout = rowLayout(chipRow);
    chipLayout->addWidget(chip_ = label(TextStyle::body, Tone::primary, "chipTemperature"));
    chip_->setWordWrap(false);
    chipLayout->addStretch(1);
    chipLayout->addWidget(load_ = label(TextStyle::body, Tone::secondary, "load"));
    load_->setWordWrap(false);
    layout->addWidget(chipRow);

    auto* fans = new QWidget(section);
    fans->setObjectName("fans");
    fansLayout_ = columnLayout(fans);
    layout->addWidget(fans);

    layout->addWidget(readOnly_ = label(TextStyle::caption, Tone::secondary, "readOnly"));
    layout->addWidget(safety_ = label(TextStyle::body, Tone::red, "safety"));
    safety_->setText("Safety: chip over 95\u00B0C, fans at full");
    layout->addWidget(note_ = label(TextStyle::caption, Tone::orange, "note"));
    layout->addWidget(error_ = label(TextStyle::caption, Tone::red, "error"));
    layout->addWidget(switching_ = label(TextStyle::caption, Tone::secondary, "switching"));
    return section;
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
    install->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    install->setCursor(Qt::IBeamCursor);
    layout->addWidget(install);
    layout->addWidget(notice_ = label(TextStyle::caption, Tone::orange, "notice"));
    return section;
}

void MenuContent::buildControls(QVBoxLayout* layout) {
    layout->addWidget(divider(this));

    auto* modeRow = new QWidget(this);
    modeRow->setObjectName("modeChoice");
    auto* modeLayout = rowLayout(modeRow);
    modeTitle_ = new QLabel("Mode", modeRow);
    modeLayout->addWidget(modeTitle_, 0, Qt::AlignTop);
    auto* options = new QVBoxLayout;
    options->setSpacing(4);
    modes_ = new QButtonGroup(this);
    for (const ModeOption& option : modeOptions) {
        auto* button = new QRadioButton(option.text, modeRow);
        modes_->addButton(button, int(option.mode));
        options->addWidget(button);
        if (option.mode == Mode::custom) custom_ = button;
    }
    modeLayout->addLayout(options, 1);
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) { chooseMode(Mode(id)); });
    layout->addWidget(modeRow);

    minimumRow_ = new QWidget(this);
    minimumRow_->setObjectName("minimum");
    auto* minimumLayout = rowLayout(minimumRow_);
    minimumTitle_ = new QLabel("Minimum", minimumRow_);
    minimumLayout->addWidget(minimumTitle_);
    slider_ = new QSlider(Qt::Horizontal, minimumRow_);
    slider_->setRange(0, 100 * sliderSteps);
    slider_->setSingleStep(sliderSteps);
    slider_->setPageStep(10 * sliderSteps);
    minimumLayout->addWidget(slider_, 1);
    floorValue_ = new QLabel(minimumRow_);
    floorValue_->setObjectName("floorValue");
    floorValue_->setTextFormat(Qt::PlainText);
    floorValue_->setFixedWidth(40);
    floorValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    style(floorValue_, TextStyle::digits, Tone::primary);
    minimumLayout->addWidget(floorValue_);
    connect(slider_, &QSlider::sliderPressed, this,
            [this] { floorAtPress_ = model_.settings().floor; });
    connect(slider_, &QSlider::valueChanged, this, &MenuContent::slide);
    connect(slider_, &QSlider::sliderReleased, this, &MenuContent::slideEnded);
    layout->addWidget(minimumRow_);

    loadBoost_ = new QCheckBox("Speed up when the CPU is busy", this);
    connect(loadBoost_, &QCheckBox::clicked, this, &MenuContent::setLoadBoost);
    layout->addWidget(loadBoost_, 0, Qt::AlignLeft);

    layout->addWidget(divider(this));

    auto* quit = new QPushButton("Quit menu bar (fans keep their mode)", this);
    quit->setObjectName("quit");
    connect(quit, &QPushButton::clicked, this, &MenuContent::quitRequested);
    layout->addWidget(quit, 0, Qt::AlignLeft);
    restyle();
}

QLabel* MenuContent::label(TextStyle textStyle, Tone tone, const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(name);
    // Status texts come from files: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    style(label, textStyle, tone);
    return label;
}

void MenuContent::style(QLabel* label, TextStyle textStyle, Tone tone) {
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
    if (label->font() != font) label->setFont(font);
}

QFont MenuContent::fontFor(TextStyle textStyle) const {
    QFont font = this->font();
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
    for (QLabel* label : findChildren<QLabel*>()) {
        const QVariant textStyle = label->property("textStyle");
        const QVariant tone = label->property("tone");
        if (textStyle.isValid() && tone.isValid()) {
            style(label, TextStyle(textStyle.toInt()), Tone(tone.toInt()));
        }
    }
    // The two titles share one width, so the radios and the slider start in line.
    const QFontMetrics metrics(font());
    const int titleWidth = std::max(metrics.horizontalAdvance(modeTitle_->text()),
                                    metrics.horizontalAdvance(minimumTitle_->text())) +
                           2;
    modeTitle_->setFixedWidth(titleWidth);
    minimumTitle_->setFixedWidth(titleWidth);

    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.15f);
    for (QFrame* frame : findChildren<QFrame*>("divider")) {
        QPalette palette = frame->palette();
        palette.setColor(QPalette::WindowText, line);
        frame->setPalette(palette);
    }
}

QColor MenuContent::colour(Tone tone) const {
    const QPalette& palette = this->palette();
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const bool dark = window.lightness() < 128;
    switch (tone) {
    case Tone::primary:
        return text;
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

void MenuContent::refresh() {
    const bool alive = model_.daemonAlive();
    alive_->setVisible(alive);
    notRunning_->setVisible(!alive);
    if (alive) showStatus();
    notice_->setVisible(model_.notice().has_value());
    notice_->setText(qt(model_.notice().value_or("")));
    showControls();
    fitHeight();
}

void MenuContent::showStatus() {
    const Status& status = *model_.status();
    const Settings& settings = model_.settings();
    modeLine_->setText(qt(MenuText::modeLine(status)));
    const bool warm = status.safety || (status.mode == Mode::max && !status.readOnly);
    style(modeLine_, TextStyle::headline, warm ? Tone::orange : Tone::primary);

    chip_->setText(status.temp ? qt(text::format("Chip %.1f\u00B0C", *status.temp))
                               : QString("Chip \u2013"));
    load_->setText(qt(text::format("load %.0f%%", status.busy)));
    showFans();

    readOnly_->setVisible(status.readOnly.has_value());
    if (status.readOnly) readOnly_->setText("Read-only: " + shown(*status.readOnly));
    safety_->setVisible(status.safety);
    // What the app put back after a heat test that died comes first.
    note_->setVisible(model_.notice() || status.note);
    note_->setText(model_.notice() ? qt(*model_.notice()) : shown(status.note.value_or("")));
    error_->setVisible(status.error.has_value());
    if (status.error) error_->setText(shown(*status.error));
    const bool switching = settings.mode != status.mode;
    switching_->setVisible(switching);
    if (switching)
        switching_->setText(qt("Switching to " + MenuText::name(settings.mode) + "\u2026"));
}

void MenuContent::showFans() {
    const auto& fans = model_.status()->fans;
    while (fans_.size() < fans.size()) {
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
        row.rpm->setFixedWidth(72);
        row.rpm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(row.rpm);
        fansLayout_->addWidget(row.row);
        fans_.push_back(row);
    }
    while (fans_.size() > fans.size()) {
        delete fans_.back().row;
        fans_.pop_back();
    }
    // The names share one width, so the bars start in line.
    const QFontMetrics metrics(font());
    int nameWidth = 0;
    for (size_t i = 0; i < fans.size(); ++i) {
        const FanRow& row = fans_[i];
        row.name->setText(fans.size() == 1 ? QString("Fan") : QString("Fan %1").arg(i + 1));
        nameWidth = std::max(nameWidth, metrics.horizontalAdvance(row.name->text()) + 1);
        row.bar->setValue(int(std::lround(share(fans[i]) * barSteps)));
        row.rpm->setText(qt(text::format("%.0f rpm", fans[i].rpm)));
    }
    for (const FanRow& row : fans_)
        row.name->setFixedWidth(nameWidth);
}

void MenuContent::showControls() {
    const Settings& settings = model_.settings();
    custom_->setVisible(settings.mode == Mode::custom);
    // setChecked sends no clicks, so nothing here is taken for a choice.
    if (QAbstractButton* chosen = modes_->button(int(settings.mode))) chosen->setChecked(true);
    const bool steering = settings.mode != Mode::automatic;
    minimumRow_->setEnabled(steering);
    loadBoost_->setEnabled(steering);
    if (!slider_->isSliderDown()) {
        const QSignalBlocker quiet(slider_);
        slider_->setValue(int(std::lround(std::clamp(settings.floor, 0.0, 100.0) * sliderSteps)));
    }
    floorValue_->setText(qt(text::format("%.0f%%", settings.floor)));
    loadBoost_->setChecked(settings.loadBoost);
}

void MenuContent::fitHeight() {
    QLayout* layout = this->layout();
    layout->invalidate();
    setFixedHeight(layout->hasHeightForWidth() ? layout->totalHeightForWidth(panelWidth)
                                               : layout->totalSizeHint().height());
}

void MenuContent::chooseMode(Mode mode) {
    if (mode == model_.settings().mode) return;
    model_.edit([mode](Settings& settings) { settings.mode = mode; });
    model_.save();
}

void MenuContent::slide(int value) {
    // Whole percents, halves away from zero.
    const double floor = std::round(double(value) / sliderSteps);
    if (floor == model_.settings().floor) return;
    model_.edit([floor](Settings& settings) { settings.floor = floor; });
    // Keys and clicks on the track change the value without a drag.
    if (!slider_->isSliderDown()) model_.save();
}

void MenuContent::slideEnded() {
    if (model_.settings().floor != floorAtPress_) model_.save();
    refresh();
}

void MenuContent::setLoadBoost(bool on) {
    model_.edit([on](Settings& settings) { settings.loadBoost = on; });
    model_.save();
}

void MenuContent::togglePopUp(QRect item) {
    if (isVisible()) {
        hide();
        return;
    }
    if (hidden_.isValid() && hidden_.elapsed() < reopenAfterMs) return;
    if (!(windowFlags() & Qt::Popup)) setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    refresh();
    QScreen* screen = QGuiApplication::screenAt(item.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(item.topLeft(), size());
    QPoint at(item.left(), item.bottom() + 1);
    // Above the item when the menu bar or tray sits at the bottom of the screen.
    if (at.y() + height() > area.bottom() && item.top() - height() >= area.top()) {
        at.setY(item.top() - height());
    }
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - panelWidth)));
    move(at);
    show();
}

void MenuContent::showEvent(QShowEvent* event) {
    refresh();
    QWidget::showEvent(event);
}

void MenuContent::hideEvent(QHideEvent* event) {
    hidden_.start();
    QWidget::hideEvent(event);
}

void MenuContent::paintEvent(QPaintEvent* event) {
    if (!testAttribute(Qt::WA_TranslucentBackground)) return QWidget::paintEvent(event);
    // A rounded panel where the window may be see-through.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.18f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void MenuContent::changeEvent(QEvent* event) {
    const bool built = modes_ != nullptr;
    if (built && (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)) {
        restyle();
        refresh();
    }
    QWidget::changeEvent(event);
}
