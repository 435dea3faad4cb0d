// The voucher transfer windows open by their class names, as the voucher tools open them.
#include "app/journal/VoucherTransferForms.h"

#include <gtest/gtest.h>

#include "app/core/FormRegistry.h"
#include "app/journal/journal_testing.h"

namespace app {
namespace {

using VoucherTransferFormsTest = testing::JournalFixture;

TEST_F(VoucherTransferFormsTest, EachWindowIsMadeUnderItsClassName) {
  RegisterVoucherTransferForms();
  for (const char* name : {"TCSV_Out", "TCSV_denpyo", "Tdenpyo_Load", "Tdenpyo_Bhenkou", "TdenpyoReNo"}) {
    ui::TForm* form = CreateRegisteredForm(name, nullptr);
    EXPECT_EQ(form->ClassName(), name);
    form->Release();
    UnregisterForm(name);
  }
}

}  // namespace
}  // namespace app
