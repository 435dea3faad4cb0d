// The journal the voucher form's list, search and check tests share, and how they drive
// those pages as a user does.
//
// Six vouchers, numbered per department:
//   10001 dept 1, 2024-05-10: 52100 / 10100      5,000  "文具"
//   10002 dept 1, 2024-05-08: 52300 / 10200(001) 3,300  "水道料金"
//   10003 dept 1, 2024-05-10, compound: 1 52200 debit 2,000; 2 52100 debit 1,000;
//                                       3 10100 credit 3,000
//   20001 dept 2, 2024-05-10: 10100 / 41000     10,000  "寄付"
//   20002 dept 2, 2024-05-09: 52100 / 21000      1,500  "O'Brien 様", closing adjustment
//   20003 dept 2, 2024-05-12: 1 52300 / 10100 700; 2 52200 / 10100 800
#pragma once

#include <QAbstractScrollArea>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <string>
#include <vector>

#include "app/core/LibXGrid.h"
#include "app/journal/U_Input3.h"
#include "app/journal/journal_testing.h"
#include "platform/dataset/dataset.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app::testing {

class JournalPagesFixture : public JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    driver.SetScreenSize(1280, 900);
    NumberPerDepartment();
    const rtl::TDateTime may8 = rtl::EncodeDate(2024, 5, 8), may9 = rtl::EncodeDate(2024, 5, 9),
                         may10 = rtl::EncodeDate(2024, 5, 10), may12 = rtl::EncodeDate(2024, 5, 12);
    AddVoucher(10001, 1, "52100", "10100", 5000, "文具", may10);
    AddLine({.SNo = 10002, .hizuke = may8, .Lcode = "52300", .Lkingaku = 3300, .Rcode = "10200", .RHcode = "001",
             .Rkingaku = 3300, .tekiyou1 = "水道料金", .FlgT = 1, .FlgW = 0});
    AddLine({.SNo = 10003, .Sub_No = 1, .hizuke = may10, .Lcode = "52200", .Lkingaku = 2000, .FlgT = 1, .FlgW = 0});
    AddLine({.SNo = 10003, .Sub_No = 2, .hizuke = may10, .Lcode = "52100", .Lkingaku = 1000, .FlgT = 1, .FlgW = 0});
    AddLine({.SNo = 10003, .Sub_No = 3, .hizuke = may10, .Rcode = "10100", .Rkingaku = 3000, .FlgT = 1, .FlgW = 0});
    AddVoucher(20001, 2, "10100", "41000", 10000, "寄付", may10);
    AddLine({.SNo = 20002, .hizuke = may9, .Lcode = "52100", .Lkingaku = 1500, .Rcode = "21000", .Rkingaku = 1500,
             .tekiyou1 = "O'Brien 様", .FlgT = 2, .FlgU = 1, .FlgW = 0});
    AddLine({.SNo = 20003, .Sub_No = 1, .hizuke = may12, .Lcode = "52300", .Lkingaku = 700, .Rcode = "10100",
             .Rkingaku = 700, .FlgT = 2, .FlgW = 0});
    AddLine({.SNo = 20003, .Sub_No = 2, .hizuke = may12, .Lcode = "52200", .Lkingaku = 800, .Rcode = "10100",
             .Rkingaku = 800, .FlgT = 2, .FlgW = 0});
  }

  // Opens the voucher form from the main menu for department Bumon on day Today and runs
  // Act while it is shown.
  void WithPages(int Bumon, rtl::TDateTime Today, const std::function<void(TInput3&)>& Act) {
    DM->ConstInitil();
    ASSERT_TRUE(SelectDepartment(Bumon, true));
    VoucherEntryFlag = 1;
    rtl::FixedClock today(Today + 0.4);
    WithVoucherForm(Act);
  }

  static void ClickTab(TInput3& f, int Index) {
    auto* bar = f.PageControl1->Widget()->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(Index).center());
  }
  static void Click(ui::TControl* Control) {
    QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  }
  // Clicks item Index of a radio group.
  static void ClickItem(ui::TRadioGroup* Group, int Index) {
    const QList<QRadioButton*> buttons = Group->Widget()->findChildren<QRadioButton*>();
    ASSERT_LT(Index, buttons.size());
    QTest::mouseClick(buttons[Index], Qt::LeftButton, Qt::NoModifier, QPoint(4, buttons[Index]->height() / 2));
  }
  static QWidget* Viewport(ui::TDBGrid* Grid) {
    return static_cast<QAbstractScrollArea*>(Grid->Widget())->viewport();
  }
  // The centre of the cell of the grid's current row in grid column Column (indicator = 0).
  static QPoint CurrentCell(ui::TDBGrid* Grid, int Column) {
    const ui::TRect r = Grid->CellRect(Column, Grid->Row());
    return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  }
  // Moves the grid's dataset to (SNo, Sub_No) with the Down key from its first row.
  static void GoToRow(ui::TDBGrid* Grid, int SNo, int Sub_No) {
    Grid->SetFocus();
    db::TDataSet& d = *Grid->DataSource()->DataSet();
    d.First();
    while (!d.Eof() && (d.FieldByName("SNo")->AsInteger() != SNo || d.FieldByName("Sub_No")->AsInteger() != Sub_No)) {
      const int before = d.RecNo();
      QTest::keyClick(Grid->Widget(), Qt::Key_Down);
      if (d.RecNo() == before) break;
    }
    ASSERT_EQ(d.FieldByName("SNo")->AsInteger(), SNo);
    ASSERT_EQ(d.FieldByName("Sub_No")->AsInteger(), Sub_No);
  }
  // The rows of a dataset as "SNo-Sub_No", from its first row; the cursor returns.
  static std::vector<std::string> Lines(db::TDataSet& D) {
    std::vector<std::string> lines;
    const db::TBookmark mark = D.GetBookmark();
    for (D.First(); !D.Eof(); D.Next())
      lines.push_back(D.FieldByName("SNo")->AsString() + "-" + D.FieldByName("Sub_No")->AsString());
    D.GotoBookmark(mark);
    return lines;
  }
  std::string LastBox() const { return driver.Boxes().empty() ? "" : driver.Boxes().back().Text; }
};

}  // namespace app::testing
