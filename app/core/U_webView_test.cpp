// The document view: shown, it takes its size from the screen and hands its address to
// the desktop's browser.
#include "app/core/U_webView.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/core/app_testing.h"
#include "app/core/main_testing.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using WebViewTest = testing::AppFixture;

TEST_F(WebViewTest, ShownItFitsTheScreenAndOpensItsAddress) {
  testing::LineRecordingOpener opener;
  TwebView* view = ui::TForm::Create<TwebView>(nullptr);
  // A deliberately small start, so that the size checks below depend on Show resizing the view.
  view->SetBounds(0, 0, 100, 100);
  view->Address = "https://example.invalid/help/kaikei.pdf";
  view->Show();
  const int screenWidth = ui::Screen->Width(), screenHeight = ui::Screen->Height();
  ASSERT_GT(screenWidth, 0);
  // On a 1920 by 1080 screen this expects a height of 1030 and a width of 1152 (1920 * 0.6,
  // rounded to nearest).
  EXPECT_EQ(view->Height(), screenHeight - 50);
  EXPECT_EQ(view->Width(), static_cast<int>(std::lround(screenWidth * 0.6)));
  EXPECT_EQ(view->WebBrowser1->Caption(), view->Address);
  view->Hide();
  view->Release();
  // The whole record is compared after Hide and Release, so a second opening at any step fails
  // too.
  EXPECT_EQ(opener.Recorded(), "https://example.invalid/help/kaikei.pdf\n");
}

TEST_F(WebViewTest, WithoutAnAddressNothingIsOpened) {
  testing::LineRecordingOpener opener;
  TwebView* view = ui::TForm::Create<TwebView>(nullptr);
  // Address is left as Create made it; showing the view must still work.
  view->Show();
  view->Hide();
  view->Release();
  EXPECT_EQ(opener.Recorded(), "");
}

}  // namespace
}  // namespace app
