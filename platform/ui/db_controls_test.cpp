// Data-aware edit, image, navigator and lookup combo box over the in-memory dataset.
#include "platform/ui/db_controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <fstream>
#include <memory>

#include "platform/dataset/memory_dataset_for_tests.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/ui_test_support.h"
#include "testing/temp_dir.h"

namespace ui {
namespace {

using db::Variant;

// Gives each test three account records reached through one data source, and a form to own the
// controls. Tests move or edit the dataset directly and then look at the control, or work the
// control and then look at the dataset, so both directions of the link are covered.
class DBControlsTest : public testing::UiTest {
 protected:
  DBControlsTest()
      : ds({{"code", db::ftString, 5}, {"name", db::ftString, 40}, {"image1", db::ftGraphic}}) {
    // The dataset is opened before records go in, and First then leaves it on 11100, which the
    // tests take as their starting record. Each record supplies two values for three fields, so
    // image1 starts out empty.
    ds.Open();
    ds.AppendRecord({Variant("11100"), Variant("現金")});
    ds.AppendRecord({Variant("11200"), Variant("普通預金")});
    ds.AppendRecord({Variant("11300"), Variant("定期預金")});
    ds.First();
    source.SetDataSet(&ds);
    form.reset(TForm::Create<TForm>(nullptr));
  }
  // The controls belong to the form and hold links to the data source, so the form goes first,
  // while the source and dataset still exist.
  ~DBControlsTest() override { form.reset(); }

  // Members are destroyed in reverse order of declaration, so the form must stay below the source,
  // and the source below the dataset it points to.
  db::testing::MemoryDataSet ds;
  db::TDataSource source;
  std::unique_ptr<TForm> form;
};

TEST_F(DBControlsTest, EscapeInAnEditWithNothingToTakeBackClosesTheWindow) {
  // The voucher form's line fields kept every Escape, so the form could not be left from
  // a line: the first Escape takes the typing back, the next one closes the window.
  auto* edit = new TDBEdit(form.get());
  edit->SetParent(form.get());
  edit->SetDataSource(&source);
  edit->SetDataField("name");
  int closes = 0;
  // The handler only counts close requests, which lets the test tell an Escape used up by the edit
  // from one that reached the form.
  form->OnClose = [&closes](db::TComponent*, TCloseAction&) { ++closes; };
  form->Show();
  edit->SetFocus();
  edit->SelectAll();
  Type("当座");
  Key(Qt::Key_Escape);
  EXPECT_EQ(edit->Text(), "現金") << "Escape brings the field's value back";
  EXPECT_EQ(closes, 0);
  Key(Qt::Key_Escape);
  EXPECT_EQ(closes, 1) << "nothing left to take back: Escape closes the window";
}

TEST_F(DBControlsTest, EditShowsTypesResetsAndWritesOnExit) {
  auto* edit = new TDBEdit(form.get());
  edit->SetParent(form.get());
  edit->SetDataSource(&source);
  edit->SetDataField("name");
  auto* other = new TEdit(form.get());
  other->SetParent(form.get());
  other->SetTop(30);
  EXPECT_EQ(edit->Text(), "現金");
  // Moving the dataset, with no call on the edit, must be enough to change the text: the link
  // carries the change.
  ds.Next();
  EXPECT_EQ(edit->Text(), "普通預金");

  form->Show();
  edit->SetFocus();
  edit->SelectAll();
  Type("当座");
  EXPECT_EQ(ds.State(), db::dsEdit);
  Key(Qt::Key_Escape);
  EXPECT_EQ(edit->Text(), "普通預金") << "Escape brings the field's value back";

  edit->SelectAll();
  Type("当座預金");
  // Moving the focus is what sends the text to the field. The dataset stays in edit state
  // afterwards, so the record is still posted separately.
  other->SetFocus();
  EXPECT_EQ(ds.FieldByName("name")->AsString(), "当座預金") << "leaving the box writes the field";
  ds.Post();

  // With a dataset that can't be edited, the keystroke must be dropped with a beep, leaving both
  // the text and the browse state as they were.
  ds.readOnly = true;
  edit->SetFocus();
  Type("x");
  EXPECT_EQ(edit->Text(), "当座預金");
  EXPECT_EQ(ds.State(), db::dsBrowse);
  EXPECT_GE(driver.Beeps(), 1);
}

TEST_F(DBControlsTest, RefusedValueShowsTheErrorAndKeepsTheFocus) {
  auto* edit = new TDBEdit(form.get());
  edit->SetParent(form.get());
  edit->SetDataSource(&source);
  edit->SetDataField("code");
  auto* other = new TEdit(form.get());
  other->SetParent(form.get());
  other->SetTop(30);
  // The check runs when the field is assigned, not while typing, so "12" can be typed freely and
  // is turned down only when Tab tries to leave the box.
  ds.FieldByName("code")->OnValidate = [](db::TField& f) {
    if (f.AsString().size() != 5) throw rtl::EDatabaseError("科目コードは5桁です");
  };
  form->Show();
  edit->SetFocus();
  edit->SelectAll();
  Type("12");
  Key(Qt::Key_Tab);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "科目コードは5桁です");
  EXPECT_TRUE(edit->Focused()) << "the refused box keeps the focus";
  EXPECT_EQ(edit->Text(), "12") << "and what was typed";
  EXPECT_EQ(ds.FieldByName("code")->AsString(), "11100");
  EXPECT_EQ(edit->SelText(), "12") << "selected for retyping";
  // The refused "12" is still selected, so these digits replace it. Without the selection the text
  // would begin with "12" and the five-byte field would refuse the last digits.
  Type("12345");
  Key(Qt::Key_Tab);
  EXPECT_TRUE(other->Focused());
  EXPECT_EQ(ds.FieldByName("code")->AsString(), "12345");
  ds.FieldByName("code")->OnValidate = nullptr;
}

TEST_F(DBControlsTest, ImageLoadsABitmapIntoTheBlobAndClearsIt) {
  testing_support::TempDir dir;
  QImage bmp(8, 6, QImage::Format_RGB32);
  bmp.fill(Qt::red);
  ASSERT_TRUE(bmp.save(QString::fromStdString(dir.file("seal.bmp")), "BMP"));
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // LoadFromFile reads it.
  std::ofstream(dir.file("notes.txt")) << "not a picture";

  auto* image = new TDBImage(form.get());
  image->SetParent(form.get());
  image->SetDataSource(&source);
  image->SetDataField("image1");
  EXPECT_FALSE(image->HasPicture());
  image->LoadFromFile(dir.file("seal.bmp"));
  ds.Post();
  EXPECT_TRUE(image->HasPicture());
  std::string stored = ds.FieldByName("image1")->AsString();
  // A BMP file begins with the letters BM, so this shows that the field holds the picture in BMP
  // form.
  EXPECT_EQ(stored.substr(0, 2), "BM");

  EXPECT_THROW(image->LoadFromFile(dir.file("notes.txt")), rtl::Exception);
  EXPECT_EQ(ds.FieldByName("image1")->AsString(), stored) << "a failed load changes nothing";

  // The second record has no image, so the control must drop the picture on moving there and show
  // it again on moving back.
  ds.Next();
  EXPECT_FALSE(image->HasPicture());
  ds.First();
  EXPECT_TRUE(image->HasPicture());
  image->ClearPicture();
  ds.Post();
  EXPECT_TRUE(ds.FieldByName("image1")->IsNull());
  EXPECT_FALSE(image->HasPicture());
}

TEST_F(DBControlsTest, NavigatorMovesAndAsksBeforeDeleting) {
  auto* nav = new TDBNavigator(form.get());
  nav->SetParent(form.get());
  nav->SetDataSource(&source);
  nav->SetVisibleButtons({nbFirst, nbPrior, nbNext, nbLast, nbDelete});
  // Hints are placed by button number: nbNext is 2, so this sets the third entry, and the change
  // must reach the button at once.
  nav->Hints().Put(nbNext, "次の伝票");
  EXPECT_EQ(nav->Button(nbNext)->Hint(), "次の伝票");
  EXPECT_FALSE(nav->Button(nbPost)->Visible());
  EXPECT_FALSE(nav->Button(nbPrior)->Enabled()) << "at the first record";
  std::vector<TNavigateBtn> clicked;
  nav->OnClick = [&](db::TComponent*, TNavigateBtn b) { clicked.push_back(b); };
  nav->BtnClick(nbLast);
  EXPECT_EQ(ds.FieldByName("code")->AsString(), "11300");
  EXPECT_FALSE(nav->Button(nbNext)->Enabled());
  // The answer is set up before the click because the confirmation box opens and closes inside
  // BtnClick.
  driver.AnswerBox(mrCancel);
  nav->BtnClick(nbDelete);
  EXPECT_EQ(ds.RecordsStored(), 3);
  driver.AnswerBox(mrOk);
  nav->BtnClick(nbDelete);
  EXPECT_EQ(ds.RecordsStored(), 2);
  // OnClick fires for both deletes, including the one cancelled at the box, so a handler can't
  // take an nbDelete click as proof that a record has gone.
  EXPECT_EQ(clicked, (std::vector<TNavigateBtn>{nbLast, nbDelete, nbDelete}));
}

TEST_F(DBControlsTest, LookupComboShowsTwoColumnsAndWritesTheKey) {
  db::testing::MemoryDataSet vouchers({{"Lcode", db::ftString, 5}});
  vouchers.Open();
  vouchers.AppendRecord({Variant("11100")});
  db::TDataSource voucherSource;
  voucherSource.SetDataSet(&vouchers);

  auto* combo = new TDBLookupComboBox(form.get());
  combo->SetParent(form.get());
  combo->SetListSource(&source);
  combo->SetKeyField("code");
  combo->SetListField("code;name");
  // The index counts from 0 within "code;name", so 1 makes the closed box show the name while the
  // key remains the code.
  combo->SetListFieldIndex(1);
  combo->SetDataSource(&voucherSource);
  combo->SetDataField("Lcode");
  // The list dataset is moved off its first record so that the position check after ReloadList
  // means something. It also shows that the box follows the voucher's key, 11100, and not the
  // list's current record, 11200.
  ds.Next();
  combo->ReloadList();
  EXPECT_EQ(ds.FieldByName("code")->AsString(), "11200") << "reading the list keeps its position";
  ASSERT_EQ(combo->RowCount(), 3);
  EXPECT_EQ(combo->ListText(2, 0), "11300");
  EXPECT_EQ(combo->ListText(2, 1), "定期預金");
  EXPECT_EQ(combo->Text(), "現金") << "the key of the field shows its name";

  int closeUps = 0;
  combo->OnCloseUp = [&](db::TComponent*) { ++closeUps; };
  // Rows count from 0, so row 1 is 11200. The choice reaches the voucher field at once, without a
  // Post.
  combo->SelectRow(1);
  EXPECT_EQ(combo->KeyValue(), Variant("11200"));
  EXPECT_EQ(combo->Text(), "普通預金");
  EXPECT_EQ(vouchers.FieldByName("Lcode")->AsString(), "11200");
  EXPECT_EQ(closeUps, 1);
  combo->SetKeyValue(db::Variant::Null());
  EXPECT_EQ(combo->Text(), "");
  // The voucher dataset and its source are locals that end before the fixture's form does, so the
  // pending edit is dropped and the combo unlinked while they still exist.
  vouchers.Cancel();
  combo->SetDataSource(nullptr);
}

TEST_F(DBControlsTest, LookupComboDropsDownTheRowsItIsGiven) {
  db::testing::MemoryDataSet accounts({{"code", db::ftString, 5}});
  accounts.Open();
  // Thirty records, 10000 to 10029, are more than either row limit tested, so the limit and not
  // the length of the list decides the height.
  for (int i = 0; i < 30; ++i) accounts.AppendRecord({Variant(std::to_string(10000 + i))});
  db::TDataSource accountSource;
  accountSource.SetDataSet(&accounts);
  auto* combo = new TDBLookupComboBox(form.get());
  combo->SetParent(form.get());
  combo->SetListSource(&accountSource);
  combo->SetKeyField("code");
  form->Show();
  auto* box = qobject_cast<QComboBox*>(combo->Widget());
  ASSERT_NE(box, nullptr);
  // The rows the open list shows: its height over one row's.
  auto rowsShown = [&] {
    // The popup has to be open for its view to have a real height. Whole-number division ignores a
    // partly visible row, and a row height of 0 gives 0 instead of a division by zero.
    box->showPopup();
    QAbstractItemView* view = box->view();
    const int row = view->visualRect(view->model()->index(0, 0)).height();
    const int shown = row > 0 ? view->viewport()->height() / row : 0;
    box->hidePopup();
    return shown;
  };
  EXPECT_EQ(combo->DropDownRows(), 7);
  EXPECT_EQ(rowsShown(), 7);
  combo->SetDropDownRows(20);
  EXPECT_EQ(rowsShown(), 20);
  EXPECT_EQ(combo->RowCount(), 30);
}

// ---- what a data-aware edit takes from the keyboard

struct TypedCase {
  // Printed when a check fails, to tell which row of the table it was.
  const char* what;
  db::TFieldType type;
  int size;
  // The value already in the record; typing must replace it, not add to it.
  double start;
  const char* typed;
  double stored;
  int beeps;  // characters refused
};

// Runs one test body for each row of the table. It doesn't use the three-account fixture because
// the field type changes from row to row.
class DBEditTypingTest : public testing::UiTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(DBEditTypingTest, TabInTypeTabOutStoresWhatWasTyped) {
  const TypedCase& c = GetParam();
  db::testing::MemoryDataSet amounts({{"amount", c.type, c.size}});
  amounts.Open();
  amounts.AppendRecord({Variant(c.start)});
  db::TDataSource src;
  src.SetDataSet(&amounts);
  // Declared after the dataset and source, so it is destroyed before them.
  std::unique_ptr<TForm> form(TForm::Create<TForm>(nullptr));
  auto* before = new TEdit(form.get());
  before->SetParent(form.get());
  auto* edit = new TDBEdit(form.get());
  edit->SetParent(form.get());
  edit->SetTop(30);
  edit->SetDataSource(&src);
  edit->SetDataField("amount");
  auto* after = new TEdit(form.get());
  after->SetParent(form.get());
  after->SetTop(60);
  form->Show();
  // Focus starts in the box before, so that the edit is entered by a real Tab. Entering selects
  // the old value, and the typed characters then replace it.
  before->SetFocus();
  Key(Qt::Key_Tab);
  ASSERT_TRUE(edit->Focused());
  Type(QString::fromUtf8(c.typed));
  Key(Qt::Key_Tab);
  EXPECT_TRUE(after->Focused());
  // Read as a float for every field type, so one expected column serves money, integers, BCD and
  // large integers alike.
  EXPECT_DOUBLE_EQ(amounts.FieldByName("amount")->AsFloat(), c.stored) << c.what;
  EXPECT_EQ(driver.Beeps(), c.beeps) << c.what;
  // A refused character may only beep. A message box would mean that the remaining text failed to
  // convert on leaving.
  EXPECT_TRUE(driver.Boxes().empty()) << c.what;
  amounts.Cancel();
  edit->SetDataSource(nullptr);
}

// Refused characters are skipped and the rest kept: "-1-200" loses its second sign and stores
// -1200 with one beep, and "12.5" in a money field loses the point and stores 125. Separators are
// accepted without a beep and don't affect the value. 3000000000 is above 2147483647, the largest
// signed 32-bit number.
INSTANTIATE_TEST_SUITE_P(
    Amounts, DBEditTypingTest,
    ::testing::Values(
        // Shown as "¥1,000"; entering shows 1000 selected, so typing replaces it.
        TypedCase{"money replaced", db::ftCurrency, 0, 1000, "2500", 2500, 0},
        TypedCase{"money with separators", db::ftCurrency, 0, 1000, "1,234,567", 1234567, 0},
        TypedCase{"money refuses letters", db::ftCurrency, 0, 1000, "25a00", 2500, 1},
        TypedCase{"money negative, one sign", db::ftCurrency, 0, 0, "-1-200", -1200, 1},
        TypedCase{"yen have no decimals", db::ftCurrency, 0, 0, "12.5", 125, 1},
        TypedCase{"integer", db::ftInteger, 0, 7, "1x2", 12, 1},
        TypedCase{"float with decimals", db::ftFloat, 0, 1.5, "1234.56", 1234.56, 0},
        TypedCase{"float, one decimal point", db::ftFloat, 0, 0, "1.2.3", 1.23, 1},
        TypedCase{"bcd", db::ftBCD, 2, 10, "99.25", 99.25, 0},
        TypedCase{"largeint past 32 bits", db::ftLargeint, 0, 0, "3000000000", 3000000000.0, 0}));

TEST_F(DBControlsTest, TextFieldTakesWhatItCanStoreAndRefusesALongPaste) {
  // 40 bytes hold 13 three-byte characters: typing stops there instead of the field
  // cutting the text when the record is written.
  auto* edit = new TDBEdit(form.get());
  edit->SetParent(form.get());
  edit->SetDataSource(&source);
  edit->SetDataField("name");
  auto* other = new TEdit(form.get());
  other->SetParent(form.get());
  other->SetTop(30);
  form->Show();
  edit->SetFocus();
  EXPECT_EQ(edit->SelText(), "現金") << "entering selects the whole text";
  Type("一二三四五六七八九十一二三四五六七八九十");
  EXPECT_EQ(edit->Text(), "一二三四五六七八九十一二三");
  // Twenty characters are typed and thirteen fit, 39 of the 40 bytes, so the other seven are
  // refused with one beep each.
  EXPECT_EQ(driver.Beeps(), 7);
  other->SetFocus();
  EXPECT_EQ(ds.FieldByName("name")->AsString(), "一二三四五六七八九十一二三");

  edit->SetFocus();
  Type("普通");
  // Beeps add up over the whole test, so the paste is measured against the count so far.
  int beeps = driver.Beeps();
  // Fourteen characters take 42 bytes, and with the 6 bytes of "普通" would need 48. The later paste
  // of "預金" brings the total to 12 and fits.
  QApplication::clipboard()->setText("預金預金預金預金預金預金預金");
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit->Text(), "普通") << "a paste that does not fit is refused whole";
  EXPECT_EQ(driver.Beeps(), beeps + 1);
  QApplication::clipboard()->setText("預金");
  Key(Qt::Key_V, Qt::ControlModifier);
  other->SetFocus();
  EXPECT_EQ(ds.FieldByName("name")->AsString(), "普通預金");
  ds.Post();
}

TEST_F(DBControlsTest, SignAloneIsRefusedInJapaneseAndKeepsTheFocus) {
  db::testing::MemoryDataSet amounts({{"amount", db::ftCurrency}});
  amounts.Open();
  amounts.AppendRecord({Variant(500.0)});
  db::TDataSource src;
  src.SetDataSet(&amounts);
  // The label appears in the refusal message, so the user sees this name and not "amount".
  amounts.FieldByName("amount")->SetDisplayLabel("金額");
  auto* edit = new TDBEdit(form.get());
  edit->SetParent(form.get());
  edit->SetDataSource(&src);
  edit->SetDataField("amount");
  auto* other = new TEdit(form.get());
  other->SetParent(form.get());
  other->SetTop(30);
  form->Show();
  edit->SetFocus();
  // A lone sign has to be accepted while typing, since it may begin a negative number. It can be
  // judged only on leaving, when no digits have followed.
  Type("-");
  Key(Qt::Key_Tab);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "「-」は金額に入力できる数値ではありません。");
  EXPECT_TRUE(edit->Focused());
  // The failed conversion must leave the old amount in place, neither cleared nor set to 0.
  EXPECT_DOUBLE_EQ(amounts.FieldByName("amount")->AsFloat(), 500);
  amounts.Cancel();
  edit->SetDataSource(nullptr);
}

}  // namespace
}  // namespace ui
