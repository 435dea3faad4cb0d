// The workbook wrapper over libxlsxwriter. The library writes the whole file at
// workbook_close; it writes it under a temporary name made with mkstemp beside the
// target (so the rename at the end stays on one file system), and the temporary file is
// removed on every path that does not end in a successful rename.
#include "platform/report/xlsx_workbook.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/report/report_expression.h"

namespace report {
namespace {

// Rows and columns are counted from 0, so the last valid cell is (1048575, 16383). The text limit
// is applied to bytes, so text in three-byte characters is cut after 10922 of them.
constexpr int kMaxRows = 1048576;
constexpr int kMaxCols = 16384;
constexpr size_t kMaxCellBytes = 32767;
constexpr size_t kMaxBreaks = 1023;

// The path is part of every message, so the caller can tell which file failed.
[[noreturn]] void Fail(const std::string& path, const std::string& why) {
  throw EReportError("表計算ファイル「" + path + "」に書き込めません: " + why);
}

// Cuts a UTF-8 text to at most max bytes without splitting a character.
std::string CutUtf8(const std::string& s, size_t max) {
  // s[n] is the first byte that would be dropped. While it is a continuation byte the cut lies
  // inside a character and moves back: with a limit of 31 and three-byte characters, byte 31 is a
  // continuation and byte 30 a start, so 30 bytes are kept.
  if (s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// The text with every byte that does not start a well-formed UTF-8 character replaced by
// U+FFFD: the file is XML, and one stray byte would make the whole workbook unreadable.
std::string ValidUtf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The leading bits give the length of the character: 0xE6 >> 4 is 14, so three bytes.
    // Continuation bytes and 0xF8 and above give 0, which counts as malformed.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length is checked before the loop reads ahead, so a character cut off at the end of the
    // text is not read past it.
    bool ok = n > 0 && i + n <= s.size();
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; ok && k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // No overlong forms, surrogates or code points past U+10FFFF.
    if (ok && ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
               (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
      ok = false;
    if (ok) {
      out.append(s, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, because the byte after a broken start may itself begin a good
      // character.
      ++i;
    }
  }
  return out;
}

}  // namespace

XlsxWorkbook::XlsxWorkbook(std::string path) : path_(std::move(path)) {
  std::filesystem::path target(path_);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // For out.xlsx this gives a hidden name such as .out.xlsx.XXXXXX in the same folder. mkstemp
  // needs the six X at the end and overwrites them in place, hence the writable, zero-terminated
  // copy.
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) Fail(path_, std::strerror(errno));
  // mkstemp makes the file private; the finished file gets the usual permissions.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  // The library opens the file by name, so only the reserved name is needed, not the descriptor.
  close(fd);
  tempPath_ = name.data();
  lxw_workbook_options options{};
  // Keeps the sheets in memory until the close, so cells may be written in any order and texts go
  // to the shared string table.
  options.constant_memory = LXW_FALSE;
  book_ = workbook_new_opt(tempPath_.c_str(), &options);
  if (!book_) {
    // A destructor does not run for an object whose constructor throws, so the temporary file has
    // to be removed here.
    std::remove(tempPath_.c_str());
    Fail(path_, "the workbook cannot be created");
  }
}

XlsxWorkbook::~XlsxWorkbook() { Discard(); }

// Can be called in any state: each resource is cleared once it is released, so a second call, or
// the destructor after a successful Close, does nothing.
void XlsxWorkbook::Discard() {
  if (book_) {
    // The library only frees its memory through close; the file it writes is removed.
    workbook_close(book_);
    book_ = nullptr;
  }
  if (!tempPath_.empty()) {
    std::remove(tempPath_.c_str());
    tempPath_.clear();
  }
}

// The name is made acceptable rather than refused: malformed bytes and forbidden characters are
// replaced, it is cut to length, and a name already in use gets a number. The result is an index
// that sheets_, sheetNames_ and breaks_ share, so the three must grow together.
XlsxWorkbook::Sheet XlsxWorkbook::AddSheet(const std::string& name) {
  if (!book_) Fail(path_, "the workbook is closed");
  std::string clean;
  for (char c : ValidUtf8(name))
    clean += std::strchr("[]:*?/\\", c) ? '_' : c;
  // 31 characters at most; cutting by bytes on a boundary stays within that.
  clean = CutUtf8(clean, 31);
  // A sheet name may not be empty or begin or end with an apostrophe; such a name becomes "Sheet"
  // with the sheet's number counted from 1.
  if (clean.empty() || clean.front() == '\'' || clean.back() == '\'')
    clean = "Sheet" + std::to_string(sheets_.size() + 1);
  // Cutting to 26 bytes leaves five for the underscore and up to four digits within the limit of
  // 31. A second sheet named "a" becomes "a_2".
  for (const std::string& used : sheetNames_)
    if (used == clean) clean = CutUtf8(clean, 26) + "_" + std::to_string(sheets_.size() + 1);
  lxw_worksheet* ws = workbook_add_worksheet(book_, clean.c_str());
  if (!ws) Fail(path_, "the sheet \"" + clean + "\" cannot be added");
  sheets_.push_back(ws);
  sheetNames_.push_back(clean);
  breaks_.emplace_back();
  return static_cast<Sheet>(sheets_.size() - 1);
}

// Returns the existing index for a spec equal to an earlier one, so callers may ask again for each
// cell without filling the workbook with copies.
XlsxWorkbook::Format XlsxWorkbook::AddFormat(const TXlsxFormatSpec& spec) {
  if (!book_) Fail(path_, "the workbook is closed");
  for (size_t i = 0; i < formats_.size(); ++i)
    if (formats_[i].first == spec) return static_cast<Format>(i);
  lxw_format* f = workbook_add_format(book_);
  if (!f) Fail(path_, "out of memory");
  // A format string wins over a built-in index, which is used only when the string is empty.
  if (!spec.NumberFormat.empty()) format_set_num_format(f, spec.NumberFormat.c_str());
  else if (spec.NumberFormatIndex >= 0 && spec.NumberFormatIndex < 256)
    format_set_num_format_index(f, static_cast<uint8_t>(spec.NumberFormatIndex));
  if (spec.Bold) format_set_bold(f);
  if (spec.Italic) format_set_italic(f);
  if (spec.StrikeOut) format_set_font_strikeout(f);
  // All bits set means no colour was chosen. A real colour needs only 24 bits, so the two cannot
  // be confused.
  if (spec.FontRgb != 0xFFFFFFFF) format_set_font_color(f, spec.FontRgb & 0xFFFFFF);
  if (spec.WrapText) format_set_text_wrap(f);
  if (spec.Border) format_set_border(f, LXW_BORDER_THIN);
  switch (spec.HAlign) {
    case TXlsxFormatSpec::Left: format_set_align(f, LXW_ALIGN_LEFT); break;
    case TXlsxFormatSpec::Center: format_set_align(f, LXW_ALIGN_CENTER); break;
    case TXlsxFormatSpec::Right: format_set_align(f, LXW_ALIGN_RIGHT); break;
    // Without a choice the general alignment stays: numbers to the right, texts to the left.
    default: break;
  }
  format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
  if (!spec.FontName.empty()) format_set_font_name(f, spec.FontName.c_str());
  if (spec.FontSize > 0) format_set_font_size(f, spec.FontSize);
  if (spec.FillRgb != 0xFFFFFFFF) {
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, spec.FillRgb & 0xFFFFFF);
  }
  formats_.emplace_back(spec, f);
  return static_cast<Format>(formats_.size() - 1);
}

// Every call that touches a sheet comes through here, so this is where use after Close and unknown
// sheet numbers are turned into an EReportError.
lxw_worksheet* XlsxWorkbook::SheetAt(Sheet sheet) const {
  if (!book_) Fail(path_, "the workbook is closed");
  if (sheet < 0 || static_cast<size_t>(sheet) >= sheets_.size()) Fail(path_, "no such sheet");
  return sheets_[static_cast<size_t>(sheet)];
}

lxw_format* XlsxWorkbook::FormatAt(Format format) const {
  // A negative format stands for the default look and is passed to the library as no format.
  if (format < 0) return nullptr;
  if (static_cast<size_t>(format) >= formats_.size()) Fail(path_, "no such cell format");
  return formats_[static_cast<size_t>(format)].second;
}

void XlsxWorkbook::CheckCell(int row, int col) const {
  if (row < 0 || row >= kMaxRows || col < 0 || col >= kMaxCols)
    Fail(path_, "the cell (" + std::to_string(row) + ", " + std::to_string(col) + ") is outside the sheet");
}

void XlsxWorkbook::WriteString(Sheet sheet, int row, int col, const std::string& text, Format format) {
  lxw_worksheet* ws = SheetAt(sheet);
  CheckCell(row, col);
  // The order matters: a replaced byte grows from one to three, so cutting first could leave the
  // text over the limit, and CutUtf8 finds character boundaries reliably only in well-formed text.
  std::string cell = CutUtf8(ValidUtf8(text), kMaxCellBytes);
  lxw_error e = worksheet_write_string(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                       cell.c_str(), FormatAt(format));
  if (e != LXW_NO_ERROR) Fail(path_, lxw_strerror(e));
}

void XlsxWorkbook::WriteNumber(Sheet sheet, int row, int col, double value, Format format) {
  lxw_worksheet* ws = SheetAt(sheet);
  CheckCell(row, col);
  lxw_error e = worksheet_write_number(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), value,
                                       FormatAt(format));
  if (e != LXW_NO_ERROR) Fail(path_, lxw_strerror(e));
}

void XlsxWorkbook::WriteBlank(Sheet sheet, int row, int col, Format format) {
  lxw_worksheet* ws = SheetAt(sheet);
  CheckCell(row, col);
  worksheet_write_blank(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), FormatAt(format));
}

void XlsxWorkbook::SetColumnWidth(Sheet sheet, int firstCol, int lastCol, double width) {
  lxw_worksheet* ws = SheetAt(sheet);
  // Row 0 is always valid, so this checks the column alone; SetRowHeight does the same with column
  // 0.
  CheckCell(0, firstCol);
  CheckCell(0, lastCol);
  worksheet_set_column(ws, static_cast<lxw_col_t>(firstCol), static_cast<lxw_col_t>(lastCol), width, nullptr);
}

void XlsxWorkbook::SetRowHeight(Sheet sheet, int row, double points) {
  lxw_worksheet* ws = SheetAt(sheet);
  CheckCell(row, 0);
  worksheet_set_row(ws, static_cast<lxw_row_t>(row), points, nullptr);
}

void XlsxWorkbook::SetPageBreaks(Sheet sheet, const std::vector<int>& rowsAbove) {
  lxw_worksheet* ws = SheetAt(sheet);
  std::vector<uint32_t>& list = breaks_[static_cast<size_t>(sheet)];
  // A new call replaces the breaks set before instead of adding to them.
  list.clear();
  for (int r : rowsAbove) {
    // Row 0 has nothing above it, and a zero inside the list would end it early, because the
    // library reads up to the first zero.
    if (r <= 0 || r >= kMaxRows) continue;
    if (list.size() == kMaxBreaks) break;  // the format holds no more
    list.push_back(static_cast<uint32_t>(r));
  }
  // The terminating zero; the limit above does not count it.
  list.push_back(0);
  // The library keeps the pointer until the file is written.
  worksheet_set_h_pagebreaks(ws, list.data());
}

void XlsxWorkbook::SetLandscape(Sheet sheet, bool landscape) {
  lxw_worksheet* ws = SheetAt(sheet);
  // Portrait is set explicitly, so a later call can undo an earlier landscape.
  if (landscape) worksheet_set_landscape(ws);
  else worksheet_set_portrait(ws);
}

void XlsxWorkbook::SetPaper(Sheet sheet, int paperCode) {
  worksheet_set_paper(SheetAt(sheet), static_cast<uint8_t>(paperCode));
}

void XlsxWorkbook::SetMargins(Sheet sheet, double leftInch, double rightInch, double topInch, double bottomInch) {
  worksheet_set_margins(SheetAt(sheet), leftInch, rightInch, topInch, bottomInch);
}

// The target changes only in the final rename, which replaces an older file in one step. Any
// failure before that leaves it as it was, and the workbook cannot be used again either way.
void XlsxWorkbook::Close() {
  if (!book_) Fail(path_, "the workbook is closed");
  // A workbook file must contain at least one sheet.
  if (sheets_.empty()) AddSheet("Sheet1");
  lxw_error e = workbook_close(book_);
  // Cleared before the result is checked, because the library has already released the workbook
  // and Discard would otherwise close it a second time.
  book_ = nullptr;
  if (e != LXW_NO_ERROR) {
    std::string why = lxw_strerror(e);
    Discard();
    Fail(path_, why);
  }
  if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    // The reason is copied before Discard, whose own file calls may change errno.
    std::string why = std::strerror(errno);
    Discard();
    Fail(path_, why);
  }
  // The temporary name no longer exists after the rename; clearing it leaves the destructor
  // nothing to remove.
  tempPath_.clear();
}

}  // namespace report
