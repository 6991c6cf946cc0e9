#pragma once

#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

class Model;
class QComboBox;
class QLabel;
class QVBoxLayout;

/// The panel's Rules section: the two common rules in one click each, "On
/// battery" and "Quiet hours" with their mode (or "Off", which removes the
/// rule), and the other rules listed; the rule in force is marked. A choice
/// rewrites those rules of the settings file and nothing else; the other
/// rules are edited on the command line (`ventara rules`). While a heat test
/// holds the settings the controls wait.
class RulesSection : public QWidget {
    Q_OBJECT

  public:
    /// The mark before the rule in force.
    static constexpr const char* inForceMark = "\u25CF ";

    explicit RulesSection(Model& model, QWidget* parent = nullptr);

    /// Shows the model's rules and the status's rule in force.
    void refresh();

  private:
    QComboBox* modeChoice(const char* name);
    QComboBox* timeChoice(const char* name);
    void chooseBattery();
    void chooseQuietHours();
    /// Applies `edit` to the settings file's rules and writes them, then
    /// takes the file back into the model. Failures are silent, as the
    /// panel's other writes.
    void write(const std::function<void(nlohmann::json&)>& edit);

    Model& model_;
    QLabel* batteryTitle_ = nullptr;
    QComboBox* battery_ = nullptr;
    QLabel* quietTitle_ = nullptr;
    QComboBox* from_ = nullptr;
    QComboBox* to_ = nullptr;
    QComboBox* quietMode_ = nullptr;
    QLabel* waiting_ = nullptr;
    QVBoxLayout* othersLayout_ = nullptr;
    std::vector<QLabel*> others_;
};
