// The books' forms by name.
#include "app/books/BooksForms.h"

#include "app/books/U_bumonbetu.h"
#include "app/books/U_kurikoshi.h"
#include "app/books/U_shisanhyou1.h"
#include "app/books/U_syohizei.h"
#include "app/core/FormRegistry.h"

namespace app {

void RegisterBooksForms() {
  RegisterFormOf<Tshisanhyou1>("Tshisanhyou1");
  RegisterFormOf<Tsyohizei>("Tsyohizei");
  RegisterFormOf<Tkurikoshi>("Tkurikoshi");
  RegisterFormOf<Tbumonbetu>("Tbumonbetu");
}

}  // namespace app
