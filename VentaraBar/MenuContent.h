#pragma once

#include "FanCore/Control/Mode.h"

#include <QElapsedTimer>
#include <QWidget>
#include <cstddef>
#include <map>
#include <vector>

class HistoryChart;
class LiveModel;
class Model;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QProgressBar;
class QSlider;
class QVBoxLayout;
class RulesSection;

/// The panel under the menu bar title: what the fan service is doing and
/// its last hour as a chart, then the mode, the minimum fan speed and the load boost, which go straight to
/// the settings file. It holds no state of its own: it shows the model, is
/// brought up to date on every model change while it is shown, and every
/// control edits the model's settings and saves them.
class MenuContent : public QWidget {
    Q_OBJECT

  public:
    enum class Tone { primary, secondary, orange, red };
    enum class TextStyle { body, headline, caption, digits };

    /// The panel's width, or more where its contents need more (a large
    /// application font): nothing it shows is ever clipped.
    static constexpr int panelWidth = 300;
    static constexpr int margin = 14;
    static constexpr int spacing = 10;
    /// The slider moves in tenths of a percent, so a drag can land between
    /// whole values and be rounded.
    static constexpr int sliderSteps = 10;
    /// Fan rows shown, the most a Mac has; the others are counted in one row.
    static constexpr std::size_t maxFanRows = 8;

    explicit MenuContent(LiveModel& live, QWidget* parent = nullptr);

    /// Shows the model as it is now.
    void refresh();

    /// Opens the panel as a popup under `item`, the menu bar item's place
    /// on screen (above it when there is no room below, always on the
    /// screen), or closes it when it is open. A click that has just closed
    /// the popup does not open it again.
    void togglePopUp(QRect item);

    /// The colour of a tone in the panel's palette.
    QColor colour(Tone tone) const;

  signals:
    /// The Quit button: the app ends, leaving the settings and the service as
    /// they are.
    void quitRequested();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    struct FanRow {
        QWidget* row;
        QLabel* name;
        QProgressBar* bar;
        QLabel* rpm;
    };

    QWidget* buildAliveSection();
    QWidget* buildChipRow(QWidget* parent);
    QWidget* buildFanRows(QWidget* parent);
    FanRow buildFanRow();
    QWidget* buildNotRunningSection();
    void buildControls(QVBoxLayout* layout);
    QWidget* buildModeChoice();
    QWidget* buildMinimumRow();
    QLabel* label(TextStyle style, Tone tone, const char* name);
    /// A label for a remark of any length (a note, an error): it wraps, and
    /// never widens the panel.
    QLabel* remarkLabel(TextStyle style, Tone tone, const char* name);
    void style(QLabel* label, TextStyle style, Tone tone);
    QFont fontFor(TextStyle style) const;
    void restyle();
    void showStatus();
    void showFans();
    void showSaveFailure(QLabel* label);
    void showControls();
    /// Widths that fit the figures and texts in the current fonts.
    void fitWidths();
    /// The panel's size for the rows shown now.
    void fitSize();

    void chooseMode(Mode mode);
    void slide(int value);
    void slideEnded();
    void setLoadBoost(bool on);

    LiveModel& live_;
    Model& model_;

    QWidget* alive_ = nullptr;
    HistoryChart* chart_ = nullptr;
    QLabel* modeLine_ = nullptr;
    QLabel* chip_ = nullptr;
    QLabel* load_ = nullptr;
    QVBoxLayout* fansLayout_ = nullptr;
    std::vector<FanRow> fans_;
    QLabel* moreFans_ = nullptr;
    QLabel* readOnly_ = nullptr;
    QLabel* safety_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* switching_ = nullptr;
    QLabel* saveFailure_ = nullptr;
    QWidget* notRunning_ = nullptr;
    QLabel* notRunningSaveFailure_ = nullptr;
    QLabel* notice_ = nullptr;

    QLabel* modeTitle_ = nullptr;
    QLabel* minimumTitle_ = nullptr;
    QButtonGroup* modes_ = nullptr;
    QAbstractButton* custom_ = nullptr;
    QWidget* minimumRow_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* floorValue_ = nullptr;
    QCheckBox* loadBoost_ = nullptr;
    RulesSection* rules_ = nullptr;

    /// The floor when the slider was pressed, to save only a drag that moved it.
    double floorAtPress_ = 0;
    /// Since the popup last closed.
    QElapsedTimer hidden_;
};
