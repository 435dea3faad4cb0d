// The schema form: empty folders get every table with widened text columns, a second
// opening changes nothing, old layouts are rebuilt keeping their rows (and survive a
// failed rebuild), and the one-off corrections and edition branches.
#include "app/core/U_MakeTable.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/YearHold.h"
#include "app/core/app_testing.h"
#include "engine/components/index_defs.h"
#include "engine/components/session.h"
#include "platform/dataset/strings.h"
#include "platform/rtl/strings.h"

namespace app {
namespace {

using testing::AppFixture;
using testing::Row;

// Shared ground for the tests. The bodies find the three databases HM, AAA and WWW already filled
// with tables, so a test about an old layout first drops the current table, puts the old one in
// its place and then calls the Mk method again.
class MakeTableTest : public AppFixture {
 protected:
  // Every table of a database: its fields (name, type, size), its indexes and its rows.
  std::string Snapshot(const std::string& Database) {
    db::TStringList names;
    // The list comes from the database and not from a fixed set of names, so a table left behind
    // by a rebuild, such as one under BackupName, also changes the snapshot.
    DM->KOLVEXSession1->GetTableNames(Database, names);
    std::string out;
    for (int i = 0; i < names.Count(); ++i) {
      TKOLVEXTable& t = Table(Database, names[i]);
      t.Open();
      out += "[" + names[i] + "]";
      for (int f = 0; f < t.FieldDefs().Count(); ++f) {
        const auto* d = t.FieldDefs()[f];
        out += " " + d->Name() + ":" + std::to_string(int(d->DataType())) + ":" +
               std::to_string(d->Size());
      }
      // The index definitions are read afresh, so an index lost or added between two snapshots
      // shows in the text.
      t.UpdateIndexDefs();
      for (int x = 0; x < t.IndexDefs().Count(); ++x)
        out += " idx " + t.IndexDefs()[x]->Name() + "(" + t.IndexDefs()[x]->Fields() + ")";
      // Rows are taken in the table's own order, so a changed row order counts as a difference
      // too.
      for (t.First(); !t.Eof(); t.Next()) {
        out += "\n ";
        for (db::TField* f : t.Fields().List()) out += f->AsString() + "|";
      }
      out += "\n";
      t.Close();
    }
    return out;
  }

  // A year header of the old layout: 法人名 of the old width, one seal and one image.
  void MakeOldHead(const std::string& Database) {
    // IF EXISTS lets the helper run whether or not the folder has a header; the current Head,
    // where there is one, makes way for the old layout.
    Exec(Database, "DROP TABLE IF EXISTS \"Head\"");
    // The text columns are 120 wide where the current script gives 300, and the PM columns stop at
    // PM1. TableFieldSize and TableHasField can therefore tell the old layout from the new one.
    Exec(Database,
         "CREATE TABLE \"Head\" (\"法人名\" VARCHAR(120), \"施設名\" VARCHAR(120), "
         "\"会計期首\" DATE, \"PM1\" INTEGER, \"職印１\" VARCHAR(36), \"chk1\" BOOLEAN, "
         "\"image1\" BLOB, PRIMARY KEY (\"RecordID\") COMPRESS NONE LOCALE CODE 0 "
         "USER MAJOR VERSION 1)");
  }

  // Two KB of every byte value, zero bytes included.
  static std::string Image() {
    std::string bytes;
    // 7 and 256 have no common factor, so 256 steps in a row give each byte value once, and 2048
    // steps go round eight times. The bytes start 3, 10, 17; the first zero comes at i = 219,
    // where 7 * 219 + 3 = 1536 = 6 * 256. A copy that stops at a zero byte would come out short.
    for (int i = 0; i < 2048; ++i) bytes += static_cast<char>((i * 7 + 3) % 256);
    return bytes;
  }

  // Gives a value to each column MakeOldHead declares, so a column the rebuild fails to carry over
  // shows up as an empty one. Each Variant has the type of its column: date, integer, boolean and
  // bytes beside the texts.
  void AddOldHeadRow(const std::string& Database, const std::string& Name) {
    AddRow(Database, "Head",
           {{"法人名", Name},
            {"施設名", std::string("本部")},
            {"会計期首", db::Variant::Date(rtl::EncodeDate(2021, 4, 1))},
            {"PM1", int32_t(1)},
            {"職印１", std::string("理事長")},
            {"chk1", true},
            {"image1", db::Variant::Bytes(Image())}});
  }

  // Holds only columns that both the old and the current Head have, so one reader serves before
  // and after a rebuild.
  struct HeadRow {
    std::string name, seal, image;
    double start;
    int pm1;
    bool chk1;
  };
  // Reads Head without setting an order; the tests with two rows expect them in the order they
  // were added.
  std::vector<HeadRow> HeadRows(const std::string& Database) {
    TKOLVEXTable& t = Table(Database, "Head");
    t.Open();
    std::vector<HeadRow> rows;
    for (t.First(); !t.Eof(); t.Next())
      rows.push_back({t.FieldByName("法人名")->AsString(), t.FieldByName("職印１")->AsString(),
                      t.FieldByName("image1")->AsString(),
                      t.FieldByName("会計期首")->AsDateTime(), t.FieldByName("PM1")->AsInteger(),
                      t.FieldByName("chk1")->AsBoolean()});
    t.Close();
    return rows;
  }
};

// Calls no Mk method itself: the tables must be there from the fixture's preparation, and without
// a single message box.
TEST_F(MakeTableTest, EmptyFoldersGetEveryTableOfTheScripts) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> folders = {
      {"HM", {"headM", "PathRec", "Regist"}},
      {"AAA",
       {"BUMON", "denpyou1", "Head", "hojokamoku", "kamoku", "kamoku2", "kamoku3", "kariire",
        "Mhojokamoku", "Mkamoku", "Mkamoku2", "Regist2", "zaisan", "anbunwari", "Convhojokamoku",
        "Convkamoku", "Convkamoku2", "ConvBUMON", "yosancyuki", "syohizei"}},
      {"WWW",
       {"BUMON",   "denpyou1", "denpyou1B", "DMem",      "DMemH",   "Fkihonkin", "Head",
        "hojokamoku", "InputMoto", "kamoku", "kamoku2", "kamoku3", "kessansyo1", "meisaiS",
        "Mkamoku", "Mkamoku2", "TEKIYOU",   "utiwake",   "utiwake2", "wdenpyo",   "WK05",
        "wkdenpyo", "WKTBL",   "WKTBL0",    "WKTBL1",    "Wktbl4",  "WTBL",      "WTBL10",
        "WTBL2",   "WTBL2B",   "WTBL8",     "WTBL9",     "Mhojokamoku"}}};
  for (const auto& [database, tables] : folders)
    for (const std::string& t : tables) EXPECT_TRUE(TableExists(database, t)) << database << " " << t;
  // The folders are the ones the globals name.
  EXPECT_TRUE(std::filesystem::exists(program.path() / "HeadM.dat"));
  // The year tables lie directly in the data folder, while the work tables lie in WKData under the
  // program folder.
  EXPECT_TRUE(std::filesystem::exists(data.path() / "denpyou1.dat"));
  EXPECT_TRUE(std::filesystem::exists(program.path() / "WKData" / "TEKIYOU.dat"));
  EXPECT_TRUE(driver.Boxes().empty());
}

// The sizes follow WidenedTextSize: a design width of 5 gives 15 and 100 gives 300. Tripling
// reaches 510 at width 170, so from 171 on the limit of 512 applies, as for BUMON.Path.
TEST_F(MakeTableTest, TextColumnsAreThreeTimesTheDesignWidth) {
  struct Case {
    const char *database, *table, *field;
    int size;
  } cases[] = {
      {"HM", "headM", "法人名", 300},     {"HM", "Regist", "S1", 300},
      {"HM", "PathRec", "会計年度", 150}, {"AAA", "Head", "法人名", 300},
      {"AAA", "Head", "職印１", 36},      {"AAA", "BUMON", "Path", 512},  // at most the limit
      {"AAA", "BUMON", "S5", 30},         {"AAA", "kamoku", "code", 15},
      {"AAA", "syohizei", "zeimei", 60},  {"AAA", "Regist2", "S20", 150},
      {"AAA", "kamoku3", "科目名", 120},  {"WWW", "wkdenpyo", "Lcode", 15},
      {"WWW", "WTBL2B", "tekiyou1", 246}, {"WWW", "TEKIYOU", "摘要名", 180},
      {"WWW", "kamoku3", "科目名", 120},  {"WWW", "denpyou1B", "tekiyou2", 120},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TableFieldSize(c.database, c.table, c.field), c.size)
        << c.database << " " << c.table << "." << c.field;
}

TEST_F(MakeTableTest, AddedColumnsStandAtTheEndOfTheirTables) {
  for (const char* database : {"AAA", "WWW"}) {
    for (const char* table : {"kamoku", "kamoku2"}) {
      TKOLVEXTable& t = Table(database, table);
      // The table is not opened here; Update loads the field definitions that the count and the
      // indexes below rely on.
      t.FieldDefs().Update();
      const int n = t.FieldDefs().Count();
      // The checks below index from n - 3, so a shorter list must end the test here.
      ASSERT_GE(n, 3);
      EXPECT_EQ(t.FieldDefs()[n - 3]->Name(), "FlgM") << database << " " << table;
      EXPECT_EQ(t.FieldDefs()[n - 2]->Name(), "FlgN");
      EXPECT_EQ(t.FieldDefs()[n - 1]->Name(), "FlgP");
    }
  }
  // For these tables only the presence of the field is checked, not its place.
  for (const char* table : {"Mkamoku", "Mkamoku2"}) EXPECT_TRUE(TableHasField("AAA", table, "FlgP"));
  for (const char* database : {"AAA", "WWW"})
    for (const char* field : {"FlgK", "FlgL", "FlgM", "残高合計"})
      EXPECT_TRUE(TableHasField(database, "kamoku3", field)) << database << " " << field;
  TKOLVEXTable& journal = Table("WWW", "denpyou1");
  journal.UpdateIndexDefs();
  EXPECT_EQ(journal.IndexDefs().Find("hizuke")->Fields(), "hizuke;SNo;Sub_No");
}

TEST_F(MakeTableTest, NewFolderGetsTheFifteenTaxClasses) {
  const std::vector<Row> rows =
      QueryRows("AAA", "SELECT zeiID, zeimei, zeiritu, kubun, P1, P2, P3, P4, P5, S1 FROM syohizei ORDER BY zeiID");
  // Three rates with five classes each. The loop below indexes rows up to 14, so any other count
  // must stop the test first.
  ASSERT_EQ(rows.size(), 15u);
  // The position in this list is the row's kubun, 0 to 4.
  const char* const names[] = {"非課税科目", "課税科目", "課税個別対応科目", "使途特定の特定収入",
                               "使途不特定の特定収入"};
  struct Rate {
    int first;
    const char *rate, *p1, *p2, *p3, *p4;
  } rates[] = {{0, "1.05", "105", "4", "25", "100"},
               {10, "1.08", "108", "6.3", "17", "63"},
               {20, "1.1", "110", "7.8", "22", "78"}};
  int i = 0;
  for (const Rate& r : rates) {
    // i runs on through all three rates while k starts again. With first = 10 and k = 3, i is 8,
    // and the row must have zeiID 13, kubun 3, the name 使途特定の特定収入 and the rate 1.08.
    for (int k = 0; k < 5; ++k, ++i) {
      const Row& row = rows[i];
      EXPECT_EQ(row.at("zeiID"), std::to_string(r.first + k));
      // Only the name is trimmed on the right, so trailing blanks in the stored text do not
      // matter.
      EXPECT_EQ(rtl::TrimRight(row.at("zeimei")), names[k]);
      EXPECT_EQ(row.at("zeiritu"), r.rate);
      EXPECT_EQ(row.at("kubun"), std::to_string(k));
      EXPECT_EQ(row.at("P1"), r.p1);
      EXPECT_EQ(row.at("P2"), r.p2);
      EXPECT_EQ(row.at("P3"), r.p3);
      EXPECT_EQ(row.at("P4"), r.p4);
      // P5 and S1 must read as empty text, not as 0.
      EXPECT_EQ(row.at("P5"), "");
      EXPECT_EQ(row.at("S1"), "");
    }
  }
}

TEST_F(MakeTableTest, SecondOpeningChangesNothing) {
  AddAccount("11100", "現金");
  // This name already has the spelling that CorrectRentNames leaves behind, so the correction
  // finds nothing to change.
  AddAccount("52300", "建物賃借料");
  AddDepartment(1, "本部", true);
  AddRow("AAA", "Head", {{"法人名", std::string("宗教法人 テスト")}});
  // Taken after the rows are added, so the comparison covers data as well as layout. A needless
  // rebuild would show even if it copied each row faithfully, because it leaves a backup table.
  const std::string hm = Snapshot("HM"), aaa = Snapshot("AAA"), www = Snapshot("WWW");
  MakeTable->MkheadM();
  MakeTable->MkTableA();
  MakeTable->MkTableW();
  EXPECT_EQ(Snapshot("HM"), hm);
  EXPECT_EQ(Snapshot("AAA"), aaa);
  EXPECT_EQ(Snapshot("WWW"), www);
  EXPECT_TRUE(driver.Boxes().empty());
}

TEST_F(MakeTableTest, OldHeadIsRebuiltWiderKeepingEveryValueAndItsImage) {
  MakeOldHead("AAA");
  AddOldHeadRow("AAA", "宗教法人　明星寺");
  MakeTable->MkTableA();

  EXPECT_EQ(TableFieldSize("AAA", "Head", "法人名"), 300);
  // PM10 is not in the old layout, so its presence shows that Head was created again from the
  // current script and not just widened.
  EXPECT_TRUE(TableHasField("AAA", "Head", "PM10"));
  const std::vector<HeadRow> rows = HeadRows("AAA");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "宗教法人　明星寺");
  EXPECT_EQ(rows[0].seal, "理事長");
  // Compares length and bytes, zero bytes included, since std::string does not end at a zero.
  EXPECT_EQ(rows[0].image, Image());
  EXPECT_EQ(rows[0].start, rtl::EncodeDate(2021, 4, 1));
  EXPECT_EQ(rows[0].pm1, 1);
  EXPECT_TRUE(rows[0].chk1);
  // The old table stays as the backup until Head's next good rebuild.
  EXPECT_TRUE(TableExists("AAA", TMakeTable::BackupName("Head")));
  EXPECT_FALSE(TableExists("AAA", TMakeTable::PendingName("Head")));
  EXPECT_TRUE(driver.Boxes().empty());
}

TEST_F(MakeTableTest, FailedCopyLeavesTheOldTableCompleteUnderItsName) {
  MakeOldHead("AAA");
  AddOldHeadRow("AAA", "宗教法人　一");
  AddOldHeadRow("AAA", "宗教法人　二");
  int rows = 0;
  // The hook counts how often the copy reaches its point and throws the second time, so the
  // rebuild breaks off in the middle of the two rows.
  FailurePoint = [&](const std::string& point) {
    if (point == "CopyRowsByName" && ++rows == 2) throw rtl::Exception("disk full");
  };
  MakeTable->MkTableA();
  // One failure must give one message, and it must carry the text of the exception.
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_NE(driver.Boxes()[0].Text.find("disk full"), std::string::npos);

  EXPECT_EQ(TableFieldSize("AAA", "Head", "法人名"), 120);
  // Both rows must be back, also the one the copy had already dealt with: the old table itself
  // returns, not a partly filled new one.
  std::vector<HeadRow> kept = HeadRows("AAA");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, "宗教法人　一");
  EXPECT_EQ(kept[1].name, "宗教法人　二");
  EXPECT_EQ(kept[1].image, Image());
  EXPECT_FALSE(TableExists("AAA", TMakeTable::PendingName("Head")));

  // The next opening rebuilds it with nothing lost.
  FailurePoint = nullptr;
  // With the hook removed, the same call succeeds; the failed attempt must leave nothing that
  // blocks a later rebuild.
  MakeTable->MkTableA();
  EXPECT_EQ(TableFieldSize("AAA", "Head", "法人名"), 300);
  kept = HeadRows("AAA");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].name, "宗教法人　二");
  EXPECT_EQ(kept[1].image, Image());
}

// Another program (a process of its own) that has the year open keeps the rebuild out:
// the old table stays whole under its name and the user is told why; once the other has
// left, the next opening rebuilds it.
TEST_F(MakeTableTest, AnotherProgramInTheYearKeepsTheRebuildOut) {
  MakeOldHead("AAA");
  AddOldHeadRow("AAA", "宗教法人　一");
  // This program lets go of its own datasets first, so that the other program is the one holding
  // the year.
  DM->KOLVEXDatabase1->CloseDataSets();
  const std::string folder = DM->KOLVEXDatabase1->GetDirectory();
  testing::OtherProgramInYear other(folder);
  // Without the other program really inside, the rebuild would simply succeed and the test would
  // show nothing.
  ASSERT_TRUE(other.In());
  MakeTable->MkTableA();
  EXPECT_EQ(other.Leave(), 0);
  // Guards back() below. The number of messages is left open; only the last one is compared.
  ASSERT_FALSE(driver.Boxes().empty());
  // The first line names the table, the second gives the reason for this folder.
  EXPECT_EQ(driver.Boxes().back().Text, "テーブル「Head」を新しい形式に変換できませんでした。\r\n" + YearInUseText(folder));
  EXPECT_EQ(TableFieldSize("AAA", "Head", "法人名"), 120);
  ASSERT_EQ(HeadRows("AAA").size(), 1u);
  EXPECT_FALSE(TableExists("AAA", TMakeTable::PendingName("Head")));

  // The other program has left by now, so the same call must go through with the row kept.
  MakeTable->MkTableA();
  EXPECT_EQ(TableFieldSize("AAA", "Head", "法人名"), 300);
  ASSERT_EQ(HeadRows("AAA").size(), 1u);
  EXPECT_EQ(HeadRows("AAA")[0].name, "宗教法人　一");
}

TEST_F(MakeTableTest, RebuildInterruptedByACrashIsUndoneAtTheNextOpening) {
  // A crash after the new zaisan was created and before its rows were back.
  AddRow("AAA", "zaisan", {{"code", std::string("11100")}, {"科目名", std::string("現金")}});
  TKOLVEXTable& zaisan = Table("AAA", "zaisan");
  // Puts the folder into the state between two steps of Rebuild: the full old table is under
  // XXXX_zaisan_new, and a new, empty zaisan stands under the real name.
  zaisan.RenameTable(TMakeTable::PendingName("zaisan"));
  // This zaisan has no 科目名 and no rows, so the query below can find 現金 only if the renamed table
  // has taken its name back.
  Exec("AAA", "CREATE TABLE \"zaisan\" (\"code\" VARCHAR(15), \"kin1\" MONEY, "
              "PRIMARY KEY (\"code\"))");
  MakeTable->MkTableA();
  const std::vector<Row> rows = QueryRows("AAA", "SELECT code, 科目名 FROM zaisan");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("科目名"), "現金");
  // The pending name must be free again, since it marks a rebuild still under way.
  EXPECT_FALSE(TableExists("AAA", TMakeTable::PendingName("zaisan")));
}

TEST_F(MakeTableTest, RegistWithTheOldTextWidthIsRebuiltKeepingItsRows) {
  Exec("HM", "DROP TABLE \"Regist\"");
  Exec("HM", "CREATE TABLE \"Regist\" (\"ID\" INTEGER, \"S1\" VARCHAR(150), \"P1\" INTEGER, "
             "\"D1\" DATE, PRIMARY KEY (\"ID\") COMPRESS FULL)");
  // The two rows fill different columns: 101 has S1 and P1, 220 has only D1. Together they check
  // text, number and date, and that unset fields do not stop the copy.
  AddRow("HM", "Regist", {{"ID", int32_t(101)}, {"S1", std::string("領収書")}, {"P1", int32_t(1)}});
  AddRow("HM", "Regist", {{"ID", int32_t(220)}, {"D1", db::Variant::Date(rtl::EncodeDate(2022, 3, 31))}});
  MakeTable->MkheadM();
  EXPECT_EQ(TableFieldSize("HM", "Regist", "S1"), 300);
  const std::vector<Row> rows = QueryRows("HM", "SELECT ID, S1, P1, D1 FROM Regist ORDER BY ID");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("S1"), "領収書");
  EXPECT_EQ(rows[0].at("P1"), "1");
  EXPECT_EQ(rows[1].at("D1"), "2022/03/31");
}

TEST_F(MakeTableTest, CopyRowsByNameTellsTheFieldItCannotSetAndGoesOn) {
  // n is text here and a number in dst, x exists only here and y only in dst. Fields without a
  // partner must be passed over without a message.
  Exec("AAA", "CREATE TABLE \"src\" (\"code\" VARCHAR(15), \"n\" VARCHAR(30), \"x\" INTEGER, "
              "PRIMARY KEY (\"code\"))");
  Exec("AAA", "CREATE TABLE \"dst\" (\"code\" VARCHAR(15), \"n\" INTEGER, \"y\" INTEGER, "
              "PRIMARY KEY (\"code\"))");
  AddRow("AAA", "src", {{"code", std::string("A")}, {"n", std::string("12")}, {"x", int32_t(5)}});
  AddRow("AAA", "src", {{"code", std::string("B")}, {"n", std::string("十二")}, {"x", int32_t(6)}});
  // Row B counts as appended although its n could not be set: 十二 does not convert to a number,
  // while 12 does.
  EXPECT_EQ(MakeTable->CopyRowsByName("src", "dst"), 2);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  // The box holds just the field's name, and there is one for the one bad value.
  EXPECT_EQ(driver.Boxes()[0].Text, "n");
  const std::vector<Row> rows = QueryRows("AAA", "SELECT code, n FROM dst ORDER BY code");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("n"), "12");
  EXPECT_EQ(rows[1].at("code"), "B");
  // The field that could not be set stays empty; it does not take over the 12 of the row before.
  EXPECT_EQ(rows[1].at("n"), "");
}

TEST_F(MakeTableTest, BuildingRentIsRenamedAndNothingElse) {
  AddAccount("52300", "建物貸借料");
  // Has the same 貸借料 but follows 土地, so it must stay. The correction has to match 建物 as well.
  AddAccount("52310", "土地貸借料");
  AddAccount("52320", "建物貸借料（車庫）");
  AddRow("AAA", "kamoku2", {{"SNo", int32_t(1)}, {"科目名", std::string("建物貸借料支出")}});
  MakeTable->MkTableA();
  const std::vector<Row> rows = QueryRows("AAA", "SELECT code, 科目名 FROM kamoku ORDER BY code");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("科目名"), "建物賃借料");
  EXPECT_EQ(rows[1].at("科目名"), "土地貸借料");
  // The wrong part is replaced inside a longer name and the rest, （車庫）, is kept.
  EXPECT_EQ(rows[2].at("科目名"), "建物賃借料（車庫）");
  EXPECT_EQ(QueryRows("AAA", "SELECT 科目名 FROM kamoku2")[0].at("科目名"), "建物賃借料支出");
}

TEST_F(MakeTableTest, FailedHeaderOptionsAreToldAndTheOpeningGoesOn) {
  // A header that has PM7 but not PM6: the addition of PM6 .. PM10 fails.
  struct Case {
    const char* database;
    const char* message;
  } cases[] = {{"AAA", "AAA"}, {"WWW", "WWW 2017-07-23"}};
  for (const Case& c : cases) {
    Exec(c.database, "DROP TABLE \"Head\"");
    // The text columns already have their current width, so Head is not due for a rebuild and the
    // run comes to the added PM columns, where the existing PM7 clashes.
    Exec(c.database, "CREATE TABLE \"Head\" (\"法人名\" VARCHAR(300), \"職印１\" VARCHAR(36), "
                     "\"image1\" BLOB, \"PM7\" INTEGER, PRIMARY KEY (\"RecordID\"))");
    // The boxes pile up over both cases, so each case is measured against the count before it.
    const size_t before = driver.Boxes().size();
    if (std::string(c.database) == "AAA") MakeTable->MkTableA();
    else MakeTable->MkTableW();
    ASSERT_EQ(driver.Boxes().size(), before + 1) << c.database;
    EXPECT_EQ(driver.Boxes().back().Text, c.message);
    // PM6 itself does not clash, yet it must be absent: the addition of PM6 to PM10 takes effect
    // as a whole or not at all.
    EXPECT_FALSE(TableHasField(c.database, "Head", "PM6"));
  }
  // The steps after it still ran.
  EXPECT_TRUE(TableHasField("WWW", "kamoku", "FlgM"));
  // The default tax classes are neither lost nor written twice by the opening that met the
  // failure.
  EXPECT_EQ(Count("AAA", "syohizei"), 15);
}

TEST_F(MakeTableTest, OtherEditionsBranches) {
  int sno = 0;
  // Three codes that this edition pads to four digits, and -21 as the one that must not change:
  // -11 becomes -0011, while -21 stays -21.
  for (const char* code : {"-11", "-12", "-20", "-21"}) {
    ++sno;
    AddRow("AAA", "kamoku2", {{"SNo", int32_t(sno)}, {"code", std::string(code)}});
    AddRow("AAA", "Mkamoku2", {{"B_ID", int32_t(1)}, {"SNo", int32_t(sno)}, {"code", std::string(code)}});
  }
  EditionCode = "Lunetx2";
  MakeTable->MkTableA();
  for (const char* table : {"kamoku2", "Mkamoku2"}) {
    std::vector<std::string> codes;
    // Sorted by SNo, the order in which the codes were added, so the result can be compared with a
    // fixed list.
    for (const Row& r : QueryRows("AAA", std::string("SELECT SNo, code FROM ") + table + " ORDER BY SNo"))
      codes.push_back(r.at("code"));
    EXPECT_EQ(codes, (std::vector<std::string>{"-0011", "-0012", "-0020", "-21"})) << table;
  }

  // The breakdown tables belong to one edition only; they must not exist until MkTableW runs under
  // Lunetv2.
  EXPECT_FALSE(TableExists("WWW", "CBumonbetu"));
  EditionCode = "Lunetv2";
  MakeTable->MkTableW();
  for (const char* table : {"CBumonbetu", "CBumonbetu2"}) {
    EXPECT_TRUE(TableHasField("WWW", table, "部門２０")) << table;
    EXPECT_EQ(TableFieldSize("WWW", table, "科目名"), 240);
  }
}

}  // namespace
}  // namespace app
