// The document view.
#include "app/core/U_webView.h"

#include <cmath>

#include "platform/shell/shell_programs.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"

namespace app {

// Callers set Address before showing the form, because the OnShow handler reads it only then.
TwebView* webView = nullptr;

TwebView::TwebView(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("webView");
  SetCaption("webView");
  SetPosition(ui::poScreenCenter);

  WebBrowser1 = new ui::TLabel(this);
  WebBrowser1->SetName("WebBrowser1");
  WebBrowser1->SetParent(this);
  WebBrowser1->SetAutoSize(false);
  WebBrowser1->SetWordWrap(true);
  WebBrowser1->SetAlign(ui::alClient);

  OnShow = [this](db::TComponent*) { FormShow(); };
}

TwebView::~TwebView() {
  // Destroying another instance leaves the global pointer alone.
  if (webView == this) webView = nullptr;
}

void TwebView::FormShow() {
  SetHeight(ui::Screen->Height() - 50);
  // Rounds to the nearest pixel: a 1366-wide screen gives 819.6, so 820.
  SetWidth(static_cast<int>(std::lround(ui::Screen->Width() * 0.6)));
  WebBrowser1->SetCaption(Address);
  // Runs on every show, so showing the window again reopens the address; an empty one only blanks
  // the label.
  if (!Address.empty()) shell::OpenDocument(Address);
}

}  // namespace app
