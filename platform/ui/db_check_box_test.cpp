// The data-aware check box: it follows its field from record to record, a click writes
// the checked or unchecked value, and a field that cannot change keeps the box as is.
#include "platform/ui/db_check_box.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <memory>

#include "platform/dataset/memory_dataset_for_tests.h"
#include "platform/ui/form.h"
#include "platform/ui/ui_test_support.h"

namespace ui {
namespace {

using db::Variant;

// Runs a check box on a shown form against a dataset in memory whose three records hold 1, 0 and
// NULL in flgW, so each case is one Next() from the last. The constructor ties dataset, source and
// box together and leaves the first record current. ClickBox sends a mouse click to the Qt widget,
// so a test covers the way from Qt to the field, and clicks counts the OnClick calls.
class DBCheckBoxTest : public testing::UiTest {
 protected:
  DBCheckBoxTest() : ds({{"No", db::ftInteger}, {"flgW", db::ftInteger}}) {
    ds.Open();
    ds.AppendRecord({Variant(1), Variant(1)});
    ds.AppendRecord({Variant(2), Variant(0)});
    ds.AppendRecord({Variant(3), Variant()});
    ds.First();
    source.SetDataSet(&ds);
    form.reset(TForm::Create<TForm>(nullptr));
    box = new TDBCheckBox(form.get());
    box->SetParent(form.get());
    box->SetBounds(10, 10, 120, 20);
    box->SetValueChecked("1");
    box->SetValueUnchecked("0");
    box->SetDataSource(&source);
    box->SetDataField("flgW");
    box->OnClick = [this](db::TComponent*) { ++clicks; };
    form->Show();
  }
  // The form takes the box with it while source and ds, which the box is linked to, still exist.
  ~DBCheckBoxTest() override { form.reset(); }

  void ClickBox() { QTest::mouseClick(box->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(6, 10)); }

  db::testing::MemoryDataSet ds;
  db::TDataSource source;
  std::unique_ptr<TForm> form;
  TDBCheckBox* box;
  int clicks = 0;
};

TEST_F(DBCheckBoxTest, FollowsTheRecordAndAClickWritesTheValue) {
  EXPECT_TRUE(box->Checked());
  ds.Next();
  EXPECT_FALSE(box->Checked());
  ds.Next();
  EXPECT_FALSE(box->Checked()) << "NULL";
  EXPECT_EQ(clicks, 0) << "moving is no click";

  // The third record is NULL and shows unchecked, so the first click writes "1" and the second
  // "0".
  ClickBox();
  EXPECT_EQ(ds.State(), db::dsEdit);
  EXPECT_EQ(ds.FieldByName("flgW")->AsInteger(), 1);
  EXPECT_TRUE(static_cast<QCheckBox*>(box->Widget())->isChecked());
  ClickBox();
  EXPECT_EQ(ds.FieldByName("flgW")->AsString(), "0");
  ds.Post();
  EXPECT_EQ(clicks, 2);
  ds.First();
  EXPECT_TRUE(box->Checked());
}

TEST_F(DBCheckBoxTest, AFieldThatCannotChangeKeepsTheBox) {
  ds.FieldByName("flgW")->SetReadOnly(true);
  ClickBox();
  // Control and Qt widget are both asked, because the mouse click toggles the widget before
  // Click() can refuse the change.
  EXPECT_TRUE(box->Checked());
  EXPECT_TRUE(static_cast<QCheckBox*>(box->Widget())->isChecked());
  EXPECT_EQ(ds.State(), db::dsBrowse);
  EXPECT_EQ(ds.FieldByName("flgW")->AsInteger(), 1);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(driver.Beeps(), 1);
}

}  // namespace
}  // namespace ui
