// The schema form: the three creation scripts, the upgrades of old tables and the tax
// class defaults. The scripts are written below from compact table descriptions so that
// every text column gets the widened size in one place.
#include "app/core/U_MakeTable.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "app/core/U_DM.h"
#include "app/core/WritableAgain.h"
#include "app/core/YearWrites.h"
#include "app/core/YearHold.h"
#include "engine/components/database.h"
#include "engine/components/field_defs.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/core/storage/field_def.h"
#include "platform/dataset/field.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/std_controls.h"

namespace app {

// Creates the tables of the three databases HM, AAA and WWW and brings tables of earlier layouts
// up to date. The constructor composes each creation script once and keeps it in a query; MkheadM,
// MkTableA and MkTableW run these when a folder is opened. They first put back tables left by an
// interrupted rebuild, then create what is missing, then rebuild tables whose columns or widths
// show an old layout, and last add single columns. A rebuild runs the whole script again, which
// works because its statements skip whatever exists. Databases and working queries belong to the
// data module DM, which must exist before these methods run.
TMakeTable* MakeTable = nullptr;

// Three bytes for each designed character, the room a kana or kanji takes in UTF-8, up to the
// engine's limit. The upgrade checks compare column sizes with this result to recognise old
// layouts, so two design widths can be told apart only while at least one of them stays below the
// limit.
int WidenedTextSize(int DesignWidth) {
  return std::min<int>(DesignWidth * 3, kolvex::MaxStringLength);
}

namespace {

using kolvex::comp::TKOLVEXTable;

// ---- the scripts ------------------------------------------------------------------------------

const char* const kInt = "INTEGER";
const char* const kSmall = "SMALLINT";
const char* const kMoney = "MONEY";
const char* const kFloat = "FLOAT";
const char* const kDate = "DATE";
const char* const kBool = "BOOLEAN";
const char* const kBlob = "BLOB";
const char* const kAutoInc = "AUTOINC";

// Takes the design width, not the stored one: VarChar(5) gives VARCHAR(15). Char and Character
// below follow the same rule, so a caller must not multiply the width beforehand.
std::string VarChar(int n) { return "VARCHAR(" + std::to_string(WidenedTextSize(n)) + ")"; }
std::string Char(int n) { return "CHAR(" + std::to_string(WidenedTextSize(n)) + ")"; }
std::string Character(int n) { return "CHARACTER(" + std::to_string(WidenedTextSize(n)) + ")"; }

// The name must not contain a double quote, since nothing is escaped. The quotes also let
// TableStatements tell "kamoku" from "kamoku2" in a script.
std::string Quoted(const std::string& Name) { return "\"" + Name + "\""; }

// A number in full-width digits, as in "補正額１" or "部門２０".
std::string FullWidth(int n) {
  static const char* const kDigits[] = {"０", "１", "２", "３", "４",
                                        "５", "６", "７", "８", "９"};
  std::string s;
  // Each digit character is the index into kDigits, so 20 becomes "２０". A negative number is not
  // allowed: its sign would index outside the array.
  for (char c : std::to_string(n)) s += kDigits[c - '0'];
  return s;
}

// Writes CREATE TABLE IF NOT EXISTS statements (and their indexes) of one script.
class ScriptWriter {
 public:
  // Writes out the table described before and starts a new one with no compression and locale 0.
  // The key is not reset, so each description has to call Key itself, or it would take over the
  // key of the table before it.
  ScriptWriter& Table(const std::string& Name) {
    Finish();
    FTable = Name;
    FColumns.clear();
    FIndexes.clear();
    FCompress = "NONE";
    FLocale = "LOCALE CODE 0";
    return *this;
  }
  ScriptWriter& Col(std::initializer_list<std::string> Names, const std::string& Type) {
    for (const std::string& n : Names) FColumns.push_back(Quoted(n) + " " + Type);
    return *this;
  }
  // Prefix + From .. Prefix + To, with Digits digits (zero-padded) or in full width.
  ScriptWriter& Range(const std::string& Prefix, int From, int To, const std::string& Type,
                      int Digits = 0, bool Wide = false) {
    // Both ends are included, and a From above To adds nothing.
    for (int i = From; i <= To; ++i) {
      std::string n = Wide ? FullWidth(i) : std::to_string(i);
      // Padding counts bytes, so it suits plain digits only: Range("A", 0, 25, kSmall, 2) gives
      // A00, A01 up to A25. Full-width names are used with Digits 0, as in 補正額１ to 補正額５.
      if (static_cast<int>(n.size()) < Digits) n.insert(0, Digits - n.size(), '0');
      FColumns.push_back(Quoted(Prefix + n) + " " + Type);
    }
    return *this;
  }
  ScriptWriter& Key(std::initializer_list<std::string> Fields) {
    FKey = Join(Fields);
    return *this;
  }
  ScriptWriter& Compress(const std::string& Value) {
    FCompress = Value;
    return *this;
  }
  ScriptWriter& Locale(const std::string& Clause) {
    FLocale = Clause;
    return *this;
  }
  ScriptWriter& Index(const std::string& Name, std::initializer_list<std::string> Fields) {
    // The statement is complete here but is kept back until Finish, because an index can be
    // created only after its table. It takes the name from FTable, so Index has to follow Table.
    FIndexes.push_back("CREATE INDEX IF NOT EXISTS " + Quoted(Name) + " ON " + Quoted(FTable) +
                       " (" + Join(Fields) + ");\n");
    return *this;
  }
  // The last table is written only here, as no further Table call follows it. Calling Text again
  // gives the same script, since Finish has nothing left to write.
  std::string Text() {
    Finish();
    return FOut.str();
  }

 private:
  static std::string Join(std::initializer_list<std::string> Fields) {
    std::string s;
    for (const std::string& f : Fields) s += (s.empty() ? "" : ", ") + Quoted(f);
    return s;
  }
  void Finish() {
    // An empty name means that nothing is pending: either no table has been started or the last
    // one has been written already.
    if (FTable.empty()) return;
    FOut << "CREATE TABLE IF NOT EXISTS " << Quoted(FTable) << " (\n";
    for (const std::string& c : FColumns) FOut << "  " << c << ",\n";
    // Every column line above ends with a comma because the key clause follows it in all cases.
    // The closing ";\n" is what TableStatements later uses to split the script into statements, so
    // it must not occur inside one.
    FOut << "  PRIMARY KEY (" << FKey << ") COMPRESS " << FCompress << "\n  " << FLocale
         << "\n  USER MAJOR VERSION 1\n);\n";
    for (const std::string& i : FIndexes) FOut << i;
    FTable.clear();
  }

  std::ostringstream FOut;
  std::string FTable, FKey, FCompress, FLocale;
  std::vector<std::string> FColumns, FIndexes;
};

// Column groups several tables share.
void AccountFlags(ScriptWriter& S) {
  // FlgM, FlgN and FlgP are missing from this group on purpose of order: FlagsAlter adds them
  // afterwards. A table rebuilt from the script therefore comes without them, and the rebuilds
  // have to run before that step.
  S.Col({"FlgA", "FlgB", "FlgC", "FlgD", "FlgE", "FlgF", "FlgG", "FlgH", "FlgI", "FlgJ", "FlgK",
         "FlgL", "FlgAN"},
        kSmall);
}
// 当初予算 .. 注記２ of the per-department and work account tables.
void BudgetColumns(ScriptWriter& S) {
  S.Col({"当初予算"}, kMoney)
      .Range("補正額", 1, 5, kMoney, 0, true)
      .Col({"予算", "前年度予算", "予算増減額", "期首繰越", "前残高", "借方", "貸方", "残高",
            "残高合計", "差異"},
           kMoney)
      .Col({"比"}, kFloat)
      .Col({"次年度予算", "予算増減額２"}, kMoney)
      .Col({"注記", "注記２"}, VarChar(40));
}
// The key is left to the caller because it differs: SNo and Sub_No in the year's journal, FlgT in
// addition in the work journals, and GID in front for DMem.
void JournalColumns(ScriptWriter& S) {
  S.Col({"SNo", "Sub_No"}, kInt)
      .Col({"hizuke"}, kDate)
      .Col({"Lcode", "Rcode"}, VarChar(5))
      .Col({"LHcode", "RHcode"}, VarChar(3))
      .Col({"Lkingaku", "Rkingaku"}, kMoney)
      .Col({"tekiyou1", "tekiyou2"}, VarChar(40))
      .Col({"LflgS", "RflgS", "FlgT", "FlgU", "FlgV", "FlgW"}, kSmall);
}
// Used by both the data folder and the work folder. S5 is the column whose absence makes MkTableA
// and MkTableW rebuild the table, so it has to stay in the layout.
void Bumon(ScriptWriter& S) {
  S.Table("BUMON")
      .Col({"code"}, kInt)
      .Col({"Bumonmei"}, VarChar(40))
      .Col({"Path"}, VarChar(200))
      .Range("F", 1, 15, kInt)
      .Range("S", 1, 5, VarChar(10))
      .Key({"code"});
}
// The widths of 法人名 (100) and 職印１ to 職印５ (12) differ from the old ones (40, and 6 or 8), and the
// upgrade checks recognise an old header by them. PM6 to PM10 are described apart from PM1 to PM5
// and are also what kHeadAlter adds to an existing table. The key RecordID is not declared here as
// a column; it comes from the engine.
void Head(ScriptWriter& S) {
  S.Table("Head")
      .Col({"法人名"}, VarChar(100))
      .Col({"施設名"}, VarChar(40))
      .Col({"代表者"}, VarChar(20))
      .Col({"郵便番号"}, VarChar(10))
      .Col({"住所"}, VarChar(40))
      .Col({"電話"}, VarChar(15))
      .Range("PM", 1, 5, kInt)
      .Col({"会計期首", "自期日", "至期日"}, kDate)
      .Col({"PassWord"}, VarChar(10))
      .Col({"PathName1", "PathName2"}, VarChar(30))
      .Range("職印", 1, 5, VarChar(12), 0, true)
      .Col({"開始科目code"}, VarChar(5))
      .Col({"開始科目名"}, VarChar(40))
      .Col({"終了科目code"}, VarChar(5))
      .Col({"終了科目名"}, VarChar(40))
      .Col({"開始補助code1"}, VarChar(5))
      .Col({"開始補助code2"}, VarChar(3))
      .Col({"終了補助code1"}, VarChar(5))
      .Col({"終了補助code2"}, VarChar(3))
      .Col({"K1"}, VarChar(40))
      .Col({"K2"}, VarChar(20))
      .Col({"K3"}, VarChar(40))
      .Col({"K4"}, VarChar(20))
      .Range("chk", 0, 5, kBool)
      .Range("image", 1, 5, kBlob)
      .Range("PM", 6, 10, kInt)
      .Key({"RecordID"});
}
void SubAccountBalances(ScriptWriter& S) {
  S.Col({"予算", "期首繰越", "前残高", "借方", "貸方", "残高", "残高合計", "差異"}, kMoney)
      .Col({"比"}, kFloat);
}
void Mhojokamoku(ScriptWriter& S) {
  S.Table("Mhojokamoku")
      .Col({"B_ID"}, kSmall)
      .Col({"kamoku_CD"}, VarChar(5))
      .Col({"hojo_CD"}, VarChar(3))
      .Col({"補助科目名"}, VarChar(20));
  SubAccountBalances(S);
  S.Key({"B_ID", "kamoku_CD", "hojo_CD"});
}
// An account occurs once for each B_ID, by the key. SNo marks the current layout: a table without
// it is rebuilt.
void Mkamoku(ScriptWriter& S) {
  S.Table("Mkamoku").Col({"B_ID"}, kSmall).Col({"code"}, VarChar(5)).Col({"科目名"}, VarChar(40));
  AccountFlags(S);
  BudgetColumns(S);
  S.Col({"前年実績", "差異２"}, kMoney)
      .Col({"実績比"}, kFloat)
      .Col({"SNo"}, kInt)
      .Key({"B_ID", "code"})
      .Index("FlgCBcode", {"B_ID", "FlgC", "FlgB", "code"});
}
// The lines are keyed by SNo within a B_ID, while code has just an ordinary index, so the same
// code may stand on several lines.
void Mkamoku2(ScriptWriter& S) {
  S.Table("Mkamoku2").Col({"B_ID"}, kSmall).Col({"SNo"}, kInt).Col({"科目名"}, VarChar(40));
  AccountFlags(S);
  BudgetColumns(S);
  S.Col({"code"}, VarChar(5))
      .Key({"B_ID", "SNo"})
      .Index("FlgCBcode", {"B_ID", "FlgC", "FlgB", "SNo"})
      .Index("CCode", {"B_ID", "FlgC", "code"});
}
void Denpyou1(ScriptWriter& S, const std::string& Name, bool Work) {
  S.Table(Name);
  JournalColumns(S);
  // With FlgT in the key, a work journal can hold the same SNo and Sub_No more than once as long
  // as FlgT differs; the year's journal cannot.
  if (Work) S.Key({"SNo", "Sub_No", "FlgT"});
  else S.Key({"SNo", "Sub_No"});
  S.Index("hizuke", {"hizuke", "SNo", "Sub_No"});
}
// The balance-sheet layout of kessansyo1 and WTBL9.
void StatementLines(ScriptWriter& S, const std::string& Name) {
  S.Table(Name)
      .Col({"SNo"}, kInt)
      .Col({"Lcode"}, VarChar(5))
      .Col({"Lkamoku"}, VarChar(40))
      .Range("Lkin", 1, 4, kMoney)
      .Col({"Rcode"}, VarChar(5))
      .Col({"Rkamoku"}, VarChar(40))
      .Range("Rkin", 1, 4, kMoney)
      .Col({"LflgA", "LflgB", "LflgC", "LflgD", "LflgE", "LflgF", "RflgA", "RflgB", "RflgC",
            "RflgD", "RflgE", "RflgF"},
           kSmall)
      .Key({"SNo"});
}

std::string HeadMScript() {
  ScriptWriter s;
  s.Table("HeadM")
      .Col({"法人名", "施設名"}, VarChar(100))
      .Col({"代表者"}, VarChar(20))
      .Col({"郵便番号"}, VarChar(15))
      .Col({"住所"}, VarChar(100))
      .Col({"電話"}, VarChar(15))
      .Range("PM", 1, 15, kInt)
      .Col({"PassWord", "PassWord1", "PassWord2"}, VarChar(10))
      .Col({"PassCheck"}, kBool)
      .Range("PathName", 1, 3, VarChar(100))
      .Key({"RecordID"});
  s.Table("PathRec")
      .Col({"No"}, kInt)
      .Col({"会計年度"}, VarChar(50))
      .Col({"データパス名"}, VarChar(100))
      .Key({"No"});
  // S1 to S10 have the design width 100. MkheadM recognises the earlier layout by an S1 of the
  // design width 50 and rebuilds the table.
  s.Table("Regist")
      .Col({"ID"}, kInt)
      .Range("S", 1, 10, VarChar(100))
      .Range("P", 1, 20, kInt)
      .Range("F", 1, 10, kFloat)
      .Range("D", 1, 10, kDate)
      .Key({"ID"})
      .Compress("FULL");
  return s.Text();
}

// Describes the tables of a data folder. Because existing tables are skipped, a column or width
// changed here reaches new folders only; for existing ones MkTableA also needs a check that calls
// Rebuild or alters the table.
std::string TableAScript() {
  ScriptWriter s;
  Bumon(s);
  Denpyou1(s, "denpyou1", false);
  Head(s);
  s.Table("hojokamoku")
      .Col({"kamoku_CD"}, VarChar(5))
      .Col({"hojo_CD"}, VarChar(3))
      .Col({"補助科目名"}, VarChar(20))
      .Key({"kamoku_CD", "hojo_CD"});
  s.Table("kamoku").Col({"code"}, VarChar(5)).Col({"科目名"}, VarChar(40));
  AccountFlags(s);
  s.Range("A", 0, 25, kSmall, 2)
      .Range("B", 0, 25, kInt, 2)
      .Col({"SNo"}, kInt)
      .Key({"code"})
      .Index("FlgCBcode", {"FlgC", "FlgB", "code"})
      .Index("FlgCBH", {"FlgC", "FlgB", "FlgH"});
  s.Table("kamoku2").Col({"SNo"}, kInt).Col({"科目名"}, VarChar(40));
  AccountFlags(s);
  s.Range("A", 0, 25, kSmall, 2)
      .Col({"code"}, VarChar(5))
      .Key({"SNo"})
      .Index("CCode", {"FlgC", "code"})
      .Index("FlgCBcode", {"FlgC", "FlgB", "SNo"});
  s.Table("kariire")
      .Col({"kamoku_CD"}, VarChar(5))
      .Col({"hojo_CD"}, VarChar(3))
      .Col({"bumon"}, kInt)
      .Col({"補助科目名"}, VarChar(20));
  SubAccountBalances(s);
  s.Col({"補助金"}, kMoney)
      .Col({"利率"}, VarChar(5))
      .Col({"利息", "利息補助"}, kMoney)
      .Col({"返済期限"}, VarChar(15))
      .Col({"使途", "種類", "地番"}, VarChar(20))
      .Col({"帳簿価額"}, kMoney)
      .Key({"kamoku_CD", "hojo_CD"});
  Mhojokamoku(s);
  Mkamoku(s);
  Mkamoku2(s);
  s.Table("Regist2")
      .Col({"ID"}, kInt)
      .Range("S", 1, 20, VarChar(50))
      .Range("P", 1, 20, kInt)
      .Range("F", 1, 10, kFloat)
      .Range("D", 1, 10, kDate)
      .Key({"ID"})
      .Compress("FULL");
  s.Table("zaisan")
      .Col({"code"}, VarChar(5))
      .Col({"科目名"}, VarChar(40))
      .Col({"FlgA", "FlgB", "FlgC"}, kInt)
      .Col({"残高"}, kMoney)
      .Col({"注記"}, VarChar(100))
      .Range("kin", 0, 2, kMoney)
      .Key({"code"});
  // Holds just the fixed columns. The ratio columns, such as bumon1 and bumon2, depend on the
  // departments of the folder and are added outside this script.
  s.Table("anbunwari")
      .Col({"code"}, VarChar(5))
      .Col({"科目名"}, VarChar(40))
      .Col({"FlgA", "FlgB", "FlgC", "合計"}, kInt)
      .Key({"code"});
  s.Table("Convhojokamoku")
      .Col({"kamoku_CD"}, VarChar(5))
      .Col({"hojo_CD"}, VarChar(3))
      .Col({"補助科目名"}, VarChar(20))
      .Col({"Nkamoku_CD"}, VarChar(5))
      .Col({"Nhojo_CD"}, VarChar(3))
      .Col({"N補助科目名"}, VarChar(20))
      .Key({"kamoku_CD", "hojo_CD"});
  s.Table("Convkamoku")
      .Col({"code"}, VarChar(5))
      .Col({"科目名"}, VarChar(40))
      .Col({"FlgA", "FlgB", "FlgC", "FlgF"}, kInt)
      .Col({"Ncode"}, VarChar(5))
      .Col({"N科目名"}, VarChar(40))
      .Col({"NFlgA", "NFlgB", "NFlgC", "NFlgF"}, kInt)
      .Key({"code"});
  s.Table("Convkamoku2")
      .Col({"SNo"}, kInt)
      .Col({"科目名"}, VarChar(40))
      .Col({"FlgA", "FlgB", "FlgC", "NSNo"}, kInt)
      .Col({"N科目名"}, VarChar(40))
      .Col({"NFlgA", "NFlgB", "NFlgC"}, kInt)
      .Col({"code"}, VarChar(5))
      .Key({"SNo"});
  s.Table("ConvBUMON")
      .Col({"code"}, kInt)
      .Col({"Bumonmei"}, VarChar(40))
      .Col({"Ncode"}, kInt)
      .Col({"NBumonmei"}, VarChar(40))
      .Key({"code"});
  s.Table("yosancyuki").Col({"B_ID"}, kSmall).Col({"SNo"}, kInt).Col({"科目名"}, VarChar(40));
  AccountFlags(s);
  s.Range("注記補", 1, 5, VarChar(40), 0, true).Col({"code"}, VarChar(5)).Key({"B_ID", "SNo"});
  // The order of the columns matters: WriteDefaultTaxClasses fills them by position. The four
  // columns here, P1 to P5 and S1 to S3 make twelve, as many as the values in a line of
  // kTaxClasses.
  s.Table("syohizei")
      .Col({"zeiID"}, kInt)
      .Col({"zeimei"}, Character(20))
      .Col({"zeiritu"}, kFloat)
      .Col({"kubun"}, kInt)
      .Range("P", 1, 5, kFloat)
      .Range("S", 1, 3, Character(20))
      .Key({"zeiID"});
  return s.Text();
}

// Describes the tables of the work folder. Some share their name with a table of the data folder
// but not its layout: kamoku and kamoku2 carry the budget and balance columns here, and hojokamoku
// carries balances.
std::string TableWScript() {
  ScriptWriter s;
  Bumon(s);
  Denpyou1(s, "denpyou1", true);
  Denpyou1(s, "denpyou1B", true);
  s.Table("DMem").Col({"GID"}, kInt);
  JournalColumns(s);
  s.Col({"Lkamoku", "Rkamoku"}, VarChar(40))
      .Col({"LHkamoku", "RHkamoku", "Bumonmei"}, VarChar(20))
      .Key({"GID", "SNo", "Sub_No"})
      .Index("hizuke", {"hizuke"});
  s.Table("DMemH").Col({"GID", "ID"}, kInt).Col({"Name"}, VarChar(20)).Key({"GID", "ID"});
  s.Table("Fkihonkin")
      .Col({"code", "Subcode"}, kInt)
      .Col({"Pkubun", "tekiyou1"}, VarChar(40))
      .Col({"kingaku"}, kMoney)
      .Col({"hizuke"}, kDate)
      .Col({"FlgH"}, VarChar(3))
      .Col({"FlgT"}, kInt)
      .Key({"code", "Subcode"});
  Head(s);
  s.Table("hojokamoku")
      .Col({"kamoku_CD"}, VarChar(5))
      .Col({"hojo_CD"}, VarChar(3))
      .Col({"補助科目名"}, VarChar(20));
  SubAccountBalances(s);
  s.Key({"kamoku_CD", "hojo_CD"});
  s.Table("InputMoto")
      .Col({"SNo", "Sub_No"}, kInt)
      .Col({"hizuke"}, kDate)
      .Col({"ACode"}, VarChar(5))
      .Col({"AHCode"}, VarChar(3))
      .Col({"BCode"}, VarChar(5))
      .Col({"BHcode"}, VarChar(3))
      .Col({"Okingaku", "Ikingaku"}, kMoney)
      .Col({"tekiyou1", "tekiyou2"}, VarChar(40))
      .Col({"LflgS", "RflgS", "FlgT", "FlgU", "FlgV", "FlgW"}, kSmall)
      .Key({"SNo", "Sub_No"});
  s.Table("kamoku").Col({"code"}, VarChar(5)).Col({"科目名"}, VarChar(40));
  AccountFlags(s);
  BudgetColumns(s);
  s.Col({"前年実績", "差異２"}, kMoney)
      .Col({"実績比"}, kFloat)
      .Col({"SNo"}, kInt)
      .Key({"code"})
      .Index("FlgCBcode", {"FlgC", "FlgB", "code"})
      .Index("FlgCBH", {"FlgC", "FlgB", "FlgH"});
  s.Table("kamoku2").Col({"SNo"}, kInt).Col({"科目名"}, VarChar(40));
  AccountFlags(s);
  BudgetColumns(s);
  s.Col({"code"}, VarChar(5))
      .Key({"SNo"})
      .Index("FlgCBcode", {"FlgC", "FlgB", "SNo"})
      .Index("CCode", {"FlgC", "code"})
      .Index("FlgH", {"FlgH"});
  StatementLines(s, "kessansyo1");
  s.Table("meisaiS")
      .Col({"code", "hcode"}, VarChar(5))
      .Col({"科目名"}, VarChar(40))
      .Col({"補助科目名"}, VarChar(20))
      .Col({"FlgA", "FlgB", "FlgC", "FlgG", "FlgH"}, kInt)
      .Col({"前残高", "借方", "貸方", "残高合計", "補助科目残高"}, kMoney)
      .Key({"code", "hcode"});
  Mkamoku(s);
  Mkamoku2(s);
  s.Table("TEKIYOU")
      .Col({"code1", "code2"}, VarChar(5))
      .Col({"RenNo"}, kSmall)
      .Col({"摘要名"}, VarChar(60))
      .Col({"BMNFlg"}, kSmall)
      .Key({"code1", "code2", "RenNo"});
  s.Table("utiwake")
      .Col({"code"}, VarChar(5))
      .Col({"科目名"}, VarChar(40))
      .Col({"FlgA", "FlgB", "FlgC"}, kInt)
      .Col({"部門00", "部門10", "部門20", "部門30", "部門40"}, kMoney)
      .Key({"RecordID"});
  s.Table("utiwake2")
      .Col({"code"}, VarChar(5))
      .Col({"科目名"}, VarChar(40))
      .Col({"FlgA", "FlgB", "FlgC"}, kInt)
      .Col({"部門00", "部門10", "部門20", "部門30", "部門40", "部門01", "部門11", "部門21",
            "部門31", "部門41", "部門02", "部門12", "部門22", "部門32", "部門42"},
           kMoney)
      .Col({"SNo"}, kInt)
      .Key({"RecordID"});
  s.Table("wdenpyo");
  JournalColumns(s);
  s.Col({"Lkamokumei", "Rkamokumei"}, VarChar(40))
      .Col({"LHkamokumei", "RHkamokumei"}, VarChar(20))
      .Col({"chkmdy"}, kBool)
      .Key({"SNo", "Sub_No"})
      .Index("hizuke", {"hizuke", "SNo", "Sub_No"});
  s.Table("WK05")
      .Col({"kamoku_ID"}, kInt)
      .Col({"kamokumei"}, VarChar(40))
      .Col({"FlgA", "FlgB", "FlgC", "FlgH"}, kInt)
      .Range("kin", 1, 6, kMoney)
      .Key({"kamoku_ID"});
  s.Table("wkdenpyo")
      .Col({"SNo"}, kInt)
      .Col({"Sub_No"}, kFloat)
      .Col({"Hizuke"}, kDate)
      .Col({"Lcode", "Rcode"}, Char(5))
      .Col({"LHcode", "RHcode"}, Char(3))
      .Col({"Lkamoku", "Rkamoku"}, Char(40))
      .Col({"LHkamoku", "RHkamoku"}, Char(20))
      .Col({"LKingaku", "RKingaku"}, kMoney)
      .Col({"tekiyou1", "tekiyou2"}, Char(40))
      .Col({"LflgF", "RflgF", "LflgS", "RflgS"}, kInt)
      .Col({"LkubunS", "RkubunS"}, Char(10))
      .Col({"flgT", "flgU", "flgV", "flgW", "flgBumon"}, kInt)
      .Col({"Bumonmei", "naitoriBumonmei"}, Char(20))
      .Key({"SNo", "Sub_No"});
  s.Table("WKTBL")
      .Col({"SNo"}, kInt)
      .Col({"kamokumei"}, VarChar(40))
      .Col({"FlgA", "FlgB", "FlgC", "FlgD", "FlgE", "FlgF", "FlgG", "FlgH"}, kInt)
      .Range("kin", 1, 4, kMoney)
      .Col({"Memo"}, VarChar(50))
      .Key({"SNo"});
  s.Table("WKTBL0")
      .Col({"renNo"}, kSmall)
      .Col({"code1"}, VarChar(5))
      .Col({"F"}, kSmall)
      .Key({"renNo"});
  s.Table("WKTBL1")
      .Col({"code1"}, VarChar(5))
      .Col({"renNo"}, kSmall)
      .Col({"code2"}, VarChar(5))
      .Col({"F"}, kSmall)
      .Key({"code1", "renNo"});
  s.Table("Wktbl4")
      .Col({"tekiyoumei"}, VarChar(40))
      .Col({"kurikoshi", "Lkin", "Rkin", "zandaka"}, kMoney)
      .Col({"kensu"}, kInt)
      .Key({"tekiyoumei"});
  s.Table("WTBL")
      .Col({"code"}, VarChar(5))
      .Col({"kamoku"}, VarChar(40))
      .Col({"FlgA", "FlgB", "FlgC", "FlgE"}, kInt)
      .Col({"codeL"}, VarChar(5))
      .Col({"kamokuL"}, VarChar(40))
      .Col({"codeR"}, VarChar(5))
      .Col({"kamokuR"}, VarChar(40))
      .Key({"code"});
  // SNo is an AUTOINC column, so the engine numbers the rows and the key needs no value from the
  // writer.
  s.Table("WTBL10")
      .Col({"SNo"}, kAutoInc)
      .Col({"BumonCD", "denpyoNo", "denpyoSub"}, kInt)
      .Col({"LkamokuCD", "RkamokuCD", "LHkamokuCD", "RHkamokuCD"}, VarChar(14))
      .Col({"hizuke"}, kDate)
      .Col({"Lkingaku", "Rkingaku"}, kMoney)
      .Col({"Memo"}, VarChar(20))
      .Key({"SNo"});
  s.Table("WTBL2")
      .Col({"SNo", "Denpyou_No"}, kInt)
      .Col({"hizuke"}, kDate)
      .Col({"tekiyou1", "tekiyou2"}, VarChar(50))
      .Col({"Ahojokamoku"}, VarChar(20))
      .Col({"Lkingaku", "Rkingaku", "zandaka"}, kMoney)
      .Col({"aitekamoku"}, VarChar(40))
      .Col({"aiteCode"}, VarChar(5))
      .Col({"Bhojokamoku"}, VarChar(20))
      .Col({"Flg", "Sub_No"}, kSmall)
      .Col({"Bumonmei"}, VarChar(14))
      .Col({"zei"}, VarChar(10))
      .Key({"RecordID"});
  s.Table("WTBL2B")
      .Col({"Code", "SNo"}, kInt)
      .Col({"kamoku"}, VarChar(40))
      .Col({"Denpyou_No", "denpyou_Sub"}, kInt)
      .Col({"hizuke"}, kDate)
      .Col({"tekiyou1"}, VarChar(82))
      .Col({"tekiyou2"}, VarChar(40))
      .Col({"Lkingaku", "Rkingaku", "zandaka"}, kMoney)
      .Col({"aiteCode"}, VarChar(5))
      .Col({"aitekamoku"}, VarChar(40))
      .Col({"FlgC"}, kInt)
      .Key({"Code", "SNo"});
  s.Table("WTBL8")
      .Col({"SNo1", "SNo2", "Sub_No"}, kInt)
      .Col({"hizuke"}, kDate)
      .Col({"Lcode", "Rcode"}, VarChar(5))
      .Col({"LHcode", "RHcode"}, VarChar(3))
      .Col({"Lkamoku", "Rkamoku"}, VarChar(40))
      .Col({"LHkamoku", "RHkamoku"}, VarChar(20))
      .Col({"Lkingaku", "Rkingaku"}, kMoney)
      .Col({"tekiyou1", "tekiyou2", "Bumonmei"}, VarChar(40))
      .Col({"LflgS", "RflgS", "FlgT", "FlgU", "FlgV", "FlgW"}, kSmall)
      .Key({"SNo1", "SNo2", "Sub_No"})
      .Index("hizuke", {"hizuke"});
  StatementLines(s, "WTBL9");
  Mhojokamoku(s);
  return s.Text();
}

// The breakdown tables of the edition Lunetv2, in the engine's own byte-order locale.
std::string CBumonbetuScript() {
  ScriptWriter s;
  // Two tables with the same layout, with amount columns from 部門１ to 部門２０ in full-width digits.
  // Locale has to be called after Table, which sets it back to the default.
  for (const char* name : {"CBumonbetu", "CBumonbetu2"}) {
    s.Table(name)
        .Col({"FlgI", "FlgA", "FlgB", "FlgC"}, kInt)
        .Col({"部門合計"}, kMoney)
        .Range("部門", 1, 20, kMoney, 0, true)
        .Col({"科目名"}, VarChar(80))
        .Key({"FlgI"})
        .Locale("LOCALE \"ANSI Standard\"");
  }
  return s.Text();
}

// Already contains FlgK, FlgL and FlgM; kKamoku3Alter adds the same three to a kamoku3 that was
// created without them.
std::string Kamoku3Script() {
  ScriptWriter s;
  s.Table("kamoku3")
      .Col({"ID"}, kInt)
      .Col({"科目名"}, VarChar(40))
      .Col({"FlgA", "FlgB", "FlgC"}, kSmall)
      .Col({"残高合計"}, kMoney)
      .Col({"FlgK", "FlgL", "FlgM"}, kSmall)
      .Key({"ID"});
  return s.Text();
}

// The table is in the work script too, but the list that MkTableW checks for missing tables does
// not name it. This separate script makes sure of it at each opening whatever that check finds.
std::string Denpyou1BScript() {
  ScriptWriter s;
  Denpyou1(s, "denpyou1B", true);
  return s.Text();
}

// Each column has its own "if not Exists", so a table that has one or two of them gains just the
// rest.
const char* const kKamoku3Alter =
    "Alter Table if Exists kamoku3  Add if not Exists FlgK SmallInt,     Add if not Exists FlgL "
    "SmallInt,     Add if not Exists FlgM SmallInt     ";
// There is no such condition here, so the caller has to test first; PM6 stands for all five
// columns.
const char* const kHeadAlter =
    "Alter Table \"Head\" Add PM6 Integer,Add PM7 Integer,Add PM8 Integer,Add PM9 Integer,Add "
    "PM10 Integer";

// The statement that adds FlgM, FlgN and FlgP to an account table.
std::string FlagsAlter(const std::string& Table) {
  // One blank or two mean the same to SQL. The statement fails if a column exists already, so
  // callers test for FlgM first, which stands for the three.
  const char* gap = (Table == "kamoku" || Table == "Mkamoku") ? "  " : " ";
  return "Alter Table \"" + Table + "\"" + gap + "Add FlgM Integer, Add FlgN Integer, Add FlgP Integer ";
}

// The fifteen tax classes: three rates, five classes each.
const char* const kTaxClasses =
    "0,非課税科目,1.05,0,105,4,25,100,,,,\n"
    "1,課税科目,1.05,1,105,4,25,100,,,,\n"
    "2,課税個別対応科目,1.05,2,105,4,25,100,,,,\n"
    "3,使途特定の特定収入,1.05,3,105,4,25,100,,,,\n"
    "4,使途不特定の特定収入,1.05,4,105,4,25,100,,,,\n"
    "10,非課税科目,1.08,0,108,6.3,17,63,,,,\n"
    "11,課税科目,1.08,1,108,6.3,17,63,,,,\n"
    "12,課税個別対応科目,1.08,2,108,6.3,17,63,,,,\n"
    "13,使途特定の特定収入,1.08,3,108,6.3,17,63,,,,\n"
    "14,使途不特定の特定収入,1.08,4,108,6.3,17,63,,,,\n"
    "20,非課税科目,1.1,0,110,7.8,22,78,,,,\n"
    "21,課税科目,1.1,1,110,7.8,22,78,,,,\n"
    "22,課税個別対応科目,1.1,2,110,7.8,22,78,,,,\n"
    "23,使途特定の特定収入,1.1,3,110,7.8,22,78,,,,\n"
    "24,使途不特定の特定収入,1.1,4,110,7.8,22,78,,,,\n";

// Keeps empty values, also the one after a trailing comma: "63,,,," gives "63" and four empty
// parts. Positions thus stay in step with the columns. There is no quoting, so a value cannot
// contain a comma itself.
std::vector<std::string> SplitCommas(const std::string& Line) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : Line) {
    if (c == ',') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

// A closed table component of the data module's session.
std::unique_ptr<TKOLVEXTable> TableOf(const std::string& DatabaseName, const std::string& Name) {
  // The caller owns the component and opens it when needed. It has no owner component, so it is
  // freed when the pointer goes out of scope.
  auto t = std::make_unique<TKOLVEXTable>();
  t->SetSessionName("BBB");
  t->SetDatabaseName(DatabaseName);
  t->SetTableName(Name);
  return t;
}

// Finds the component by its database name without regard to case. The result still belongs to DM
// and must not be freed. An unknown name or a missing data module is a programming error and
// throws, rather than returning null.
TKOLVEXDatabase* DatabaseOf(const std::string& DatabaseName) {
  if (DM == nullptr) throw std::logic_error("the data module does not exist");
  for (TKOLVEXDatabase* d :
       {DM->KOLVEXDatabase1, DM->KOLVEXDatabase2, DM->KOLVEXDatabase3, DM->KOLVEXDatabase1B})
    if (rtl::SameText(d->GetDatabaseName(), DatabaseName)) return d;
  throw std::logic_error("no database " + DatabaseName);
}

}  // namespace

// ---- facts of tables -------------------------------------------------------------------------

namespace {
// The statements of Script that create Table and its indexes.
std::string TableStatements(const std::string& Script, const std::string& Table) {
  // Each statement of the script ends with ";\n"; a table's own ones name it quoted.
  const std::string created = "CREATE TABLE IF NOT EXISTS " + Quoted(Table) + " (";
  // The closing quote and the " (" after it are part of both patterns, so a search for kamoku does
  // not pick up kamoku2. The comparison is exact in case: "BUMON" finds its statements, "bumon"
  // finds none.
  const std::string indexed = " ON " + Quoted(Table) + " (";
  std::string out;
  for (size_t at = 0; at < Script.size();) {
    size_t end = Script.find(";\n", at);
    // Steps past both characters of the separator; a last piece without one runs to the end of the
    // script, so the loop still ends.
    end = end == std::string::npos ? Script.size() : end + 2;
    const std::string statement = Script.substr(at, end - at);
    // A CREATE TABLE is recognised by its beginning. An index statement has the index name first,
    // so its table is looked for further inside.
    if (statement.rfind(created, 0) == 0 ||
        (statement.rfind("CREATE INDEX", 0) == 0 && statement.find(indexed) != std::string::npos))
      out += statement;
    at = end;
  }
  return out;
}
}  // namespace

// The script is composed anew on each call. For "kamoku" the result is the table and its two
// indexes, FlgCBcode and FlgCBH; a name the script does not contain gives an empty string.
std::string YearTableScript(const std::string& Table) { return TableStatements(TableAScript(), Table); }

std::string WorkTableScript(const std::string& Table) { return TableStatements(TableWScript(), Table); }

bool TableExists(const std::string& DatabaseName, const std::string& Table) {
  return TableOf(DatabaseName, Table)->Exists();
}

// Reads the column definitions without opening the table for its rows. Both a missing table and a
// missing column give -1, so a caller that has to tell them apart must ask TableExists as well.
int TableFieldSize(const std::string& DatabaseName, const std::string& Table,
                   const std::string& Field) {
  auto t = TableOf(DatabaseName, Table);
  if (!t->Exists()) return -1;
  t->FieldDefs().Update();
  for (int i = 0; i < t->FieldDefs().Count(); ++i) {
    const auto* d = t->FieldDefs()[i];
    if (rtl::SameText(d->Name(), Field)) return d->Size();
  }
  return -1;
}

bool TableHasField(const std::string& DatabaseName, const std::string& Table,
                   const std::string& Field) {
  // The test is for 0 or more, not for more than 0, because a size of 0 is no sign of a missing
  // column. A table that does not exist has no field either, which is why the folder methods
  // create missing tables before they ask for columns.
  return TableFieldSize(DatabaseName, Table, Field) >= 0;
}

// ---- the form --------------------------------------------------------------------------------

TMakeTable::TMakeTable(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("MakeTable");
  SetCaption("MakeTable");
  // Builds a query owned by the form and stores its SQL; nothing is executed until one of the
  // folder methods runs it.
  auto query = [this](const char* Name, const char* DatabaseName, const std::string& SQL) {
    auto* q = new TKOLVEXQuery(this);
    q->SetName(Name);
    q->SetSessionName("BBB");
    q->SetDatabaseName(DatabaseName);
    q->SetSQLText(SQL);
    return q;
  };
  MakeHeadM = query("MakeHeadM", "HM", HeadMScript());
  MakeTableA = query("MakeTableA", "AAA", TableAScript());
  MakeTableW = query("MakeTableW", "WWW", TableWScript());
  CBumonbetuTBQryW = query("CBumonbetuTBQryW", "WWW", CBumonbetuScript());
  Memo3 = new ui::TMemo(this);
  Memo3->SetName("Memo3");
  Memo3->SetParent(this);
  Memo3->SetVisible(false);
  // The hidden memo is the source that WriteDefaultTaxClasses reads line by line.
  Memo3->SetText(kTaxClasses);
}

TMakeTable::~TMakeTable() {
  // The global is cleared only if it points to this form, so destroying another instance leaves it
  // valid.
  if (MakeTable == this) MakeTable = nullptr;
}

// The query may still be open from an earlier use, so it is closed before its text is replaced.
// Exceptions go on to the caller, which stops the opening of the folder unless it uses RunOrTell.
void TMakeTable::Run(TKOLVEXQuery& Query, const std::string& SQL) {
  Query.Close();
  Query.SetSQLText(SQL);
  ExecChangingSQL(Query);
  Query.Close();
}

void TMakeTable::RunOrTell(TKOLVEXQuery& Query, const std::string& SQL,
                           const std::string& Message) {
  // For steps whose failure must not stop the opening: the user sees the message and the following
  // steps still run.
  try {
    Run(Query, SQL);
  } catch (const std::exception&) {
    ui::ShowMessage(Message);
  }
}

// ---- rebuilding a table ---------------------------------------------------------------------

void TMakeTable::RecoverRebuilds(const std::string& DatabaseName,
                                 const std::vector<std::string>& Tables) {
  // A table under its pending name means that Rebuild stopped before its end. That one is the
  // original with all its rows, while the one under the proper name may be filled only in part, so
  // the latter is deleted and the original gets its name back. This has to happen before the
  // folder is used: rows saved into the new table in the meantime would be deleted with it.
  for (const std::string& t : Tables) {
    auto pending = TableOf(DatabaseName, PendingName(t));
    if (!pending->Exists()) continue;
    auto table = TableOf(DatabaseName, t);
    if (table->Exists()) table->DeleteTable();
    pending->RenameTable(t);
  }
}

// Moves the old table aside, lets the script create it anew, copies the rows by column name and
// keeps the old table as the backup. If the folder is in use or the conversion fails, the user is
// told and the result is false. The callers here ignore the result: the table still shows its old
// layout, so the next opening tries again. A table passed to this method must also be in the list
// given to RecoverRebuilds.
bool TMakeTable::Rebuild(TKOLVEXQuery& Script, const std::string& DatabaseName,
                         const std::string& T) {
  TKOLVEXDatabase* database = DatabaseOf(DatabaseName);
  // The program's own open tables have to be closed first, since the table is about to be renamed.
  database->CloseDataSets();
  // The table is replaced by a new one: a program that has the folder open would go on
  // writing to the old one, and its saves be lost. Nobody else may have it open.
  TYearHold folder(database->GetDirectory());
  // Nothing has been renamed at this point, so after a refusal the table is simply left as it was.
  if (!folder.TakeAlone()) {
    ui::MessageDlg("テーブル「" + T + "」を新しい形式に変換できませんでした。\r\n" + folder.Refusal(), ui::mtWarning,
                   ui::mbOKOnly);
    return false;
  }
  auto old = TableOf(DatabaseName, T);
  const std::string pending = PendingName(T);
  // Frees the name. Without this the script's CREATE TABLE IF NOT EXISTS would find the old table
  // and leave its layout alone.
  old->RenameTable(pending);
  try {
    Script.Close();
    // Runs the whole script, not just the part for this table; the tables that exist are skipped,
    // and others that are missing are created along the way.
    ExecChangingSQL(Script);
    Script.Close();
    auto source = TableOf(DatabaseName, pending);
    source->Open();
    const int rows = source->RecordCount();
    source->Close();
    const int copied = CopyRowsByName(pending, T, DatabaseName);
    auto target = TableOf(DatabaseName, T);
    target->Open();
    const int stored = target->RecordCount();
    target->Close();
    // Two counts are compared with the source: the rows the loop posted and the rows the new table
    // holds when opened again. With 120 rows in the source, 120 posted but 119 stored still counts
    // as a failure, and the old table comes back.
    if (copied != rows || stored != rows)
      throw rtl::Exception(rtl::Format("%d 件のうち %d 件しか移せませんでした。", {rows, stored}));
  } catch (const std::exception& e) {
    // The old table takes its name back, whatever the script and the copy left.
    std::string undo;
    // The undo can fail as well, for instance when the new table cannot be deleted. The exception
    // is caught so that the user still learns the first cause and the name under which the rows
    // are kept; RecoverRebuilds tries the same return at the next opening.
    try {
      auto created = TableOf(DatabaseName, T);
      // The new table may not exist yet if the script itself failed; where it does, it has to go
      // before the old one can take the name.
      if (created->Exists()) created->DeleteTable();
      TableOf(DatabaseName, pending)->RenameTable(T);
    } catch (const std::exception& again) {
      undo = again.what();
    }
    std::string message = "テーブル「" + T + "」を新しい形式に変換できませんでした。\r\n" + e.what();
    if (undo.empty()) message += "\r\n元のテーブルはそのまま残っています。";
    else message += "\r\n元のテーブルは「" + pending + "」に残っています。\r\n" + undo;
    ui::MessageDlg(message, ui::mtWarning, ui::mbOKOnly);
    return false;
  }
  // The rebuild is good: the previous backup gives way to this one.
  auto previous = TableOf(DatabaseName, BackupName(T));
  // One backup is kept for each table, and the earlier one is deleted only after the counts
  // agreed. If the program stops between this and the renaming, the old table still has its
  // pending name, and RecoverRebuilds puts it back.
  if (previous->Exists()) previous->DeleteTable();
  TableOf(DatabaseName, pending)->RenameTable(BackupName(T));
  return true;
}

int TMakeTable::CopyRowsByName(const std::string& Source, const std::string& Target,
                               const std::string& DatabaseName) {
  auto source = TableOf(DatabaseName, Source);
  auto target = TableOf(DatabaseName, Target);
  source->Open();
  target->Open();
  // Columns are paired by name, so their order and width may differ. A column that only the old
  // table has is dropped, and one that only the new table has gets no value from the copy.
  std::vector<std::pair<db::TField*, db::TField*>> pairs;
  for (db::TField* f : source->Fields().List())
    if (db::TField* to = target->FindField(f->FieldName())) pairs.push_back({f, to});
  int copied = 0;
  // One transaction: the rows reach the disk together at its commit, before the old table
  // goes aside as the backup, rather than one by one.
  WriteWhole(*target, [&] {
    for (source->First(); !source->Eof(); source->Next()) {
      CheckFailurePoint("CopyRowsByName");
      target->Append();
      for (auto& [from, to] : pairs) {
        // A value that cannot be copied does not end the copy: the column's name is shown and the
        // row is still stored with its other values. The counts compared in Rebuild are of rows,
        // so they do not reflect such a value.
        try {
          CopyFieldValue(*from, *to);
        } catch (const std::exception&) {
          ui::ShowMessage(to->FieldName());
        }
      }
      target->Post();
      // Counted after the post, so a row that was refused is not included.
      ++copied;
    }
  });
  return copied;
}

// ---- the three folders ----------------------------------------------------------------------

void TMakeTable::MkheadM() {
  // Recovery comes first, so that the checks below look at the original tables and not at
  // half-filled ones.
  RecoverRebuilds("HM", {"headM", "Regist"});
  Run(*MakeHeadM, MakeHeadM->SQL().Text());
  if (!TableHasField("HM", "headM", "PathName3")) Rebuild(*MakeHeadM, "HM", "headM");
  // S1 still has the design width 50, while the script now gives 100. After a successful rebuild
  // the sizes differ and the check no longer applies.
  if (TableFieldSize("HM", "Regist", "S1") == WidenedTextSize(50))
    Rebuild(*MakeHeadM, "HM", "Regist");
}

// The order of the steps matters. Rebuilt tables come from the script, which lacks FlgM, FlgN and
// FlgP, so step 7 has to follow the rebuilds; the corrections of names come last, when the tables
// have their final columns. Each step first tests whether it is needed or finds nothing to change
// the second time, so the method can run at every opening.
void TMakeTable::MkTableA() {
  TKOLVEXQuery& A = *DM->AQuery;
  // Names the tables that step 2 and step 4 may rebuild. A further table passed to Rebuild below
  // has to be added here, or an interrupted rebuild of it would not be taken back.
  RecoverRebuilds("AAA", {"Mkamoku", "kamoku", "kamoku2", "Head", "bumon", "zaisan",
                          "Convkamoku2", "Convkamoku"});
  // Before the script could make an empty journal in the place of one moved aside.
  SettleSwap(DM->KOLVEXDatabase1->GetDirectory(), kJournalTable, kRebuiltJournal, kJournalAside);
  // 1. The script, when a table is missing (kamoku3 is not the script's: it runs on every
  // opening of a folder without it).
  static const char* const kTables[] = {
      "kamoku",  "kamoku2",        "kamoku3",    "Mkamoku",     "Mkamoku2",  "hojokamoku",
      "Mhojokamoku", "head",       "denpyou1",   "BUMON",       "kariire",   "zaisan",
      "Regist2", "anbunwari",      "convhojokamoku", "convkamoku", "convkamoku2", "convBUMON",
      "yosancyuki", "syohizei"};
  // One missing table is enough to run the whole script. kamoku3 is created later by MkTableW, so
  // a new folder still lacks it here.
  if (std::any_of(std::begin(kTables), std::end(kTables),
                  [](const char* t) { return !TableExists("AAA", t); }))
    Run(*MakeTableA, MakeTableA->SQL().Text());

  // 2. Tables older versions left behind, in this order.
  const int seal = TableFieldSize("AAA", "Head", "職印１");
  // Each of these columns came with a later layout, so its absence marks an old table. The missing
  // column is then created by the script and starts without values.
  if (!TableHasField("AAA", "Mkamoku", "SNo")) Rebuild(*MakeTableA, "AAA", "Mkamoku");
  if (!TableHasField("AAA", "kamoku", "SNo")) Rebuild(*MakeTableA, "AAA", "kamoku");
  if (!TableHasField("AAA", "kamoku2", "FlgI")) Rebuild(*MakeTableA, "AAA", "kamoku2");
  // The design widths 6 and 8 are 18 and 24 bytes in the table, the present 12 is 36. A header
  // without the column gives -1 and is not matched here. The two checks of Head further down read
  // the table again, so after a successful rebuild here they do not match.
  if (seal == WidenedTextSize(6) || seal == WidenedTextSize(8)) Rebuild(*MakeTableA, "AAA", "Head");
  if (!TableHasField("AAA", "bumon", "S5")) Rebuild(*MakeTableA, "AAA", "bumon");
  if (!TableHasField("AAA", "zaisan", "kin1")) Rebuild(*MakeTableA, "AAA", "zaisan");
  if (TableFieldSize("AAA", "Head", "法人名") == WidenedTextSize(40))
    Rebuild(*MakeTableA, "AAA", "Head");
  if (!TableHasField("AAA", "Head", "image1")) Rebuild(*MakeTableA, "AAA", "Head");

  // 3. The options PM6 .. PM10 of the year header.
  if (!TableHasField("AAA", "Head", "PM6")) RunOrTell(A, kHeadAlter, "AAA");

  // 4. The conversion tables.
  if (!TableHasField("AAA", "Convkamoku2", "code")) Rebuild(*MakeTableA, "AAA", "Convkamoku2");
  if (!TableHasField("AAA", "Convkamoku", "FlgF")) Rebuild(*MakeTableA, "AAA", "Convkamoku");

  // 5. The tax classes of a new folder.
  WriteDefaultTaxClasses();

  // 6. Fund-statement codes of the edition Lunetx2 gain their leading zeros.
  if (EditionCode == "Lunetx2") {
    // Turns "-11" into "-0011", for example. The new code no longer equals the one searched for,
    // so repeating the update at the next opening changes nothing.
    for (const char* table : {"kamoku2", "Mkamoku2"})
      for (const char* code : {"11", "12", "20"})
        Run(A, std::string("update ") + table + " Set code='-00" + code + "' where code='-" +
                   code + "'  ");
  }

  // 7. The flags FlgM, FlgN and FlgP of the account tables.
  for (const char* table : {"kamoku", "kamoku2", "Mkamoku", "Mkamoku2"})
    if (!TableHasField("AAA", table, "FlgM")) Run(A, FlagsAlter(table));

  // 8. A misspelt account name of older charts.
  CorrectRentNames("kamoku");
  // Both charts are searched at each opening; a corrected name is not found again.
  CorrectRentNames("kamoku2");
}

// Fills the tax classes only when the table is empty, so that classes present in a folder are not
// overwritten or doubled.
void TMakeTable::WriteDefaultTaxClasses() {
  auto t = TableOf("AAA", "syohizei");
  t->Open();
  if (!t->IsEmpty()) {
    t->Close();
    return;
  }
  try {
    for (int i = 0; i < Memo3->Lines().Count(); ++i) {
      const std::string line = Memo3->Lines()[i];
      // Blank lines, such as one after the last line break of the text, must not become empty
      // rows.
      if (rtl::Trim(line).empty()) continue;
      const std::vector<std::string> values = SplitCommas(line);
      t->Append();
      // Values go to columns by position, and the shorter of the two lists ends the loop. In the
      // line "10,非課税科目,1.08,0,108,6.3,17,63,,,," zeiID becomes 10, zeiritu 1.08, kubun 0 and P1 to
      // P4 become 108, 6.3, 17 and 63.
      for (size_t f = 0; f < values.size() && static_cast<int>(f) < t->FieldCount(); ++f) {
        // An empty value leaves the column unset, here P5 and S1 to S3, instead of writing an
        // empty text into a number column.
        if (values[f].empty()) continue;
        db::TField& field = *t->Fields()[static_cast<int>(f)];
        field.SetAsString(FitText(values[f], field));
      }
      t->Post();
    }
  } catch (...) {
    // Drops the row that was begun but not posted before the exception goes on.
    if (db::IsEditMode(t->State())) t->Cancel();
    throw;
  }
  t->Close();
}

// Selects the names with the wrong character through a live query and edits them in place. The
// table name goes into the SQL as it is, so it must be a fixed name of the program and not input.
void TMakeTable::CorrectRentNames(const std::string& Table) {
  TKOLVEXQuery& q = *DM->AQuery;
  q.Close();
  q.SetSQLText("Select 科目名 From " + Table + " where 科目名 Like '%建物貸借料%'");
  // An edit of the result has to reach the table itself, which needs a live result.
  q.SetRequestLive(true);
  q.Open();
  try {
    // A corrected row leaves the live result and the cursor may stand on the next one
    // after the post: the cursor moves on only past a row that needs nothing.
    db::TField& name = *q.FieldByName("科目名");
    const std::string from = "貸借料", to = "賃借料";
    q.First();
    while (!q.Eof()) {
      std::string text = name.AsString();
      // The text is tested again although the query selected it, because the cursor can still
      // stand on a row that was just corrected. Such a row no longer contains the wrong name, so
      // the cursor moves on and the loop ends.
      if (text.find("建物" + from) == std::string::npos) {
        q.Next();
        continue;
      }
      // Replaces every occurrence in the text, "建物貸借料" becoming "建物賃借料". The search goes on from
      // the same position, which holds the corrected word now and cannot match again.
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to);
      q.Edit();
      name.SetAsString(FitText(text, name));
      q.Post();
    }
  } catch (...) {
    if (db::IsEditMode(q.State())) q.Cancel();
    q.Close();
    // AQuery is shared with the other steps, so the live setting is taken back on this path as
    // well as on the normal one.
    q.SetRequestLive(false);
    throw;
  }
  q.Close();
  q.SetRequestLive(false);
}

// Prepares the work folder, and in its step 9 also the table kamoku3 of the data folder, so both
// databases must be reachable. Rebuilds come before the steps that add columns, for the same
// reason as in MkTableA.
void TMakeTable::MkTableW() {
  TKOLVEXQuery& W = *DM->WQuery;
  RecoverRebuilds("WWW", {"TEKIYOU", "Head", "kamoku", "Mkamoku", "bumon"});
  // 1. The work account tables start empty at every opening.
  Run(W, "Drop Table if Exists kamoku");
  // The script below creates both tables again without rows. Since kamoku is gone at this point,
  // the check for missing tables succeeds each time and the work script runs at every opening.
  Run(W, "Drop Table if Exists kamoku2");
  // 2.
  if (EditionCode == "Lunetv2") Run(*CBumonbetuTBQryW, CBumonbetuTBQryW->SQL().Text());
  // 3.
  static const char* const kTables[] = {"kamoku", "kamoku2", "kamoku3", "hojokamoku", "head",
                                        "denpyou1", "DMem", "DMemH", "BUMON"};
  if (std::any_of(std::begin(kTables), std::end(kTables),
                  [](const char* t) { return !TableExists("WWW", t); }))
    Run(*MakeTableW, MakeTableW->SQL().Text());
  // 4.
  if (!TableHasField("WWW", "TEKIYOU", "BMNFlg")) Rebuild(*MakeTableW, "WWW", "TEKIYOU");
  // The same old widths as in the data folder, 6 and 8, mark a header to be rebuilt.
  const int seal = TableFieldSize("WWW", "Head", "職印１");
  if (seal == WidenedTextSize(6) || seal == WidenedTextSize(8)) Rebuild(*MakeTableW, "WWW", "Head");
  if (TableFieldSize("WWW", "Head", "法人名") == WidenedTextSize(40))
    Rebuild(*MakeTableW, "WWW", "Head");
  if (!TableHasField("WWW", "Head", "image1")) Rebuild(*MakeTableW, "WWW", "Head");
  // 5.
  if (!TableHasField("WWW", "Head", "PM6")) RunOrTell(W, kHeadAlter, "WWW 2017-07-23");
  // 6.
  if (!TableHasField("WWW", "kamoku", "SNo")) Rebuild(*MakeTableW, "WWW", "kamoku");
  if (!TableHasField("WWW", "Mkamoku", "SNo")) Rebuild(*MakeTableW, "WWW", "Mkamoku");
  if (!TableHasField("WWW", "bumon", "S5")) Rebuild(*MakeTableW, "WWW", "bumon");
  // 7.
  if (!TableHasField("WWW", "kamoku", "FlgM")) {
    // kamoku alone was tested, and it stands for kamoku2 too: both were dropped and created
    // together above, so both lack the three columns.
    Run(W, FlagsAlter("kamoku"));
    Run(W, FlagsAlter("kamoku2"));
  }
  // 8.
  Run(W, Denpyou1BScript());
  // 9. kamoku3, first in the data folder, then in the work folder.
  Run(*DM->AQuery, Kamoku3Script());
  Run(W, Kamoku3Script());
  // Altering a table takes it for itself: another computer opening the same data folder
  // at that moment would be refused it, so the columns are added only when missing.
  auto lacksFlags = [](const char* Database) {
    // One missing column is enough, since the statement adds just those that are not there.
    for (const char* f : {"FlgK", "FlgL", "FlgM"})
      if (!TableHasField(Database, "kamoku3", f)) return true;
    return false;
  };
  if (lacksFlags("AAA")) Run(*DM->AQuery, kKamoku3Alter);
  if (lacksFlags("WWW")) Run(W, kKamoku3Alter);
}

// ---- the tax classes --------------------------------------------------------------------------

void TMakeTable::conv_kanizei() {
  // Raises the tax flags above 5 by one in entries dated from ZeiSwitchDate on: 6 becomes 7, while
  // 5 stays. Entries without a date or with an earlier one are left alone. Nothing records that
  // the shift was done, and a second run would turn the 7 into 8, so a journal may go through this
  // once only.
  auto t = TableOf("AAA", "denpyou1");
  t->Open();
  db::TField& date = *t->FieldByName("hizuke");
  try {
    for (t->First(); !t->Eof(); t->Next()) {
      if (date.IsNull() || date.AsDateTime() < ZeiSwitchDate) continue;
      // The two sides are judged and posted separately, so an entry with 6 on the left and 3 on
      // the right changes on the left only. Neither flag is part of the table's key, so the post
      // does not move the row and the loop can go on with Next.
      for (const char* side : {"LflgS", "RflgS"}) {
        db::TField& f = *t->FieldByName(side);
        if (f.AsInteger() <= 5) continue;
        t->Edit();
        f.SetAsInteger(f.AsInteger() + 1);
        t->Post();
        CheckFailurePoint("conv_kanizei");
      }
    }
  } catch (...) {
    // Only the edit in progress is given up here; the exception then goes on to the caller.
    if (db::IsEditMode(t->State())) t->Cancel();
    throw;
  }
  t->Close();
}

}  // namespace app
