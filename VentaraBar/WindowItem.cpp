/*
 * Shows the panel as a window, keeps its title in step with the model and ends the app when that
 * window is closed.
 */
#include "VentaraBar/WindowItem.h"

#include "VentaraBar/MenuContent.h"
#include "VentaraBar/Model.h"

#include <QCoreApplication>
#include <QEvent>

WindowItem::WindowItem(MenuContent& panel) : panel_(panel) {
    panel_.setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    panel_.installEventFilter(this);
    panel_.show();
}

void WindowItem::update(const Model& model) {
    panel_.setWindowTitle(QString::fromStdString(model.title()));
}

bool WindowItem::eventFilter(QObject* watched, QEvent* event) {
    // Needed because main() turns off quitting on the last closed window.
    if (watched == &panel_ && event->type() == QEvent::Close) QCoreApplication::quit();
    return QObject::eventFilter(watched, event);
}
