// The sample corporation a new user can look at: a small temple's fiscal year, made once
// in the program folder through the application's own routines (the settings form, the
// department master with its template chart, the account form's department copies, the
// bulk voucher writer, the opening balances and the budget forms), so that every menu
// has something to show.
#pragma once

#include <string>
#include <vector>

#include "app/journal/VoucherImport.h"

namespace app {

// The sample's data folder below the program folder, and the corporation it keeps.
inline constexpr const char* kSampleFolderName = "サンプル";
inline constexpr const char* kSampleCorporation = "宗教法人　光明寺（サンプル）";
// What the sample holds.
inline constexpr int kSampleVouchers = 312;   // transfer vouchers
inline constexpr int kSampleCashLines = 100;  // cash-book lines (one voucher each)

// The sample's departments: 0 the summary "合　計", then the two input departments.
struct TSampleDepartment {
  int Code;
  const char* Name;
};
inline constexpr TSampleDepartment kSampleDepartments[] = {{1, "本堂会計"}, {2, "墓地会計"}};

// The year's vouchers, transfer vouchers first, then the cash-book lines, each list in
// date order: a fixed generator, the same for every build of a fiscal year beginning
// on FiscalStart (1 April).
struct TSampleJournal {
  std::vector<TImportVoucher> Transfers;
  std::vector<TImportVoucher> CashLines;
};
TSampleJournal SampleJournal(rtl::TDateTime FiscalStart);

// The absolute data folder of the sample in the program folder ProgramDir, with "/".
std::string SampleFolder();

// Makes the sample unless the program folder has one, then points the program folder's
// data path at it and lists it among the recorded data folders. Needs what the start
// makes before the login: DM with ProgramDir and WorkDir set, MakeTable, headM. A build
// is made in a side folder and renamed into place only when complete, so that a build
// that was broken off is made again, never taken for the sample. True when it was
// built now. On return the data module points at the sample folder. Folder (absolute,
// with "/") puts the sample elsewhere than SampleFolder().
bool MakeSampleYear();
bool MakeSampleYear(const std::string& Folder);

// For the program's start: MakeSampleYear in ProgramFolder with a data module and
// schema form of its own, freed again before the program itself starts.
void PrepareSampleYear(const std::string& ProgramFolder);

}  // namespace app
