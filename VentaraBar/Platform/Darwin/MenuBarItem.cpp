// macOS: the title as text in the menu bar through a native status item,
// which opens the panel as a popup under itself.

#include "VentaraBar/Platform/MenuBarItem.h"

#include "VentaraBar/MenuContent.h"
#include "VentaraBar/Model.h"
#include "VentaraBar/Platform/Darwin/StatusItem.h"
#include "VentaraBar/WindowItem.h"

#include <QRect>
#include <cmath>

namespace {

class StatusBarItem final : public MenuBarItem {
  public:
    explicit StatusBarItem(MenuContent& panel)
        : item_([&panel](double x, double y) {
              panel.togglePopUp(QRect(int(std::lround(x)), int(std::lround(y)) - 1, 1, 1));
          }) {
        // The popup's rounded corners show the desktop through.
        panel.setAttribute(Qt::WA_TranslucentBackground);
    }

    void update(const Model& model) override {
        std::string title = model.title();
        if (title == title_) return;
        title_ = std::move(title);
        item_.setTitle(title_);
    }

  private:
    StatusItem item_;
    std::string title_;
};

} // namespace

std::unique_ptr<MenuBarItem> MenuBarItem::create(MenuContent& panel, bool window) {
    if (window) return std::make_unique<WindowItem>(panel);
    return std::make_unique<StatusBarItem>(panel);
}
