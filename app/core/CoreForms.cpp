// The core's forms by name.
#include "app/core/CoreForms.h"

#include "app/core/FormRegistry.h"
#include "app/core/U_BumonInOut.h"
#include "app/core/U_BumonM.h"
#include "app/core/U_PathRec.h"
#include "app/core/U_ReIndex.h"
#include "app/core/U_Shinnendo.h"
#include "app/core/U_anbunsette.h"
#include "app/core/U_dataBackUpB.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_GaugeView.h"
#include "app/core/U_KOLvexVup.h"
#include "app/core/U_MakeTable.h"
#include "app/core/U_PW.h"
#include "app/core/U_PassChk.h"
#include "app/core/U_head.h"
#include "app/core/U_kamoku.h"
#include "app/core/U_webView.h"

namespace app {

void RegisterCoreForms() {
  RegisterFormOf<TKOLvexVup>("TKOLvexVup");
  RegisterFormOf<TMakeTable>("TMakeTable");
  RegisterFormOf<TPassChk>("TPassChk");
  RegisterFormOf<TGaugeView>("TGaugeView");
  RegisterFormOf<TwebView>("TwebView");
  RegisterFormOf<TPW>("TPW");
  RegisterFormOf<Thead>("Thead");
  RegisterFormOf<TDataPath>("TDataPath");
  RegisterTkamoku();
  RegisterTBumonM();
  RegisterTanbunsette();
  RegisterTBumonInOut();
  RegisterTPathRec();
  RegisterTdataBackUpB();
  RegisterTReIndex();
  RegisterTShinnendo();
}

}  // namespace app
