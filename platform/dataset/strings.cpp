// String lists and their text forms.
#include "platform/dataset/strings.h"

#include <algorithm>

#include "platform/dataset/db_errors.h"
#include "platform/dataset/streams.h"

namespace db {

// ---- TStrings

void TStrings::Put(int index, const std::string& s) {
  // Read before Delete, which discards the object along with the string. This default replaces by
  // delete and insert; TStringList edits in place instead.
  void* obj = GetObject(index);
  Delete(index);
  InsertObject(index, s, obj);
}

// The base stores no objects; a list that keeps them must override this and PutObject together.
void* TStrings::GetObject(int) const { return nullptr; }
void TStrings::PutObject(int, void*) {}

int TStrings::Add(const std::string& s) {
  int index = Count();
  Insert(index, s);
  return index;
}

int TStrings::AddObject(const std::string& s, void* object) {
  // Add decides the index, since a sorted list places the string by order instead of appending it.
  int index = Add(s);
  PutObject(index, object);
  return index;
}

void TStrings::InsertObject(int index, const std::string& s, void* object) {
  Insert(index, s);
  PutObject(index, object);
}

void TStrings::AddStrings(const TStrings& strings) {
  // Groups the additions into one change notification. The catch block keeps the update count
  // balanced, as a count left above zero would silence later notifications.
  BeginUpdate();
  try {
    for (int i = 0; i < strings.Count(); ++i) AddObject(strings.Get(i), strings.GetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  BeginUpdate();
  std::string s = Get(curIndex);
  void* obj = GetObject(curIndex);
  Delete(curIndex);
  // newIndex counts positions after the removal: moving 0 to 2 in A, B, C gives B, C, A.
  InsertObject(newIndex, s, obj);
  EndUpdate();
}

void TStrings::Exchange(int index1, int index2) {
  BeginUpdate();
  // Both strings and objects are copied first because the first Put overwrites one of them. Put
  // keeps the object of its slot, so the objects are swapped separately.
  std::string s1 = Get(index1), s2 = Get(index2);
  void* o1 = GetObject(index1);
  void* o2 = GetObject(index2);
  Put(index1, s2);
  PutObject(index1, o2);
  Put(index2, s1);
  PutObject(index2, o1);
  EndUpdate();
}

int TStrings::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i) {
    if (CompareCaseSensitive() ? Get(i) == s : SameText(Get(i), s)) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const void* object) const {
  // A null argument finds the first item without an object.
  for (int i = 0; i < Count(); ++i)
    if (GetObject(i) == object) return i;
  return -1;
}

std::string TStrings::Names(int index) const {
  std::string s = Get(index);
  // The first separator splits the line: with "=" as separator, "a=b=c" has the name "a" and the
  // value "b=c".
  size_t p = s.find(nameValueSeparator_);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStrings::ValueFromIndex(int index) const {
  std::string s = Get(index);
  size_t p = s.find(nameValueSeparator_);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

int TStrings::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    std::string s = Get(i);
    size_t p = s.find(nameValueSeparator_);
    // A line without a separator has no name and cannot match, even when its whole text equals the
    // name.
    if (p != std::string::npos && SameText(std::string_view(s).substr(0, p), name)) return i;
  }
  return -1;
}

std::string TStrings::Values(const std::string& name) const {
  int i = IndexOfName(name);
  // A missing name and an empty value both read as empty; IndexOfName tells them apart.
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStrings::SetValue(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  // An empty value removes the first entry of that name, or does nothing when there is none.
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line = name + nameValueSeparator_ + value;
  if (i < 0) Add(line); else Put(i, line);
}

std::string TStrings::Text() const {
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    out += Get(i);
    // The last line gets a break too. SetText adds no empty item for a final break, so the number
    // of lines survives a round trip.
    out += lineBreak_;
  }
  return out;
}

void TStrings::SetText(const std::string& text) {
  BeginUpdate();
  try {
    Clear();
    size_t start = 0, i = 0;
    while (i < text.size()) {
      char c = text[i];
      if (c == '\r' || c == '\n') {
        Add(text.substr(start, i - start));
        // CR followed by LF counts as one break, while two LFs in a row give an empty line:
        // "a\r\nb\n\nc" becomes a, b, an empty line and c.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = ++i;
      } else {
        ++i;
      }
    }
    // Only a last line without a break is left to add here.
    if (start < text.size()) Add(text.substr(start));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::QuotedIfNeeded(const std::string& s, char delimiter, char quote) const {
  // An empty string is written as a pair of quotes, so a list holding one empty item differs from
  // an empty list.
  bool needs = s.empty();
  for (char c : s) {
    // Outside strict mode the reader splits at blanks, so an item containing one needs quotes.
    if (c == delimiter || c == quote || (!strictDelimiter_ && static_cast<unsigned char>(c) <= ' ')) {
      needs = true;
      break;
    }
  }
  if (!needs) return s;
  std::string out(1, quote);
  for (char c : s) {
    out += c;
    // An inner quote is doubled, which SetDelimitedText folds back into one: a"b is written as
    // "a""b".
    if (c == quote) out += c;
  }
  out += quote;
  return out;
}

std::string TStrings::DelimitedText() const {
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) out += delimiter_;
    out += QuotedIfNeeded(Get(i), delimiter_, quoteChar_);
  }
  return out;
}

void TStrings::SetDelimitedText(const std::string& text) {
  // Outside strict mode blanks separate items just as the delimiter does: "a b,c" gives a, b and
  // c. In strict mode they belong to the item.
  auto isBlank = [&](char c) {
    return !strictDelimiter_ && c != '\0' && static_cast<unsigned char>(c) <= ' ';
  };
  BeginUpdate();
  try {
    Clear();
    size_t i = 0, n = text.size();
    while (i < n && isBlank(text[i])) ++i;
    while (i < n) {
      std::string item;
      if (text[i] == quoteChar_) {
        ++i;
        while (i < n) {
          if (text[i] == quoteChar_) {
            // A doubled quote is one literal quote; a single one closes the item. An unclosed item
            // runs to the end of the text.
            if (i + 1 < n && text[i + 1] == quoteChar_) {
              item += quoteChar_;
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          item += text[i++];
        }
      } else {
        while (i < n && text[i] != delimiter_ && !isBlank(text[i])) item += text[i++];
      }
      Add(item);
      while (i < n && isBlank(text[i])) ++i;
      // One delimiter is consumed per pass, so "a,,b" yields an empty item between a and b.
      if (i < n && text[i] == delimiter_) {
        ++i;
        while (i < n && isBlank(text[i])) ++i;
        if (i == n) Add(std::string());  // a trailing delimiter ends with an empty item
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::CommaText() const {
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) out += ',';
    out += QuotedIfNeeded(Get(i), ',', '"');
  }
  return out;
}

void TStrings::SetCommaText(const std::string& text) {
  // SetDelimitedText reads its settings from the fields, so they are switched for the call and
  // restored on both the normal and the exception path.
  char d = delimiter_, q = quoteChar_;
  bool strict = strictDelimiter_;
  delimiter_ = ',';
  quoteChar_ = '"';
  strictDelimiter_ = false;
  try {
    SetDelimitedText(text);
  } catch (...) {
    delimiter_ = d;
    quoteChar_ = q;
    strictDelimiter_ = strict;
    throw;
  }
  delimiter_ = d;
  quoteChar_ = q;
  strictDelimiter_ = strict;
}

void TStrings::LoadFromStream(TStream& stream) {
  std::string data = stream.ReadAll();
  // Drops a UTF-8 byte order mark, which would otherwise become part of the first line. The casts
  // matter where char is signed, since 0xEF would compare as negative.
  if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xEF &&
      static_cast<unsigned char>(data[1]) == 0xBB && static_cast<unsigned char>(data[2]) == 0xBF)
    data.erase(0, 3);
  SetText(data);
}

void TStrings::SaveToStream(TStream& stream) const {
  std::string data = Text();
  stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

void TStrings::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TStrings::SaveToFile(const std::string& fileName) const {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

void TStrings::BeginUpdate() {
  // Only the outermost call signals, so the AddStrings nested inside Assign adds no notifications
  // of its own.
  if (updateCount_++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  // A surplus EndUpdate is ignored and cannot drive the count below zero.
  if (updateCount_ > 0 && --updateCount_ == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

bool TStrings::Equals(const TStrings& other) const {
  if (Count() != other.Count()) return false;
  // Compares exactly and in order, whatever the list's case setting; objects are not compared.
  for (int i = 0; i < Count(); ++i)
    if (Get(i) != other.Get(i)) return false;
  return true;
}

void TStrings::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TStrings*>(&source)) {
    // Clear would otherwise empty the source before it is copied.
    if (src == this) return;
    BeginUpdate();
    try {
      Clear();
      nameValueSeparator_ = src->nameValueSeparator_;
      delimiter_ = src->delimiter_;
      quoteChar_ = src->quoteChar_;
      strictDelimiter_ = src->strictDelimiter_;
      AddStrings(*src);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(source);
}

void TStrings::Error(int index) const {
  // Callers use the index right after this call, so it must not return.
  throw rtl::Exception(FormatMessage(SListIndexError, {std::to_string(index)}));
}

// ---- TStringList

std::string TStringList::Get(int index) const {
  if (index < 0 || index >= Count()) Error(index);
  return items_[index].text;
}

void TStringList::Put(int index, const std::string& s) {
  // Positions in a sorted list follow from the text, so Put and Insert are refused and strings
  // enter through Add.
  if (sorted_) throw rtl::Exception(SSortedListError);
  if (index < 0 || index >= Count()) Error(index);
  Changing();
  items_[index].text = s;
  Changed();
}

void* TStringList::GetObject(int index) const {
  if (index < 0 || index >= Count()) Error(index);
  return items_[index].object;
}

void TStringList::PutObject(int index, void* object) {
  if (index < 0 || index >= Count()) Error(index);
  Changing();
  items_[index].object = object;
  Changed();
}

void TStringList::Insert(int index, const std::string& s) {
  if (sorted_) throw rtl::Exception(SSortedListError);
  // An index equal to Count() is valid and appends.
  if (index < 0 || index > Count()) Error(index);
  InsertItem(index, s, nullptr);
}

void TStringList::InsertItem(int index, const std::string& s, void* object) {
  // Checks neither the range nor the order; the callers must have done so.
  Changing();
  items_.insert(items_.begin() + index, Item{s, object});
  Changed();
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) Error(index);
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list raises no change events.
  if (items_.empty()) return;
  Changing();
  items_.clear();
  Changed();
}

int TStringList::Add(const std::string& s) {
  if (!sorted_) {
    int index = Count();
    InsertItem(index, s, nullptr);
    return index;
  }
  int index = 0;
  // Find sets index to the insertion point even when nothing matches. With dupAccept, an equal
  // string goes in before the first of its equals. The duplicates setting has no effect on an
  // unsorted list.
  if (Find(s, index)) {
    if (duplicates_ == dupIgnore) return index;
    if (duplicates_ == dupError) throw rtl::Exception(SDuplicateString);
  }
  InsertItem(index, s, nullptr);
  return index;
}

void TStringList::Exchange(int index1, int index2) {
  // Both indexes are checked before Changing, so a bad one raises without firing OnChanging.
  if (index1 < 0 || index1 >= Count()) Error(index1);
  if (index2 < 0 || index2 >= Count()) Error(index2);
  Changing();
  std::swap(items_[index1], items_[index2]);
  Changed();
}

int TStringList::IndexOf(const std::string& s) const {
  if (!sorted_) return TStrings::IndexOf(s);
  int index = 0;
  return Find(s, index) ? index : -1;
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
  if (caseSensitive_) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  return CompareText(a, b);
}

bool TStringList::Find(const std::string& s, int& index) const {
  // Binary search for the first string not below S.
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    // Needs the items in CompareStrings order. With dupAccept the search goes on to the left of a
    // match: "b" in a, b, b, c hits 1, then tests 0 and ends at 1.
    int mid = (lo + hi) / 2;
    int c = CompareStrings(items_[mid].text, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Without accepted duplicates one match is enough; hi is already below mid, so this ends
        // the loop with lo on the match.
        if (duplicates_ != dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TStringList::SetSorted(bool v) {
  if (sorted_ == v) return;
  // Existing items are ordered before the flag lets IndexOf and Add rely on binary search. Turning
  // sorting off leaves the order as it is.
  if (v) Sort();
  sorted_ = v;
}

void TStringList::SetCaseSensitive(bool v) {
  if (caseSensitive_ == v) return;
  // Changed before sorting because CompareStrings reads it.
  caseSensitive_ = v;
  if (sorted_) Sort();
}

void TStringList::Sort() {
  CustomSort([](const TStringList& list, int a, int b) {
    return list.CompareStrings(list.items_[a].text, list.items_[b].text);
  });
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
  if (items_.size() < 2) return;
  Changing();
  // Sort an index permutation with the caller's comparison of positions, then apply it.
  std::vector<int> order(items_.size());
  // The comparison receives positions, so the items must stay put while sorting. For C, A, B the
  // order becomes 1, 2, 0.
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // Stable, so items that compare equal keep their relative order.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  // Strings are moved out only after the last comparison has read them.
  for (int i : order) sorted.push_back(std::move(items_[i]));
  items_ = std::move(sorted);
  Changed();
}

void TStringList::SetUpdateState(bool updating) {
  // Fires once at each end of an outermost update block, in place of the events that Changing and
  // Changed hold back meanwhile.
  if (updating) {
    if (OnChanging) OnChanging(*this);
  } else {
    if (OnChange) OnChange(*this);
  }
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(*this);
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(*this);
}

}  // namespace db
