// Measuring, wrapping and drawing the texts, shapes, lines and pictures of prepared
// pages with QPainter. Fonts are measured on a 96-per-inch device so that one report
// unit is one pixel; a painter on another device is scaled and its fonts shrunk by the
// same factor, which keeps every line where the layout put it.
#include "platform/report/prepared_page.h"

#include <QCoreApplication>
#include <QFont>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include "platform/rtl/strings.h"
#include "platform/ui/graphics.h"

namespace report {
namespace {

QImage& MeasureDevice() {
  static QImage image = [] {
    QImage i(1, 1, QImage::Format_RGB32);
    i.setDotsPerMeterX(3780);  // 96 per inch
    i.setDotsPerMeterY(3780);
    return i;
  }();
  return image;
}

// The measures of one font. Making a font's metrics resolves the font and its fallbacks
// again each time, and the fitting asks for the same text's width several times (the
// figure rule, the frame rule at each size it tries, the wrap, the drawing): the metrics
// of each font and the widths measured with them are kept while the application lives, on
// its own thread (fonts elsewhere are measured afresh). A kept width is the width Qt gave,
// so a print is the same with the cache as without it.
class TFontMeasures {
 public:
  TFontMeasures(const TReportFont& font, size_t* kept)
      : metrics_(MakeQFont(font), &MeasureDevice()), height_(metrics_.height()), kept_(kept) {}
  const QFontMetricsF& Metrics() const { return metrics_; }
  double Height() const { return height_; }
  double Width(const std::string& text) {
    if (kept_ == nullptr) return metrics_.horizontalAdvance(QString::fromStdString(text));
    auto [at, added] = widths_.try_emplace(text, 0.0);
    if (added) {
      at->second = metrics_.horizontalAdvance(QString::fromStdString(text));
      ++*kept_;
    }
    return at->second;
  }
  void Forget() { widths_.clear(); }

 private:
  QFontMetricsF metrics_;
  double height_;
  size_t* kept_;  // the count of widths kept over all fonts; null: none kept
  std::unordered_map<std::string, double> widths_;
};

class TMeasureCache {
 public:
  // The kept measures of the application's thread; null elsewhere or without an application.
  static TMeasureCache* Kept() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) return nullptr;
    if (kept_ == nullptr) {
      kept_ = new TMeasureCache;
      // Released while the application's font system still stands (a new application
      // starts a new cache).
      qAddPostRoutine([] {
        delete kept_;
        kept_ = nullptr;
      });
    }
    return kept_;
  }

  // Only Of makes room, so the measures it returns stand until the next call.
  TFontMeasures& Of(const TReportFont& font) {
    key_.assign(font.Name);
    char tail[sizeof(double) + 2];
    std::memcpy(tail, &font.Size, sizeof(double));
    tail[sizeof(double)] = font.Bold ? 'b' : '-';
    tail[sizeof(double) + 1] = font.Italic ? 'i' : '-';
    key_.append(tail, sizeof tail);
    // Bounded: a long ledger's every amount and text is measured once per font it takes.
    if (widths_ > kMostWidths) {
      for (auto& [k, m] : fonts_) m->Forget();
      widths_ = 0;
    }
    if (last_ != nullptr && key_ == lastKey_) return *last_;
    auto at = fonts_.find(key_);
    if (at == fonts_.end()) {
      if (fonts_.size() >= kMostFonts) {
        fonts_.clear();
        widths_ = 0;
      }
      at = fonts_.emplace(key_, std::make_unique<TFontMeasures>(font, &widths_)).first;
    }
    lastKey_ = key_;
    last_ = at->second.get();
    return *last_;
  }

 private:
  static constexpr size_t kMostWidths = 50000, kMostFonts = 512;
  static inline TMeasureCache* kept_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<TFontMeasures>> fonts_;
  size_t widths_ = 0;
  std::string key_, lastKey_;
  TFontMeasures* last_ = nullptr;
};

// Runs Use on the measures of Font: the kept ones where there are, fresh ones elsewhere.
template <class F>
auto WithMeasures(const TReportFont& font, F&& use) {
  if (TMeasureCache* cache = TMeasureCache::Kept()) return use(cache->Of(font));
  TFontMeasures fresh(font, nullptr);
  return use(fresh);
}

std::vector<std::string> WrapText(TFontMeasures& fm, const std::string& text, double width, bool wordWrap);

bool IsVertical(const TReportFont& font) { return !font.Name.empty() && font.Name[0] == '@'; }

// The UTF-8 characters of a text.
std::vector<std::string> Characters(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) n = s.size() - i;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Japanese line breaking: these never begin a line (closing brackets and punctuation,
// small kana, the prolonged sound mark) ...
bool NoLineStart(const std::string& ch) {
  static const char* const kChars[] = {
      "、", "。", "，", "．", "・", "：", "；", "？", "！", "゛", "゜", "ヽ", "ヾ", "ゝ", "ゞ", "々", "ー", "）",
      "］", "｝", "」", "』", "】", "〕", "〉", "》", "〙", "〗", "”", "’", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ", "っ",
      "ゃ", "ゅ", "ょ", "ゎ", "ァ", "ィ", "ゥ", "ェ", "ォ", "ッ", "ャ", "ュ", "ョ", "ヮ", "ヵ", "ヶ", "％", "‰",
      "℃", ",", ".", ")", "]", "}", "!", "?", ":", ";", "%", "｡", "､", "｣", "ｰ"};
  for (const char* c : kChars)
    if (ch == c) return true;
  return false;
}

// ... and these never end one (opening brackets).
bool NoLineEnd(const std::string& ch) {
  static const char* const kChars[] = {"（", "［", "｛", "「", "『", "【", "〔", "〈", "《", "〘", "〖",
                                       "“", "‘", "(", "[", "{", "｢", "￥", "＄", "¥", "$"};
  for (const char* c : kChars)
    if (ch == c) return true;
  return false;
}

}  // namespace

QFont MakeQFont(const TReportFont& font) {
  QString family = QString::fromStdString(ui::MapFontName(font.Name));
  QFont f(family);
  f.setFamilies({family, QStringLiteral("IPAMincho"), QStringLiteral("Noto Sans CJK JP")});
  f.setPointSizeF(font.Size > 0 ? font.Size : 9);
  f.setBold(font.Bold);
  f.setItalic(font.Italic);
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setKerning(false);
  return f;
}

double TextLineHeight(const TReportFont& font) {
  return WithMeasures(font, [](TFontMeasures& m) { return m.Height(); });
}

double TextWidth(const TReportFont& font, const std::string& text) {
  return WithMeasures(font, [&](TFontMeasures& m) { return m.Width(text); });
}

bool IsFigureText(const std::string& text) {
  size_t i = 0, end = text.size();
  auto skip = [&](const char* s) {
    const size_t n = std::char_traits<char>::length(s);
    if (text.compare(i, n, s) != 0) return false;
    i += n;
    return true;
  };
  while (i < end && (skip(" ") || skip("　"))) {}
  while (end > i && (text[end - 1] == ' ' || (end >= i + 3 && text.compare(end - 3, 3, "　") == 0)))
    end -= text[end - 1] == ' ' ? 1 : 3;
  // A figure in brackets (a voucher's opposite-side amount) is a figure all the same.
  if (end > i && text[end - 1] == ')' && skip("(")) --end;
  for (const char* sign : {"△", "▲", "-", "¥", "￥", "\\"})
    if (skip(sign)) break;
  bool digit = false;
  for (; i < end; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == 'E' && digit && i + 2 < end && (text[i + 1] == '+' || text[i + 1] == '-')) {
      // A number past 15 digits (a ratio of a large total to a small budget) is printed
      // with its exponent: the exponent's digits close it.
      for (i += 2; i < end; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
      return true;
    } else if (c != ',' && c != '.') {
      return false;
    }
  }
  return digit;
}

// The books' amount columns are sized for about 11 digits at their font; a year's total
// of the largest amounts a line takes (15 digits and a sign, app::MaxAmount) prints
// whole by shrinking, never under SmallestFigureSize: a column that cannot hold its
// widest figure at that size is its layout's to widen.
TReportFont FigureFont(const TReportFont& font, const std::string& text, double width) {
  TReportFont fitted = font;
  if (width <= 0 || !IsFigureText(text)) return fitted;
  const double full = TextWidth(font, text);
  if (full <= width + 0.01) return fitted;
  // Widths scale with the size: a quarter point at a time down from the ratio, until
  // it fits.
  const double base = font.Size > 0 ? font.Size : 9, least = std::min(base, SmallestFigureSize);
  fitted.Size = std::max(std::floor(base * width / full * 4) / 4, least);
  while (fitted.Size > least && TextWidth(fitted, text) > width + 0.01)
    fitted.Size = std::max(least, fitted.Size - 0.25);
  return fitted;
}

TReportFont OneLineFont(const TReportFont& font, const std::string& text, double width, double minSize) {
  TReportFont fitted = font;
  while (fitted.Size > minSize && TextWidth(fitted, text) > width + 0.01)
    fitted.Size = std::max(minSize, fitted.Size - 0.25);
  return fitted;
}

TReportFont FrameFont(const TReportFont& font, const std::string& text, double width, double height,
                      bool wordWrap, double minSize, THAlign align) {
  TReportFont fitted = font;
  if (width <= 0 || height <= 0 || text.empty()) return fitted;
  // The lines a frame holds at a size: at least one (a frame lower than a line holds the
  // one line it was drawn for).
  auto holds = [&](const TReportFont& f) { return std::max(1.0, std::floor((height + 1) / TextLineHeight(f))); };
  // A text that does not wrap keeps the printed part of each line within Width: from the
  // side it is aligned to, its blanks there included (an indent), to its last character.
  auto printed = [&](const std::string& line) {
    return align == THAlign::Left ? rtl::TrimRight(line) : align == THAlign::Right ? rtl::TrimLeft(line) : rtl::Trim(line);
  };
  auto fits = [&](const TReportFont& f) {
    const std::vector<std::string> lines = WrapText(f, text, width, wordWrap);
    if (static_cast<double>(lines.size()) > holds(f)) return false;
    for (const std::string& line : lines)
      if (!wordWrap && TextWidth(f, printed(line)) > width + 0.01) return false;
    return true;
  };
  while (fitted.Size > minSize && !fits(fitted)) fitted.Size = std::max(minSize, fitted.Size - 0.25);
  return fitted;
}

std::vector<std::string> WrapText(const TReportFont& font, const std::string& text, double width,
                                  bool wordWrap) {
  return WithMeasures(font, [&](TFontMeasures& fm) { return WrapText(fm, text, width, wordWrap); });
}

namespace {

std::vector<std::string> WrapText(TFontMeasures& fm, const std::string& text, double width, bool wordWrap) {
  std::vector<std::string> out;
  std::string norm;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      norm += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      norm += text[i];
    }
  }
  size_t start = 0;
  for (;;) {
    size_t nl = norm.find('\n', start);
    std::string para = norm.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!wordWrap || width <= 0 || fm.Width(para) <= width + 0.01) {
      out.push_back(para);
    } else {
      std::vector<std::string> chars = Characters(para);
      std::vector<std::string> line;  // the characters of the line being filled
      double lineWidth = 0;
      size_t lastBlank = 0;  // characters of the line up to and including its last blank; 0: none
      auto join = [](const std::vector<std::string>& cs, size_t from, size_t to) {
        std::string out;
        for (size_t k = from; k < to; ++k) out += cs[k];
        return out;
      };
      auto widthOf = [&](const std::vector<std::string>& cs) {
        return fm.Width(join(cs, 0, cs.size()));
      };
      for (const std::string& ch : chars) {
        double cw = fm.Width(ch);
        if (!line.empty() && lineWidth + cw > width + 0.01) {
          size_t cut;
          if (lastBlank > 0 && lastBlank < line.size()) {
            cut = lastBlank;
          } else {
            // Break before ch, unless that leaves closing punctuation at the start of the
            // next line or an opening bracket at the end of this one: then earlier, taking
            // the characters concerned over (never so far that the line is emptied).
            cut = line.size();
            auto startsNext = [&](size_t k) { return k < line.size() ? line[k] : ch; };
            while (cut > 0 && (NoLineStart(startsNext(cut)) || NoLineEnd(line[cut - 1]))) --cut;
            if (cut == 0) cut = line.size();
          }
          out.push_back(rtl::TrimRight(join(line, 0, cut)));
          line.erase(line.begin(), line.begin() + static_cast<long>(cut));
          lastBlank = 0;
          lineWidth = widthOf(line);
        }
        line.push_back(ch);
        lineWidth += cw;
        if (ch == " ") lastBlank = line.size();
      }
      out.push_back(join(line, 0, line.size()));
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

void DrawText(QPainter& p, const TPreparedItem& it, TFontMeasures& m) {
  QFont qf = MakeQFont(it.font);
  const QFontMetricsF& fm = m.Metrics();
  // Layout is in 96-per-inch units and the painter's scale already maps them onto the
  // device, which resolves point sizes at its own resolution: undo that, or the text would
  // keep one size on a screen whatever the zoom and grow on a printer.
  qf.setPointSizeF(qf.pointSizeF() * 96.0 / p.device()->logicalDpiY());
  p.setFont(qf);
  p.setPen(ui::ToQColor(it.font.Color));
  double lh = m.Height();
  double textH = lh * static_cast<double>(it.lines.size());
  double top = it.y + it.gapY;
  if (it.valign == TVAlign::Center) top = it.y + (it.h - textH) / 2;
  else if (it.valign == TVAlign::Bottom) top = it.y + it.h - it.gapY - textH;
  bool vertical = IsVertical(it.font);
  for (size_t i = 0; i < it.lines.size(); ++i) {
    const std::string& line = it.lines[i];
    double w = m.Width(line);
    double x = it.x + it.gapX;
    if (it.halign == THAlign::Right) x = it.x + it.w - it.gapX - w;
    else if (it.halign == THAlign::Center) x = it.x + (it.w - w) / 2;
    double baseline = top + lh * static_cast<double>(i) + fm.ascent();
    if (!vertical) {
      p.drawText(QPointF(x, baseline), QString::fromStdString(line));
      continue;
    }
    // Vertical writing: each full-width character turns a quarter counter-clockwise
    // about the centre of its own cell; half-width characters stay upright.
    for (const std::string& ch : Characters(line)) {
      QString qs = QString::fromStdString(ch);
      double cw = m.Width(ch);
      if (rtl::DisplayWidth(ch) >= 2) {
        double cx = x + cw / 2, cy = top + lh * static_cast<double>(i) + lh / 2;
        p.save();
        p.translate(cx, cy);
        p.rotate(-90);
        p.drawText(QPointF(-cw / 2, fm.ascent() - lh / 2), qs);
        p.restore();
      } else {
        p.drawText(QPointF(x, baseline), qs);
      }
      x += cw;
    }
  }
}

void DrawText(QPainter& p, const TPreparedItem& it) {
  WithMeasures(it.font, [&](TFontMeasures& m) { DrawText(p, it, m); });
}

void DrawFrame(QPainter& p, const TPreparedItem& it) {
  if (!it.frame.Any()) return;
  p.setPen(QPen(ui::ToQColor(it.frame.Color), it.frame.Width));
  double r = it.x + it.w, b = it.y + it.h;
  if (it.frame.Left) p.drawLine(QPointF(it.x, it.y), QPointF(it.x, b));
  if (it.frame.Right) p.drawLine(QPointF(r, it.y), QPointF(r, b));
  if (it.frame.Top) p.drawLine(QPointF(it.x, it.y), QPointF(r, it.y));
  if (it.frame.Bottom) p.drawLine(QPointF(it.x, b), QPointF(r, b));
}

}  // namespace

void DrawPreparedPage(QPainter& p, const TPreparedPage& page, double scale) {
  p.save();
  p.scale(scale, scale);
  p.setRenderHint(QPainter::Antialiasing, false);
  for (const TPreparedItem& it : page.items) {
    p.save();
    if (it.clipHeight >= 0) p.setClipRect(QRectF(it.x - 2, it.y - 2, it.w + 4, it.clipHeight + 2));
    if (it.clipToRect) {
      QRectF own(it.x, it.y, it.w + 1, (it.clipHeight >= 0 ? std::min(it.h, it.clipHeight) : it.h) + 1);
      p.setClipRect(own, it.clipHeight >= 0 ? Qt::IntersectClip : Qt::ReplaceClip);
    }
    QRectF rect(it.x, it.y, it.w, it.h);
    switch (it.kind) {
      case TPreparedItem::Text:
        if (it.fill != ui::clNone) p.fillRect(rect, ui::ToQColor(it.fill));
        DrawText(p, it);
        DrawFrame(p, it);
        break;
      case TPreparedItem::Rectangle:
      case TPreparedItem::Ellipse: {
        p.setBrush(it.fill == ui::clNone ? QBrush(Qt::NoBrush) : QBrush(ui::ToQColor(it.fill)));
        p.setPen(it.pen == ui::clNone ? QPen(Qt::NoPen) : QPen(ui::ToQColor(it.pen), it.penWidth));
        if (it.kind == TPreparedItem::Rectangle) p.drawRect(rect);
        else p.drawEllipse(rect);
        break;
      }
      case TPreparedItem::Line:
        p.setPen(QPen(ui::ToQColor(it.pen), it.penWidth));
        p.drawLine(QPointF(it.x, it.y), QPointF(it.x + it.w, it.y + it.h));
        break;
      case TPreparedItem::Picture: {
        QImage img;
        if (!it.image.empty() &&
            img.loadFromData(reinterpret_cast<const uchar*>(it.image.data()), static_cast<int>(it.image.size())))
          p.drawImage(rect, img);
        DrawFrame(p, it);
        break;
      }
    }
    p.restore();
  }
  p.restore();
}

}  // namespace report
