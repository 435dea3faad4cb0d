// The layout: each main page of the template becomes one or more prepared pages. Bands
// stack from the top of the printable area; a data band prints once per record of its
// data set, walked with First and Next so that the data set's own events (a detail
// query following its master) run before the record's band is evaluated.
//
// A flow is a stream of bands going down a page: the page's own flow (which moves to the
// next page column, then to a new page, when a band does not fit) or a sub-report's
// (which keeps its own x and width and goes on at the top of the next page, shared with
// a sub-report beside it). Invariants: a band is placed whole or, when it is taller than
// all the room a fresh page or column offers, cut at the bottom; so every band takes at
// most one break and the report always ends.
#include "platform/report/report_layout.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "platform/dataset/streams.h"
#include "platform/report/report.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/strings.h"

namespace report {
namespace {

constexpr double kEps = 0.01;
constexpr int kMaxNesting = 64;
// The smallest size a text is shrunk to for its frame: still legible.
constexpr double kFrameFontMin = 5;
constexpr double kAnyHeight = 1e9;

struct Flow {
  TReportPage* design = nullptr;
  bool main = false;   // the page's own flow: columns and page breaks
  bool fixed = false;  // title, page header and footer: placed where they stand
  double x = 0, width = 0;
  int page = 0;
  double y = 0;
  int col = 0;
  double colTop = 0;
  bool placed = false;  // a band was placed since the last break
  std::vector<TReportBand*> reprint;
  // The last record of the running data block, where it begins on its page: a footer
  // that does not fit below it takes it along to the next page.
  // The unit starts with the headings of the groups the record opens; those reprinted on
  // every page are not moved (the new page prints them again) but dropped.
  bool markRecord = false;
  int recordPage = -1;
  size_t recordItem = 0;
  double recordY = 0;
  size_t recordReprinted = 0;  // items of the unit's reprinted headings
  double recordRestY = 0;      // where the unit goes on below them
  double recordX = 0;          // the flow's x then (a page column moves it)
  // The record's texts that a repeated value left blank, in full, by item index: the
  // record opening a page prints them.
  std::map<size_t, std::pair<TReportFont, std::vector<std::string>>> recordFull;
};

// The data bands of a page with the bands around them.
struct Block {
  TReportBand* header = nullptr;
  std::vector<TReportBand*> groups;  // outer first
  TReportBand* master = nullptr;
  std::vector<TReportBand*> details;
  std::vector<TReportBand*> groupFooters;  // inner first
  TReportBand* footer = nullptr;
};

struct Built {
  TReportObject* obj = nullptr;
  TPreparedItem item;
  double top = 0;
  std::string text;  // memos: what they print
  double value = 0;
  bool hasValue = false;
};

class Layout : public TExprContext {
 public:
  Layout(TReport& report, int totalPages, const std::function<void(int)>& onPage)
      : r_(report), totalPages_(totalPages), today_(rtl::Now()), onPage_(onPage) {}

  std::vector<TPreparedPage> Run() {
    for (int part = 0; part < std::max(1, r_.Parts); ++part) {
      if (r_.OnPart) r_.OnPart(part);
      RunPart();
    }
    return std::move(pages_);
  }

 private:
  void RunPart() {
    Check();
    for (TReportPage* p : r_.Pages()) {
      if (p->IsSubReport || !p->Visible) continue;
      design_ = p;
      titlePending_ = true;
      Flow f;
      f.design = p;
      f.main = true;
      f.page = NewPage();
      SetColumn(f, 0);
      f.colTop = f.y = pages_[f.page].contentTop;
      RunBlocks(f, p);
      // The summary (a book's closing total) never opens a page alone: it takes the
      // last record along as a footer does.
      if (TReportBand* summary = FindType(p, TBandType::ReportSummary)) PrintFooter(f, summary);
      FinishPage(static_cast<int>(pages_.size()) - 1);
    }
  }

  // ---- names
  [[noreturn]] void Fail(const std::string& who, const std::string& what) {
    throw EReportError(r_.ErrorText((who.empty() ? "" : "オブジェクト「" + who + "」: ") + what));
  }

  TReportDataSet* DataSetOf(const std::string& name, const std::string& who) {
    TReportDataSet* rds = r_.FindDataSet(name);
    if (!rds || !rds->DataSet()) Fail(who, "データセット「" + name + "」がありません。");
    if (!rds->DataSet()->Active()) rds->DataSet()->Open();
    return rds;
  }
  db::TField* FieldOf(const std::string& ds, const std::string& field, const std::string& who) {
    db::TField* f = DataSetOf(ds, who)->FindField(field);
    if (!f) Fail(who, "データセット「" + ds + "」にフィールド「" + field + "」がありません。");
    return f;
  }

  static TReportBand* FindType(TReportPage* p, TBandType t) {
    for (TReportBand* b : p->Bands)
      if (b->Type == t) return b;
    return nullptr;
  }

  // The text a memo evaluates: its bound field, or its own text.
  static std::string SourceText(const TReportObject& o) {
    if (o.DataField.empty()) return o.Text;
    std::string ds = o.DataSet.empty() && o.Parent ? o.Parent->DataSet : o.DataSet;
    return "[" + ds + ".\"" + o.DataField + "\"]";
  }

  TTextTemplate& TemplateOf(TReportObject& o) {
    std::string text = SourceText(o);
    auto& slot = templates_[&o];
    if (!slot.second || slot.first != text) {
      std::erase_if(sums_, [&](const SumInfo& s) { return s.memo == &o; });
      try {
        slot.second = TTextTemplate::Parse(text);
      } catch (const EReportError& e) {
        Fail(o.Name, e.what());
      }
      slot.first = text;
      for (auto& part : slot.second->parts)
        if (part.expr)
          part.expr->Walk([&](const TExprNode& n) {
            if (n.op == TExprNode::Sum) sums_.push_back({&n, &o, 0});
          });
    }
    return *slot.second;
  }

  // Every data set and field the visible parts of the template name must exist.
  void Check() {
    for (TReportPage* p : r_.Pages()) {
      for (TReportBand* b : p->Bands) {
        if (!b->DataSet.empty()) DataSetOf(b->DataSet, b->Name);
        if (!b->Condition.empty()) CheckExpression(ConditionOf(*b), b->Name);
        for (TReportObject* o : b->Objects) {
          if (!o->Visible) {
            // A hidden memo a print may show later still collects its sums from the
            // start; its names are checked when it prints.
            if (o->IsMemo()) {
              try {
                TemplateOf(*o);
              } catch (const EReportError&) {
              }
            }
            continue;
          }
          if (o->IsMemo()) {
            for (auto& part : TemplateOf(*o).parts)
              if (part.expr) CheckExpression(*part.expr, o->Name);
          } else if (o->Kind == TObjectKind::Picture && !o->DataField.empty()) {
            FieldOf(o->DataSet.empty() ? b->DataSet : o->DataSet, o->DataField, o->Name);
          } else if (o->Kind == TObjectKind::SubReport) {
            SubPageOf(*o);
          } else if (o->Kind == TObjectKind::CrossView && o->Cross) {
            TCrossView& cv = *o->Cross;
            for (const TCrossField& fld : cv.RowFields()) FieldOf(cv.DataSet, fld.Name, o->Name);
            for (const TCrossField& fld : cv.ColumnFields()) FieldOf(cv.DataSet, fld.Name, o->Name);
            if (!cv.CellField.empty()) FieldOf(cv.DataSet, cv.CellField, o->Name);
          }
        }
      }
    }
  }
  void CheckExpression(const TExpression& e, const std::string& who) {
    e.Walk([&](const TExprNode& n) {
      if (n.op == TExprNode::Field) FieldOf(n.text, n.field, who);
    });
  }
  TReportPage* SubPageOf(const TReportObject& o) {
    for (TReportPage* p : r_.Pages())
      if (rtl::SameText(p->Name, o.SubPage)) return p;
    Fail(o.Name, "ページ「" + o.SubPage + "」がありません。");
  }
  const TExpression& ConditionOf(const TReportBand& b) {
    auto& slot = conditions_[&b];
    if (!slot.second || slot.first != b.Condition) {
      try {
        slot.second = TExpression::Parse(b.Condition);
      } catch (const EReportError& e) {
        Fail(b.Name, e.what());
      }
      slot.first = b.Condition;
    }
    return *slot.second;
  }

  // ---- expression context
  TExprValue FieldValue(const std::string& ds, const std::string& field) override {
    db::TField* f = FieldOf(ds, field, current_);
    TExprValue v;
    v.field = f;
    if (f->DataSet()->IsEmpty() || f->IsNull()) return v;
    switch (f->DataType()) {
      case db::ftSmallint: case db::ftInteger: case db::ftWord: case db::ftFloat: case db::ftCurrency:
      case db::ftBCD: case db::ftAutoInc: case db::ftLargeint: case db::ftBoolean:
        v.kind = TExprValue::Number;
        v.num = f->AsFloat();
        break;
      case db::ftDate: case db::ftTime: case db::ftDateTime:
        v.kind = TExprValue::Date;
        v.num = f->AsDateTime();
        break;
      default:
        v.kind = TExprValue::Text;
        v.text = f->AsString();
    }
    return v;
  }
  TExprValue Variable(TVariable var) override {
    TExprValue v;
    v.kind = TExprValue::Number;
    switch (var) {
      case TVariable::Date: v.kind = TExprValue::Date; v.num = std::floor(today_); break;
      case TVariable::Time: v.kind = TExprValue::Date; v.num = today_ - std::floor(today_); break;
      case TVariable::Page: v.num = curPage_ + 1; break;
      case TVariable::TotalPages: v.num = totalPages_; break;
      case TVariable::Line: v.num = line_; break;
    }
    return v;
  }
  double SumValue(const TExprNode& sum) override {
    for (const SumInfo& s : sums_)
      if (s.node == &sum) return s.total;
    return 0;
  }

  std::string EvalText(TReportObject& o, double& value, bool& hasValue, bool* numeric = nullptr) {
    TTextTemplate& t = TemplateOf(o);
    std::string out;
    current_ = o.Name;
    if (numeric) {
      // A number of the data is a text that is one expression reading a field or a sum.
      *numeric = false;
      if (t.parts.size() == 1 && t.parts[0].expr)
        t.parts[0].expr->Walk([&](const TExprNode& n) {
          if (n.op == TExprNode::Field || n.op == TExprNode::Sum) *numeric = true;
        });
    }
    try {
      for (auto& part : t.parts) {
        if (!part.expr) {
          out += part.literal;
          continue;
        }
        TExprValue v = part.expr->Evaluate(*this);
        if (numeric && v.kind != TExprValue::Number) *numeric = false;
        if (v.kind == TExprValue::Number || v.kind == TExprValue::Date) {
          value = v.num;
          hasValue = true;
        }
        out += FormatValue(v, o.DisplayFormat, o.HideZeros);
      }
    } catch (const EReportError& e) {
      std::string msg = e.what();
      if (msg.rfind("レポート「", 0) == 0) throw;
      Fail(o.Name, msg);
    }
    return out;
  }

  // ---- pages
  double Units(double mm) const { return MmToUnits(mm); }
  int ColumnCount(const TReportPage* p) const { return std::max(1, p->Columns); }
  void SetColumn(Flow& f, int col) {
    const TReportPage* p = f.design;
    double left = Units(p->LeftMargin);
    double printable = Units(p->WidthMm() - p->LeftMargin - p->RightMargin);
    int n = ColumnCount(p);
    double width = p->ColumnWidth > 0 ? Units(p->ColumnWidth) : printable / n;
    double pos = col < static_cast<int>(p->ColumnPositions.size()) ? Units(p->ColumnPositions[col])
                                                                   : col * width;
    f.col = col;
    f.x = left + pos;
    f.width = n == 1 && p->ColumnWidth <= 0 ? printable : width;
  }
  double Bottom(const Flow& f) const {
    const TPreparedPage& pg = pages_[f.page];
    double bottom = pg.height - Units(design_->BottomMargin);
    if (TReportBand* footer = FindType(design_, TBandType::PageFooter); footer && footer->Visible)
      bottom -= footer->Height;
    return bottom;
  }

  Flow FixedFlow(int page, double y) {
    Flow f;
    f.design = design_;
    f.fixed = true;
    f.page = page;
    f.y = y;
    f.x = Units(design_->LeftMargin);
    f.width = Units(design_->WidthMm() - design_->LeftMargin - design_->RightMargin);
    return f;
  }

  int NewPage() {
    if (!pages_.empty()) FinishPage(static_cast<int>(pages_.size()) - 1);
    TPreparedPage pg;
    pg.widthMm = design_->WidthMm();
    pg.heightMm = design_->HeightMm();
    pg.landscape = design_->Landscape;
    pg.width = Units(pg.widthMm);
    pg.height = Units(pg.heightMm);
    pages_.push_back(std::move(pg));
    footerDone_.push_back(false);
    if (onPage_) onPage_(static_cast<int>(pages_.size()));
    int p = static_cast<int>(pages_.size()) - 1;
    lastText_.clear();
    Flow f = FixedFlow(p, Units(design_->TopMargin));
    if (titlePending_) {
      titlePending_ = false;
      if (TReportBand* title = FindType(design_, TBandType::ReportTitle)) PrintBand(f, title);
    }
    if (TReportBand* header = FindType(design_, TBandType::PageHeader)) PrintBand(f, header);
    pages_[p].contentTop = f.y;
    return p;
  }

  void FinishPage(int p) {
    if (p < 0 || footerDone_[p]) return;
    footerDone_[p] = true;
    TReportBand* footer = FindType(design_, TBandType::PageFooter);
    if (!footer) return;
    Flow f = FixedFlow(p, pages_[p].height - Units(design_->BottomMargin) - footer->Height);
    PrintBand(f, footer);
  }

  int NextPage(int p) {
    return p + 1 < static_cast<int>(pages_.size()) ? p + 1 : NewPage();
  }

  void Break(Flow& f, bool newPage) {
    if (f.fixed) return;
    if (f.main && !newPage && f.col + 1 < ColumnCount(f.design)) {
      SetColumn(f, f.col + 1);
      f.y = f.colTop;
    } else {
      f.page = NextPage(f.page);
      f.y = pages_[f.page].contentTop;
      if (f.main) {
        SetColumn(f, 0);
        f.colTop = f.y;
      }
    }
    f.placed = false;
    std::vector<TReportBand*> again = f.reprint;
    for (TReportBand* b : again) PrintBand(f, b, true);
  }

  // ---- bands
  std::vector<Built> Build(const Flow& f, TReportBand* b, double& height) {
    curPage_ = f.page;
    std::vector<Built> out;
    double tallest = 0;
    bool any = false;
    for (TReportObject* o : b->Objects) {
      if (!o->Visible) continue;
      Built bo;
      bo.obj = o;
      bo.top = o->Top;
      TPreparedItem& it = bo.item;
      it.band = b->Type;
      it.x = f.x + o->Left;
      it.w = o->Width;
      it.h = o->Height;
      double contribution = o->Top + o->Height;
      switch (o->Kind) {
        case TObjectKind::Memo:
        case TObjectKind::SysMemo: {
          bool numeric = false;
          bo.text = EvalText(*o, bo.value, bo.hasValue, &numeric);
          std::string shown = bo.text;
          if (o->SuppressRepeated) {
            auto last = lastText_.find(o);
            if (last != lastText_.end() && last->second == shown) shown.clear();
          }
          it.numeric = numeric && !shown.empty();
          it.number = bo.value;
          it.kind = TPreparedItem::Text;
          it.font = o->ParentFont ? b->Font : o->Font;
          it.fill = o->Color;
          it.frame = o->Frame;
          it.halign = o->HAlign;
          it.valign = o->VAlign;
          it.gapX = o->GapX;
          it.gapY = o->GapY;
          it.font = FittedFont(*o, it.font, shown);
          it.lines = WrapText(it.font, shown, o->Width - 2 * o->GapX, o->WordWrap);
          double textHeight = TextLineHeight(it.font) * static_cast<double>(it.lines.size()) + 2 * o->GapY;
          if (shown.empty()) textHeight = 0;
          if (o->StretchMode == TStretchMode::Actual) it.h = std::max(it.h, textHeight);
          contribution = o->Top + (o->StretchMode == TStretchMode::MaxHeight ? textHeight : it.h);
          break;
        }
        case TObjectKind::Rectangle:
        case TObjectKind::Ellipse:
          it.kind = o->Kind == TObjectKind::Rectangle ? TPreparedItem::Rectangle : TPreparedItem::Ellipse;
          it.fill = o->Color;
          it.pen = o->Frame.Color;
          it.penWidth = o->LineWidth;
          if (o->StretchMode == TStretchMode::MaxHeight) contribution = o->Top;
          break;
        case TObjectKind::Line:
          it.kind = TPreparedItem::Line;
          it.pen = o->Frame.Color;
          it.penWidth = o->LineWidth;
          contribution = o->Top + std::max(0.0, o->Height);
          break;
        case TObjectKind::Picture:
          it.kind = TPreparedItem::Picture;
          it.frame = o->Frame;
          it.image = PictureBytes(*o, *b);
          break;
        case TObjectKind::SubReport:
        case TObjectKind::CrossView:
          contribution = o->Top;
          break;
      }
      tallest = std::max(tallest, contribution);
      any = true;
      out.push_back(std::move(bo));
    }
    height = b->Stretched && any ? tallest : b->Height;
    for (Built& bo : out)
      if (bo.obj->StretchMode == TStretchMode::MaxHeight) bo.item.h = std::max(0.0, height - bo.top);
    return out;
  }

  // The font a memo prints Text in: a figure shrunk to one line, a text in a frame that
  // does not grow (an account name in its cell) shrunk to the lines the frame holds, and
  // a text that does not wrap shrunk to its width (a frame that grows takes its height).
  static TReportFont FittedFont(const TReportObject& o, const TReportFont& font, const std::string& text) {
    const double width = o.Width - 2 * o.GapX;
    TReportFont fitted = FigureFont(font, text, width);
    const bool grows = o.StretchMode != TStretchMode::None;
    if (fitted == font && (!grows || !o.WordWrap))
      fitted = FrameFont(font, text, width, grows ? kAnyHeight : o.Height - 2 * o.GapY, o.WordWrap, kFrameFontMin,
                         o.HAlign);
    return fitted;
  }

  std::string PictureBytes(const TReportObject& o, const TReportBand& b) {
    if (o.DataField.empty()) return {};
    db::TField* f = FieldOf(o.DataSet.empty() ? b.DataSet : o.DataSet, o.DataField, o.Name);
    if (f->DataSet()->IsEmpty() || f->IsNull()) return {};
    if (!f->IsBlob()) return f->AsString();
    std::unique_ptr<db::TStream> s = f->DataSet()->CreateBlobStream(f, db::bmRead);
    if (!s) return {};
    constexpr int64_t kMaxPicture = 64 * 1024 * 1024;
    int64_t size = std::min(s->Size(), kMaxPicture);
    std::string bytes(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    int64_t got = bytes.empty() ? 0 : s->Read(bytes.data(), size);
    bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    return bytes;
  }

  static bool Counts(const TReportBand* b) {
    return b->Type != TBandType::Header && b->Type != TBandType::PageHeader &&
           b->Type != TBandType::ReportTitle && b->Type != TBandType::PageFooter;
  }

  bool PrintBand(Flow& f, TReportBand* b, bool isReprint = false) {
    // A child band naming its parent or a sub-report showing its own page would
    // otherwise recurse until the stack runs out.
    struct Depth {
      int& n;
      explicit Depth(int& v) : n(++v) {}
      ~Depth() { --n; }
    } depth(nesting_);
    if (nesting_ > kMaxNesting) Fail(b->Name, "バンドの入れ子が深すぎます（子バンドかサブレポートが自分自身を指しています）。");
    curPage_ = f.page;
    r_.RunHook(b->OnBeforePrint, *b, f.page + 1);
    if (!b->Visible) return false;
    for (TReportObject* o : b->Objects) r_.RunHook(o->OnBeforePrint, *o, f.page + 1);
    if (b->StartNewPage && f.placed && !isReprint && !f.fixed) Break(f, true);
    double h = 0;
    std::vector<Built> built = Build(f, b, h);
    // A band that prints nothing (the gap left under a ledger) never opens a page of
    // its own: at the page's foot it ends there.
    if (!f.fixed && f.y + h > Bottom(f) + kEps && f.placed && !built.empty()) {
      Break(f, false);
      built = Build(f, b, h);
    }
    double room = f.fixed ? h : std::max(0.0, Bottom(f) - f.y);
    bool cut = h > room + kEps;
    double placed = cut ? room : h;
    TPreparedPage& pg = pages_[f.page];
    const bool marking = f.markRecord && !f.fixed && !isReprint;
    if (marking) {
      f.markRecord = false;
      f.recordPage = f.page;
      f.recordItem = pg.items.size();
      f.recordY = f.recordRestY = f.y;
      f.recordX = f.x;
      f.recordReprinted = 0;
      f.recordFull.clear();
    }
    for (Built& bo : built) {
      TReportObject* o = bo.obj;
      if (o->Kind == TObjectKind::SubReport || o->Kind == TObjectKind::CrossView) continue;
      bo.item.y = f.y + bo.top;
      if (cut) bo.item.clipHeight = std::max(0.0, f.y + placed - bo.item.y);
      if (cut && bo.item.y >= f.y + placed) continue;
      // Every band of the record's unit (its headings, the record, its details) may be
      // moved to the next page with a footer: a value left out as a repeat there must be
      // printed again, as the first of its page.
      if ((marking || (f.recordPage == f.page && !f.fixed && !isReprint)) && o->SuppressRepeated && !bo.text.empty() &&
          (bo.item.lines.empty() || (bo.item.lines.size() == 1 && bo.item.lines[0].empty())))
      {
        const TReportFont font = FittedFont(*o, bo.item.font, bo.text);
        f.recordFull[pg.items.size()] = {font, WrapText(font, bo.text, o->Width - 2 * o->GapX, o->WordWrap)};
      }
      pg.items.push_back(bo.item);
      if (o->IsMemo()) {
        o->PrintedText = bo.text;
        if (bo.hasValue) o->Value = bo.value;
        if (o->SuppressRepeated) lastText_[o] = bo.text;
      }
    }
    double bandTop = f.y;
    int bandPage = f.page;
    f.y += placed;
    if (Counts(b) && !isReprint && !f.fixed) f.placed = true;
    if (IsDataBand(b->Type)) Accumulate(b);
    for (SumInfo& s : sums_)
      if (s.memo->Parent == b) s.total = 0;
    for (TReportObject* o : b->Objects)
      if (o->Visible) r_.RunHook(o->OnAfterPrint, *o, bandPage + 1);
    r_.RunHook(b->OnAfterPrint, *b, bandPage + 1);
    RunSubReports(f, built, bandTop, bandPage);
    for (const Built& bo : built)
      if (bo.obj->Kind == TObjectKind::CrossView && bo.obj->Cross) RunCrossView(f, *bo.obj, bandTop, bandPage);
    if (!b->Child.empty() && !isReprint) {
      TReportBand* child = FindBand(b->Child);
      if (!child) Fail(b->Name, "子バンド「" + b->Child + "」がありません。");
      PrintBand(f, child);
    }
    return true;
  }

  TReportBand* FindBand(const std::string& name) {
    return dynamic_cast<TReportBand*>(r_.FindObject(name));
  }

  void Accumulate(const TReportBand* b) {
    for (SumInfo& s : sums_) {
      bool mine = s.node->field.empty() ? b->Type == TBandType::MasterData : rtl::SameText(s.node->field, b->Name);
      if (!mine) continue;
      current_ = s.memo->Name;
      s.total += ValueAsNumber(EvaluateNode(*s.node->a, *this));
    }
  }

  // Sub-reports of a band print below its top for the current record; side by side
  // they share the pages they run over, and the flow goes on below the longest.
  void RunSubReports(Flow& f, const std::vector<Built>& built, double bandTop, int bandPage) {
    int endPage = f.page;
    double endY = f.y;
    bool any = false;
    for (const Built& bo : built) {
      if (bo.obj->Kind != TObjectKind::SubReport) continue;
      TReportPage* sp = SubPageOf(*bo.obj);
      Flow sub;
      sub.design = sp;
      sub.x = f.x + bo.obj->Left;
      sub.width = bo.obj->Width;
      sub.page = bandPage;
      sub.y = bandTop + bo.obj->Top;
      sub.placed = true;
      RunBlocks(sub, sp);
      if (sub.page > endPage || (sub.page == endPage && sub.y > endY)) {
        endPage = sub.page;
        endY = sub.y;
      }
      any = true;
    }
    if (!any) return;
    if (endPage != f.page && f.main) {
      SetColumn(f, 0);
      f.colTop = pages_[endPage].contentTop;
    }
    f.page = endPage;
    f.y = endY;
  }

  // ---- cross-tabs
  //
  // The table goes down the page row by row, each page starting with the column
  // headers; the columns that do not fit beside the row headers go on in the same way
  // on further pages, the row headers repeated. Every page takes at least one column
  // and one row, a column wider than the room left or a row taller than the page is cut
  // at the margin, so the table always ends.
  TPreparedItem CrossItem(const TReportObject& memo, double x, double y, double w, double h,
                          const std::string& text) {
    TPreparedItem it;
    it.kind = TPreparedItem::Text;
    it.x = x;
    it.y = y;
    it.w = w;
    it.h = h;
    it.font = memo.ParentFont && memo.Parent ? memo.Parent->Font : memo.Font;
    it.fill = memo.Color;
    it.frame = memo.Frame;
    it.halign = memo.HAlign;
    it.valign = memo.VAlign;
    it.gapX = memo.GapX;
    it.gapY = memo.GapY;
    const TReportFont font = it.font;
    it.font = FigureFont(font, text, w - 2 * memo.GapX);
    if (it.font == font)
      it.font = FrameFont(font, text, w - 2 * memo.GapX, h - 2 * memo.GapY, memo.WordWrap, kFrameFontMin, memo.HAlign);
    it.lines = WrapText(it.font, text, w - 2 * memo.GapX, memo.WordWrap);
    it.clipToRect = true;
    return it;
  }

  struct CrossPlace {
    double left = 0, right = 0;
  };

  // Places one item, cut at the right edge and at the page bottom; returns its index.
  int PlaceCrossItem(Flow& f, const CrossPlace& at, TPreparedItem it) {
    if (it.x + it.w > at.right) it.w = std::max(0.0, at.right - it.x);
    double bottom = Bottom(f);
    if (it.y + it.h > bottom + kEps) it.clipHeight = std::max(0.0, bottom - it.y);
    pages_[f.page].items.push_back(std::move(it));
    return static_cast<int>(pages_[f.page].items.size()) - 1;
  }

  void CrossHeaders(Flow& f, const TCrossView& cv, const TCrossMatrix& m, const CrossPlace& at, size_t c0,
                    size_t c1, double headerWidth, double columnWidth) {
    double headerHeight = cv.ColumnHeaderHeight();
    if (headerHeight <= 0) return;
    const TReportObject& corner = cv.Corner();
    if (headerWidth > 0)
      PlaceCrossItem(f, at, CrossItem(corner, at.left, f.y, headerWidth, headerHeight, corner.Text));
    double y = f.y;
    for (size_t k = 0; k < cv.ColumnFields().size(); ++k) {
      const TReportObject& memo = cv.ColumnHeader(static_cast<int>(k));
      double h = std::max(0.0, memo.Height);
      // A hidden header level (a sort key of the table, not for reading) prints nothing.
      if (!memo.Visible || h <= 0) {
        y += h;
        continue;
      }
      // Neighbouring columns with the same values up to this level share one header.
      for (size_t c = c0; c < c1;) {
        size_t end = c + 1;
        while (end < c1 && std::equal(m.Columns[c].begin(), m.Columns[c].begin() + static_cast<long>(k) + 1,
                                      m.Columns[end].begin(),
                                      [](const db::Variant& a, const db::Variant& b) {
                                        return a.IsClear() == b.IsClear() &&
                                               (a.IsClear() || a.AsString() == b.AsString());
                                      }))
          ++end;
        double x = at.left + headerWidth + static_cast<double>(c - c0) * columnWidth;
        PlaceCrossItem(f, at, CrossItem(memo, x, y, static_cast<double>(end - c) * columnWidth, h,
                                        CrossText(memo, m.Columns[c][k])));
        c = end;
      }
      y += h;
    }
    f.y += headerHeight;
  }

  void RunCrossView(Flow& f, TReportObject& o, double bandTop, int bandPage) {
    TCrossView& cv = *o.Cross;
    TReportDataSet* rds = DataSetOf(cv.DataSet, o.Name);
    TCrossMatrix m;
    try {
      m = cv.BuildMatrix(*rds);
    } catch (const EReportError& e) {
      Fail(o.Name, e.what());
    }
    if (m.Empty()) return;  // no data: no table
    if (f.page == bandPage) f.y = bandTop + o.Top;

    std::vector<double> rowHeights;
    for (size_t r = 0; r < m.Rows.size(); ++r) {
      double h = cv.Cell(0).Height;
      if (cv.OnCalcHeight) cv.OnCalcHeight(static_cast<int>(r), m.Rows[r], h);
      rowHeights.push_back(std::isfinite(h) ? std::max(0.0, h) : 0.0);
    }
    double headerWidth = 0;
    for (size_t k = 0; k < cv.RowFields().size(); ++k) headerWidth += cv.RowHeaderWidth(static_cast<int>(k));
    double columnWidth = cv.ColumnWidth();

    for (size_t c0 = 0; c0 < m.Columns.size();) {
      CrossPlace at;
      at.left = f.x + o.Left;
      at.right = f.x + f.width;
      double room = at.right - at.left - headerWidth;
      size_t fit = columnWidth > 0 ? static_cast<size_t>(std::max(0.0, std::floor((room + kEps) / columnWidth)))
                                   : m.Columns.size();
      size_t c1 = std::min(m.Columns.size(), c0 + std::max<size_t>(1, fit));
      if (c0 > 0) {
        Break(f, true);
        at.left = f.x + o.Left;
        at.right = f.x + f.width;
      }
      CrossHeaders(f, cv, m, at, c0, c1, headerWidth, columnWidth);
      int rowsOnPage = 0;
      std::vector<int> lastHeader(cv.RowFields().size(), -1);
      for (size_t r = 0; r < m.Rows.size(); ++r) {
        double h = rowHeights[r];
        if (rowsOnPage > 0 && f.y + h > Bottom(f) + kEps) {
          Break(f, false);
          at.left = f.x + o.Left;
          at.right = f.x + f.width;
          CrossHeaders(f, cv, m, at, c0, c1, headerWidth, columnWidth);
          rowsOnPage = 0;
        }
        const TCrossValues& rowValues = m.Rows[r];
        double x = at.left;
        bool samePrefix = rowsOnPage > 0;
        for (size_t k = 0; k < cv.RowFields().size(); ++k) {
          const TReportObject& memo = cv.RowHeader(static_cast<int>(k));
          double w = cv.RowHeaderWidth(static_cast<int>(k));
          // A hidden level still tells rows apart: rows that differ in it are different
          // rows, and no header after it merges them (a heading and an account of one
          // name stay two cells).
          samePrefix = samePrefix && KeyText(m.Rows[r - 1][k]) == KeyText(rowValues[k]);
          if (!memo.Visible || w <= 0) {
            x += w;
            continue;
          }
          if (samePrefix && lastHeader[k] >= 0) {
            // The same value as the row above on this page: its header grows down.
            TPreparedItem& above = pages_[f.page].items[static_cast<size_t>(lastHeader[k])];
            above.h += h;
            double bottom = Bottom(f);
            if (above.y + above.h > bottom + kEps) above.clipHeight = std::max(0.0, bottom - above.y);
          } else {
            lastHeader[k] = PlaceCrossItem(f, at, CrossItem(memo, x, f.y, w, h, CrossText(memo, rowValues[k])));
          }
          x += w;
        }
        for (size_t c = c0; c < c1; ++c) {
          auto cell = m.Cells.find({static_cast<int>(r), static_cast<int>(c)});
          db::Variant value = cell == m.Cells.end() ? db::Variant::Null() : cell->second;
          TReportObject memo = cv.Cell(0);
          std::string text = CrossText(memo, value);
          memo.Text = text;
          if (cv.OnPrintCell)
            cv.OnPrintCell(memo, static_cast<int>(r), static_cast<int>(c), 0, rowValues, m.Columns[c], value);
          double cx = at.left + headerWidth + static_cast<double>(c - c0) * columnWidth;
          TPreparedItem item = CrossItem(memo, cx, f.y, columnWidth, h, memo.Text);
          // A cell showing its value as formatted (no hook rewrote it) is a number of the data.
          item.numeric = value.IsNumeric() && !text.empty() && memo.Text == text;
          if (item.numeric) item.number = value.AsFloat();
          PlaceCrossItem(f, at, std::move(item));
        }
        f.y += std::min(h, std::max(0.0, Bottom(f) - f.y));
        ++rowsOnPage;
        f.placed = true;
      }
      c0 = c1;
    }
  }

  static std::string KeyText(const db::Variant& v) { return v.IsClear() ? std::string("\x01") : v.AsString(); }

  // ---- data
  std::vector<Block> BlocksOf(TReportPage* p) {
    std::vector<Block> out;
    Block cur;
    auto flush = [&] {
      if (cur.master) out.push_back(cur);
      cur = Block{};
    };
    for (TReportBand* b : p->Bands) {
      switch (b->Type) {
        case TBandType::Header:
          if (cur.master) flush();
          cur.header = b;
          break;
        case TBandType::GroupHeader:
          if (cur.master) flush();
          cur.groups.push_back(b);
          break;
        case TBandType::MasterData:
          if (cur.master) flush();
          cur.master = b;
          break;
        case TBandType::DetailData:
          if (cur.master) cur.details.push_back(b);
          break;
        case TBandType::GroupFooter:
          if (cur.master) cur.groupFooters.push_back(b);
          break;
        case TBandType::Footer:
          if (cur.master) {
            cur.footer = b;
            flush();
          }
          break;
        default:
          break;
      }
    }
    flush();
    return out;
  }

  void RunBlocks(Flow& f, TReportPage* p) {
    for (Block& block : BlocksOf(p)) RunBlock(f, block);
  }

  std::string GroupValue(TReportBand* g) {
    if (g->Condition.empty()) return {};
    current_ = g->Name;
    return FormatValue(ConditionOf(*g).Evaluate(*this), "", false);
  }

  TReportBand* FooterOf(const Block& b, size_t group) {
    size_t k = b.groups.size();
    size_t index = k - 1 - group;  // footers are listed inner first
    return index < b.groupFooters.size() ? b.groupFooters[index] : nullptr;
  }

  void OpenGroup(Flow& f, Block& b, size_t g) {
    // A new group prints its first values again; a group that only keeps its records on
    // one page (a voucher within its day) leaves them as they were.
    if (!b.groups[g]->KeepTogether) lastText_.clear();
    PrintBand(f, b.groups[g]);
    if (b.groups[g]->ReprintOnNewPage) f.reprint.push_back(b.groups[g]);
  }
  void CloseGroup(Flow& f, Block& b, size_t g) {
    std::erase(f.reprint, b.groups[g]);
    if (TReportBand* footer = FooterOf(b, g)) PrintFooter(f, footer);
  }

  // A footer never opens a page alone: when it does not fit below the group's last
  // record, that record goes to the next page with it (unless the record already opens
  // its page, or the two would not fit on a fresh page either).
  void PrintFooter(Flow& f, TReportBand* footer) {
    if (footer->Visible && !f.fixed && f.placed && f.recordPage == f.page) {
      double h = 0;
      Build(f, footer, h);
      TPreparedPage& pg = pages_[f.page];
      const double recordHeight = f.y - f.recordY;
      const double fresh = Bottom(f) - pg.contentTop;
      if (f.y + h > Bottom(f) + kEps && f.recordY > pg.contentTop + kEps && recordHeight + h <= fresh + kEps &&
          f.recordItem <= pg.items.size()) {
        const size_t keep = std::min(pg.items.size(), f.recordItem + f.recordReprinted);
        std::vector<TPreparedItem> moved(pg.items.begin() + static_cast<long>(keep), pg.items.end());
        for (const auto& [index, full] : f.recordFull)
          if (index >= keep && index - keep < moved.size()) {
            moved[index - keep].font = full.first;
            moved[index - keep].lines = full.second;
          }
        pg.items.resize(f.recordItem);
        const double restHeight = f.y - f.recordRestY, restTop = f.recordRestY;
        f.y = f.recordY;
        Break(f, false);
        f.recordPage = f.page;
        f.recordItem = pages_[f.page].items.size();
        f.recordY = f.recordRestY = f.y;
        f.recordReprinted = 0;
        f.recordFull.clear();
        const double dy = f.y - restTop, dx = f.x - f.recordX;
        f.recordX = f.x;
        for (TPreparedItem& it : moved) {
          it.y += dy;
          it.x += dx;
          pages_[f.page].items.push_back(std::move(it));
        }
        f.y += restHeight;
        f.placed = true;
      }
    }
    PrintBand(f, footer);
  }

  // Opening groups g0 onwards: their headings and the first record go together, so a
  // heading never closes a page without a line under it.
  void KeepHeadingsWithRecord(Flow& f, Block& b, size_t g0) {
    if (f.fixed || !f.placed || g0 >= b.groups.size()) return;
    double need = b.master->Visible ? b.master->Height : 0;
    for (size_t g = g0; g < b.groups.size(); ++g) {
      if (!b.groups[g]->Visible || b.groups[g]->StartNewPage) continue;
      double h = 0;
      Build(f, b.groups[g], h);
      need += h;
    }
    const double fresh = Bottom(f) - pages_[f.page].contentTop;
    if (f.y + need > Bottom(f) + kEps && need <= fresh + kEps) Break(f, false);
  }

  // Opening groups g0 onwards: a group kept together starts on a fresh page when its
  // headings, records and footer do not fit below but fit on a page of their own. The
  // records are measured ahead and the data set goes back to the first of them.
  void KeepGroupTogether(Flow& f, Block& b, size_t g0, db::TDataSet* ds) {
    if (f.fixed || !f.placed || !ds || !b.master->Visible) return;
    for (size_t g = g0; g < b.groups.size(); ++g) {
      if (!b.groups[g]->KeepTogether || !b.groups[g]->Visible) continue;
      double need = 0, h = 0;
      for (size_t k = g0; k < b.groups.size(); ++k)
        if (b.groups[k]->Visible) {
          Build(f, b.groups[k], h);
          need += h;
        }
      const std::string value = GroupValue(b.groups[g]);
      int moved = 0;
      for (;;) {
        Build(f, b.master, h);
        need += h;
        ds->Next();
        if (ds->Eof()) break;
        ++moved;
        if (GroupValue(b.groups[g]) != value) break;
      }
      for (; moved > 0; --moved) ds->Prior();
      for (size_t k = g; k < b.groups.size(); ++k)
        if (TReportBand* footer = FooterOf(b, k); footer && footer->Visible) {
          Build(f, footer, h);
          need += h;
        }
      const double fresh = Bottom(f) - pages_[f.page].contentTop;
      if (f.y + need > Bottom(f) + kEps && need <= fresh + kEps) Break(f, false);
      return;
    }
  }

  // What a record's child band prints below it: the rows of its sub-reports for the
  // current record (the longest of those side by side), measured ahead as they print.
  // Each sub-report's data go back to their first row, where its run starts anyway.
  double ChildRowsHeight(const Flow& f, TReportBand* Master) {
    if (Master->Child.empty()) return 0;
    TReportBand* child = FindBand(Master->Child);
    if (child == nullptr || !child->Visible) return 0;
    double own = 0;
    Build(f, child, own);
    double longest = 0;
    for (TReportObject* o : child->Objects) {
      if (!o->Visible || o->Kind != TObjectKind::SubReport) continue;
      double rows = o->Top;
      for (TReportBand* b : SubPageOf(*o)->Bands) {
        if (b->Type != TBandType::MasterData || !b->Visible || b->DataSet.empty()) continue;
        db::TDataSet* ds = DataSetOf(b->DataSet, b->Name)->DataSet();
        double h = 0;
        for (ds->First(); !ds->Eof(); ds->Next()) {
          Build(f, b, h);
          rows += h;
        }
        ds->First();
      }
      longest = std::max(longest, rows);
    }
    return std::max(own, longest);
  }

  // A record marked to go with the next one (a heading row, a row the totals follow)
  // starts a page with it when the two do not fit below; a run of marked records goes
  // as one, with the record after the run.
  void KeepWithNextRecord(Flow& f, Block& b, db::TDataSet* ds) {
    if (f.fixed || !f.placed || !ds || !b.master->Visible || !b.master->KeepWithNext || !b.master->KeepWithNext())
      return;
    const double fresh = Bottom(f) - pages_[f.page].contentTop;
    double need = 0, h = 0;
    Build(f, b.master, h);
    need += h + ChildRowsHeight(f, b.master);
    int moved = 0;
    bool last = false, closed = false;
    std::vector<std::string> values;
    for (TReportBand* g : b.groups) values.push_back(GroupValue(g));
    for (;;) {
      ds->Next();
      if (ds->Eof()) {
        last = true;
        break;
      }
      ++moved;
      // A group that changes inside the run closes and opens there: its footer and
      // heading print between the records (a statement's totals each on a side of
      // their own).
      for (size_t g = 0; g < b.groups.size(); ++g) {
        std::string value = GroupValue(b.groups[g]);
        if (value == values[g]) continue;
        for (size_t k = g; k < b.groups.size(); ++k) {
          if (k > g) value = GroupValue(b.groups[k]);
          values[k] = value;
          for (TReportBand* band : {FooterOf(b, k), b.groups[k]})
            if (band != nullptr && band->Visible) {
              Build(f, band, h);
              need += h;
            }
        }
        break;
      }
      Build(f, b.master, h);
      need += h + ChildRowsHeight(f, b.master);
      // A run longer than a page cannot go whole: it is not held back.
      if (need > fresh + kEps) break;
      if (!b.master->KeepWithNext()) {
        // The run's last record may be the data's last (a statement's closing total):
        // then too the footers that close it go along. A hook that looked ahead from
        // the last record left the end of the data marked; the layout does not step on
        // itself (a step to the next record would run that record's scroll hooks, as a
        // ledger's title taken from the next ledger).
        last = ds->Eof();
        closed = !last;
        break;
      }
    }
    // A run whose last record closes its group (a statement's income total, the rule
    // under its side following) or the data takes the footers that close them along: a
    // footer that does not fit below would otherwise take the run's last record alone to
    // the next page. The look at the record after the run runs no scroll hook (a ledger
    // takes its title from its first row when scrolled there).
    if (closed) {
      db::TDataSetNotifyEvent scrolled = std::move(ds->AfterScroll);
      ds->AfterScroll = nullptr;
      ds->Next();
      if (ds->Eof()) {
        last = true;
      } else {
        for (size_t g = 0; g < b.groups.size(); ++g) {
          if (GroupValue(b.groups[g]) == values[g]) continue;
          for (size_t k = b.groups.size(); k-- > g;)
            if (TReportBand* footer = FooterOf(b, k); footer != nullptr && footer->Visible) {
              Build(f, footer, h);
              need += h;
            }
          break;
        }
        ds->Prior();
      }
      ds->AfterScroll = std::move(scrolled);
    }
    for (; moved > 0; --moved) ds->Prior();
    // A run that ends the data takes the footers that close it along: a footer that does
    // not fit below would otherwise take the run's last record alone to the next page.
    if (last) {
      std::vector<TReportBand*> closing;
      for (size_t g = 0; g < b.groups.size(); ++g) closing.push_back(FooterOf(b, g));
      closing.push_back(b.footer);
      for (TReportBand* footer : closing)
        if (footer != nullptr && footer->Visible) {
          Build(f, footer, h);
          need += h;
        }
    }
    if (f.y + need > Bottom(f) + kEps && need <= fresh + kEps) Break(f, false);
  }

  void RunBlock(Flow& f, Block& b) {
    // A block's footers move only its own records.
    f.recordPage = -1;
    db::TDataSet* ds = nullptr;
    if (!b.master->DataSet.empty()) {
      ds = DataSetOf(b.master->DataSet, b.master->Name)->DataSet();
      ds->First();
      if (ds->Eof()) return;  // empty data prints no data bands
    } else if (b.master->RowCount <= 0) {
      return;
    }
    size_t reprintMark = f.reprint.size();
    if (b.header) {
      PrintBand(f, b.header);
      if (b.header->ReprintOnNewPage) f.reprint.push_back(b.header);
    }
    std::vector<std::string> prev;
    int savedLine = line_;
    line_ = 0;
    for (int row = 0;; ++row) {
      std::vector<std::string> values;
      for (TReportBand* g : b.groups) values.push_back(GroupValue(g));
      size_t changed = row == 0 ? 0 : b.groups.size();
      for (size_t i = 0; row > 0 && i < values.size(); ++i)
        if (values[i] != prev[i]) {
          changed = i;
          break;
        }
      if (row > 0 && changed < b.groups.size()) {
        // A footer belongs to its group: it is laid out while the group's last record is
        // current, not the first record of the next group that ended it.
        if (ds) ds->Prior();
        for (size_t g = b.groups.size(); g-- > changed;) CloseGroup(f, b, g);
        if (ds) ds->Next();
      }
      KeepGroupTogether(f, b, changed, ds);
      KeepHeadingsWithRecord(f, b, changed);
      KeepWithNextRecord(f, b, ds);
      // The record's unit starts with the headings it opens; inside a group kept
      // together the unit is the group's, so that a footer takes all its records along.
      bool keptGroupGoesOn = false;
      for (size_t g = 0; row > 0 && g < changed && g < b.groups.size(); ++g)
        keptGroupGoesOn = keptGroupGoesOn || b.groups[g]->KeepTogether;
      f.markRecord = !keptGroupGoesOn;
      bool reprinted = false;
      for (size_t g = changed; g < b.groups.size(); ++g) {
        OpenGroup(f, b, g);
        reprinted = reprinted || b.groups[g]->ReprintOnNewPage;
      }
      // Headings reprinted on every page stay behind when the unit moves on, and the
      // rest of it goes below those on the next page; headings printed once go along,
      // the unit moving from its top (were they left out of the move, they would land
      // above the next page's top edge).
      if (!keptGroupGoesOn && !f.markRecord && f.recordPage == f.page && reprinted) {
        f.recordReprinted = pages_[f.page].items.size() - f.recordItem;
        f.recordRestY = f.y;
      }
      prev = values;
      ++line_;
      PrintBand(f, b.master);
      f.markRecord = false;
      for (TReportBand* d : b.details) RunDetail(f, d);
      if (ds) {
        ds->Next();
        if (ds->Eof()) break;
      } else if (row + 1 >= b.master->RowCount) {
        break;
      }
    }
    for (size_t g = b.groups.size(); g-- > 0;) CloseGroup(f, b, g);
    f.reprint.resize(std::min(f.reprint.size(), reprintMark));
    if (b.footer) PrintFooter(f, b.footer);
    // The record stays marked: the report's summary after the last block takes it along
    // as a footer does.
    line_ = savedLine;
  }

  void RunDetail(Flow& f, TReportBand* d) {
    if (d->DataSet.empty()) {
      PrintBand(f, d);
      return;
    }
    db::TDataSet* ds = DataSetOf(d->DataSet, d->Name)->DataSet();
    for (ds->First(); !ds->Eof(); ds->Next()) PrintBand(f, d);
  }

  struct SumInfo {
    const TExprNode* node;
    TReportObject* memo;
    double total;
  };

  TReport& r_;
  int totalPages_;
  double today_;
  const std::function<void(int)>& onPage_;
  TReportPage* design_ = nullptr;
  bool titlePending_ = false;
  std::vector<TPreparedPage> pages_;
  std::vector<bool> footerDone_;
  int curPage_ = 0;
  int line_ = 0;
  int nesting_ = 0;
  std::string current_;  // the object whose text is being evaluated, for messages
  std::map<const TReportObject*, std::pair<std::string, std::unique_ptr<TTextTemplate>>> templates_;
  std::map<const TReportBand*, std::pair<std::string, std::unique_ptr<TExpression>>> conditions_;
  std::vector<SumInfo> sums_;
  std::map<const TReportObject*, std::string> lastText_;  // suppress repeated, per page
};

}  // namespace

std::vector<TPreparedPage> LayoutReport(TReport& report, int totalPages, const std::function<void(int)>& onPage) {
  Layout layout(report, totalPages, onPage);
  return layout.Run();
}

}  // namespace report
