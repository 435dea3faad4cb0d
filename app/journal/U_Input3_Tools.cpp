// The voucher form's tools command: the voucher tools window shown over a form that holds
// nothing open on the journal, and the form prepared anew afterwards.
#include <string>
#include <vector>

#include "app/core/FormRegistry.h"
#include "app/core/U_DM.h"
#include "app/journal/U_Input3.h"
#include "app/journal/U_Input3_VoucherList.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/dataset.h"

namespace app {

namespace {

// The pickers and learning boxes whose tables are closed while the tools run.
const char* const kClosedForms[] = {"Tkamoku_SEL", "Thojo_SEL", "TWKTBL0", "TWKTBL1", "Ttekiyou"};

}  // namespace

void TInput3::Button7Click() {
  if (!SaveFirst()) return;

  // The tools may rename the journal and rebuild the learning boxes: nothing of this
  // form may hold them open. The pickers' tables are opened again afterwards.
  std::vector<db::TDataSet*> reopen;
  for (const char* name : kClosedForms) {
    ui::TForm* form = AuxiliaryForm(name);
    if (form == nullptr) continue;
    for (int i = 0; i < form->ComponentCount(); ++i) {
      auto* table = dynamic_cast<TKOLVEXTable*>(form->Components(i));
      if (table == nullptr || !table->Active()) continue;
      table->Close();
      reopen.push_back(table);
    }
  }
  for (db::TDataSet* d : std::initializer_list<db::TDataSet*>{Query5, QrySNo, Query1, TBLIns, DelQry, DenpyoSum})
    if (d != nullptr) d->Close();

  ui::TForm* tools = CreateRegisteredForm("TInput_Work2", nullptr);
  try {
    tools->ShowModal();
  } catch (...) {
    tools->Release();
    for (db::TDataSet* d : reopen) d->Open();
    throw;
  }
  tools->Release();

  VoucherEntryFlag = 1;
  FullShowPending = 1;
  BumonCode = FormBumonCode;
  BumonID = FormBumonID;
  // The preparation empties and refills the work account table alone: the pickers'
  // tables, one of which reads it, are opened again only afterwards.
  FormShow();
  for (db::TDataSet* d : reopen) d->Open();
  FormActivate();
}

}  // namespace app
