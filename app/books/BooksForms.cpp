// The books' forms by name.
#include "app/books/BooksForms.h"

#include "app/books/U_shisanhyou1.h"
#include "app/core/FormRegistry.h"

namespace app {

void RegisterBooksForms() { RegisterFormOf<Tshisanhyou1>("Tshisanhyou1"); }

}  // namespace app
