// Field text conversions: one table per field type. Each row writes a value through
// one accessor, then reads it back as text (AsString, DisplayText) and through the
// typed accessors, before and after the record is stored.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/memory_dataset_for_tests.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/format_settings.h"

namespace db {
namespace {

using testing::ColumnDef;
using testing::MemoryDataSet;

// One table line. The set function writes the value and the two strings are the exact texts
// expected back.
struct Row {
  const char* what;
  std::function<void(TField&)> set;
  std::string asString;
  std::string displayText;
  std::function<void(TField&)> check;  // further reads; may be empty
};

// Runs each row on a fresh record of a one-column dataset; Prepare sets field options.
void RunTable(const ColumnDef& column, const std::vector<Row>& rows,
              const std::function<void(TField&)>& prepare = {}) {
  // All rows share one dataset, so stored records pile up, and each Append gives the next row an
  // empty record.
  MemoryDataSet ds({column});
  ds.Open();
  TField& f = *ds.Fields()[0];
  // Runs after Open, because the fields are created by opening. Its settings hold for every row of
  // the table.
  if (prepare) prepare(f);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ds.Append();
    r.set(f);
    EXPECT_EQ(f.AsString(), r.asString);
    EXPECT_EQ(f.DisplayText(), r.displayText);
    // The check runs here and again after Post, so it must only read and must give the same answer
    // twice.
    if (r.check) r.check(f);
    // Leaves insert state, so the reads below show that the value survives the post.
    ds.Post();
    EXPECT_EQ(f.AsString(), r.asString) << "after the record was stored";
    if (r.check) r.check(f);
  }
}

// Runs each assignment on a fresh record and expects it to fail with E.
template <class E>
void ExpectRefused(const ColumnDef& column, const std::vector<std::pair<const char*, std::function<void(TField&)>>>& sets) {
  // The template argument is the exception type expected from each assignment, which lets a caller
  // tell a conversion error from a range error.
  MemoryDataSet ds({column});
  ds.Open();
  TField& f = *ds.Fields()[0];
  for (const auto& [what, set] : sets) {
    SCOPED_TRACE(what);
    ds.Append();
    EXPECT_THROW(set(f), E);
    // The record is fresh, so NULL here proves that the refused value left nothing behind.
    EXPECT_TRUE(f.IsNull());
    // Drops the unposted record so that the next assignment starts from an empty one.
    ds.Cancel();
  }
}

// The size counts UTF-8 bytes, not characters. Four kana take 12 bytes, so three (9 bytes) fit in
// 10; seven letters and a 4-byte emoji make 11, so the emoji is dropped whole.
TEST(FieldsTest, StringField) {
  RunTable({"S", ftString, 10},
           {
               {"text", [](TField& f) { f.SetAsString("abc"); }, "abc", "abc", {}},
               {"cut to the size", [](TField& f) { f.SetAsString("abcdefghijk"); }, "abcdefghij", "abcdefghij", {}},
               {"cut on a character boundary", [](TField& f) { f.SetAsString("あいうえ"); }, "あいう", "あいう", {}},
               {"cut before a 4-byte character", [](TField& f) { f.SetAsString("abcdefg😀"); }, "abcdefg", "abcdefg", {}},
               {"integer", [](TField& f) { f.SetAsInteger(-42); }, "-42", "-42",
                [](TField& f) { EXPECT_EQ(f.AsInteger(), -42); }},
               {"float", [](TField& f) { f.SetAsFloat(1.5); }, "1.5", "1.5",
                [](TField& f) { EXPECT_DOUBLE_EQ(f.AsFloat(), 1.5); }},
               {"boolean", [](TField& f) { f.SetAsBoolean(true); }, "True", "True",
                [](TField& f) { EXPECT_TRUE(f.AsBoolean()); }},
               {"yes reads as true", [](TField& f) { f.SetAsString("Yes"); }, "Yes", "Yes",
                [](TField& f) { EXPECT_TRUE(f.AsBoolean()); }},
               {"date", [](TField& f) { f.SetAsDateTime(rtl::EncodeDate(2024, 4, 1)); }, "2024/04/01",
                "2024/04/01", [](TField& f) { EXPECT_EQ(f.AsDateTime(), rtl::EncodeDate(2024, 4, 1)); }},
               {"empty text reads as zero", [](TField& f) { f.SetAsString(""); }, "", "",
                [](TField& f) { EXPECT_EQ(f.AsInteger(), 0); }},
               {"not a number", [](TField& f) { f.SetAsString("x1"); }, "x1", "x1",
                [](TField& f) { EXPECT_THROW(f.AsInteger(), rtl::EConvertError); }},
               {"null", [](TField& f) { f.Clear(); }, "", "",
                [](TField& f) {
                  EXPECT_TRUE(f.IsNull());
                  EXPECT_TRUE(f.AsVariant().IsNull());
                  // NULL reads as zero through the typed accessor, while the variant stays NULL.
                  EXPECT_EQ(f.AsInteger(), 0);
                }},
           });
}

// Currency holds ten-thousandths, so Currency{123456} is 12.3456 and is stored as 12. Halves move
// away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
TEST(FieldsTest, IntegerFields) {
  // The display format set at the end of this call applies to all its rows, but the small values
  // look the same with or without it. Only 1234567 shows the grouping.
  RunTable({"I", ftInteger},
           {
               {"text", [](TField& f) { f.SetAsString("123"); }, "123", "123", {}},
               {"negative", [](TField& f) { f.SetAsInteger(-7); }, "-7", "-7",
                [](TField& f) {
                  EXPECT_EQ(f.AsLargeInt(), -7);
                  EXPECT_EQ(f.AsVariant(), Variant(-7));
                }},
               {"float rounds half away from zero", [](TField& f) { f.SetAsFloat(2.5); }, "3", "3", {}},
               {"negative half", [](TField& f) { f.SetAsFloat(-2.5); }, "-3", "-3", {}},
               {"currency", [](TField& f) { f.SetAsCurrency(Currency{123456}); }, "12", "12", {}},
               {"empty text is NULL", [](TField& f) { f.SetAsString(""); }, "", "",
                [](TField& f) {
                  EXPECT_TRUE(f.IsNull());
                  EXPECT_EQ(f.AsInteger(), 0);
                  EXPECT_EQ(f.AsFloat(), 0.0);
                }},
               {"thousands; the edit text too without an edit format", [](TField& f) { f.SetAsInteger(1234567); },
                "1234567", "1,234,567", [](TField& f) { EXPECT_EQ(f.Text(), "1,234,567"); }},
           },
           [](TField& f) { static_cast<TNumericField&>(f).SetDisplayFormat("#,##0"); });
  // With an edit format set as well, Text follows it and drops the separators, while DisplayText
  // keeps them.
  RunTable({"I", ftInteger},
           {{"edit format", [](TField& f) { f.SetAsInteger(1234567); }, "1234567", "1,234,567",
             [](TField& f) { EXPECT_EQ(f.Text(), "1234567"); }}},
           [](TField& f) {
             static_cast<TNumericField&>(f).SetDisplayFormat("#,##0");
             static_cast<TNumericField&>(f).SetEditFormat("0");
           });
}

// Text that is no number raises EConvertError; a number that does not fit the field type raises
// EDatabaseError.
TEST(FieldsTest, IntegerFieldRangesAndBadText) {
  ExpectRefused<rtl::EConvertError>({"I", ftInteger}, {
      {"letters", [](TField& f) { f.SetAsString("12a"); }},
  });
  // The digits parse as a number, but 99999999999 is above the 32-bit limit of 2147483647.
  ExpectRefused<rtl::EDatabaseError>({"I", ftInteger}, {
      {"beyond 32 bits", [](TField& f) { f.SetAsString("99999999999"); }},
  });
  // The smallint range is -32768 to 32767. The text row goes one below it, which shows that text
  // gets the same range check as an integer.
  ExpectRefused<rtl::EDatabaseError>({"S", ftSmallint}, {
      {"above 32767", [](TField& f) { f.SetAsInteger(40000); }},
      {"as text", [](TField& f) { f.SetAsString("-32769"); }},
  });
  ExpectRefused<rtl::EDatabaseError>({"W", ftWord}, {
      {"negative", [](TField& f) { f.SetAsInteger(-1); }},
  });
  // The value is 2^53 + 1, the first whole number a double cannot hold. Passing through a double
  // anywhere would give ...992 instead.
  RunTable({"L", ftLargeint},
           {
               {"beyond doubles", [](TField& f) { f.SetAsString("9007199254740993"); }, "9007199254740993",
                "9007199254740993", [](TField& f) {
                  EXPECT_EQ(f.AsLargeInt(), 9007199254740993LL);
                  // The value is stored intact, but reading it as a 32-bit integer is refused, not
                  // truncated.
                  EXPECT_THROW(f.AsInteger(), rtl::EDatabaseError);
                }},
           });
}

// The sum 0.1 + 0.2 is 0.30000000000000004 as a double, and 15 significant digits turn it into
// 0.3. For 1e20 the currency form would need 1e24 ten-thousandths, far beyond 64 bits, so
// AsCurrency throws.
TEST(FieldsTest, FloatField) {
  // In the money row, -1234.56789 times 10000 is -12345678.9, which rounds to -12345679. The field
  // itself keeps all five decimals.
  RunTable({"F", ftFloat},
           {
               {"15 significant digits", [](TField& f) { f.SetAsFloat(0.1 + 0.2); }, "0.3", "0.3", {}},
               {"a third", [](TField& f) { f.SetAsFloat(1.0 / 3); }, "0.333333333333333", "0.333333333333333", {}},
               {"large", [](TField& f) { f.SetAsFloat(1e20); }, "1E20", "1E20",
                [](TField& f) { EXPECT_THROW(f.AsCurrency(), EVariantError); }},
               {"money to four places", [](TField& f) { f.SetAsFloat(-1234.56789); }, "-1234.56789",
                "-1234.56789", [](TField& f) { EXPECT_EQ(f.AsCurrency(), Currency{-12345679}); }},
               {"text", [](TField& f) { f.SetAsString("1.25"); }, "1.25", "1.25",
                [](TField& f) {
                  EXPECT_EQ(f.AsInteger(), 1);
                  EXPECT_EQ(f.AsCurrency(), Currency{12500});
                }},
               {"empty text is NULL", [](TField& f) { f.SetAsString(""); }, "", "",
                [](TField& f) {
                  EXPECT_TRUE(f.IsNull());
                  EXPECT_EQ(f.AsFloat(), 0.0);
                }},
           });
  // Text with a second decimal point is refused as a whole; the leading 1.2 is not taken.
  ExpectRefused<rtl::EConvertError>({"F", ftFloat}, {{"letters", [](TField& f) { f.SetAsString("1.2.3"); }}});
}

TEST(FieldsTest, CurrencyField) {
  RunTable({"M", ftCurrency},
           {
               {"read as integer rounds", [](TField& f) { f.SetAsFloat(1234.5); }, "1234.5", "¥1,235",
                [](TField& f) {
                  EXPECT_EQ(f.AsInteger(), 1235);
                  // The display rounding does not touch the stored amount: 1234.5 is still
                  // 12345000 ten-thousandths.
                  EXPECT_EQ(f.AsCurrency(), Currency{12345000});
                }},
               {"negative amount", [](TField& f) { f.SetAsCurrency(Currency{-5000000}); }, "-500", "-¥500", {}},
               {"text", [](TField& f) { f.SetAsString("100000"); }, "100000", "¥100,000", {}},
           });
  // A display format of its own replaces the currency form, so the yen sign disappears. Without an
  // edit format, Text uses the display format too.
  RunTable({"M", ftCurrency},
           {{"display format", [](TField& f) { f.SetAsFloat(1234567.4); }, "1234567.4", "1,234,567",
             [](TField& f) { EXPECT_EQ(f.Text(), "1,234,567"); }}},
           [](TField& f) { static_cast<TNumericField&>(f).SetDisplayFormat("#,##0"); });
}

// For BCD the size is the number of decimal places. With two places, 12.345 is stored as 12.34, or
// 123400 ten-thousandths, and -1.5 gets no trailing zero.
TEST(FieldsTest, BcdField) {
  RunTable({"B", ftBCD, 2},
           {
               {"cut to the places", [](TField& f) { f.SetAsString("12.345"); }, "12.34", "12.34",
                [](TField& f) { EXPECT_EQ(f.AsCurrency(), Currency{123400}); }},
               {"negative", [](TField& f) { f.SetAsFloat(-1.5); }, "-1.5", "-1.5", {}},
               {"integer", [](TField& f) { f.SetAsInteger(7); }, "7", "7",
                [](TField& f) { EXPECT_EQ(f.AsInteger(), 7); }},
               {"empty text is NULL", [](TField& f) { f.SetAsString(""); }, "", "",
                [](TField& f) { EXPECT_TRUE(f.IsNull()); }},
           });
}

// The typed text is matched against the display texts and only the boolean is stored, so "tr"
// reads back as "True".
TEST(FieldsTest, BooleanField) {
  RunTable({"B", ftBoolean},
           {
               {"true", [](TField& f) { f.SetAsBoolean(true); }, "True", "True",
                [](TField& f) { EXPECT_EQ(f.AsInteger(), 1); }},
               {"false", [](TField& f) { f.SetAsBoolean(false); }, "False", "False", {}},
               {"text, any case, leading part", [](TField& f) { f.SetAsString("tr"); }, "True", "True", {}},
               {"empty text is NULL", [](TField& f) { f.SetAsString(""); }, "", "",
                [](TField& f) { EXPECT_TRUE(f.AsVariant().IsNull()); }},
           });
  // The pair lists the text for true first and the text for false second, so いいえ must read as
  // false.
  RunTable({"B", ftBoolean},
           {{"own texts", [](TField& f) { f.SetAsString("いいえ"); }, "いいえ", "いいえ",
             [](TField& f) { EXPECT_FALSE(f.AsBoolean()); }}},
           [](TField& f) { static_cast<TBooleanField&>(f).SetDisplayValues("はい;いいえ"); });
  // Text that begins neither display text is refused with EDatabaseError, not EConvertError as for
  // numbers.
  ExpectRefused<rtl::EDatabaseError>({"B", ftBoolean}, {{"other text", [](TField& f) { f.SetAsString("maybe"); }}});
}

// The native form decides what survives. A date field keeps the day only, a time field the time
// only, and a date-time field both.
TEST(FieldsTest, DateAndTimeFields) {
  const TDateTime day = rtl::EncodeDate(2024, 4, 1);
  const TDateTime time = rtl::EncodeTime(13, 45, 10, 0);
  // DisplayText follows the format with the Japanese year, month and day signs, while AsString
  // stays in the short date format. The 1868 row covers date-time values below zero.
  RunTable({"D", ftDate},
           {
               {"text in the short date format", [](TField& f) { f.SetAsString("2024/04/01"); }, "2024/04/01",
                "2024年4月1日", [day](TField& f) { EXPECT_EQ(f.AsDateTime(), day); }},
               {"the time of day is dropped", [day, time](TField& f) { f.SetAsDateTime(day + time); },
                "2024/04/01", "2024年4月1日", [day](TField& f) { EXPECT_EQ(f.AsDateTime(), day); }},
               {"before 1899-12-30", [](TField& f) { f.SetAsDateTime(rtl::EncodeDate(1868, 10, 23)); },
                "1868/10/23", "1868年10月23日", {}},
               {"empty text is NULL", [](TField& f) { f.SetAsString(""); }, "", "",
                [](TField& f) { EXPECT_TRUE(f.IsNull()); }},
           },
           [](TField& f) { static_cast<TDateTimeField&>(f).SetDisplayFormat("yyyy年m月d日"); });
  // Times are compared with a tolerance because they are fractions of a day; 1e-9 day is about
  // 0.09 ms, finer than the stored millisecond.
  RunTable({"T", ftTime},
           {{"text", [](TField& f) { f.SetAsString("13:45:10"); }, "13:45:10", "13:45:10",
             [time](TField& f) { EXPECT_NEAR(f.AsDateTime(), time, 1e-9); }}});
  // The default text leaves out the time when it is exactly midnight, so the same field can give a
  // short or a long text.
  RunTable({"DT", ftDateTime},
           {
               {"date and time", [day, time](TField& f) { f.SetAsDateTime(day + time); }, "2024/04/01 13:45:10",
                "2024/04/01 13:45:10", {}},
               {"midnight shows the date only", [day](TField& f) { f.SetAsDateTime(day); }, "2024/04/01",
                "2024/04/01", {}},
               {"text", [](TField& f) { f.SetAsString("2024/12/31 23:59:59"); }, "2024/12/31 23:59:59",
                "2024/12/31 23:59:59", {}},
           });
  // Both a well-formed date with month 13 and a plain word fail as conversion errors.
  ExpectRefused<rtl::EConvertError>({"D", ftDate}, {
      {"no such month", [](TField& f) { f.SetAsString("2024/13/01"); }},
      {"not a date", [](TField& f) { f.SetAsString("tomorrow"); }},
  });
}

// A text typed into a date, time or timestamp box is refused in the user's language,
// naming the text and what it should have been.
TEST(FieldsTest, BadDateTextIsRefusedInJapanese) {
  // Each case pairs a column type with bad text and the whole message, since the noun in the
  // message changes with the type.
  struct Case {
    ColumnDef column;
    const char* text;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {{"D", ftDate}, "Test Temple", "'Test Temple' は正しい日付ではありません。"},
           {{"T", ftTime}, "25:00", "'25:00' は正しい時刻ではありません。"},
           {{"DT", ftDateTime}, "2024/4/5 x", "'2024/4/5 x' は正しい日付と時刻ではありません。"},
       }) {
    SCOPED_TRACE(c.text);
    MemoryDataSet ds({c.column});
    ds.Open();
    ds.Append();
    try {
      // The field type selects the parser and the noun through virtual calls, so one call covers
      // all three messages.
      ds.Fields()[0]->SetAsString(c.text);
      // Reached only when no exception came, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const rtl::EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // Parsing fails before the write, so the field of the new record is still NULL.
    EXPECT_TRUE(ds.Fields()[0]->IsNull());
    ds.Cancel();
  }
}

TEST(FieldsTest, DateFieldsFollowTheGlobalShortDateFormat) {
  // This is a reference to the settings the whole process shares, so the old format is saved here
  // and put back at the end for the tests that follow.
  rtl::FormatSettings& fs = rtl::DefaultFormatSettings();
  const std::string saved = fs.ShortDateFormat;
  fs.ShortDateFormat = "dd/mm/yyyy";
  // The text 02/03/2024 is valid in either order; only reading the day first gives 2 March.
  RunTable({"D", ftDate}, {{"day first", [](TField& f) { f.SetAsString("02/03/2024"); }, "02/03/2024",
                             "02/03/2024", [](TField& f) { EXPECT_EQ(f.AsDateTime(), rtl::EncodeDate(2024, 3, 2)); }}});
  fs.ShortDateFormat = saved;
}

TEST(FieldsTest, BinaryAndBlobFields) {
  // The length is given because the literal contains zero bytes, where a plain C string would end.
  // It counts 7 single bytes, 12 for the four kana, a zero and 3 letters, 23 in all.
  const std::string bytes("\0\1\2\xff\n\r テキスト\0end", 23);
  // The display text is a type marker, not the content: upper case when there is a value and lower
  // case for NULL.
  RunTable({"BL", ftBlob},
           {
               {"bytes round-trip exactly", [&](TField& f) { f.SetAsString(bytes); }, bytes, "(BLOB)",
                [&](TField& f) {
                  EXPECT_EQ(f.AsVariant().AsBytes(), bytes);
                  EXPECT_EQ(static_cast<TBlobField&>(f).BlobSize(), 23);
                }},
               {"empty is NULL", [](TField& f) { f.SetAsString(""); }, "", "(blob)",
                [](TField& f) { EXPECT_TRUE(f.IsNull()); }},
           });
  RunTable({"ME", ftMemo},
           {{"text", [](TField& f) { f.SetAsString("一行目\r\n二行目"); }, "一行目\r\n二行目", "(MEMO)",
             [](TField& f) { EXPECT_EQ(f.AsVariant(), Variant("一行目\r\n二行目")); }}});
  // A fixed-size bytes field fills its four bytes with zeros, so two bytes written come back as
  // four.
  RunTable({"BY", ftBytes, 4},
           {{"padded to the size", [](TField& f) { f.SetAsString("ab"); }, std::string("ab\0\0", 4), "(Bytes)", {}}});
  // A variable-size field remembers its length, so the three bytes come back without padding, and
  // the zero in the middle does not end them.
  RunTable({"VB", ftVarBytes, 8},
           {{"its own length", [](TField& f) { f.SetAsString(std::string("a\0c", 3)); }, std::string("a\0c", 3),
             "(VarBytes)", {}}});
}

TEST(FieldsTest, ValidationSeesTheNewValue) {
  MemoryDataSet ds({{"N", ftInteger}});
  ds.Open();
  TField& f = *ds.Fields()[0];
  std::vector<int> seen;
  // During validation the field already reads as the proposed value, though the record still holds
  // the old one. Throwing here rejects the assignment.
  f.OnValidate = [&](TField& field) {
    seen.push_back(field.AsInteger());
    if (field.AsInteger() < 0) throw rtl::EDatabaseError("negative");
  };
  int changes = 0;
  f.OnChange = [&](TField&) { ++changes; };
  ds.Append();
  f.SetAsInteger(5);
  // The refusal must leave three things as they should be: the field still holds 5, the handler
  // has seen both values, and the change event has run only for the first.
  EXPECT_THROW(f.SetAsInteger(-1), rtl::EDatabaseError);
  EXPECT_EQ(f.AsInteger(), 5);
  EXPECT_EQ(seen, (std::vector<int>{5, -1}));
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace db
