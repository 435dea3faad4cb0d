// The voucher form's moving through the voucher list (new voucher, the page keys, the
// navigator, the number search), the form's department, the page change, and the
// routines its header commands run around the forms they open: the save question, the
// refresh afterwards and the help documents.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "app/core/Mylib.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "app/core/LibXGrid.h"
#include "app/journal/U_Input3.h"
#include "app/journal/U_Input3_VoucherList.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/rtl/strings.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

const char* const kUnsaved = "入力されたデータはまだ保存されていませんので、保存します。";
const char* const kSubAccountPicker = "Thojo_SEL";
const char* const kPickerTable = "Table1";
// Column of the search grid with the line's department.
constexpr int kSearchDepartmentColumn = 20;

// The help document of each help panel, below the maker's site.
std::string HelpDocument(const std::string& Panel) {
  if (Panel == "Panel8") return "manual/journal-entry.pdf";
  if (Panel == "Panel11" || Panel == "Panel13") return "manual/journal-list-search.pdf";
  if (Panel == "Panel10" || Panel == "Panel12") return "manual/journal-templates-check.pdf";
  return "manual/journal-examples-" + EditionCode + ".pdf";
}

}  // namespace

// ---- moving through the list ----------------------------------------------------------------

void TInput3::Button1Click() {
  if (!SaveFirst()) return;
  VoucherEntryFlag = 1;
  DataGet();
  if (Query5 != nullptr) Query5->Close();
}

void TInput3::FormKeyDown(uint16_t& Key, ui::TShiftState Shift) {
  // With Ctrl the page keys turn the form's tab pages.
  if (Shift.Contains(ui::ssCtrl) && (Key == ui::VK_PRIOR || Key == ui::VK_NEXT)) return;
  if (Key == ui::VK_F7) {
    Key = 0;
    BitBtn6CliCk();
    return;
  }
  // The keys that move through the vouchers belong to the entry page; on the other pages
  // the grids page with them.
  if (PageControl1->ActivePageIndex() != 0) return;
  if (Key == ui::VK_F5) {
    Key = 0;
    Button1Click();
  } else if (Key == ui::VK_PRIOR || Key == ui::VK_NEXT) {
    const bool next = Key == ui::VK_NEXT;
    Key = 0;
    if (!SaveFirst()) return;
    if (!QrySNo->Active()) QrySNo->Open();
    // A new voucher comes after the list's last one, where the list stands: Page Up
    // shows that one (the voucher just saved) rather than the one before it.
    const bool fromNew = VoucherEntryFlag == 1;
    VoucherEntryFlag = 0;
    if (next) QrySNo->Next();
    else if (!fromNew) QrySNo->Prior();
    DataGet();
  }
}

void TInput3::DBNavigator1Click() {
  // Bound to the journal list, the navigator moves that list alone.
  if (DBNavigator1->DataSource() != DSSNo) return;
  if (!SaveFirst()) {
    // The new voucher stays on screen, the list where a new voucher keeps it.
    QrySNo->Last();
    return;
  }
  if (VoucherEntryFlag == 1) QrySNo->Last();
  VoucherEntryFlag = 0;
  if (Edit5->CanFocus()) Edit5->SetFocus();
  DataGet();
}

void TInput3::Edit3KeyDown(uint16_t& Key, ui::TShiftState /*Shift*/) {
  if (Key != ui::VK_RETURN) return;
  const std::string typed = rtl::Trim(Edit3->Text());
  if (typed.empty()) return;
  Key = 0;
  if (!SaveFirst()) return;
  WalkListToText(typed);
  VoucherEntryFlag = 0;
  DataGet();
}

void TInput3::WalkListToText(const std::string& Number) {
  if (!QrySNo->Active()) QrySNo->Open();
  // The row whose number reads as the text, found by key; without one the list stands
  // past its last row, as a walk from the first row to the end leaves it.
  char* end = nullptr;
  const long number = std::strtol(Number.c_str(), &end, 10);
  const bool plain = !Number.empty() && *end == '\0' && std::to_string(number) == Number;
  if (plain && number >= INT_MIN && number <= INT_MAX && QrySNo->GoToVoucher(static_cast<int>(number))) return;
  QrySNo->Last();
  QrySNo->Next();
}

// ---- the form's department ----------------------------------------------------------------

void TInput3::ComBoBox1Change() {
  const int index = ComboBox1->ItemIndex();
  if (index < 0) return;
  // A department with a BUMON row must pass the check (an input department unless it is
  // the automatic apportionment), without the consolidation dialog.
  TKOLVEXTable& bumon = *DM->BumonTB;
  if (!bumon.Active()) bumon.Open();
  if (bumon.FindKey({db::Variant(int32_t(index))})) {
    DM->heigouShow = 1;
    bool accepted = false;
    try {
      accepted = DM->BumonChk(index != 0);
    } catch (...) {
      DM->heigouShow = 0;
      throw;
    }
    DM->heigouShow = 0;
    if (!accepted) {
      ComboBox1->SetItemIndex(FormBumonID);
      return;
    }
  }
  TakeComboDepartment(true);
  ShowDepartmentVouchers();
}

void TInput3::TakeComboDepartment(bool WithKind) {
  const int index = ComboBox1->ItemIndex();
  if (index < 0) return;
  FormBumonID = index;
  FormBumonCode = std::to_string(index);
  FormBumonName = ComboBox1->Items()[index];
  BumonID = FormBumonID;
  BumonCode = FormBumonCode;
  BumonName = FormBumonName;
  if (WithKind) BumonKind = index == 0 ? 999 : index;
}

void TInput3::ShowDepartmentVouchers() {
  if (SNoPerBumon != 1 && VoucherEntryFlag != 1) return;
  QrySNo->Close();
  QrySNo->SetDepartment(SNoPerBumon == 1 ? FormBumonID : -1);
  QrySNo->Open();
  QrySNo->Last();
  RefreshSubAccountNames();
  DataGet();
}

void TInput3::RefreshSubAccountNames() {
  db::TDataSet* picker = AuxiliaryDataSet(kSubAccountPicker, kPickerTable);
  const bool reopen = picker != nullptr && picker->Active();
  if (reopen) picker->Close();
  DM->WkhojoCopy();
  if (reopen) picker->Open();
}

// ---- pages --------------------------------------------------------------------------------

void TInput3::PageControl1Changing(bool& /*AllowChange*/) {
  // Edits of the search result are offered for writing back before any page is left.
  if (Button10 != nullptr) Button10->Click();
}

void TInput3::PageControl1Change() {
  SearchEdited = 0;
  RadioGroup1->Hide();
  PanelH1->Hide();
  PanelH2->Hide();
  if (ConfirmSaveUnsaved()) BitBtn6->Click();
  const int page = PageControl1->ActivePageIndex();
  if (page == 0) ShowEntryPage();
  else if (OtherPageShown) OtherPageShown(page);
  // The search grid names the line's department only when lines carry their own.
  if (LibXGrid1->Columns().Count() > kSearchDepartmentColumn) {
    LibXGrid1->Columns()[kSearchDepartmentColumn]->Visible = SNoPerBumon != 1;
    LibXGrid1->Invalidate();
  }
}

void TInput3::ShowEntryPage() {
  PanelH1->Show();
  TakeComboDepartment(false);
  if (SNoPerBumon == 1 && QrySNo->Department() != FormBumonID) {
    QrySNo->Close();
    QrySNo->SetDepartment(FormBumonID);
  }
  if (!QrySNo->Active()) QrySNo->Open();
  BitBtn8->Show();
  if (!DenpyoNoToOpen.empty()) WalkListToText(DenpyoNoToOpen);
  VoucherEntryFlag = 0;
  DBNavigator1->SetDataSource(DSSNo);
  RefreshSubAccountNames();
  DataGet();
}

// ---- around the header's commands ---------------------------------------------------------

bool TInput3::HasUnsavedLines() const {
  if (VoucherEntryFlag != 1) return false;
  const std::string debit = NarrowSpacesTrim(Lkei->Text());
  return !debit.empty() && debit != "0";
}

bool TInput3::ConfirmSaveUnsaved() {
  return HasUnsavedLines() && ui::MessageDlg(kUnsaved, ui::mtWarning, ui::mbYesNo) == ui::mrYes;
}

bool TInput3::SaveFirst() {
  if (!ConfirmSaveUnsaved()) return true;
  BitBtn6->Click();
  return !HasUnsavedLines();
}

void TInput3::ComboBox1Chosen() {
  if (!SaveFirst()) {
    ComboBox1->SetItemIndex(FormBumonID);
    return;
  }
  ComBoBox1Change();
}

void TInput3::RememberListPosition() {
  FRememberedListPosition = QrySNo->Active() ? QrySNo->RecNo() : 0;
}

void TInput3::RefreshAfterwards() {
  ComBoBox1Change();
  if (db::TDataSet* picker = AuxiliaryDataSet(kSubAccountPicker, kPickerTable)) {
    picker->Close();
    picker->Open();
  }
  std::error_code ignored;
  std::filesystem::current_path(ProgramDir, ignored);
  if (!QrySNo->Active()) QrySNo->Open();
  QrySNo->First();
  // The row at the remembered number (the last row when the list is shorter now), found
  // from the nearer end of the list rather than walked to from its first row.
  if (FRememberedListPosition > 1) QrySNo->SetRecNo(std::min(FRememberedListPosition, QrySNo->RecordCount()));
  DataGet();
}

void TInput3::Dlay(int Ms) { WaitMilliseconds(Ms); }

void TInput3::HelpPanelClick(ui::TPanel* Panel) {
  const std::string address = SiteAddress(HelpDocument(Panel->Name()));
  if (!shell::OpenDocument(address)) ui::ShowMessage("説明書を開けませんでした。\r\n" + address);
}

}  // namespace app
