// The room a desktop leaves the program's windows.
#pragma once

namespace ui {

// What a desktop keeps from a maximized window: its panel and the window's own title bar.
// A screen a test pretends keeps as much, as a user's desktop does.
inline constexpr int kDesktopPanel = 32, kTitleBarHeight = 32;

// The height of a maximized window's client: the screen's free area without the window's
// title bar (the whole screen on the offscreen platform unless a test pretends a screen).
int MaximizedClientHeight();

}  // namespace ui
