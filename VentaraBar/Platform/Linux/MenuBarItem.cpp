// Linux: a tray icon where the desktop has a tray, the panel in a window
// where it has none.

#include "VentaraBar/Platform/MenuBarItem.h"

#include "VentaraBar/Platform/Linux/TrayItem.h"
#include "VentaraBar/WindowItem.h"

std::unique_ptr<MenuBarItem> MenuBarItem::create(MenuContent& panel, bool window) {
    if (window || !QSystemTrayIcon::isSystemTrayAvailable()) {
        return std::make_unique<WindowItem>(panel);
    }
    return std::make_unique<TrayItem>(panel);
}
