// Sums into fields and the edition test of the books' forms.
#include "app/books/BooksShared.h"

#include <algorithm>

#include "app/core/U_DM.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/report/prepared_page.h"
#include "platform/report/report.h"
#include "platform/report/report_expression.h"
#include "platform/rtl/strings.h"

namespace app {

void AddToField(db::TField& Field, rtl::Currency Amount) {
  const rtl::Currency old = Field.IsNull() ? rtl::Currency{} : Field.AsCurrency();
  Field.SetAsCurrency(old + Amount);
}

bool IsEdition(const char* Code) { return EditionCode == Code; }

const char* SeiriTitleSuffix() {
  return SeiriOption == 1 ? " 【整理伝票を除く】" : SeiriOption == 2 ? " 【整理伝票のみ】" : "";
}

bool IsTotalRowName(std::string Name) {
  Name = rtl::Trim(Name);
  while (Name.size() >= 3 && Name.compare(Name.size() - 3, 3, "　") == 0) Name.erase(Name.size() - 3);
  for (const std::string end : {"合計", "差額", "総計"})
    if (Name.size() >= end.size() && Name.compare(Name.size() - end.size(), end.size(), end) == 0) return true;
  return false;
}

void TTotalsAhead::Take(db::TDataSet& Rows, const char* NameField) {
  FRows = &Rows;
  FBeforeTotal.clear();
  FLast.clear();
  db::TField* name = Rows.FindField(NameField);
  if (name == nullptr || !Rows.Active()) return;
  Rows.DisableControls();
  ScopeExit back([&] {
    Rows.First();
    Rows.EnableControls();
  });
  for (Rows.First(); !Rows.Eof(); Rows.Next()) {
    db::TBookmark mark = Rows.GetBookmark();
    if (!FLast.empty() && IsTotalRowName(name->AsString())) FBeforeTotal.insert(FLast);
    FLast = std::move(mark);
  }
}

bool TTotalsAhead::Follows(db::TDataSet& Rows) const {
  if (&Rows != FRows || FLast.empty() || Rows.Eof()) return false;
  const db::TBookmark mark = Rows.GetBookmark();
  if (mark == FLast) {
    Rows.Next();  // stays on the last row, the end marked
    return false;
  }
  return FBeforeTotal.count(mark) != 0;
}

bool IsEdition(std::initializer_list<const char*> Codes) {
  for (const char* c : Codes)
    if (EditionCode == c) return true;
  return false;
}

double WidestFigureAtSmallest(db::TDataSet& Data, const std::vector<std::string>& Fields, const std::string& Format,
                              const std::string& FontName) {
  // A figure's width grows with its digits on either side of zero, so the widest is the
  // largest or the smallest of a column, or its sum: three texts a column to measure,
  // however many rows.
  struct Column {
    db::TField* field;
    int64_t least = 0, most = 0, sum = 0;
    bool any = false;
  };
  std::vector<Column> columns;
  for (const std::string& name : Fields)
    if (db::TField* f = Data.FindField(name)) columns.push_back({f});
  for (Data.First(); !Data.Eof(); Data.Next())
    for (Column& c : columns) {
      if (c.field->IsNull()) continue;
      const int64_t v = c.field->AsCurrency().Value;
      c.least = c.any ? std::min(c.least, v) : v;
      c.most = c.any ? std::max(c.most, v) : v;
      c.sum += v;
      c.any = true;
    }
  Data.First();
  report::TReportFont font;
  font.Name = FontName;
  font.Size = report::SmallestFigureSize;
  double widest = 0;
  for (const Column& c : columns)
    for (int64_t v : {c.least, c.most, c.sum}) {
      report::TExprValue value;
      value.kind = report::TExprValue::Number;
      value.num = static_cast<double>(v) / rtl::Currency::Scale;
      widest = std::max(widest, report::TextWidth(font, report::FormatValue(value, Format, false)));
    }
  return widest;
}

bool OnePartHolds(report::TReport& Report, const std::vector<std::vector<std::string>>& Columns, double Widest) {
  Report.Parts = 1;
  Report.OnPart = nullptr;
  for (const std::vector<std::string>& column : Columns)
    for (const std::string& name : column) {
      const report::TReportObject& memo = Report.Memo(name);
      if (memo.Width - 2 * memo.GapX < Widest) return false;
    }
  return true;
}

double ShowFigureColumns(report::TReport& Report, const std::vector<std::vector<std::string>>& Columns, size_t First,
                         size_t Count, double Left, double Width) {
  double right = Left;
  for (size_t n = 0; n < Columns.size(); ++n) {
    const bool shown = n >= First && n < First + Count;
    for (const std::string& name : Columns[n]) {
      report::TReportObject& memo = Report.Memo(name);
      memo.Visible = shown;
      if (!shown) continue;
      memo.Left = Left + Width * static_cast<double>(n - First);
      memo.Width = Width;
      right = memo.Left + Width;
    }
  }
  return right;
}

}  // namespace app
