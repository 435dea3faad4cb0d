// The amount columns the books' templates lay out hold the widest figure the books take,
// at the smallest size a figure prints at: a total as large as an amount holds (a year
// whose totals pass it is refused before it prints), with its sign. The monthly table and
// the department breakdown lay their columns out at run time and the trial balance widens
// its ratio column for its ratios; their own tests hold them to the same. The tax prints
// of many amount columns lay theirs out for the figures they print: laid out for the
// widest, every part of them holds it.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <functional>
#include <map>
#include <string>

#include "app/books/U_syohizei2.h"
#include "app/books/U_syohizei_fm.h"
#include "platform/report/prepared_page.h"
#include "platform/report/report.h"
#include "platform/report/report_objects.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/format.h"
#include "platform/ui/application.h"

namespace app::testing {
namespace {

std::string Widest() { return rtl::FormatFloat("#,##0", -static_cast<double>(rtl::Currency::MaxUnits)); }

TEST(FigureColumnsTest, EveryAmountColumnOfTheBooksHoldsTheLargestTotalAtFivePoints) {
  ui::TApplication::Instance();
  const std::string widest = Widest();
  ASSERT_EQ(widest, "-922,337,203,685,477");
  const char* const templates[] = {"shisanhyou1_bs",      "shisanhyou1_pl",     "shisanhyou1_tekiyou",
                                   "shisanhyou2",         "shisanhyou3",        "shisanhyou3_meisai",
                                   "kessansyo_bs",        "kessansyo_pl",       "kessansyo_stock",
                                   "kessansyo_kurikoshi", "kessansyo_tekiyou",  "kurikoshi_bs",
                                   "motocyou",            "yosan1",             "yosan2",
                                   "yosan3",              "yosanp2",            "zenjitu"};
  for (const char* name : templates) {
    SCOPED_TRACE(name);
    QFile file(QStringLiteral(":/report/%1.json").arg(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    int columns = 0;
    std::function<void(const QJsonValue&, const QString&)> walk = [&](const QJsonValue& v, const QString& pageFont) {
      if (v.isArray()) {
        for (const QJsonValue& e : v.toArray()) walk(e, pageFont);
        return;
      }
      if (!v.isObject()) return;
      const QJsonObject o = v.toObject();
      const QString font = o.contains("Font") ? o["Font"].toObject()["Name"].toString(pageFont) : pageFont;
      const QString format = o["DisplayFormat"].toString();
      if (o["Type"].toString() == "Memo" && (format == "%2.0n" || format.contains("#,##0"))) {
        ++columns;
        report::TReportFont at5;
        at5.Name = font.toStdString();
        at5.Size = report::SmallestFigureSize;
        const double room = report::MmToUnits(o["Width"].toDouble()) - 2 * o["GapX"].toDouble(2);
        EXPECT_LE(report::TextWidth(at5, widest), room)
            << o["Name"].toString().toStdString() << " (" << o["DataField"].toString().toStdString() << ") of "
            << o["Width"].toDouble() << " mm";
      }
      for (const QJsonValue& child : o) walk(child, font);
    };
    walk(root, "ＭＳ 明朝");
    EXPECT_GT(columns, 0) << "no amount column found";
  }
}

// A tax print laid out for the widest total: every amount column prints in some part, and
// wherever it prints it holds that total at 5 points. Laid out for a small figure it stays
// as its template stands, on one part (the sample year's prints).
TEST(FigureColumnsTest, TheTaxPrintsLaidOutForTheLargestTotalHoldItInEveryPart) {
  ui::TApplication::Instance();
  report::TReportFont at5;
  at5.Size = report::SmallestFigureSize;
  const double widest = report::TextWidth(at5, Widest()), small = report::TextWidth(at5, "-999,999,999");
  const struct {
    const char* name;
    void (*layOut)(report::TReport&, double);
    int amountColumns;
  } prints[] = {{"syohizei2_summary", LayOutTaxSummary, 14}, {"syohizei_fm_lines", LayOutTaxLines, 11}};
  for (const auto& print : prints) {
    SCOPED_TRACE(print.name);
    report::TReport report;
    report.LoadFromResource(print.name);
    // Every amount memo by name, with its place as the template has it.
    auto amounts = [&] {
      std::map<std::string, report::TReportObject*> out;
      for (report::TReportPage* page : report.Pages())
        for (report::TReportBand* band : page->Bands)
          for (report::TReportObject* o : band->Objects)
            if (o->IsMemo() && o->DisplayFormat == "%2.0n") out[o->Name] = o;
      return out;
    };
    std::map<std::string, double> before;
    for (const auto& [name, memo] : amounts()) before[name] = memo->Left;

    print.layOut(report, small);
    EXPECT_EQ(report.Parts, 1);
    for (const auto& [name, memo] : amounts()) {
      EXPECT_EQ(memo->Left, before.at(name)) << name;
    }

    print.layOut(report, widest);
    ASSERT_GE(report.Parts, 1);
    std::map<std::string, int> shown;
    for (int part = 0; part < report.Parts; ++part) {
      if (report.OnPart) report.OnPart(part);
      double right = 0;
      for (const auto& [name, memo] : amounts()) {
        if (!memo->Visible) continue;
        ++shown[name];
        EXPECT_LE(widest, memo->Width - 2 * memo->GapX) << name << " in part " << part + 1;
        right = std::max(right, memo->Left + memo->Width);
      }
      // The part stays on its paper.
      const report::TReportPage& page = *report.Pages()[0];
      EXPECT_LE(right, report::MmToUnits(page.WidthMm() - page.LeftMargin - page.RightMargin) + 1) << part + 1;
    }
    // Each column's figure and total, once.
    EXPECT_EQ(shown.size(), static_cast<size_t>(2 * print.amountColumns));
    for (const auto& [name, times] : shown) EXPECT_EQ(times, 1) << name;
  }
}

}  // namespace
}  // namespace app::testing
