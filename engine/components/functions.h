// The declarations of the application's own functions for filter and SQL expressions:
// TKOLVEXFunctions of TKOLVEXFunction items, each a name, a result type and a list of
// parameter types. When the engine starts it asks the engine instance's collection to
// pack them into its definitions (PackFunctions); a call of such a function during
// evaluation goes to the engine component's OnCustomFunction event. The declarations may
// change only while the engine is not active.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/sessions/custom_functions.h"
#include "platform/dataset/collections.h"
#include "platform/dataset/types.h"

namespace kolvex::comp {

class TKOLVEXFunctions;
class TKOLVEXFunctionParams;

// "Cannot perform this operation when the engine is active" while it is.
void CheckEngineInactive();

// The engine keeps at most this many function definitions, each with at most
// TKOLVEXFunctionDefinition::MaxParams parameters.
inline constexpr int kMaxCustomFunctions = 1023;

class TKOLVEXFunctionParam : public db::TCollectionItem {
 public:
  db::TFieldType DataType() const { return FDataType; }
  void SetDataType(db::TFieldType Value);
  void Assign(const db::TPersistent& Source) override;
  std::string ClassName() const override { return "TKOLVEXFunctionParam"; }

 private:
  db::TFieldType FDataType = db::ftUnknown;
};

class TKOLVEXFunctionParams : public db::TOwnedCollection {
 public:
  explicit TKOLVEXFunctionParams(db::TPersistent* Owner = nullptr) : db::TOwnedCollection(Owner) {}
  TKOLVEXFunctionParam* Items(int Index) const {
    return static_cast<TKOLVEXFunctionParam*>(db::TCollection::Items(Index));
  }
  TKOLVEXFunctionParam* CreateFunctionParam(db::TFieldType DataType);
  // Same count and, pairwise, the same data type.
  bool IsEqual(const TKOLVEXFunctionParams& Value) const;
  void Assign(const db::TPersistent& Source) override;
  std::string ClassName() const override { return "TKOLVEXFunctionParams"; }

 protected:
  void AssignTo(db::TPersistent& Dest) const override;
  std::unique_ptr<db::TCollectionItem> NewItem() override {
    return std::make_unique<TKOLVEXFunctionParam>();
  }
};

class TKOLVEXFunction : public db::TCollectionItem {
 public:
  TKOLVEXFunction();

  // The first item of this name in the collection (this item without one).
  TKOLVEXFunction* FunctionRef() const;
  const std::string& Name() const { return FunctionRef()->FName; }
  void SetName(const std::string& Value);
  db::TFieldType ResultType() const { return FunctionRef()->FResultType; }
  void SetResultType(db::TFieldType Value);
  TKOLVEXFunctionParams& Params() const { return *FunctionRef()->FFunctionParams; }
  void SetParams(const TKOLVEXFunctionParams& Value);

  void Assign(const db::TPersistent& Source) override;
  std::string DisplayName() const override {
    return FName.empty() ? db::TCollectionItem::DisplayName() : FName;
  }
  std::string ClassName() const override { return "TKOLVEXFunction"; }

 private:
  friend class TKOLVEXFunctions;
  mutable TKOLVEXFunction* FFunctionRef = nullptr;
  std::string FName;
  db::TFieldType FResultType = db::ftUnknown;
  std::unique_ptr<TKOLVEXFunctionParams> FFunctionParams;
};

class TKOLVEXFunctions : public db::TOwnedCollection {
 public:
  explicit TKOLVEXFunctions(db::TPersistent* Owner = nullptr) : db::TOwnedCollection(Owner) {}

  // The item at Index as lookups see it (through its FunctionRef).
  TKOLVEXFunction* Items(int Index) const { return RawItems(Index)->FunctionRef(); }
  TKOLVEXFunction* RawItems(int Index) const {
    return static_cast<TKOLVEXFunction*>(db::TCollection::Items(Index));
  }
  TKOLVEXFunction* CreateFunction(db::TFieldType ResultType, const std::string& FunctionName);
  // The first item of that name, case-insensitive; null when none.
  TKOLVEXFunction* FindFunction(const std::string& Value) const;
  // "Function '%s' not found" when there is none.
  TKOLVEXFunction* FunctionByName(const std::string& Value) const;
  // Same count and, pairwise, the same name and result type.
  bool IsEqual(const TKOLVEXFunctions& Value) const;

  // One newly allocated definition per item, in order. "No function result type for
  // function '%s'", "Function parameter data type missing for function '%s'", and more
  // than kMaxCustomFunctions functions or more than 64 parameters of one function are
  // refused with a database error before anything is handed out.
  std::vector<std::unique_ptr<TKOLVEXFunctionDefinition>> PackFunctions() const;

  void Assign(const db::TPersistent& Source) override;
  std::string ClassName() const override { return "TKOLVEXFunctions"; }

 protected:
  void AssignTo(db::TPersistent& Dest) const override;
  void Update(db::TCollectionItem* Item) override;
  std::unique_ptr<db::TCollectionItem> NewItem() override {
    return std::make_unique<TKOLVEXFunction>();
  }

 private:
  friend class TKOLVEXFunction;
  void ClearFunctionRefs() const;
};

}  // namespace kolvex::comp
