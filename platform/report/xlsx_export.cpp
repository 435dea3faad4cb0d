// Placing prepared pages on a grid. Column starts are the distinct left edges of all
// texts of all pages (edges closer than a few units are one column), so that one column
// of the report is one column of the sheet on every page. Rows go page by page: the
// distinct tops of a page's texts, in order, with as many empty rows between two of
// them as whole blank lines fit in the gap; the next page starts below a page break.
#include "platform/report/xlsx_export.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "platform/report/xlsx_workbook.h"

namespace report {
namespace {

constexpr double kColumnTolerance = 4;  // report units
constexpr double kRowTolerance = 3;
constexpr int kMaxBlankRows = 50;
constexpr double kPixelsPerCharacter = 7;  // the default font's digit width

struct Cell {
  std::string text;
  bool numeric = false;
  double number = 0;
  std::string numberFormat;
  bool multiLine = false;
  THAlign align = THAlign::Left;
  int items = 0;
};

std::string JoinLines(const TPreparedItem& it) {
  std::string out;
  for (size_t i = 0; i < it.lines.size(); ++i) {
    if (i) out += "\n";
    out += it.lines[i];
  }
  // Lines that are all empty print nothing.
  if (out.find_first_not_of('\n') == std::string::npos) return {};
  return out;
}

// The number format that shows a number the way the page printed it: grouped when the
// text had a thousands separator, with its decimals, and negative with "△" when the
// text used that sign.
std::string NumberFormatOf(const std::string& shown) {
  bool grouped = shown.find(',') != std::string::npos;
  size_t dot = shown.rfind('.');
  int decimals = 0;
  if (dot != std::string::npos)
    for (size_t i = dot + 1; i < shown.size() && std::isdigit(static_cast<unsigned char>(shown[i])); ++i) ++decimals;
  std::string f = grouped ? "#,##0" : "0";
  if (decimals > 0) f += "." + std::string(static_cast<size_t>(decimals), '0');
  if (shown.find("△") != std::string::npos) f = f + ";△" + f;
  return f;
}

// Sorted distinct values, each within Tolerance of the previous one merged into it.
std::vector<double> Starts(std::vector<double> values, double tolerance) {
  std::sort(values.begin(), values.end());
  std::vector<double> out;
  for (double v : values)
    if (out.empty() || v - out.back() > tolerance) out.push_back(v);
  return out;
}

int IndexOf(const std::vector<double>& starts, double v, double tolerance) {
  auto it = std::upper_bound(starts.begin(), starts.end(), v + tolerance);
  return std::max(0, static_cast<int>(it - starts.begin()) - 1);
}

int PaperCode(const TPreparedPage& p) {
  double shortSide = std::min(p.widthMm, p.heightMm), longSide = std::max(p.widthMm, p.heightMm);
  auto near = [](double a, double b) { return std::fabs(a - b) < 2; };
  if (near(shortSide, 297) && near(longSide, 420)) return 8;
  if (near(shortSide, 148) && near(longSide, 210)) return 11;
  if (near(shortSide, 182) && near(longSide, 257)) return 13;
  return 9;
}

}  // namespace

void ExportPagesToXlsx(const std::vector<TPreparedPage>& pages, const std::string& path,
                       const std::string& sheetName) {
  XlsxWorkbook book(path);
  XlsxWorkbook::Sheet sheet = book.AddSheet(sheetName.empty() ? "Sheet1" : sheetName);

  std::vector<double> lefts;
  double maxRight = 0;
  for (const TPreparedPage& p : pages)
    for (const TPreparedItem& it : p.items)
      if (it.kind == TPreparedItem::Text && !JoinLines(it).empty()) {
        lefts.push_back(std::round(it.x));
        maxRight = std::max(maxRight, it.x + it.w);
      }
  std::vector<double> cols = Starts(lefts, kColumnTolerance);

  std::map<std::pair<int, int>, Cell> cells;
  std::map<int, double> rowHeights;  // points
  std::vector<int> breaks;
  int nextRow = 0;
  for (const TPreparedPage& p : pages) {
    std::vector<const TPreparedItem*> texts;
    std::vector<double> tops;
    for (const TPreparedItem& it : p.items)
      if (it.kind == TPreparedItem::Text && !JoinLines(it).empty()) {
        texts.push_back(&it);
        tops.push_back(std::round(it.y));
      }
    if (texts.empty()) continue;
    if (nextRow > 0) breaks.push_back(nextRow);
    std::vector<double> rows = Starts(tops, kRowTolerance);
    // The height of each row of the page: its tallest text.
    std::vector<double> heights(rows.size(), 0);
    for (const TPreparedItem* it : texts) {
      int r = IndexOf(rows, std::round(it->y), kRowTolerance);
      heights[static_cast<size_t>(r)] = std::max(heights[static_cast<size_t>(r)], it->h);
    }
    std::vector<int> sheetRow(rows.size());
    int row = nextRow;
    for (size_t r = 0; r < rows.size(); ++r) {
      if (r > 0) {
        double prevHeight = std::max(heights[r - 1], 8.0);
        double gap = rows[r] - rows[r - 1] - heights[r - 1];
        int blanks = static_cast<int>(std::floor(gap / prevHeight + 0.25));
        row += 1 + std::clamp(blanks, 0, kMaxBlankRows);
      }
      sheetRow[r] = row;
      if (heights[r] > 0) rowHeights[row] = std::clamp(heights[r] * 0.75, 1.0, 409.0);
    }
    nextRow = row + 1;
    for (const TPreparedItem* it : texts) {
      int r = sheetRow[static_cast<size_t>(IndexOf(rows, std::round(it->y), kRowTolerance))];
      int c = IndexOf(cols, std::round(it->x), kColumnTolerance);
      Cell& cell = cells[{r, c}];
      std::string text = JoinLines(*it);
      cell.text += (cell.text.empty() ? "" : " ") + text;
      cell.multiLine = cell.multiLine || it->lines.size() > 1;
      cell.numeric = ++cell.items == 1 && it->numeric;
      cell.number = it->number;
      if (cell.numeric) cell.numberFormat = NumberFormatOf(text);
      cell.align = it->halign;
    }
  }

  for (size_t c = 0; c < cols.size(); ++c) {
    double right = c + 1 < cols.size() ? cols[c + 1] : std::max(maxRight, cols[c] + 64);
    book.SetColumnWidth(sheet, static_cast<int>(c), static_cast<int>(c),
                        std::clamp((right - cols[c]) / kPixelsPerCharacter, 1.0, 255.0));
  }
  for (const auto& [row, points] : rowHeights) book.SetRowHeight(sheet, row, points);
  for (const auto& [at, cell] : cells) {
    TXlsxFormatSpec spec;
    spec.WrapText = cell.multiLine;
    if (cell.align == THAlign::Right) spec.HAlign = TXlsxFormatSpec::Right;
    else if (cell.align == THAlign::Center) spec.HAlign = TXlsxFormatSpec::Center;
    if (cell.numeric) {
      spec.NumberFormat = cell.numberFormat;
      book.WriteNumber(sheet, at.first, at.second, cell.number, book.AddFormat(spec));
    } else {
      book.WriteString(sheet, at.first, at.second, cell.text, book.AddFormat(spec));
    }
  }
  book.SetPageBreaks(sheet, breaks);
  if (!pages.empty()) {
    book.SetLandscape(sheet, pages.front().widthMm > pages.front().heightMm);
    book.SetPaper(sheet, PaperCode(pages.front()));
  }
  book.Close();
}

}  // namespace report
