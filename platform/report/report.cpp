// The report's own bookkeeping: ownership of pages, bands and objects, look-up by name,
// data sets, hooks, the passes of the preparation and the PDF export.
#include "platform/report/report.h"

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "platform/report/preview_form.h"
#include "platform/report/report_layout.h"
#include "platform/report/xlsx_export.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/ui/application.h"

#include <algorithm>

namespace report {

// Holds a report template of pages, bands and objects and takes it from data to output. The Add
// methods own each part through a unique pointer and link the parts by plain pointers; look-ups go
// by name. PrepareReport lays the template out into prepared_, twice when a memo uses the page
// total, and this struct carries the parts' values from before the first run to the second. PDF
// and XLSX export and printing work from prepared_ and fill it first when it is empty.
// StepProgress serves preparation, PDF export and printing, and turns a pressed Cancel into
// EAbort.
struct TReport::Snapshot {
  std::vector<TReportPage> pages;
  std::vector<TReportBand> bands;
  std::vector<TReportObject> objects;
};

TReport::TReport() = default;
TReport::~TReport() = default;

// Plain links go before what they point to: pageList_ before pages_, and the cross views, which
// are built on an object, before objects_. Data sets and hooks stay registered for the next
// template. Emptying prepared_ makes the next export or print prepare again.
void TReport::Clear() {
  // A hook must not pull the template from under the layout that runs it.
  if (preparing_) throw EReportError(ErrorText("作成中のレポートの様式は置き換えられません。"));
  Name.clear();
  pageList_.clear();
  crosses_.clear();
  objects_.clear();
  bands_.clear();
  pages_.clear();
  prepared_.clear();
}

// Each page is an allocation of its own, so the returned reference and the pointer in pageList_
// stay valid while pages_ grows, until Clear.
TReportPage& TReport::AddPage(const std::string& name) {
  pages_.push_back(std::make_unique<TReportPage>());
  pages_.back()->Name = name;
  pageList_.push_back(pages_.back().get());
  return *pages_.back();
}

// The band starts with the font its page has at this moment, and AddObject passes the band's font
// on in the same way, so a page's font should be set before its bands are added.
TReportBand& TReport::AddBand(TReportPage& page, TBandType type, const std::string& name) {
  bands_.push_back(std::make_unique<TReportBand>());
  TReportBand& b = *bands_.back();
  b.Name = name;
  b.Type = type;
  b.Font = page.Font;
  page.Bands.push_back(&b);
  return b;
}

TReportObject& TReport::AddObject(TReportBand& band, TObjectKind kind, const std::string& name) {
  objects_.push_back(std::make_unique<TReportObject>());
  TReportObject& o = *objects_.back();
  o.Name = name;
  o.Kind = kind;
  o.Parent = &band;
  o.Font = band.Font;
  if (o.IsShape()) o.Color = ui::clWhite;
  band.Objects.push_back(&o);
  return o;
}

// Owned by the report and found by name like other objects, with the band as its Parent, but not
// entered in band.Objects, so a walk through that list does not meet it.
TReportObject& TReport::AddDetachedObject(TReportBand& band, TObjectKind kind, const std::string& name) {
  objects_.push_back(std::make_unique<TReportObject>());
  TReportObject& o = *objects_.back();
  o.Name = name;
  o.Kind = kind;
  o.Parent = &band;
  o.Font = band.Font;
  return o;
}

// The object in the band marks the place, crosses_ owns the view, and o.Cross is a plain link
// between them that CrossView follows.
TCrossView& TReport::AddCrossView(TReportBand& band, const std::string& name) {
  TReportObject& o = AddObject(band, TObjectKind::CrossView, name);
  crosses_.push_back(std::make_unique<TCrossView>(*this, o));
  o.Cross = crosses_.back().get();
  return *crosses_.back();
}

// Objects come before bands and bands before pages, and the first one added wins among equals. The
// typed look-ups pass through here too, so a band sharing its name with an object cannot be
// reached by Band, which raises instead.
TReportComponent* TReport::FindObject(const std::string& name) const {
  for (const auto& o : objects_)
    if (rtl::SameText(o->Name, name)) return o.get();
  for (const auto& b : bands_)
    if (rtl::SameText(b->Name, name)) return b.get();
  for (const auto& p : pages_)
    if (rtl::SameText(p->Name, name)) return p.get();
  return nullptr;
}

// Joins title, department and period, then cleans the result for use as a file name: "Sales",
// "Tokyo" and "May" give "Sales_Tokyo_May". A FileTitle that is set replaces all three. If nothing
// is found, Name is used, and "report" if nothing survives the cleaning.
std::string TReport::SuggestedFileName() const {
  auto plain = [this](const char* Name) -> std::string {
    auto* memo = dynamic_cast<TReportObject*>(FindObject(Name));
    if (memo == nullptr || !memo->IsMemo() || memo->Text.find('[') != std::string::npos) return {};
    return memo->Text;
  };
  // A memo that prints one field alone (the department's name) read on the record its
  // data set stands on; empty when the memo, data set or field is missing.
  auto field = [this](const char* Name) -> std::string {
    auto* memo = dynamic_cast<TReportObject*>(FindObject(Name));
    if (memo == nullptr || !memo->IsMemo()) return {};
    std::unique_ptr<TTextTemplate> parsed;
    try {
      parsed = TTextTemplate::Parse(memo->Text);
    } catch (const EReportError&) {
      return {};
    }
    // Only a memo made of one single expression qualifies, and its root must be a plain field.
    // Fixed text around the field adds parts and yields an empty result.
    if (parsed->parts.size() != 1 || !parsed->parts[0].expr) return {};
    const TExprNode& node = parsed->parts[0].expr->Root();
    if (node.op != TExprNode::Field) return {};
    TReportDataSet* rds = FindDataSet(node.text);
    db::TDataSet* ds = rds != nullptr ? rds->DataSet() : nullptr;
    if (ds == nullptr || !ds->Active() || ds->IsEmpty()) return {};
    db::TField* f = rds->FindField(node.field);
    return f != nullptr ? f->AsString() : std::string();
  };
  std::string title = FileTitle;
  if (title.empty()) {
    title = plain("memoTitle");
    // Two departments' books of one period get names of their own.
    for (const char* department : {"Memosisetumei", "Memobumon"})
      if (std::string d = rtl::Trim(field(department)); !d.empty()) {
        // The first candidate with text wins. The separating blank is left out while there is no
        // title yet.
        title += (title.empty() ? "" : " ") + d;
        break;
      }
    for (const char* period : {"memoEnd", "MemoStart", "memoStartEnd", "memoKikan"})
      if (std::string p = plain(period); !p.empty()) {
        title += (title.empty() ? "" : " ") + p;
        break;
      }
  }
  if (title.empty()) title = Name;
  // Blanks (half- and full-width, line breaks) in runs become one "_"; what a file name
  // cannot hold goes.
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < title.size();) {
    const unsigned char c = static_cast<unsigned char>(title[i]);
    // The full-width blank is three bytes in UTF-8, so it has to be matched whole before its bytes
    // are looked at one by one.
    const bool wide = title.compare(i, 3, "　") == 0;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || wide) {
      // A blank is only noted here and written as "_" before the next kept character, so leading
      // and trailing blanks vanish. "A / B" becomes "A_B": the slash is dropped and the blanks on
      // both sides share one "_".
      blank = !out.empty();
      i += wide ? 3 : 1;
      continue;
    }
    // Bytes of multi-byte UTF-8 characters are 0x80 or above, so neither test hits them and
    // Japanese text passes through whole.
    if (std::string("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string::npos || c < 0x20) {
      ++i;
      continue;
    }
    if (blank) out += '_';
    blank = false;
    out += title[i++];
  }
  return out.empty() ? std::string("report") : out;
}

std::string TReport::ErrorText(const std::string& what) const {
  return "レポート「" + Name + "」: " + what;
}

namespace {

// Backs the typed look-ups. A missing name, a part of another class and a refusal by fits all
// raise the same EReportError, so callers get a reference without a null check. Callers must spell
// out T, since it cannot be deduced from a lambda.
template <typename T>
T& Typed(const TReport& r, const std::string& name, const char* kind, bool (*fits)(const T&)) {
  auto* found = dynamic_cast<T*>(r.FindObject(name));
  if (!found || !fits(*found))
    throw EReportError(r.ErrorText(std::string(kind) + "「" + name + "」はありません。"));
  return *found;
}

}  // namespace

TReportObject& TReport::Object(const std::string& name) const {
  return Typed<TReportObject>(*this, name, "オブジェクト", [](const TReportObject&) { return true; });
}
TReportObject& TReport::Memo(const std::string& name) const {
  return Typed<TReportObject>(*this, name, "メモ", [](const TReportObject& o) { return o.IsMemo(); });
}
TReportObject& TReport::Shape(const std::string& name) const {
  return Typed<TReportObject>(*this, name, "図形", [](const TReportObject& o) { return o.IsShape(); });
}
TReportObject& TReport::Line(const std::string& name) const {
  return Typed<TReportObject>(*this, name, "線",
                              [](const TReportObject& o) { return o.Kind == TObjectKind::Line; });
}
TReportObject& TReport::Picture(const std::string& name) const {
  return Typed<TReportObject>(*this, name, "画像",
                              [](const TReportObject& o) { return o.Kind == TObjectKind::Picture; });
}
TReportBand& TReport::Band(const std::string& name) const {
  return Typed<TReportBand>(*this, name, "バンド", [](const TReportBand&) { return true; });
}
TReportPage& TReport::Page(const std::string& name) const {
  return Typed<TReportPage>(*this, name, "ページ", [](const TReportPage&) { return true; });
}
TCrossView& TReport::CrossView(const std::string& name) const {
  // The test includes o.Cross, so the pointer followed here is not null.
  return *Typed<TReportObject>(*this, name, "クロス集計表",
                               [](const TReportObject& o) { return o.Kind == TObjectKind::CrossView && o.Cross; })
              .Cross;
}

// The user name is the key: a data set registered under a name already in use takes the earlier
// one's place. With no earlier one, RemoveDataSet gets null and erases nothing, as null is not let
// in here. The list holds plain pointers, so a data set must be removed before it is destroyed.
void TReport::AddDataSet(TReportDataSet* dataSet) {
  if (!dataSet) return;
  RemoveDataSet(FindDataSet(dataSet->UserName()));
  dataSets_.push_back(dataSet);
}

void TReport::RemoveDataSet(TReportDataSet* dataSet) {
  std::erase(dataSets_, dataSet);
}

TReportDataSet* TReport::FindDataSet(const std::string& userName) const {
  for (TReportDataSet* d : dataSets_)
    if (rtl::SameText(d->UserName(), userName)) return d;
  return nullptr;
}

// Names are upper-cased here and in RunHook, so the case in which a template spells an event does
// not matter. An empty hook removes the registration.
void TReport::SetHook(const std::string& eventName, THook hook) {
  if (hook) hooks_[rtl::UpperCase(eventName)] = std::move(hook);
  else hooks_.erase(rtl::UpperCase(eventName));
}

// An event without a name or a registered hook is passed over without error. The pass number and
// the final-pass flag let a hook tell the counting run from the one that is kept.
void TReport::RunHook(const std::string& eventName, TReportComponent& sender, int page) {
  if (eventName.empty()) return;
  auto it = hooks_.find(rtl::UpperCase(eventName));
  if (it == hooks_.end()) return;
  THookArgs args{*this, sender, page, pass_, finalPass_};
  it->second(args);
}

TReport::Snapshot TReport::TakeSnapshot() const {
  Snapshot s;
  for (const auto& p : pages_) s.pages.push_back(*p);
  for (const auto& b : bands_) s.bands.push_back(*b);
  for (const auto& o : objects_) s.objects.push_back(*o);
  return s;
}

// Pairs parts by position and assigns values into the existing ones instead of replacing them, so
// plain pointers to pages, bands and objects stay valid.
void TReport::Restore(const Snapshot& s) {
  for (size_t i = 0; i < pages_.size() && i < s.pages.size(); ++i) *pages_[i] = s.pages[i];
  for (size_t i = 0; i < bands_.size() && i < s.bands.size(); ++i) *bands_[i] = s.bands[i];
  for (size_t i = 0; i < objects_.size() && i < s.objects.size(); ++i) *objects_[i] = s.objects[i];
}

// Looks at the texts as they stand before the layout. A plain substring search is enough: a match
// that is no real use costs one extra pass and nothing else.
bool TReport::UsesTotalPages() const {
  for (const auto& o : objects_)
    if (o->IsMemo() && rtl::UpperCase(o->Text).find("TOTALPAGES") != std::string::npos) return true;
  return false;
}

namespace {

// The data sets a preparation walks, left as it found them: on their record, in their
// window of records, their controls disabled meanwhile so that no grid follows the walk
// (except a master's, whose links its detail data sets follow).
class DataSetsKept {
 public:
  explicit DataSetsKept(const std::vector<TReportDataSet*>& sets) {
    for (TReportDataSet* rds : sets) {
      db::TDataSet* ds = rds->DataSet();
      // Two report data sets can share one data set. It is kept once, so that its position is
      // saved once and its controls are disabled and enabled in equal number.
      if (!ds || std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.ds == ds; }) != kept_.end())
        continue;
      // A master keeps its links: its details must follow it through the walk.
      bool master = false;
      for (TReportDataSet* other : sets) {
        db::TDataSet* od = other->DataSet();
        if (od && od != ds && od->GetDataSource() && ds->IsLinkedTo(od->GetDataSource())) master = true;
      }
      // A closed data set stands on no record and gets an empty bookmark, which the destructor
      // passes over.
      Kept k{ds, ds->Active() ? ds->GetBookmark() : db::TBookmark(), !master};
      if (k.disabled) ds->DisableControls();
      kept_.push_back(std::move(k));
    }
  }
  // Moves back first and enables the controls afterwards, so that they do not follow the move. The
  // catch matters because an exception leaving a destructor ends the program; it also lets
  // EnableControls run for the remaining data sets.
  ~DataSetsKept() {
    for (Kept& k : kept_) {
      try {
        if (!k.mark.empty() && k.ds->Active() && k.ds->BookmarkValid(k.mark)) k.ds->GotoBookmark(k.mark);
      } catch (...) {
        // The record went away meanwhile: the data set stays where the walk left it.
      }
      if (k.disabled) k.ds->EnableControls();
    }
  }
  // A copy would enable the same controls a second time.
  DataSetsKept(const DataSetsKept&) = delete;
  DataSetsKept& operator=(const DataSetsKept&) = delete;

 private:
  struct Kept {
    db::TDataSet* ds;
    db::TBookmark mark;
    bool disabled;
  };
  std::vector<Kept> kept_;
};

}  // namespace

void TReport::StepProgress(std::unique_ptr<TProgressWindow>& progress, int page,
                           const std::function<void(TProgressWindow&)>& Show) {
  // Work of a single page shows no window; it is created when the second page is reached.
  if (!ShowProgress || page < 2) return;
  if (!progress) {
    progress = std::make_unique<TProgressWindow>(nullptr);
    progress->Open();
    progress_ = progress.get();
  }
  Show(*progress);
  // Lets the click on Cancel arrive, as the work runs on the thread that handles the window. Other
  // events are handled here as well, and preparing_ turns away a second preparation started from
  // one of them.
  ui::Application->ProcessMessages();
  if (progress->CancelButton()->Pressed()) throw rtl::EAbort();
}

// progress_ is cleared before the window goes, so it does not point to a destroyed one. Does no
// harm when no window was ever shown.
void TReport::EndProgress(std::unique_ptr<TProgressWindow>& progress) {
  progress_ = nullptr;
  if (progress) progress->Shut();
  progress.reset();
}

// Returns false when the user cancels; other errors are raised. Both passes share one progress
// window.
bool TReport::PrepareReport() {
  if (preparing_) throw EReportError(ErrorText("レポートはすでに作成中です。"));
  preparing_ = true;
  std::unique_ptr<TProgressWindow> progress;
  bool counting = false;
  auto onPage = [&](int pages) {
    // Page numbers arrive as a page begins, so one less is finished: at page 5 the window says 4.
    StepProgress(progress, pages, [&](TProgressWindow& w) { w.ShowPages(pages - 1, counting); });
  };
  // Each way out passes through here; otherwise preparing_ would stay set and block Clear and
  // later preparations.
  auto finish = [&] {
    EndProgress(progress);
    pass_ = 1;
    finalPass_ = true;
    preparing_ = false;
  };
  try {
    // Lives inside the try block, so the data sets are back on their records before finish or a
    // handler runs.
    DataSetsKept kept(dataSets_);
    int totalPages = 0;
    if (UsesTotalPages()) {
      // The first pass only counts the pages; the second starts from the same
      // properties, so what hooks changed in the first pass does not leak into it.
      Snapshot start = TakeSnapshot();
      pass_ = 1;
      finalPass_ = false;
      counting = true;
      // Only the number of pages is used; the pages themselves are dropped. The 0 passed in stands
      // for a total not yet known.
      totalPages = static_cast<int>(LayoutReport(*this, 0, onPage).size());
      Restore(start);
      pass_ = 2;
    }
    finalPass_ = true;
    counting = false;
    // Assigned only when the layout returns, so after an error the earlier pages are still there.
    prepared_ = LayoutReport(*this, totalPages, onPage);
  } catch (const rtl::EAbort&) {
    finish();
    // After a cancel the earlier pages go too, and the next export or print prepares afresh.
    prepared_.clear();
    return false;
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return true;
}

// Reuses pages already prepared. A cancelled preparation raises EAbort, so the caller does not
// take a missing file for a finished one.
void TReport::ExportPdf(const std::string& path) {
  if (prepared_.empty() && !PrepareReport()) throw rtl::EAbort();
  constexpr int kResolution = 1200;
  QPdfWriter writer(QString::fromStdString(path));
  writer.setPdfVersion(QPagedPaintDevice::PdfVersion_1_6);
  writer.setResolution(kResolution);
  writer.setCreator(QStringLiteral("Morvix1"));
  writer.setTitle(QString::fromStdString(Name));
  auto layoutOf = [](const TPreparedPage& page) {
    return QPageLayout(QPageSize(QSizeF(page.widthMm, page.heightMm), QPageSize::Millimeter),
                       QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
  };
  // The first page's layout must be in place before begin opens that page; the loop sets the
  // others just before newPage.
  if (!prepared_.empty()) writer.setPageLayout(layoutOf(prepared_.front()));
  QPainter painter;
  if (!painter.begin(&writer)) throw EReportError(ErrorText("ファイル「" + path + "」に書き込めません。"));
  std::unique_ptr<TProgressWindow> progress;
  const int pages = PageCount();
  try {
    for (int i = 0; i < pages; ++i) {
      StepProgress(progress, i + 1, [&](TProgressWindow& w) { w.ShowOutput(i, pages); });
      if (i > 0) {
        writer.setPageLayout(layoutOf(prepared_[static_cast<size_t>(i)]));
        writer.newPage();
      }
      // Report units to dots: 1200 / 96 = 12.5 dots per unit.
      DrawPreparedPage(painter, prepared_[static_cast<size_t>(i)], kResolution / 96.0);
    }
  } catch (...) {
    EndProgress(progress);
    // Ends the painter before the partial file is removed, so that nothing still writes to it.
    painter.end();
    QFile::remove(QString::fromStdString(path));
    throw;
  }
  EndProgress(progress);
  if (!painter.end()) throw EReportError(ErrorText("ファイル「" + path + "」に書き込めません。"));
}

// Cancelling the preparation or the dialog returns false, whereas Cancel during the output raises
// EAbort through PrintPages, which drops the job.
bool TReport::Print() {
  if (prepared_.empty() && !PrepareReport()) return false;
  auto* dialog = ui::TForm::Create<TPrintDialog>(nullptr, PrintSettings, PageCount());
  TPrintSettings chosen;
  bool ok = false;
  try {
    ok = dialog->ShowModal() == ui::mrOk;
    // Read before Release, after which the dialog must not be used.
    if (ok) chosen = dialog->Settings();
  } catch (...) {
    dialog->Release();
    throw;
  }
  dialog->Release();
  if (!ok) return false;
  // Kept before the output starts, so the next dialog opens with these choices even if this job
  // fails.
  PrintSettings = chosen;
  std::unique_ptr<TProgressWindow> progress;
  try {
    PrintPages(prepared_, chosen, Name, [&](int sheet, int sheets) {
      StepProgress(progress, sheet, [&](TProgressWindow& w) { w.ShowOutput(sheet - 1, sheets); });
    });
  } catch (...) {
    EndProgress(progress);
    throw;
  }
  EndProgress(progress);
  return true;
}

// True means the new settings were applied. If the preparation after it is cancelled, the result
// is still true and prepared_ is left empty.
bool TReport::PageSetup() {
  auto* dialog = ui::TForm::Create<TPageSetupDialog>(nullptr, PageSettingsOf(*this));
  TPageSettings chosen;
  bool ok = false;
  try {
    ok = dialog->ShowModal() == ui::mrOk;
    if (ok) chosen = dialog->Settings();
  } catch (...) {
    dialog->Release();
    throw;
  }
  dialog->Release();
  if (!ok) return false;
  ApplyPageSettings(*this, chosen);
  PrepareReport();
  return true;
}

// Prepares each time, even when pages exist, so the preview shows current data. The form works on
// this report itself, which must therefore outlive it; ShowModal returns before the form is
// released.
void TReport::ShowReport() {
  if (!PrepareReport()) return;
  auto* form = ui::TForm::Create<TPreviewForm>(nullptr, *this);
  try {
    form->ShowModal();
  } catch (...) {
    form->Release();
    throw;
  }
  form->Release();
}

// As in ExportPdf, a cancelled preparation raises EAbort and no file is begun.
void TReport::ExportXlsx(const std::string& path) {
  if (prepared_.empty() && !PrepareReport()) throw rtl::EAbort();
  ExportPagesToXlsx(prepared_, path, Name);
}

}  // namespace report
