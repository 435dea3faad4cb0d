// Reading a written workbook back in tests: its zip members through minizip, the first
// sheet's cells (shared strings resolved), page breaks and number formats.
#pragma once

#include <QXmlStreamReader>
#include <map>
#include <string>
#include <unzip.h>
#include <vector>

namespace report::testing {

// One member of a zip file; empty when it is missing.
inline std::string ZipEntry(const std::string& zip, const std::string& name) {
  // An archive that cannot be opened gives the same empty result as a missing member, so callers
  // see no error, only empty content.
  std::string out;
  unzFile z = unzOpen64(zip.c_str());
  if (!z) return out;
  if (unzLocateFile(z, name.c_str(), 0) == UNZ_OK && unzOpenCurrentFile(z) == UNZ_OK) {
    char buf[8192];
    // The read returns the byte count, 0 at the end and a negative value on an error, so the loop
    // stops in both of the last cases and keeps what it has read so far.
    int n;
    while ((n = unzReadCurrentFile(z, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    unzCloseCurrentFile(z);
  }
  unzClose(z);
  return out;
}

// A cell holds either text or, when number is set, value. The style is an index into
// Sheet::numberFormats.
struct SheetCell {
  std::string text;
  bool number = false;
  double value = 0;
  int style = 0;
};

// The first sheet of a workbook: cells by (row, column) from 0, and the rows that have
// a page break above them.
struct Sheet {
  // Ordered by row and then column; Row and RowOf both depend on that order.
  std::map<std::pair<int, int>, SheetCell> cells;
  std::vector<int> breaks;
  std::vector<std::string> numberFormats;  // by cell style index

  // The cells of one row from left to right.
  std::vector<SheetCell> Row(int row) const {
    std::vector<SheetCell> out;
    for (auto it = cells.lower_bound({row, 0}); it != cells.end() && it->first.first == row; ++it)
      out.push_back(it->second);
    return out;
  }
  // Gives the topmost row whose text matches exactly. Number cells are passed over, and -1 means
  // not found.
  int RowOf(const std::string& text) const {
    for (const auto& [at, c] : cells)
      if (!c.number && c.text == text) return at.first;
    return -1;
  }
};

// Letters count in base 26 with A as 1, and both parts are then shifted to start from 0: "B3"
// gives (2, 1), and "AA10" gives column 1 * 26 + 1 - 1 = 26 and row 9.
inline std::pair<int, int> CellRef(const QString& ref) {
  int col = 0, i = 0;
  while (i < ref.size() && ref[i].isLetter()) col = col * 26 + (ref[i++].unicode() - 'A' + 1);
  return {ref.mid(i).toInt() - 1, col - 1};
}

// Shared strings and styles are read before the sheet because its cells refer to them by index. A
// file that cannot be read gives an empty Sheet.
inline Sheet ReadSheet(const std::string& path) {
  Sheet s;
  std::vector<std::string> shared;
  QXmlStreamReader strings(QByteArray::fromStdString(ZipEntry(path, "xl/sharedStrings.xml")));
  while (!strings.atEnd())
    if (strings.readNext() == QXmlStreamReader::StartElement && strings.name() == u"si")
      shared.push_back(strings.readElementText(QXmlStreamReader::IncludeChildElements).toStdString());

  // Format 0 is built in and has no numFmt entry. Any other id without an entry reads as an empty
  // string.
  std::map<int, std::string> formatsById = {{0, "General"}};
  QXmlStreamReader styles(QByteArray::fromStdString(ZipEntry(path, "xl/styles.xml")));
  // Only the xf elements inside cellXfs are counted: cellStyleXfs holds xf elements too, and they
  // would shift the indexes that cells use.
  bool inCellXfs = false;
  while (!styles.atEnd()) {
    auto t = styles.readNext();
    if (t == QXmlStreamReader::StartElement && styles.name() == u"numFmt")
      formatsById[styles.attributes().value("numFmtId").toInt()] = styles.attributes().value("formatCode").toString().toStdString();
    if (t == QXmlStreamReader::StartElement && styles.name() == u"cellXfs") inCellXfs = true;
    if (t == QXmlStreamReader::EndElement && styles.name() == u"cellXfs") inCellXfs = false;
    if (t == QXmlStreamReader::StartElement && inCellXfs && styles.name() == u"xf")
      s.numberFormats.push_back(formatsById[styles.attributes().value("numFmtId").toInt()]);
  }

  QXmlStreamReader x(QByteArray::fromStdString(ZipEntry(path, "xl/worksheets/sheet1.xml")));
  while (!x.atEnd()) {
    if (x.readNext() != QXmlStreamReader::StartElement) continue;
    // The id is the row above the break counted from 1, which equals the row below it counted from
    // 0: a break after ten rows has id 10, and the next page starts at index 10.
    if (x.name() == u"brk") s.breaks.push_back(x.attributes().value("id").toInt());
    if (x.name() != u"c") continue;
    // The attributes must be taken before the inner loop moves the reader on.
    auto at = CellRef(x.attributes().value("r").toString());
    QString type = x.attributes().value("t").toString();
    SheetCell cell;
    cell.style = x.attributes().value("s").toInt();
    // Stops at the end of the cell, or of the document if it is cut short. A cell without a value
    // stays in the map with empty text.
    while (!(x.readNext() == QXmlStreamReader::EndElement && x.name() == u"c") && !x.atEnd()) {
      if (x.tokenType() != QXmlStreamReader::StartElement || x.name() != u"v") continue;
      QString v = x.readElementText();
      if (type == "s") {
        size_t i = static_cast<size_t>(v.toInt());
        cell.text = i < shared.size() ? shared[i] : "";
      } else {
        cell.number = true;
        cell.value = v.toDouble();
      }
    }
    s.cells[at] = cell;
  }
  return s;
}

}  // namespace report::testing
