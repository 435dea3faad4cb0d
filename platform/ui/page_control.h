// A page control with its tab sheets. TabVisible hides both the page and its tab; the
// user's change of page asks OnChanging (which may refuse) and then fires OnChange;
// setting the active page from the program fires nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/control.h"

class QTabWidget;

namespace ui {

class TPageControl;

class TTabSheet : public TControl {
 public:
  explicit TTabSheet(db::TComponent* owner);
  ~TTabSheet() override;
  TPageControl* PageControl() const { return pageControl_; }
  void SetPageControl(TPageControl* value);
  void SetCaption(const std::string& value) override;
  bool TabVisible() const { return tabVisible_; }
  void SetTabVisible(bool value);
  // Position among the page control's pages (hidden ones included).
  int PageIndex() const;
  std::string ClassName() const override { return "TTabSheet"; }

 private:
  friend class TPageControl;
  TPageControl* pageControl_ = nullptr;
  bool tabVisible_ = true;
};

using TTabChangingEvent = std::function<void(db::TComponent* Sender, bool& AllowChange)>;

class TPageControl : public TControl {
 public:
  explicit TPageControl(db::TComponent* owner);
  ~TPageControl() override;
  int PageCount() const { return static_cast<int>(pages_.size()); }
  TTabSheet* Pages(int index) const { return pages_.at(index); }
  TTabSheet* ActivePage() const;
  void SetActivePage(TTabSheet* page);
  int ActivePageIndex() const;
  void SetActivePageIndex(int index);
  // Moves to the next (or previous) visible page as the user would: OnChanging and
  // OnChange run.
  void SelectNextPage(bool goForward);

  TTabChangingEvent OnChanging;
  TNotifyEvent OnChange;
  std::string ClassName() const override { return "TPageControl"; }

 protected:
  bool WantsKey(uint16_t key, TShiftState shift) const override;

 private:
  friend class TTabSheet;
  QTabWidget* Tabs() const;
  void AddPage(TTabSheet* page);
  void RemovePage(TTabSheet* page);
  // The user picked tab Index.
  void UserChange(int index);
  std::vector<TTabSheet*> pages_;
  int shown_ = -1;  // the page index shown, as the controls see it
  bool switching_ = false;
};

}  // namespace ui
