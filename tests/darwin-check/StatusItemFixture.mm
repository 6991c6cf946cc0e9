// A menu bar item made the way the menu bar app makes its own, for the
// Objective-C++ road of the compile check: this file must pass, and a copy
// with one selector misspelt must be refused.
#include <AppKit/AppKit.h>
#include <functional>
#include <string>
#include <utility>

@interface FixtureClickTarget : NSObject
- (instancetype)initWithHandler:(std::function<void(NSRect)>)handler;
- (void)clicked:(id)sender;
@end

@implementation FixtureClickTarget {
    std::function<void(NSRect)> handler_;
}

- (instancetype)initWithHandler:(std::function<void(NSRect)>)handler {
    if ((self = [super init])) handler_ = std::move(handler);
    return self;
}

// The button's frame on the screen, y growing downwards from the top of the
// first screen, as a toolkit that places windows from the top expects.
- (void)clicked:(id)sender {
    NSStatusBarButton* button = static_cast<NSStatusBarButton*>(sender);
    NSWindow* window = button.window;
    if (!window || !handler_) return;
    const NSRect onScreen = [window convertRectToScreen:[button convertRect:button.bounds
                                                                     toView:nil]];
    NSScreen* first = NSScreen.screens.firstObject;
    const CGFloat top = first ? first.frame.size.height : 0;
    handler_(NSMakeRect(onScreen.origin.x, top - onScreen.origin.y - onScreen.size.height,
                        onScreen.size.width, onScreen.size.height));
}
@end

class FixtureStatusItem {
  public:
    explicit FixtureStatusItem(std::function<void(NSRect)> onClick) {
        [NSApplication.sharedApplication
            setActivationPolicy:NSApplicationActivationPolicyAccessory];
        item_ = [NSStatusBar.systemStatusBar statusItemWithLength:NSVariableStatusItemLength];
        target_ = [[FixtureClickTarget alloc] initWithHandler:std::move(onClick)];
        item_.button.target = target_;
        item_.button.action = @selector(clicked:);
    }
    ~FixtureStatusItem() { [NSStatusBar.systemStatusBar removeStatusItem:item_]; }
    FixtureStatusItem(const FixtureStatusItem&) = delete;
    FixtureStatusItem& operator=(const FixtureStatusItem&) = delete;

    void setTitle(const std::string& title) {
        NSString* text = [NSString stringWithUTF8String:title.c_str()];
        if (text) item_.button.title = text;
    }

  private:
    NSStatusItem* item_ = nil;
    FixtureClickTarget* target_ = nil;
};

void fixtureShowTitle(const std::string& title) {
    static FixtureStatusItem item([](NSRect) {});
    item.setTitle(title);
}
