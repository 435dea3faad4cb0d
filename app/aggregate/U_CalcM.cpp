// The account check list into the work table WTBL.
//
// WTBL as kamokuCHK makes it (primary index on code):
//   code, kamoku                          the account; the name as surashdori shortens it
//   FlgA FlgB FlgC FlgE FlgD FlgG FlgH    its flags (E before D, as the list prints them)
//   codeL, kamokuL, LFlgA .. LFlgH        the debit-side statement account, name as it stands
//   codeR, kamokuR, RFlgA .. RFlgH        the credit-side statement account
// kamokuCHK3 makes the ten-column layout: code, kamoku, FlgA FlgB FlgC FlgE, codeL,
// kamokuL, codeR, kamokuR.
#include "app/aggregate/U_CalcM.h"

#include <string>
#include <vector>

#include "app/aggregate/U_calc5.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/U_kamoku.h"
#include "engine/components/field_defs.h"
#include "engine/components/index_defs.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"

namespace app {

TCalcM* CalcM = nullptr;

namespace {

using kolvex::comp::TKOLVEXTable;

// The flags of the list, in its column order.
const char* const kListedFlags[] = {"FlgA", "FlgB", "FlgC", "FlgE", "FlgD", "FlgG", "FlgH"};
const char* const kShortFlags[] = {"FlgA", "FlgB", "FlgC", "FlgE"};
constexpr int kCodeWidth = 5, kNameWidth = 40;
// An account of a FlgH above this is linked through the statement rows of its FlgH.
constexpr int kGroupedFlgH = 20;

TKOLVEXTable* NewTable(db::TComponent* Owner, const char* Name, const char* Database, const char* TableName) {
  auto* t = new TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName(Database);
  t->SetTableName(TableName);
  return t;
}

void Recreate(TKOLVEXTable& T, bool Full) {
  T.Close();
  if (T.Exists()) T.DeleteTable();
  auto& f = T.FieldDefs();
  f.Clear();
  const auto text = [&](const std::string& Name, int Width) { f.Add(Name, db::ftString, WidenedTextSize(Width)); };
  text("code", kCodeWidth);
  text("kamoku", kNameWidth);
  if (Full) {
    for (const char* flag : kListedFlags) f.Add(flag, db::ftInteger);
    for (const char* side : {"L", "R"}) {
      text(std::string("code") + side, kCodeWidth);
      text(std::string("kamoku") + side, kNameWidth);
      for (const char* flag : kListedFlags) f.Add(side + std::string(flag), db::ftInteger);
    }
  } else {
    for (const char* flag : kShortFlags) f.Add(flag, db::ftInteger);
    for (const char* side : {"L", "R"}) {
      text(std::string("code") + side, kCodeWidth);
      text(std::string("kamoku") + side, kNameWidth);
    }
  }
  auto& i = T.IndexDefs();
  i.Clear();
  i.Add("", "code", {db::ixPrimary, db::ixUnique});
  T.CreateTable();
}

void Copy(const db::TDataSet& From, const char* FromName, db::TDataSet& To, const std::string& ToName) {
  CopyFieldValue(*From.FieldByName(FromName), *To.FieldByName(ToName));
}

// One side of the list ("L" debit, "R" credit) from a statement account row.
void SetPartner(db::TDataSet& List, const char* Side, const db::TDataSet& Partner, bool Flags) {
  Copy(Partner, "code", List, std::string("code") + Side);
  Copy(Partner, "科目名", List, std::string("kamoku") + Side);
  if (Flags)
    for (const char* flag : kListedFlags) Copy(Partner, flag, List, Side + std::string(flag));
}

// The list's row of the account: found (and edited) or appended.
void EditRow(TKOLVEXTable& List, const std::string& Code) {
  if (List.FindKey({db::Variant(Code)})) List.Edit();
  else List.Append();
  List.FieldByName("code")->SetAsString(Code);
}

bool IsPostingAccount(const db::TDataSet& Account) { return Account.FieldByName("FlgA")->AsString() == "0"; }

int FlagOf(const db::TDataSet& T, const char* Name) {
  const db::TField* f = T.FieldByName(Name);
  return f->IsNull() ? -1 : f->AsInteger();
}

// Runs Step with the tables to close afterwards, whatever happens.
template <class Step>
void Closing(std::initializer_list<TKOLVEXTable*> Tables, Step step) {
  try {
    step();
  } catch (...) {
    for (TKOLVEXTable* t : Tables) {
      if (t->Active() && db::IsEditMode(t->State())) t->Cancel();
      t->Close();
    }
    throw;
  }
  for (TKOLVEXTable* t : Tables) t->Close();
}

}  // namespace

TCalcM::TCalcM(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("CalcM");
  kamoku = NewTable(this, "kamoku", "AAA", "kamoku");
  kamoku->SetIndexFieldNames("code");
  kamoku2 = NewTable(this, "kamoku2", "AAA", "kamoku2");
  kamoku2->SetIndexFieldNames("FlgC;code");
  kamoku3 = NewTable(this, "kamoku3", "AAA", "kamoku3");
  WTBL = NewTable(this, "WTBL", "WWW", "WTBL");
  // The account form's check list runs over the tables that form edits.
  KamokuCheck = [this](const std::string& KamokuDatabase, const std::string& Kamoku2Database) {
    kamoku->Close();
    kamoku2->Close();
    kamoku->SetDatabaseName(KamokuDatabase);
    kamoku2->SetDatabaseName(Kamoku2Database);
    kamokuCHK();
  };
}

TCalcM::~TCalcM() {
  KamokuCheck = nullptr;
  if (CalcM == this) CalcM = nullptr;
}

void TCalcM::kamokuCHK() {
  Closing({WTBL, kamoku, kamoku2}, [&] {
    Recreate(*WTBL, true);
    WTBL->Open();
    kamoku->Open();
    kamoku2->Open();
    for (kamoku->First(); !kamoku->Eof(); kamoku->Next()) {
      const std::string code = kamoku->FieldByName("code")->AsString();
      EditRow(*WTBL, code);
      WTBL->FieldByName("kamoku")->SetAsString(TCalc5::surashdori(kamoku->FieldByName("科目名")->AsString()));
      for (const char* flag : kListedFlags) Copy(*kamoku, flag, *WTBL, flag);
      if (IsPostingAccount(*kamoku)) {
        if (kamoku2->FindKey({db::Variant(int32_t(0)), db::Variant(code)})) SetPartner(*WTBL, "L", *kamoku2, true);
        if (kamoku2->FindKey({db::Variant(int32_t(1)), db::Variant(code)})) SetPartner(*WTBL, "R", *kamoku2, true);
        const int flgH = FlagOf(*kamoku, "FlgH");
        if (flgH > kGroupedFlgH) {
          // The last row of each side wins, over the code's own partner too.
          for (kamoku2->First(); !kamoku2->Eof(); kamoku2->Next())
            if (FlagOf(*kamoku2, "FlgH") == flgH)
              SetPartner(*WTBL, FlagOf(*kamoku2, "FlgC") == 1 ? "R" : "L", *kamoku2, true);
        }
      }
      WTBL->Post();
    }
  });
}

void TCalcM::kamokuCHK3() {
  kamoku3->SetIndexFieldNames("FlgC;code");
  Closing({WTBL, kamoku, kamoku3}, [&] {
    Recreate(*WTBL, false);
    WTBL->Open();
    kamoku->Open();
    kamoku3->Open();
    for (kamoku->First(); !kamoku->Eof(); kamoku->Next()) {
      const std::string code = kamoku->FieldByName("code")->AsString();
      EditRow(*WTBL, code);
      Copy(*kamoku, "科目名", *WTBL, "kamoku");
      for (const char* flag : kShortFlags) Copy(*kamoku, flag, *WTBL, flag);
      if (IsPostingAccount(*kamoku)) {
        if (kamoku3->FindKey({db::Variant(int32_t(0)), db::Variant(code)})) SetPartner(*WTBL, "L", *kamoku3, false);
        if (kamoku3->FindKey({db::Variant(int32_t(1)), db::Variant(code)})) SetPartner(*WTBL, "R", *kamoku3, false);
        const int flgH = FlagOf(*kamoku, "FlgH");
        if (flgH > kGroupedFlgH)
          for (kamoku3->First(); !kamoku3->Eof(); kamoku3->Next())
            if (FlagOf(*kamoku3, "FlgH") == flgH) SetPartner(*WTBL, "R", *kamoku3, false);
      }
      WTBL->Post();
    }
  });
}

}  // namespace app
