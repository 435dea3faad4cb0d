// UNION, INTERSECT and EXCEPT: the rows of each following query, already in its own
// result, are merged into this query's result, matched by record hash through a
// temporary "Merge" index (unique for the forms without ALL).
//
//   result(first query) ◄── UNION:     append when no equal row
//                       ◄── INTERSECT: mark equal rows, then delete the unmarked
//                       ◄── EXCEPT:    delete equal rows
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_page_format.h"
#include "engine/core/storage/value_convert.h"
#include "engine/cursor/cursor.h"
#include "engine/expr/expr_verifier.h"
#include "engine/sql/query_manager.h"

namespace kolvex {

namespace {

// Columns of merged queries are paired by their position in this list, so hidden fields must be
// left out on both sides. The pointers stay owned by the query's ResultFields and are good only
// while that list is unchanged.
std::vector<const TKOLVEXResultField*> VisibleFields(const TKOLVEXQueryManager& Query) {
  std::vector<const TKOLVEXResultField*> fields;
  for (const auto& field : Query.ResultFields())
    if (!field->FIsHidden) fields.push_back(field.get());
  return fields;
}

// Forms that keep duplicates: they get a non-unique "Merge" index and are the ones allowed to
// carry BLOB columns.
bool IsAllForm(TKOLVEXMergeType Type) {
  return Type == mtUnionAll || Type == mtIntersectAll || Type == mtExceptAll;
}

// Both forms work through the mark column and need the pass that deletes unmarked rows.
bool IsIntersect(TKOLVEXMergeType Type) { return Type == mtIntersect || Type == mtIntersectAll; }

}  // namespace

// Each merge query is checked against this query's columns, not against the other merge queries.
// Problems are reported through the verifier, and nothing is written back to the result fields.
void TKOLVEXQueryManager::CheckMergeColumns() {
  const auto mine = VisibleFields(*this);
  TKOLVEXExprVerifier& verifier = Verifier();
  for (const auto& merge : FMergeQueries) {
    const auto theirs = VisibleFields(*merge);
    if (theirs.size() != mine.size()) {
      // Points the error at the first surplus column of the longer list: with 2 columns here and 3
      // there it is theirs[2], with 3 here and 2 there it is mine[2].
      const TKOLVEXResultField* at = theirs.size() > mine.size() ? theirs[mine.size()] : mine[theirs.size()];
      verifier.GeneralError(at->FExpressionTokens.get(),
                            "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT "
                            "operation must match");
    }
    for (size_t i = 0; i < mine.size(); ++i) {
      if (mine[i]->FResultDataType == dtBlob && !IsAllForm(merge->FMergeType))
        verifier.GeneralError(mine[i]->FExpressionTokens.get(),
                              "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL "
                              "clause on queries containing BLOB columns");
      // Stand-ins carrying each column's type, placed where the merge query's column stands.
      TKOLVEXExprToken left, right;
      left.FDataType = mine[i]->FResultDataType;
      left.FSubType = mine[i]->FResultSubType;
      right.FDataType = theirs[i]->FResultDataType;
      right.FSubType = theirs[i]->FResultSubType;
      right.FLine = left.FLine = theirs[i]->FExpressionTokens->FLine;
      right.FColumn = left.FColumn = theirs[i]->FExpressionTokens->FColumn;
      verifier.CheckArgumentTypes(&left, &right, true);
      if (left.FDataType == dtBlob || right.FDataType == dtBlob) {
        verifier.CheckBlobTypes(&left, true);
        verifier.CheckBlobTypes(&right, true);
      }
    }
  }
}

// Blanks every hidden column in the stored rows. MergeResults relies on this for its mark column,
// where blank means "not matched yet". Without a hidden column the table is not scanned at all.
void TKOLVEXQueryManager::ClearHiddenColumns() {
  TKOLVEXCursor& result = *FResultCursor;
  bool any = false;
  for (uint16_t n = 1; n <= result.FieldCount(); ++n) any = any || result.GetFieldDefinition(n)->Hidden;
  if (!any) return;
  TKOLVEXRowBuffer row(result.RecordSize());
  result.SetIndexPos(0);
  result.SetToBegin();
  while (result.GetNextRecord(row.data()) == 0) {
    if (result.GetCurrentRecord(row.data(), true) != 0) continue;
    for (uint16_t n = 1; n <= result.FieldCount(); ++n)
      if (result.GetFieldDefinition(n)->Hidden) result.PutField(n, row.data(), nullptr);
    result.ModifyRecord(row.data());
  }
}

// Applies the merge queries in list order, each to the result left by the one before, and trims to
// FTopRows last. Both this query and the merge queries must already have their result cursors
// filled.
void TKOLVEXQueryManager::MergeResults() {
  TKOLVEXCursor& result = *FResultCursor;
  result.ForceRefresh();
  ClearHiddenColumns();
  const auto mine = VisibleFields(*this);
  // The mark column, if there is one, is the last field: a hidden boolean. Without it the pass
  // that deletes unmarked rows is skipped.
  const uint16_t markField = result.FieldCount();
  const bool hasMark = result.GetFieldDefinition(markField)->Hidden &&
                       result.GetFieldDefinition(markField)->DataType == dtBoolean;
  TKOLVEXRowBuffer row(result.RecordSize()), found(result.RecordSize());
  for (size_t m = 0; m < FMergeQueries.size(); ++m) {
    TKOLVEXQueryManager& merge = *FMergeQueries[m];
    const TKOLVEXMergeType type = merge.FMergeType;
    // False only when both this step and the last one are UNION ALL. For UNION ALL followed by
    // EXCEPT the index is built in both steps.
    const bool useIndex = !(type == mtUnionAll && FMergeQueries.back()->FMergeType == mtUnionAll);
    if (useIndex) {
      TKOLVEXIndexDefinition index;
      index.IndexName = "Merge";
      index.KeyFields[0] = RecordHashFieldNum;
      // Uniqueness follows the current step, which works because the index is dropped and rebuilt
      // between steps.
      index.KeyUnique = !IsAllForm(type);
      index.KeyCompressionType = icDuplicateByte;
      index.NoKeyStatistics = true;
      result.Structure().AddSecondaryIndex(index, true, false, false);
      result.SetIndexName("Merge");
    }
    TKOLVEXCursor& source = *merge.FResultCursor;
    const auto theirs = VisibleFields(merge);
    TKOLVEXRowBuffer in(source.RecordSize());
    std::vector<uint8_t> value;
    source.SetIndexPos(0);
    source.SetToBegin();
    while (source.GetNextRecord(in.data()) == 0) {
      if (in.data()[0] != 0) continue;
      result.InitRecord(row.data());
      for (size_t i = 0; i < mine.size() && i < theirs.size(); ++i) {
        const TKOLVEXFieldDefinition& from = *source.GetFieldDefinition(theirs[i]->FResultNum);
        const TKOLVEXFieldDefinition& to = *result.GetFieldDefinition(mine[i]->FResultNum);
        // BLOB content is read from the source and written into the result's own BLOB storage
        // instead of going through the value buffer. An empty BLOB is opened but gets no data.
        if (from.DataType == dtBlob) {
          std::vector<uint8_t> content;
          source.ReadStoredBlob(from, in.data(), content);
          int32_t size = 0;
          result.Blobs().OpenBlob(to.FieldNum, row.data(), bomReadWrite, false, true, size);
          if (!content.empty())
            result.Blobs().PutBlob(to.FieldNum, row.data(), 0, content.data(),
                                   int32_t(content.size()), false);
          continue;
        }
        // Conversion happens in place, so the buffer must hold the larger of both forms: a 4-byte
        // source and a 100-byte target give 101 bytes, and small fields get 65.
        value.assign(std::max<size_t>({size_t(from.DataSize), size_t(to.DataSize), 64}) + 1, 0);
        bool blank = false;
        source.GetField(from.FieldNum, in.data(), value.data(), blank);
        if (blank) {
          result.PutField(to.FieldNum, row.data(), nullptr);
          continue;
        }
        // Values pass through unconverted when type, size and decimals all agree. A failed
        // conversion ends the merge with an error.
        if ((from.DataType != to.DataType || from.DataSize != to.DataSize || from.DataDecimals != to.DataDecimals) &&
            !ConvertFieldValue(from.DataType, from.DataSize, from.DataDecimals, to.DataType, to.DataSize,
                               to.DataDecimals, value.data()))
          ExecuteError("Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation");
        result.PutField(to.FieldNum, row.data(), value.data());
      }
      // Appends without hashing or searching, so duplicates stay.
      if (type == mtUnionAll) {
        result.AppendRecord(row.data());
        continue;
      }
      // The index key is the record hash, so it must be stored in the row after all columns are
      // filled and before ExactFind searches with it.
      TKOLVEXCursor::PutRecordHash(row.data(), result.CalcRecordHash(row.data()));
      const bool exists = result.ExactFind(row.data(), nullptr);
      switch (type) {
        case mtUnion:
          // An appended row can be found by the next search, so a source holding 5, 5 adds a
          // single 5.
          if (!exists) result.AppendRecord(row.data());
          break;
        case mtIntersect:
          if (exists && result.GetCurrentRecord(found.data(), true) == 0) {
            bool blank = false;
            uint8_t mark[2] = {};
            result.GetField(markField, found.data(), mark, blank);
            // A row that is already marked is left alone, so repeated source rows cause no further
            // writes.
            if (blank) {
              const uint16_t on = 1;
              result.PutField(markField, found.data(), &on);
              result.ModifyRecord(found.data());
            }
          }
          break;
        case mtIntersectAll:
          if (exists) {
            // Walks the rows with the same hash and marks the first unmarked one, so each source
            // row accounts for at most one result row. With 7, 7, 7 here and 7, 7 in the source,
            // two rows are marked and the third is deleted later.
            result.SetRange(false, row.data(), 1, row.data(), 1);
            result.SetToBegin();
            while (result.GetNextRecord(found.data()) == 0) {
              bool blank = false;
              uint8_t mark[2] = {};
              result.GetField(markField, found.data(), mark, blank);
              if (!blank) continue;
              if (result.GetCurrentRecord(found.data(), true) != 0) break;
              const uint16_t on = 1;
              result.PutField(markField, found.data(), &on);
              result.ModifyRecord(found.data());
              break;
            }
            // The range must go before the next search and the deleting pass, which have to see
            // the whole result.
            result.ResetRange();
          }
          break;
        case mtExcept:
        case mtExceptAll:
          // One source row removes at most one result row: under EXCEPT ALL, 7, 7, 7 less 7, 7
          // leaves one 7.
          if (exists && result.GetCurrentRecord(found.data(), true) == 0) result.DeleteRecord(found.data());
          break;
        default:
          break;
      }
    }
    if (IsIntersect(type) && hasMark) {
      // Survivors are unmarked when another INTERSECT follows, or old matches would count again.
      // For 1, 2, 3 with 2, 3 and then 3: row 1 is deleted, the marks on 2 and 3 are cleared, and
      // the next step keeps only 3.
      const bool nextIntersects = m + 1 < FMergeQueries.size() && IsIntersect(FMergeQueries[m + 1]->FMergeType);
      result.SetToBegin();
      while (result.GetNextRecord(found.data()) == 0) {
        bool blank = false;
        uint8_t mark[2] = {};
        result.GetField(markField, found.data(), mark, blank);
        if (blank) {
          result.DeleteRecord(found.data());
        } else if (nextIntersects && result.GetCurrentRecord(found.data(), true) == 0) {
          result.PutField(markField, found.data(), nullptr);
          result.ModifyRecord(found.data());
        }
      }
    }
    if (useIndex) {
      // The cursor leaves the "Merge" order before that index is deleted.
      result.SetIndexPos(0);
      result.Structure().DeleteIndex("Merge");
    }
    result.SetIndexPos(0);
  }
  // A negative FTopRows means no limit, while 0 empties the result. Rows go from the end: 8 rows
  // with a limit of 5 lose the last three. The break keeps a failed read from looping forever.
  if (FTopRows >= 0) {
    TKOLVEXRowBuffer last(result.RecordSize());
    while (result.RecordCount() > FTopRows) {
      result.SetToEnd();
      if (result.GetPriorRecord(last.data()) != 0) break;
      result.DeleteRecord(last.data());
    }
  }
}

}  // namespace kolvex
