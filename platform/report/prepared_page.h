// A prepared report: pages of positioned texts, shapes, lines and pictures, in report
// units of 1/96 inch from the paper's top-left corner, ready to be drawn.
#pragma once

#include <string>
#include <vector>

#include "platform/report/report_objects.h"

class QPainter;
class QFont;

namespace report {

struct TPreparedItem {
  enum Kind { Text, Rectangle, Ellipse, Line, Picture };
  Kind kind = Text;
  double x = 0, y = 0, w = 0, h = 0;  // a line runs from (x, y) to (x + w, y + h)
  double clipHeight = -1;             // a band cut at the page bottom clips its objects
  TColor fill = ui::clNone;
  TColor pen = ui::clBlack;
  double penWidth = 1;
  TReportFrame frame;
  // Texts: one entry per printed line, already wrapped to the width.
  std::vector<std::string> lines;
  TReportFont font;
  THAlign halign = THAlign::Left;
  TVAlign valign = TVAlign::Top;
  double gapX = 0, gapY = 0;
  std::string image;  // pictures: the encoded bytes (BMP, PNG, JPEG)
  // Texts that print one number of the data (a field or a sum alone): the number, for
  // exports that keep numbers as numbers.
  bool numeric = false;
  double number = 0;
  // Cross-tab cells: nothing is drawn outside the item's own rectangle.
  bool clipToRect = false;
  // The kind of band that printed the item (cross-tab cells count as data).
  TBandType band = TBandType::MasterData;
};

struct TPreparedPage {
  double width = 0, height = 0;  // report units
  double widthMm = 210, heightMm = 297;
  bool landscape = false;
  double contentTop = 0;  // where data bands start after the page header
  std::vector<TPreparedItem> items;
};

// Text measuring and drawing shared by the layout and the renderer (fonts at 96 per
// inch, no hinting, so that what the layout measured is what the page shows).
QFont MakeQFont(const TReportFont& font);
double TextLineHeight(const TReportFont& font);
double TextWidth(const TReportFont& font, const std::string& text);
// The text cut into lines: at its line breaks, and where WordWrap is on at the last
// blank before the width is exceeded (or at any character for text without blanks).
std::vector<std::string> WrapText(const TReportFont& font, const std::string& text, double width,
                                  bool wordWrap);

// True for a text that is one figure: digits with their commas and point, a sign (-, △)
// or a yen mark before them, an exponent after them, blanks around them, and brackets
// around the whole (「△1,234」, 「 999,999,999,999 」, 「(-999,999,999,999)」,
// 「-9.22337203685477E+016」).
bool IsFigureText(const std::string& text);
// The smallest size a figure prints at. Paper and PDF set fonts in whole pixels of 1/96
// inch, rounded: 5 points prints at 7 pixels (5.25 points), 4.75 at 6 (4.5 points), too
// small to read a 15-digit figure by.
inline constexpr double SmallestFigureSize = 5;
// A figure is never cut over two lines nor run past its frame: one wider than Width
// prints on one line in a font shrunk to fit it (Font itself where it fits), down to
// SmallestFigureSize; a layout gives its columns room for their widest figure at that
// size.
TReportFont FigureFont(const TReportFont& font, const std::string& text, double width);
// A text that must stay one line (a title, a caption with its figure): the font shrunk
// a quarter point at a time until Text fits Width, never under MinSize.
TReportFont OneLineFont(const TReportFont& font, const std::string& text, double width, double minSize);

// A text in a frame of fixed height (an account name in its cell) stays inside it: where
// its lines at Font, wrapped to Width, need more than Height, or a line of a text that
// does not wrap is wider than Width, the font shrinks a quarter point at a time until
// they fit, taking as many lines as the frame then holds, never under MinSize (Font
// itself where the text fits).
TReportFont FrameFont(const TReportFont& font, const std::string& text, double width, double height,
                      bool wordWrap, double minSize, THAlign align = THAlign::Left);

// Draws one page on a painter whose coordinates are report units.
void DrawPreparedPage(QPainter& painter, const TPreparedPage& page, double scale);

}  // namespace report
