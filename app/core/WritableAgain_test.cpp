// Tables opened while their files could not be written, written after the rights came
// back: every way the program writes a table reaches the files without a restart.
#include "app/core/WritableAgain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/core/DataFolderCheck.h"
#include "app/core/ErrorText.h"
#include "app/core/U_DataPath.h"
#include "app/core/app_testing.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/field.h"

namespace app {
namespace {

using testing::AppFixture;

class WritableAgainTest : public AppFixture {
 protected:
  std::string Refusal(const std::function<void()>& Write) {
    try {
      Write();
    } catch (const std::exception& e) {
      return ErrorText(e);
    }
    return "";
  }
};

// Every way the program writes a table, with the table held open read-only since before
// its files' rights came back (the data module's datasets stay open for the whole run): the
// write is refused while the files are read-only, naming the file, and nothing is written;
// once the rights are back the same write is stored as given, without a restart, and the
// datasets holding the table stand where they stood. The engine keeps the year's files
// read-only for root too when they carry no write bit, so the case needs no other user.
TEST_F(WritableAgainTest, EveryWriteOfATableHeldReadOnlyReachesItsFilesOnceTheRightsAreBack) {
  AddAccount("1100", "普通預金");
  AddAccount("1200", "定期預金");
  AddAccount("1300", "当座預金");
  AddRow("AAA", "Regist2", {{"ID", int32_t(7)}, {"S1", std::string("前の値")}});
  const auto nameOf = [&](const std::string& Code) {
    const auto rows = QueryRows("AAA", "SELECT 科目名 FROM kamoku WHERE code='" + Code + "'");
    return rows.empty() ? std::string("(none)") : rows[0].at("科目名");
  };
  const auto codes = [&] {
    std::string all;
    for (const testing::Row& r : QueryRows("AAA", "SELECT code FROM kamoku ORDER BY code")) all += r.at("code") + " ";
    return all;
  };
  struct Case {
    const char* Name;
    const char* Table;
    TKOLVEXTable* Held;                  // the dataset open read-only (the writer's own or the module's)
    const char* HeldOn;                  // the key it stands on, kept over the write ("" : not looked at)
    std::function<void()> Write;
    std::function<std::string()> Stored;  // what the files hold afterwards
    const char* Before;
    const char* After;
  };
  TKOLVEXTable* kamoku = DM->kamokuTB;
  TKOLVEXTable& other = Table("AAA", "kamoku");
  const Case cases[] = {
      {"an edit through the module's own table", "kamoku", kamoku, "1200",
       [&] {
         kamoku->Edit();
         kamoku->FieldByName("科目名")->SetAsString("定期性預金");
         kamoku->Post();
       },
       [&] { return nameOf("1200"); }, "定期預金", "定期性預金"},
      {"an append", "kamoku", kamoku, "",
       [&] {
         kamoku->Append();
         kamoku->FieldByName("code")->SetAsString("1400");
         kamoku->FieldByName("科目名")->SetAsString("通知預金");
         kamoku->Post();
       },
       [&] { return nameOf("1400"); }, "(none)", "通知預金"},
      {"a delete takes the record the user was on", "kamoku", kamoku, "",
       [&] {
         ASSERT_TRUE(kamoku->FindKey({db::Variant(std::string("1300"))}));
         kamoku->Delete();
       },
       codes, "1100 1200 1300 1400 ", "1100 1200 1400 "},
      {"a settings row of the module", "Regist2", DM->Regist2TB, "",
       [&] {
         TKOLVEXTable& reg = *DM->Regist2TB;
         ASSERT_TRUE(reg.FindKey({db::Variant(int32_t(7))}));
         reg.Edit();
         reg.FieldByName("S1")->SetAsString("新しい値");
         PostSettingsRow(reg);
       },
       [&] { return QueryRows("AAA", "SELECT S1 FROM Regist2 WHERE ID=7")[0].at("S1"); }, "前の値", "新しい値"},
      {"SQL while another dataset holds the table", "kamoku", &other, "1100",
       [&] { Exec("AAA", "UPDATE kamoku SET 科目名='現預金' WHERE code='1100'"); },
       [&] { return nameOf("1100"); }, "普通預金", "現預金"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Held->Close();
    testing::ReadOnlyTableFiles files(DataFolderPath(DataDir), c.Table);
    ASSERT_FALSE(files.Empty());
    c.Held->Open();
    ASSERT_FALSE(c.Held->CanModify());
    if (*c.HeldOn) {
      ASSERT_TRUE(c.Held->FindKey({db::Variant(std::string(c.HeldOn))}));
    }
    const std::string refused = Refusal(c.Write);
    if (db::IsEditMode(c.Held->State())) c.Held->Cancel();
    EXPECT_TRUE(files.NamedIn(refused)) << refused;
    EXPECT_NE(refused.find("読み取り専用"), std::string::npos) << refused;
    EXPECT_EQ(c.Stored(), c.Before);

    files.Restore();
    EXPECT_EQ(Refusal(c.Write), "");
    EXPECT_EQ(c.Stored(), c.After);
    if (*c.HeldOn) {
      EXPECT_EQ(c.Held->FieldByName("code")->AsString(), c.HeldOn);
    }
    c.Held->Close();
  }
}

// Two datasets hold the table read-only, each on its own record; the write through one
// opens both again, each on its record, and writes the record the user was on.
TEST_F(WritableAgainTest, EachDatasetOpenedAgainStandsOnItsOwnRecord) {
  AddAccount("1100", "普通預金");
  AddAccount("1200", "定期預金");
  AddAccount("1300", "当座預金");
  testing::ReadOnlyTableFiles files(DataFolderPath(DataDir), "kamoku");
  TKOLVEXTable& writer = Table("AAA", "kamoku");
  TKOLVEXTable& beside = *DM->kamokuTB;
  for (TKOLVEXTable* t : {&writer, &beside}) t->Open();
  ASSERT_TRUE(writer.FindKey({db::Variant(std::string("1200"))}));
  ASSERT_TRUE(beside.FindKey({db::Variant(std::string("1300"))}));
  files.Restore();
  writer.Edit();
  writer.FieldByName("科目名")->SetAsString("定期性預金");
  writer.Post();
  EXPECT_TRUE(writer.CanModify());
  EXPECT_TRUE(beside.CanModify());
  EXPECT_EQ(writer.FieldByName("code")->AsString(), "1200");
  EXPECT_EQ(beside.FieldByName("code")->AsString(), "1300");

  for (TKOLVEXTable* t : {&writer, &beside}) t->Close();
  EXPECT_EQ(QueryRows("AAA", "SELECT 科目名 FROM kamoku WHERE code='1200'")[0].at("科目名"), "定期性預金");
}

// The refusal of a dataset still read-only once nothing refuses the user: a table a write
// opens again is told to be written again, a dataset asked to read only keeps the advice.
TEST_F(WritableAgainTest, TheRestartIsAdvisedOnlyWhereTheNextWriteDoesNotOpenTheTableAgain) {
  const std::string again = "ファイルやフォルダは今は書き込みできる状態ですので、もう一度実行してください。";
  const std::string restart = "ソフトをいったん終了して起動し直してから";
  const auto told = [](const std::string& DataSet) {
    return ErrorText(rtl::EDatabaseError(DataSet + ": " + db::SDataSetReadOnly));
  };
  DM->kamokuTB->Open();
  EXPECT_NE(told(DM->kamokuTB->Name()).find(again), std::string::npos) << told(DM->kamokuTB->Name());
  EXPECT_EQ(told(DM->kamokuTB->Name()).find(restart), std::string::npos);
  DM->kamokuTB->Close();
  DM->kamokuTB->SetReadOnly(true);
  DM->kamokuTB->Open();
  EXPECT_NE(told(DM->kamokuTB->Name()).find(restart), std::string::npos) << told(DM->kamokuTB->Name());
  DM->kamokuTB->Close();
  DM->kamokuTB->SetReadOnly(false);
}

}  // namespace
}  // namespace app
