#pragma once

#include "VentaraBar/Platform/MenuBarItem.h"

#include <QObject>

/// The panel as a small ordinary window titled with the model's title, for
/// desktops without a tray and for `--window`. Closing the window ends the app.
class WindowItem final : public QObject, public MenuBarItem {
  public:
    explicit WindowItem(MenuContent& panel);
    void update(const Model& model) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    MenuContent& panel_;
};
