// The conversions between the engine's own codes and the dataset framework's types that
// every component relies on: field type, size and attributes of a stored field
// definition, statement kinds, and the rights sets of a server's users; plus the sorted
// word list that full-text word building fills.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/storage/field_def.h"
#include "engine/core/text/locale_string_list.h"
#include "platform/dataset/types.h"

namespace kolvex::comp {

// The kind of an SQL statement as components report it. The order is the framework's;
// ConvertStatementType maps the engine's own numbering onto it.
enum TSQLStatementType {
  stUnknown, stSelect, stInsert, stUpdate, stDelete, stCreateTable, stCreateIndex,
  stAlterTable, stEmptyTable, stOptimizeTable, stExportTable, stImportTable, stVerifyTable,
  stRepairTable, stUpgradeTable, stDropIndex, stDropTable, stRenameTable,
  stStartTransaction, stRollbackTransaction, stCommitTransaction, stBackup, stRestore
};

// Engine statement kind (0..22, anything else unknown) to the component enumeration.
TSQLStatementType ConvertStatementType(uint8_t Kind);

// Bit i of the engine's rights word is element i.
enum TDatabaseRight {
  drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop, drRename, drMaintain,
  drBackup, drRestore
};
using TDatabaseRights = db::SetOf<TDatabaseRight>;
enum TProcedureRight { prExecute };
using TProcedureRights = db::SetOf<TProcedureRight>;

// Bits above drRestore (10) are dropped; likewise above prExecute (0).
TDatabaseRights EngineRightsToDatabaseRights(uint16_t Bits);
uint16_t DatabaseRightsToEngineRights(TDatabaseRights Rights);
TProcedureRights EngineRightsToProcedureRights(uint8_t Bits);
uint8_t ProcedureRightsToEngineRights(TProcedureRights Rights);

// Raises the database error "項目の大きさが不正です" when Size does not suit the type:
// texts and byte strings take 1..512, BCD 0..32 (its decimals), every other type 0.
void CheckFieldSize(db::TFieldType FieldType, uint16_t Size);

// The values a component field definition of an open table or result set is made of.
// Size is the length of texts and byte strings, the decimals of a BCD, else 0.
void FieldDefinitionToFieldDef(const TKOLVEXFieldDefinition& Definition, int& FieldNo,
                               std::string& Name, db::TFieldType& FieldType, uint16_t& Size,
                               bool& Required, std::string& DefaultValue, std::string& MinValue,
                               std::string& MaxValue, std::string& Description,
                               uint8_t& CharCase, uint8_t& Compression);

// The locale-ordered, case-insensitive word list of full-text word building. It adds
// nothing to the engine's list; the two partial searches are its own entry points so
// that a component-level list can be told apart and refined later.
class TKOLVEXStringList : public TKOLVEXLocaleStringList {
 public:
  bool FindUsingPartials(std::string_view S, int& Index) const override;
  bool FindPartial(std::string_view S, int& Index, uint16_t PartialLength) const override;
};

}  // namespace kolvex::comp
