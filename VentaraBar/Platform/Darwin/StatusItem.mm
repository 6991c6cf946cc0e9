// The menu bar item through AppKit: an NSStatusItem whose button shows the
// title as text (Qt's tray icon can only show an image there). Compiled with
// ARC, so the item and its click target live as long as Native holds them.

#include "VentaraBar/Platform/Darwin/StatusItem.h"

#include <AppKit/AppKit.h>

// Receives the button's clicks and reports where the button sits on screen.
@interface VentaraStatusTarget : NSObject {
  @public
    StatusItem::Clicked clicked;
}
- (void)click:(id)sender;
@end

@implementation VentaraStatusTarget
- (void)click:(id)sender {
    NSView* button = sender;
    NSRect inWindow = [button convertRect:button.bounds toView:nullptr];
    NSRect onScreen = [button.window convertRectToScreen:inWindow];
    // AppKit counts from the bottom left of the main screen, upwards; Qt from
    // its top left, downwards.
    NSScreen* main = [NSScreen screens].firstObject;
    CGFloat top = main ? main.frame.size.height : 0;
    if (clicked) clicked(double(onScreen.origin.x), double(top - onScreen.origin.y));
}
@end

struct StatusItem::Native {
    NSStatusItem* item;
    VentaraStatusTarget* target;
};

StatusItem::StatusItem(Clicked clicked) : native_(std::make_unique<Native>()) {
    // A menu bar app: no Dock icon, no menu of its own.
    [[NSApplication sharedApplication] setActivationPolicy:NSApplicationActivationPolicyAccessory];
    native_->target = [[VentaraStatusTarget alloc] init];
    native_->target->clicked = std::move(clicked);
    native_->item = [[NSStatusBar systemStatusBar] statusItemWithLength:NSVariableStatusItemLength];
    NSStatusBarButton* button = native_->item.button;
    button.target = native_->target;
    button.action = @selector(click:);
}

StatusItem::~StatusItem() {
    [[NSStatusBar systemStatusBar] removeStatusItem:native_->item];
}

void StatusItem::setTitle(const std::string& title) {
    NSString* text = [NSString stringWithUTF8String:title.c_str()];
    if (text) native_->item.button.title = text;
}
