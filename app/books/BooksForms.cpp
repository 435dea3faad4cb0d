// The books' forms by name.
#include "app/books/BooksForms.h"

#include "app/books/U_bumonbetu.h"
#include "app/books/U_kessansyo1.h"
#include "app/books/U_kessansyoP.h"
#include "app/books/U_kurikoshi.h"
#include "app/books/U_motocyou.h"
#include "app/books/U_shisanhyou1.h"
#include "app/books/U_syohizei.h"
#include "app/books/U_syohizei2.h"
#include "app/books/U_syohizei_fm.h"
#include "app/books/U_tukibetu.h"
#include "app/books/U_yosan.h"
#include "app/books/U_zaisan.h"
#include "app/books/U_zenjitu.h"
#include "app/core/FormRegistry.h"

namespace app {

void RegisterBooksForms() {
  RegisterFormOf<Tshisanhyou1>("Tshisanhyou1");
  RegisterFormOf<Tsyohizei>("Tsyohizei");
  RegisterFormOf<Tkurikoshi>("Tkurikoshi");
  RegisterFormOf<Tyosan>("Tyosan");
  RegisterFormOf<Tmotocyou>("Tmotocyou");
  RegisterFormOf<Tsyohizei2>("Tsyohizei2");
  RegisterFormOf<Tzenjitu>("Tzenjitu");
  RegisterFormOf<Tbumonbetu>("Tbumonbetu");
  RegisterFormOf<Tsyohizei_fm>("Tsyohizei_fm");
  RegisterFormOf<Ttukibetu>("Ttukibetu");
  RegisterFormOf<Tkessansyo1>("Tkessansyo1");
  RegisterFormOf<TkessansyoPForm>("TkessansyoPForm");
  RegisterFormOf<Tzaisan>("Tzaisan");
}

}  // namespace app
