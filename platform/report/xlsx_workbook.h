// A small owning wrapper over libxlsxwriter: a workbook of sheets, cell formats, cells,
// column widths and page setup, written to a file only as a whole. The workbook is
// built under a temporary name beside the target and renamed over it when Close
// succeeds, so a failed write never leaves a half-written file under the chosen name
// (and an older file of that name stays as it was).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace report {

// How a cell looks; formats are made once per workbook and shared by cells.
struct TXlsxFormatSpec {
  std::string NumberFormat;  // "#,##0"; empty: general (or NumberFormatIndex)
  int NumberFormatIndex = -1;  // one of the spreadsheet's built-in formats by number
  bool Bold = false;
  bool Italic = false;
  bool StrikeOut = false;
  uint32_t FontRgb = 0xFFFFFFFF;  // 0xRRGGBB; 0xFFFFFFFF: automatic
  bool WrapText = false;
  bool Border = false;
  enum Align { General, Left, Center, Right } HAlign = General;
  std::string FontName;
  double FontSize = 0;  // points; 0: the workbook's default
  uint32_t FillRgb = 0xFFFFFFFF;  // 0xRRGGBB; 0xFFFFFFFF: none
  bool operator==(const TXlsxFormatSpec&) const = default;
};

class XlsxWorkbook {
 public:
  using Sheet = int;
  using Format = int;  // -1: no format

  // Raises EReportError when the target's folder does not exist.
  explicit XlsxWorkbook(std::string path);
  // Without a successful Close nothing is written under the path.
  ~XlsxWorkbook();
  XlsxWorkbook(const XlsxWorkbook&) = delete;
  XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

  // Sheet names are cut to 31 characters and freed of the characters the format forbids.
  Sheet AddSheet(const std::string& name);
  Format AddFormat(const TXlsxFormatSpec& spec);

  // Rows and columns count from 0; out-of-range cells raise EReportError.
  void WriteString(Sheet sheet, int row, int col, const std::string& text, Format format = -1);
  void WriteNumber(Sheet sheet, int row, int col, double value, Format format = -1);
  void WriteBlank(Sheet sheet, int row, int col, Format format);
  // Width in characters of the default font; height in points.
  void SetColumnWidth(Sheet sheet, int firstCol, int lastCol, double width);
  void SetRowHeight(Sheet sheet, int row, double points);
  // A page break above each of the rows.
  void SetPageBreaks(Sheet sheet, const std::vector<int>& rowsAbove);

  // Page setup. Paper codes are the spreadsheet's: 9 A4, 8 A3, 11 A5, 13 B5.
  void SetLandscape(Sheet sheet, bool landscape);
  void SetPaper(Sheet sheet, int paperCode);
  void SetMargins(Sheet sheet, double leftInch, double rightInch, double topInch, double bottomInch);

  // Writes the file; raises EReportError with the reason when it cannot, and then
  // leaves nothing under the path. The workbook cannot be used afterwards.
  void Close();

  const std::string& Path() const { return path_; }

 private:
  lxw_worksheet* SheetAt(Sheet sheet) const;
  void CheckCell(int row, int col) const;
  lxw_format* FormatAt(Format format) const;
  void Discard();

  std::string path_;
  std::string tempPath_;
  lxw_workbook* book_ = nullptr;
  std::vector<lxw_worksheet*> sheets_;
  std::vector<std::string> sheetNames_;
  std::vector<std::pair<TXlsxFormatSpec, lxw_format*>> formats_;
  std::vector<std::vector<uint32_t>> breaks_;  // per sheet, zero-terminated for the library
};

}  // namespace report
