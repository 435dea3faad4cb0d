// Engine codes to framework types and back.
#include "engine/components/component_types.h"

#include <iterator>

#include "engine/core/data_types.h"
#include "platform/dataset/db_errors.h"

namespace kolvex::comp {

using namespace db;

// Looks the kind up by position, so the order of the entries is the contract with the engine: a
// statement kind added there needs its entry at the same index here.
TSQLStatementType ConvertStatementType(uint8_t Kind) {
  // Indexed by the engine's kind; the engine puts CREATE INDEX and DROP INDEX after the
  // table statements, the framework keeps each beside its table counterpart.
  static constexpr TSQLStatementType map[] = {
      stUnknown,          stSelect,          stInsert,         stUpdate,
      stDelete,           stCreateTable,     stAlterTable,     stEmptyTable,
      stOptimizeTable,    stExportTable,     stImportTable,    stVerifyTable,
      stRepairTable,      stUpgradeTable,    stDropTable,      stRenameTable,
      stCreateIndex,      stDropIndex,       stStartTransaction, stRollbackTransaction,
      stCommitTransaction, stBackup,         stRestore};
  // Kind 16 gives stCreateIndex; 23, the first past the table, gives stUnknown instead of reading
  // beyond it.
  return Kind < std::size(map) ? map[Kind] : stUnknown;
}

// The mask has ones from bit 0 up to drRestore, so higher bits are dropped. Bits pass through
// unchanged, which needs both sides to number the rights alike and drRestore to stay the highest.
TDatabaseRights EngineRightsToDatabaseRights(uint16_t Bits) {
  return TDatabaseRights::FromBits(Bits & ((1u << (drRestore + 1)) - 1));
}

uint16_t DatabaseRightsToEngineRights(TDatabaseRights Rights) {
  return static_cast<uint16_t>(Rights.Bits() & ((1u << (drRestore + 1)) - 1));
}

// Only bit 0 counts: 3 comes out as 1.
TProcedureRights EngineRightsToProcedureRights(uint8_t Bits) {
  return TProcedureRights::FromBits(Bits & 1u);
}

uint8_t ProcedureRightsToEngineRights(TProcedureRights Rights) {
  return static_cast<uint8_t>(Rights.Bits() & 1u);
}

// Size means length for the string and byte types, and decimals for ftBCD, where 0 is valid. Any
// other type must come with 0, so an ftInteger of size 4 is refused.
void CheckFieldSize(TFieldType FieldType, uint16_t Size) {
  bool valid;
  switch (FieldType) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftBytes:
    case ftVarBytes:
      valid = Size >= 1 && Size <= 512;
      break;
    case ftBCD:
      valid = Size <= 32;
      break;
    default:
      valid = Size == 0;
  }
  if (!valid) DatabaseError(SInvalidFieldSize);
}

namespace {

// Several engine types share one framework type (6 and 13 give ftInteger, 18 and 19 ftLargeint),
// so the result cannot be turned back into the engine's code. Gaps such as 14 and codes past 23
// give ftUnknown.
TFieldType BaseFieldType(uint8_t DataType) {
  static constexpr TFieldType map[] = {
      ftUnknown, ftString,  ftDate,     ftBlob,     ftBoolean,  ftSmallint, ftInteger,
      ftFloat,   ftBCD,     ftBytes,    ftTime,     ftDateTime, ftWord,     ftInteger,
      ftUnknown, ftVarBytes, ftUnknown, ftUnknown, ftLargeint, ftLargeint, ftADT,
      ftArray,   ftReference, ftDataSet};
  return DataType < std::size(map) ? map[DataType] : ftUnknown;
}

// The BLOB sub-types 22..36: memo kinds, the graphic, and binary kinds.
TFieldType BlobFieldType(uint8_t SubType) {
  switch (SubType) {
    case 22: case 24: case 33: return ftMemo;
    case 26: return ftGraphic;
    default: return ftBlob;
  }
}

}  // namespace

// Takes the type from the base map first, then lets the sub-type narrow it where the framework has
// a closer type. Every output is assigned, whatever the caller passed in.
void FieldDefinitionToFieldDef(const TKOLVEXFieldDefinition& Definition, int& FieldNo,
                               std::string& Name, TFieldType& FieldType, uint16_t& Size,
                               bool& Required, std::string& DefaultValue, std::string& MinValue,
                               std::string& MaxValue, std::string& Description,
                               uint8_t& CharCase, uint8_t& Compression) {
  Name = Definition.FieldName;
  FieldType = BaseFieldType(Definition.DataType);
  // Stays 0 for types without a size of their own, the one value CheckFieldSize accepts for them.
  Size = 0;
  switch (Definition.DataType) {
    case dtString:
      Size = Definition.Length;
      if (Definition.SubType == sdtFixedChar) FieldType = ftFixedChar;
      else if (Definition.SubType == sdtGUID) FieldType = ftGuid;
      break;
    case dtBytes: case dtVarBytes:
      Size = Definition.Length;
      break;
    case dtBlob:
      // A sub-type outside 22..36 keeps the ftBlob of the base map.
      if (Definition.SubType >= 22 && Definition.SubType <= 36)
        FieldType = BlobFieldType(Definition.SubType);
      break;
    case dtInteger:
      if (Definition.SubType == sdtAutoInc) FieldType = ftAutoInc;
      break;
    case dtFloat:
      if (Definition.SubType == sdtMoney) FieldType = ftCurrency;
      break;
    case dtBCD:
      // For BCD the size carries the decimals, not the length: a definition with 4 decimals gives
      // Size 4.
      Size = Definition.Decimals;
      break;
    default:
      break;
  }
  Required = Definition.Required;
  DefaultValue = Definition.Default;
  MinValue = Definition.Minimum;
  MaxValue = Definition.Maximum;
  Description = Definition.Description;
  CharCase = Definition.CharCase;
  Compression = Definition.Compression;
  FieldNo = Definition.FieldNum;
}

// The qualified name picks the base class's search; unqualified, the call would find this method
// again and never end.
bool TKOLVEXStringList::FindUsingPartials(std::string_view S, int& Index) const {
  return TKOLVEXLocaleStringList::FindUsingPartials(S, Index);
}

bool TKOLVEXStringList::FindPartial(std::string_view S, int& Index,
                                    uint16_t PartialLength) const {
  return TKOLVEXLocaleStringList::FindPartial(S, Index, PartialLength);
}

}  // namespace kolvex::comp
