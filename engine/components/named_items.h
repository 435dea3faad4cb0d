// Items of a component's collection that share a name share one set of settings: every
// item defers to the first item of its name in the list.
#pragma once

#include <string>

#include "platform/dataset/db_errors.h"

namespace kolvex::comp {

// The first item of List (case ignored) named like Self and placed before it, else Self.
// NameOf reads an item's own name; List may be null (an item outside any list).
template <class List, class Item, class NameOf>
Item* FirstItemOfName(Item* Self, const List* Items, NameOf NameOfItem) {
  const std::string& name = NameOfItem(Self);
  if (Items == nullptr || name.empty()) return Self;
  for (int i = 0; i < Items->Count(); ++i) {
    Item* item = Items->RawItems(i);
    if (item == Self) break;
    if (db::SameText(NameOfItem(item), name)) return item;
  }
  return Self;
}

}  // namespace kolvex::comp
