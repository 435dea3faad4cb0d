// Lists of strings: the abstract list with its text forms (lines, comma text,
// name=value pairs) and file and stream transfer, and the string list that stores
// them, optionally sorted, with change events.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/component.h"

namespace db {

class TStream;

class TStrings : public TPersistent {
 public:
  // Number of strings and access by index; an index out of range raises
  // rtl::Exception "List index out of bounds (n)".
  virtual int Count() const = 0;
  virtual std::string Get(int index) const = 0;
  virtual void Put(int index, const std::string& s);
  virtual void* GetObject(int index) const;
  virtual void PutObject(int index, void* object);
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;

  std::string Strings(int index) const { return Get(index); }
  std::string operator[](int index) const { return Get(index); }
  void* Objects(int index) const { return GetObject(index); }

  // Adds at the end (a sorted list puts it in its place); returns the index.
  virtual int Add(const std::string& s);
  int AddObject(const std::string& s, void* object);
  void InsertObject(int index, const std::string& s, void* object);
  void AddStrings(const TStrings& strings);
  void Append(const std::string& s) { Add(s); }
  virtual void Move(int curIndex, int newIndex);
  virtual void Exchange(int index1, int index2);

  // The first index of S (compared without regard to case unless the list says
  // otherwise), or -1.
  virtual int IndexOf(const std::string& s) const;
  int IndexOfObject(const void* object) const;

  // Name=value pairs.
  char NameValueSeparator() const { return nameValueSeparator_; }
  void SetNameValueSeparator(char c) { nameValueSeparator_ = c; }
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  std::string Values(const std::string& name) const;
  // Sets the value of Name; an empty value removes the pair.
  void SetValue(const std::string& name, const std::string& value);
  int IndexOfName(const std::string& name) const;

  // Text: the strings each followed by LineBreak ("\n" unless set). SetText splits at
  // CR LF, CR or LF.
  std::string Text() const;
  virtual void SetText(const std::string& text);
  const std::string& LineBreak() const { return lineBreak_; }
  void SetLineBreak(const std::string& lb) { lineBreak_ = lb; }

  // Delimited forms: strings separated by Delimiter; a string holding a blank, the
  // delimiter or the quote character is quoted (quotes doubled). CommaText is the same
  // with "," and '"'. Reading splits at the delimiter and, unless StrictDelimiter, at
  // blanks too.
  std::string DelimitedText() const;
  void SetDelimitedText(const std::string& text);
  std::string CommaText() const;
  void SetCommaText(const std::string& text);
  char Delimiter() const { return delimiter_; }
  void SetDelimiter(char c) { delimiter_ = c; }
  char QuoteChar() const { return quoteChar_; }
  void SetQuoteChar(char c) { quoteChar_ = c; }
  bool StrictDelimiter() const { return strictDelimiter_; }
  void SetStrictDelimiter(bool v) { strictDelimiter_ = v; }

  // UTF-8 bytes; a byte-order mark is skipped when reading.
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

  // Change events are held back between BeginUpdate and the matching EndUpdate.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  bool Equals(const TStrings& other) const;
  void Assign(const TPersistent& source) override;
  std::string ClassName() const override { return "TStrings"; }

 protected:
  virtual void SetUpdateState(bool updating);
  virtual bool CompareCaseSensitive() const { return false; }
  [[noreturn]] void Error(int index) const;

 private:
  std::string QuotedIfNeeded(const std::string& s, char delimiter, char quote) const;

  int updateCount_ = 0;
  char nameValueSeparator_ = '=';
  char delimiter_ = ',';
  char quoteChar_ = '"';
  bool strictDelimiter_ = false;
  std::string lineBreak_ = "\n";
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TStrings {
 public:
  using TNotifyEvent = std::function<void(TStringList&)>;

  TStringList() = default;

  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Get(int index) const override;
  void Put(int index, const std::string& s) override;
  void* GetObject(int index) const override;
  void PutObject(int index, void* object) override;
  void Insert(int index, const std::string& s) override;
  void Delete(int index) override;
  void Clear() override;
  int Add(const std::string& s) override;
  void Exchange(int index1, int index2) override;
  int IndexOf(const std::string& s) const override;

  // Sorted lists keep their strings in order and refuse Insert and Put
  // ("Operation not allowed on sorted list").
  bool Sorted() const { return sorted_; }
  void SetSorted(bool v);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates d) { duplicates_ = d; }
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool v);
  // On a sorted list: whether S is present; Index is where it is or would go.
  bool Find(const std::string& s, int& index) const;
  virtual void Sort();
  void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

  std::string ClassName() const override { return "TStringList"; }

 protected:
  void SetUpdateState(bool updating) override;
  bool CompareCaseSensitive() const override { return caseSensitive_; }
  int CompareStrings(const std::string& a, const std::string& b) const;

 private:
  struct Item {
    std::string text;
    void* object = nullptr;
  };
  void Changing();
  void Changed();
  void InsertItem(int index, const std::string& s, void* object);

  std::vector<Item> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
  TDuplicates duplicates_ = dupIgnore;
};

}  // namespace db
