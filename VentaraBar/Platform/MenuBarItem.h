#pragma once

#include <memory>

class MenuContent;
class Model;

/// The app's place in the system's menu bar (or tray): it shows the model's
/// title and opens the panel when clicked. One file per platform makes it.
class MenuBarItem {
  public:
    virtual ~MenuBarItem() = default;

    /// Shows the model's state; called on every model change.
    virtual void update(const Model& model) = 0;

    /// The item of this platform, which opens `panel` when clicked; where
    /// the platform has no place for one, or when `window` asks for it, the
    /// panel in an ordinary window (WindowItem).
    static std::unique_ptr<MenuBarItem> create(MenuContent& panel, bool window);
};
