// Aggregate arithmetic inside the result table: every candidate row is first built with
// its own contribution in each aggregate column (the first-value rule) and then added
// into its group's row column by column. AVG and STDDEV keep their count and sum in
// hidden work columns and are finished once all rows are in; RUNSUM is finished by one
// ordered pass; expressions over aggregates are evaluated on the finished row.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/data_types.h"
#include "engine/core/storage/bcd.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/storage/rounding.h"
#include "engine/core/text/locale.h"
#include "engine/cursor/cursor.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/sql/query_manager.h"

namespace kolvex {

namespace {

// Currency (1/10000 units) divided by N, rounded to the nearest unit, ties to even.
int64_t DivideCurrency(int64_t Sum, int64_t N) {
  int64_t q = Sum / N;
  int64_t r = Sum % N;
  if (r == 0) return q;
  const bool negative = (Sum < 0) != (N < 0);
  const uint64_t twice = uint64_t(r < 0 ? -r : r) * 2;
  const uint64_t n = uint64_t(N < 0 ? -N : N);
  if (twice > n || (twice == n && (q % 2) != 0)) q += negative ? -1 : 1;
  return q;
}

// The digits of a stored BCD value as integer part (no leading zeros) and fraction part
// (no trailing zeros), and its sign; a value of no digits or only zeros is zero.
struct TBcdDigits {
  bool Negative = false;
  std::string Integer, Fraction;
};

TBcdDigits SplitBcd(const uint8_t* Value) {
  TBcd bcd;
  ReadBcd(Value, bcd);
  const unsigned precision = std::min<unsigned>(bcd.Precision, BcdMaxDigits);
  const unsigned places = std::min<unsigned>(BcdPlaces(bcd), precision);
  TBcdDigits d;
  for (unsigned i = 0; i < precision; ++i) {
    const char digit = char('0' + std::min<uint8_t>(BcdDigit(bcd, i), 9));
    if (i < precision - places) {
      if (!d.Integer.empty() || digit != '0') d.Integer += digit;
    } else {
      d.Fraction += digit;
    }
  }
  while (!d.Fraction.empty() && d.Fraction.back() == '0') d.Fraction.pop_back();
  d.Negative = BcdIsNegative(bcd) && !(d.Integer.empty() && d.Fraction.empty());
  return d;
}

// -1, 0 or 1 as A is below, equal to or above B, exactly.
int CompareBcd(const uint8_t* A, const uint8_t* B) {
  const TBcdDigits a = SplitBcd(A), b = SplitBcd(B);
  if (a.Negative != b.Negative) return a.Negative ? -1 : 1;
  int magnitude = 0;
  if (a.Integer.size() != b.Integer.size())
    magnitude = a.Integer.size() < b.Integer.size() ? -1 : 1;
  else if (const int c = a.Integer.compare(b.Integer); c != 0)
    magnitude = c < 0 ? -1 : 1;
  else if (const int f = a.Fraction.compare(b.Fraction); f != 0)
    magnitude = f < 0 ? -1 : 1;  // without trailing zeros a prefix is the smaller fraction
  return a.Negative ? -magnitude : magnitude;
}

}  // namespace

bool TKOLVEXQueryManager::GetResultValue(uint16_t FieldNum, const uint8_t* Row, uint8_t* Value) {
  const TKOLVEXFieldDefinition& field = *FResultCursor->GetFieldDefinition(FieldNum);
  std::memcpy(Value, FieldValuePtr(Row, field), field.DataType == dtBlob ? 4 : field.DataSize);
  return !IsFieldBlank(Row, field);
}

void TKOLVEXQueryManager::PrepareFirstValue(TKOLVEXResultCalculation Calculation, uint8_t SourceType,
                                            uint8_t* Value) {
  switch (Calculation) {
    case rcSum:
    case rcRunSum:
    case rcAvg:
      if (SourceType == dtSmallInt)
        WriteInteger(Value, ReadSmallInt(Value));
      else if (SourceType == dtWord)
        WriteInteger(Value, ReadWord(Value));
      else if (SourceType == dtInteger)
        WriteLargeInt(Value, ReadInteger(Value));
      break;
    case rcStdDev: {
      const double v = ReadFloat(Value);
      WriteFloat(Value, static_cast<long double>(v) * v);
      break;
    }
    case rcStdDevSum:
      switch (SourceType) {
        case dtSmallInt: WriteFloat(Value, ReadSmallInt(Value)); break;
        case dtWord: WriteFloat(Value, ReadWord(Value)); break;
        case dtInteger: WriteFloat(Value, ReadInteger(Value)); break;
        case dtLargeInt: WriteFloat(Value, static_cast<long double>(ReadLargeInt(Value))); break;
        case dtBCD: WriteFloat(Value, static_cast<long double>(BCDToCurrency(Value)) / 10000.0L); break;
        default: break;
      }
      break;
    case rcCount:
      WriteInteger(Value, 1);
      break;
    default:
      break;
  }
}

void TKOLVEXQueryManager::Accumulate(TKOLVEXResultCalculation Calculation, uint8_t DataType,
                                     bool AccumulatedIsNull, uint8_t* Accumulated,
                                     const uint8_t* Value, uint8_t Decimals) {
  switch (Calculation) {
    case rcSum:
    case rcRunSum:
    case rcAvg:
      switch (DataType) {
        case dtDate: case dtInteger: case dtTime:
          WriteInteger(Accumulated, int32_t(uint32_t(ReadInteger(Accumulated)) + uint32_t(ReadInteger(Value))));
          break;
        case dtFloat: case dtTimeStamp:
          WriteFloat(Accumulated, static_cast<long double>(ReadFloat(Accumulated)) + ReadFloat(Value));
          break;
        case dtBCD:
          CurrencyToBCD(Decimals, Accumulated, BCDToCurrency(Accumulated) + BCDToCurrency(Value));
          break;
        case dtLargeInt:
          WriteLargeInt(Accumulated, int64_t(uint64_t(ReadLargeInt(Accumulated)) + uint64_t(ReadLargeInt(Value))));
          break;
        default:
          break;
      }
      break;
    case rcMin:
    case rcMax: {
      const bool min = Calculation == rcMin;
      int order = 0;  // Value against Accumulated
      switch (DataType) {
        case dtString:
          if (AccumulatedIsNull) {
            std::strcpy(reinterpret_cast<char*>(Accumulated), reinterpret_cast<const char*>(Value));
            return;
          }
          order = CompareLocaleStrings(FLocaleID, reinterpret_cast<const char*>(Value),
                                       reinterpret_cast<const char*>(Accumulated), 0, false);
          if ((min && order < 0) || (!min && order > 0))
            std::strcpy(reinterpret_cast<char*>(Accumulated), reinterpret_cast<const char*>(Value));
          return;
        case dtSmallInt: {
          const int16_t a = ReadSmallInt(Accumulated), v = ReadSmallInt(Value);
          order = (v > a) - (v < a);
          if (AccumulatedIsNull || (min ? order < 0 : order > 0)) WriteSmallInt(Accumulated, v);
          return;
        }
        case dtWord: case dtBoolean: {
          const uint16_t a = ReadWord(Accumulated), v = ReadWord(Value);
          order = (v > a) - (v < a);
          if (AccumulatedIsNull || (min ? order < 0 : order > 0)) WriteWord(Accumulated, v);
          return;
        }
        case dtDate: case dtInteger: case dtTime: {
          const int32_t a = ReadInteger(Accumulated), v = ReadInteger(Value);
          order = (v > a) - (v < a);
          if (AccumulatedIsNull || (min ? order < 0 : order > 0)) WriteInteger(Accumulated, v);
          return;
        }
        case dtFloat: case dtTimeStamp: {
          const double a = ReadFloat(Accumulated), v = ReadFloat(Value);
          order = (v > a) - (v < a);
          if (AccumulatedIsNull || (min ? order < 0 : order > 0)) std::memcpy(Accumulated, Value, 8);
          return;
        }
        case dtBCD: {
          // The extreme is one of the values, digit for digit: compared and kept whole,
          // never through the currency form, which keeps only four decimals.
          if (AccumulatedIsNull || (min ? CompareBcd(Value, Accumulated) < 0 : CompareBcd(Value, Accumulated) > 0))
            std::memcpy(Accumulated, Value, BcdSize);
          return;
        }
        case dtLargeInt: {
          const int64_t a = ReadLargeInt(Accumulated), v = ReadLargeInt(Value);
          order = (v > a) - (v < a);
          if (AccumulatedIsNull || (min ? order < 0 : order > 0)) WriteLargeInt(Accumulated, v);
          return;
        }
        default:
          return;
      }
    }
    case rcStdDev:
      WriteFloat(Accumulated, static_cast<long double>(ReadFloat(Accumulated)) + ReadFloat(Value));
      break;
    case rcCount:
      WriteInteger(Accumulated, ReadInteger(Accumulated) + 1);
      break;
    default:
      break;
  }
}

// Whether a running value can be added up where it lies in the group row: a number of
// fixed width whose stored bytes are the value itself (what writing the field would store
// as well), in a result without computed fields that the write would refresh.
bool TKOLVEXQueryManager::AddsUpInPlace(TKOLVEXResultCalculation Calculation,
                                        const TKOLVEXFieldDefinition& Field, uint8_t ResultType) const {
  switch (Calculation) {
    case rcSum: case rcAvg: case rcMin: case rcMax: case rcCount: break;
    default: return false;
  }
  if (Field.IsSystemField() || Field.ExpressionField || Field.DataType != ResultType ||
      FResultCursor->HasExpressionFields())
    return false;
  switch (Field.DataType) {
    case dtSmallInt: case dtWord: case dtInteger: case dtDate: case dtTime: case dtLargeInt:
    case dtFloat: case dtTimeStamp:
      return true;
    case dtBCD:
      return Field.DataSize >= BcdSize;
    default:
      return false;
  }
}

void TKOLVEXQueryManager::AccumulateRow(uint8_t* Row, uint8_t* GroupRow) {
  // Work buffers on the stack: this runs once per source row of a grouped result. Each
  // value takes its field's bytes, and the zeros after them end a text; so only those and
  // a few more are cleared for each field.
  uint8_t value[1024], accumulated[1024];
  for (const auto& fieldPtr : FResultFields) {
    const TKOLVEXResultField& field = *fieldPtr;
    const TKOLVEXResultCalculation calc = field.FCalculationType;
    if (calc == rcNone) continue;
    if (calc == rcList) {
      const TKOLVEXFieldDefinition& list = *FResultCursor->GetFieldDefinition(field.FResultNum);
      if (IsFieldBlank(Row, list)) continue;
      TKOLVEXCursor& result = *FResultCursor;
      int32_t size = 0, groupSize = 0, read = 0;
      result.Blobs().OpenBlob(field.FResultNum, Row, bomReadWrite, false, true, size);
      std::vector<uint8_t> content(size_t(std::max(size, 0)));
      if (size > 0)
        result.Blobs().GetBlob(field.FResultNum, Row, 0, content.data(), size, read, false);
      result.Blobs().FreeBlob(field.FResultNum, Row, false, true);
      result.Blobs().FreeBlob(field.FResultNum, Row, false, true);
      const bool groupHasList = !IsFieldBlank(GroupRow, list);
      result.Blobs().OpenBlob(field.FResultNum, GroupRow, bomReadWrite, false, true, groupSize);
      if (groupHasList && !field.FListSeparator.empty()) {
        result.Blobs().PutBlob(field.FResultNum, GroupRow, groupSize, field.FListSeparator.data(),
                               int32_t(field.FListSeparator.size()), false);
        groupSize += int32_t(field.FListSeparator.size());
      }
      if (read > 0)
        result.Blobs().PutBlob(field.FResultNum, GroupRow, groupSize, content.data(), read, false);
      continue;
    }
    const TKOLVEXFieldDefinition& def = *FResultCursor->GetFieldDefinition(field.FResultNum);
    if (AddsUpInPlace(calc, def, field.FResultDataType)) {
      // A number of fixed width is stored as its bytes and a flag: the running value is
      // changed where it lies in the group row, without copying it out and back.
      if (IsFieldBlank(Row, def)) continue;
      Accumulate(calc, def.DataType, IsFieldBlank(GroupRow, def), FieldValuePtr(GroupRow, def),
                 FieldValuePtr(Row, def), field.FResultDataDecimals);
      SetFieldBlank(GroupRow, def, false);
      if (calc == rcAvg) {
        uint8_t count[4] = {};
        GetResultValue(field.FCountNum, GroupRow, count);
        WriteInteger(count, ReadInteger(count) + 1);
        FResultCursor->PutField(field.FCountNum, GroupRow, count);
      }
      continue;
    }
    const size_t used = std::min<size_t>(sizeof value, size_t(def.DataSize) + 16);
    std::memset(value, 0, used);
    std::memset(accumulated, 0, used);
    const bool rowHasValue = GetResultValue(field.FResultNum, Row, value);
    if (rowHasValue) {
      const bool groupHasValue = GetResultValue(field.FResultNum, GroupRow, accumulated);
      Accumulate(calc, field.FResultDataType, !groupHasValue, accumulated, value, field.FResultDataDecimals);
      FResultCursor->PutField(field.FResultNum, GroupRow, accumulated);
    }
    bool counted = rowHasValue;
    if (calc == rcStdDev) {
      uint8_t sum[8] = {}, groupSum[8] = {};
      counted = GetResultValue(field.FSumNum, Row, sum);
      if (counted) {
        GetResultValue(field.FSumNum, GroupRow, groupSum);
        WriteFloat(groupSum, static_cast<long double>(ReadFloat(groupSum)) + ReadFloat(sum));
        FResultCursor->PutField(field.FSumNum, GroupRow, groupSum);
      }
    }
    if ((calc == rcAvg || calc == rcStdDev) && counted) {
      uint8_t count[4] = {};
      GetResultValue(field.FCountNum, GroupRow, count);
      WriteInteger(count, ReadInteger(count) + 1);
      FResultCursor->PutField(field.FCountNum, GroupRow, count);
    }
  }
}

void TKOLVEXQueryManager::FinishAverages(uint8_t* Row) {
  std::vector<uint8_t> value(64);
  for (const auto& fieldPtr : FResultFields) {
    const TKOLVEXResultField& field = *fieldPtr;
    uint8_t count[4] = {};
    if (field.FCalculationType == rcAvg) {
      std::fill(value.begin(), value.end(), 0);
      if (!GetResultValue(field.FResultNum, Row, value.data())) continue;
      GetResultValue(field.FCountNum, Row, count);
      const int32_t n = ReadInteger(count);
      uint8_t* v = value.data();
      switch (field.FResultDataType) {
        case dtDate: case dtInteger: case dtTime:
          WriteInteger(v, n == 0 ? 0 : ReadInteger(v) / n);
          break;
        case dtFloat: case dtTimeStamp:
          WriteFloat(v, n == 0 ? 0 : static_cast<long double>(ReadFloat(v)) / n);
          break;
        case dtBCD:
          CurrencyToBCD(field.FResultDataDecimals, v, n == 0 ? 0 : DivideCurrency(BCDToCurrency(v), n));
          break;
        case dtLargeInt:
          WriteLargeInt(v, n == 0 ? 0 : ReadLargeInt(v) / n);
          break;
        default:
          break;
      }
      FResultCursor->PutField(field.FResultNum, Row, v);
    } else if (field.FCalculationType == rcStdDev) {
      uint8_t sum[8] = {}, squares[8] = {};
      if (!GetResultValue(field.FSumNum, Row, sum)) continue;
      GetResultValue(field.FResultNum, Row, squares);
      GetResultValue(field.FCountNum, Row, count);
      const long double n = ReadInteger(count);
      const long double s = ReadFloat(sum), q = ReadFloat(squares);
      long double result = 0;
      if (n > 1) {
        // Rounding can leave Q - S*S/n a hair below zero for equal values; that is 0.
        const long double variance = (q - s * s / n) / (n - 1);
        result = variance > 0 ? std::sqrt(variance) : 0;
      }
      uint8_t out[8];
      WriteFloat(out, result);
      FResultCursor->PutField(field.FResultNum, Row, out);
    }
  }
}

void TKOLVEXQueryManager::RunSumStart(uint8_t* Row, uint8_t* Carry) {
  uint8_t value[64] = {};
  for (const auto& field : FResultFields)
    if (field->FCalculationType == rcRunSum && GetResultValue(field->FResultNum, Row, value))
      FResultCursor->PutField(field->FResultNum, Carry, value);
}

void TKOLVEXQueryManager::RunSumNext(uint8_t* Row, uint8_t* Carry) {
  for (const auto& field : FResultFields) {
    if (field->FCalculationType != rcRunSum) continue;
    uint8_t value[64] = {}, carry[64] = {};
    const bool carried = GetResultValue(field->FResultNum, Carry, carry);
    if (GetResultValue(field->FResultNum, Row, value)) {
      Accumulate(rcSum, field->FResultDataType, !carried, carry, value, field->FResultDataDecimals);
      FResultCursor->PutField(field->FResultNum, Carry, carry);
    }
    if (carried || GetResultValue(field->FResultNum, Carry, carry))
      FResultCursor->PutField(field->FResultNum, Row, carry);
  }
}

void TKOLVEXQueryManager::EvaluateAggregateExpressions(uint8_t* Row) {
  for (const auto& field : FResultFields) {
    if (!field->FIsAggregateExpression) continue;
    TKOLVEXExprToken* tree = field->FExpressionTokens.get();
    ExpressionEvaluate(tree, Row, this, &EvaluateResultField, FLocaleID);
    if (tree->FIsNull) {
      FResultCursor->PutField(field->FResultNum, Row, nullptr);
    } else if (field->FResultDataType != dtBlob) {
      FResultCursor->PutField(field->FResultNum, Row, tree->FValue);
    } else {
      // The column's content: a text or memo without its terminating zero.
      size_t size = size_t(std::max<int32_t>(tree->FDataSize, 0));
      if (tree->FDataType == dtString || (tree->FDataType == dtBlob && tree->FSubType == sdtMemo))
        size = strnlen(reinterpret_cast<const char*>(tree->FValue), size);
      TKOLVEXCursorBlobs& blobs = FResultCursor->Blobs();
      int32_t unused = 0;
      blobs.OpenBlob(field->FResultNum, Row, bomReadWrite, false, true, unused);
      blobs.TruncateBlob(field->FResultNum, Row, 0, false);
      if (size > 0) blobs.PutBlob(field->FResultNum, Row, 0, tree->FValue, int32_t(size), false);
    }
  }
}

}  // namespace kolvex
