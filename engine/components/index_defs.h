// Index definitions of a table component, and their conversion to and from the
// engine's index definition record (key fields resolved through the table's FieldDefs;
// "RecordID" and "RecordHash" are the system fields 65535 and 65534).
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/storage/index_definition.h"
#include "platform/dataset/field_defs.h"

namespace kolvex::comp {

class TKOLVEXTable;
class TKOLVEXFieldDefs;

enum TIndexCompression { icNone, icDuplicateByte, icTrailingByte, icFull };

class TKOLVEXIndexDef : public db::TIndexDef {
 public:
  // Clears ixExpression and stores the list.
  void SetFields(const std::string& Value) override;
  // A new non-empty list adds ixDescending (an empty one leaves it).
  void SetDescFields(const std::string& Value) override;
  // ixDescending without descending fields makes every field descending.
  void SetOptions(db::TIndexOptions Value) override;
  TIndexCompression GetCompression() const { return FCompression; }
  void SetCompression(TIndexCompression Value);
  bool GetNoKeyStatistics() const { return FNoKeyStatistics; }
  void SetNoKeyStatistics(bool Value);

  // From a platform definition: name, fields, descending fields, options (compression
  // icNone, statistics kept); from another of these everything.
  void Assign(const db::TPersistent& Source) override;
  void AssignTo(db::TIndexDef& Dest) const;
  using db::TPersistent::AssignTo;
  std::string ClassName() const override { return "TKOLVEXIndexDef"; }

 private:
  TIndexCompression FCompression = icNone;
  bool FNoKeyStatistics = false;
};

class TKOLVEXIndexDefs : public db::TIndexDefs {
 public:
  explicit TKOLVEXIndexDefs(TKOLVEXTable* Table);

  TKOLVEXIndexDef* Items(int Index) const {
    return static_cast<TKOLVEXIndexDef*>(db::TCollection::Items(Index));
  }
  TKOLVEXIndexDef* operator[](int Index) const { return Items(Index); }
  TKOLVEXIndexDef* AddIndexDef() { return static_cast<TKOLVEXIndexDef*>(db::TCollection::Add()); }
  // "インデックス名 '%s' が重複しています" when the name (an empty one included) is taken.
  TKOLVEXIndexDef* Add(const std::string& Name, const std::string& Fields, db::TIndexOptions Options,
                       const std::string& DescFields = "", TIndexCompression Compression = icNone,
                       bool NoKeyStatistics = false);
  // "インデックス '%s' が見つかりません" when absent.
  TKOLVEXIndexDef* Find(const std::string& Name) const;
  TKOLVEXIndexDef* GetIndexForFields(const std::string& Fields, bool CaseInsensitive) {
    return static_cast<TKOLVEXIndexDef*>(db::TIndexDefs::GetIndexForFields(Fields, CaseInsensitive));
  }
  TKOLVEXIndexDef* FindIndexForFields(const std::string& Fields) {
    return static_cast<TKOLVEXIndexDef*>(db::TIndexDefs::FindIndexForFields(Fields));
  }

  TKOLVEXTable* Table() const { return FTable; }
  std::string ClassName() const override { return "TKOLVEXIndexDefs"; }

 protected:
  std::unique_ptr<db::TCollectionItem> NewItem() override;

 private:
  TKOLVEXTable* FTable;
};

// The engine's definition of an index over FieldDefs' fields. An unknown field name
// fails with "項目 '%s' が見つかりません"; at most 128 key fields are taken.
TKOLVEXIndexDefinition BuildEngineIndexDefinition(const TKOLVEXFieldDefs& FieldDefs,
                                                  const std::string& Name,
                                                  const std::string& Fields,
                                                  db::TIndexOptions Options,
                                                  const std::string& DescFields,
                                                  TIndexCompression Compression,
                                                  bool NoKeyStatistics);

// The parts of an engine index definition; Position 0 is the primary index. A key field
// number beyond FieldDefs is left out of the lists.
void ReadEngineIndexDefinition(const TKOLVEXFieldDefs& FieldDefs,
                               const TKOLVEXIndexDefinition& Definition, int Position,
                               std::string& Name, std::string& Fields, db::TIndexOptions& Options,
                               std::string& DescFields, TIndexCompression& Compression,
                               bool& NoKeyStatistics);

}  // namespace kolvex::comp
