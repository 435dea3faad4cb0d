// Collections, named items and definition collections.
#include "platform/dataset/collections.h"

#include "platform/dataset/db_errors.h"
#include "platform/dataset/strings.h"

namespace db {

// ---- TCollectionItem

int TCollectionItem::Index() const {
  if (!collection_) return -1;
  // The position is searched for rather than stored, so inserts, deletes and moves have no index
  // to keep in step.
  for (int i = 0; i < collection_->Count(); ++i)
    if (collection_->items_[i].get() == this) return i;
  return -1;
}

void TCollectionItem::SetIndex(int value) {
  // An item outside a collection gives -1 here and is left alone; MoveItem clamps a value out of
  // range.
  int cur = Index();
  if (cur >= 0 && cur != value) collection_->MoveItem(cur, value);
}

void TCollectionItem::Changed(bool allItems) {
  // Nothing is reported while an update is open; the outermost EndUpdate then reports the whole
  // collection with null.
  if (collection_ && collection_->updateCount_ == 0)
    collection_->Update(allItems ? nullptr : this);
}

// ---- TCollection

TCollection::~TCollection() {
  // Items are destroyed without notifications: the owner may already be half gone.
  items_.clear();
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count())
    throw rtl::Exception(FormatMessage(SListIndexError, {std::to_string(index)}));
  return items_[index].get();
}

TCollectionItem* TCollection::Add() { return AddItem(NewItem(), -1); }

TCollectionItem* TCollection::Insert(int index) { return AddItem(NewItem(), index); }

TCollectionItem* TCollection::AddItem(std::unique_ptr<TCollectionItem> item, int index) {
  // An index out of range, such as the -1 from Add, appends.
  if (index < 0 || index > Count()) index = Count();
  TCollectionItem* raw = item.get();
  raw->collection_ = this;
  // Ids come from a counter that deletions don't lower, so a removed item's id is not handed out
  // again by later additions.
  raw->id_ = nextId_++;
  items_.insert(items_.begin() + index, std::move(item));
  Notify(raw, cnAdded);
  Changed();
  return raw;
}

void TCollection::Delete(int index) {
  TCollectionItem* item = Items(index);
  // Notify comes before the erase, which destroys the item; a bad index has already raised in
  // Items.
  Notify(item, cnDeleting);
  items_.erase(items_.begin() + index);
  Changed();
}

void TCollection::Clear() {
  if (items_.empty()) return;
  // Holds back reports so that emptying the collection gives one Update; an already empty
  // collection gives none.
  BeginUpdate();
  try {
    while (!items_.empty()) {
      Notify(items_.back().get(), cnDeleting);
      items_.pop_back();
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (const auto& item : items_)
    if (item->id_ == id) return item.get();
  return nullptr;
}

void TCollection::BeginUpdate() { ++updateCount_; }

void TCollection::EndUpdate() {
  // A call without a matching BeginUpdate is ignored, so the count can't go negative.
  if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

void TCollection::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TCollection*>(&source)) {
    // Assigning to itself would otherwise clear the source before copying it.
    if (src == this) return;
    BeginUpdate();
    try {
      Clear();
      // Items are made by this collection's own NewItem and get new ids; only what the item's
      // Assign copies comes across.
      for (const auto& item : src->items_) Add()->Assign(*item);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(source);
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Changed() {
  if (updateCount_ == 0) Update(nullptr);
}

void TCollection::MoveItem(int from, int to) {
  if (to < 0) to = 0;
  if (to >= Count()) to = Count() - 1;
  auto item = std::move(items_[from]);
  items_.erase(items_.begin() + from);
  // The target is the position after removal: moving 0 to 2 in A, B, C gives B, C, A.
  items_.insert(items_.begin() + to, std::move(item));
  Changed();
}

// ---- TNamedItem

void TNamedItem::SetName(const std::string& value) {
  if (value == name_) return;
  // A change of case only skips the search, which ignores case and would find this item itself.
  // Empty names may repeat.
  if (!value.empty() && !SameText(value, name_)) {
    if (auto* defs = dynamic_cast<TDefCollection*>(Collection()); defs && defs->IndexOf(value) >= 0)
      DatabaseErrorFmt(SDuplicateName, {value, defs->ClassName()});
  }
  name_ = value;
  Changed(false);
}

// ---- TDefCollection

TDefCollection::TDefCollection(TDataSet* dataSet, TPersistent* owner)
    : TOwnedCollection(owner), dataSet_(dataSet) {}

int TDefCollection::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    // The cast is unchecked, so NewItem and AddItem must supply only TNamedItem kinds.
    auto* item = static_cast<TNamedItem*>(Items(i));
    if (SameText(item->Name(), name)) return i;
  }
  return -1;
}

TNamedItem* TDefCollection::Find(const std::string& name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : static_cast<TNamedItem*>(Items(i));
}

void TDefCollection::GetItemNames(TStrings& list) const {
  list.BeginUpdate();
  try {
    list.Clear();
    for (int i = 0; i < Count(); ++i) {
      auto* item = static_cast<TNamedItem*>(Items(i));
      // Unnamed items are skipped, so a position in the list may differ from the item's index.
      if (!item->Name().empty()) list.Add(item->Name());
    }
  } catch (...) {
    list.EndUpdate();
    throw;
  }
  list.EndUpdate();
}

void TDefCollection::Update(TCollectionItem* item) {
  if (OnUpdate) OnUpdate(item);
}

}  // namespace db
