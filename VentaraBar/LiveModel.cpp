/*
 * Ticks the model by timer and emits its changes; the destructor clears the handler, which
 * captures `this`.
 */
#include "VentaraBar/LiveModel.h"

LiveModel::LiveModel(Model& model, QObject* parent) : QObject(parent), model_(model) {
    model_.onChange([this] { emit changed(); });
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, [this] { model_.tick(); });
    timer_.start();
}

LiveModel::~LiveModel() {
    model_.onChange({});
}
