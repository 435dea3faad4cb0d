// Collections: ordered lists that own their items, report changes to their owner, and
// the named-item and definition collections that field and index definitions are.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/component.h"

namespace db {

class TCollection;
class TDataSet;
class TStrings;

class TCollectionItem : public TPersistent {
 public:
  TCollectionItem() = default;
  ~TCollectionItem() override = default;

  TCollection* Collection() const { return collection_; }
  // Position in the collection; setting it moves the item.
  int Index() const;
  void SetIndex(int value);
  // A number unique within the collection, kept when the item moves.
  int ID() const { return id_; }
  // The text a list of items shows; the class name when there is nothing better.
  virtual std::string DisplayName() const { return ClassName(); }
  std::string ClassName() const override { return "TCollectionItem"; }

 protected:
  // Reports a change of this item (or, with AllItems, of the whole collection) to the
  // collection.
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int id_ = 0;
};

class TCollection : public TPersistent {
 public:
  explicit TCollection(TPersistent* owner = nullptr) : owner_(owner) {}
  ~TCollection() override;

  int Count() const { return static_cast<int>(items_.size()); }
  TCollectionItem* Items(int index) const;
  // A new item at the end or at Index.
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  // Takes an item made by the caller; it must be of the kind NewItem makes.
  TCollectionItem* AddItem(std::unique_ptr<TCollectionItem> item, int index = -1);
  void Delete(int index);
  void Clear();
  TCollectionItem* FindItemID(int id) const;

  // Update() runs once at the outermost EndUpdate instead of after every change.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  TPersistent* Owner() const { return owner_; }
  void Assign(const TPersistent& source) override;
  std::string ClassName() const override { return "TCollection"; }

 protected:
  // Makes an item of the collection's kind.
  virtual std::unique_ptr<TCollectionItem> NewItem() = 0;
  // Called after a change outside BeginUpdate/EndUpdate; Item is null when the whole
  // collection changed.
  virtual void Update(TCollectionItem* item);
  enum TCollectionNotification { cnAdded, cnExtracting, cnDeleting };
  virtual void Notify(TCollectionItem* item, TCollectionNotification action);
  void Changed();

 private:
  friend class TCollectionItem;
  void MoveItem(int from, int to);

  TPersistent* owner_ = nullptr;
  std::vector<std::unique_ptr<TCollectionItem>> items_;
  int nextId_ = 0;
  int updateCount_ = 0;
};

// A collection whose owner is a component (for display names and error prefixes).
class TOwnedCollection : public TCollection {
 public:
  using TCollection::TCollection;
  std::string ClassName() const override { return "TOwnedCollection"; }
};

// An item with a name, unique within a definition collection.
class TNamedItem : public TCollectionItem {
 public:
  const std::string& Name() const { return name_; }
  // A name already used by another item of a definition collection raises
  // "Duplicate name '%s' in %s".
  virtual void SetName(const std::string& value);
  std::string DisplayName() const override { return name_.empty() ? ClassName() : name_; }
  std::string ClassName() const override { return "TNamedItem"; }

 protected:
  void SetNameQuiet(const std::string& value) { name_ = value; }

 private:
  std::string name_;
};

// The collection behind FieldDefs and IndexDefs: named items belonging to a dataset,
// with an Updated flag that says whether they reflect the dataset's current structure.
class TDefCollection : public TOwnedCollection {
 public:
  TDefCollection(TDataSet* dataSet, TPersistent* owner);

  TDataSet* DataSet() const { return dataSet_; }
  bool Updated() const { return updated_; }
  void SetUpdated(bool v) { updated_ = v; }
  // Names compare without regard to case; an empty name finds the first unnamed item.
  TNamedItem* Find(const std::string& name) const;
  int IndexOf(const std::string& name) const;
  void GetItemNames(TStrings& list) const;
  // Called with the item (or null) after every change.
  std::function<void(TCollectionItem*)> OnUpdate;
  std::string ClassName() const override { return "TDefCollection"; }

 protected:
  void Update(TCollectionItem* item) override;

 private:
  TDataSet* dataSet_;
  bool updated_ = false;
};

}  // namespace db
