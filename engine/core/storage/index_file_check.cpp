// Checking and repairing the index file's header and definitions: the rules a file must
// meet to be opened, and the mends the table repair makes (the layout is drawn at the top
// of index_file.cpp).
#include <string>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/index_key.h"
#include "engine/core/text/names.h"
#include "engine/core/text/plan_texts.h"

namespace kolvex {
namespace {

// Field n sits at n - 1. Number 0, numbers past the last field and the system numbers give null,
// so callers must accept system fields before they look here.
const TKOLVEXFieldDefinition* FieldOf(std::span<const TKOLVEXFieldDefinition> Fields, uint16_t Num) {
  if (Num >= 1 && Num <= Fields.size()) return &Fields[Num - 1];
  return nullptr;
}

bool IsTextField(const TKOLVEXFieldDefinition& Field) {
  // A memo is a BLOB and so barred from ordinary keys, yet the full-text index takes it. That is
  // why the two kinds of index need separate field tests.
  return Field.DataType == dtString || (Field.DataType == dtBlob && Field.SubType == sdtMemo);
}

// An entry of an ordinary index names a field that may be a key: a system field or a
// field of the table that is not a BLOB.
bool ValidKeyField(std::span<const TKOLVEXFieldDefinition> Fields, uint16_t Num) {
  if (Num == RecordIDFieldNum || Num == RecordHashFieldNum) return true;
  const TKOLVEXFieldDefinition* f = FieldOf(Fields, Num);
  return f != nullptr && f->DataType != dtBlob;
}

// No 0 entry is directly followed by a non-zero one.
bool KeyFieldsEndCleanly(const std::array<uint16_t, 128>& KeyFields) {
  // {3, 5, 0, 0} passes and {3, 0, 5} does not. As every neighbouring pair is tested, a pass means
  // that nothing follows the first 0, and a loop may stop there.
  for (size_t i = 0; i + 1 < KeyFields.size(); ++i)
    if (KeyFields[i] == 0 && KeyFields[i + 1] != 0) return false;
  return true;
}

// Removes key field entry i: later entries move down and the last becomes 0.
void RemoveKeyField(TKOLVEXIndexDefinition& d, size_t i) {
  // Removing entry 1 of {4, 9, 7} gives {4, 7, 0}. The descending flags move along so that each
  // stays with its field. KeyFieldCount is left to the caller.
  for (size_t k = i; k + 1 < d.KeyFields.size(); ++k) {
    d.KeyFields[k] = d.KeyFields[k + 1];
    d.KeyDescendingFields[k] = d.KeyDescendingFields[k + 1];
  }
  d.KeyFields.back() = 0;
  d.KeyDescendingFields.back() = false;
}

bool IsFullTextDefinitionShape(const TKOLVEXIndexDefinition& d) {
  return SameTextIgnoreCase(d.IndexName, FullTextIndexName) && d.KeySize == TextIndexKeySize &&
         d.KeyCompressionType == icFull && d.NoKeyStatistics;
}

}  // namespace

void TKOLVEXIndexFile::CheckSecondaryName(int32_t IndexPos) const {
  const std::string& name = FIndexDefinitions[IndexPos].IndexName;
  if (name.empty() || !IsIdentStartChar(name[0]) || name.size() > IndexNameMaxLength)
    RaiseIndexError(KOLVEX_HEADERCORRUPT);
  const std::string trimmed = TrimName(name);
  // The primary index has no name, so the search starts at 1. The index itself is skipped, as it
  // would match its own name.
  for (int32_t q = 1; q <= FHeader.IndexCount; ++q)
    if (q != IndexPos && SameTextIgnoreCase(TrimName(FIndexDefinitions[q].IndexName), trimmed))
      RaiseIndexError(KOLVEX_HEADERCORRUPT);
}

void TKOLVEXIndexFile::CheckHeader() {
  auto fail = [this] { RaiseIndexError(KOLVEX_HEADERCORRUPT); };
  // Comes first because the loop below uses IndexCount as its bound: a larger count would run into
  // position 31 or past the array.
  if (!ValidPageNumber(FHeader.NextFreePage) || FHeader.IndexCount > MaxSecondaryIndexes) fail();
  const auto fields = TableFields();
  for (int32_t p = 0; p <= FHeader.IndexCount; ++p) {
    const TKOLVEXIndexDefinition& d = FIndexDefinitions[p];
    if (p == 0) {
      if (!d.IndexName.empty() || !d.KeyUnique || d.KeyFields[0] == 0) fail();
    } else {
      CheckSecondaryName(p);
    }
    // Only the range is tested here. Whether the count and KeySize agree with the listed fields is
    // compared by RepairHeader, not at this point.
    if (d.KeyFieldCount < 1 || d.KeyFieldCount > MaxKeyFieldCount) fail();
    if (!KeyFieldsEndCleanly(d.KeyFields)) fail();
    for (uint16_t num : d.KeyFields) {
      if (num == 0) break;
      if (!ValidKeyField(fields, num)) fail();
    }
    if (!IsValidKeyFieldsSize(CalcKeyFieldsSize(d.KeyFields, fields), uint32_t(FPageSize))) fail();
    if (!ValidPageNumber(FHeader.RootPages[p]) || !ValidPageNumber(FHeader.DataRootPages[p])) fail();
  }
  const TKOLVEXIndexDefinition& t = FIndexDefinitions[TextIndexPosition];
  // Unlike the other indexes, the full-text index may have no fields at all, so the count has no
  // lower bound here.
  if (t.KeyFieldCount > MaxKeyFieldCount || !IsFullTextDefinitionShape(t)) fail();
  if (!KeyFieldsEndCleanly(t.KeyFields)) fail();
  for (uint16_t num : t.KeyFields) {
    if (num == 0) break;
    const TKOLVEXFieldDefinition* f = FieldOf(fields, num);
    if (f == nullptr || !IsTextField(*f)) fail();
  }
  if (!ValidPageNumber(FHeader.RootPages[TextIndexPosition]) ||
      !ValidPageNumber(FHeader.DataRootPages[TextIndexPosition]))
    fail();
}

bool TKOLVEXIndexFile::RepairHeader(TKOLVEXCacheCursor& Cursor, bool VerifyOnly) {
  bool valid = true;
  // All findings pass through here, so the result turns false as soon as one is logged. The tail
  // is added in a repair only, since a verification mends nothing.
  auto report = [&](const std::string& message, const char* tail = ", error fixed") {
    Cursor.DoLog(VerifyOnly ? message : message + tail);
    valid = false;
  };
  const char* fieldRemovedTail = ", error fixed and field removed from index";
  const auto fields = TableFields();

  if (!ValidPageNumber(FHeader.NextFreePage)) report("Invalid free index page pointer");

  // Walks the key fields of d, reporting and removing bad entries; answers the number of
  // entries left.
  auto walkKeyFields = [&](TKOLVEXIndexDefinition& d, bool fullText) {
    int walked = 0;
    size_t i = 0;
    while (i < d.KeyFields.size()) {
      // Kept unsigned for the lookups; the messages print it as a signed 16-bit number, so 65533
      // appears as -3.
      const uint16_t num = d.KeyFields[i];
      // In {4, 0, 7} the 0 is an error and not the end of the list: it is removed, 7 moves down,
      // and two entries are counted.
      const bool strayZero = num == 0 && i + 1 < d.KeyFields.size() && d.KeyFields[i + 1] != 0;
      if (num == 0 && !strayZero) break;
      std::string finding;
      if (strayZero) {
        finding = "Invalid field number 0 in index " + d.IndexName;
      } else if (fullText) {
        const TKOLVEXFieldDefinition* f = FieldOf(fields, num);
        if (f == nullptr)
          finding = "Invalid field number " + std::to_string(int16_t(num)) + " in index " + d.IndexName;
        else if (!IsTextField(*f))
          finding = "Invalid field type " +
                    SQLDataTypeName(f->DataType, f->SubType, f->DataSize, f->DataDecimals) +
                    " in index " + d.IndexName;
      } else if (!ValidKeyField(fields, num)) {
        // A BLOB key field is as unusable as a missing one: the open check refuses both.
        finding = "Invalid field number " + std::to_string(int16_t(num)) + " in index " + d.IndexName;
      }
      if (finding.empty()) {
        ++walked;
        ++i;
        continue;
      }
      report(finding, fieldRemovedTail);
      // Leaving i unchanged is needed because the next entry has moved into this place. The loop
      // still ends, as each removal puts a 0 at the back.
      RemoveKeyField(d, i);  // the same position is examined again
    }
    return walked;
  };

  // Every mend is made on a copy, which only a repair installs: verify reports exactly
  // what a repair would mend (each finding once) and changes nothing.
  std::array<TKOLVEXIndexDefinition, IndexPositionCount> work = FIndexDefinitions;
  // A damaged count may be as high as 255; the limit keeps the walk off the full-text position and
  // inside the array.
  const int32_t count = std::min<int32_t>(FHeader.IndexCount, MaxSecondaryIndexes);
  for (int32_t p = 0; p <= count; ++p) {
    TKOLVEXIndexDefinition& d = work[p];
    d.RemoveIndex = false;
    if (p > 0) {
      std::string trimmed = TrimName(d.IndexName);
      if (trimmed.empty() || !IsIdentStartChar(trimmed[0])) {
        report("Invalid index name for index " + d.IndexName);
        // A prefix keeps the old name recognisable: "9Lives" becomes "_9Lives", and an empty name
        // becomes "_". The cut follows the prefix because a 60-byte name would grow to 61.
        d.IndexName = CutName("_" + d.IndexName);
      }
      if (TrimName(d.IndexName).size() > IndexNameMaxLength) {
        report("Invalid index name (too long) for index " + d.IndexName);
        d.IndexName = CutName(d.IndexName);
      }
      for (int32_t q = 1; q <= count; ++q) {
        // Compares with the working copy, so names mended earlier in the walk count. If positions
        // 1 and 2 are both "ByDate", 1 becomes "_ByDate" and 2 then keeps its name without a
        // second finding.
        if (q != p && SameTextIgnoreCase(TrimName(work[q].IndexName), TrimName(d.IndexName))) {
          report("Duplicate index name for index " + d.IndexName);
          d.IndexName = CutName("_" + d.IndexName);
          break;
        }
      }
    } else if (!d.IndexName.empty() || !d.KeyUnique || d.KeyFields[0] == 0) {
      report("Invalid primary index definition");
      // With no first key field there is nothing to build on, so the automatic index replaces the
      // definition. Otherwise the fields are kept and just the name and uniqueness are put right.
      if (d.KeyFields[0] == 0) {
        d = AutoPrimaryIndexDefinition();
      } else {
        d.IndexName.clear();
        d.KeyUnique = true;
      }
    }
    // Must precede the size calculation, which is to cover the fields that are left after bad ones
    // are removed.
    const int walked = walkKeyFields(d, false);
    const int32_t size = CalcKeyFieldsSize(d.KeyFields, fields);
    if (!IsValidKeyFieldsSize(size, uint32_t(FPageSize))) {
      report("Invalid key size of " + std::to_string(std::max(size, 0)) + " for index " + d.IndexName,
             ", error fixed and index removed");
      // Only a mark: deleting now would shift the positions this loop is still walking through.
      d.RemoveIndex = true;
    }
    // A key that is not unique is stored with its record ID behind it, so fields of 20 bytes give
    // 20 for a unique index and 20 + KeyRecordIDSize for any other. An index marked for removal is
    // passed over, since its size is unusable.
    const int32_t stored = size + (d.KeyUnique ? 0 : int32_t(KeyRecordIDSize));
    if (!d.RemoveIndex && d.KeySize != stored) {
      report("Invalid key size of " + std::to_string(d.KeySize) + " for index " + d.IndexName);
      d.KeySize = uint16_t(stored);
    }
    if (d.KeyFieldCount != walked) {
      report("Invalid key field count of " + std::to_string(d.KeyFieldCount) + " for index " +
             d.IndexName);
      d.KeyFieldCount = uint8_t(walked);
    }
    if (!ValidPageNumber(FHeader.RootPages[p]))
      report("Invalid root page pointer for index " + d.IndexName);
    if (!ValidPageNumber(FHeader.DataRootPages[p]))
      report("Invalid data root page pointer for index " + d.IndexName);
  }

  TKOLVEXIndexDefinition& t = work[TextIndexPosition];
  t.RemoveIndex = false;
  if (!IsFullTextDefinitionShape(t)) {
    report("Invalid index definition for index " + t.IndexName);
    // Sets exactly the four things IsFullTextDefinitionShape tests. The full-text index is mended
    // in place and not marked for removal.
    t.IndexName = FullTextIndexName;
    t.KeySize = TextIndexKeySize;
    t.KeyCompressionType = icFull;
    t.NoKeyStatistics = true;
  }
  const int walked = walkKeyFields(t, true);
  if (t.KeyFieldCount != walked) {
    report("Invalid key field count of " + std::to_string(t.KeyFieldCount) + " for index " +
           t.IndexName);
    t.KeyFieldCount = uint8_t(walked);
  }
  if (!ValidPageNumber(FHeader.RootPages[TextIndexPosition]))
    report("Invalid root page pointer for index " + t.IndexName);
  if (!ValidPageNumber(FHeader.DataRootPages[TextIndexPosition]))
    report("Invalid data root page pointer for index " + t.IndexName);

  if (!VerifyOnly) {
    // Moves the generation on before the copy is installed, so nothing worked out from the old
    // definitions is taken as current.
    DefinitionsChanging();
    FIndexDefinitions = work;
    // Runs downwards because DeleteIndex closes the gap. With 2 and 3 marked, going upwards would
    // move 3 into place 2 and miss it. A marked primary index is not shifted out but becomes the
    // automatic one.
    for (int32_t p = count; p >= 0; --p)
      if (FIndexDefinitions[p].RemoveIndex) DeleteIndex(p, true);
    FHeader.VersionNum = IndexFileVersion;
    // Header and definition block are written separately, so each needs its own flag for the
    // repair to reach the file.
    FHeader.IsDirty = true;
    FIndexesAreDirty = true;
  }
  return valid;
}

}  // namespace kolvex
