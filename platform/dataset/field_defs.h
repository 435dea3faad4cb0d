// Field and index definitions: what a dataset's columns and indexes are, before (or
// without) any field objects. A dataset fills them from its storage; the application
// fills them to describe a table to create.
#pragma once

#include <string>

#include "platform/dataset/collections.h"
#include "platform/dataset/field.h"
#include "platform/dataset/types.h"

namespace db {

class TFieldDefs;
class TIndexDefs;

class TFieldDef : public TNamedItem {
 public:
  int FieldNo() const { return fieldNo_; }
  void SetFieldNo(int v) { fieldNo_ = v; }
  TFieldType DataType() const { return dataType_; }
  // Stores the type and resets Size to the type's default size (strings 20, BCD 4,
  // bytes 16, GUID 38, others 0).
  virtual void SetDataType(TFieldType value);
  int Size() const { return size_; }
  virtual void SetSize(int value);
  int Precision() const { return precision_; }
  void SetPrecision(int v);
  TFieldAttributes Attributes() const { return attributes_; }
  virtual void SetAttributes(TFieldAttributes value);
  bool Required() const { return attributes_.Contains(faRequired); }
  virtual void SetRequired(bool value);
  bool InternalCalcField() const { return internalCalcField_; }
  void SetInternalCalcField(bool v) { internalCalcField_ = v; }

  // The class the owning dataset makes fields of this type with; null for none.
  TFieldClass FieldClass() const;
  // A field for this definition in the collection's dataset: size, name (FieldName or
  // the definition's), required and read-only from the attributes, fixed-length for
  // faFixed / ftFixedChar strings. "項目 '%s' の型がわかりません" when the type has no
  // field class.
  TField* CreateField(TComponent* owner, const std::string& fieldName = std::string());

  static int DefaultSize(TFieldType type);

  void Assign(const TPersistent& source) override;
  std::string ClassName() const override { return "TFieldDef"; }

 private:
  int fieldNo_ = 0;
  TFieldType dataType_ = ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  TFieldAttributes attributes_;
  bool internalCalcField_ = false;
};

class TFieldDefs : public TDefCollection {
 public:
  TFieldDefs(TDataSet* dataSet, TPersistent* owner) : TDefCollection(dataSet, owner) {}

  TFieldDef* Items(int index) const { return static_cast<TFieldDef*>(TCollection::Items(index)); }
  TFieldDef* operator[](int index) const { return Items(index); }
  TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(Add()); }
  // "項目名がありません" for an empty name.
  TFieldDef* Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false);
  using TCollection::Add;
  // "項目 '%s' が見つかりません" when absent.
  TFieldDef* Find(const std::string& name) const;
  // Refills the definitions from the dataset unless they are up to date.
  virtual void Update();
  using TCollection::Update;
  bool HiddenFields() const { return hiddenFields_; }
  void SetHiddenFields(bool v) { hiddenFields_ = v; }
  std::string ClassName() const override { return "TFieldDefs"; }

 protected:
  std::unique_ptr<TCollectionItem> NewItem() override { return std::make_unique<TFieldDef>(); }

 private:
  bool hiddenFields_ = false;
};

class TIndexDef : public TNamedItem {
 public:
  // The ";"-separated field list (empty for an expression index).
  const std::string& Fields() const { return fields_; }
  virtual void SetFields(const std::string& value);
  const std::string& DescFields() const { return descFields_; }
  virtual void SetDescFields(const std::string& value);
  const std::string& CaseInsFields() const { return caseInsFields_; }
  void SetCaseInsFields(const std::string& value);
  TIndexOptions Options() const { return options_; }
  virtual void SetOptions(TIndexOptions value);
  const std::string& Expression() const { return expression_; }
  void SetExpression(const std::string& value);
  const std::string& Source() const { return source_; }
  void SetSource(const std::string& v) { source_ = v; }
  std::string DisplayName() const override;

  void Assign(const TPersistent& source) override;
  std::string ClassName() const override { return "TIndexDef"; }

 protected:
  void SetFieldsQuiet(const std::string& v) { fields_ = v; }
  void SetDescFieldsQuiet(const std::string& v) { descFields_ = v; }
  void SetOptionsQuiet(TIndexOptions v) { options_ = v; }

 private:
  std::string fields_;
  std::string descFields_;
  std::string caseInsFields_;
  TIndexOptions options_;
  std::string expression_;
  std::string source_;
};

class TIndexDefs : public TDefCollection {
 public:
  TIndexDefs(TDataSet* dataSet, TPersistent* owner) : TDefCollection(dataSet, owner) {}

  TIndexDef* Items(int index) const { return static_cast<TIndexDef*>(TCollection::Items(index)); }
  TIndexDef* operator[](int index) const { return Items(index); }
  TIndexDef* AddIndexDef() { return static_cast<TIndexDef*>(Add()); }
  // "インデックス名 '%s' が重複しています" when the name (an empty one included) is taken.
  TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
  using TCollection::Add;
  // "インデックス '%s' が見つかりません" when absent.
  TIndexDef* Find(const std::string& name) const;
  // The first index whose field list equals Fields, else the first whose list begins
  // with Fields followed by ";" (names compared without regard to case); expression
  // indexes and, with CaseInsensitive, case-sensitive indexes are skipped. Null when
  // none; FindIndexForFields raises "項目 '%s' のインデックスを持っていません" instead.
  TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive);
  TIndexDef* FindIndexForFields(const std::string& fields);
  // Refreshes the definitions from the dataset.
  virtual void Update();
  using TCollection::Update;
  std::string ClassName() const override { return "TIndexDefs"; }

 protected:
  std::unique_ptr<TCollectionItem> NewItem() override { return std::make_unique<TIndexDef>(); }
};

// The names of a ";"-separated field list, blanks around each name removed.
std::vector<std::string> SplitFieldNames(const std::string& names);

}  // namespace db
