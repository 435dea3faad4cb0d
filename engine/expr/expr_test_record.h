// A small record of one column of each type, with the field callbacks a cursor would
// install, and helpers that parse, verify and evaluate an expression against it and
// print the result. Shared by the verifier and evaluator tests.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/rounding.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_verifier.h"
#include "platform/rtl/date_time.h"

namespace kolvex::test_record {

// Definition and single row value of a column in one place: VerifyField works from the name,
// types, size and decimals, EvaluateField from the value and the null flag.
struct Column {
  std::string name;
  uint8_t type, sub;
  int32_t size;  // the column's data size; a memo's value carries its own text size
  uint8_t decimals;
  // A NULL column still has value bytes; EvaluateField copies them and sets the flag beside them.
  bool isNull;
  std::vector<uint8_t> value;
};

template <typename T>
std::vector<uint8_t> Bytes(T v) {
  // The object's own bytes are copied, so T must be trivially copyable and as wide as the column
  // size given with it: int16_t for a dtSmallInt of 2, uint16_t for a dtBoolean of 2.
  std::vector<uint8_t> b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}
inline std::vector<uint8_t> TextBytes(const std::string& s) {
  std::vector<uint8_t> b(s.begin(), s.end());
  // The terminator counts towards the length: "notes" gives 6 bytes, the size the memo has once
  // evaluated.
  b.push_back(0);
  return b;
}
inline std::vector<uint8_t> BcdBytes(uint8_t decimals, int64_t currency) {
  // The amount counts ten-thousandths: 12500 with 2 decimals is 1.25.
  std::vector<uint8_t> b(BCD_SIZE);
  CurrencyToBCD(decimals, b.data(), currency);
  return b;
}
// Day number, 1 = 0001-01-01.
inline int32_t Day(int y, int m, int d) { return rtl::EncodeDate(y, m, d) + rtl::DateDelta; }

// The record: a table as the cursor's callbacks see it.
class Record : public TKOLVEXExprObject {
 public:
  // The order of the add calls fixes the field numbers, counted from 1: Name is 1 and Qty is 6. A
  // column inserted in the middle renumbers those after it.
  Record() {
    auto add = [this](const char* name, uint8_t type, uint8_t sub, int32_t size, uint8_t dec,
                      bool isNull, std::vector<uint8_t> value) {
      columns.push_back({name, type, sub, size, dec, isNull, std::move(value)});
    };
    add("Name", dtString, 0, 21, 0, false, TextBytes("Smith"));
    add("NullName", dtString, 0, 21, 0, true, TextBytes(""));
    add("Kanji", dtString, 0, 31, 0, false, TextBytes("科目名"));
    add("Memo", dtBlob, sdtMemo, 8, 0, false, TextBytes("notes"));
    add("Pic", dtBlob, 0, 8, 0, false, std::vector<uint8_t>(8, 0));
    add("Qty", dtInteger, 0, 4, 0, false, Bytes<int32_t>(42));
    add("NullQty", dtInteger, 0, 4, 0, true, Bytes<int32_t>(0));
    add("MaxInt", dtInteger, 0, 4, 0, false, Bytes<int32_t>(2147483647));
    add("Small", dtSmallInt, 0, 2, 0, false, Bytes<int16_t>(-7));
    add("W", dtWord, 0, 2, 0, false, Bytes<uint16_t>(65535));
    add("Big", dtLargeInt, 0, 8, 0, false, Bytes<int64_t>(9000000000));
    add("MaxBig", dtLargeInt, 0, 8, 0, false, Bytes<int64_t>(INT64_MAX));
    add("Amount", dtFloat, 0, 8, 0, false, Bytes<double>(2.5));
    add("Huge", dtFloat, 0, 8, 0, false, Bytes<double>(1e308));
    add("Money", dtFloat, sdtMoney, 8, 0, false, Bytes<double>(1000.0));
    add("Price", dtBCD, 0, 34, 2, false, BcdBytes(2, 12500));        // 1.25
    add("Rate", dtBCD, 0, 34, 4, false, BcdBytes(4, 1));             // 0.0001
    add("NegPrice", dtBCD, 0, 34, 2, false, BcdBytes(2, -12500));    // -1.25
    add("BigBCD", dtBCD, 0, 34, 0, false, BcdBytes(0, 900000000000000000));  // 9e13
    add("NullPrice", dtBCD, 0, 34, 2, true, BcdBytes(2, 0));
    add("Active", dtBoolean, 0, 2, 0, false, Bytes<uint16_t>(1));
    add("Off", dtBoolean, 0, 2, 0, false, Bytes<uint16_t>(0));
    add("NullFlag", dtBoolean, 0, 2, 0, true, Bytes<uint16_t>(0));
    add("D", dtDate, 0, 4, 0, false, Bytes<int32_t>(Day(2024, 1, 31)));
    add("D2", dtDate, 0, 4, 0, false, Bytes<int32_t>(Day(2024, 3, 1)));
    add("NullD", dtDate, 0, 4, 0, true, Bytes<int32_t>(0));
    add("T", dtTime, 0, 4, 0, false, Bytes<int32_t>(45000000));  // 12:30
    // Milliseconds on the day count of D: the day number times 86400000, plus 6 hours. TS2 is the
    // following midnight, 18 hours or 64800000 later.
    add("TS", dtTimeStamp, 0, 8, 0, false,
        Bytes<double>(Day(2024, 1, 31) * 86400000.0 + 21600000.0));  // 06:00
    add("TS2", dtTimeStamp, 0, 8, 0, false, Bytes<double>(Day(2024, 2, 1) * 86400000.0));
    add("Bin", dtBytes, 0, 4, 0, false, {1, 2, 3, 4});
    // Differs from Bin in the last byte only, so a comparison that stopped after three bytes would
    // call them equal.
    add("Bin2", dtBytes, 0, 4, 0, false, {1, 2, 3, 5});
  }

  // The pointer leads into columns and holds until that vector grows; VerifyField also derives the
  // field number from it.
  const Column* Find(const std::string& name) const {
    for (const Column& c : columns)
      if (SameTextIgnoringCase(c.name, name)) return &c;
    return nullptr;
  }

  // The client must be a Record, as the cast is unchecked. An unknown name returns false and
  // leaves the token untouched.
  static bool VerifyField(TKOLVEXExprObject* client, TKOLVEXExprToken* token) {
    const Column* c = static_cast<Record*>(client)->Find(token->FFieldName);
    if (c == nullptr) return false;
    token->FFieldNumber = static_cast<uint16_t>(c - static_cast<Record*>(client)->columns.data() + 1);
    token->FDataType = c->type;
    token->FSubType = c->sub;
    // The setter also sizes the value buffer, which a plain assignment to the field would not do.
    token->SetDataSize(c->size);
    token->FDataDecimals = c->decimals;
    return true;
  }

  // Needs a token already filled in by VerifyField: a field number of 0 would index before the
  // first column. The buffer argument is ignored, as the values live in the Record.
  static void EvaluateField(TKOLVEXExprObject* client, const uint8_t*, TKOLVEXExprToken* token) {
    auto* record = static_cast<Record*>(client);
    const Column& c = record->columns[token->FFieldNumber - 1];
    // Lets a test tell how many column reads an evaluation made.
    ++record->fieldReads;
    const bool text = c.type == dtString || c.sub == sdtMemo;
    // A memo's value is its text; every other value has the column's size.
    const int32_t size = c.sub == sdtMemo ? static_cast<int32_t>(c.value.size()) : c.size;
    // A NULL text shrinks to its terminator, size 1; a NULL of another type keeps the column's
    // size.
    token->SetDataSize(text && c.isNull ? 1 : size);
    // SetDataSize keeps earlier bytes and the copy can be shorter than the size: "Smith" fills 6
    // of 21 bytes, and the other 15 must not show a previous value.
    std::memset(token->FValue, 0, static_cast<size_t>(token->FDataSize));
    std::memcpy(token->FValue, c.value.data(), std::min(c.value.size(), size_t(token->FDataSize)));
    token->FIsNull = c.isNull;
  }

  std::vector<Column> columns;
  int fieldReads = 0;
};

inline constexpr uint8_t kSqlOptions =
    (1u << pmAllowAggregates) | (1u << pmAllowExtPredicates) | (1u << pmAllowTableQualifier);

// Parses Text as an SQL expression (or a filter).
inline TKOLVEXExprTree Parse(const std::string& text, bool filter = false) {
  TKOLVEXExprParser parser;
  parser.FErrorCode = KOLVEX_SQLPARSE;
  parser.FErrorContext = "SQL statement";
  if (filter) return TKOLVEXExprTree(parser.ParseFilter(text));
  parser.SetExpression(text, 1, 1);
  parser.NextToken();
  TKOLVEXExprTree tree(parser.ParseExpression1(TKOLVEXParseOptions::FromBits(kSqlOptions)));
  // Leftover text ends the test by an exception here, where the corpus's ParseWith only records a
  // failure.
  if (!parser.CheckToken(ltEnd)) throw std::runtime_error("trailing text in " + text);
  return tree;
}

// A verifier set up as a cursor sets up its filter verifier.
inline void SetFilterVerifier(TKOLVEXExprVerifier& verifier, Record& record) {
  verifier.FErrorCode = KOLVEX_INVALIDFILTER;
  verifier.FErrorDBName = "db";
  verifier.FErrorTableName = "customer";
  verifier.FErrorContext = "filter expression";
  // The record is passed by address, so it must outlive the verifier's use of the callback.
  verifier.SetFieldCallback(&record, &Record::VerifyField);
}

inline std::string FormatCurrency(int64_t c, int places) {
  std::string sign = c < 0 ? "-" : "";
  // Negating in unsigned arithmetic gives the right magnitude for INT64_MIN too, where -c would
  // overflow.
  const uint64_t m = c < 0 ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
  std::string s = sign + std::to_string(m / 10000);
  if (places > 0) {
    // Adding 10000 and dropping the first digit keeps leading zeros: a remainder of 1 becomes
    // 10001, then "0001".
    std::string frac = std::to_string(m % 10000 + 10000).substr(1);
    s += '.';
    // Cuts without rounding: 12500 with 2 places gives "1.25". More than 4 places still give 4
    // digits.
    s += frac.substr(0, std::min(places, 4));
  }
  return s;
}

// The value of a node as "type value": NULL, bool TRUE, int 42, largeint 9, float 2.5,
// bcd 1.25 (with the places the value carries), date 2024-01-31, time 45000, stamp 1e12,
// str 'abc'.
inline std::string Show(const TKOLVEXExprToken* t) {
  // Comes before any read of the value, so a NULL prints alike for every type.
  if (t->FIsNull) return "NULL";
  const uint8_t* v = t->FValue;
  switch (t->FDataType) {
    case dtBoolean:
      return ReadWord(v) ? "bool TRUE" : "bool FALSE";
    case dtSmallInt:
      return "smallint " + std::to_string(ReadSmallInt(v));
    case dtWord:
      return "word " + std::to_string(ReadWord(v));
    case dtInteger:
      return "int " + std::to_string(ReadInteger(v));
    case dtLargeInt:
      return "largeint " + std::to_string(ReadLargeInt(v));
    case dtFloat:
    // A timestamp is held as a double, so it shares the float conversion and differs in the label.
    case dtTimeStamp: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, ReadFloat(v), std::chars_format::fixed);
      return std::string(t->FDataType == dtFloat ? "float " : "stamp ") + std::string(buf, r.ptr);
    }
    case dtBCD:
      // The low six bits of the second BCD byte give the number of places, 2 for Price.
      return "bcd " + FormatCurrency(BCDToCurrency(v), v[1] & 0x3F);
    case dtDate: {
      int y, m, d;
      // Takes off the shift that Day adds.
      rtl::DecodeDate(ReadInteger(v) - rtl::DateDelta, y, m, d);
      char buf[32];
      std::snprintf(buf, sizeof buf, "date %04d-%02d-%02d", y, m, d);
      return buf;
    }
    case dtTime:
      return "time " + std::to_string(ReadInteger(v));
    case dtString:
    // Prints up to the first zero byte, so it depends on the terminator that TextBytes adds and
    // EvaluateField copies.
    case dtBlob:
      return std::string(t->FDataType == dtString ? "str '" : "memo '") +
             reinterpret_cast<const char*>(v) + "'";
    // dtBytes ends here with its type number alone, so Bin and Bin2 print the same.
    default:
      return "type " + std::to_string(t->FDataType);
  }
}

}  // namespace kolvex::test_record
