// Statement parameters: cutting statements, shared values and the packed engine form.
#include "engine/components/params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/expr/expr_token.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/params.h"
#include "platform/dataset/streams.h"
#include "platform/rtl/date_time.h"
#include "testing/temp_dir.h"
#include "engine/components/table_testing.h"
#include "testing/numbered_name.h"

namespace kolvex::comp {
namespace {

using testing_tables::ErrorOf;

// These tests follow a statement parameter through its whole life. A script is cut into one
// statement with "?" places, values are shared between items of one name, and the list is packed
// into definitions plus one value buffer and unpacked again. Cutting is a chain: the position,
// line and column that come back from one cut are the input of the next. CutFirst gathers all that
// a cut hands back, and Packed reads a packed item by its offset, so the tests can compare plain
// values.
struct Cut {
  std::string Text;
  std::vector<std::pair<std::string, db::TFieldType>> Params;
  int32_t Pos, Line, Column, LastLine, LastColumn;
};

// Pos, Line and Column are copied into the result before the call because ParseStatement moves
// them on in place; the caller reads from the Cut where the next statement begins. LastLine and
// LastColumn need no start value, as they are only filled by the call.
Cut CutFirst(const std::string& SQL, int32_t Pos = 1, int32_t Line = 1, int32_t Column = 1) {
  TKOLVEXParams params;
  Cut c;
  c.Pos = Pos;
  c.Line = Line;
  c.Column = Column;
  c.Text = params.ParseStatement(SQL, c.Pos, c.Line, c.Column, c.LastLine, c.LastColumn, true);
  // RawItems has one entry for each named place in the text, so a name used twice is listed twice.
  for (int i = 0; i < params.Count(); ++i)
    c.Params.emplace_back(params.RawItems(i)->Name(), params.RawItems(i)->DataType());
  return c;
}

using P = std::vector<std::pair<std::string, db::TFieldType>>;

// A type after a double colon is cut away together with the name, so ":n::integer" leaves a single
// "?". An unrecognised type name is cut away too and leaves the item at ftUnknown. Quotes, square
// brackets and comments hide a colon, but a quoted or bracketed word directly after a colon is
// itself the name, with doubled quotes reduced to one.
TEST(ParseStatement, NamesQuotesBracketsAndTypes) {
  struct Case {
    std::string SQL, Text;
    P Params;
  } cases[] = {
      {"Delete from denpyou1 where flgT=:PM1", "Delete from denpyou1 where flgT=?",
       {{"PM1", db::ftUnknown}}},
      {"select * from t where a=:A and b=:A", "select * from t where a=? and b=?",
       {{"A", db::ftUnknown}, {"A", db::ftUnknown}}},
      {"x=:n::integer and y=:m::Integer and z=:k::nonsense", "x=? and y=? and z=?",
       {{"n", db::ftInteger}, {"m", db::ftInteger}, {"k", db::ftUnknown}}},
      {"x=:d::TIMESTAMP,:c::char,:b::blob", "x=?,?,?",
       {{"d", db::ftDateTime}, {"c", db::ftFixedChar}, {"b", db::ftBlob}}},
      {"select ':a', \"t:b\", 'it''s :c', [x:y] from \":AAA:Bumon\"",
       "select ':a', \"t:b\", 'it''s :c', [x:y] from \":AAA:Bumon\"", {}},
      {"a=:\"my \"\"name\"\"\" b=:[br name]", "a=? b=?",
       {{"my \"name\"", db::ftUnknown}, {"br name", db::ftUnknown}}},
      // An empty name still gives a place; a single colon after a name starts the next.
      {"a=: b=:x:y", "a=? b=??", {{"x", db::ftUnknown}, {"y", db::ftUnknown}}},
      // Japanese names: every character outside ASCII belongs to the name, also 一
      // (U+4E00) and 上 (U+4E0A), whose low bytes are control codes.
      {"where 科目=:科目一 and 上=:上位", "where 科目=? and 上=?",
       {{"科目一", db::ftUnknown}, {"上位", db::ftUnknown}}},
      // The ideographic space ends a name.
      {"where a=:名前\u3000and b=1", "where a=?\u3000and b=1", {{"名前", db::ftUnknown}}},
      {"a=:p1;b=:p2", "a=?", {{"p1", db::ftUnknown}}},
      {"-- :c1 comment 上\nselect /* :c2 */ :p", "-- :c1 comment 上\nselect /* :c2 */ ?",
       {{"p", db::ftUnknown}}},
      {"a='unterminated :x", "a='unterminated :x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SQL);
    // Each script is cut once from its start, so for "a=:p1;b=:p2" the text ends before the
    // semicolon and p2 must not be in the list.
    const Cut cut = CutFirst(c.SQL);
    EXPECT_EQ(cut.Text, c.Text);
    EXPECT_EQ(cut.Params, c.Params);
  }
}

TEST(ParseStatement, PositionsLinesAndColumnsAcrossStatements) {
  // CR LF, a lone CR and a lone LF each count once; columns count characters.
  const std::string sql = "select 1\r\nfrom t;  \r\n-- 上\rselect\n 科目 ;x";
  Cut first = CutFirst(sql);
  EXPECT_EQ(first.Text, "select 1\r\nfrom t  \r\n-- 上\r");
  EXPECT_EQ(first.LastLine, 1);
  EXPECT_EQ(first.LastColumn, 1);
  EXPECT_EQ(first.Line, 4);
  EXPECT_EQ(first.Column, 1);
  // Continuing needs all three values of the previous cut: the position finds the text, while line
  // and column are only counted onward from what is passed in.
  Cut second = CutFirst(sql, first.Pos, first.Line, first.Column);
  EXPECT_EQ(second.Text, "select\n 科目 ");
  EXPECT_EQ(second.LastLine, 4);
  EXPECT_EQ(second.Line, 5);
  EXPECT_EQ(second.Column, 6);  // " 科目 ;" is five characters before "x"
  Cut third = CutFirst(sql, second.Pos, second.Line, second.Column);
  EXPECT_EQ(third.Text, "x");
  // The position is 1-based and counts bytes, unlike the column. One past the byte length
  // therefore means that nothing is left to cut.
  EXPECT_EQ(third.Pos, int32_t(sql.size()) + 1);
  // "上" (E4 B8 8A) must not end the comment at its 0x8A byte, nor the name.
  Cut comment = CutFirst("-- 上 :a\n:b");
  // Only b is listed: a stands inside the line comment, which has to last until the line feed.
  EXPECT_EQ(comment.Params, (P{{"b", db::ftUnknown}}));
}

TEST(TKOLVEXParams, ItemsOfOneNameShareOneValue) {
  TKOLVEXParams params;
  int32_t pos = 1, line = 1, column = 1, lastLine = 0, lastColumn = 0;
  params.ParseStatement("a=:PM1 or b=:pm1", pos, line, column, lastLine, lastColumn, true);
  ASSERT_EQ(params.Count(), 2);
  // The names differ only in case, so both places count as one parameter, and a value set through
  // one name must be read at either index.
  params.ParamByName("PM1")->SetAsInteger(7);
  EXPECT_EQ(params[1]->AsInteger(), 7);
  EXPECT_EQ(params.RawItems(1)->AsInteger(), 7);
  EXPECT_EQ(params.RawItems(1)->DataType(), db::ftInteger);
  EXPECT_EQ(ErrorOf([&] { params.ParamByName("nope"); }), "パラメータ 'nope' が見つかりません");
  // A value takes its type only when the item has none.
  TKOLVEXParams other;
  other.CreateParam(db::ftUnknown, "v")->SetValue(db::Variant(2.5));
  EXPECT_EQ(other[0]->DataType(), db::ftFloat);
  // The item became ftFloat through 2.5; the integer 3 is taken as a value but leaves that type
  // alone.
  other[0]->SetValue(db::Variant(int32_t(3)));
  EXPECT_EQ(other[0]->DataType(), db::ftFloat);
  EXPECT_TRUE(other[0]->Bound());
  // Changing the type discards the value held so far, so a type has to be set before the value
  // that should stay.
  other[0]->SetDataType(db::ftString);
  EXPECT_TRUE(other[0]->IsNull());
}

TEST(TKOLVEXParams, AssignValuesIsEqualAndFrameworkParams) {
  TKOLVEXParams a, b;
  a.CreateParam(db::ftInteger, "X")->SetAsInteger(5);
  a.CreateParam(db::ftString, "Y")->SetAsString("abc");
  b.CreateParam(db::ftUnknown, "y");
  // Values are matched by name without regard to case: Y reaches y, and X is passed over because b
  // has no such item. The lists stay unequal, one having two items and the other one.
  b.AssignValues(a);
  EXPECT_EQ(b[0]->AsString(), "abc");
  EXPECT_FALSE(a.IsEqual(b));
  TKOLVEXParams c;
  // Assign makes an independent copy. If c shared its values with a, setting 6 below would change
  // both and the lists would still be equal.
  c.Assign(a);
  EXPECT_TRUE(a.IsEqual(c));
  c[0]->SetAsInteger(6);
  EXPECT_FALSE(a.IsEqual(c));

  db::TParams framework;
  a.AssignTo(framework);
  ASSERT_EQ(framework.Count(), 2);
  EXPECT_EQ(framework.ParamByName("X")->AsInteger(), 5);
  framework.ParamByName("Y")->SetAsString("zz");
  // This direction carries values back by name into the items already there.
  a.AssignValues(framework);
  EXPECT_EQ(a.ParamByName("Y")->AsString(), "zz");
}

TEST(TKOLVEXParam, StreamsAndFiles) {
  testing_support::TempDir dir;
  TKOLVEXParam p;
  // The length is given explicitly because the content holds a zero byte, which would end a C
  // string after "a". The byte 0xFF is not valid UTF-8, so the bytes must pass through without any
  // text conversion.
  const std::string bytes("a\0b\xff", 4);
  db::TMemoryStream in;
  in.WriteBuffer(bytes.data(), 4);
  p.LoadFromStream(in, db::ftGraphic);
  EXPECT_EQ(p.DataType(), db::ftGraphic);
  EXPECT_EQ(p.AsBlob(), bytes);
  const std::string file = dir.file("p.bin");
  p.SaveToFile(file);
  TKOLVEXParam q;
  // The file holds only the bytes, so the type comes from the caller: saved as ftGraphic, the same
  // content is loaded here as ftBlob.
  q.LoadFromFile(file, db::ftBlob);
  EXPECT_EQ(q.AsBlob(), bytes);
  EXPECT_EQ(q.GetDataSize(), 4);
}

// Reads one packed item back the way the engine does.
struct Packed {
  TKOLVEXPackedParams P;
  const TKOLVEXFieldDefinition& Def(int I) const { return P.Definitions[size_t(I)]; }
  // An item's slot begins with a flag byte, 1 when a value is present; the value itself starts one
  // byte later.
  bool Present(int I) const { return P.Buffer[Def(I).Offset] == 1; }
  const uint8_t* Value(int I) const { return P.Buffer.data() + Def(I).Offset + 1; }
};

TEST(PackParams, TypesSizesAndNullRules) {
  TKOLVEXParams params;
  params.CreateParam(db::ftUnknown, "blank")->SetAsString("   ");
  params.CreateParam(db::ftUnknown, "fixed")->SetValue(db::Variant("   "));
  // Setting the type drops the value given before, so the three blanks are set once more on the
  // next line.
  params.ParamByName("fixed")->SetDataType(db::ftFixedChar);
  params.ParamByName("fixed")->SetText("   ");
  params.CreateParam(db::ftUnknown, "long")->SetAsString(std::string(513, 'x'));
  params.CreateParam(db::ftUnknown, "int")->SetAsInteger(-12);
  params.CreateParam(db::ftUnknown, "day")->SetAsDate(rtl::EncodeDate(2024, 3, 1));
  params.CreateParam(db::ftUnknown, "stamp")->SetAsDateTime(rtl::EncodeDate(2024, 3, 1) + 0.5);
  // Currency counts ten-thousandths, so 123400 stands for 12.34, which fits the four decimals
  // checked below.
  params.CreateParam(db::ftUnknown, "money")->SetAsBCD(rtl::Currency{123400});
  params.CreateParam(db::ftUnknown, "flag")->SetAsBoolean(true);
  params.CreateParam(db::ftUnknown, "名前")->SetAsString("値");
  params.CreateParam(db::ftInteger, "null");
  Packed k;
  params.PackParams(k.P);
  ASSERT_EQ(k.P.Count(), 10);
  size_t expected = 0;
  // Slots follow each other without padding, each taking its DataSize plus the flag byte. A 4-byte
  // integer thus moves the next offset on by 5. An item without a value still takes up its slot.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(k.Def(i).FieldNum, i + 1);
    EXPECT_EQ(k.Def(i).Offset, expected);
    expected += k.Def(i).DataSize + 1u;
  }
  EXPECT_EQ(k.P.Buffer.size(), expected);
  // Blank strings are NULL, fixed characters keep their blanks.
  EXPECT_EQ(k.Def(0).DataType, dtString);
  EXPECT_FALSE(k.Present(0));
  EXPECT_EQ(k.Def(1).SubType, sdtFixedChar);
  EXPECT_TRUE(k.Present(1));
  EXPECT_STREQ(reinterpret_cast<const char*>(k.Value(1)), "   ");
  // 513 bytes travel as a memo: length and the address of a copy.
  EXPECT_EQ(k.Def(2).DataType, dtBlob);
  EXPECT_EQ(k.Def(2).SubType, sdtMemo);
  EXPECT_EQ(k.Def(2).DataSize, kParamBlobDescriptorSize);
  int32_t length = 0;
  const char* address = nullptr;
  // The values are copied out with memcpy because a slot can begin at an odd offset, where reading
  // through a cast pointer would be misaligned.
  std::memcpy(&length, k.Value(2), 4);
  std::memcpy(&address, k.Value(2) + 4, sizeof(address));
  EXPECT_EQ(length, 513);
  EXPECT_EQ(std::string(address, 513), std::string(513, 'x'));
  int32_t i32 = 0;
  std::memcpy(&i32, k.Value(3), 4);
  EXPECT_EQ(i32, -12);
  // A date travels as a 4-byte day number, the Date part of the time stamp.
  std::memcpy(&i32, k.Value(4), 4);
  EXPECT_EQ(i32, rtl::DateTimeToTimeStamp(rtl::EncodeDate(2024, 3, 1)).Date);
  double stamp = 0;
  std::memcpy(&stamp, k.Value(5), 8);
  // A date with time travels as a double in milliseconds: the day number times 86400000, plus
  // 43200000 for the half day, which is noon.
  EXPECT_EQ(stamp, double(rtl::DateTimeToTimeStamp(rtl::EncodeDate(2024, 3, 1)).Date) * 86400000 + 43200000);
  EXPECT_EQ(k.Def(6).DataType, dtBCD);
  EXPECT_EQ(k.Def(6).DataDecimals, 4);
  EXPECT_EQ(k.Def(7).DataSize, 2);
  EXPECT_EQ(k.Def(8).FieldName, "名前");
  EXPECT_FALSE(k.Present(9));

  // And back: the unpacked list carries the same values.
  TKOLVEXParams back;
  // The memo slot holds a native address, so k must stay alive and unchanged while the list is
  // unpacked.
  back.UnpackParams(k.P.Count(), k.P.Definitions.data(), k.P.Buffer.data());
  EXPECT_TRUE(back[0]->IsNull());
  EXPECT_EQ(back[1]->DataType(), db::ftFixedChar);
  // The definition says only that this was a memo, so the long text comes back as ftMemo.
  EXPECT_EQ(back[2]->DataType(), db::ftMemo);
  EXPECT_EQ(back[2]->AsString(), std::string(513, 'x'));
  EXPECT_EQ(back[3]->AsInteger(), -12);
  EXPECT_EQ(back[4]->AsDateTime(), rtl::EncodeDate(2024, 3, 1));
  EXPECT_EQ(back[5]->AsDateTime(), rtl::EncodeDate(2024, 3, 1) + 0.5);
  EXPECT_EQ(back[6]->AsCurrency(), rtl::Currency{123400});
  EXPECT_TRUE(back[7]->AsBoolean());
  EXPECT_EQ(back[8]->AsString(), "値");
  EXPECT_TRUE(back[9]->IsNull());
}

TEST(PackParams, UnpackingKeepsEachDefinitionsValue) {
  // Names are cut to 60 bytes: two long names may arrive as one name.
  TKOLVEXParams params;
  // The distinguishing digit is the 71st byte and falls away at 60, leaving both definitions with
  // the same name.
  params.CreateParam(db::ftUnknown, std::string(70, 'n') + "1")->SetAsInteger(1);
  params.CreateParam(db::ftUnknown, std::string(70, 'n') + "2")->SetAsInteger(2);
  TKOLVEXPackedParams packed;
  params.PackParams(packed);
  TKOLVEXParams back;
  back.UnpackParams(packed.Count(), packed.Definitions.data(), packed.Buffer.data());
  EXPECT_EQ(back.RawItems(0)->Name(), std::string(60, 'n'));
  // Storing the unpacked values by name would let the second item overwrite this one with 2.
  EXPECT_EQ(back[0]->AsInteger(), 1);
  // A blank text before a zero byte is blank to the engine, which reads up to the zero.
  TKOLVEXParams zero;
  zero.CreateParam(db::ftUnknown, "z")->SetAsString(std::string("  \0abc", 6));
  zero.PackParams(packed);
  // The first slot begins at offset 0, so this byte is its flag. The same packed object was filled
  // before with a value present, which shows that packing replaces the old content.
  EXPECT_EQ(packed.Buffer[0], 0);
}

TEST(PackParams, RefusesWhatTheEngineCannotHold) {
  TKOLVEXParams untyped;
  untyped.CreateParam(db::ftUnknown, "PM1");
  TKOLVEXPackedParams packed;
  // Packing needs a type for each item, and this one has neither been given a type nor taken one
  // from a value.
  EXPECT_EQ(ErrorOf([&] { untyped.PackParams(packed); }), "No parameter type for parameter 'PM1'");

  TKOLVEXParams many;
  for (int i = 0; i < kMaxPackedParams + 1; ++i) many.CreateParam(db::ftInteger, testing_support::NumberedName("p", i));
  EXPECT_NE(ErrorOf([&] { many.PackParams(packed); }).find("Too many parameters"), std::string::npos);
  // Removing the last item brings the list from one above the limit to exactly the limit, which
  // must still be accepted.
  many.Delete(kMaxPackedParams);
  EXPECT_EQ(ErrorOf([&] { many.PackParams(packed); }), "");
  EXPECT_EQ(packed.Count(), kMaxPackedParams);

  // 200 texts of 400 bytes would need offsets beyond 16 bits.
  TKOLVEXParams large;
  // Each slot needs at least 400 bytes and its flag, so 200 of them take 80200 bytes or more,
  // beyond the largest 16-bit offset of 65535.
  for (int i = 0; i < 200; ++i)
    large.CreateParam(db::ftUnknown, testing_support::NumberedName("t", i))->SetAsString(std::string(400, 'a'));
  EXPECT_NE(ErrorOf([&] { large.PackParams(packed); }).find("65535"), std::string::npos);
}

TEST(TKOLVEXParam, BinaryFormTypeErrors) {
  TKOLVEXParams params;
  TKOLVEXParam* p = params.CreateParam(db::ftUnknown, "x");
  // An item of unknown type and one of a type that has no binary form are told apart by their
  // messages, and both messages name the item.
  EXPECT_EQ(ErrorOf([&] { p->GetDataSize(); }), "項目 'x' の型がわかりません");
  p->SetDataType(db::ftCursor);
  EXPECT_EQ(ErrorOf([&] { p->GetDataSize(); }), "項目 'x' はサポートされていない種類です。");
}

}  // namespace
}  // namespace kolvex::comp
