// The filter object: its life in the cursor's handle table, its bitmap built from an
// optimized expression tree (index key ranges where the optimizer rated a node as served
// by an index, record-by-record evaluation elsewhere, AND, OR and NOT over the partial
// bitmaps) and the single-record upkeep.
//
// The upper operator handed down the tree: under eoAND the bitmap passed in holds the
// candidates and a result only needs to be right for them (evaluation then reads the
// candidates alone); otherwise its contents do not matter. Update ANDs the final result
// into the candidates, so a builder may always return more than the candidates. A bitmap
// left unseeded because its node is answered from indexes goes down without eoAND: an
// index node ignores candidates anyway, but a constant conjunct (TRUE AND x = 1) would
// otherwise keep the empty seed as its answer.
#include "engine/cursor/filter/filter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/cursor/filter/filter_cursor.h"
#include "engine/cursor/filter/filter_set.h"
#include "engine/expr/expr_filter_prepare.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_tree_walkers.h"
#include "engine/expr/expr_verifier.h"

namespace kolvex {

namespace {

// A bitmap of the same bit count, empty or a copy.
std::unique_ptr<TKOLVEXSparseBitmap> NewBitmap(const TKOLVEXSparseBitmap& Like, bool Copy) {
  auto bitmap = std::make_unique<TKOLVEXSparseBitmap>();
  if (Copy) bitmap->Assign(Like);
  bitmap->FBitCount = Like.FBitCount;
  return bitmap;
}

// Restores the cursor's active index when it ends, also on failure.
class TFilterIndexKeeper {
 public:
  explicit TFilterIndexKeeper(TKOLVEXFilterCursor& Cursor) : FTree(Cursor.BTree()), FIndexPos(FTree.FIndexPos) {}
  ~TFilterIndexKeeper() {
    try {
      FTree.SwitchIndexPos(FIndexPos);
    } catch (...) {
      // Loading a definition the open accepted does not fail.
    }
  }
  TFilterIndexKeeper(const TFilterIndexKeeper&) = delete;
  TFilterIndexKeeper& operator=(const TFilterIndexKeeper&) = delete;

 private:
  TKOLVEXBTree& FTree;
  uint8_t FIndexPos;
};

// Takes over Param's value as CopyValue does, copying only the bytes the value uses: a
// text up to its end, a number its own bytes. Joins re-bind a constant this way for every
// source row, and a value buffer holds a kilobyte or more. Anything else (NULL, wide
// texts, BLOBs, bytes) is copied whole.
void TakeValue(TKOLVEXExprToken& Node, const TKOLVEXExprToken& Param) {
  const size_t buffer = size_t(std::max(Param.FValueBufferSize, 0));
  size_t used = buffer;
  if (Param.FValue != nullptr && !Param.FIsNull) {
    switch (Param.FDataType) {
      case dtString:
        if (Param.FSubType != sdtWideString)
          used = std::min(strnlen(reinterpret_cast<const char*>(Param.FValue), buffer) + 1, buffer);
        break;
      case dtDate: case dtBoolean: case dtSmallInt: case dtInteger: case dtFloat: case dtBCD:
      case dtTime: case dtTimeStamp: case dtWord: case dtLargeInt:
        // No fixed-size value is longer than a BCD (34 bytes), whatever its size says.
        used = std::min(buffer, size_t(std::max(Param.FDataSize, 34)));
        break;
      default:
        break;
    }
  }
  if (used >= buffer || &Node == &Param) {
    Node.CopyValue(Param);
    return;
  }
  Node.SizeValueBuffer(Param.FValueBufferSize);
  std::memcpy(Node.FValue, Param.FValue, used);
  Node.FIsNull = Param.FIsNull;
  Node.FInvalidValue = Param.FInvalidValue;
  Node.FDataType = Param.FDataType;
  Node.FSubType = Param.FSubType;
  Node.FDataSize = Param.FDataSize;
  Node.FDataDecimals = Param.FDataDecimals;
}

}  // namespace

TKOLVEXFilter::TKOLVEXFilter(TKOLVEXFilterCursor* Owner, const char* Expression, TKOLVEXExprToken* NextToken,
                             bool FreeTokens, bool UseExisting, bool CalculateCosts,
                             void* ClientFilterData, pKOLVEXFilterFunction CallbackFilterFunction)
    : FCursor(Owner) {
  if (CallbackFilterFunction != nullptr) {
    FIsCallbackFilter = true;
    FClientData = ClientFilterData;
    FCallbackFunction = CallbackFilterFunction;
  } else {
    if (Expression != nullptr) FFilterExpr = Expression;
    FFilterTokens = NextToken;
    FFreeFilterTokens = FreeTokens;
    FCosts = CalculateCosts;
  }
  FUseExistingBitmaps = UseExisting;
  if (!FCursor->IsRemote()) FFilterBitmap = std::make_unique<TKOLVEXSparseBitmap>(true, true, 0);
}

TKOLVEXFilter::~TKOLVEXFilter() {
  if (FCursor->FilterSet().FRangePlan.Filter == this) FCursor->FilterSet().ForgetRangePlan();
  if (FHandle != 0 && FCursor->FilterSet().FFilterHandles && !FCursor->FilterSet().FFilterHandles->Freeing())
    FCursor->FilterSet().FFilterHandles->RemoveObject(this);
  auto& list = FCursor->FilterSet().FFilters;
  list.erase(std::remove(list.begin(), list.end(), static_cast<TKOLVEXHandleObject*>(this)), list.end());
  if (FFreeFilterTokens) ExpressionFree(FFilterTokens);
  FIsActive = false;
  FOptimizeLevel = olNone;
}

void TKOLVEXFilter::SetOptimizeLevel() {
  if (FIsCallbackFilter || FFilterTokens == nullptr) return;
  FOptimizeLevel = FCursor->FilterSet().GetExpressionOptimizeLevel(FFilterTokens, FCosts);
  FRewritten = FCursor->FilterSet().RewriteExpression(FFilterTokens, FCosts);
  if (FRewritten)
    FOptimizeLevel = FCursor->FilterSet().GetExpressionOptimizeLevel(FFilterTokens, FCosts);
}

// --- whole bitmaps ---------------------------------------------------------------------------

void TKOLVEXFilter::Update(TKOLVEXExprOperator UpperOperator) {
  if (!FFilterBitmap) return;
  if (FIsCallbackFilter) {
    FOptimizeLevel = olNone;
    FCursor->FilterSet().EvaluateRecordsIntoBitmap(*FFilterBitmap, nullptr, FCallbackFunction, FClientData,
                                       UpperOperator);
    return;
  }
  if (FFilterTokens == nullptr) {
    FFilterBitmap->ClearBits();
    return;
  }
  if (UpperOperator == eoAND) {
    const bool seed = !(FFilterTokens->FOptimizeLevel == olFull && ExpressionContainsField(FFilterTokens));
    auto work = NewBitmap(*FFilterBitmap, seed);
    BuildBitmap(*work, FFilterTokens, seed ? eoAND : eoNOTDEFINED);
    FFilterBitmap->AndBits(*work);
    return;
  }
  FFilterBitmap->ClearBits();
  BuildBitmap(*FFilterBitmap, FFilterTokens, UpperOperator);
}

void TKOLVEXFilter::BuildBitmap(TKOLVEXSparseBitmap& Bitmap, TKOLVEXExprToken* Node,
                                TKOLVEXExprOperator UpperOperator) {
  if (Bitmap.FBitCount == 0 || Node == nullptr) return;
  if (!ExpressionContainsField(Node)) {
    // The same answer for every record.
    ExpressionEvaluate(Node, nullptr, FCursor, &TKOLVEXCursorFilterSet::GetFilterFieldValue,
                       FCursor->FLocaleID);
    const bool holds = !Node->FIsNull && Node->FValue != nullptr && NormalizeBoolean(ReadWord(Node->FValue)) != 0;
    if (!holds) {
      Bitmap.ClearBits();
    } else if (UpperOperator != eoAND) {
      Bitmap.SetBits();
      RemoveDeletedRecords(Bitmap);
    }
    return;
  }
  if (Node->FOptimizeLevel == olNone) {
    EvaluateRecords(Bitmap, Node, UpperOperator);
    return;
  }
  switch (Node->FTokenType) {
    case etUNARY:
      if (Node->FTokenOperator == eoNOT) {
        Bitmap.ClearBits();
        BuildBitmap(Bitmap, Node->FLeftExpToken, eoNOTDEFINED);
        Bitmap.NotBits();
        RemoveDeletedRecords(Bitmap);
      }
      return;
    case etBINARY:
      if (Node->FTokenOperator == eoAND || Node->FTokenOperator == eoOR) {
        TKOLVEXExprToken* left = Node->FLeftExpToken;
        TKOLVEXExprToken* right = Node->FRightExpToken;
        if (Node->FTokenOperator == eoAND &&
            (FCursor->FilterSet().CompositeRangeToBitmap(Node, Bitmap) || BuildIntersectionFromIndex(Bitmap, left, right)))
          return;
        const bool seedLeft = UpperOperator == eoAND &&
                              !(left->FOptimizeLevel == olFull && ExpressionContainsField(left));
        auto a = NewBitmap(Bitmap, seedLeft);
        BuildBitmap(*a, left, seedLeft ? eoAND : eoNOTDEFINED);
        if (Node->FTokenOperator == eoAND) {
          if (!ExpressionContainsField(right)) {
            BuildBitmap(*a, right, eoAND);
          } else {
            const bool seedRight = right->FOptimizeLevel != olFull;
            auto b = NewBitmap(*a, seedRight);
            BuildBitmap(*b, right, seedRight ? eoAND : eoNOTDEFINED);
            a->AndBits(*b);
          }
        } else {
          auto b = NewBitmap(Bitmap, false);
          BuildBitmap(*b, right, eoOR);
          a->OrBits(*b);
        }
        Bitmap.Assign(*a);
        return;
      }
      break;
    default:
      break;
  }
  if (!BuildNodeFromIndex(Bitmap, Node)) {
    // Not an index node after all (constants re-bound since it was rated, or the index is
    // gone): every record is evaluated, which is right whatever the candidates were.
    Bitmap.ClearBits();
    EvaluateRecords(Bitmap, Node, eoNOTDEFINED);
  }
}

bool TKOLVEXFilter::BuildNodeFromIndex(TKOLVEXSparseBitmap& Bitmap, TKOLVEXExprToken* Node) {
  TKOLVEXIndexCondition condition;
  if (!FCursor->FilterSet().GetIndexCondition(Node, condition)) return false;
  if (condition.Kind == TKOLVEXIndexCondition::icTextSearch)
    return BuildTextSearchBitmap(Bitmap, condition.Field, condition.Values[0]);
  TFilterIndexKeeper keeper(*FCursor);
  if (!FCursor->FilterSet().ChangeToIndexForFields(condition.Field->FFieldNumber, condition.CaseInsensitive, false))
    return false;
  Bitmap.ClearBits();
  switch (condition.Kind) {
    case TKOLVEXIndexCondition::icCompare:
      return BuildCompareBitmap(Bitmap, condition.Operator, condition.Field, condition.Values[0],
                                condition.PartialLength);
    case TKOLVEXIndexCondition::icIn:
    case TKOLVEXIndexCondition::icNotIn: {
      const bool in = condition.Kind == TKOLVEXIndexCondition::icIn;
      const TKOLVEXExprOperator op = in ? eoEQ : eoNE;
      BuildCompareBitmap(Bitmap, op, condition.Field, condition.Values[0], 0);
      auto item = NewBitmap(Bitmap, false);
      for (size_t i = 1; i < condition.Values.size(); ++i) {
        item->ClearBits();
        BuildCompareBitmap(*item, op, condition.Field, condition.Values[i], 0);
        if (in)
          Bitmap.OrBits(*item);
        else
          Bitmap.AndBits(*item);
      }
      return true;
    }
    case TKOLVEXIndexCondition::icBetween:
    case TKOLVEXIndexCondition::icNotBetween:
      return BuildBetweenBitmap(Bitmap, condition.Operator, condition.Field, condition.Values[0],
                                condition.Values[1]);
    default:
      return false;
  }
}

bool TKOLVEXFilter::BuildIntersectionFromIndex(TKOLVEXSparseBitmap& Bitmap, const TKOLVEXExprToken* Left,
                                               const TKOLVEXExprToken* Right) {
  TKOLVEXIndexCondition left, right;
  if (!FCursor->FilterSet().GetIndexCondition(Left, left) || !FCursor->FilterSet().GetIndexCondition(Right, right)) return false;
  if (left.Field->FFieldNumber != right.Field->FFieldNumber || left.CaseInsensitive != right.CaseInsensitive)
    return false;
  TFilterIndexKeeper keeper(*FCursor);
  if (!FCursor->FilterSet().ChangeToIndexForFields(left.Field->FFieldNumber, left.CaseInsensitive, false)) return false;
  // A record has one key in the index: the records of both ranges are those of the keys
  // lying in both.
  TKOLVEXKeyRange a, b;
  if (!FCursor->FilterSet().IndexConditionRange(left, a) || !FCursor->FilterSet().IndexConditionRange(right, b)) return false;
  Bitmap.ClearBits();
  FCursor->FilterSet().KeyRangeToBitmap(a, Bitmap, &b);
  return true;
}

bool TKOLVEXFilter::BuildCompareBitmap(TKOLVEXSparseBitmap& Bitmap, TKOLVEXExprOperator Operator,
                                       const TKOLVEXExprToken* Field, const TKOLVEXExprToken* Value,
                                       uint16_t PartialLength) {
  const TKOLVEXFieldDefinition& field = *FCursor->GetPhysicalFieldDefinition(Field->FFieldNumber);
  const bool text = field.DataType == dtString;
  const bool null = Value == nullptr || Value->FIsNull;
  if (null && (Operator == eoLT || (!text && Operator == eoGT))) return true;  // nothing
  // ConstantToKey fills the whole buffer: no vector to allocate and clear first.
  std::array<uint8_t, KeyBufferSize> key;
  FCursor->FilterSet().ConstantToKey(field, Value, key.data());
  const uint16_t keySize = GetFieldKeySize(field);
  TKOLVEXKeyRange range;
  if (Operator == eoNE && !null && PartialLength > 0) {
    FCursor->FilterSet().BuildRangeKeys(eoNE, field.DataType, false, false, key.data(), key.data(),
                            PartialLength, keySize, range);
    FCursor->FilterSet().KeyRangeToBitmap(range, Bitmap);
    Bitmap.NotBits();
    RemoveDeletedRecords(Bitmap);
    return true;
  }
  if (Operator == eoNE && !null) {
    // The records below the value and those above it, NULLs among the first.
    FCursor->FilterSet().BuildRangeKeys(eoLT, field.DataType, true, false, key.data(), key.data(), 0, keySize, range);
    FCursor->FilterSet().KeyRangeToBitmap(range, Bitmap);
    FCursor->FilterSet().BuildRangeKeys(eoGT, field.DataType, true, false, key.data(), key.data(), 0, keySize, range);
    FCursor->FilterSet().KeyRangeToBitmap(range, Bitmap);
    return true;
  }
  FCursor->FilterSet().BuildRangeKeys(Operator, field.DataType, false, null, key.data(), key.data(),
                          PartialLength, keySize, range);
  FCursor->FilterSet().KeyRangeToBitmap(range, Bitmap);
  return true;
}

bool TKOLVEXFilter::BuildBetweenBitmap(TKOLVEXSparseBitmap& Bitmap, TKOLVEXExprOperator Operator,
                                       const TKOLVEXExprToken* Field, const TKOLVEXExprToken* Low,
                                       const TKOLVEXExprToken* High) {
  const TKOLVEXFieldDefinition& field = *FCursor->GetPhysicalFieldDefinition(Field->FFieldNumber);
  const bool lowNull = Low == nullptr || Low->FIsNull;
  const bool highNull = High == nullptr || High->FIsNull;
  std::array<uint8_t, KeyBufferSize> low, high;
  FCursor->FilterSet().ConstantToKey(field, Low, low.data());
  FCursor->FilterSet().ConstantToKey(field, High, high.data());
  const uint16_t keySize = GetFieldKeySize(field);
  TKOLVEXKeyRange range;
  if (Operator == eoNOTBETWEEN) {
    if (lowNull || highNull) return false;
    FCursor->FilterSet().BuildRangeKeys(eoLT, field.DataType, true, false, low.data(), low.data(), 0, keySize, range);
    FCursor->FilterSet().KeyRangeToBitmap(range, Bitmap);
    FCursor->FilterSet().BuildRangeKeys(eoGT, field.DataType, true, false, high.data(), high.data(), 0, keySize, range);
    FCursor->FilterSet().KeyRangeToBitmap(range, Bitmap);
    return true;
  }
  // A number between NULL and a value: the evaluator finds none.
  if (field.DataType != dtString && lowNull != highNull) return true;
  FCursor->FilterSet().BuildRangeKeys(eoBETWEEN, field.DataType, false, lowNull && highNull, high.data(), low.data(),
                          0, keySize, range);
  FCursor->FilterSet().KeyRangeToBitmap(range, Bitmap);
  return true;
}

bool TKOLVEXFilter::BuildTextSearchBitmap(TKOLVEXSparseBitmap& Bitmap, const TKOLVEXExprToken* Field,
                                          const TKOLVEXExprToken* Search) {
  TFilterIndexKeeper keeper(*FCursor);
  FCursor->FBTree->SwitchIndexPos(TextIndexPosition);
  const std::string text(reinterpret_cast<const char*>(Search->FValue),
                         strnlen(reinterpret_cast<const char*>(Search->FValue),
                                 size_t(std::max(std::min(Search->FDataSize, Search->FValueBufferSize), 0))));
  Bitmap.ClearBits();
  auto word = NewBitmap(Bitmap, false);
  bool searched = false;
  FCursor->FilterSet().ForEachSearchedWord(Field->FFieldNumber, Field->FFieldName, text.c_str(), int32_t(text.size()),
                               [&](const TKOLVEXKeyRange& Range) {
                                 word->ClearBits();
                                 FCursor->FilterSet().KeyRangeToBitmap(Range, *word);
                                 if (searched)
                                   Bitmap.AndBits(*word);
                                 else
                                   Bitmap.Assign(*word);
                                 Bitmap.FBitCount = word->FBitCount;
                                 searched = true;
                               });
  // Nothing searched for (no words, or stop words only): TEXTSEARCH holds for every
  // record, as evaluating it on each record answers.
  if (!searched) {
    Bitmap.SetBits();
    RemoveDeletedRecords(Bitmap);
  }
  return true;
}

void TKOLVEXFilter::EvaluateRecords(TKOLVEXSparseBitmap& Bitmap, TKOLVEXExprToken* Node,
                                    TKOLVEXExprOperator UpperOperator) {
  FCursor->FilterSet().EvaluateRecordsIntoBitmap(Bitmap, Node, nullptr, nullptr, UpperOperator);
}

void TKOLVEXFilter::RemoveDeletedRecords(TKOLVEXSparseBitmap& Bitmap) {
  FCursor->FilterSet().RemoveDeletedFromBitmap(Bitmap);
}

// --- single records ------------------------------------------------------------------------------

bool TKOLVEXFilter::VerifyRecord(int32_t RecordToVerify, const uint8_t* RecordBuffer) {
  if (!FFilterBitmap) return true;
  FFilterBitmap->FBitCount = std::max(FFilterBitmap->FBitCount, FCursor->PhysicalRecordsUsed());
  // Navigation verifies the records it found in the bitmap: their bit is mostly set already.
  if (!FFilterBitmap->BitSet(RecordToVerify)) FFilterBitmap->SetBit(RecordToVerify);
  return FCursor->FilterSet().EvaluateRecordIntoBitmap(RecordBuffer, RecordToVerify, FCallbackFunction, FClientData,
                                           FFilterTokens, *FFilterBitmap);
}

void TKOLVEXFilter::DeleteRecord(int32_t RecordDeleted) {
  if (FFilterBitmap) FFilterBitmap->ClearBit(RecordDeleted);
}

// --- re-binding outside values --------------------------------------------------------------------

void TKOLVEXFilter::ResetFilterExpression(const uint8_t* RecordBuffer, TKOLVEXExprObject* ClientData,
                                          pKOLVEXEvaluateFieldCallback FieldCallback, int32_t LocaleID) {
  ResetConstants(FFilterTokens, RecordBuffer, ClientData, FieldCallback, LocaleID);
}

void TKOLVEXFilter::ResetConstants(TKOLVEXExprToken* Node, const uint8_t* RecordBuffer,
                                   TKOLVEXExprObject* ClientData,
                                   pKOLVEXEvaluateFieldCallback FieldCallback, int32_t LocaleID) {
  if (Node == nullptr) return;
  switch (Node->FTokenType) {
    case etUNARY:
      ResetConstants(Node->FLeftExpToken, RecordBuffer, ClientData, FieldCallback, LocaleID);
      return;
    case etBINARY:
    case etCOMPARE:
      ResetConstants(Node->FLeftExpToken, RecordBuffer, ClientData, FieldCallback, LocaleID);
      ResetConstants(Node->FRightExpToken, RecordBuffer, ClientData, FieldCallback, LocaleID);
      return;
    case etEXTBINARY:
    case etFUNC:
      for (TKOLVEXExprToken* argument : Node->FArgumentExpTokens)
        ResetConstants(argument, RecordBuffer, ClientData, FieldCallback, LocaleID);
      return;
    case etCONST:
      if (Node->FParamExpToken != nullptr) {
        // The value folded as the constant was first: typed like it, or kept in its own
        // type with the invalid flag when that type cannot hold it. A value of the
        // constant's own type (a join's column against a column like it, row after row)
        // is taken over as it is, without a folded tree.
        TKOLVEXExprToken& param = *Node->FParamExpToken;
        ExpressionEvaluate(&param, nullptr, ClientData, FieldCallback, LocaleID);
        if (param.FDataType == dtString || param.FDataType == Node->FDataType || Node->FDataType == dtUnknown ||
            Node->FDataSize <= 0) {
          TakeValue(*Node, param);
          Node->FInvalidValue = false;
          return;
        }
        // A value the constant's type holds (a SMALLINT column joined to an INTEGER one) is
        // converted in place; the constant keeps its type, size and decimals, as a folded
        // tree would give them. NULLs and values it cannot hold take the folded tree.
        if (!param.FIsNull && param.FValue != nullptr) {
          uint8_t converted[64] = {};
          bool invalid = false;
          if (ExpressionConvertConstant(param.FDataType, param.FValue, Node->FDataType, invalid, converted,
                                        Node->FDataDecimals) &&
              !invalid) {
            if (Node->FValueBufferSize < int32_t(sizeof converted)) Node->SizeValueBuffer(sizeof converted);
            std::memcpy(Node->FValue, converted, sizeof converted);
            Node->FIsNull = false;
            Node->FInvalidValue = false;
            return;
          }
        }
        TKOLVEXExprTree folded(ExpressionFoldConstant(Node, &param, nullptr, ClientData, FieldCallback, LocaleID));
        Node->CopyValue(*folded);
      }
      return;
    default:
      return;
  }
}

}  // namespace kolvex
