// The cash book's list: loading the lines of denpyou1 into InputMoto, numbering new rows,
// writing the rows back and deleting lines.
//
// The list edits only the journal lines it loaded or wrote itself (FListedKeys): a line
// it has not seen, such as another department's voucher or a line another process stored
// meanwhile, is never edited. New vouchers are numbered by the voucher save's routine; a
// new voucher whose number was taken before its first write-back moves to the next free
// number of its range, and a line added to a stored voucher whose line number was taken
// moves after the voucher's highest line. A write-back is one transaction: it stores all
// the rows it reaches or none.
#include <algorithm>
#include <optional>
#include <vector>

#include "app/core/ErrorText.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_DM.h"
#include "app/journal/U_input4.h"
#include "app/journal/VoucherRules.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"

namespace app {

namespace {

using kolvex::comp::TKOLVEXTable;

const char* const kIncomplete = "は伝票が不備です。";
const char* const kBadSubAccount = "補助科目コードが不正です。";
const char* const kWriteFailed =
    "データの書込みに失敗しましたので、一覧の行はどれも書き込んでいません。\r[エラー] ";
// The mark the row check leaves on an other-side sub-account that is wrong or missing.
const char* const kBadSubAccountMark = "???";
// The point a test makes fail to see a write-back broken off between two lines.
const char* const kWritePoint = "denpyou1 write-back";

// Which side of the cash account a row is written as.
enum class TSide { Incomplete, Receipt, Payment };

std::optional<rtl::Currency> AmountOf(const db::TField& F) {
  if (F.IsNull()) return std::nullopt;
  return F.AsCurrency();
}

void SetText(db::TField& F, const std::string& Text) {
  if (Text.empty()) F.Clear();
  else F.SetAsString(FitText(Text, F));
}

// The numbering of the year header: PM1 of Head (0 one sequence, 1 per department).
int YearNumbering() {
  TKOLVEXTable& head = *DM->MHead;
  const bool wasOpen = head.Active();
  if (!wasOpen) head.Open();
  const int numbering = head.FieldByName("PM1")->AsInteger();
  if (!wasOpen) head.Close();
  return numbering;
}

}  // namespace

// One shown row of the list, as the write-back reads it.
struct Tinput4::TListRow {
  TKey Key;
  std::string Name;  // SNo + "-" + Sub_No, for the messages
  rtl::TDateTime hizuke = 0;
  std::string ACode, AHCode, BCode, BHcode;
  std::optional<rtl::Currency> Ikingaku, Okingaku;
  std::string tekiyou1, tekiyou2;
  std::optional<int> FlgT;

  // A row with both amounts is a transfer within the cash account (equal amounts, the
  // other account the cash account itself, as the load shows such a line) and written
  // as a receipt; otherwise a zero on one side counts as no amount, and two amounts make
  // the row incomplete: writing one of them would lose the other.
  TSide Side(rtl::Currency& Amount) const {
    bool in = Ikingaku.has_value(), out = Okingaku.has_value();
    const rtl::Currency received = Ikingaku.value_or(rtl::Currency{}), paid = Okingaku.value_or(rtl::Currency{});
    if (in && out && !(received == paid && BCode == ACode)) {
      if (received.Value == 0) in = false;
      else if (paid.Value == 0) out = false;
      else return TSide::Incomplete;
    }
    if (hizuke == 0 || ACode.empty() || BCode.empty() || (!in && !out)) return TSide::Incomplete;
    Amount = in ? received : paid;
    return in ? TSide::Receipt : TSide::Payment;
  }
};

// ---- loading ----------------------------------------------------------------------------------

void Tinput4::getdata() {
  Loading = 1;
  SumQuery->Close();
  try {
    if (db::IsEditMode(InputMoto->State())) InputMoto->Cancel();
    InputMoto->Close();
    InputMoto->SetFiltered(false);
    InputMoto->EmptyTable();
    InputMoto->Open();
    FListedKeys.clear();
    FNewVouchers.clear();

    const std::string quotedCode = "'" + CashCode + "'";
    TKOLVEXTable& journal = *Denpyou1TB;
    journal.Close();
    journal.SetFilter("FlgT=" + CashBumonCode + " and (Lcode=" + quotedCode + " or Rcode=" + quotedCode + ")" +
                      " and hizuke>='" + rtl::FormatDateTime("yyyy-mm-dd", DateEdit1->Date()) + "'" +
                      " and hizuke<='" + rtl::FormatDateTime("yyyy-mm-dd", DateEdit2->Date()) + "'");
    journal.SetFiltered(true);
    journal.Open();
    InputMoto->DisableControls();
    try {
      db::TDataSet& row = *InputMoto;
      auto receipt = [&] {
        SetText(*row.FieldByName("ACode"), journal.FieldByName("Lcode")->AsString());
        SetText(*row.FieldByName("AHCode"), journal.FieldByName("LHcode")->AsString());
        SetText(*row.FieldByName("BCode"), journal.FieldByName("Rcode")->AsString());
        SetText(*row.FieldByName("BHcode"), journal.FieldByName("RHcode")->AsString());
        row.FieldByName("Ikingaku")->SetAsCurrency(journal.FieldByName("Lkingaku")->AsCurrency());
      };
      auto payment = [&] {
        SetText(*row.FieldByName("ACode"), journal.FieldByName("Rcode")->AsString());
        SetText(*row.FieldByName("AHCode"), journal.FieldByName("RHcode")->AsString());
        SetText(*row.FieldByName("BCode"), journal.FieldByName("Lcode")->AsString());
        SetText(*row.FieldByName("BHcode"), journal.FieldByName("LHcode")->AsString());
        row.FieldByName("Okingaku")->SetAsCurrency(journal.FieldByName("Lkingaku")->AsCurrency());
      };
      for (journal.First(); !journal.Eof(); journal.Next()) {
        // One-sided lines of compound vouchers have no cash-book row.
        if (journal.FieldByName("Lkingaku")->AsCurrency() != journal.FieldByName("Rkingaku")->AsCurrency())
          continue;
        const std::string lcode = journal.FieldByName("Lcode")->AsString();
        const std::string rcode = journal.FieldByName("Rcode")->AsString();
        const int sno = journal.FieldByName("SNo")->AsInteger();
        const int subNo = journal.FieldByName("Sub_No")->AsInteger();
        row.Append();
        row.FieldByName("SNo")->SetAsInteger(sno);
        row.FieldByName("Sub_No")->SetAsInteger(subNo);
        row.FieldByName("hizuke")->SetAsDateTime(journal.FieldByName("hizuke")->AsDateTime());
        if (lcode != rcode) {
          if (lcode == CashCode) receipt();
          if (rcode == CashCode) payment();
        } else {
          // A transfer within the account: the chosen sub-account on both sides gives
          // both amounts.
          if (journal.FieldByName("LHcode")->AsString() == CashHojoCode) receipt();
          if (journal.FieldByName("RHcode")->AsString() == CashHojoCode) payment();
        }
        SetText(*row.FieldByName("tekiyou1"), journal.FieldByName("tekiyou1")->AsString());
        SetText(*row.FieldByName("tekiyou2"), journal.FieldByName("tekiyou2")->AsString());
        db::TField& flgT = *journal.FieldByName("FlgT");
        if (flgT.IsNull()) row.FieldByName("FlgT")->Clear();
        else row.FieldByName("FlgT")->SetAsInteger(flgT.AsInteger());
        row.Post();
        FListedKeys.insert({sno, subNo});
      }
    } catch (...) {
      if (db::IsEditMode(InputMoto->State())) InputMoto->Cancel();
      InputMoto->EnableControls();
      throw;
    }
    journal.Close();
    journal.SetFiltered(false);
    journal.SetFilter("");

    InputMoto->SetFilter("AHcode='" + CashHojoCode + "'");
    InputMoto->SetFiltered(true);
    InputMoto->Last();
    InputMoto->EnableControls();
    Sum();
  } catch (...) {
    Denpyou1TB->Close();
    Loading = 0;
    throw;
  }
  Loading = 0;
  ChecksOn = 1;
  ShowBalances();
}

void Tinput4::Sum() {
  SumQuery->Close();
  SumQuery->Open();
}

// ---- numbering ----------------------------------------------------------------------------------

bool Tinput4::append(int LNo, int Sub_LNo) {
  if (BranchMode == 0) {
    if (NewRowDate == 0) NewRowDate = rtl::Date();
    // Any numbering other than per department is one sequence.
    const TVoucherNumber number = NextVoucherNo(YearNumbering(), std::stoi(CashBumonCode));
    if (number.Refused()) {
      InsertFromSNo = 0;
      NewRowDate = 0;
      ui::ShowMessage(number.Refusal);
      return false;
    }
    LNo = number.No;
    Sub_LNo = 0;
    FNewVouchers.insert(LNo);
  }
  db::TDataSet& row = *InputMoto;
  row.FieldByName("SNo")->SetAsInteger(LNo);
  row.FieldByName("Sub_No")->SetAsInteger(Sub_LNo + 1);
  row.FieldByName("hizuke")->SetAsDateTime(NewRowDate);
  row.FieldByName("FlgT")->SetAsInteger(std::stoi(CashBumonCode));
  SetText(*row.FieldByName("ACode"), CashCode);
  SetText(*row.FieldByName("AHCode"), CashHojoCode);
  InsertFromSNo = 0;
  NewRowDate = 0;
  return true;
}

void Tinput4::InputMotoAfterPost() {
  if (Loading != 1) Sum();
}

void Tinput4::InputMotoBeforeInsert() {
  if (InsertFromSNo != 0 || Loading == 1 || InputMoto->IsEmpty()) return;
  InsertFromSNo = InputMoto->FieldByName("SNo")->AsInteger();
  BranchLastSubNo = InputMoto->FieldByName("Sub_No")->AsInteger();
  NewRowDate = InputMoto->FieldByName("hizuke")->AsDateTime();
}

// ---- the write-back ------------------------------------------------------------------------------

bool Tinput4::WriteBackStopped() const { return RowIncomplete == 1 || HojoCodeError == 1 || FWriteFailed; }

void Tinput4::CloseRowBeingEdited() {
  db::TDataSet& row = *InputMoto;
  if (row.State() == db::dsInsert) {
    bool typed = false;
    for (const char* name : {"BCode", "BHcode", "Ikingaku", "Okingaku", "tekiyou1", "tekiyou2"})
      typed = typed || !row.FieldByName(name)->AsString().empty();
    if (!typed) {
      row.Cancel();
      return;
    }
  }
  row.CheckBrowseMode();
}

void Tinput4::putdata() {
  FLastMoves.clear();
  HojoCodeError = 0;
  // Nothing in an empty list is incomplete.
  RowIncomplete = 0;
  FWriteFailed = false;
  if (!InputMoto->Active()) return;
  CloseRowBeingEdited();

  std::vector<TListRow> rows;
  const std::optional<TKey> current =
      InputMoto->IsEmpty() ? std::nullopt
                           : std::optional<TKey>(TKey{InputMoto->FieldByName("SNo")->AsInteger(),
                                                      InputMoto->FieldByName("Sub_No")->AsInteger()});
  InputMoto->DisableControls();
  try {
    db::TDataSet& d = *InputMoto;
    for (d.First(); !d.Eof(); d.Next()) {
      TListRow r;
      r.Key = {d.FieldByName("SNo")->AsInteger(), d.FieldByName("Sub_No")->AsInteger()};
      r.Name = d.FieldByName("SNo")->AsString() + "-" + d.FieldByName("Sub_No")->AsString();
      r.hizuke = d.FieldByName("hizuke")->IsNull() ? 0 : d.FieldByName("hizuke")->AsDateTime();
      r.ACode = d.FieldByName("ACode")->AsString();
      r.AHCode = d.FieldByName("AHCode")->AsString();
      r.BCode = d.FieldByName("BCode")->AsString();
      r.BHcode = d.FieldByName("BHcode")->AsString();
      r.Ikingaku = AmountOf(*d.FieldByName("Ikingaku"));
      r.Okingaku = AmountOf(*d.FieldByName("Okingaku"));
      r.tekiyou1 = d.FieldByName("tekiyou1")->AsString();
      r.tekiyou2 = d.FieldByName("tekiyou2")->AsString();
      if (!d.FieldByName("FlgT")->IsNull()) r.FlgT = d.FieldByName("FlgT")->AsInteger();
      rows.push_back(std::move(r));
    }
  } catch (...) {
    InputMoto->EnableControls();
    throw;
  }

  // The rows before the first faulty one are written.
  size_t stop = rows.size();
  std::string message;
  for (size_t i = 0; i < rows.size(); ++i) {
    rtl::Currency amount;
    if (rows[i].Side(amount) == TSide::Incomplete) {
      RowIncomplete = 1;
      message = rows[i].Name + kIncomplete;
      stop = i;
      break;
    }
    if (rows[i].BHcode == kBadSubAccountMark) {
      HojoCodeError = 1;
      message = rows[i].Name + kBadSubAccount;
      stop = i;
      break;
    }
  }

  // Every voucher the rows reach is checked as the write-back will leave it, by the check
  // the voucher form's save and the imports use: an account the chart does not hold or
  // posts nothing to, a date outside the year, a description wider than the journal
  // keeps. The row that makes its voucher fail stops the write-back as a faulty row does.
  if (message.empty()) {
    const std::string refusal = CheckedVouchersStop(rows, stop);
    if (!refusal.empty()) {
      RowIncomplete = 1;
      message = refusal;
    }
  }

  std::map<TKey, TKey>& moves = FLastMoves;
  bool written = false;
  try {
    written = WriteRows(std::vector<TListRow>(rows.begin(), rows.begin() + static_cast<long>(stop)), moves);
    if (written && !moves.empty()) MoveListRows(moves);
    std::optional<TKey> show = current;
    if (written && stop < rows.size()) show = rows[stop].Key;
    if (show && moves.count(*show)) show = moves.at(*show);
    if (show && !LocateRow(show->first, show->second)) InputMoto->Last();
  } catch (...) {
    InputMoto->EnableControls();
    throw;
  }
  InputMoto->EnableControls();
  if (written && !message.empty()) ui::ShowMessage(message);
}

std::string Tinput4::CheckedVouchersStop(const std::vector<TListRow>& Rows, size_t& Stop) {
  if (Stop == 0) return "";
  const TVoucherFacts facts;
  TKOLVEXTable stored;
  stored.SetSessionName("BBB");
  stored.SetDatabaseName("AAA");
  stored.SetTableName("denpyou1");
  stored.Open();
  std::map<int, std::vector<TJournalRow>> vouchers;  // by number, as they will stand
  std::string refusal;
  for (size_t i = 0; i < Stop && refusal.empty(); ++i) {
    const TListRow& r = Rows[i];
    const int sno = r.Key.first;
    auto it = vouchers.find(sno);
    if (it == vouchers.end()) {
      std::vector<TJournalRow> lines;
      // A new voucher's number may be another's in the journal: the write-back moves it on.
      if (!FNewVouchers.count(sno)) {
        stored.SetRange({db::Variant(int32_t(sno))}, {db::Variant(int32_t(sno))});
        for (stored.First(); !stored.Eof(); stored.Next()) lines.push_back(ReadJournalRow(stored));
        stored.CancelRange();
      }
      it = vouchers.emplace(sno, std::move(lines)).first;
    }
    std::vector<TJournalRow>& lines = it->second;
    // The line the row writes: the one it was loaded from or wrote, else a new one after
    // the voucher's last (as the write-back places it).
    TJournalRow* line = nullptr;
    if (FListedKeys.count(r.Key))
      for (TJournalRow& l : lines)
        if (l.Sub_No == r.Key.second) line = &l;
    if (!line) {
      int subNo = r.Key.second;
      for (const TJournalRow& l : lines)
        if (l.Sub_No == subNo) subNo = 0;
      if (subNo == 0)
        for (const TJournalRow& l : lines) subNo = std::max(subNo, l.Sub_No + 1);
      lines.push_back(TJournalRow());
      line = &lines.back();
      line->SNo = sno, line->Sub_No = subNo;
    }
    rtl::Currency amount;
    const bool receipt = r.Side(amount) == TSide::Receipt;
    line->hizuke = r.hizuke;
    line->Lcode = receipt ? r.ACode : r.BCode;
    line->LHcode = receipt ? r.AHCode : r.BHcode;
    line->Rcode = receipt ? r.BCode : r.ACode;
    line->RHcode = receipt ? r.BHcode : r.AHCode;
    line->Lkingaku = line->Rkingaku = amount;
    line->tekiyou1 = r.tekiyou1;
    line->tekiyou2 = r.tekiyou2;
    line->FlgT = r.FlgT;
    const int subNo = line->Sub_No;
    std::vector<TJournalRow> checked = lines;
    const TVoucherRefusal refused = CheckVoucherRows(checked, facts, FiscalStart, true);
    if (!refused) continue;
    Stop = i;
    refusal = refused.SubNo == subNo ? r.Name + "の" + refused.Detail : r.Name + "：" + refused.Message;
  }
  stored.Close();
  return refusal;
}

bool Tinput4::WriteRows(const std::vector<TListRow>& Rows, std::map<TKey, TKey>& Moves) {
  if (Rows.empty()) return true;
  TKOLVEXDatabase& database = *DM->KOLVEXDatabase1;
  TKOLVEXTable& journal = *Denpyou1TB;
  std::map<int, int> voucherNumbers;  // a new voucher's number in the list → stored
  std::set<TKey> written;

  // The key a row not loaded or written by the list is stored under.
  auto freeKey = [&](const TListRow& r) -> TKey {
    const auto [sno, subNo] = r.Key;
    if (FNewVouchers.count(sno)) {
      auto it = voucherNumbers.find(sno);
      if (it == voucherNumbers.end()) {
        int number = sno;
        journal.FindNearest({db::Variant(int32_t(sno))});
        if (!journal.Eof() && journal.FieldByName("SNo")->AsInteger() == sno) {
          const TVoucherNumber next = NextVoucherNo(YearNumbering(), std::stoi(CashBumonCode));
          if (next.Refused()) throw rtl::Exception(next.Refusal);
          number = next.No;
        }
        it = voucherNumbers.emplace(sno, number).first;
      }
      return {it->second, subNo};
    }
    if (!journal.FindKey({db::Variant(int32_t(sno)), db::Variant(int32_t(subNo))})) return r.Key;
    journal.SetRange({db::Variant(int32_t(sno))}, {db::Variant(int32_t(sno))});
    journal.Last();
    const int last = journal.FieldByName("Sub_No")->AsInteger();
    journal.CancelRange();
    return {sno, last + 1};
  };

  try {
    database.StartTransaction(nullptr);
    journal.Close();
    journal.SetFiltered(false);
    journal.SetFilter("");
    journal.Open();
    for (const TListRow& r : Rows) {
      const TKey key = FListedKeys.count(r.Key) ? r.Key : freeKey(r);
      CheckFailurePoint(kWritePoint);
      if (journal.FindKey({db::Variant(int32_t(key.first)), db::Variant(int32_t(key.second))})) journal.Edit();
      else journal.Append();
      // Only the columns the list holds are written: an edited line keeps its tax
      // classes and its adjustment, unsettled and partner marks.
      journal.FieldByName("SNo")->SetAsInteger(key.first);
      journal.FieldByName("Sub_No")->SetAsInteger(key.second);
      journal.FieldByName("hizuke")->SetAsDateTime(r.hizuke);
      rtl::Currency amount;
      const bool receipt = r.Side(amount) == TSide::Receipt;
      const std::string& debit = receipt ? r.ACode : r.BCode;
      const std::string& debitSub = receipt ? r.AHCode : r.BHcode;
      const std::string& credit = receipt ? r.BCode : r.ACode;
      const std::string& creditSub = receipt ? r.BHcode : r.AHCode;
      SetText(*journal.FieldByName("Lcode"), debit);
      SetText(*journal.FieldByName("LHcode"), debitSub);
      SetText(*journal.FieldByName("Rcode"), credit);
      SetText(*journal.FieldByName("RHcode"), creditSub);
      journal.FieldByName("Lkingaku")->SetAsCurrency(amount);
      journal.FieldByName("Rkingaku")->SetAsCurrency(amount);
      SetText(*journal.FieldByName("tekiyou1"), r.tekiyou1);
      SetText(*journal.FieldByName("tekiyou2"), r.tekiyou2);
      if (r.FlgT) journal.FieldByName("FlgT")->SetAsInteger(*r.FlgT);
      else journal.FieldByName("FlgT")->Clear();
      journal.Post();
      written.insert(key);
      if (key != r.Key) Moves[r.Key] = key;
    }
    journal.Close();
    database.Commit(true);
  } catch (const std::exception& E) {
    try {
      if (db::IsEditMode(journal.State())) journal.Cancel();
      journal.Close();
      if (database.InTransaction()) database.Rollback();
    } catch (const std::exception&) {
      // The failure that stopped the write-back is the one the user is told of.
    }
    Moves.clear();
    FWriteFailed = true;
    ui::ShowMessage(kWriteFailed + ErrorText(E));
    return false;
  }
  FListedKeys.insert(written.begin(), written.end());
  for (const TListRow& r : Rows) FNewVouchers.erase(r.Key.first);
  return true;
}

void Tinput4::MoveListRows(const std::map<TKey, TKey>& Moves) {
  db::TDataSet& d = *InputMoto;
  const int checks = ChecksOn;
  Loading = 1;
  ChecksOn = 0;
  try {
    // Taken out first, put back under the new keys after: a moved row may take the key
    // another moved row leaves.
    std::vector<std::vector<std::pair<std::string, db::Variant>>> moved;
    for (const auto& [from, to] : Moves) {
      if (!LocateRow(from.first, from.second)) continue;
      std::vector<std::pair<std::string, db::Variant>> values;
      for (db::TField* f : d.Fields().List())
        if (f->FieldKind() == db::fkData) values.push_back({f->FieldName(), f->AsVariant()});
      values.push_back({"SNo", db::Variant(int32_t(to.first))});
      values.push_back({"Sub_No", db::Variant(int32_t(to.second))});
      moved.push_back(std::move(values));
      d.Delete();
    }
    for (const auto& values : moved) {
      d.Append();
      for (const auto& [name, value] : values) d.FieldByName(name)->SetAsVariant(value);
      d.Post();
    }
  } catch (...) {
    if (db::IsEditMode(d.State())) d.Cancel();
    Loading = 0;
    ChecksOn = checks;
    throw;
  }
  Loading = 0;
  ChecksOn = checks;
}

int Tinput4::NumberAfterWriteBack(int SNo) const {
  for (const auto& [from, to] : FLastMoves)
    if (from.first == SNo) return to.first;
  return SNo;
}

bool Tinput4::LocateRow(int SNo, int Sub_No) {
  return InputMoto->FindKey({db::Variant(int32_t(SNo)), db::Variant(int32_t(Sub_No))});
}

void Tinput4::WTBCheck() {
  db::TDataSet& d = *InputMoto;
  d.CheckBrowseMode();
  for (d.First(); !d.Eof(); d.Next()) {
    const bool noDate = d.FieldByName("hizuke")->IsNull();
    const bool noAccount = d.FieldByName("ACode")->AsString().empty() || d.FieldByName("BCode")->AsString().empty();
    const bool noAmount = d.FieldByName("Okingaku")->IsNull() && d.FieldByName("Ikingaku")->IsNull();
    if (noDate || noAccount || noAmount) {
      ui::ShowMessage(d.FieldByName("SNo")->AsString() + d.FieldByName("Sub_No")->AsString() + kIncomplete);
      RowIncomplete = 1;
    }
  }
}

// ---- deleting --------------------------------------------------------------------------------------

void Tinput4::InputMotoBeforeDelete() {
  if (Loading == 1) return;
  const TKey key{InputMoto->FieldByName("SNo")->AsInteger(), InputMoto->FieldByName("Sub_No")->AsInteger()};
  // A row never written has no line of its own: a line under its key is another's.
  if (!FListedKeys.count(key)) return;
  TKOLVEXTable& journal = *Denpyou1TB;
  journal.Close();
  journal.SetFiltered(false);
  journal.SetFilter("");
  journal.Open();
  if (journal.FindKey({db::Variant(int32_t(key.first)), db::Variant(int32_t(key.second))})) journal.Delete();
  journal.Close();
  FListedKeys.erase(key);
}

void Tinput4::RenumberVoucher(int SNo) {
  TKOLVEXDatabase& database = *DM->KOLVEXDatabase1;
  TKOLVEXTable& journal = *Denpyou1TB;
  try {
    database.StartTransaction(nullptr);
    journal.Close();
    journal.SetFiltered(false);
    journal.SetFilter("");
    journal.Open();
    journal.SetRange({db::Variant(int32_t(SNo))}, {db::Variant(int32_t(SNo))});
    std::vector<int> subNos;
    for (journal.First(); !journal.Eof(); journal.Next()) subNos.push_back(journal.FieldByName("Sub_No")->AsInteger());
    journal.CancelRange();
    // In ascending order each line moves down to a number no other line holds any more.
    for (size_t k = 0; k < subNos.size(); ++k) {
      const int number = static_cast<int>(k) + 1;
      if (subNos[k] == number) continue;
      journal.FindKey({db::Variant(int32_t(SNo)), db::Variant(int32_t(subNos[k]))});
      journal.Edit();
      journal.FieldByName("Sub_No")->SetAsInteger(number);
      journal.Post();
    }
    journal.Close();
    database.Commit(true);
  } catch (...) {
    try {
      if (db::IsEditMode(journal.State())) journal.Cancel();
      journal.Close();
      if (database.InTransaction()) database.Rollback();
    } catch (const std::exception&) {
    }
    throw;
  }
}

}  // namespace app
