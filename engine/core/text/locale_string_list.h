// A sorted list of UTF-8 strings, each with an object value, ordered and searched by
// a locale, case-insensitively; adding a string it already holds stores nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex {

class TKOLVEXLocaleStringList {
 public:
  TKOLVEXLocaleStringList() = default;
  virtual ~TKOLVEXLocaleStringList() = default;

  int32_t GetLocaleID() const { return FLocaleID; }
  // Existing items keep their order; call Sort to order them by the new locale.
  void SetLocaleID(int32_t Value) { FLocaleID = Value; }

  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& Strings(int Index) const { return FItems[Index].Text; }
  intptr_t Objects(int Index) const { return FItems[Index].Object; }
  void SetObject(int Index, intptr_t Object) { FItems[Index].Object = Object; }
  void SetCapacity(int Capacity) { FItems.reserve(static_cast<size_t>(Capacity)); }
  int Capacity() const { return static_cast<int>(FItems.capacity()); }

  // Inserts S at its sorted place and returns its index; when an equal string is
  // already there, returns that item's index and stores nothing.
  int Add(std::string_view S) { return AddObject(S, 0); }
  int AddObject(std::string_view S, intptr_t Object);
  void Delete(int Index) { FItems.erase(FItems.begin() + Index); }
  void Clear() { FItems.clear(); }
  // Index of the item equal to S, -1 when there is none.
  int IndexOf(std::string_view S) const;

  // Binary searches: true when found; Index is the item's index or where S would go.
  virtual bool Find(std::string_view S, int& Index) const;
  // Items ending in "*" match every string that begins with the text before the "*".
  virtual bool FindUsingPartials(std::string_view S, int& Index) const;
  // Compares only the first PartialLength bytes (never splitting a character under a
  // locale); the search starts at the incoming Index.
  virtual bool FindPartial(std::string_view S, int& Index, uint16_t PartialLength) const;
  virtual void Sort();

 private:
  struct Item {
    std::string Text;
    intptr_t Object = 0;
  };
  enum class Mode { Whole, Partials, Prefix };
  bool Search(std::string_view S, int& Index, Mode M, uint16_t PartialLength) const;

  std::vector<Item> FItems;
  int32_t FLocaleID = 0;
};

// Missing lists: equal when both are missing. Otherwise equal when the counts agree and
// each item equals the item at the same position (case-insensitive, under LocaleID).
bool LocaleStringListsEqual(int32_t LocaleID, const TKOLVEXLocaleStringList* List1,
                            const TKOLVEXLocaleStringList* List2);

}  // namespace kolvex
