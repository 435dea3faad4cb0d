// Building the cross-tab's table. Keys form one tree per direction: a level's values in
// order of first appearance or ascending, each value holding the next level's; the
// leaves, read in order, are the rows (or columns) of the print.
#include "platform/report/cross_view.h"

#include <algorithm>
#include <memory>

#include "platform/dataset/dataset.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/strings.h"

namespace report {
namespace {

// A text that tells equal values apart by kind too (1 and "1" differ).
std::string KeyOf(const db::Variant& v) {
  // Null and Unassigned share the key "N". The prefix letter keeps a text from running into it:
  // the text "N" becomes "SN". Numbers go through AsFloat, so an integer 1 and a currency 1 fall
  // into the same row or column.
  if (v.IsClear()) return "N";
  std::string key(1, v.IsNumeric() ? 'F' : 'S');
  key += v.IsNumeric() ? rtl::FloatToStr(v.AsFloat()) : v.AsString();
  return key;
}

// Orders siblings for an ascending level: clear values first, numbers by value (9 before 10),
// other pairs by their text.
bool Less(const db::Variant& a, const db::Variant& b) {
  // Must come before the text comparison, because AsString raises on Null. Two clear values are
  // equivalent, neither being less.
  if (a.IsClear() || b.IsClear()) return a.IsClear() && !b.IsClear();
  if (a.IsNumeric() && b.IsNumeric()) return a.AsFloat() < b.AsFloat();
  return a.AsString() < b.AsString();
}

// One key value at one level of the tree. children owns the nodes and gives their order; byKey
// finds the same nodes by KeyOf. As the nodes sit behind unique_ptr, their addresses survive both
// growth and sorting of children, which the pointers in byKey and in BuildMatrix's records rely
// on. leaf stays -1 until Flatten numbers the node, and inner nodes keep -1.
struct Node {
  db::Variant value;
  std::vector<std::unique_ptr<Node>> children;
  std::map<std::string, Node*> byKey;
  int leaf = -1;
};

// Walks down one level per key value, adding nodes that are missing, and returns the last one, so
// equal keys lead to the same node. The keys (B,10), (A,9), (B,9) give B with children 10 and 9,
// then A with 9. An empty key returns the root itself.
Node* Insert(Node& root, const TCrossValues& key) {
  Node* n = &root;
  for (const db::Variant& v : key) {
    std::string k = KeyOf(v);
    auto it = n->byKey.find(k);
    if (it == n->byKey.end()) {
      n->children.push_back(std::make_unique<Node>());
      n->children.back()->value = v;
      it = n->byKey.emplace(k, n->children.back().get()).first;
    }
    n = it->second;
  }
  return n;
}

// Goes depth first, with path holding the values from the root to the current node; each push is
// undone after the call. With no fields the root is itself a leaf, which gives one row or column
// with an empty key.
void Flatten(Node& n, const std::vector<TCrossField>& fields, size_t level, TCrossValues& path,
             std::vector<TCrossValues>& out) {
  if (level == fields.size()) {
    // The leaf number is the index its path is about to take in out, so the cell positions match
    // Rows and Columns.
    n.leaf = static_cast<int>(out.size());
    out.push_back(path);
    return;
  }
  // Sorts only the children of this one parent, so inner values stay grouped under their outer
  // value. It has to happen before the descent, which hands out the leaf numbers.
  if (fields[level].Sort == TCrossSort::Ascending)
    std::stable_sort(n.children.begin(), n.children.end(),
                     [](const auto& a, const auto& b) { return Less(a->value, b->value); });
  for (auto& child : n.children) {
    path.push_back(child->value);
    Flatten(*child, fields, level + 1, path, out);
    path.pop_back();
  }
}

}  // namespace

TCrossView::TCrossView(TReport& report, TReportObject& placement) : report_(report), placement_(placement) {
  corner_ = &MakeMemo("Corner", THAlign::Left);
  cellMemos_.push_back(&MakeMemo("Cell0", THAlign::Right));
}

// The view keeps bare pointers to these memos, so they must live as long as it does. The suffix
// completes the name: "DBCross1" and "Row0" give "DBCross1Row0".
TReportObject& TCrossView::MakeMemo(const std::string& suffix, THAlign align) {
  TReportObject& m = report_.AddDetachedObject(*placement_.Parent, TObjectKind::Memo, placement_.Name + suffix);
  m.Width = 64;
  m.Height = MmToUnits(5);
  m.Frame.Left = m.Frame.Top = m.Frame.Right = m.Frame.Bottom = true;
  m.HAlign = align;
  m.VAlign = TVAlign::Center;
  m.WordWrap = false;
  // Each memo keeps its own font (from the band's at the start): the design shrinks some
  // headers to a 1-pixel font and a print sets the cell's size alone.
  m.ParentFont = false;
  return m;
}

// Memos are only added, never removed: going from three fields to one leaves three memos with
// their settings. Code that walks the levels must therefore count the fields, not the memos.
void TCrossView::SetRowFields(std::vector<TCrossField> fields) {
  rowFields_ = std::move(fields);
  while (rowMemos_.size() < rowFields_.size())
    rowMemos_.push_back(&MakeMemo("Row" + std::to_string(rowMemos_.size()), THAlign::Left));
}

void TCrossView::SetColumnFields(std::vector<TCrossField> fields) {
  columnFields_ = std::move(fields);
  while (columnMemos_.size() < columnFields_.size())
    columnMemos_.push_back(&MakeMemo("Column" + std::to_string(columnMemos_.size()), THAlign::Center));
}

namespace {
TReportObject& At(const std::vector<TReportObject*>& memos, int index, const TCrossView& v, const char* what) {
  // The negative test comes first, as the cast would turn -1 into a huge index.
  if (index < 0 || static_cast<size_t>(index) >= memos.size())
    throw EReportError("クロス集計表「" + v.Name() + "」に " + what + " " + std::to_string(index) + " はありません。");
  return *memos[static_cast<size_t>(index)];
}
}  // namespace

TReportObject& TCrossView::Cell(int index) const { return At(cellMemos_, index, *this, "cell"); }
TReportObject& TCrossView::RowHeader(int index) const { return At(rowMemos_, index, *this, "row header"); }
TReportObject& TCrossView::ColumnHeader(int index) const { return At(columnMemos_, index, *this, "column header"); }

// A negative width counts as 0, and MaxWidth caps the rest: with the default of 300, a memo 400
// wide gives 300.
double TCrossView::RowHeaderWidth(int level) const {
  double w = std::max(0.0, RowHeader(level).Width);
  return MaxWidth > 0 ? std::min(w, MaxWidth) : w;
}

double TCrossView::ColumnWidth() const {
  double w = 0;
  if (columnMemos_.empty() || columnFields_.empty()) w = Cell(0).Width;
  // Indexing is in range because SetColumnFields leaves at least one memo per field.
  for (size_t i = 0; i < columnFields_.size(); ++i) w = std::max(w, columnMemos_[i]->Width);
  w = std::max(0.0, w);
  return MaxWidth > 0 ? std::min(w, MaxWidth) : w;
}

double TCrossView::ColumnHeaderHeight() const {
  double h = 0;
  for (size_t i = 0; i < columnFields_.size(); ++i) h += std::max(0.0, columnMemos_[i]->Height);
  return h;
}

// Works in two passes: the walk over the data grows both trees and remembers each record's two
// leaves, then Flatten fixes the order and numbers the leaves, and only then can the cells be
// placed.
TCrossMatrix TCrossView::BuildMatrix(TReportDataSet& source) const {
  if (!source.DataSet()) throw EReportError("クロス集計表「" + Name() + "」: データセット「" + DataSet + "」がありません。");
  db::TDataSet& data = *source.DataSet();
  if (!data.Active()) data.Open();
  auto fieldOf = [&](const std::string& name) {
    db::TField* f = source.FindField(name);
    if (!f)
      throw EReportError("クロス集計表「" + Name() + "」: データセット「" + DataSet + "」にフィールド「" + name +
                         "」がありません。");
    return f;
  };
  // The fields are looked up once, before the walk, so a missing one raises before any record is
  // visited.
  std::vector<db::TField*> rowF, colF;
  for (const TCrossField& f : rowFields_) rowF.push_back(fieldOf(f.Name));
  for (const TCrossField& f : columnFields_) colF.push_back(fieldOf(f.Name));
  db::TField* cellF = CellField.empty() ? nullptr : fieldOf(CellField);

  struct Record {
    Node* row;
    Node* col;
    db::Variant value;
  };
  Node rowRoot, colRoot;
  std::vector<Record> records;
  for (data.First(); !data.Eof(); data.Next()) {
    TCrossValues rk, ck;
    for (db::TField* f : rowF) rk.push_back(f->IsNull() ? db::Variant::Null() : f->AsVariant());
    for (db::TField* f : colF) ck.push_back(f->IsNull() ? db::Variant::Null() : f->AsVariant());
    db::Variant v = !cellF || cellF->IsNull() ? db::Variant::Null() : cellF->AsVariant();
    // Keeps node pointers rather than positions, since a later record may still add keys and a
    // sort may move them.
    records.push_back({Insert(rowRoot, rk), Insert(colRoot, ck), v});
  }
  TCrossMatrix m;
  // With no fields, Flatten would report one empty key even for no records; returning here keeps
  // the matrix Empty().
  if (records.empty()) return m;
  TCrossValues path;
  Flatten(rowRoot, rowFields_, 0, path, m.Rows);
  Flatten(colRoot, columnFields_, 0, path, m.Columns);
  // Without aggregation the last record of a combination gives the cell.
  for (const Record& r : records) m.Cells[{r.row->leaf, r.col->leaf}] = r.value;
  return m;
}

std::string CrossText(const TReportObject& memo, const db::Variant& value) {
  TExprValue v;
  // A clear value gives an empty text whatever the memo's format, and must not reach AsString,
  // which raises on Null.
  if (value.IsClear()) return "";
  if (value.IsNumeric()) {
    v.kind = TExprValue::Number;
    v.num = value.AsFloat();
  } else if (value.Type() == db::varDate) {
    v.kind = TExprValue::Date;
    v.num = value.AsFloat();
  } else {
    v.kind = TExprValue::Text;
    v.text = value.AsString();
  }
  return FormatValue(v, memo.DisplayFormat, memo.HideZeros);
}

}  // namespace report
