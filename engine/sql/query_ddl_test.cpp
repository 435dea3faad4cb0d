// CREATE TABLE, CREATE INDEX, ALTER TABLE and DROP INDEX run for real on table files: the
// application's three schema scripts against the layouts they must give, the later
// upgrade statements on tables holding rows, the edge cases of the grammar's translation,
// and the refusals, each of which leaves every file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/os_files.h"
#include "engine/core/os/os_files_injection.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table/table_maintenance_testing.h"
#include "engine/sql/select_testing.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/numbered_name.h"

namespace kolvex {
namespace {

using select_testing::SelectFixture;

// --- layouts transcribed from the application's schema --------------------------------------------
// One table a line: name | primary key columns | key compression | column groups ("a, b
// TYPE" or "first~last TYPE", ranges in half- or full-width digits) | index name:columns ...
const char* const kMakeHeadM = R"(
HeadM | RecordID | NONE | 法人名, 施設名 VARCHAR(100); 代表者 VARCHAR(20); 郵便番号 VARCHAR(15); 住所 VARCHAR(100); 電話 VARCHAR(15); PM1~PM15 INTEGER; PassWord, PassWord1, PassWord2 VARCHAR(10); PassCheck BOOLEAN; PathName1~PathName3 VARCHAR(100)
PathRec | No | NONE | No INTEGER; 会計年度 VARCHAR(50); データパス名 VARCHAR(100)
Regist | ID | FULL | ID INTEGER; S1~S10 VARCHAR(100); P1~P20 INTEGER; F1~F10 FLOAT; D1~D10 DATE
)";

const char* const kMakeTableA = R"(
BUMON | code | NONE | code INTEGER; Bumonmei VARCHAR(40); Path VARCHAR(200); F1~F15 INTEGER; S1~S5 VARCHAR(10)
denpyou1 | SNo,Sub_No | NONE | SNo, Sub_No INTEGER; hizuke DATE; Lcode, Rcode VARCHAR(5); LHcode, RHcode VARCHAR(3); Lkingaku, Rkingaku MONEY; tekiyou1, tekiyou2 VARCHAR(40); LflgS, RflgS, FlgT, FlgU, FlgV, FlgW SMALLINT | hizuke:hizuke,SNo,Sub_No
Head | RecordID | NONE | 法人名 VARCHAR(100); 施設名 VARCHAR(40); 代表者 VARCHAR(20); 郵便番号 VARCHAR(10); 住所 VARCHAR(40); 電話 VARCHAR(15); PM1~PM5 INTEGER; 会計期首, 自期日, 至期日 DATE; PassWord VARCHAR(10); PathName1, PathName2 VARCHAR(30); 職印１~職印５ VARCHAR(12); 開始科目code VARCHAR(5); 開始科目名 VARCHAR(40); 終了科目code VARCHAR(5); 終了科目名 VARCHAR(40); 開始補助code1 VARCHAR(5); 開始補助code2 VARCHAR(3); 終了補助code1 VARCHAR(5); 終了補助code2 VARCHAR(3); K1 VARCHAR(40); K2 VARCHAR(20); K3 VARCHAR(40); K4 VARCHAR(20); chk0~chk5 BOOLEAN; image1~image5 BLOB; PM6~PM10 INTEGER
hojokamoku | kamoku_CD,hojo_CD | NONE | kamoku_CD VARCHAR(5); hojo_CD VARCHAR(3); 補助科目名 VARCHAR(20)
kamoku | code | NONE | code VARCHAR(5); 科目名 VARCHAR(40); FlgA, FlgB, FlgC, FlgD, FlgE, FlgF, FlgG, FlgH, FlgI, FlgJ, FlgK, FlgL, FlgAN SMALLINT; A00~A25 SMALLINT; B00~B25 INTEGER; SNo INTEGER | FlgCBcode:FlgC,FlgB,code | FlgCBH:FlgC,FlgB,FlgH
kamoku2 | SNo | NONE | SNo INTEGER; 科目名 VARCHAR(40); FlgA, FlgB, FlgC, FlgD, FlgE, FlgF, FlgG, FlgH, FlgI, FlgJ, FlgK, FlgL, FlgAN SMALLINT; A00~A25 SMALLINT; code VARCHAR(5) | CCode:FlgC,code | FlgCBcode:FlgC,FlgB,SNo
kariire | kamoku_CD,hojo_CD | NONE | kamoku_CD VARCHAR(5); hojo_CD VARCHAR(3); bumon INTEGER; 補助科目名 VARCHAR(20); 予算, 期首繰越, 前残高, 借方, 貸方, 残高, 残高合計, 差異 MONEY; 比 FLOAT; 補助金 MONEY; 利率 VARCHAR(5); 利息, 利息補助 MONEY; 返済期限 VARCHAR(15); 使途, 種類, 地番 VARCHAR(20); 帳簿価額 MONEY
Mhojokamoku | B_ID,kamoku_CD,hojo_CD | NONE | B_ID SMALLINT; kamoku_CD VARCHAR(5); hojo_CD VARCHAR(3); 補助科目名 VARCHAR(20); 予算, 期首繰越, 前残高, 借方, 貸方, 残高, 残高合計, 差異 MONEY; 比 FLOAT
Mkamoku | B_ID,code | NONE | B_ID SMALLINT; code VARCHAR(5); 科目名 VARCHAR(40); FlgA, FlgB, FlgC, FlgD, FlgE, FlgF, FlgG, FlgH, FlgI, FlgJ, FlgK, FlgL, FlgAN SMALLINT; 当初予算 MONEY; 補正額１~補正額５ MONEY; 予算, 前年度予算, 予算増減額, 期首繰越, 前残高, 借方, 貸方, 残高, 残高合計, 差異 MONEY; 比 FLOAT; 次年度予算, 予算増減額２ MONEY; 注記, 注記２ VARCHAR(40); 前年実績, 差異２ MONEY; 実績比 FLOAT; SNo INTEGER | FlgCBcode:B_ID,FlgC,FlgB,code
Mkamoku2 | B_ID,SNo | NONE | B_ID SMALLINT; SNo INTEGER; 科目名 VARCHAR(40); FlgA, FlgB, FlgC, FlgD, FlgE, FlgF, FlgG, FlgH, FlgI, FlgJ, FlgK, FlgL, FlgAN SMALLINT; 当初予算 MONEY; 補正額１~補正額５ MONEY; 予算, 前年度予算, 予算増減額, 期首繰越, 前残高, 借方, 貸方, 残高, 残高合計, 差異 MONEY; 比 FLOAT; 次年度予算, 予算増減額２ MONEY; 注記, 注記２ VARCHAR(40); code VARCHAR(5) | FlgCBcode:B_ID,FlgC,FlgB,SNo | CCode:B_ID,FlgC,code
Regist2 | ID | FULL | ID INTEGER; S1~S20 VARCHAR(50); P1~P20 INTEGER; F1~F10 FLOAT; D1~D10 DATE
zaisan | code | NONE | code VARCHAR(5); 科目名 VARCHAR(40); FlgA, FlgB, FlgC INTEGER; 残高 MONEY; 注記 VARCHAR(100); kin0~kin2 MONEY
anbunwari | code | NONE | code VARCHAR(5); 科目名 VARCHAR(40); FlgA, FlgB, FlgC, 合計 INTEGER
Convhojokamoku | kamoku_CD,hojo_CD | NONE | kamoku_CD VARCHAR(5); hojo_CD VARCHAR(3); 補助科目名 VARCHAR(20); Nkamoku_CD VARCHAR(5); Nhojo_CD VARCHAR(3); N補助科目名 VARCHAR(20)
Convkamoku | code | NONE | code VARCHAR(5); 科目名 VARCHAR(40); FlgA, FlgB, FlgC, FlgF INTEGER; Ncode VARCHAR(5); N科目名 VARCHAR(40); NFlgA, NFlgB, NFlgC, NFlgF INTEGER
Convkamoku2 | SNo | NONE | SNo INTEGER; 科目名 VARCHAR(40); FlgA, FlgB, FlgC, NSNo INTEGER; N科目名 VARCHAR(40); NFlgA, NFlgB, NFlgC INTEGER; code VARCHAR(5)
ConvBUMON | code | NONE | code INTEGER; Bumonmei VARCHAR(40); Ncode INTEGER; NBumonmei VARCHAR(40)
yosancyuki | B_ID,SNo | NONE | B_ID SMALLINT; SNo INTEGER; 科目名 VARCHAR(40); FlgA, FlgB, FlgC, FlgD, FlgE, FlgF, FlgG, FlgH, FlgI, FlgJ, FlgK, FlgL, FlgAN SMALLINT; 注記補１~注記補５ VARCHAR(40); code VARCHAR(5)
syohizei | zeiID | NONE | zeiID INTEGER; zeimei CHARACTER(20); zeiritu FLOAT; kubun INTEGER; P1~P5 FLOAT; S1~S3 CHARACTER(20)
)";

const char* const kMakeTableW = R"(
BUMON | code | NONE | code INTEGER; Bumonmei VARCHAR(40); Path VARCHAR(200); F1~F15 INTEGER; S1~S5 VARCHAR(10)
denpyou1 | SNo,Sub_No,FlgT | NONE | SNo, Sub_No INTEGER; hizuke DATE; Lcode, Rcode VARCHAR(5); LHcode, RHcode VARCHAR(3); Lkingaku, Rkingaku MONEY; tekiyou1, tekiyou2 VARCHAR(40); LflgS, RflgS, FlgT, FlgU, FlgV, FlgW SMALLINT | hizuke:hizuke,SNo,Sub_No
denpyou1B | SNo,Sub_No,FlgT | NONE | SNo, Sub_No INTEGER; hizuke DATE; Lcode, Rcode VARCHAR(5); LHcode, RHcode VARCHAR(3); Lkingaku, Rkingaku MONEY; tekiyou1, tekiyou2 VARCHAR(40); LflgS, RflgS, FlgT, FlgU, FlgV, FlgW SMALLINT | hizuke:hizuke,SNo,Sub_No
DMem | GID,SNo,Sub_No | NONE | GID, SNo, Sub_No INTEGER; hizuke DATE; Lcode, Rcode VARCHAR(5); LHcode, RHcode VARCHAR(3); Lkingaku, Rkingaku MONEY; tekiyou1, tekiyou2 VARCHAR(40); LflgS, RflgS, FlgT, FlgU, FlgV, FlgW SMALLINT; Lkamoku, Rkamoku VARCHAR(40); LHkamoku, RHkamoku, Bumonmei VARCHAR(20) | hizuke:hizuke
DMemH | GID,ID | NONE | GID, ID INTEGER; Name VARCHAR(20)
Fkihonkin | code,Subcode | NONE | code, Subcode INTEGER; Pkubun, tekiyou1 VARCHAR(40); kingaku MONEY; hizuke DATE; FlgH VARCHAR(3); FlgT INTEGER
Head | RecordID | NONE | 法人名 VARCHAR(100); 施設名 VARCHAR(40); 代表者 VARCHAR(20); 郵便番号 VARCHAR(10); 住所 VARCHAR(40); 電話 VARCHAR(15); PM1~PM5 INTEGER; 会計期首, 自期日, 至期日 DATE; PassWord VARCHAR(10); PathName1, PathName2 VARCHAR(30); 職印１~職印５ VARCHAR(12); 開始科目code VARCHAR(5); 開始科目名 VARCHAR(40); 終了科目code VARCHAR(5); 終了科目名 VARCHAR(40); 開始補助code1 VARCHAR(5); 開始補助code2 VARCHAR(3); 終了補助code1 VARCHAR(5); 終了補助code2 VARCHAR(3); K1 VARCHAR(40); K2 VARCHAR(20); K3 VARCHAR(40); K4 VARCHAR(20); chk0~chk5 BOOLEAN; image1~image5 BLOB; PM6~PM10 INTEGER
hojokamoku | kamoku_CD,hojo_CD | NONE | kamoku_CD VARCHAR(5); hojo_CD VARCHAR(3); 補助科目名 VARCHAR(20); 予算, 期首繰越, 前残高, 借方, 貸方, 残高, 残高合計, 差異 MONEY; 比 FLOAT
InputMoto | SNo,Sub_No | NONE | SNo, Sub_No INTEGER; hizuke DATE; ACode VARCHAR(5); AHCode VARCHAR(3); BCode VARCHAR(5); BHcode VARCHAR(3); Okingaku, Ikingaku MONEY; tekiyou1, tekiyou2 VARCHAR(40); LflgS, RflgS, FlgT, FlgU, FlgV, FlgW SMALLINT
kamoku | code | NONE | code VARCHAR(5); 科目名 VARCHAR(40); FlgA, FlgB, FlgC, FlgD, FlgE, FlgF, FlgG, FlgH, FlgI, FlgJ, FlgK, FlgL, FlgAN SMALLINT; 当初予算 MONEY; 補正額１~補正額５ MONEY; 予算, 前年度予算, 予算増減額, 期首繰越, 前残高, 借方, 貸方, 残高, 残高合計, 差異 MONEY; 比 FLOAT; 次年度予算, 予算増減額２ MONEY; 注記, 注記２ VARCHAR(40); 前年実績, 差異２ MONEY; 実績比 FLOAT; SNo INTEGER | FlgCBcode:FlgC,FlgB,code | FlgCBH:FlgC,FlgB,FlgH
kamoku2 | SNo | NONE | SNo INTEGER; 科目名 VARCHAR(40); FlgA, FlgB, FlgC, FlgD, FlgE, FlgF, FlgG, FlgH, FlgI, FlgJ, FlgK, FlgL, FlgAN SMALLINT; 当初予算 MONEY; 補正額１~補正額５ MONEY; 予算, 前年度予算, 予算増減額, 期首繰越, 前残高, 借方, 貸方, 残高, 残高合計, 差異 MONEY; 比 FLOAT; 次年度予算, 予算増減額２ MONEY; 注記, 注記２ VARCHAR(40); code VARCHAR(5) | FlgCBcode:FlgC,FlgB,SNo | CCode:FlgC,code | FlgH:FlgH
kessansyo1 | SNo | NONE | SNo INTEGER; Lcode VARCHAR(5); Lkamoku VARCHAR(40); Lkin1~Lkin4 MONEY; Rcode VARCHAR(5); Rkamoku VARCHAR(40); Rkin1~Rkin4 MONEY; LflgA, LflgB, LflgC, LflgD, LflgE, LflgF, RflgA, RflgB, RflgC, RflgD, RflgE, RflgF SMALLINT
meisaiS | code,hcode | NONE | code, hcode VARCHAR(5); 科目名 VARCHAR(40); 補助科目名 VARCHAR(20); FlgA, FlgB, FlgC, FlgG, FlgH INTEGER; 前残高, 借方, 貸方, 残高合計, 補助科目残高 MONEY
Mkamoku | B_ID,code | NONE | B_ID SMALLINT; code VARCHAR(5); 科目名 VARCHAR(40); FlgA, FlgB, FlgC, FlgD, FlgE, FlgF, FlgG, FlgH, FlgI, FlgJ, FlgK, FlgL, FlgAN SMALLINT; 当初予算 MONEY; 補正額１~補正額５ MONEY; 予算, 前年度予算, 予算増減額, 期首繰越, 前残高, 借方, 貸方, 残高, 残高合計, 差異 MONEY; 比 FLOAT; 次年度予算, 予算増減額２ MONEY; 注記, 注記２ VARCHAR(40); 前年実績, 差異２ MONEY; 実績比 FLOAT; SNo INTEGER | FlgCBcode:B_ID,FlgC,FlgB,code
Mkamoku2 | B_ID,SNo | NONE | B_ID SMALLINT; SNo INTEGER; 科目名 VARCHAR(40); FlgA, FlgB, FlgC, FlgD, FlgE, FlgF, FlgG, FlgH, FlgI, FlgJ, FlgK, FlgL, FlgAN SMALLINT; 当初予算 MONEY; 補正額１~補正額５ MONEY; 予算, 前年度予算, 予算増減額, 期首繰越, 前残高, 借方, 貸方, 残高, 残高合計, 差異 MONEY; 比 FLOAT; 次年度予算, 予算増減額２ MONEY; 注記, 注記２ VARCHAR(40); code VARCHAR(5) | FlgCBcode:B_ID,FlgC,FlgB,SNo | CCode:B_ID,FlgC,code
TEKIYOU | code1,code2,RenNo | NONE | code1, code2 VARCHAR(5); RenNo SMALLINT; 摘要名 VARCHAR(60); BMNFlg SMALLINT
utiwake | RecordID | NONE | code VARCHAR(5); 科目名 VARCHAR(40); FlgA, FlgB, FlgC INTEGER; 部門00 MONEY; 部門10 MONEY; 部門20, 部門30, 部門40 MONEY
utiwake2 | RecordID | NONE | code VARCHAR(5); 科目名 VARCHAR(40); FlgA, FlgB, FlgC INTEGER; 部門00 MONEY; 部門10 MONEY; 部門20 MONEY; 部門30 MONEY; 部門40 MONEY; 部門01 MONEY; 部門11 MONEY; 部門21 MONEY; 部門31 MONEY; 部門41 MONEY; 部門02 MONEY; 部門12 MONEY; 部門22, 部門32, 部門42 MONEY; SNo INTEGER
wdenpyo | SNo,Sub_No | NONE | SNo, Sub_No INTEGER; hizuke DATE; Lcode, Rcode VARCHAR(5); LHcode, RHcode VARCHAR(3); Lkingaku, Rkingaku MONEY; tekiyou1, tekiyou2 VARCHAR(40); LflgS, RflgS, FlgT, FlgU, FlgV, FlgW SMALLINT; Lkamokumei, Rkamokumei VARCHAR(40); LHkamokumei, RHkamokumei VARCHAR(20); chkmdy BOOLEAN | hizuke:hizuke,SNo,Sub_No
WK05 | kamoku_ID | NONE | kamoku_ID INTEGER; kamokumei VARCHAR(40); FlgA, FlgB, FlgC, FlgH INTEGER; kin1~kin6 MONEY
wkdenpyo | SNo,Sub_No | NONE | SNo INTEGER; Sub_No FLOAT; Hizuke DATE; Lcode, Rcode CHAR(5); LHcode, RHcode CHAR(3); Lkamoku, Rkamoku CHAR(40); LHkamoku, RHkamoku CHAR(20); LKingaku, RKingaku MONEY; tekiyou1, tekiyou2 CHAR(40); LflgF, RflgF, LflgS, RflgS INTEGER; LkubunS, RkubunS CHAR(10); flgT, flgU, flgV, flgW, flgBumon INTEGER; Bumonmei, naitoriBumonmei CHAR(20)
WKTBL | SNo | NONE | SNo INTEGER; kamokumei VARCHAR(40); FlgA, FlgB, FlgC, FlgD, FlgE, FlgF, FlgG, FlgH INTEGER; kin1~kin4 MONEY; Memo VARCHAR(50)
WKTBL0 | renNo | NONE | renNo SMALLINT; code1 VARCHAR(5); F SMALLINT
WKTBL1 | code1,renNo | NONE | code1 VARCHAR(5); renNo SMALLINT; code2 VARCHAR(5); F SMALLINT
Wktbl4 | tekiyoumei | NONE | tekiyoumei VARCHAR(40); kurikoshi, Lkin, Rkin, zandaka MONEY; kensu INTEGER
WTBL | code | NONE | code VARCHAR(5); kamoku VARCHAR(40); FlgA, FlgB, FlgC, FlgE INTEGER; codeL VARCHAR(5); kamokuL VARCHAR(40); codeR VARCHAR(5); kamokuR VARCHAR(40)
WTBL10 | SNo | NONE | SNo AUTOINC; BumonCD, denpyoNo, denpyoSub INTEGER; LkamokuCD, RkamokuCD, LHkamokuCD, RHkamokuCD VARCHAR(14); hizuke DATE; Lkingaku, Rkingaku MONEY; Memo VARCHAR(20)
WTBL2 | RecordID | NONE | SNo, Denpyou_No INTEGER; hizuke DATE; tekiyou1, tekiyou2 VARCHAR(50); Ahojokamoku VARCHAR(20); Lkingaku, Rkingaku, zandaka MONEY; aitekamoku VARCHAR(40); aiteCode VARCHAR(5); Bhojokamoku VARCHAR(20); Flg, Sub_No SMALLINT; Bumonmei VARCHAR(14); zei VARCHAR(10)
WTBL2B | Code,SNo | NONE | Code, SNo INTEGER; kamoku VARCHAR(40); Denpyou_No, denpyou_Sub INTEGER; hizuke DATE; tekiyou1 VARCHAR(82); tekiyou2 VARCHAR(40); Lkingaku, Rkingaku, zandaka MONEY; aiteCode VARCHAR(5); aitekamoku VARCHAR(40); FlgC INTEGER
WTBL8 | SNo1,SNo2,Sub_No | NONE | SNo1, SNo2, Sub_No INTEGER; hizuke DATE; Lcode, Rcode VARCHAR(5); LHcode, RHcode VARCHAR(3); Lkamoku, Rkamoku VARCHAR(40); LHkamoku, RHkamoku VARCHAR(20); Lkingaku, Rkingaku MONEY; tekiyou1, tekiyou2, Bumonmei VARCHAR(40); LflgS, RflgS, FlgT, FlgU, FlgV, FlgW SMALLINT | hizuke:hizuke
WTBL9 | SNo | NONE | SNo INTEGER; Lcode VARCHAR(5); Lkamoku VARCHAR(40); Lkin1~Lkin4 MONEY; Rcode VARCHAR(5); Rkamoku VARCHAR(40); Rkin1~Rkin4 MONEY; LflgA, LflgB, LflgC, LflgD, LflgE, LflgF, RflgA, RflgB, RflgC, RflgD, RflgE, RflgF SMALLINT
Mhojokamoku | B_ID,kamoku_CD,hojo_CD | NONE | B_ID SMALLINT; kamoku_CD VARCHAR(5); hojo_CD VARCHAR(3); 補助科目名 VARCHAR(20); 予算, 期首繰越, 前残高, 借方, 貸方, 残高, 残高合計, 差異 MONEY; 比 FLOAT
)";

std::vector<std::string> Split(const std::string& Text, const std::string& By) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = Text.find(By, start);
    parts.push_back(Text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + By.size();
  }
}

std::string Trim(const std::string& Text) {
  const size_t a = Text.find_first_not_of(" \r\n\t");
  if (a == std::string::npos) return "";
  return Text.substr(a, Text.find_last_not_of(" \r\n\t") - a + 1);
}

// "PM1~PM15", "A00~A25" or "職印１~職印５": the names of the range, digits kept in their
// width and form.
std::vector<std::string> ExpandRange(const std::string& First, const std::string& Last) {
  static const std::string kWide[] = {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};
  auto digits = [&](const std::string& Name, std::string& Prefix, bool& Wide, size_t& Width) {
    std::string number;
    size_t end = Name.size();
    Wide = false;
    while (end > 0) {
      if (std::isdigit(static_cast<unsigned char>(Name[end - 1]))) {
        number.insert(number.begin(), Name[end - 1]);
        --end;
        continue;
      }
      bool found = false;
      for (int d = 0; d < 10 && end >= 3; ++d)
        if (Name.compare(end - 3, 3, kWide[d]) == 0) {
          number.insert(number.begin(), char('0' + d));
          end -= 3;
          Wide = found = true;
        }
      if (!found) break;
    }
    Prefix = Name.substr(0, end);
    Width = number.size() > 1 && number[0] == '0' ? number.size() : 0;
    return std::stoi(number);
  };
  std::string prefix, lastPrefix;
  bool wide = false, lastWide = false;
  size_t width = 0, lastWidth = 0;
  const int from = digits(First, prefix, wide, width);
  const int to = digits(Last, lastPrefix, lastWide, lastWidth);
  std::vector<std::string> names;
  for (int n = from; n <= to; ++n) {
    std::string number = std::to_string(n);
    while (number.size() < width) number.insert(number.begin(), '0');
    std::string name = prefix;
    for (char c : number) name += wide ? kWide[c - '0'] : std::string(1, c);
    names.push_back(name);
  }
  return names;
}

struct ExpectedColumn {
  std::string Name;
  uint8_t Type = dtUnknown, SubType = sdtNone;
  uint16_t Length = 0;
};

struct ExpectedIndex {
  std::string Name;
  std::vector<std::string> Columns;
};

struct ExpectedTable {
  std::string Name;
  std::vector<std::string> Key;  // {"RecordID"}: the automatic primary index
  uint8_t KeyCompression = icNone;
  std::vector<ExpectedColumn> Columns;
  std::vector<ExpectedIndex> Indexes;
};

ExpectedColumn TypeOf(const std::string& Type) {
  ExpectedColumn c;
  const size_t paren = Type.find('(');
  const std::string word = Type.substr(0, paren);
  if (paren != std::string::npos) c.Length = uint16_t(std::stoi(Type.substr(paren + 1)));
  static const std::map<std::string, std::pair<uint8_t, uint8_t>> kTypes = {
      {"VARCHAR", {dtString, sdtNone}},  {"CHAR", {dtString, sdtFixedChar}},
      {"CHARACTER", {dtString, sdtFixedChar}}, {"INTEGER", {dtInteger, sdtNone}},
      {"SMALLINT", {dtSmallInt, sdtNone}}, {"AUTOINC", {dtInteger, sdtAutoInc}},
      {"MONEY", {dtFloat, sdtMoney}},    {"FLOAT", {dtFloat, sdtNone}},
      {"DATE", {dtDate, sdtNone}},       {"BOOLEAN", {dtBoolean, sdtNone}},
      {"BLOB", {dtBlob, sdtNone}}};
  const auto& type = kTypes.at(word);
  c.Type = type.first;
  c.SubType = type.second;
  return c;
}

std::vector<ExpectedTable> ParseLayouts(const char* Text) {
  std::vector<ExpectedTable> tables;
  std::istringstream in(Text);
  std::string line;
  while (std::getline(in, line)) {
    if (Trim(line).empty()) continue;
    const std::vector<std::string> parts = Split(line, " | ");
    ExpectedTable t;
    t.Name = Trim(parts[0]);
    t.Key = Split(Trim(parts[1]), ",");
    t.KeyCompression = Trim(parts[2]) == "FULL" ? icFull : icNone;
    for (const std::string& group : Split(Trim(parts[3]), "; ")) {
      const size_t blank = group.rfind(' ');
      const ExpectedColumn type = TypeOf(group.substr(blank + 1));
      for (const std::string& item : Split(group.substr(0, blank), ", ")) {
        const std::vector<std::string> range = Split(item, "~");
        for (const std::string& name :
             range.size() == 2 ? ExpandRange(range[0], range[1]) : range) {
          ExpectedColumn c = type;
          c.Name = name;
          t.Columns.push_back(c);
        }
      }
    }
    for (size_t i = 4; i < parts.size(); ++i) {
      const std::vector<std::string> index = Split(Trim(parts[i]), ":");
      t.Indexes.push_back({index[0], Split(index[1], ",")});
    }
    tables.push_back(t);
  }
  return tables;
}

std::string ReadText(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The statements of a script cut at ";".
std::vector<std::string> Statements(const std::string& Script) {
  std::vector<std::string> out;
  for (const std::string& s : Split(Script, ";"))
    if (!Trim(s).empty()) out.push_back(s);
  return out;
}

// --- the fixture ---------------------------------------------------------------------------------------

struct Loss {
  uint8_t Cause;
  std::string Context;
};

class DdlTest : public SelectFixture {
 protected:
  // Runs Text on Db (default the fixture's) and returns the handle.
  std::unique_ptr<TKOLVEXStatementManager> Sql(const std::string& Text,
                                               TKOLVEXDatabaseManager* Db = nullptr) {
    auto statement = std::make_unique<TKOLVEXStatementManager>(Db != nullptr ? Db : db);
    statement->PrepareStatement(Text, 1, 1);
    Execute(*statement);
    return statement;
  }

  // The engine error Body raises (code 0 when none); Message and position when wanted.
  static uint16_t Refusal(const std::function<void()>& Body, std::string* Message = nullptr,
                          int32_t* Line = nullptr, int32_t* Column = nullptr) {
    try {
      Body();
    } catch (const EKOLVEXEngineError& e) {
      if (Message != nullptr) *Message = e.ErrorMessage;
      if (Line != nullptr) *Line = e.ErrorLine;
      if (Column != nullptr) *Column = e.ErrorColumn;
      return e.ErrorCode;
    }
    return 0;
  }

  // A read cursor on Table of Db; the caller frees it (closing the table).
  std::unique_ptr<TKOLVEXCursor> Reader(const std::string& Table,
                                        TKOLVEXDatabaseManager* Db = nullptr) {
    auto cursor = std::make_unique<TKOLVEXCursor>(Db != nullptr ? Db : db, false);
    cursor->SetTableName(Table);
    cursor->OpenCursor();
    return cursor;
  }

  // Table r as a SELECT ... INTO finds it: none, or (Existing) one of another layout with a
  // memo among it, a BLOB file the statement's table does not have, and one row; its rows.
  std::vector<std::map<std::string, std::string>> ResetIntoTable(bool Existing, TKOLVEXDatabaseManager* Db = nullptr) {
    Sql("DROP TABLE IF EXISTS r", Db);
    if (!Existing) return {};
    Sql("CREATE TABLE r (k INTEGER, e DATE, note MEMO, PRIMARY KEY (k))", Db);
    Sql("INSERT INTO r (k, e, note) VALUES (7, '2020-01-01', 'kept')", Db);
    return NamedRows("r", Db);
  }

  // Every row of Table as "name=value" pairs of its visible columns, in physical order of
  // the primary index.
  std::vector<std::map<std::string, std::string>> NamedRows(const std::string& Table,
                                                           TKOLVEXDatabaseManager* Db = nullptr) {
    auto c = Reader(Table, Db);
    std::vector<std::map<std::string, std::string>> rows;
    std::vector<uint8_t> row(c->RecordSize());
    c->SetToBegin();
    while (c->GetNextRecord(row.data()) == 0) {
      std::map<std::string, std::string> values;
      for (uint16_t f = 1; f <= c->FieldCount(); ++f)
        values[c->GetFieldDefinition(f)->FieldName] = ValueText(*c, f, row.data());
      rows.push_back(values);
    }
    return rows;
  }

  // The column names of Table in position order.
  std::vector<std::string> ColumnNames(const std::string& Table) {
    auto c = Reader(Table);
    std::vector<std::string> names;
    for (uint16_t f = 1; f <= c->FieldCount(); ++f) names.push_back(c->GetFieldDefinition(f)->FieldName);
    return names;
  }

  // Appends one row to Table: each value as text, converted by the column's type (an
  // empty text leaves the column NULL).
  void AppendRow(const std::string& Table, const std::map<std::string, std::string>& Values,
                 TKOLVEXDatabaseManager* Db = nullptr) {
    auto c = std::make_unique<TKOLVEXCursor>(Db != nullptr ? Db : db, false);
    c->SetTableName(Table);
    c->OpenCursor();
    std::vector<uint8_t> row(c->RecordSize());
    c->InitRecord(row.data());
    std::vector<std::pair<uint16_t, std::string>> blobs;
    for (const auto& [name, text] : Values) {
      const TKOLVEXFieldDefinition* d = c->GetFieldDefinitionByName(name);
      ASSERT_NE(d, nullptr) << name;
      const uint16_t f = d->FieldNum;
      uint8_t value[16] = {};
      switch (d->DataType) {
        case dtString: c->PutField(f, row.data(), text.c_str()); break;
        case dtSmallInt: WriteSmallInt(value, int16_t(std::stoi(text))); c->PutField(f, row.data(), value); break;
        case dtBoolean: WriteWord(value, uint16_t(std::stoi(text))); c->PutField(f, row.data(), value); break;
        case dtInteger: case dtDate: WriteInteger(value, std::stoi(text)); c->PutField(f, row.data(), value); break;
        case dtFloat: WriteFloat(value, std::stod(text)); c->PutField(f, row.data(), value); break;
        case dtBlob: blobs.emplace_back(f, text); break;
        default: FAIL() << "type of " << name;
      }
    }
    for (const auto& [f, text] : blobs) {
      int32_t size = 0;
      c->Blobs().OpenBlob(f, row.data(), bomReadWrite, false, false, size);
      c->Blobs().PutBlob(f, row.data(), 0, text.data(), int32_t(text.size()), false);
    }
    c->AppendRecord(row.data());
    c->Blobs().FreeAllBlobs(true, true);
  }

  // The table's files verify clean.
  bool Verifies(const std::string& Table, TKOLVEXDatabaseManager* Db = nullptr) {
    testing_maintenance::RunLog log;
    auto c = std::make_unique<TKOLVEXCursor>(Db != nullptr ? Db : db, false);
    c->SetTableName(Table);
    c->SetExclusive(true);
    c->SetLogCallback(&log, testing_maintenance::CollectLine);
    const bool clean = c->Structure().RepairTable(true, false, false, true, false);
    for (const std::string& line : testing_maintenance::Findings(log, "Verification", Table))
      ADD_FAILURE() << Table << ": " << line;
    return clean;
  }

  std::map<std::string, std::vector<uint8_t>> Files(const std::string& Folder = "") {
    return testing_maintenance::FolderBytes(Folder.empty() ? dir.str() : Folder);
  }

  // The names of the folder's files that are none of Tables' own.
  std::vector<std::string> FileNamesBeside(const std::vector<std::string>& Tables) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Files()) {
      bool theirs = false;
      for (const std::string& table : Tables) theirs = theirs || name.rfind(table + ".", 0) == 0;
      if (!theirs) names.push_back(name);
    }
    return names;
  }

  // Runs Body while a process of its own holds Table of Folder open.
  static void WhileHeldElsewhere(const std::string& Folder, const std::string& Table, const std::function<void()>& Body) {
    testing_support::ChildProcess child([&]() -> int {
      TKOLVEXSessionManager* other = nullptr;
      GetEngineManager()->StartSession(other);
      TKOLVEXDatabaseManager* database = other->OpenDatabase("Other", Folder, false, false, false);
      TKOLVEXCursor holder(database, false);
      holder.SetTableName(Table);
      holder.OpenCursor();
      child.ToParent();
      child.FromParent();
      return 0;
    });
    ASSERT_TRUE(child.FromChild());
    Body();
    child.ToChild();
    EXPECT_EQ(child.Join(), 0);
  }

  // Runs Work on a database of Folder in a process of its own, stopped before its K-th
  // file operation (exit code 77); with K 0 its operations are counted into CountFile.
  // The child's exit code.
  static int KilledBefore(uint32_t K, const std::string& Folder, const std::string& CountFile,
                          const std::function<void(TKOLVEXDatabaseManager*)>& Work) {
    testing_support::ChildProcess child([&]() -> int {
      TKOLVEXSessionManager* other = nullptr;
      GetEngineManager()->StartSession(other);
      other->SetPrivateDirectory(Folder);
      TKOLVEXDatabaseManager* database = other->OpenDatabase("Other", Folder, false, false, false);
      OSSkipSyncs(true);
      OSArmFileFault(K, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
      Work(database);
      const uint32_t counted = OSFileOperationsCounted();
      OSDisarmFileFaults();
      if (K == 0) std::ofstream(CountFile) << counted;
      return 0;
    });
    return child.Join();
  }

  // The statement's data-lost callback: every report noted, Continue answered.
  static void NoteLoss(void* ClientData, uint8_t Cause, const std::string& Context, bool& Continue,
                       bool&) {
    auto* self = static_cast<DdlTest*>(ClientData);
    self->losses.push_back({Cause, Context});
    Continue = self->lossAnswer;
  }
  std::vector<Loss> losses;
  bool lossAnswer = true;
};

// --- the schema scripts ---------------------------------------------------------------------------

void CheckLayout(TKOLVEXCursor& C, const ExpectedTable& T) {
  SCOPED_TRACE(T.Name);
  ASSERT_EQ(C.FieldCount(), T.Columns.size());
  for (size_t i = 0; i < T.Columns.size(); ++i) {
    const TKOLVEXFieldDefinition& d = *C.GetFieldDefinition(uint16_t(i + 1));
    const ExpectedColumn& e = T.Columns[i];
    EXPECT_EQ(d.FieldName, e.Name);
    EXPECT_EQ(d.DataType, e.Type) << e.Name;
    if (e.SubType != sdtNone || e.Type == dtString) { EXPECT_EQ(d.SubType, e.SubType) << e.Name; }
    EXPECT_EQ(d.Length, e.Length) << e.Name;
  }
  auto numbersOf = [&](const std::vector<std::string>& Names) {
    std::vector<uint16_t> numbers;
    for (const std::string& n : Names) {
      if (n == "RecordID") {
        numbers.push_back(RecordIDFieldNum);
        continue;
      }
      const TKOLVEXFieldDefinition* d = C.GetFieldDefinitionByName(n);
      numbers.push_back(d != nullptr ? d->FieldNum : 0);
    }
    return numbers;
  };
  auto keyOf = [](const TKOLVEXIndexDefinition& D) {
    std::vector<uint16_t> numbers;
    for (int k = 0; k < D.KeyFieldCount; ++k) numbers.push_back(D.KeyFields[size_t(k)]);
    return numbers;
  };
  const TKOLVEXIndexDefinition& primary = C.GetIndexDefinition(0);
  EXPECT_EQ(keyOf(primary), numbersOf(T.Key));
  EXPECT_EQ(IsAutoPrimaryIndex(primary), T.Key == std::vector<std::string>{"RecordID"});
  if (!IsAutoPrimaryIndex(primary)) { EXPECT_EQ(primary.KeyCompressionType, T.KeyCompression); }
  ASSERT_EQ(C.IndexCount(), T.Indexes.size());
  for (size_t i = 0; i < T.Indexes.size(); ++i) {
    const TKOLVEXIndexDefinition& d = C.GetIndexDefinition(int32_t(i + 1));
    EXPECT_EQ(d.IndexName, T.Indexes[i].Name);
    EXPECT_EQ(keyOf(d), numbersOf(T.Indexes[i].Columns)) << d.IndexName;
    EXPECT_FALSE(d.KeyUnique);
  }
}

TEST_F(DdlTest, SchemaScriptsCreateExactlyTheApplicationsTablesAndRunTwiceWithoutChange) {
  const struct {
    const char* Script;
    const char* Layouts;
  } kScripts[] = {{"MakeHeadM", kMakeHeadM}, {"MakeTableA", kMakeTableA}, {"MakeTableW", kMakeTableW}};
  for (const auto& script : kScripts) {
    SCOPED_TRACE(script.Script);
    testing_support::TempDir folder;
    TKOLVEXDatabaseManager* target = session->OpenDatabase(script.Script, folder.str(), false, false, false);
    const std::string text = ReadText(std::string(KOLVEX_SQL_TESTDATA) + "/" + script.Script + ".sql");
    const std::vector<std::string> statements = Statements(text);
    ASSERT_GT(statements.size(), 2u);
    for (const std::string& s : statements) ASSERT_EQ(Refusal([&] { Sql(s, target); }), 0) << s;
    const std::vector<ExpectedTable> tables = ParseLayouts(script.Layouts);
    std::vector<std::string> files;
    ListFiles(files, folder.str() + "/*.dat", false);
    EXPECT_EQ(files.size(), tables.size());
    for (const ExpectedTable& t : tables) {
      auto cursor = Reader(t.Name, target);
      CheckLayout(*cursor, t);
    }
    const auto before = testing_maintenance::FolderBytes(folder.str());
    for (const std::string& s : statements) Sql(s, target);
    EXPECT_TRUE(before == testing_maintenance::FolderBytes(folder.str()));
    session->CloseDatabase(target, false);
  }
}


// --- upgrades of tables holding rows ----------------------------------------------------------------

// Rows before, with every column in Added NULL: what the table must hold after an upgrade
// that only added columns.
std::vector<std::map<std::string, std::string>> WithNullColumns(
    std::vector<std::map<std::string, std::string>> Rows, const std::vector<std::string>& Added) {
  for (auto& row : Rows)
    for (const std::string& name : Added) row[name] = "NULL";
  return Rows;
}

TEST_F(DdlTest, LaterUpgradeStatementsApplyAndKeepEveryRow) {
  Sql("CREATE TABLE IF NOT EXISTS \"Head\" (\"法人名\" VARCHAR(100), [施設名] VARCHAR(40), PM1 INTEGER, "
      "会計期首 DATE, image1 BLOB, PRIMARY KEY (RecordID) COMPRESS NONE LOCALE CODE 0 USER MAJOR "
      "VERSION 1)");
  AppendRow("Head", {{"法人名", "宗教法人 明鏡寺"}, {"施設名", "本堂"}, {"PM1", "3"}, {"会計期首", "738521"},
                     {"image1", std::string(3000, 'x') + "印影"}});
  AppendRow("Head", {{"法人名", "第二"}, {"PM1", "-7"}});
  Sql("CREATE TABLE kamoku3 (ID INTEGER, 科目名 VARCHAR(40), FlgA SMALLINT, FlgB SMALLINT, FlgC "
      "SMALLINT, 残高合計 MONEY, PRIMARY KEY (ID))");
  Sql("CREATE TABLE BUMON (code INTEGER, Bumonmei VARCHAR(40), PRIMARY KEY (code))");
  Sql("CREATE TABLE \"Mkamoku\" (B_ID SMALLINT, code VARCHAR(5), FlgB SMALLINT, FlgC SMALLINT, "
      "PRIMARY KEY (B_ID, code))");
  Sql("CREATE TABLE \"kamoku\" (code VARCHAR(5), 科目名 VARCHAR(40), FlgA SMALLINT, PRIMARY KEY (code))");
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    AppendRow("kamoku3", {{"ID", n}, {"科目名", "科目" + n}, {"FlgA", std::to_string(i % 3)}, {"残高合計", n + ".5"}});
    AppendRow("BUMON", {{"code", n}, {"Bumonmei", "部門" + n}});
    AppendRow("Mkamoku", {{"B_ID", std::to_string(i % 4)}, {"code", std::to_string(1000 + i)},
                          {"FlgB", std::to_string(i % 2)}, {"FlgC", std::to_string(i % 5)}});
    AppendRow("kamoku", {{"code", std::to_string(1000 + i)}, {"科目名", "建物賃借料" + n}, {"FlgA", "1"}});
  }
  const auto head = NamedRows("Head"), kamoku3 = NamedRows("kamoku3"), bumon = NamedRows("BUMON"),
             mkamoku = NamedRows("Mkamoku"), kamoku = NamedRows("kamoku");

  Sql("Alter Table \"Head\" Add PM6 Integer,Add PM7 Integer,Add PM8 Integer,Add PM9 Integer,Add PM10 Integer");
  EXPECT_EQ(ColumnNames("Head"), (std::vector<std::string>{"法人名", "施設名", "PM1", "会計期首", "image1",
                                                           "PM6", "PM7", "PM8", "PM9", "PM10"}));
  EXPECT_EQ(NamedRows("Head"), WithNullColumns(head, {"PM6", "PM7", "PM8", "PM9", "PM10"}));

  const std::string addFlags =
      "Alter Table if Exists kamoku3  Add if not Exists FlgK SmallInt,     Add if not Exists FlgL "
      "SmallInt,     Add if not Exists FlgM SmallInt     ";
  Sql(addFlags);
  EXPECT_EQ(NamedRows("kamoku3"), WithNullColumns(kamoku3, {"FlgK", "FlgL", "FlgM"}));
  const auto files = Files();
  Sql(addFlags);
  EXPECT_TRUE(files == Files()) << "a second run must change nothing";

  Sql("DROP INDEX IF EXISTS Bumon .  PRIMARY;");
  {
    auto c = Reader("BUMON");
    EXPECT_TRUE(IsAutoPrimaryIndex(c->GetIndexDefinition(0)));
  }
  EXPECT_EQ(NamedRows("BUMON").size(), bumon.size());
  Sql("Alter Table Bumon Add Primary key(\"code\");");
  {
    auto c = Reader("BUMON");
    EXPECT_EQ(c->GetIndexDefinition(0).KeyFields[0], 1);
    EXPECT_EQ(c->GetIndexDefinition(0).KeyFieldCount, 1);
  }
  EXPECT_EQ(NamedRows("BUMON"), bumon);

  const std::string flgIndex =
      "CREATE INDEX IF NOT EXISTS \"FlgCBcode\" ON \"Mkamoku\" (\"B_ID\",\"FlgC\",\"FlgB\",\"code\");";
  Sql(flgIndex);
  {
    auto c = Reader("Mkamoku");
    ASSERT_EQ(c->IndexCount(), 1);
    const TKOLVEXIndexDefinition& d = c->GetIndexDefinition(1);
    EXPECT_EQ(d.IndexName, "FlgCBcode");
    EXPECT_EQ((std::vector<uint16_t>(d.KeyFields.begin(), d.KeyFields.begin() + 5)),
              (std::vector<uint16_t>{1, 4, 3, 2, 0}));
  }
  const auto indexed = Files();
  Sql(flgIndex);
  EXPECT_TRUE(indexed == Files());
  EXPECT_EQ(NamedRows("Mkamoku"), mkamoku);

  Sql("Alter Table \"kamoku\"  Add FlgM Integer, Add FlgN Integer, Add FlgP Integer ");
  EXPECT_EQ(NamedRows("kamoku"), WithNullColumns(kamoku, {"FlgM", "FlgN", "FlgP"}));

  for (const char* table : {"Head", "kamoku3", "BUMON", "Mkamoku", "kamoku"}) EXPECT_TRUE(Verifies(table)) << table;
}

TEST_F(DdlTest, AlterIfExistsOnAMissingTableDoesNothing) {
  const auto files = Files();
  Sql("Alter Table if Exists kamoku3  Add if not Exists FlgK SmallInt");
  EXPECT_TRUE(files == Files());
}


// --- the translation's edge cases ----------------------------------------------------------------

using Row = std::map<std::string, std::string>;

struct EdgeCase {
  const char* Name;
  bool PrimaryOnA;       // T's primary key is A (else the automatic one)
  const char* Setup;     // run before the statement ("" for none)
  const char* Statement;
  // What the rows of T become (null: unchanged).
  std::function<void(Row&)> Rows;
  // The table as the statement leaves it (Cursor on T, or on U for CREATE TABLE U) and the
  // prepared statement.
  std::function<void(TKOLVEXCursor&, TKOLVEXQueryManager&)> Check;
  bool FilesUnchanged = false;
  const char* Table = "T";
};

std::vector<uint16_t> KeyOf(const TKOLVEXIndexDefinition& D) {
  std::vector<uint16_t> numbers;
  for (int k = 0; k < D.KeyFieldCount; ++k) numbers.push_back(D.KeyFields[size_t(k)]);
  return numbers;
}

std::vector<std::string> NamesOf(TKOLVEXCursor& C) {
  std::vector<std::string> names;
  for (uint16_t f = 1; f <= C.FieldCount(); ++f) names.push_back(C.GetFieldDefinition(f)->FieldName);
  return names;
}

const std::vector<EdgeCase>& EdgeCases() {
  static const std::vector<EdgeCase> kCases = {
      {"no key: the automatic primary index", false, "", "CREATE TABLE U (A INTEGER)", nullptr,
       [](TKOLVEXCursor& C, TKOLVEXQueryManager&) {
         EXPECT_TRUE(IsAutoPrimaryIndex(C.GetIndexDefinition(0)));
         EXPECT_EQ(C.IndexCount(), 0);
       },
       false, "U"},
      {"the first key item is the primary index", false, "",
       "CREATE TABLE U (A INTEGER UNIQUE, B INTEGER, PRIMARY KEY (B))", nullptr,
       [](TKOLVEXCursor& C, TKOLVEXQueryManager&) {
         EXPECT_EQ(KeyOf(C.GetIndexDefinition(0)), std::vector<uint16_t>{1});
         EXPECT_TRUE(C.GetIndexDefinition(0).KeyUnique);
         ASSERT_EQ(C.IndexCount(), 1);
         EXPECT_EQ(C.GetIndexDefinition(1).IndexName, "B");
         EXPECT_EQ(KeyOf(C.GetIndexDefinition(1)), std::vector<uint16_t>{2});
       },
       false, "U"},
      {"RecordHash in any case", false, "", "CREATE INDEX H ON T (recordHASH)", nullptr,
       [](TKOLVEXCursor& C, TKOLVEXQueryManager&) {
         ASSERT_EQ(C.IndexCount(), 1);
         EXPECT_EQ(KeyOf(C.GetIndexDefinition(1)), std::vector<uint16_t>{RecordHashFieldNum});
       }},
      {"ADD AT 1: first, numbered above the others", false, "", "ALTER TABLE T ADD D INTEGER AT 1",
       [](Row& R) { R["D"] = "NULL"; },
       [](TKOLVEXCursor& C, TKOLVEXQueryManager& Q) {
         EXPECT_EQ(Q.FieldDefinitions()[0]->FieldNum, 4);
         EXPECT_EQ(NamesOf(C), (std::vector<std::string>{"D", "A", "B", "C"}));
       }},
      {"REDEFINE AT past the end: last", false, "", "ALTER TABLE T REDEFINE A AT 99", nullptr,
       [](TKOLVEXCursor& C, TKOLVEXQueryManager& Q) {
         EXPECT_EQ(Q.FieldDefinitions()[2]->FieldNum, 1);
         EXPECT_EQ(NamesOf(C), (std::vector<std::string>{"B", "C", "A"}));
       }},
      {"ADD IF NOT EXISTS of a column there in another case", false, "",
       "ALTER TABLE T ADD IF NOT EXISTS a INTEGER", nullptr,
       [](TKOLVEXCursor& C, TKOLVEXQueryManager& Q) {
         EXPECT_FALSE(Q.StructureAltered());
         EXPECT_EQ(NamesOf(C), (std::vector<std::string>{"A", "B", "C"}));
       },
       true},
      {"DROP PRIMARY KEY, then ADD PRIMARY KEY", true, "",
       "ALTER TABLE T DROP PRIMARY KEY, ADD PRIMARY KEY (B DESC)", nullptr,
       [](TKOLVEXCursor& C, TKOLVEXQueryManager&) {
         EXPECT_EQ(KeyOf(C.GetIndexDefinition(0)), std::vector<uint16_t>{2});
         EXPECT_TRUE(C.GetIndexDefinition(0).KeyDescendingFields[0]);
       }},
      {"DEFAULT values as texts", false, "",
       "ALTER TABLE T ADD D INTEGER DEFAULT -5, ADD E VARCHAR(5) NOT NULL DEFAULT 'abc'",
       // Rows already there take the new columns' defaults.
       [](Row& R) {
         R["D"] = "-5";
         R["E"] = "abc";
       },
       [](TKOLVEXCursor& C, TKOLVEXQueryManager&) {
         EXPECT_EQ(C.GetFieldDefinitionByName("D")->Default, "-5");
         EXPECT_EQ(C.GetFieldDefinitionByName("E")->Default, "abc");
         EXPECT_TRUE(C.GetFieldDefinitionByName("E")->Required);
       }},
      {"UNIQUE NOCASE descending index", false, "", "CREATE UNIQUE NOCASE INDEX I ON T (C DESC)",
       nullptr,
       [](TKOLVEXCursor& C, TKOLVEXQueryManager&) {
         ASSERT_EQ(C.IndexCount(), 1);
         const TKOLVEXIndexDefinition& d = C.GetIndexDefinition(1);
         EXPECT_EQ(d.IndexName, "I");
         EXPECT_TRUE(d.KeyUnique);
         EXPECT_TRUE(d.KeyCaseInsensitive);
         EXPECT_TRUE(d.KeyDescending);
         EXPECT_TRUE(d.KeyDescendingFields[0]);
         EXPECT_EQ(KeyOf(d), std::vector<uint16_t>{3});
       }},
      {"DROP INDEX IF EXISTS PRIMARY on the automatic one", false, "",
       "DROP INDEX IF EXISTS T.PRIMARY", nullptr,
       [](TKOLVEXCursor& C, TKOLVEXQueryManager&) {
         EXPECT_TRUE(IsAutoPrimaryIndex(C.GetIndexDefinition(0)));
       },
       true},
      {"DROP INDEX PRIMARY on the automatic one", false, "", "DROP INDEX T.primary", nullptr,
       [](TKOLVEXCursor& C, TKOLVEXQueryManager&) {
         EXPECT_TRUE(IsAutoPrimaryIndex(C.GetIndexDefinition(0)));
       }},
      {"DROP INDEX without a name: back to the automatic primary", true, "", "DROP INDEX T",
       nullptr,
       [](TKOLVEXCursor& C, TKOLVEXQueryManager&) {
         EXPECT_TRUE(IsAutoPrimaryIndex(C.GetIndexDefinition(0)));
       }},
      {"DROP INDEX of a secondary index", false, "CREATE INDEX ByB ON T (B)", "DROP INDEX T.byb",
       nullptr, [](TKOLVEXCursor& C, TKOLVEXQueryManager&) { EXPECT_EQ(C.IndexCount(), 0); }},
      {"DROP INDEX IF EXISTS of a missing secondary index", false, "",
       "DROP INDEX IF EXISTS T.Nope", nullptr,
       [](TKOLVEXCursor& C, TKOLVEXQueryManager&) { EXPECT_EQ(C.IndexCount(), 0); }, true},
      {"CREATE INDEX IF NOT EXISTS of an index there", false, "CREATE INDEX ByB ON T (B)",
       "CREATE INDEX IF NOT EXISTS byB ON T (C)", nullptr,
       [](TKOLVEXCursor& C, TKOLVEXQueryManager&) {
         ASSERT_EQ(C.IndexCount(), 1);
         EXPECT_EQ(KeyOf(C.GetIndexDefinition(1)), std::vector<uint16_t>{2});
       },
       true},
      {"REDEFINE with a new name and type", false, "",
       "ALTER TABLE T REDEFINE B BB VARCHAR(12) AT 1",
       [](Row& R) {
         R["BB"] = R["B"];
         R.erase("B");
       },
       [](TKOLVEXCursor& C, TKOLVEXQueryManager&) {
         EXPECT_EQ(NamesOf(C), (std::vector<std::string>{"BB", "A", "C"}));
         EXPECT_EQ(C.GetFieldDefinition(1)->DataType, dtString);
         EXPECT_EQ(C.GetFieldDefinition(1)->Length, 12);
       }},
      {"DROP a column and ADD one: the dropped values never return", false, "",
       "ALTER TABLE T DROP C, ADD C VARCHAR(10)", [](Row& R) { R["C"] = "NULL"; },
       [](TKOLVEXCursor& C, TKOLVEXQueryManager& Q) {
         EXPECT_EQ(Q.FieldDefinitions()[2]->FieldNum, 4);
         EXPECT_EQ(NamesOf(C), (std::vector<std::string>{"A", "B", "C"}));
       }},
      {"REDEFINE and DROP IF EXISTS of missing columns", false, "",
       "ALTER TABLE T REDEFINE IF EXISTS Z INTEGER, DROP IF EXISTS Y", nullptr,
       [](TKOLVEXCursor&, TKOLVEXQueryManager& Q) { EXPECT_FALSE(Q.StructureAltered()); }, true},
      {"TEXT INDEX with stop words", false, "",
       "CREATE TABLE U (A INTEGER, Note VARCHAR(80), TEXT INDEX (note) STOP WORDS 'the of')",
       nullptr,
       [](TKOLVEXCursor& C, TKOLVEXQueryManager&) {
         const TKOLVEXIndexDefinition& d = C.GetIndexDefinition(kTextIndexPosition);
         EXPECT_EQ(d.IndexName, "Sys Text");
         EXPECT_EQ(KeyOf(d), std::vector<uint16_t>{2});
         EXPECT_EQ(d.KeyCompressionType, icFull);
         EXPECT_TRUE(d.NoKeyStatistics);
         ASSERT_EQ(C.FullText().TextStopWords().Count(), 2);
         EXPECT_EQ(C.FullText().TextStopWords().Strings(0), "of");
       },
       false, "U"},
      {"TEXT INDEX with SPACE CHARS only keeps the engine's stop words", false, "",
       "CREATE TABLE U (Note VARCHAR(80), TEXT INDEX (Note) SPACE CHARS ' ,')", nullptr,
       [](TKOLVEXCursor& C, TKOLVEXQueryManager&) {
         EXPECT_GT(C.FullText().TextStopWords().Count(), 0);
         EXPECT_TRUE(C.FullText().TextSpaceChars().Contains(uint8_t(',')));
       },
       false, "U"},
      {"table options only", false, "", "ALTER TABLE T DESCRIPTION '勘定科目' USER MINOR VERSION 7",
       nullptr,
       [](TKOLVEXCursor& C, TKOLVEXQueryManager&) {
         EXPECT_EQ(C.Description(), "勘定科目");
         EXPECT_EQ(C.UserMinorVersion(), 7);
         EXPECT_EQ(C.UserMajorVersion(), 1);
       }},
  };
  return kCases;
}

TEST_F(DdlTest, EdgeCasesOnTablesWithRows) {
  int number = 0;
  for (const EdgeCase& e : EdgeCases()) {
    SCOPED_TRACE(e.Name);
    testing_support::TempDir folder;
    TKOLVEXDatabaseManager* d =
        session->OpenDatabase("Edge" + std::to_string(++number), folder.str(), false, false, false);
    Sql(std::string("CREATE TABLE T (A INTEGER, B INTEGER, C VARCHAR(10)") +
            (e.PrimaryOnA ? ", PRIMARY KEY (A))" : ")"),
        d);
    for (int i = 0; i < 30; ++i)
      AppendRow("T", {{"A", std::to_string(i)}, {"B", std::to_string(100 - i)}, {"C", "値" + std::to_string(i)}}, d);
    if (*e.Setup != '\0') Sql(e.Setup, d);
    std::vector<Row> rows = NamedRows("T", d);
    for (Row& r : rows)
      if (e.Rows) e.Rows(r);
    const auto files = Files(folder.str());
    std::unique_ptr<TKOLVEXStatementManager> statement;
    ASSERT_EQ(Refusal([&] { statement = Sql(e.Statement, d); }), 0);
    {
      auto c = Reader(e.Table, d);
      e.Check(*c, *statement->DataQuery());
    }
    statement.reset();
    if (e.FilesUnchanged) { EXPECT_TRUE(files == Files(folder.str())); }
    EXPECT_EQ(NamedRows("T", d), rows);
    EXPECT_TRUE(Verifies("T", d));
    session->CloseDatabase(d, false);
  }
}


// --- refusals ------------------------------------------------------------------------------------

struct RefusedCase {
  std::string Statement;
  uint16_t Code;
  const char* Message;  // null: not compared
  int32_t Line = 0, Column = 0;
};

// Column lists of Count columns "X1 INTEGER, X2 INTEGER, ..." (Suffix after each).
std::string ManyColumns(int Count, const std::string& Suffix = "") {
  std::string text;
  for (int i = 1; i <= Count; ++i) text += (i > 1 ? ", X" : "X") + std::to_string(i) + " INTEGER" + Suffix;
  return text;
}

TEST_F(DdlTest, RefusedStatementsLeaveEveryFileAsItWas) {
  Sql("CREATE TABLE T (A INTEGER, B INTEGER, C VARCHAR(10), PRIMARY KEY (A))");
  Sql("CREATE INDEX ByC ON T (C)");
  for (int i = 0; i < 25; ++i)
    AppendRow("T",
              {{"A", std::to_string(i)}, {"B", std::to_string(i % 5)}, {"C", testing_support::NumberedName("c", i)}});
  std::string keyOf129 = "CREATE INDEX Wide ON T (";
  for (int i = 0; i < 129; ++i) keyOf129 += std::string(i > 0 ? ", " : "") + (i % 2 ? "A" : "B");
  keyOf129 += ")";
  std::string alterPast1024 = "ALTER TABLE T ";
  for (int i = 1; i <= 1022; ++i) alterPast1024 += (i > 1 ? ", ADD X" : "ADD X") + std::to_string(i) + " INTEGER";
  const std::vector<RefusedCase> cases = {
      {"ALTER TABLE T ADD D INTEGER,\n  ADD b SMALLINT", KOLVEX_SQLPARSE,
       "Duplicate b column not allowed in ALTER TABLE SQL statement", 2, 7},
      {"CREATE TABLE U (X INTEGER, PRIMARY KEY (X, Z))", KOLVEX_SQLPARSE,
       "Expected column name but instead found Z in CREATE TABLE SQL statement", 1, 44},
      {"CREATE INDEX I ON T (A, Zed)", KOLVEX_SQLPARSE,
       "Expected column name but instead found Zed in CREATE INDEX SQL statement", 1, 25},
      {"ALTER TABLE T REDEFINE Q INTEGER", KOLVEX_SQLPARSE,
       "Expected column name but instead found Q in ALTER TABLE SQL statement", 1, 24},
      {"ALTER TABLE T ADD D INTEGER, ADD PRIMARY KEY (B)", KOLVEX_SQLPARSE,
       "Cannot REDEFINE an existing primary index using the ADD keyword in ALTER TABLE SQL statement", 1,
       34},
      {"CREATE UNIQUE INDEX U ON T (B)", KOLVEX_KEYVIOL, nullptr},
      {"ALTER TABLE T REDEFINE PRIMARY KEY (B)", KOLVEX_KEYVIOL, nullptr},
      {"CREATE TABLE T (X INTEGER)", KOLVEX_TABLEEXISTS, nullptr},
      // An index still reads the column.
      {"ALTER TABLE T DROP C", KOLVEX_INVALIDIDXDESC, nullptr},
      {"CREATE TABLE W (" + ManyColumns(1025) + ")", KOLVEX_FLDLIMIT, nullptr},
      {alterPast1024, KOLVEX_FLDLIMIT, nullptr},
      {"CREATE TABLE W (" + ManyColumns(40, " UNIQUE") + ")", KOLVEX_INDEXLIMIT, nullptr},
      {keyOf129, KOLVEX_INDEXLIMIT, nullptr},
  };
  const auto files = Files();
  const auto rows = NamedRows("T");
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.Statement.substr(0, 60));
    std::string message;
    int32_t line = 0, column = 0;
    EXPECT_EQ(Refusal([&] { Sql(c.Statement); }, &message, &line, &column), c.Code);
    if (c.Message != nullptr) {
      EXPECT_EQ(message, c.Message);
      EXPECT_EQ(line, c.Line);
      EXPECT_EQ(column, c.Column);
    }
    EXPECT_TRUE(files == Files());
  }
  EXPECT_EQ(NamedRows("T"), rows);
  EXPECT_TRUE(Verifies("T"));
  // The definition limits are checked while the statement is prepared, before any file of
  // the table is opened for writing.
  for (const RefusedCase& c : cases) {
    if (c.Code != KOLVEX_FLDLIMIT && c.Code != KOLVEX_INDEXLIMIT) continue;
    TKOLVEXStatementManager statement(db);
    EXPECT_EQ(Refusal([&] { statement.PrepareStatement(c.Statement, 1, 1); }), c.Code)
        << c.Statement.substr(0, 60);
  }
}

TEST_F(DdlTest, NamesAndTextsAreCutOnACharacterBoundary) {
  std::string name, description, value;
  for (int i = 0; i < 25; ++i) name += "科";         // 75 bytes
  for (int i = 0; i < 40; ++i) description += "摘";  // 120 bytes
  for (int i = 0; i < 40; ++i) value += "値";        // 120 bytes
  Sql("CREATE TABLE T (\"" + name + "\" VARCHAR(200) DESCRIPTION '" + description + "' DEFAULT '" +
      value + "', B INTEGER)");
  Sql("CREATE INDEX \"" + name + "\" ON T (B)");
  auto c = Reader("T");
  const TKOLVEXFieldDefinition& d = *c->GetFieldDefinition(1);
  EXPECT_EQ(d.FieldName, name.substr(0, 60));
  EXPECT_EQ(d.Description, description.substr(0, 99));
  EXPECT_EQ(d.Default, value.substr(0, 99));
  EXPECT_EQ(c->GetIndexDefinition(1).IndexName, name.substr(0, 60));
}

TEST_F(DdlTest, TableOpenElsewhereIsRefusedUntouched) {
  Sql("CREATE TABLE T (A INTEGER, B INTEGER, PRIMARY KEY (A))");
  Sql("CREATE INDEX ByB ON T (B)");
  for (int i = 0; i < 10; ++i) AppendRow("T", {{"A", std::to_string(i)}, {"B", std::to_string(i)}});
  const auto files = Files();
  {
    auto other = Reader("T");
    for (const char* statement : {"ALTER TABLE T ADD D INTEGER", "CREATE INDEX ByA ON T (A)",
                                  "DROP INDEX T.ByB", "DROP INDEX T.PRIMARY", "ALTER TABLE T DROP B"})
      EXPECT_NE(Refusal([&] { Sql(statement); }), 0) << statement;
  }
  EXPECT_TRUE(files == Files());
  EXPECT_TRUE(Verifies("T"));
}

// An index or columns already there ask nothing to be written: CREATE INDEX IF NOT EXISTS
// of it, or ALTER TABLE ... ADD IF NOT EXISTS of them, goes through beside a holder of the
// table, in another process or in this one on files that may not be written (as a program
// does every time a window opens); a missing index or column on such a table is still
// refused, every file as it was.
TEST_F(DdlTest, IfNotExistsOfAnIndexOrColumnsThereAsksNothingOfItsHolders) {
  Sql("CREATE TABLE T (A INTEGER, B INTEGER, PRIMARY KEY (A))");
  Sql("CREATE INDEX ByB ON T (B)");
  for (int i = 0; i < 10; ++i) AppendRow("T", {{"A", std::to_string(i)}, {"B", std::to_string(9 - i)}});
  const std::vector<std::filesystem::path> tableFiles = {dir.path() / "T.dat", dir.path() / "T.idx"};
  const auto readOnly = [&](bool On) {
    for (const auto& f : tableFiles)
      std::filesystem::permissions(f, On ? std::filesystem::perms(0444) : std::filesystem::perms(0644));
  };
  struct Case {
    const char* Name;
    std::function<void(const std::function<void()>&)> Holding;
  };
  const Case holders[] = {
      {"held by another process", [&](const std::function<void()>& Body) { WhileHeldElsewhere(dir.str(), "T", Body); }},
      {"held here on read-only files",
       [&](const std::function<void()>& Body) {
         readOnly(true);
         auto holder = Reader("T");
         Body();
         holder.reset();
         readOnly(false);
       }},
      {"read-only files, no holder",
       [&](const std::function<void()>& Body) {
         readOnly(true);
         Body();
         readOnly(false);
       }},
  };
  const auto files = Files();
  for (const Case& c : holders) {
    SCOPED_TRACE(c.Name);
    c.Holding([&] {
      EXPECT_EQ(Refusal([&] { Sql("CREATE INDEX IF NOT EXISTS byb ON T (B)"); }), 0);
      EXPECT_NE(Refusal([&] { Sql("CREATE INDEX IF NOT EXISTS ByA ON T (A)"); }), 0);
      // The same for columns added only if they are missing.
      EXPECT_EQ(Refusal([&] { Sql("ALTER TABLE IF EXISTS T ADD IF NOT EXISTS B INTEGER"); }), 0);
      EXPECT_NE(Refusal([&] { Sql("ALTER TABLE T ADD IF NOT EXISTS B INTEGER, ADD IF NOT EXISTS C INTEGER"); }), 0);
    });
    EXPECT_TRUE(files == Files());
  }
  EXPECT_TRUE(Verifies("T"));
}

// --- values lost by a REDEFINE ---------------------------------------------------------------------

TEST_F(DdlTest, RedefineThatLosesValuesAsksTheStatementsDataLostCallback) {
  auto make = [&] {
    Sql("CREATE TABLE N (ID INTEGER, A INTEGER, PRIMARY KEY (ID))");
    const int values[] = {1, 40000, 3, -50000, 5};
    for (int i = 0; i < 5; ++i) AppendRow("N", {{"ID", std::to_string(i)}, {"A", std::to_string(values[i])}});
  };
  make();
  const auto files = Files();
  const auto rows = NamedRows("N");
  auto run = [&](bool Callback, bool Answer) {
    losses.clear();
    lossAnswer = Answer;
    auto statement = std::make_unique<TKOLVEXStatementManager>(db);
    statement->PrepareStatement("ALTER TABLE N REDEFINE A SMALLINT", 1, 1);
    if (Callback) statement->SetDataLostCallback(this, &NoteLoss);
    return Refusal([&] { Execute(*statement); });
  };
  // Nobody to ask: the alteration fails and nothing is lost.
  EXPECT_NE(run(false, true), 0);
  EXPECT_TRUE(losses.empty());
  EXPECT_TRUE(files == Files());
  // The callback says stop: the table stays as it was.
  EXPECT_EQ(run(true, false), 0);
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].Cause, TKOLVEXTableStructure::dlFieldConversion);
  EXPECT_EQ(losses[0].Context, "A");
  EXPECT_EQ(NamedRows("N"), rows);
  EXPECT_EQ(Reader("N")->GetFieldDefinitionByName("A")->DataType, dtInteger);
  // The callback says go on: the values that do not fit are lost, the others and every
  // row kept.
  EXPECT_EQ(run(true, true), 0);
  EXPECT_EQ(losses.size(), 2u);
  EXPECT_EQ(Reader("N")->GetFieldDefinitionByName("A")->DataType, dtSmallInt);
  std::vector<std::string> values;
  for (const Row& r : NamedRows("N")) values.push_back(r.at("ID") + "=" + r.at("A"));
  EXPECT_EQ(values, (std::vector<std::string>{"0=1", "1=NULL", "2=3", "3=NULL", "4=5"}));
  EXPECT_TRUE(Verifies("N"));
}


// --- rights, backups and progress --------------------------------------------------------------------

bool RefuseCreate(void* ClientData, TKOLVEXDatabaseManager*, uint8_t Right) {
  static_cast<std::vector<uint8_t>*>(ClientData)->push_back(Right);
  if (Right == drCreate) {
    ErrorContext context;
    context.Message = "no right to create";
    GetEngineManager()->RaiseError(KOLVEX_SQLEXEC, context);
  }
  return true;
}

TEST_F(DdlTest, EachStatementAsksTheRightOfItsKindWhilePrepared) {
  Sql("CREATE TABLE T (A INTEGER, PRIMARY KEY (A))");
  std::vector<uint8_t> asked;
  session->SetCheckRightsCallback(&asked, &RefuseCreate);
  const auto files = Files();
  for (const char* text : {"CREATE TABLE U (A INTEGER)", "CREATE INDEX I ON T (A)"}) {
    TKOLVEXStatementManager statement(db);
    EXPECT_EQ(Refusal([&] { statement.PrepareStatement(text, 1, 1); }), KOLVEX_SQLEXEC) << text;
  }
  Sql("ALTER TABLE T ADD B INTEGER");
  Sql("DROP INDEX T.PRIMARY");
  session->SetCheckRightsCallback(nullptr, nullptr);
  EXPECT_EQ(asked, (std::vector<uint8_t>{drCreate, drCreate, drAlter, drDrop}));
  EXPECT_EQ(ColumnNames("T"), (std::vector<std::string>{"A", "B"}));
}

TEST_F(DdlTest, AlterKeepsTheOldFilesAsBackupsUnlessNoBackup) {
  Sql("CREATE TABLE T (A INTEGER)");
  Sql("CREATE TABLE N (A INTEGER)");
  AppendRow("T", {{"A", "1"}});
  AppendRow("N", {{"A", "1"}});
  Sql("ALTER TABLE T ADD B INTEGER");
  Sql("ALTER TABLE N ADD B INTEGER NOBACKUP");
  std::vector<std::string> backups;
  ListFiles(backups, dir.str() + "/*.dbk", true);
  EXPECT_EQ(backups, std::vector<std::string>{"T.dbk"});
}

void NoteProgress(void* ClientData, uint16_t Percent) {
  static_cast<std::vector<uint16_t>*>(ClientData)->push_back(Percent);
}

TEST_F(DdlTest, CreateIndexAndAlterReportProgressToTheStatement) {
  Sql("CREATE TABLE T (A INTEGER, B VARCHAR(10))");
  for (int i = 0; i < 50; ++i)
    AppendRow("T", {{"A", std::to_string(i)}, {"B", testing_support::NumberedName("b", i % 7)}});
  for (const char* text : {"CREATE INDEX ByB ON T (B)", "ALTER TABLE T REDEFINE A VARCHAR(8)"}) {
    std::vector<uint16_t> progress;
    auto statement = std::make_unique<TKOLVEXStatementManager>(db);
    statement->PrepareStatement(text, 1, 1);
    statement->SetProgressCallback(&progress, &NoteProgress);
    Execute(*statement);
    ASSERT_FALSE(progress.empty()) << text;
    EXPECT_EQ(progress.back(), 100) << text;
  }
  EXPECT_EQ(NamedRows("T").size(), 50u);
  EXPECT_TRUE(Verifies("T"));
}


TEST_F(DdlTest, AlterKeepsEncryptionLocaleAndVersionsItDoesNotWrite) {
  Sql("CREATE TABLE E (A INTEGER, B VARCHAR(20), PRIMARY KEY (A) DESCRIPTION '帳簿' "
      "ENCRYPTED WITH 'himitsu' USER MAJOR VERSION 3 USER MINOR VERSION 2)");
  session->AddPassword("himitsu");
  for (int i = 0; i < 12; ++i) AppendRow("E", {{"A", std::to_string(i)}, {"B", "秘" + std::to_string(i)}});
  const auto rows = NamedRows("E");
  Sql("ALTER TABLE E ADD C INTEGER, REDEFINE B VARCHAR(30)");
  auto c = Reader("E");
  EXPECT_TRUE(c->Encrypted());
  EXPECT_EQ(c->Description(), "帳簿");
  EXPECT_EQ(c->UserMajorVersion(), 3);
  EXPECT_EQ(c->UserMinorVersion(), 2);
  EXPECT_EQ(c->GetFieldDefinitionByName("B")->Length, 30);
  c.reset();
  EXPECT_EQ(NamedRows("E"), WithNullColumns(rows, {"C"}));
  EXPECT_TRUE(Verifies("E"));
  // Without the password the table cannot be read, so it cannot be altered either.
  session->DeletePassword("himitsu");
  const auto files = Files();
  EXPECT_NE(Refusal([&] { Sql("ALTER TABLE E ADD D INTEGER"); }), 0);
  EXPECT_TRUE(files == Files());
}

// A table altered to be encrypted needs its password afterwards as any encrypted table does:
// the alteration lends it to the session only while it copies, whether it came through SQL
// or through the cursor (the table component's way); a password the session held before
// stays held.
TEST_F(DdlTest, AlteringToEncryptedLeavesNoPasswordBehind) {
  struct Case {
    const char* What;
    bool ThroughSql;
    bool HeldBefore;
  };
  const Case cases[] = {{"through SQL", true, false},
                        {"through the cursor", false, false},
                        {"through SQL, the password held before", true, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string table = "G" + std::to_string(++n);
    Sql("CREATE TABLE " + table + " (A INTEGER, B VARCHAR(20), PRIMARY KEY (A))");
    for (int i = 0; i < 3; ++i) AppendRow(table, {{"A", std::to_string(i)}, {"B", "v" + std::to_string(i)}});
    const auto rows = NamedRows(table);
    if (c.HeldBefore) session->AddPassword("kagi");
    if (c.ThroughSql) {
      Sql("ALTER TABLE " + table + " ADD C INTEGER ENCRYPTED WITH 'kagi'");
    } else {
      TKOLVEXCursor cursor(db, false);
      cursor.SetTableName(table);
      cursor.SetExclusive(true);
      cursor.OpenCursor();
      std::vector<TKOLVEXFieldDefinition> fields;
      for (uint16_t f = 1; f <= cursor.FieldCount(); ++f) fields.push_back(*cursor.GetFieldDefinition(f));
      std::vector<TKOLVEXIndexDefinition> indexes(32);
      indexes[0] = cursor.GetIndexDefinition(0);
      cursor.CloseCursor(false);
      cursor.Structure().AlterTable(0, 1, 0, true, "kagi", "", 4096, 512, -1, nullptr, {}, {}, true, false, false,
                                    uint16_t(fields.size()), fields.data(), 0, indexes.data());
    }
    EXPECT_EQ(session->GetDataPassword("kagi") != nullptr, c.HeldBefore);
    if (!c.HeldBefore) {
      EXPECT_NE(Refusal([&] { Sql("SELECT * FROM " + table); }), 0);
      session->AddPassword("kagi");
    }
    EXPECT_TRUE(Reader(table)->Encrypted());
    EXPECT_EQ(NamedRows(table).size(), rows.size());
    session->DeletePassword("kagi");
  }
}

// A statement that writes rows of a SELECT into a table and is refused for a value past
// its column's range leaves every file as it was: no new table, the existing one with the
// rows it had.
TEST_F(DdlTest, ARefusedSelectIntoLeavesNoTableBehind) {
  Sql("CREATE TABLE t (k INTEGER, d DATE, PRIMARY KEY (k))");
  Sql("INSERT INTO t (k, d) VALUES (1, '2024-01-01')");
  Sql("INSERT INTO t (k, d) VALUES (2, '2024-06-01')");
  Sql("INSERT INTO t (k, d) VALUES (3, '9999-12-30')");
  Sql("INSERT INTO t (k, d) VALUES (4, '2024-02-01')");
  Sql("CREATE TABLE old (k INTEGER, e DATE)");
  Sql("INSERT INTO old (k, e) VALUES (7, '2020-01-01')");
  const struct {
    const char* What;
    std::string Text;
  } cases[] = {
      {"into a new table, in order", "SELECT k, d + 5 AS e INTO r FROM t ORDER BY k"},
      {"into a new table", "SELECT k, d + 5 AS e INTO r FROM t"},
      {"into a new table, grouped", "SELECT k, MAX(d) + 5 AS e INTO r FROM t GROUP BY k"},
      {"added to a table that exists", "INSERT INTO old (k, e) SELECT k, d + 5 FROM t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto files = Files();
    std::string message;
    EXPECT_NE(Refusal([&] { Sql(c.Text); }, &message), 0);
    EXPECT_TRUE(files == Files()) << message;
    EXPECT_EQ(NamedRows("old").size(), 1u);
  }
  // A statement kept prepared after it failed makes its table again when it runs again,
  // and keeps it when the run succeeds.
  auto statement = std::make_unique<TKOLVEXStatementManager>(db);
  statement->PrepareStatement("SELECT k, d + 5 AS e INTO r FROM t", 1, 1);
  EXPECT_NE(Refusal([&] { Execute(*statement); }), 0);
  EXPECT_FALSE(db->TableExists("r", false, false));
  Sql("DELETE FROM t WHERE k = 3");
  EXPECT_EQ(Refusal([&] { Execute(*statement); }), 0);
  statement.reset();
  EXPECT_EQ(NamedRows("r").size(), 3u);
}

// A SELECT ... INTO builds its rows aside and puts them in its table's place only when the
// run completes: refused for a value past its type's range, stopped by the user, killed in
// the middle or refused for a table in use, it leaves the table as it was (or none, where
// there was none) and no file of its build behind; completed, the table holds what a fresh
// read of the same rows gives, and nothing of the table it replaced (its BLOB file) stays.
TEST_F(DdlTest, SelectIntoReplacesItsTableOnlyWhenTheRunCompletes) {
  Sql("CREATE TABLE t (k INTEGER, d DATE, PRIMARY KEY (k))");
  {
    auto w = Writer("t");
    std::vector<uint8_t> row(w->RecordSize());
    for (int32_t k = 1; k <= 600; ++k) {
      w->InitRecord(row.data());
      w->PutField(1, row.data(), &k);
      const int32_t day = 738886 + k;  // from 2024-01-02 on
      w->PutField(2, row.data(), &day);
      w->AppendRecord(row.data());
    }
  }
  // Its last row by key sorts after every other: the rows before it are written first.
  Sql("INSERT INTO t (k, d) VALUES (1000, '9999-12-30')");
  const std::string rows = "SELECT k, d + 5 AS e FROM t WHERE k < 1000";
  const std::string done = "SELECT k, d + 5 AS e INTO r FROM t WHERE k < 1000";
  const std::string pastRange = "SELECT k, d + 5 AS e INTO r FROM t";
  std::vector<std::map<std::string, std::string>> fresh;
  {
    auto s = Sql(rows);
    TKOLVEXCursor& c = *s->ResultCursor();
    std::vector<uint8_t> row(c.RecordSize());
    c.SetToBegin();
    while (c.GetNextRecord(row.data()) == 0)
      fresh.push_back({{"k", ValueText(c, 1, row.data())}, {"e", ValueText(c, 2, row.data())}});
  }
  ASSERT_EQ(fresh.size(), 600u);
  const auto others = [&] { return FileNamesBeside({"t", "r"}); };
  const auto baseline = others();
  const std::string folder = dir.str();
  const auto prepared = [&](const std::string& Text) {
    auto statement = std::make_unique<TKOLVEXStatementManager>(db);
    statement->PrepareStatement(Text, 1, 1);
    return statement;
  };
  enum class Failure { None, PastRange, Stopped, Killed, InUse };
  const struct {
    const char* What;
    Failure F;
  } failures[] = {
      {"completed", Failure::None},
      {"a value past its type's range", Failure::PastRange},
      {"stopped by the user", Failure::Stopped},
      {"its process killed in the middle", Failure::Killed},
      {"its table in use in another process", Failure::InUse},
  };
  for (const bool existing : {false, true}) {
    for (const auto& f : failures) {
      SCOPED_TRACE(std::string(existing ? "a table that exists, " : "a new table, ") + f.What);
      if (f.F == Failure::InUse && !existing) continue;
      const std::vector<std::map<std::string, std::string>> before = ResetIntoTable(existing);
      const auto files = Files();
      bool completed = false;
      uint16_t refusal = 0;
      switch (f.F) {
        case Failure::None:
        case Failure::PastRange:
          refusal = Refusal([&] { completed = Execute(*prepared(f.F == Failure::None ? done : pastRange)); });
          break;
        case Failure::Stopped: {
          refusal = Refusal([&] {
            auto statement = std::make_unique<TKOLVEXStatementManager>(db);
            statement->SetAbortProgressCallback(nullptr, [](void*, uint16_t Percent, bool& Abort) { Abort = Percent >= 30; });
            statement->PrepareStatement(done, 1, 1);
            completed = Execute(*statement);
          });
          break;
        }
        case Failure::Killed: {
          // Stopped for good at its first report of progress, rows written by then.
          testing_support::ChildProcess child([&]() -> int {
            TKOLVEXSessionManager* other = nullptr;
            GetEngineManager()->StartSession(other);
            other->SetPrivateDirectory(folder);
            TKOLVEXDatabaseManager* database = other->OpenDatabase("Other", folder, false, false, false);
            TKOLVEXStatementManager statement(database);
            static testing_support::ChildProcess* self = nullptr;
            self = &child;
            statement.SetAbortProgressCallback(nullptr, [](void*, uint16_t Percent, bool&) {
              if (Percent < 30) return;
              self->ToParent();
              self->FromParent();
            });
            statement.PrepareStatement(done, 1, 1);
            Execute(statement);
            return 0;
          });
          ASSERT_TRUE(child.FromChild());
          EXPECT_EQ(child.Join(std::chrono::milliseconds(1)), -1);
          break;
        }
        case Failure::InUse:
          WhileHeldElsewhere(folder, "r", [&] { refusal = Refusal([&] { completed = Execute(*prepared(done)); }); });
          break;
      }
      if (f.F == Failure::None) {
        EXPECT_EQ(refusal, 0);
        EXPECT_TRUE(completed);
      } else {
        EXPECT_FALSE(refusal == 0 && completed) << "the run must not complete";
        // Untouched to the byte, but where a killed process left its build for the next
        // open of the table to clear.
        if (f.F != Failure::Killed) {
          EXPECT_TRUE(files == Files());
        }
        EXPECT_EQ(db->TableExists("r", false, false), existing);
        if (existing) {
          EXPECT_EQ(NamedRows("r"), before);
        }
        // The run made again completes.
        ASSERT_EQ(Refusal([&] { completed = Execute(*prepared(done)); }), 0);
        EXPECT_TRUE(completed);
      }
      EXPECT_EQ(NamedRows("r"), fresh);
      EXPECT_EQ(others(), baseline) << "a file of the build or of the old table left behind";
      EXPECT_FALSE(Files().count("r.blb")) << "the replaced table's BLOB file outlives it";
    }
  }
  // A statement kept prepared builds afresh on every run, over the table its last run made
  // and still reads.
  auto statement = prepared(done);
  ASSERT_TRUE(Execute(*statement));
  Sql("DELETE FROM t WHERE k <= 100");
  ASSERT_TRUE(Execute(*statement));
  EXPECT_EQ(statement->ResultCursor()->RecordCount(), 500);
  statement.reset();
  const std::vector<std::map<std::string, std::string>> rest(fresh.begin() + 100, fresh.end());
  EXPECT_EQ(NamedRows("r"), rest);
  EXPECT_EQ(others(), baseline);
  // An encrypted result is read where it was put, and leaves no password in the session.
  {
    auto encrypted = prepared(done + " ENCRYPTED WITH 'kagi'");
    ASSERT_TRUE(Execute(*encrypted));
    EXPECT_EQ(encrypted->ResultCursor()->RecordCount(), 500);
    EXPECT_TRUE(encrypted->ResultCursor()->Encrypted());
  }
  EXPECT_EQ(session->GetDataPassword("kagi"), nullptr);
  EXPECT_EQ(others(), baseline);
}

// A SELECT ... INTO whose process is killed before any one of its file operations, from the
// preparation to the swap: the table is afterwards whole, the old one (none for a new
// table) or the new one with every row, and no file of the build stays once the table
// is opened again.
TEST_F(DdlTest, SelectIntoKilledBeforeAnyFileOperationLeavesOneWholeTable) {
  Sql("CREATE TABLE t (k INTEGER, d DATE, PRIMARY KEY (k))");
  for (int k = 1; k <= 30; ++k) Sql("INSERT INTO t (k, d) VALUES (" + std::to_string(k) + ", '2024-03-01')");
  // Day number of 2024-03-06.
  std::vector<std::map<std::string, std::string>> fresh;
  for (int k = 1; k <= 30; ++k) fresh.push_back({{"k", std::to_string(k)}, {"e", "738951"}});
  const std::string into = "SELECT k, d + 5 AS e INTO r FROM t";
  const std::string folder = dir.str();
  const testing_support::TempDir counts;
  const std::string countFile = counts.file("operations");
  const auto others = [&] { return FileNamesBeside({"t", "r"}); };
  const auto baseline = others();
  // The statement in a process of its own, stopped before its K-th file operation (0: its
  // operations counted into countFile).
  const auto run = [&](uint32_t K) {
    return KilledBefore(K, folder, countFile, [&](TKOLVEXDatabaseManager* Database) {
      TKOLVEXStatementManager statement(Database);
      statement.PrepareStatement(into, 1, 1);
      Execute(statement);
    });
  };
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "a table that exists" : "a new table");
    std::vector<std::map<std::string, std::string>> before;
    const auto reset = [&] { before = ResetIntoTable(existing); };
    reset();
    ASSERT_EQ(run(0), 0);
    uint32_t operations = 0;
    std::ifstream(countFile) >> operations;
    ASSERT_GT(operations, 5u);
    // Every operation, or a fixed sample of them with the last among it; then the run
    // that is not stopped.
    std::vector<uint32_t> ks;
    for (uint32_t k = 1; k <= operations; ++k) ks.push_back(k);
    if (ks.size() > 80) {
      std::mt19937 random(operations);
      std::shuffle(ks.begin(), ks.end() - 1, random);
      ks.erase(ks.begin() + 79, ks.end() - 1);
    }
    ks.push_back(operations + 1);
    int swapped = 0;
    for (const uint32_t k : ks) {
      SCOPED_TRACE("stopped before operation " + std::to_string(k) + " of " + std::to_string(operations));
      reset();
      ASSERT_EQ(run(k), k > operations ? 0 : 77);
      // The next open of the table ends what the killed process began.
      (void)Refusal([&] { Reader("r"); });
      if (db->TableExists("r", false, false)) {
        std::vector<std::map<std::string, std::string>> rows;
        EXPECT_EQ(Refusal([&] { rows = NamedRows("r"); }), 0) << "the table cannot be read";
        swapped += rows == fresh;
        EXPECT_TRUE(rows == fresh || (existing && rows == before)) << rows.size() << " rows";
        EXPECT_TRUE(Verifies("r"));
      } else {
        EXPECT_FALSE(existing) << "the table is gone";
      }
      EXPECT_EQ(others(), baseline) << "a file of the build left behind";
      if (HasFailure()) return;
    }
    EXPECT_GT(swapped, 0);
    std::cout << "  " << ks.size() << " runs over " << operations << " file operations, " << swapped
              << " ended with the new table\n";
  }
}

// A table made over an existing one, by a copy onto it or by a create that overwrites it,
// is built aside and takes the old one's place only when whole. Refused for a table in
// use in another process, or its process killed before any one of its file operations, it
// leaves the old table whole (and no file of the build once the table is opened again);
// completed, the table is the new one, and nothing of the old one (its BLOB file) stays.
TEST_F(DdlTest, ATableMadeOverAnExistingOneReplacesItOnlyWhenWhole) {
  Sql("CREATE TABLE t (k INTEGER, e DATE, PRIMARY KEY (k))");
  for (int k = 1; k <= 30; ++k) Sql("INSERT INTO t (k, e) VALUES (" + std::to_string(k) + ", '2024-03-01')");
  const auto copied = NamedRows("t");
  const auto copyOnto = [](TKOLVEXDatabaseManager* Db) {
    TKOLVEXCursor source(Db, false);
    source.SetTableName("t");
    source.Structure().CopyTable("", "r", true, false, true);
  };
  // An empty table of t's layout, made over r.
  const auto createOver = [](TKOLVEXDatabaseManager* Db) {
    TKOLVEXCursor source(Db, false);
    source.SetTableName("t");
    source.OpenCursor();
    std::vector<TKOLVEXFieldDefinition> fields;
    for (uint16_t f = 1; f <= source.FieldCount(); ++f) fields.push_back(*source.GetFieldDefinition(f));
    std::vector<TKOLVEXIndexDefinition> indexes(IndexPositionCount);
    for (int32_t pos = 0; pos <= source.IndexCount(); ++pos) indexes[size_t(pos)] = source.GetIndexDefinition(pos);
    indexes[TextIndexPosition] = source.GetIndexDefinition(TextIndexPosition);
    const int32_t locale = source.LocaleID(), page = source.IndexPageSize(), block = source.BlobBlockSize();
    const uint8_t count = uint8_t(source.IndexCount());
    source.CloseCursor(false);
    TKOLVEXCursor r(Db, false);
    r.SetTableName("r");
    r.SetExclusive(true);
    r.Structure().CreateTable(locale, 1, 0, false, "", "", page, block, 0, nullptr, {}, {}, true,
                              uint16_t(fields.size()), fields.data(), count, indexes.data(), false);
  };
  const struct {
    const char* Name;
    std::function<void(TKOLVEXDatabaseManager*)> Make;
    std::vector<std::map<std::string, std::string>> After;
  } ways[] = {{"copied onto it", copyOnto, copied}, {"created over it", createOver, {}}};
  const std::string folder = dir.str();
  const testing_support::TempDir counts;
  const std::string countFile = counts.file("operations");
  const auto others = [&] { return FileNamesBeside({"t", "r"}); };
  const auto baseline = others();
  std::vector<std::map<std::string, std::string>> before;
  const auto reset = [&] { before = ResetIntoTable(true); };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Name);
    // Completed.
    reset();
    ASSERT_EQ(Refusal([&] { way.Make(db); }), 0);
    EXPECT_EQ(NamedRows("r"), way.After);
    EXPECT_TRUE(Verifies("r"));
    EXPECT_FALSE(Files().count("r.blb")) << "the replaced table's BLOB file outlives it";
    EXPECT_EQ(others(), baseline) << "a file of the build left behind";
    // Refused: the table in use in another process.
    reset();
    const auto files = Files();
    WhileHeldElsewhere(folder, "r", [&] { EXPECT_NE(Refusal([&] { way.Make(db); }), 0) << "made over a table in use"; });
    EXPECT_TRUE(files == Files()) << "the table in use was changed";
    EXPECT_EQ(NamedRows("r"), before);
    // Killed before each of its file operations, in a process of its own.
    const auto run = [&](uint32_t K) { return KilledBefore(K, folder, countFile, way.Make); };
    reset();
    ASSERT_EQ(run(0), 0);
    uint32_t operations = 0;
    std::ifstream(countFile) >> operations;
    ASSERT_GT(operations, 5u);
    int replaced = 0;
    for (uint32_t k = 1; k <= operations + 1; ++k) {
      SCOPED_TRACE("stopped before operation " + std::to_string(k) + " of " + std::to_string(operations));
      reset();
      ASSERT_EQ(run(k), k > operations ? 0 : 77);
      // The next open of the table ends what the killed process began.
      (void)Refusal([&] { Reader("r"); });
      ASSERT_TRUE(db->TableExists("r", false, false)) << "the table is gone";
      std::vector<std::map<std::string, std::string>> rows;
      EXPECT_EQ(Refusal([&] { rows = NamedRows("r"); }), 0) << "the table cannot be read";
      replaced += rows == way.After;
      EXPECT_TRUE(rows == way.After || rows == before) << rows.size() << " rows";
      EXPECT_TRUE(Verifies("r"));
      EXPECT_EQ(others(), baseline) << "a file of the build left behind";
      if (HasFailure()) return;
    }
    EXPECT_GT(replaced, 0);
  }
}

// Every way a SELECT ... INTO makes its rows (row by row, distinct, grouped, one row of
// aggregates, the union of two selects) leaves nothing behind when a value past its type's
// range refuses it: no new table, an existing one as it was, no file of the build.
TEST_F(DdlTest, SelectIntoRefusedPastATypesRangeLeavesNothingWhateverMakesItsRows) {
  Sql("CREATE TABLE t (k INTEGER, d DATE, PRIMARY KEY (k))");
  for (const char* row : {"(1, '2024-01-01')", "(2, '2024-06-01')", "(3, '9999-12-30')"})
    Sql(std::string("INSERT INTO t (k, d) VALUES ") + row);
  const struct {
    const char* Way;
    const char* Text;
  } ways[] = {
      {"row by row", "SELECT k, d + 5 AS e INTO r FROM t"},
      {"distinct", "SELECT DISTINCT k, d + 5 AS e INTO r FROM t"},
      {"grouped", "SELECT k, MAX(d) + 5 AS e INTO r FROM t GROUP BY k"},
      {"one row of aggregates", "SELECT COUNT(*) AS k, MAX(d) + 5 AS e INTO r FROM t"},
      {"a union", "SELECT k, d AS e INTO r FROM t WHERE k < 3 UNION SELECT k, d + 5 AS e FROM t WHERE k = 3"},
  };
  const std::vector<std::string> baseline = FileNamesBeside({"t", "r"});
  for (const auto& way : ways)
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(way.Way) + (existing ? ", a table that exists" : ", a new table"));
      const std::vector<std::map<std::string, std::string>> before = ResetIntoTable(existing);
      EXPECT_NE(Refusal([&] { Sql(way.Text); }), 0) << "not refused";
      EXPECT_EQ(db->TableExists("r", false, false), existing);
      if (existing) {
        EXPECT_EQ(NamedRows("r"), before);
      }
      EXPECT_EQ(FileNamesBeside({"t", "r"}), baseline);
    }
}

// The same in the in-memory database, which has no intent on disk: the build that did not
// complete goes at once, the one that did takes the table's place.
TEST_F(DdlTest, SelectIntoTheMemoryDatabaseReplacesItsTableOnlyWhenTheRunCompletes) {
  TKOLVEXDatabaseManager* memory = session->OpenDatabase("Memory", "", false, false, false);
  Sql("CREATE TABLE t (k INTEGER, d DATE, PRIMARY KEY (k))", memory);
  Sql("INSERT INTO t (k, d) VALUES (1, '2024-01-01')", memory);
  Sql("INSERT INTO t (k, d) VALUES (2, '2024-06-01')", memory);
  Sql("INSERT INTO t (k, d) VALUES (3, '9999-12-30')", memory);
  // Dates read as their day numbers: 2024-01-06 and 2024-06-06.
  const std::vector<std::map<std::string, std::string>> fresh = {{{"k", "1"}, {"e", "738891"}},
                                                                 {{"k", "2"}, {"e", "739043"}}};
  const auto tables = [&] {
    std::vector<std::string> names;
    memory->ListTableNames(names);
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const bool existing : {false, true})
    for (const bool completes : {true, false}) {
      SCOPED_TRACE(std::string(existing ? "a table that exists, " : "a new table, ") + (completes ? "completed" : "a value past its type's range"));
      const std::vector<std::map<std::string, std::string>> before = ResetIntoTable(existing, memory);
      const uint16_t refusal = Refusal([&] {
        Sql(completes ? "SELECT k, d + 5 AS e INTO r FROM t WHERE k < 3" : "SELECT k, d + 5 AS e INTO r FROM t", memory);
      });
      EXPECT_EQ(refusal == 0, completes);
      if (completes) {
        EXPECT_EQ(NamedRows("r", memory), fresh);
      } else if (existing) {
        EXPECT_EQ(NamedRows("r", memory), before);
      }
      EXPECT_EQ(tables(), (existing || completes ? std::vector<std::string>{"r", "t"} : std::vector<std::string>{"t"}));
    }
}

}  // namespace
}  // namespace kolvex
