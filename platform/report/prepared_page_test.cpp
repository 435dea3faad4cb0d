// Measuring for the layout: the application's thread keeps each font's metrics and the
// widths measured with them; a print must come out the same as measured afresh.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/report/prepared_page.h"
#include "platform/ui/application.h"

namespace report {
namespace {

struct Fitted {
  double size = 0;
  std::vector<std::string> lines;
  std::vector<double> widths;  // of each line
  double lineHeight = 0;
  bool operator==(const Fitted&) const = default;
};

struct FitCase {
  const char* what;
  std::string text;
  double width, height;  // report units; the frame less its gaps
  bool wordWrap;
  THAlign align;
};

// A memo's font as the layout fits it: a figure to its width, anything else to its frame,
// never under 5 pt; then its lines at that font.
Fitted Fit(const TReportFont& font, const FitCase& c) {
  TReportFont f = FigureFont(font, c.text, c.width);
  if (f == font) f = FrameFont(font, c.text, c.width, c.height, c.wordWrap, 5, c.align);
  Fitted out{f.Size, WrapText(f, c.text, c.width, c.wordWrap), {}, TextLineHeight(f)};
  for (const std::string& l : out.lines) out.widths.push_back(TextWidth(f, l));
  return out;
}

// Fonts one attribute apart: a kept width given for the wrong one changes the fitting.
std::vector<TReportFont> Fonts() {
  std::vector<TReportFont> fonts;
  for (const char* name : {"ＭＳ 明朝", "ＭＳ Ｐゴシック"})
    for (double size : {9.0, 9.5, 11.0})
      for (bool bold : {false, true}) {
        TReportFont f;
        f.Name = name;
        f.Size = size;
        f.Bold = bold;
        fonts.push_back(f);
      }
  return fonts;
}

const std::string kName = "他会計繰入金収入";

// Frames of 60 units (about 16 mm); a 9 pt line is about 15 units high.
const std::vector<FitCase>& Cases() {
  static const std::vector<FitCase> cases = {
      {"a figure that fits", "12,345", 60, 15, true, THAlign::Right},
      {"a figure shrunk to its width", "999,999,999,999", 60, 15, true, THAlign::Right},
      {"a figure at the floor", "-922,337,203,685,477", 20, 15, true, THAlign::Right},
      {"a name that fits", "現金", 60, 15, true, THAlign::Left},
      {"a name shrunk to its frame", kName, 60, 15, true, THAlign::Left},
      {"a name wrapped in a frame of two lines", kName, 60, 40, true, THAlign::Left},
      {"a name shrunk to the lines its frame holds", kName + kName, 60, 40, true, THAlign::Left},
      {"a name at the floor", kName + kName + kName + kName, 60, 15, true, THAlign::Left},
      {"an indented name that does not wrap", "      * あおば銀行", 60, 15, false, THAlign::Left},
      {"a right-aligned text whose blanks do not count", "あおば銀行      ", 60, 15, false, THAlign::Right},
      {"two lines of their own", "収入の部\n支出の部", 60, 15, true, THAlign::Left},
  };
  return cases;
}

// Each case at each font, measured in the order given.
std::vector<Fitted> FitAll(const std::vector<TReportFont>& fonts, bool fontsFirst) {
  std::vector<Fitted> out(fonts.size() * Cases().size());
  for (size_t a = 0; a < (fontsFirst ? fonts.size() : Cases().size()); ++a)
    for (size_t b = 0; b < (fontsFirst ? Cases().size() : fonts.size()); ++b) {
      const size_t f = fontsFirst ? a : b, c = fontsFirst ? b : a;
      out[f * Cases().size() + c] = Fit(fonts[f], Cases()[c]);
    }
  return out;
}

// The same sizes, lines and widths on the application's thread, where measures are kept
// (walked twice, fonts changing at every case or at every font), as on a thread of its
// own, where every text is measured afresh.
TEST(KeptMeasuresTest, TheFittingComesOutAsMeasuredAfresh) {
  ui::TApplication::Instance();
  const std::vector<TReportFont> fonts = Fonts();
  std::vector<Fitted> fresh;
  std::thread([&] { fresh = FitAll(fonts, true); }).join();
  const std::vector<Fitted> byCase = FitAll(fonts, false), byFont = FitAll(fonts, true);
  for (size_t f = 0; f < fonts.size(); ++f)
    for (size_t c = 0; c < Cases().size(); ++c) {
      const size_t i = f * Cases().size() + c;
      SCOPED_TRACE(std::string(Cases()[c].what) + " at " + fonts[f].Name + " " + std::to_string(fonts[f].Size) +
                   (fonts[f].Bold ? " bold" : ""));
      EXPECT_EQ(byCase[i], fresh[i]);
      EXPECT_EQ(byFont[i], fresh[i]);
    }

  // The table reaches what it is for, measured afresh: each rule's shrinking, the floor
  // and the wrap, and fonts one attribute apart measure differently.
  auto at = [&](size_t font, const char* what) {
    for (size_t c = 0; c < Cases().size(); ++c)
      if (std::string(Cases()[c].what) == what) return fresh[font * Cases().size() + c];
    ADD_FAILURE() << what;
    return Fitted{};
  };
  for (size_t f = 0; f < fonts.size(); ++f) {
    SCOPED_TRACE(fonts[f].Name + " " + std::to_string(fonts[f].Size) + (fonts[f].Bold ? " bold" : ""));
    const double base = fonts[f].Size;
    EXPECT_EQ(at(f, "a figure that fits").size, base);
    EXPECT_EQ(at(f, "a name that fits").size, base);
    const Fitted figure = at(f, "a figure shrunk to its width");
    EXPECT_LT(figure.size, base);
    EXPECT_GT(figure.size, 5);
    EXPECT_EQ(figure.lines.size(), 1u);
    EXPECT_EQ(at(f, "a figure at the floor").size, 5);
    EXPECT_EQ(at(f, "a name at the floor").size, 5);
    const Fitted wrapped = at(f, "a name wrapped in a frame of two lines");
    EXPECT_EQ(wrapped.size, base);
    EXPECT_EQ(wrapped.lines.size(), 2u);
    const Fitted shrunk = at(f, "a name shrunk to the lines its frame holds");
    EXPECT_LT(shrunk.size, base);
    EXPECT_GT(shrunk.lines.size(), 1u);
    EXPECT_LE(static_cast<double>(shrunk.lines.size()) * shrunk.lineHeight, 40 + 1);
    EXPECT_EQ(at(f, "two lines of their own").lines.size(), 2u);
  }
  EXPECT_NE(at(0, "a figure that fits").widths, at(2, "a figure that fits").widths) << "9 and 9.5 pt";
  EXPECT_NE(at(0, "a figure that fits").widths, at(6, "a figure that fits").widths) << "明朝 and Ｐゴシック";
  EXPECT_NE(at(0, "a name that fits").lineHeight, at(4, "a name that fits").lineHeight) << "9 and 11 pt";
}

// A long print measures more texts than are kept: past the bound the kept widths are let
// go and measured again, still as afresh (runs of one font, then of another).
TEST(KeptMeasuresTest, MoreTextsThanAreKeptStillMeasureAsAfresh) {
  ui::TApplication::Instance();
  const std::vector<TReportFont> fonts = Fonts();
  const TReportFont& mincho = fonts[0];
  const TReportFont& gothic = fonts[6];
  auto text = [](int i) { return std::to_string(i * 7919) + "円"; };
  std::vector<double> fresh;
  std::thread([&] {
    for (int i = 0; i < 60000; i += 997) fresh.push_back(TextWidth(i / 1000 % 2 ? mincho : gothic, text(i)));
  }).join();
  std::vector<double> kept;
  for (int round = 0; round < 2; ++round) {
    kept.clear();
    for (int i = 0; i < 60000; ++i) {
      const double w = TextWidth(i / 1000 % 2 ? mincho : gothic, text(i));
      if (i % 997 == 0) kept.push_back(w);
    }
    EXPECT_EQ(kept, fresh) << "round " << round;
  }
}

}  // namespace
}  // namespace report
