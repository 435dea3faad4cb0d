// The cross-tab object: over a report data set, one header row of the table per
// distinct combination of the row fields and one column per distinct combination of
// the column fields, each cell showing the cell field of the record that has both.
// Its header, cell and corner memos are report objects named after the cross-tab
// ("DBCross1Cell0", "DBCross1Row1", "DBCross1Column2", "DBCross1Corner"), so a print
// finds them with the report's look-ups and sets their width, font, format and
// HideZeros like any memo's.
//
// Sizes: a row header column is as wide as its memo; a data column is as wide as the
// widest of its column header memos (the cell memo's width when there are no column
// fields), and no column is wider than MaxWidth (when above 0). A column header row is
// as high as its memo; a data row as high as the cell memo unless OnCalcHeight says
// otherwise. Totals and a title are not printed.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/dataset/variant.h"
#include "platform/report/report_objects.h"

namespace report {

class TReport;
class TReportDataSet;

enum class TCrossSort { None, Ascending };  // None: in order of first appearance

struct TCrossField {
  std::string Name;
  TCrossSort Sort = TCrossSort::None;
};

using TCrossValues = std::vector<db::Variant>;

// The table a cross-tab makes of its data: the row and column keys in print order and
// the cell values by (row, column). A combination no record has stays empty.
struct TCrossMatrix {
  std::vector<TCrossValues> Rows, Columns;
  std::map<std::pair<int, int>, db::Variant> Cells;
  bool Empty() const { return Rows.empty() || Columns.empty(); }
};

class TCrossView {
 public:
  TCrossView(TReport& report, TReportObject& placement);
  TCrossView(const TCrossView&) = delete;
  TCrossView& operator=(const TCrossView&) = delete;

  const std::string& Name() const { return placement_.Name; }
  TReportObject& Placement() const { return placement_; }

  std::string DataSet;  // the report data set's user name
  // Setting the fields makes the header memos that are missing.
  void SetRowFields(std::vector<TCrossField> fields);
  void SetColumnFields(std::vector<TCrossField> fields);
  const std::vector<TCrossField>& RowFields() const { return rowFields_; }
  const std::vector<TCrossField>& ColumnFields() const { return columnFields_; }
  std::string CellField;
  double MaxWidth = 300;  // report units; 0: no limit

  TReportObject& Cell(int index = 0) const;
  TReportObject& RowHeader(int index) const;
  TReportObject& ColumnHeader(int index) const;
  TReportObject& Corner() const { return *corner_; }

  // Per print: the height of a data row (report units), and a cell about to print
  // (Memo is a fresh copy of the cell memo for this cell alone; its colour, font and
  // text may be changed).
  std::function<void(int rowIndex, const TCrossValues& rowValues, double& height)> OnCalcHeight;
  std::function<void(TReportObject& memo, int rowIndex, int columnIndex, int cellIndex,
                     const TCrossValues& rowValues, const TCrossValues& columnValues,
                     const db::Variant& value)>
      OnPrintCell;

  // Walks the data set from its first record and builds the table (EReportError when
  // a field is missing).
  TCrossMatrix BuildMatrix(TReportDataSet& data) const;

  double RowHeaderWidth(int level) const;
  double ColumnWidth() const;
  double ColumnHeaderHeight() const;  // all header rows together

 private:
  TReportObject& MakeMemo(const std::string& suffix, THAlign align);
  TReport& report_;
  TReportObject& placement_;
  std::vector<TCrossField> rowFields_, columnFields_;
  std::vector<TReportObject*> rowMemos_, columnMemos_, cellMemos_;
  TReportObject* corner_ = nullptr;
};

// The text a cross-tab memo shows for a value: its DisplayFormat and HideZeros applied.
std::string CrossText(const TReportObject& memo, const db::Variant& value);

}  // namespace report
