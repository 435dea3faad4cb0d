// The print and page-setup dialogs: modal forms of the forms library, so that a test
// driver answers them like any other form (AnswerModal<TPrintDialog>), and printing the
// prepared pages through QPrinter, with each page's paper and orientation.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/report/prepared_page.h"
#include "platform/ui/edits.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace report {

class TReport;

struct TPrintSettings {
  std::string Printer;     // a printer's name; empty: print to OutputFile as PDF
  std::string OutputFile;  // the PDF file when there is no printer
  int Copies = 1;
  int FromPage = 0, ToPage = 0;  // 1-based, inclusive; 0: all pages
};

// The print dialog: printer (the installed printers and "PDF ファイル"), the file for
// PDF output, copies, and all pages or a range.
class TPrintDialog : public ui::TForm {
 public:
  TPrintDialog(db::TComponent* owner, const TPrintSettings& settings, int pageCount);
  // The choices; EReportError-free: a bad range is refused by the OK button with a box.
  TPrintSettings Settings() const;

  ui::TComboBox* PrinterBox;
  ui::TEdit* FileEdit;
  ui::TSpinEdit* CopiesEdit;
  ui::TRadioGroup* RangeGroup;  // "すべて", "ページ指定"
  ui::TEdit* FromEdit;
  ui::TEdit* ToEdit;
  ui::TButton* OkButton;
  ui::TButton* CancelButton;
  std::string ClassName() const override { return "TPrintDialog"; }

  static constexpr const char* kPdfPrinter = "PDF ファイル";

 private:
  bool Valid();
  int pageCount_;
};

struct TPageSettings {
  enum Paper { A4, A3, A5, B5 } PaperKind = A4;
  bool Landscape = false;
  double LeftMargin = 10, RightMargin = 10, TopMargin = 10, BottomMargin = 10;  // mm
};

// The page-setup dialog: paper, orientation and margins in mm.
class TPageSetupDialog : public ui::TForm {
 public:
  TPageSetupDialog(db::TComponent* owner, const TPageSettings& settings);
  TPageSettings Settings() const;

  ui::TRadioGroup* PaperGroup;        // "A4", "A3", "A5", "B5"
  ui::TRadioGroup* OrientationGroup;  // "縦", "横"
  ui::TEdit* LeftEdit;
  ui::TEdit* RightEdit;
  ui::TEdit* TopEdit;
  ui::TEdit* BottomEdit;
  ui::TButton* OkButton;
  ui::TButton* CancelButton;
  std::string ClassName() const override { return "TPageSetupDialog"; }

 private:
  bool Valid();
};

// The page settings of the report's first printed page, and every printed page of the
// report set to the given ones (which the next preparation uses).
TPageSettings PageSettingsOf(const TReport& report);
void ApplyPageSettings(TReport& report, const TPageSettings& settings);

// Prints the pages (a range and copies as Settings says) to a printer or a PDF file.
// Raises EReportError when the printer or file cannot be opened. OnSheet, when given, is
// told each sheet before it is drawn (its number and the number of sheets); an exception
// from it abandons the job (the printer's job is cancelled, a PDF file removed).
void PrintPages(const std::vector<TPreparedPage>& pages, const TPrintSettings& settings, const std::string& title,
                const std::function<void(int sheet, int sheets)>& OnSheet = {});

}  // namespace report
