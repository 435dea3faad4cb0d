// Shared set-up of the report tests: a running application for fonts, in-memory data
// sets, and reading an exported PDF back with poppler's pdftotext and pdftoppm.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dataset/memory_dataset_for_tests.h"
#include "platform/report/prepared_page.h"
#include "platform/report/report.h"
#include "platform/rtl/format.h"
#include "platform/ui/application.h"
#include "testing/temp_dir.h"

namespace report::testing {

using db::testing::ColumnDef;
using db::testing::MemoryDataSet;

// The standard output of a shell command.
inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The text of each page of a PDF as "pdftotext -layout" reads it.
inline std::vector<std::string> PdfPages(const std::string& path) {
  std::string all = RunCommand("pdftotext -layout '" + path + "' - 2>/dev/null");
  std::vector<std::string> pages;
  size_t start = 0;
  for (size_t ff; (ff = all.find('\f', start)) != std::string::npos; start = ff + 1)
    pages.push_back(all.substr(start, ff - start));
  return pages;
}

// One page of a PDF as pdftoppm draws it at 96 pixels per inch (one per report unit).
inline QImage PdfPageImage(const std::string& path, int page, const std::string& prefix) {
  RunCommand("pdftoppm -r 96 -png -singlefile -f " + std::to_string(page) + " -l " + std::to_string(page) +
             " '" + path + "' '" + prefix + "'");
  return QImage(QString::fromStdString(prefix + ".png"));
}

// Count of non-overlapping occurrences.
inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The line of a page's text that holds a word.
inline std::string LineWith(const std::string& page, const std::string& word) {
  size_t at = page.find(word);
  if (at == std::string::npos) return {};
  size_t begin = page.rfind('\n', at);
  size_t end = page.find('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return page.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The size in points a text of Size prints at: the painter, on paper and in a PDF alike,
// sets fonts in whole pixels of 1/96 inch, rounded (4.75 points prints at 6 pixels, 4.5
// points; 5 and 5.5 points at 7 pixels, 5.25 points).
inline double PrintedPointSize(double Size) { return std::floor((Size > 0 ? Size : 9) * 4 / 3 + 0.5) * 0.75; }

// Figures too small to read, one sentence each: a figure (a number of the data, or a text
// that is one figure on each of its lines) printed under MinSize points once its size is
// rounded as the painter rounds it.
inline std::vector<std::string> SmallFigures(const TPreparedPage& Page, double MinSize = 5) {
  std::vector<std::string> faults;
  for (const TPreparedItem& it : Page.items) {
    if (it.kind != TPreparedItem::Text) continue;
    bool figure = it.numeric, text = false;
    if (!figure)
      for (const std::string& l : it.lines) {
        if (l.find_first_not_of(" ") == std::string::npos) continue;
        text = true;
        figure = IsFigureText(l);
        if (!figure) break;
      }
    if (!figure || (!it.numeric && !text)) continue;
    const double printed = PrintedPointSize(it.font.Size);
    if (printed < MinSize - 0.001) {
      std::string shown;
      for (const std::string& l : it.lines) shown += (shown.empty() ? "" : "⏎") + l;
      faults.push_back("「" + shown + "」 prints at " + rtl::FormatFloat("0.##", printed) + " pt (" +
                       rtl::FormatFloat("0.##", it.font.Size) + " pt set), under " +
                       rtl::FormatFloat("0.##", MinSize) + " pt");
    }
  }
  return faults;
}

// What is wrong on one prepared page, one sentence per fault (none: the page is sound):
//   - a text wider than its frame (less the gaps) or with more lines than its frame holds;
//   - a figure broken over two lines;
//   - two texts whose printed extents overlap;
//   - a text's ink crossed by a vertical rule (a line, the side of a box or of another
//     text's frame), a figure touching the rule on its right;
//   - row shading past the table's sides (its rules, or the framed column headings
//     above it where its rows have none);
//   - anything outside the printable area (Margin from each paper edge);
//   - a wrapped text whose following lines start left of its first line's ink (the
//     rest of an indented description lands in the column before it);
//   - a vertical rule that breaks off beside a printed text between its ends (a frame
//     edge missing at some rows of its table);
//   - on a page after the first, a group or block footer as the first band of the data,
//     or data that are total rows alone (every row's label a total: "…合計", "…差額",
//     a month's "…月　計"), blanks and stars aside;
//   - a group heading as the last band of the data on a page, or a shaded row that is
//     no total as its last row;
//   - a page after the first without a row of its book (its page heading and footer
//     alone), or whose rows are a statement's closing totals alone, in whatever band
//     they print (a summary's 次期繰越収支差額 by itself);
//   - a figure cut over two lines, also inside a text (「合計 999,999,999,99」 over
//     「9」) or its sign left alone (「△」 over 「1,000」);
//   - a wrapped text that would have gone on in its column, where the framed column
//     heading is a page heading, or a group heading or its child band above it (a
//     voucher's).
//   - a figure printed under 5 points (SmallFigures).
// FigureAirMm is the air a figure keeps before the rule on its right (half a millimetre
// at least; a form that keeps the statements' margin is held to more).
inline std::vector<std::string> PageFaults(const TPreparedPage& Page, int PageNo, double MarginMm = 3,
                                           double FigureAirMm = 0.5) {
  constexpr double kSlack = 1;  // report units (about a quarter of a millimetre)
  constexpr double kHeavyPen = 1.5;  // a table's outer edge, drawn wider than its cells
  std::vector<std::string> faults;
  auto label = [](const TPreparedItem& It) {
    std::string text;
    for (const std::string& l : It.lines) text += (text.empty() ? "" : "⏎") + l;
    return "「" + text + "」";
  };
  auto Trim = [](std::string Line) {
    while (!Line.empty() && Line.back() == ' ') Line.pop_back();
    while (!Line.empty() && Line.front() == ' ') Line.erase(0, 1);
    return Line;
  };
  auto figure = [](std::string Line) {
    if (Line.rfind("△", 0) == 0) Line.erase(0, std::string("△").size());
    if (Line.empty()) return false;
    for (char c : Line)
      if (!(std::isdigit(static_cast<unsigned char>(c)) || c == ',' || c == '-' || c == '.')) return false;
    return true;
  };
  struct Ink {
    double x0, y0, x1, y1;
    const TPreparedItem* item;
  };
  std::vector<Ink> inks;
  const double margin = MmToUnits(MarginMm);
  // The vertical rules of the page: lines, the sides of rectangles and the drawn left and
  // right frames of texts (whose own frame is measured apart).
  struct Rule {
    double x, y0, y1;
    const TPreparedItem* item;
    double pen = 1;  // drawn centred on x
  };
  std::vector<Rule> rules;
  for (const TPreparedItem& it : Page.items) {
    const double h = it.clipHeight >= 0 ? std::min(it.h, it.clipHeight) : it.h;
    const double y0 = std::min(it.y, it.y + h), y1 = std::max(it.y, it.y + h);
    if (it.kind == TPreparedItem::Line && std::abs(it.w) < 0.5 && it.pen != ui::clNone)
      rules.push_back({it.x, y0, y1, &it, it.penWidth});
    if (it.kind == TPreparedItem::Rectangle && it.pen != ui::clNone) {
      rules.push_back({it.x, y0, y1, &it, it.penWidth});
      rules.push_back({it.x + it.w, y0, y1, &it, it.penWidth});
    }
    if (it.kind == TPreparedItem::Text || it.kind == TPreparedItem::Picture) {
      if (it.frame.Left) rules.push_back({it.x, y0, y1, &it, it.frame.Width});
      if (it.frame.Right) rules.push_back({it.x + it.w, y0, y1, &it, it.frame.Width});
    }
  }
  for (const TPreparedItem& it : Page.items) {
    const double h = it.clipHeight >= 0 ? std::min(it.h, it.clipHeight) : it.h;
    if (it.kind != TPreparedItem::Text) {
      const double x0 = std::min(it.x, it.x + it.w), x1 = std::max(it.x, it.x + it.w);
      const double y0 = std::min(it.y, it.y + h), y1 = std::max(it.y, it.y + h);
      if (x0 < margin - kSlack || y0 < margin - kSlack || x1 > Page.width - margin + kSlack ||
          y1 > Page.height - margin + kSlack)
        faults.push_back("a shape or line leaves the printable area at (" + std::to_string(int(x0)) + ", " +
                         std::to_string(int(y0)) + ")");
      continue;
    }
    if (it.lines.empty() || (it.lines.size() == 1 && it.lines[0].empty())) continue;
    // Each line's ink: from its first to its last character that is not a blank.
    const double tall = TextLineHeight(it.font) * static_cast<double>(it.lines.size());
    double inkLeft = 1e9, inkRight = -1e9;
    for (const std::string& l : it.lines) {
      size_t begin = 0, end = l.size();
      while (begin < end && (l[begin] == ' ' || l.compare(begin, 3, "　") == 0)) begin += l[begin] == ' ' ? 1 : 3;
      while (end > begin && (l[end - 1] == ' ' || (end >= begin + 3 && l.compare(end - 3, 3, "　") == 0)))
        end -= l[end - 1] == ' ' ? 1 : 3;
      if (begin >= end) continue;
      const double full = TextWidth(it.font, l);
      double origin = it.x + it.gapX;
      if (it.halign == THAlign::Right) origin = it.x + it.w - it.gapX - full;
      if (it.halign == THAlign::Center) origin = it.x + (it.w - full) / 2;
      inkLeft = std::min(inkLeft, origin + TextWidth(it.font, l.substr(0, begin)));
      inkRight = std::max(inkRight, origin + TextWidth(it.font, l.substr(0, end)));
    }
    if (inkRight < inkLeft) continue;
    if (it.clipToRect) {  // a cross-tab cell shows only what its rectangle holds
      if (inkRight > it.x + it.w + kSlack || inkLeft < it.x - kSlack) faults.push_back(label(it) + " is cut at its cell");
      inkLeft = std::max(inkLeft, it.x);
      inkRight = std::min(inkRight, it.x + it.w);
    } else if (inkLeft < it.x - kSlack || inkRight > it.x + it.w + kSlack) {
      faults.push_back(label(it) + " is wider than its frame");
    }
    if (tall > h - 2 * it.gapY + kSlack) faults.push_back(label(it) + " has more lines than its frame holds");
    // Figures one under another are fine; a figure cut in two leaves a part that is no
    // figure of its own (a group of fewer than three digits, a trailing comma).
    auto wellFormed = [](std::string Line) {
      if (Line.rfind("△", 0) == 0) Line.erase(0, std::string("△").size());
      if (!Line.empty() && Line[0] == '-') Line.erase(0, 1);
      if (Line.empty() || Line.back() == ',' || Line.front() == ',') return false;
      size_t comma = Line.find(',');
      if (comma == std::string::npos) return true;
      if (comma > 3) return false;
      for (size_t at = comma; at != std::string::npos; at = Line.find(',', at + 1)) {
        const size_t next = Line.find(',', at + 1);
        const size_t digits = (next == std::string::npos ? Line.size() : next) - at - 1;
        if (digits != 3) return false;
      }
      return true;
    };
    for (size_t i = 1; i < it.lines.size(); ++i)
      if (figure(it.lines[i - 1]) && figure(it.lines[i]) && (!wellFormed(it.lines[i - 1]) || !wellFormed(it.lines[i])))
        faults.push_back(label(it) + " is a broken figure");
    // The same inside a text: the figure ending one line (after its last blank) and the
    // one opening the next (before its first blank) are one figure cut in two when
    // either piece is not a figure of its own, or the first is a sign alone.
    for (size_t i = 1; i < it.lines.size(); ++i) {
      std::string tail = Trim(it.lines[i - 1]), head = Trim(it.lines[i]);
      if (size_t blank = tail.find_last_of(' '); blank != std::string::npos) tail.erase(0, blank + 1);
      if (size_t blank = tail.rfind("　"); blank != std::string::npos) tail.erase(0, blank + 3);
      head = head.substr(0, std::min(head.find(' '), head.find("　")));
      if (head.empty() || !(std::isdigit(static_cast<unsigned char>(head[0])) || head[0] == ',')) continue;
      const bool sign = tail == "△" || tail == "-" || tail == "¥" || tail == "￥";
      const bool digits = !tail.empty() && (std::isdigit(static_cast<unsigned char>(tail.back())) || tail.back() == ',');
      const bool cut = sign || (digits && figure(tail) && figure(head) && !(wellFormed(tail) && wellFormed(head)));
      // Two lines that are figures of their own were told of above.
      if (cut && !(figure(Trim(it.lines[i - 1])) && figure(Trim(it.lines[i]))))
        faults.push_back(label(it) + " cuts a figure over two lines");
    }
    // A wrapped left-aligned text keeps to the column its first line opened: a line after
    // the first that starts left of the first line's ink has left that column.
    if (it.halign == THAlign::Left && it.lines.size() > 1) {
      auto lead = [&](const std::string& l) {
        size_t begin = 0;
        while (begin < l.size() && (l[begin] == ' ' || l.compare(begin, 3, "　") == 0)) begin += l[begin] == ' ' ? 1 : 3;
        return begin < l.size() ? TextWidth(it.font, l.substr(0, begin)) : -1.0;
      };
      const double first = lead(it.lines[0]);
      for (size_t i = 1; i < it.lines.size() && first > kSlack; ++i)
        if (const double next = lead(it.lines[i]); next >= 0 && next < first - kSlack) {
          faults.push_back(label(it) + " wraps out of its column");
          break;
        }
    }
    double y0 = it.y + it.gapY;
    if (it.valign == TVAlign::Bottom) y0 = it.y + h - it.gapY - tall;
    if (it.valign == TVAlign::Center) y0 = it.y + (h - tall) / 2;
    const double x0 = inkLeft, widest = inkRight - inkLeft;
    const Ink ink{x0, y0, x0 + widest, y0 + std::min(tall, h), &it};
    if (ink.x0 < margin - kSlack || ink.y0 < margin - kSlack || ink.x1 > Page.width - margin + kSlack ||
        ink.y1 > Page.height - margin + kSlack)
      faults.push_back(label(it) + " leaves the printable area");
    for (const Rule& r : rules)
      if (r.item != &it && r.x > ink.x0 + kSlack && r.x < ink.x1 - kSlack &&
          std::min(ink.y1, r.y1) - std::max(ink.y0, r.y0) > kSlack) {
        faults.push_back(label(it) + " crosses a rule");
        break;
      }
    // A figure keeps a little air before the rule on its right (FigureAirMm less the
    // slack), so that its last digit does not run into the line.
    if (it.numeric || (it.lines.size() == 1 && figure(Trim(it.lines[0]))))
      for (const Rule& r : rules)
        if (r.x >= ink.x1 - kSlack && r.x - r.pen / 2 < ink.x1 + MmToUnits(FigureAirMm) - kSlack &&
            std::min(ink.y1, r.y1) - std::max(ink.y0, r.y0) > kSlack) {
          faults.push_back(label(it) + " touches the rule on its right");
          break;
        }
    for (const Ink& other : inks)
      if (std::min(ink.x1, other.x1) - std::max(ink.x0, other.x0) > kSlack &&
          std::min(ink.y1, other.y1) - std::max(ink.y0, other.y0) > kSlack)
        faults.push_back(label(it) + " overlaps " + label(*other.item));
    inks.push_back(ink);
  }
  // Row shading ends at the table's sides: a filled box does not reach past the outermost
  // rules beside it.
  for (const TPreparedItem& it : Page.items) {
    if (it.kind != TPreparedItem::Rectangle || it.fill == ui::clNone || it.fill == ui::clWhite) continue;
    const double h = it.clipHeight >= 0 ? std::min(it.h, it.clipHeight) : it.h;
    double left = 1e9, right = -1e9;
    for (const Rule& r : rules)
      if (r.item != &it && std::min(it.y + h, r.y1) - std::max(it.y, r.y0) > kSlack) {
        left = std::min(left, r.x);
        right = std::max(right, r.x);
      }
    if (right <= left) {
      // Rows drawn without rules: the table's sides are those of the framed column
      // headings right above the shading (the lowest row of them).
      double bottom = -1e9;
      for (const TPreparedItem& head : Page.items)
        if (head.kind == TPreparedItem::Text && head.frame.Left && head.frame.Right &&
            (head.band == TBandType::PageHeader || head.band == TBandType::GroupHeader) &&
            head.y + head.h <= it.y + kSlack)
          bottom = std::max(bottom, head.y + head.h);
      for (const TPreparedItem& head : Page.items)
        if (head.kind == TPreparedItem::Text && head.frame.Left && head.frame.Right &&
            (head.band == TBandType::PageHeader || head.band == TBandType::GroupHeader) &&
            std::abs(head.y + head.h - bottom) <= kSlack) {
          left = std::min(left, head.x);
          right = std::max(right, head.x + head.w);
        }
    }
    if (right > left && (it.x + it.w > right + kSlack || it.x < left - kSlack))
      faults.push_back("a shading at (" + std::to_string(int(it.x)) + ", " + std::to_string(int(it.y)) +
                       ") runs past the table's edge");
  }
  // A frame edge runs unbroken through its table: two pieces of one vertical rule (same
  // place, same pen) with a gap between them where a text prints inside the table's
  // width is an edge broken off at that row. A gap with nothing beside it (the space
  // between two tables) is no fault.
  {
    std::vector<const Rule*> sorted;
    for (const Rule& r : rules) sorted.push_back(&r);
    std::sort(sorted.begin(), sorted.end(), [](const Rule* a, const Rule* b) {
      return a->x != b->x ? a->x < b->x : a->y0 < b->y0;
    });
    std::set<std::string> reported;
    for (size_t i = 0; i < sorted.size(); ++i) {
      const Rule& a = *sorted[i];
      // Only a heavy edge (wider than the hairline of a cell) frames a table; a form's
      // boxes and ruled cells stop and start wherever their layout puts them.
      if (a.pen < kHeavyPen) continue;
      // The next piece of the same edge below this one: the nearest that starts after a
      // ends, with nothing of the same edge covering the gap.
      auto sameEdge = [&](const Rule* r) { return std::abs(r->x - a.x) <= kSlack && std::abs(r->pen - a.pen) < 0.5; };
      double reach = a.y1;
      for (bool grew = true; grew;) {
        grew = false;
        for (const Rule* r : sorted)
          if (sameEdge(r) && r->y0 <= reach + kSlack && r->y1 > reach + kSlack && r->y0 < a.y1 + (reach - a.y1) + kSlack) {
            reach = r->y1;
            grew = true;
          }
      }
      const Rule* b = nullptr;
      for (const Rule* r : sorted)
        if (sameEdge(r) && r->y0 > reach + kSlack && (b == nullptr || r->y0 < b->y0))
          b = r;
      if (b == nullptr) continue;
      const double gap0 = reach, gap1 = b->y0;
      // The table's width at the two pieces: the rules beside either of them.
      double left = a.x, right = a.x;
      for (const Rule& r : rules)
        if ((std::min(r.y1, a.y1) - std::max(r.y0, a.y0) > kSlack) ||
            (std::min(r.y1, b->y1) - std::max(r.y0, b->y0) > kSlack)) {
          left = std::min(left, r.x);
          right = std::max(right, r.x);
        }
      if (right - left < kSlack) continue;
      for (const Ink& ink : inks)
        if (ink.y0 > gap0 - kSlack && ink.y1 < gap1 + kSlack && ink.x0 > left - kSlack && ink.x1 < right + kSlack) {
          const std::string fault = "the rule at x " + std::to_string(int(a.x)) + " breaks off beside " +
                                    label(*ink.item);
          if (reported.insert(std::to_string(int(a.x)) + "/" + std::to_string(int(gap0))).second)
            faults.push_back(fault);
          break;
        }
    }
  }
  // A text wraps at the edge of its column, not before: a wrapped data text alone under a
  // wider framed column heading (no other text beside it in that column), whose first
  // line and the next line's first character would have fitted that column, was cut by
  // a frame narrower than its column.
  for (const TPreparedItem& it : Page.items) {
    if (it.kind != TPreparedItem::Text || it.lines.size() < 2 || it.band == TBandType::PageHeader) continue;
    const TPreparedItem* column = nullptr;
    for (const TPreparedItem& head : Page.items)
      if ((head.band == TBandType::PageHeader ||
           ((head.band == TBandType::GroupHeader || head.band == TBandType::Child) && it.band != head.band &&
            head.y + head.h <= it.y + kSlack)) &&
          head.kind == TPreparedItem::Text && head.frame.Left && head.frame.Right && head.x <= it.x + kSlack &&
          head.x + head.w >= it.x + it.w - kSlack && (column == nullptr || head.w < column->w))
        column = &head;
    if (column == nullptr || column->w < it.w + 2 * kSlack) continue;
    bool alone = true;
    for (const TPreparedItem& other : Page.items)
      if (&other != &it && other.kind == TPreparedItem::Text && other.band != TBandType::PageHeader &&
          other.band != TBandType::GroupHeader &&
          !other.lines.empty() && !(other.lines.size() == 1 && Trim(other.lines[0]).empty()) &&
          other.x + other.w > column->x + kSlack && other.x < column->x + column->w - kSlack &&
          std::min(other.y + other.h, it.y + it.h) - std::max(other.y, it.y) > kSlack)
        alone = false;
    for (const TPreparedItem* head = alone ? column : nullptr; head != nullptr; head = nullptr) {
      const std::string& next = it.lines[1];
      size_t len = 1;
      while (len < next.size() && (static_cast<unsigned char>(next[len]) & 0xC0) == 0x80) ++len;
      const double room = head->x + head->w - it.gapX - (it.x + it.gapX);
      if (!next.empty() && TextWidth(it.font, Trim(it.lines[0]) + next.substr(0, len)) <= room)
        faults.push_back(label(it) + " wraps inside its column");
    }
  }
  // The data bands in page order: what opens and what closes the page's data.
  const TPreparedItem* first = nullptr;
  const TPreparedItem* last = nullptr;
  for (const TPreparedItem& it : Page.items) {
    const TBandType b = it.band;
    if (b == TBandType::PageHeader || b == TBandType::PageFooter || b == TBandType::ReportTitle ||
        b == TBandType::Header || b == TBandType::ReportSummary)
      continue;
    if (it.kind == TPreparedItem::Text && it.lines.empty()) continue;
    // Headings reprinted at the top are passed over: what follows them opens the data.
    if (b != TBandType::GroupHeader && (first == nullptr || it.y < first->y - kSlack)) first = &it;
    if (last == nullptr || it.y > last->y + kSlack) last = &it;
  }
  if (PageNo > 1 && first != nullptr && (first->band == TBandType::GroupFooter || first->band == TBandType::Footer))
    faults.push_back("a footer " + label(*first) + " opens the page");
  // Blanks (full-width ones too) and stars are the row's decoration: a ledger's
  // "＊＊ 03 月　計　＊＊" is a month's total, "合　　　計" its grand total.
  auto total = [&](const std::string& Text) {
    std::string t;
    for (size_t i = 0; i < Text.size();) {
      bool skip = false;
      for (const char* d : {" ", "　", "＊", "*"})
        if (Text.compare(i, std::string(d).size(), d) == 0) {
          i += std::string(d).size();
          skip = true;
          break;
        }
      if (!skip) t += Text[i++];
    }
    for (const char* end : {"合計", "差額", "総計", "月計"})
      if (t.size() >= std::string(end).size() && t.compare(t.size() - std::string(end).size(), std::string::npos, end) == 0)
        return true;
    return false;
  };
  // Total rows never make a page of their own: on a page after the first, the labels of
  // the data rows (each row's leftmost text) are not all totals.
  // A page after the first holds a row of its book: some text beside its page heading
  // and footer.
  if (PageNo > 1) {
    bool row = false;
    for (const TPreparedItem& it : Page.items)
      if (it.kind == TPreparedItem::Text && it.band != TBandType::PageHeader && it.band != TBandType::PageFooter)
        for (const std::string& l : it.lines) row = row || !Trim(l).empty();
    if (!row) faults.push_back("the page is empty: no row of its book");
  }
  // The rows are those of the data and of the footers and summary after them: a
  // statement's closing total prints in its summary.
  if (PageNo > 1) {
    std::map<int, const TPreparedItem*> rowLabel;  // by row top
    for (const TPreparedItem& it : Page.items) {
      const TBandType b = it.band;
      const bool inRows = b == TBandType::MasterData || b == TBandType::DetailData || b == TBandType::GroupFooter ||
                          b == TBandType::Footer || b == TBandType::ReportSummary || b == TBandType::Child;
      if (!inRows || it.kind != TPreparedItem::Text || it.numeric) continue;
      // A label is its first line (a description memo holds its second under it).
      if (it.lines.empty() || Trim(it.lines[0]).empty() || figure(Trim(it.lines[0]))) continue;
      const int row = static_cast<int>(std::lround(it.y));
      auto at = rowLabel.find(row);
      if (at == rowLabel.end() || it.x < at->second->x) rowLabel[row] = &it;
    }
    bool allTotals = !rowLabel.empty();
    for (const auto& [row, it] : rowLabel) allTotals = allTotals && total(it->lines[0]);
    if (allTotals) faults.push_back("total rows " + label(*rowLabel.begin()->second) + " stand alone on the page");
  }
  if (last != nullptr && last->band == TBandType::GroupHeader)
    faults.push_back("a heading " + label(*last) + " closes the page");
  // A shaded row that is no total (a group's heading) never closes a page: its first
  // row goes along with it. The row is the lowest of the data, its label the leftmost
  // text of that row.
  {
    const TPreparedItem* lastRow = nullptr;
    for (const TPreparedItem& it : Page.items) {
      if (it.band != TBandType::MasterData || it.kind != TPreparedItem::Text || it.numeric) continue;
      if (it.lines.empty() || Trim(it.lines[0]).empty() || figure(Trim(it.lines[0]))) continue;
      if (lastRow == nullptr || it.y > lastRow->y + kSlack || (std::abs(it.y - lastRow->y) <= kSlack && it.x < lastRow->x))
        lastRow = &it;
    }
    if (lastRow != nullptr && !total(lastRow->lines[0]))
      for (const TPreparedItem& it : Page.items)
        if (it.band == TBandType::MasterData && it.kind == TPreparedItem::Rectangle && it.fill != ui::clNone &&
            it.fill != ui::clWhite && it.y <= lastRow->y + kSlack && it.y + it.h >= lastRow->y + lastRow->h - kSlack) {
          faults.push_back("a shaded heading " + label(*lastRow) + " closes the page");
          break;
        }
  }
  for (std::string& small : SmallFigures(Page)) faults.push_back(std::move(small));
  return faults;
}

// Account and sub-account names in their cells: every text of the page that prints one of
// Names (on one line or wrapped over several) is held to
//   - its lines fit the frame's height, and nothing of them is cut at the page bottom;
//   - its ink stays inside its frame and inside the ruled cell its first character opens
//     (between the nearest vertical rules either side);
//   - a name shrunk to fit is still legible (MinPoints at least);
// and a text that is the start of a name alone (「他会計繰入金収」) is a name cut short.
inline std::vector<std::string> NameFaults(const TPreparedPage& Page, const std::vector<std::string>& Names,
                                           double MinPoints = 5) {
  constexpr double kSlack = 1;  // report units, as the page checker's
  std::vector<std::string> faults;
  auto trim = [](std::string Text) {
    for (const std::string blank : {" ", "　"}) {
      while (Text.rfind(blank, 0) == 0) Text.erase(0, blank.size());
      while (Text.size() >= blank.size() && Text.compare(Text.size() - blank.size(), blank.size(), blank) == 0)
        Text.erase(Text.size() - blank.size());
    }
    return Text;
  };
  auto characters = [](const std::string& Text) {
    size_t n = 0;
    for (unsigned char c : Text) n += (c & 0xC0) != 0x80;
    return n;
  };
  for (const TPreparedItem& it : Page.items) {
    if (it.kind != TPreparedItem::Text || it.lines.empty()) continue;
    std::string joined;
    for (const std::string& l : it.lines) joined += trim(l);
    if (joined.empty()) continue;
    const std::string* printed = nullptr;
    bool whole = false;
    for (const std::string& name : Names) {
      if (name.empty()) continue;
      if (joined.find(name) != std::string::npos && (printed == nullptr || name.size() > printed->size())) {
        printed = &name;
        whole = true;
      }
    }
    if (!whole) {
      // Cut at the frame's edge: the name's next character would not have fitted.
      for (const std::string& name : Names)
        if (it.lines.size() == 1 && characters(joined) >= 2 && name.size() > joined.size() &&
            name.rfind(joined, 0) == 0) {
          size_t next = joined.size() + 1;
          while (next < name.size() && (static_cast<unsigned char>(name[next]) & 0xC0) == 0x80) ++next;
          if (TextWidth(it.font, name.substr(0, next)) > it.w - 2 * it.gapX + kSlack) {
            faults.push_back("「" + joined + "」 is the name 「" + name + "」 cut short");
            break;
          }
        }
      continue;
    }
    const std::string label = "the name 「" + *printed + "」 in 「" + joined + "」";
    const double lineHeight = TextLineHeight(it.font);
    const double tall = lineHeight * static_cast<double>(it.lines.size());
    if (tall > it.h - 2 * it.gapY + kSlack)
      faults.push_back(label + " wraps to " + std::to_string(it.lines.size()) + " lines where its frame holds " +
                       std::to_string(std::max(1, static_cast<int>((it.h - 2 * it.gapY + kSlack) / lineHeight))));
    double top = it.y + it.gapY;
    if (it.valign == TVAlign::Center) top = it.y + (it.h - tall) / 2;
    if (it.valign == TVAlign::Bottom) top = it.y + it.h - it.gapY - tall;
    if (it.clipHeight >= 0 && top + tall > it.y + it.clipHeight + kSlack) faults.push_back(label + " is cut at the page bottom");
    if (it.font.Size > 0 && it.font.Size < MinPoints - 0.01)
      faults.push_back(label + " prints at " + std::to_string(it.font.Size).substr(0, 4) + " pt");
    // The ink, line by line.
    double inkLeft = 1e9, inkRight = -1e9;
    for (const std::string& l : it.lines) {
      const std::string t = trim(l);
      if (t.empty()) continue;
      const double full = TextWidth(it.font, l), lead = TextWidth(it.font, l.substr(0, l.find(t)));
      double origin = it.x + it.gapX;
      if (it.halign == THAlign::Right) origin = it.x + it.w - it.gapX - full;
      if (it.halign == THAlign::Center) origin = it.x + (it.w - full) / 2;
      inkLeft = std::min(inkLeft, origin + lead);
      inkRight = std::max(inkRight, origin + lead + TextWidth(it.font, t));
    }
    if (inkLeft < it.x - kSlack || inkRight > it.x + it.w + kSlack) {
      faults.push_back(label + " leaves its frame");
      continue;
    }
    // The ruled cell: the nearest vertical rules left and right of the first character,
    // beside the text's lines (lines, box sides, frames of other texts).
    double cellLeft = -1e9, cellRight = 1e9;
    auto rule = [&](double X, double Y0, double Y1) {
      if (std::min(Y1, top + tall) - std::max(Y0, top) <= kSlack) return;
      if (X <= inkLeft + kSlack) cellLeft = std::max(cellLeft, X);
      else cellRight = std::min(cellRight, X);
    };
    for (const TPreparedItem& other : Page.items) {
      const double h = other.clipHeight >= 0 ? std::min(other.h, other.clipHeight) : other.h;
      if (other.kind == TPreparedItem::Line && std::abs(other.w) < 0.5)
        rule(other.x, std::min(other.y, other.y + h), std::max(other.y, other.y + h));
      if (other.kind == TPreparedItem::Rectangle && other.pen != ui::clNone) {
        rule(other.x, other.y, other.y + h);
        rule(other.x + other.w, other.y, other.y + h);
      }
      if (&other != &it && (other.kind == TPreparedItem::Text || other.kind == TPreparedItem::Picture)) {
        if (other.frame.Left) rule(other.x, other.y, other.y + h);
        if (other.frame.Right) rule(other.x + other.w, other.y, other.y + h);
      }
    }
    if (inkRight > cellRight + kSlack) faults.push_back(label + " leaves its cell");
  }
  return faults;
}

// A total row's label: "…合計", "…差額", "…総計", blanks (full-width ones too) aside.
inline bool IsTotalLabel(const std::string& Text) {
  std::string t;
  for (size_t i = 0; i < Text.size();) {
    bool blank = false;
    for (const std::string d : {" ", "　"})
      if (Text.compare(i, d.size(), d) == 0) {
        i += d.size();
        blank = true;
        break;
      }
    if (!blank) t += Text[i++];
  }
  for (const std::string end : {"合計", "差額", "総計"})
    if (t.size() >= end.size() && t.compare(t.size() - end.size(), std::string::npos, end) == 0) return true;
  return false;
}

// For the books that keep every total row with the row above it (the trial balances and
// the statements), apart from the faults every book is held to: on a page after the
// first, the data open with a row of the book, never with a total that closes the rows
// of the page before. The data's first row is the topmost row of labels (each row's
// leftmost text that is no figure), headings reprinted above it aside.
inline std::vector<std::string> KeptTotalFaults(const TPreparedPage& Page, int PageNo) {
  if (PageNo <= 1) return {};
  const TPreparedItem* first = nullptr;
  for (const TPreparedItem& it : Page.items) {
    const TBandType b = it.band;
    const bool inRows = b == TBandType::MasterData || b == TBandType::DetailData || b == TBandType::GroupFooter ||
                        b == TBandType::Footer || b == TBandType::ReportSummary || b == TBandType::Child;
    if (!inRows || it.kind != TPreparedItem::Text || it.numeric || it.lines.empty()) continue;
    std::string text = it.lines[0];
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    if (text.empty() || text.find_first_not_of("0123456789,.-△") == std::string::npos) continue;
    if (first == nullptr || it.y < first->y - 1 || (std::abs(it.y - first->y) <= 1 && it.x < first->x)) first = &it;
  }
  if (first == nullptr || !IsTotalLabel(first->lines[0])) return {};
  return {"the total 「" + first->lines[0] + "」 opens the page away from the rows it closes"};
}

class ReportTest : public ::testing::Test {
 public:
  ReportTest() { ui::TApplication::Instance(); }

  // A dataset opened with the rows given.
  static std::unique_ptr<MemoryDataSet> Table(std::vector<ColumnDef> columns,
                                              const std::vector<std::vector<db::Variant>>& rows) {
    auto ds = std::make_unique<MemoryDataSet>(std::move(columns));
    ds->Open();
    for (const auto& row : rows) ds->AppendRecord(row);
    ds->First();
    return ds;
  }

 protected:
  std::string Export(TReport& r, const std::string& name = "out.pdf") {
    std::string path = dir.file(name);
    r.ExportPdf(path);
    // REPORT_KEEP_PDF=/some/prefix keeps a copy of each exported file for a look.
    if (const char* keep = std::getenv("REPORT_KEEP_PDF"))
      std::filesystem::copy_file(path,
                                 std::string(keep) + "_" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pdf",
                                 std::filesystem::copy_options::overwrite_existing);
    return path;
  }

  testing_support::TempDir dir;
};

}  // namespace report::testing
