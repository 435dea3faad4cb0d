// The amount columns the books' templates lay out hold the widest figure the books take,
// at the smallest size a figure prints at: a total as large as an amount holds (a year
// whose totals pass it is refused before it prints), with its sign. The monthly table and
// the department breakdown lay their columns out at run time and the trial balance widens
// its ratio column for its ratios; their own tests hold them to the same.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <string>

#include "platform/report/prepared_page.h"
#include "platform/report/report_objects.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/format.h"
#include "platform/ui/application.h"

namespace app::testing {
namespace {

TEST(FigureColumnsTest, EveryAmountColumnOfTheBooksHoldsTheLargestTotalAtFivePoints) {
  ui::TApplication::Instance();
  const std::string widest = rtl::FormatFloat("#,##0", -static_cast<double>(rtl::Currency::MaxUnits));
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

}  // namespace
}  // namespace app::testing
