// What the files of the calculation module share: the edition groups its steps branch
// on, and small helpers over the work tables' fields. Internal to U_Calc1*.cpp.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "app/aggregate/U_Calc1.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/dataset/variant.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace app::calc1 {

using kolvex::comp::TKOLVEXTable;

// The members of a summary department, in the order their lines are gathered.
inline constexpr const char* kMembersSQL = " Select * From bumon Where (F1=1) and (F11=1) Order By code ";

// What the postings tell when a line cannot be posted.
inline constexpr const char* kBadSubAccount =
    "補助科目コードに不正がありましたので、この処理を終了して伝票入力画面に入って\"伝票点検\"で"
    "確認してください。";
inline constexpr const char* kBadFundLineHead = "伝票番号";
inline constexpr const char* kBadFundLineSub = "枝番";
inline constexpr const char* kBadFundLineTail =
    "には不正な伝票が含まれていますので、資金収支の集計がうまくできません。";

// A table of the "BBB" session the caller opens and closes itself.
inline std::unique_ptr<TKOLVEXTable> NewTable(const char* Database, const char* Name) {
  auto t = std::make_unique<TKOLVEXTable>();
  t->SetSessionName("BBB");
  t->SetDatabaseName(Database);
  t->SetTableName(Name);
  return t;
}

// Drops T when it exists and gives it the year journal's seventeen columns (texts widened),
// ready for the caller's indexes and CreateTable.
inline void DefineJournalColumns(TKOLVEXTable& T) {
  T.Close();
  if (T.Exists()) T.DeleteTable();
  auto& f = T.FieldDefs();
  f.Clear();
  f.Add("SNo", db::ftInteger);
  f.Add("Sub_No", db::ftInteger);
  f.Add("hizuke", db::ftDate);
  f.Add("Lcode", db::ftString, WidenedTextSize(5));
  f.Add("Rcode", db::ftString, WidenedTextSize(5));
  f.Add("LHcode", db::ftString, WidenedTextSize(3));
  f.Add("RHcode", db::ftString, WidenedTextSize(3));
  f.Add("Lkingaku", db::ftCurrency);
  f.Add("Rkingaku", db::ftCurrency);
  f.Add("tekiyou1", db::ftString, WidenedTextSize(40));
  f.Add("tekiyou2", db::ftString, WidenedTextSize(40));
  for (const char* flag : {"LflgS", "RflgS", "FlgT", "FlgU", "FlgV", "FlgW"}) f.Add(flag, db::ftSmallint);
}

inline bool IsEdition(std::initializer_list<const char*> Codes) {
  for (const char* c : Codes)
    if (EditionCode == c) return true;
  return false;
}
// This edition and the ones that post no fund statement of their own: CreateTable leaves
// the tables open for the posting, the posting and the tidy leave kamoku2 alone.
inline bool InPostingGroup() {
  return IsEdition({"Morvix1", "Morviw1", "Pelnax1", "Sovrax1", "Quilax1", "Ezpenz1"});
}
// The editions that add up the opening rows and distribute sub-accounts to recorded
// accounts.
inline bool SumsOpenings() { return IsEdition({"Dusorx4", "Pelnax1", "Ezpenz1"}); }

// An empty flag reads as 0, as the flags have always been read.
inline int IntOf(const db::TDataSet& T, const char* Name) { return T.FieldByName(Name)->AsInteger(); }
// An empty amount reads as 0.
// A sum past what an amount holds (several accounts near the bound in one group) stops
// the run with the account's name, not the conversion's own words.
inline rtl::Currency MoneyOf(const db::TDataSet& T, const char* Name) {
  const db::TField& f = *T.FieldByName(Name);
  if (rtl::Currency c; f.IsNull() || db::TryDoubleToCurrency(f.AsFloat(), c)) return f.AsCurrency();
  const db::TField* code = T.FindField("code");
  const db::TField* name = T.FindField("科目名");
  throw rtl::Exception(TotalsPastTheBooksText((code != nullptr ? code->AsString() + " " : std::string()) +
                                              (name != nullptr ? rtl::Trim(name->AsString()) : std::string())));
}
inline rtl::Currency Plus(rtl::Currency A, rtl::Currency B) { return rtl::Currency{A.Value + B.Value}; }
inline rtl::Currency Minus(rtl::Currency A, rtl::Currency B) { return rtl::Currency{A.Value - B.Value}; }
inline rtl::Currency Negated(rtl::Currency A) { return rtl::Currency{-A.Value}; }
inline void Clear(TKOLVEXTable& T, std::initializer_list<const char*> Names) {
  for (const char* n : Names) T.FieldByName(n)->Clear();
}
// Adds Amount to a money column of the row being edited.
inline void AddTo(TKOLVEXTable& T, const char* Name, rtl::Currency Amount) {
  T.FieldByName(Name)->SetAsCurrency(Plus(MoneyOf(T, Name), Amount));
}

// A pending edit is given up, so that an engine error leaves no table in edit mode.
inline void CancelEdits(std::initializer_list<TKOLVEXTable*> Tables) {
  for (TKOLVEXTable* t : Tables)
    if (t->Active() && db::IsEditMode(t->State())) t->Cancel();
}

inline void Filter(TKOLVEXTable& T, const std::string& Text) {
  T.Close();
  T.SetFilter(Text);
  T.SetFiltered(true);
  T.Open();
}

inline void Unfilter(TKOLVEXTable& T) {
  T.Close();
  T.SetFiltered(false);
}

}  // namespace app::calc1
