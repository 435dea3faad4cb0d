// Colours, fonts, rectangles and the canvas that controls and grid cells are drawn with.
// A colour is $00BBGGRR, or a system colour (high bit set, low byte the index) that
// follows the application's palette; font names of the design are mapped to the
// Japanese fonts installed here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dataset/types.h"

class QColor;
class QFont;
class QPainter;

namespace ui {

using TColor = uint32_t;

constexpr TColor RGB(int r, int g, int b) {
  return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000,
                 clOlive = 0x008080, clNavy = 0x800000, clPurple = 0x800080,
                 clTeal = 0x808000, clGray = 0x808080, clSilver = 0xC0C0C0,
                 clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                 clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00,
                 clWhite = 0xFFFFFF, clMoneyGreen = 0xC0DCC0, clSkyBlue = 0xF0CAA6,
                 clCream = 0xF0FBFF, clMedGray = 0xA4A0A0;
constexpr TColor clNone = 0x1FFFFFFF, clDefault = 0x20000000;

constexpr TColor kSystemColor = 0x80000000;
constexpr TColor clScrollBar = kSystemColor | 0, clBackground = kSystemColor | 1,
                 clActiveCaption = kSystemColor | 2, clInactiveCaption = kSystemColor | 3,
                 clMenu = kSystemColor | 4, clWindow = kSystemColor | 5,
                 clWindowFrame = kSystemColor | 6, clMenuText = kSystemColor | 7,
                 clWindowText = kSystemColor | 8, clCaptionText = kSystemColor | 9,
                 clActiveBorder = kSystemColor | 10, clInactiveBorder = kSystemColor | 11,
                 clAppWorkSpace = kSystemColor | 12, clHighlight = kSystemColor | 13,
                 clHighlightText = kSystemColor | 14, clBtnFace = kSystemColor | 15,
                 clBtnShadow = kSystemColor | 16, clGrayText = kSystemColor | 17,
                 clBtnText = kSystemColor | 18, clInactiveCaptionText = kSystemColor | 19,
                 clBtnHighlight = kSystemColor | 20, cl3DDkShadow = kSystemColor | 21,
                 cl3DLight = kSystemColor | 22, clInfoText = kSystemColor | 23,
                 clInfoBk = kSystemColor | 24;

// The RGB value a colour stands for now (system colours through the palette).
TColor ColorToRGB(TColor color);
QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);

// The installed family that shows a font name of the design: "ＭＳ Ｐ明朝" and the other
// Mincho names give a Mincho face, Gothic names a Gothic face (proportional when the
// name is), a leading "@" (vertical writing) is dropped, and unknown or empty names give
// the default Japanese face. Needs no running application.
std::string MapFontName(const std::string& designName);

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = db::SetOf<TFontStyle>;

struct TFont {
  std::string Name = "ＭＳ Ｐゴシック";
  int Size = 9;  // points; a negative Height sets it in pixels at 96 per inch
  TColor Color = clWindowText;
  TFontStyles Style;

  void SetHeight(int height) { Size = height < 0 ? (-height * 72 + 48) / 96 : height; }
  int Height() const { return -(Size * 96 + 36) / 72; }
  QFont ToQFont() const;
  bool operator==(const TFont&) const = default;
};

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};

enum TBrushStyle { bsSolid, bsClear };
struct TBrush {
  TColor Color = clWindow;
  TBrushStyle Style = bsSolid;
};
struct TPen {
  TColor Color = clBlack;
  int Width = 1;
};

// Drawing on a control, a grid cell or an image through a painter that is active for
// the duration of one paint.
class TCanvas {
 public:
  explicit TCanvas(QPainter* painter = nullptr) : painter_(painter) {}
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TBrush Brush;
  TFont Font;
  TPen Pen;

  QPainter* Painter() const { return painter_; }
  void SetPainter(QPainter* painter) { painter_ = painter; }
  void FillRect(const TRect& r);
  void Rectangle(const TRect& r);
  void TextOut(int x, int y, const std::string& text);
  // The text at (X, Y), clipped to R, on R filled with the brush.
  void TextRect(const TRect& r, int x, int y, const std::string& text);
  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  int TextWidth(const std::string& text) const;
  int TextHeight(const std::string& text) const;

 private:
  void ApplyFont() const;
  QPainter* painter_;
  int penX_ = 0, penY_ = 0;
};

}  // namespace ui
