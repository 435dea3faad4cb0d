// The books' forms by name.
#include "app/books/BooksForms.h"

#include "app/books/U_bumonbetu.h"
#include "app/books/U_kurikoshi.h"
#include "app/books/U_shisanhyou1.h"
#include "app/books/U_syohizei.h"
#include "app/books/U_syohizei2.h"
#include "app/books/U_syohizei_fm.h"
#include "app/books/U_zenjitu.h"
#include "app/core/FormRegistry.h"

namespace app {

void RegisterBooksForms() {
  RegisterFormOf<Tshisanhyou1>("Tshisanhyou1");
  RegisterFormOf<Tsyohizei>("Tsyohizei");
  RegisterFormOf<Tkurikoshi>("Tkurikoshi");
  RegisterFormOf<Tsyohizei2>("Tsyohizei2");
  RegisterFormOf<Tzenjitu>("Tzenjitu");
  RegisterFormOf<Tbumonbetu>("Tbumonbetu");
  RegisterFormOf<Tsyohizei_fm>("Tsyohizei_fm");
}

}  // namespace app
