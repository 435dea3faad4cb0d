// The enumerations and small value types every part of the dataset framework shares:
// field types, field kinds and attributes, dataset states, fetch modes and results,
// bookmark flags, error and update actions, data events, and a set of enumeration values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace db {

// A set of values of a small enumeration (at most 32 values), held as a bit mask.
template <class E>
class SetOf {
 public:
  constexpr SetOf() = default;
  constexpr SetOf(std::initializer_list<E> values) {
    for (E v : values) bits_ |= Bit(v);
  }
  constexpr bool Contains(E v) const { return (bits_ & Bit(v)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr SetOf& Include(E v) { bits_ |= Bit(v); return *this; }
  constexpr SetOf& Exclude(E v) { bits_ &= ~Bit(v); return *this; }
  constexpr SetOf operator+(SetOf o) const { return FromBits(bits_ | o.bits_); }
  constexpr SetOf operator-(SetOf o) const { return FromBits(bits_ & ~o.bits_); }
  constexpr SetOf operator*(SetOf o) const { return FromBits(bits_ & o.bits_); }
  constexpr bool operator==(const SetOf&) const = default;
  constexpr uint32_t Bits() const { return bits_; }
  static constexpr SetOf FromBits(uint32_t bits) { SetOf s; s.bits_ = bits; return s; }

 private:
  static constexpr uint32_t Bit(E v) { return uint32_t{1} << static_cast<unsigned>(v); }
  uint32_t bits_ = 0;
};

// Field types, in the platform's order: code that tests ranges ("ftBlob .. ftTypedBinary")
// relies on it.
enum TFieldType {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency,
  ftBCD, ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo,
  ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar,
  ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob,
  ftVariant, ftInterface, ftIDispatch, ftGuid
};

// The BLOB kinds: values held outside the record and reached through a stream.
inline bool IsBlobType(TFieldType t) {
  return (t >= ftBlob && t <= ftTypedBinary) || t == ftOraBlob || t == ftOraClob;
}

enum TFieldAttribute { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = SetOf<TFieldAttribute>;

enum TFieldCharCase { fcNoChange, fcLowerCase, fcUpperCase };

// fkData: stored in the record; fkCalculated: computed by OnCalcFields; fkLookup: taken
// from another dataset through key fields; fkInternalCalc: computed and kept with the
// record by the dataset itself; fkAggregate: reserved.
enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum TIndexOption {
  ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained
};
using TIndexOptions = SetOf<TIndexOption>;

enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = SetOf<TLocateOption>;

enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = SetOf<TFilterOption>;

enum TDataSetState {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};

// States in which a record is being edited, and states in which fields may be written.
inline bool IsEditMode(TDataSetState s) { return s == dsEdit || s == dsInsert; }
inline bool IsWriteMode(TDataSetState s) {
  return s == dsEdit || s == dsInsert || s == dsSetKey || s == dsCalcFields ||
         s == dsFilter || s == dsNewValue || s == dsInternalCalc;
}

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };

// Where a record buffer stands: on a record, before the first, after the last, or a new
// record not yet stored.
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };

// The answer of OnEditError, OnPostError and OnDeleteError.
enum TDataAction { daFail, daAbort, daRetry };

enum TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum TUpdateKind { ukModify, ukInsert, ukDelete };

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

enum TDataEvent {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
  deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
  deFocusControl, deParentScroll, deConnectChange, deReconcileError, deDisabledStateChange
};

enum TResyncOption { rmExact, rmCenter };
using TResyncMode = SetOf<TResyncOption>;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// One byte per cell of a record buffer; the layout belongs to the dataset descendant.
using TRecordBuffer = uint8_t*;

// A bookmark: an opaque copy of the descendant's bookmark data; empty means none.
using TBookmark = std::vector<uint8_t>;

}  // namespace db
