// The preview: a modal form that shows the prepared pages of a report one at a time,
// with zoom (whole page, page width, 50 to 200 %), first, prior, next and last page and
// a page-number box, find (the next hit shown highlighted on its page), print, page
// setup (the report is prepared again), the exports whose components exist, and close
// (Esc). The zoom box shows the zoom the page is drawn at, a fit mode's too. From the
// keyboard: Page Down and Page Up read on through the pages, Ctrl+Home and Ctrl+End go
// to the first and last page, + and - (and Up and Down in the zoom box) step the zoom.
#pragma once

#include <string>

#include "platform/report/prepared_page.h"
#include "platform/ui/edits.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

class QScrollArea;
class QWidget;

namespace report {

class TReport;
class PreviewPageWidget;

class TPreviewForm : public ui::TForm {
 public:
  TPreviewForm(db::TComponent* owner, TReport& report);

  // ---- pages (1-based)
  int PageNo() const { return page_ + 1; }
  int PageCount() const;
  void FirstPage() { GoToPage(1); }
  void PriorPage() { GoToPage(PageNo() - 1); }
  void NextPage() { GoToPage(PageNo() + 1); }
  void LastPage() { GoToPage(PageCount()); }
  // Out-of-range numbers go to the nearest page.
  void GoToPage(int number);

  // ---- zoom: view pixels per report unit
  enum TZoomMode { zmWholePage, zmPageWidth, zmPercent };
  void ZoomWholePage();
  void ZoomPageWidth();
  void SetZoomPercent(int percent);  // kept within 50 to 200
  TZoomMode ZoomMode() const { return zoomMode_; }
  double Zoom() const;
  // The zoom as the zoom box shows it, rounded to whole per cent.
  int ShownPercent() const;
  // To the next larger or smaller step of the zoom box from the zoom shown.
  void StepZoom(bool larger);
  // Page Down and Page Up: a screen further through a sheet taller than the window,
  // past its end to the next page.
  void ReadOn(bool forward);
  // The page-number box's text on Enter or on leaving it: a number goes to its page,
  // anything else shows the current page's number again.
  void TakePageNumber();

  // ---- find: the next text holding What after the last hit (from the current page
  // when there was none), wrapping once past the end. False, with a box saying so,
  // when no text holds it.
  bool Find(const std::string& what);
  int FoundPage() const { return foundPage_ + 1; }  // 0: nothing found
  const TPreparedItem* FoundItem() const;

  // ---- commands of the tool bar
  void PrintReport();
  void PageSetup();
  void ExportPdf();
  void ExportXlsx();

  // The widget the current page is drawn on.
  QWidget* PageView() const;
  // The report shown.
  TReport& Report() const { return report_; }

  ui::TPanel* ToolBar;
  ui::TButton *WholePageButton, *PageWidthButton;
  ui::TComboBox* ZoomBox;
  ui::TButton *FirstButton, *PriorButton, *NextButton, *LastButton;
  ui::TEdit* PageEdit;
  ui::TLabel* PageCountLabel;
  ui::TEdit* FindEdit;
  ui::TButton *FindButton, *PrintButton, *PageSetupButton, *PdfButton, *XlsxButton, *CloseButton;

  std::string ClassName() const override { return "TPreviewForm"; }

  // The page being shown, for the drawing widget.
  const TPreparedPage* CurrentPage() const;

 private:
  void Refresh();
  void Rebuilt();  // the report was prepared again
  void Failed(const std::exception& e);
  friend class ViewportWatch;
  void ViewportResized();

  TReport& report_;
  int page_ = 0;
  TZoomMode zoomMode_ = zmWholePage;
  int percent_ = 100;
  int foundPage_ = -1;
  int foundItem_ = -1;
  bool refreshing_ = false;
  ui::TControl* view_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  PreviewPageWidget* pageWidget_ = nullptr;
};

}  // namespace report
