// For the tests of a window on a small screen: the window's frame and the controls a user
// would see on the window that do not lie whole on a screen of the given size or inside
// the window's client area (taken at its place on the screen), named with where they end.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/desktop.h"
#include "platform/ui/form.h"

namespace app::testing {

// A window's size as "width×height", for checks that read well when they fail.
inline std::string SizeText(int Width, int Height) { return std::to_string(Width) + "×" + std::to_string(Height); }
inline std::string SizeText(const ui::TForm& Form) { return SizeText(Form.Width(), Form.Height()); }

inline std::string ControlsOffScreen(ui::TForm& Form, int Width, int Height) {
  std::string outside;
  QWidget* window = Form.Widget();
  // A maximized window's client lies where the window manager puts it: in the screen's
  // free area (without the desktop's panel) below the window's own title bar, the
  // window's own size at that place (the offscreen platform adds a frame of its own
  // round it, placed elsewhere).
  const bool maximized = Form.WindowState() == ui::wsMaximized;
  const QRect room = maximized ? QRect(0, ui::kTitleBarHeight, Width, Height - ui::kTitleBarHeight - ui::kDesktopPanel)
                               : QRect(0, 0, Width, Height);
  const QPoint origin = maximized ? room.topLeft() : window->mapToGlobal(QPoint(0, 0));
  const QRect client(origin, window->size());
  auto check = [&](const std::string& name, const QRect& r) {
    if (!room.contains(r) || !client.contains(r))
      outside += name + "(" + std::to_string(r.right()) + "," + std::to_string(r.bottom()) + ") ";
  };
  check(Form.ClassName(), client);
  // A window in its normal state has the window manager's frame round it: that lies on
  // the screen too. The offscreen platform's frame is a thin line; a desktop puts a title
  // bar above the window (the placement keeps 32 px for one), so the window must leave
  // that much room above its client as well.
  if (!maximized) {
    constexpr int kTitleBar = ui::kTitleBarHeight;
    const QRect frame = window->frameGeometry(), inner = window->geometry();
    const int above = std::max(inner.top() - frame.top(), kTitleBar), below = frame.bottom() - inner.bottom();
    if (frame.left() < 0 || frame.top() < 0 || frame.right() >= Width || frame.bottom() >= Height ||
        above + inner.height() + below > Height)
      outside += "frame(" + std::to_string(frame.left()) + "," + std::to_string(frame.top()) + "-" +
                 std::to_string(frame.right()) + "," + std::to_string(frame.bottom()) + ", " +
                 std::to_string(above + inner.height() + below) + " high with a title bar) ";
  }
  for (int i = 0; i < Form.ComponentCount(); ++i) {
    auto* control = dynamic_cast<ui::TControl*>(Form.Components(i));
    if (control == nullptr || control->Widget() == nullptr || !control->Widget()->isVisibleTo(window)) continue;
    const QRect r(control->Widget()->mapTo(window, QPoint(0, 0)) + origin, control->Widget()->size());
    check(control->Name().empty() ? control->ClassName() : control->Name(), r);
  }
  return outside;
}

}  // namespace app::testing
