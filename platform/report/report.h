// The report: a template of pages, bands and named objects loaded from a JSON file or a
// compiled-in resource, the data sets it reads, the C++ hooks its events name, and the
// prepared pages it produces and exports as PDF.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/cross_view.h"
#include "platform/report/prepared_page.h"
#include "platform/report/print_dialogs.h"
#include "platform/report/progress_window.h"
#include "platform/report/report_dataset.h"
#include "platform/report/report_expression.h"
#include "platform/report/report_objects.h"

namespace report {

class TReport;

// What a hook sees: the report (and through it any object), the band or object whose
// event runs, the number of the page being printed, and the layout pass. A report that
// prints its page total is laid out twice: the first pass only counts pages, so a hook
// that adds figures up starts again when Pass changes (FinalPass is the pass printed).
struct THookArgs {
  TReport& Report;
  TReportComponent& Sender;
  int Page;
  int Pass = 1;
  bool FinalPass = true;
};
using THook = std::function<void(THookArgs&)>;

class TReport {
 public:
  TReport();
  ~TReport();
  TReport(const TReport&) = delete;
  TReport& operator=(const TReport&) = delete;

  // The template's name, used in error messages.
  std::string Name;

  // Replace the template. A resource name is looked up as ":/report/<name>.json" unless
  // it starts with ":". Raise EReportError on a missing file or a malformed template.
  void LoadFromFile(const std::string& path);
  void LoadFromResource(const std::string& name);
  void LoadFromJson(const std::string& json, const std::string& origin);
  void Clear();

  // Building by code (the loader uses these too).
  TReportPage& AddPage(const std::string& name);
  TReportBand& AddBand(TReportPage& page, TBandType type, const std::string& name);
  TReportObject& AddObject(TReportBand& band, TObjectKind kind, const std::string& name);
  // An object found by name but printed by another (a cross-tab's memos).
  TReportObject& AddDetachedObject(TReportBand& band, TObjectKind kind, const std::string& name);
  // A cross-tab placed in a band; its memos are made with it.
  TCrossView& AddCrossView(TReportBand& band, const std::string& name);

  const std::vector<TReportPage*>& Pages() const { return pageList_; }

  // Any page, band or object by name, ignoring case; null when there is none.
  TReportComponent* FindObject(const std::string& name) const;
  // The typed look-ups a print uses: raise EReportError naming the template and the
  // object when it is missing or of another kind.
  TReportObject& Object(const std::string& name) const;
  TReportObject& Memo(const std::string& name) const;   // memo or system memo
  TReportObject& Shape(const std::string& name) const;  // rectangle or ellipse
  TReportObject& Line(const std::string& name) const;
  TReportObject& Picture(const std::string& name) const;
  TReportBand& Band(const std::string& name) const;
  TReportPage& Page(const std::string& name) const;
  TCrossView& CrossView(const std::string& name) const;

  // Data sets by their user names (borrowed; they must outlive the preparation).
  void AddDataSet(TReportDataSet* dataSet);
  void RemoveDataSet(TReportDataSet* dataSet);
  TReportDataSet* FindDataSet(const std::string& userName) const;

  // A hook for an event name ("Shape1OnBeforePrint"); an empty function removes it.
  void SetHook(const std::string& eventName, THook hook);
  void ClearHooks() { hooks_.clear(); }
  void RunHook(const std::string& eventName, TReportComponent& sender, int page);

  // Lays the report out afresh into prepared pages. Checks first that every data set
  // and field the template names exists (EReportError naming them). A text with
  // TOTALPAGES makes a second pass from the same start. The data sets are walked with
  // their controls disabled and left on the record (and in the window of records) they
  // were on, so a grid the user browses does not move. Once a second page starts, a
  // progress window (ShowProgress) shows the pages laid out and offers Cancel; false when
  // the user cancelled (no pages are then kept).
  bool PrepareReport();
  bool ShowProgress = true;
  // A table too wide for its paper prints in parts: the whole report runs once a part over
  // the same data, the pages of each part after the last's (their numbers running on),
  // and before each run OnPart(part) lays that part's columns out. One part unless a print
  // asks for more.
  int Parts = 1;
  std::function<void(int)> OnPart;
  // The progress window while it is shown; null otherwise.
  TProgressWindow* ProgressWindow() const { return progress_; }
  const std::vector<TPreparedPage>& PreparedPages() const { return prepared_; }
  int PageCount() const { return static_cast<int>(prepared_.size()); }

  // The prepared pages as PDF (prepared first when they are not). From the second page
  // on the progress window shows the pages written and offers Cancel. Raises
  // EReportError when the file cannot be written, rtl::EAbort when the preparation or
  // the output was cancelled (no file is then left under the name).
  void ExportPdf(const std::string& path);

  // The prepared pages as one spreadsheet (prepared first when they are not): each
  // page's texts in rows and columns, a page break between pages. Raises EReportError
  // when the file cannot be written, and then leaves no file under the name.
  void ExportXlsx(const std::string& path);

  // Prepares the report afresh and shows it in the modal preview, from which the user
  // pages, zooms, finds, prints, sets the page up and exports; nothing is shown when the
  // preparation was cancelled.
  void ShowReport();
  // The print dialog, then the prepared pages (prepared first when they are not) to the
  // chosen printer or PDF file, with the progress window as ExportPdf has it; false when
  // the dialog was cancelled, rtl::EAbort when the output was (the job is dropped).
  bool Print();
  // The page-setup dialog; on OK every printed page takes the paper, orientation and
  // margins chosen and the report is prepared again. False when cancelled.
  bool PageSetup();
  // What the print dialog starts from next time.
  TPrintSettings PrintSettings;

  // The name an export suggests for its file, without extension: FileTitle when a print
  // set it, else the book's title, department and period as the title memo
  // ("memoTitle"), the department memo ("Memosisetumei", "Memobumon": one field, read on
  // its data set's current record) and the first plain period memo ("memoEnd",
  // "MemoStart", "memoStartEnd", "memoKikan") read, else the template's name; blanks
  // become "_" and characters no file name may hold are left out.
  std::string FileTitle;
  std::string SuggestedFileName() const;

  // The error text "Report "<name>": <what>".
  std::string ErrorText(const std::string& what) const;

 private:
  struct Snapshot;
  Snapshot TakeSnapshot() const;
  void Restore(const Snapshot& snapshot);
  bool UsesTotalPages() const;
  // One step of a long preparation or output: from the second page on the progress
  // window shows what Show writes into it, the window's events are served, and a pressed
  // キャンセル raises rtl::EAbort. EndProgress hides the window again.
  void StepProgress(std::unique_ptr<TProgressWindow>& progress, int page,
                    const std::function<void(TProgressWindow&)>& Show);
  void EndProgress(std::unique_ptr<TProgressWindow>& progress);

  std::vector<std::unique_ptr<TReportPage>> pages_;
  std::vector<std::unique_ptr<TReportBand>> bands_;
  std::vector<std::unique_ptr<TReportObject>> objects_;
  std::vector<std::unique_ptr<TCrossView>> crosses_;
  std::vector<TReportPage*> pageList_;
  std::vector<TReportDataSet*> dataSets_;
  std::map<std::string, THook> hooks_;  // upper-cased event name
  std::vector<TPreparedPage> prepared_;
  bool preparing_ = false;
  int pass_ = 1;
  bool finalPass_ = true;
  TProgressWindow* progress_ = nullptr;
};

}  // namespace report
