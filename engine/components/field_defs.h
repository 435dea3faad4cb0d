// Field definitions of a table component: what FieldDefs holds before CreateTable and
// after the table's structure was read, with the engine's extra column properties
// (default, limits, description, case rule, compression), and the conversion of one
// definition into the engine's field definition record.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/storage/field_def.h"
#include "platform/dataset/field_defs.h"

namespace kolvex::comp {

class TKOLVEXTable;
class TKOLVEXFieldDefs;

class TKOLVEXFieldDef : public db::TFieldDef {
 public:
  // Stores the size, then checks the pair (type, size) when both are set.
  void SetSize(int Value) override;

  const std::string& GetDefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(const std::string& Value);
  const std::string& GetMinValue() const { return FMinValue; }
  void SetMinValue(const std::string& Value);
  const std::string& GetMaxValue() const { return FMaxValue; }
  void SetMaxValue(const std::string& Value);
  const std::string& GetDescription() const { return FDescription; }
  void SetDescription(const std::string& Value);
  db::TFieldCharCase GetCharCase() const { return FCharCase; }
  void SetCharCase(db::TFieldCharCase Value);
  uint8_t GetCompression() const { return FCompression; }
  void SetCompression(uint8_t Value);

  // From a platform definition: number, name, type, size, attributes; from another of
  // these also the engine's properties. One collection update either way.
  void Assign(const db::TPersistent& Source) override;
  // Fills a platform definition (precision 0, not internally calculated).
  void AssignTo(db::TFieldDef& Dest) const;
  using db::TPersistent::AssignTo;

  std::string ClassName() const override { return "TKOLVEXFieldDef"; }

 private:
  std::string FDefaultValue, FMinValue, FMaxValue, FDescription;
  db::TFieldCharCase FCharCase = db::fcNoChange;
  uint8_t FCompression = 0;
};

// The field definitions of one table. Update refreshes them from the table's structure.
class TKOLVEXFieldDefs : public db::TFieldDefs {
 public:
  explicit TKOLVEXFieldDefs(TKOLVEXTable* Table);

  TKOLVEXFieldDef* Items(int Index) const {
    return static_cast<TKOLVEXFieldDef*>(db::TCollection::Items(Index));
  }
  TKOLVEXFieldDef* operator[](int Index) const { return Items(Index); }
  TKOLVEXFieldDef* AddFieldDef() { return static_cast<TKOLVEXFieldDef*>(db::TCollection::Add()); }
  TKOLVEXFieldDef* InsertFieldDef(int InsertPos) {
    return static_cast<TKOLVEXFieldDef*>(db::TCollection::Insert(InsertPos));
  }
  // "項目名がありません" for an empty name; an item that fails is removed again.
  TKOLVEXFieldDef* Add(const std::string& Name, db::TFieldType DataType, int Size = 0,
                       bool Required = false, const std::string& DefaultValue = "",
                       const std::string& MinValue = "", const std::string& MaxValue = "",
                       const std::string& Description = "",
                       db::TFieldCharCase CharCase = db::fcNoChange, uint8_t Compression = 0);
  TKOLVEXFieldDef* Add(int FieldNo, const std::string& Name, db::TFieldType DataType, int Size = 0,
                       bool Required = false, const std::string& DefaultValue = "",
                       const std::string& MinValue = "", const std::string& MaxValue = "",
                       const std::string& Description = "",
                       db::TFieldCharCase CharCase = db::fcNoChange, uint8_t Compression = 0);
  TKOLVEXFieldDef* Insert(int InsertPos, const std::string& Name, db::TFieldType DataType,
                          int Size = 0, bool Required = false, const std::string& DefaultValue = "",
                          const std::string& MinValue = "", const std::string& MaxValue = "",
                          const std::string& Description = "",
                          db::TFieldCharCase CharCase = db::fcNoChange, uint8_t Compression = 0);
  TKOLVEXFieldDef* Insert(int InsertPos, int FieldNo, const std::string& Name,
                          db::TFieldType DataType, int Size = 0, bool Required = false,
                          const std::string& DefaultValue = "", const std::string& MinValue = "",
                          const std::string& MaxValue = "", const std::string& Description = "",
                          db::TFieldCharCase CharCase = db::fcNoChange, uint8_t Compression = 0);
  // "項目 '%s' が見つかりません" when absent.
  TKOLVEXFieldDef* Find(const std::string& Name) const;
  // Refreshes the table's platform definitions and these with them.
  void Update() override;

  TKOLVEXTable* Table() const { return FTable; }
  std::string ClassName() const override { return "TKOLVEXFieldDefs"; }

 protected:
  std::unique_ptr<db::TCollectionItem> NewItem() override;

 private:
  TKOLVEXFieldDef* AddAt(int InsertPos, int FieldNo, const std::string& Name,
                         db::TFieldType DataType, int Size, bool Required,
                         const std::string& DefaultValue, const std::string& MinValue,
                         const std::string& MaxValue, const std::string& Description,
                         db::TFieldCharCase CharCase, uint8_t Compression);
  TKOLVEXTable* FTable;
};

// The engine's definition of a field: name cut to 60 bytes and the texts to 100, each on
// a character boundary; type and sub-type from the type map; length or decimals.
TKOLVEXFieldDefinition BuildEngineFieldDefinition(const TKOLVEXFieldDef& Def, uint16_t FieldNo);

// The engine type and sub-type of a platform field type (0, 0 when it has none).
void FieldTypeToEngineType(db::TFieldType Type, uint8_t& DataType, uint8_t& SubType);

// The leading part of Text of at most MaxBytes bytes that ends on a character boundary.
std::string CutText(const std::string& Text, size_t MaxBytes);

}  // namespace kolvex::comp
