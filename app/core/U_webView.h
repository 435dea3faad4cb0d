// The document view. There is no browser control on this platform: showing the window
// hands its address to the desktop's browser and the window names the address it opened.
// When shown it takes the screen's height less 50 pixels and 60 % of its width.
#pragma once

#include <string>

#include "platform/ui/form.h"

namespace ui {
class TLabel;
}

namespace app {

class TwebView : public ui::TForm {
 public:
  explicit TwebView(db::TComponent* Owner);
  ~TwebView() override;

  // Fills the window: the address shown.
  ui::TLabel* WebBrowser1;

  // The address the window opens when shown.
  std::string Address;

  void FormShow();

  std::string ClassName() const override { return "TwebView"; }
};

// The window, created at program start.
extern TwebView* webView;

}  // namespace app
