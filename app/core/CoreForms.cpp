// The core's forms by name.
#include "app/core/CoreForms.h"

#include "app/core/FormRegistry.h"
#include "app/core/U_BumonInOut.h"
#include "app/core/U_BumonM.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_GaugeView.h"
#include "app/core/U_Hojokamoku.h"
#include "app/core/U_KOLvexVup.h"
#include "app/core/U_MakeTable.h"
#include "app/core/U_PW.h"
#include "app/core/U_PassChk.h"
#include "app/core/U_PathRec.h"
#include "app/core/U_ReIndex.h"
#include "app/core/U_Shinnendo.h"
#include "app/core/U_anbunsette.h"
#include "app/core/U_dataBackUpB.h"
#include "app/core/U_head.h"
#include "app/core/U_kamoku.h"
#include "app/core/U_kamoku_Renumber.h"
#include "app/core/U_kamoku_View.h"
#include "app/core/U_kamoku_Work.h"
#include "app/core/U_kamoku_codeCNV.h"
#include "app/core/U_kamoku_hojo.h"
#include "app/core/U_kamoku_mdy.h"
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
  RegisterFormOf<Tkamoku_codeCNV>("Tkamoku_codeCNV");
  RegisterFormOf<Tkamoku_Renumber>("Tkamoku_Renumber");
  RegisterFormOf<Tkamoku_Work>("Tkamoku_Work");
  RegisterFormOf<Tkamoku_mdy>("Tkamoku_mdy");
  RegisterFormOf<THojokamoku>("THojokamoku");
  RegisterFormOf<Tkamoku_hojo>("Tkamoku_hojo");
  RegisterFormOf<Tkamoku_View>("Tkamoku_View");
}

}  // namespace app
