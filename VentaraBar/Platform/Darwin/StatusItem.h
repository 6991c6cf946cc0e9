#pragma once

#include <functional>
#include <memory>
#include <string>

/// The app's item in the macOS menu bar: a text title that calls back when
/// clicked. Creating one also takes the app out of the Dock. Standard C++
/// types only, so the Qt side never sees AppKit.
class StatusItem {
  public:
    /// The item's bottom left corner on screen, in Qt's coordinates (from the
    /// top left of the main screen, y growing downwards): where the panel opens.
    using Clicked = std::function<void(double x, double y)>;

    explicit StatusItem(Clicked clicked);
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    /// The text shown in the menu bar (UTF-8).
    void setTitle(const std::string& title);

    struct Native;

  private:
    std::unique_ptr<Native> native_;
};
