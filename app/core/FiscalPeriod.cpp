// Fiscal-year dates.
#include "app/core/FiscalPeriod.h"

#include "app/core/U_DM.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"

namespace app {

// Derives fiscal-year dates from a single day and copies the resulting period into the work
// header. ResetWorkPeriod reads the start from the year header, closes that table, then stores the
// start and the FiscalYearEnd of it in the work header's one edited row.
int DefaultFiscalYear(rtl::TDateTime Today) {
  int year = 0, month = 0, day = 0;
  rtl::DecodeDate(Today, year, month, day);
  return month <= 2 ? year - 1 : year;
}

rtl::TDateTime FiscalYearEnd(rtl::TDateTime Start) {
  int year = 0, month = 0, day = 0;
  rtl::DecodeDate(Start, year, month, day);
  // The next year has no 29 February to encode, so 2024-02-29 is answered directly with
  // 2025-02-28.
  if (month == 2 && day == 29) return rtl::EncodeDate(year + 1, 2, 28);
  return rtl::EncodeDate(year + 1, month, day) - 1;
}

void ResetWorkPeriod() {
  DM->MHead->Open();
  rtl::TDateTime start = 0;
  try {
    start = DM->MHead->FieldByName("会計期首")->AsDateTime();
  } catch (...) {
    DM->MHead->Close();
    throw;
  }
  DM->MHead->Close();

  TKOLVEXTable& head = *DM->head;
  head.Open();
  try {
    if (head.IsEmpty()) head.Append();
    else head.Edit();
    head.FieldByName("自期日")->SetAsDateTime(start);
    head.FieldByName("至期日")->SetAsDateTime(FiscalYearEnd(start));
    head.Post();
  } catch (...) {
    if (db::IsEditMode(head.State())) head.Cancel();
    head.Close();
    throw;
  }
  head.Close();
}

}  // namespace app
