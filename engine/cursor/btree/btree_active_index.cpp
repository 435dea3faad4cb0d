// The active index of a cursor's B-tree (which position, and how its keys are laid out
// and compared), and the maintenance of whole indexes: freeing a tree and rebuilding the
// primary index from the table's records.
#include <memory>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/text/names.h"
#include "engine/cursor/btree/btree.h"

namespace kolvex {

void TKOLVEXBTree::SwitchIndexPos(uint8_t IndexPos) {
  if (IndexPos == FIndexPos) return;
  FIndexPos = IndexPos;
  LoadKeyDescription();
}

namespace {

// The parts of a field definition that its key bytes depend on.
bool SameKeyField(const TKOLVEXFieldDefinition& A, const TKOLVEXFieldDefinition& B) {
  return A.FieldNum == B.FieldNum && A.DataType == B.DataType && A.SubType == B.SubType &&
         A.Length == B.Length && A.Decimals == B.Decimals && A.DataSize == B.DataSize &&
         A.DataDecimals == B.DataDecimals && A.Offset == B.Offset;
}

}  // namespace

bool TKOLVEXBTree::KeyDescriptionCurrent(const TKeyDescription& Description,
                                         const TKOLVEXIndexDefinition& Definition) const {
  const std::span<const TKOLVEXFieldDefinition> fields = FOwner.TableFields();
  if (Description.TableFields != fields.data() || Description.TableFieldCount != fields.size() ||
      Description.LocaleID != FOwner.LocaleID())
    return false;
  if (Description.DefinitionsGeneration != FIndexFile->DefinitionsGeneration() &&
      !(Description.Definition == Definition))
    return false;
  for (size_t i = 0; i < Description.FieldDefinitions.size(); ++i) {
    const TKOLVEXFieldDefinition* now = Description.FieldDefinitions[i];
    const TKOLVEXFieldDefinition* then = Description.KeyFields[i].get();
    if ((now == nullptr) != (then == nullptr)) return false;
    if (now != nullptr && !SameKeyField(*now, *then)) return false;
  }
  return true;
}

std::unique_ptr<TKOLVEXBTree::TKeyDescription> TKOLVEXBTree::MakeKeyDescription(
    const TKOLVEXIndexDefinition& Definition) const {
  auto k = std::make_unique<TKeyDescription>();
  k->Definition = Definition;
  const std::span<const TKOLVEXFieldDefinition> fields = FOwner.TableFields();
  k->TableFields = fields.data();
  k->TableFieldCount = fields.size();
  k->LocaleID = FOwner.LocaleID();
  k->PageFormat = PageKeyFormat(Definition);
  for (int i = 0; i < Definition.KeyFieldCount && i < MaxKeyFieldCount && Definition.KeyFields[i] != 0; ++i) {
    const uint16_t num = Definition.KeyFields[i];
    const TKOLVEXFieldDefinition* f = SystemFieldDefinition(num);
    if (f == nullptr && num <= fields.size()) f = &fields[num - 1];
    k->FieldDefinitions.push_back(f);
    k->KeyFields.push_back(f != nullptr ? std::make_unique<TKOLVEXFieldDefinition>(*f) : nullptr);
  }
  if (FIndexPos == TextIndexPosition) {
    k->Layout = MakeTextKeyLayout(k->LocaleID);
  } else if (!MakeKeyLayout(Definition.KeyFields, Definition.KeyDescendingFields, fields,
                            Definition.KeyUnique, Definition.KeyCaseInsensitive, k->LocaleID,
                            k->Layout)) {
    // A definition naming a field the table does not have: its keys still order by
    // their bytes, so the tree stays usable until repair mends the definition.
    k->Layout = TKOLVEXKeyLayout{};
    k->Layout.Unique = Definition.KeyUnique;
  }
  // Pages store keys of the definition's size, whatever the fields add up to.
  k->Layout.KeySize = Definition.KeySize;
  return k;
}

void TKOLVEXBTree::LoadKeyDescription() {
  FKeyLayout = &FNoKeyLayout;
  if (!HasIndex()) {
    FIndexName.clear();
    FKeySize = 0;
    FKeyFieldCount = 0;
    FKeyFields.fill(0);
    FKeyDescending = false;
    FKeyDescendingFields.fill(false);
    FKeyCaseInsensitive = false;
    FKeyUnique = false;
    FKeyCompressionType = icNone;
    FNoKeyStatistics = false;
    FKeyFieldDefinitions.clear();
    FPageFormat = TKOLVEXPageKeyFormat{};
    return;
  }
  const TKOLVEXIndexDefinition& d = FIndexFile->GetIndexDefinition(FIndexPos);
  std::unique_ptr<TKeyDescription>& slot = FKeyDescriptions[FIndexPos];
  if (!slot || !KeyDescriptionCurrent(*slot, d)) slot = MakeKeyDescription(d);
  slot->DefinitionsGeneration = FIndexFile->DefinitionsGeneration();
  const TKeyDescription& k = *slot;
  FIndexName = d.IndexName;
  FKeySize = d.KeySize;
  FKeyFieldCount = d.KeyFieldCount;
  FKeyFields = d.KeyFields;
  FKeyDescending = d.KeyDescending;
  FKeyDescendingFields = d.KeyDescendingFields;
  FKeyCaseInsensitive = d.KeyCaseInsensitive;
  FKeyUnique = d.KeyUnique;
  FKeyCompressionType = d.KeyCompressionType;
  FNoKeyStatistics = d.NoKeyStatistics;
  FPageFormat = k.PageFormat;
  FKeyFieldDefinitions = k.FieldDefinitions;
  FKeyLayout = &k.Layout;
}

bool TKOLVEXBTree::IsIndexUnique(uint8_t IndexPos) const {
  if (FIndexFile == nullptr || IndexPos >= IndexPositionCount) return false;
  return FIndexFile->GetIndexDefinition(IndexPos).KeyUnique;
}

uint8_t TKOLVEXBTree::IndexPositionByName(const std::string& Name) const {
  if (FIndexFile != nullptr)
    for (int32_t p = 0; p <= FIndexFile->IndexCount(); ++p)
      if (SameTextIgnoreCase(FIndexFile->GetIndexDefinition(p).IndexName, Name)) return uint8_t(p);
  ErrorContext c;
  c.IndexName = Name;
  if (FIndexFile != nullptr) {
    c.TableName = FIndexFile->TableName();
    c.DatabaseName = FIndexFile->ProperDatabaseName();
  }
  GetEngineManager()->RaiseError(KOLVEX_INVALIDINDEXNAME, c);
}

void TKOLVEXBTree::FreeIndexPages(int32_t PageNumber) {
  RequireIndex();
  if (PageNumber == 0) return;
  FreeSubtree(PageNumber, PageNumber == FIndexFile->GetRootPageNumber(FIndexPos) ? 1 : 2);
}

void TKOLVEXBTree::FreeSubtree(int32_t PageNumber, int32_t Level) {
  TKOLVEXPage* page = GetWritePage(PageNumber);
  // A page met twice (a damaged tree linking one page from two places) has no keys left
  // the second time and stops the walk here, before the free chain could loop.
  CheckTreePage(page, Level);
  try {
    if (!IsLeafPage(page->PageType()))
      for (int32_t i = 1; i <= page->NumberOfKeys(); ++i)
        FreeSubtree(page->GetRecordNumber(i), Level + 1);
    page->SetLeftNumber(0);
  } catch (...) {
    PutPage(page);
    throw;
  }
  ReleasePage(page);
}

void TKOLVEXBTree::RebuildPrimaryIndex(TKOLVEXIndexRebuildSource& Source) {
  const uint8_t saved = FIndexPos;
  try {
    SwitchIndexPos(PrimaryIndexPosition);
    RequireIndex();
    // Start from an empty index: keys left from before would be counted twice.
    const int32_t root = FIndexFile->GetRootPageNumber(FIndexPos);
    if (root != 0) {
      FreeIndexPages(root);
      SetRootPageNumber(0);
    }
    Source.SetTotalRecordCount(0);
    std::vector<uint8_t> record;
    std::vector<uint8_t> key(KeyBufferSize);
    const int32_t used = Source.PhysicalRecordsUsed();
    for (int32_t number = 1; number <= used; ++number) {
      if (!Source.ReadRecordSlot(number, record)) continue;
      Source.IncRecordCount();
      BuildKey(*FKeyLayout, record.data(), key.data());
      AddKey(key.data(), number);
    }
  } catch (...) {
    SwitchIndexPos(saved);
    throw;
  }
  SwitchIndexPos(saved);
}

void TKOLVEXBTree::RecreatePrimaryIndex(TKOLVEXIndexRebuildSource& Source) {
  Source.WriteLockTable();
  try {
    try {
      RebuildPrimaryIndex(Source);
    } catch (...) {
      Source.FlushBuffers();
      throw;
    }
    Source.FlushBuffers();
    // The definitions go out with the next header write.
    const TKOLVEXIndexDefinition primary = FIndexFile->GetIndexDefinition(PrimaryIndexPosition);
    FIndexFile->UpdateIndexDefinition(PrimaryIndexPosition, primary);
  } catch (...) {
    Source.WriteUnlockTable();
    throw;
  }
  Source.WriteUnlockTable();
}

}  // namespace kolvex
