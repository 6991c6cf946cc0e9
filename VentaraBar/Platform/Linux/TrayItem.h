#pragma once

#include "VentaraBar/Platform/MenuBarItem.h"

#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>

/// Linux: a tray icon that shows the chip temperature, with the title as its
/// tooltip, and opens the panel when clicked.
class TrayItem final : public MenuBarItem {
  public:
    /// Shows the icon in the tray, already drawn: a tray icon shown without
    /// one makes Qt complain.
    explicit TrayItem(MenuContent& panel);

    void update(const Model& model) override;

    const QSystemTrayIcon& tray() const { return tray_; }

  private:
    /// What the icon shows.
    struct Face {
        QString text = QStringLiteral("\u2013");
        bool safety = false;
        bool operator==(const Face&) const = default;
    };

    static QIcon icon(const Face& face);
    void open();

    MenuContent& panel_;
    QSystemTrayIcon tray_;
    QMenu menu_;
    Face face_;
};
