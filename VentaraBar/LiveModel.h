#pragma once

#include "VentaraBar/Model.h"

#include <QObject>
#include <QTimer>
#include <chrono>

/// The model kept current: a repeating 2-second timer on the main thread
/// refreshes it, and every change of its status or settings is told through
/// `changed`.
class LiveModel : public QObject {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds interval{2000};

    /// Takes over `model`'s change notices and starts the timer.
    explicit LiveModel(Model& model, QObject* parent = nullptr);
    ~LiveModel() override;

    Model& model() { return model_; }
    const Model& model() const { return model_; }

  signals:
    void changed();

  private:
    Model& model_;
    QTimer timer_;
};
