// Colour conversion, font mapping and the canvas over a Qt painter.
#include "platform/ui/graphics.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

namespace ui {

namespace {

// The colours of the classic desktop scheme, for system colours the palette has no role for.
constexpr TColor kClassic[25] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF};

// Finds the palette role for a system colour index. The role is written only when the result is
// true; for other indexes the caller uses kClassic.
bool PaletteRole(int index, QPalette::ColorRole& role) {
  switch (index) {
    case 5: role = QPalette::Base; return true;
    case 8: role = QPalette::Text; return true;
    case 13: role = QPalette::Highlight; return true;
    case 14: role = QPalette::HighlightedText; return true;
    case 15: role = QPalette::Button; return true;
    case 18: role = QPalette::ButtonText; return true;
    case 23: role = QPalette::ToolTipText; return true;
    case 24: role = QPalette::ToolTipBase; return true;
    default: return false;
  }
}

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

TColor FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// Plain colours are cut to 24 bits. System colours carry a flag and an index in the low byte,
// looked up in the live palette first and then in kClassic.
TColor ColorToRGB(TColor color) {
  if (!(color & kSystemColor)) return color & 0xFFFFFF;
  int index = static_cast<int>(color & 0xFF);
  // The table has 25 entries, 0 to 24, so a higher index must not reach it.
  if (index > 24) return clBlack;
  QPalette::ColorRole role;
  // Without an application object there is no palette to ask, so index 13 then gives 0xD77800 from
  // the table.
  if (qApp && PaletteRole(index, role)) return FromQColor(QApplication::palette().color(role));
  return kClassic[index];
}

QColor ToQColor(TColor color) {
  // Must come before ColorToRGB, which returns an ordinary colour and would lose the transparency.
  if (color == clNone) return QColor(Qt::transparent);
  TColor rgb = ColorToRGB(color);
  // Red is in the low byte: 0xD77800 becomes red 0x00, green 0x78, blue 0xD7.
  return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                static_cast<int>((rgb >> 16) & 0xFF));
}

std::string MapFontName(const std::string& designName) {
  std::string name = designName;
  if (!name.empty() && name[0] == '@') name.erase(0, 1);
  // Matters for the Mincho and Gothic families only: "MS PGothic" contains " P" and gives
  // IPAPGothic, "MS Gothic" gives IPAGothic.
  bool proportional = Contains(name, "Ｐ") || Contains(name, " P") || Contains(name, "UI");
  if (Contains(name, "明朝") || Contains(name, "Mincho") || Contains(name, "mincho"))
    return proportional ? "IPAPMincho" : "IPAMincho";
  if (Contains(name, "ゴシック") || Contains(name, "Gothic") || Contains(name, "gothic"))
    return proportional ? "IPAPGothic" : "IPAGothic";
  if (Contains(name, "Serif") || Contains(name, "Times")) return "Noto Serif CJK JP";
  return "Noto Sans CJK JP";
}

QFont TFont::ToQFont() const {
  QFont f(QString::fromStdString(MapFontName(Name)));
  // When the mapped face is missing, the CJK face keeps Japanese text readable.
  f.setFamilies({QString::fromStdString(MapFontName(Name)), QStringLiteral("Noto Sans CJK JP")});
  // Qt needs a point size above zero, so other values fall back to 9.
  f.setPointSize(Size > 0 ? Size : 9);
  f.setBold(Style.Contains(fsBold));
  f.setItalic(Style.Contains(fsItalic));
  f.setUnderline(Style.Contains(fsUnderline));
  f.setStrikeOut(Style.Contains(fsStrikeOut));
  return f;
}

// Needs a painter, which callers check first. Qt draws text with the pen, so this replaces the pen
// colour, and the line methods set their own pen each time.
void TCanvas::ApplyFont() const {
  painter_->setFont(Font.ToQFont());
  painter_->setPen(ToQColor(Font.Color));
}

void TCanvas::FillRect(const TRect& r) {
  if (!painter_ || Brush.Style == bsClear) return;
  painter_->fillRect(QRect(r.Left, r.Top, r.Width(), r.Height()), ToQColor(Brush.Color));
}

void TCanvas::Rectangle(const TRect& r) {
  if (!painter_) return;
  FillRect(r);
  painter_->setPen(QPen(ToQColor(Pen.Color), Pen.Width));
  // FillRect has already painted the inside, or left it alone for bsClear.
  painter_->setBrush(Qt::NoBrush);
  // Qt's outline reaches one pixel past the given size, so with a pen of width 1 a 10 pixel wide
  // rectangle passes 9 and covers pixels 0 to 9.
  painter_->drawRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
  if (!painter_) return;
  ApplyFont();
  QFontMetrics fm(painter_->font());
  QString s = QString::fromStdString(text);
  if (Brush.Style != bsClear)
    painter_->fillRect(QRect(x, y, fm.horizontalAdvance(s), fm.height()), ToQColor(Brush.Color));
  // y is the top of the text while Qt expects the baseline, hence the ascent.
  painter_->drawText(x, y + fm.ascent(), s);
}

void TCanvas::TextRect(const TRect& r, int x, int y, const std::string& text) {
  if (!painter_) return;
  FillRect(r);
  ApplyFont();
  QFontMetrics fm(painter_->font());
  // Saved so that the clip ends with this call; the font and pen set above stay in force.
  painter_->save();
  painter_->setClipRect(QRect(r.Left, r.Top, r.Width(), r.Height()));
  painter_->drawText(x, y + fm.ascent(), QString::fromStdString(text));
  painter_->restore();
}

void TCanvas::MoveTo(int x, int y) {
  penX_ = x;
  penY_ = y;
}

void TCanvas::LineTo(int x, int y) {
  if (painter_) {
    painter_->setPen(QPen(ToQColor(Pen.Color), Pen.Width));
    painter_->drawLine(penX_, penY_, x, y);
  }
  // The position moves even without a painter, so a following LineTo starts from the right point.
  MoveTo(x, y);
}

int TCanvas::TextWidth(const std::string& text) const {
  return QFontMetrics(Font.ToQFont()).horizontalAdvance(QString::fromStdString(text));
}

// The font's line height, whatever the text, even when it is empty; no painter is needed.
int TCanvas::TextHeight(const std::string&) const { return QFontMetrics(Font.ToQFont()).height(); }

}  // namespace ui
