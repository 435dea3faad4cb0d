// The books' forms by name.
#include "app/books/BooksForms.h"

#include "app/core/FormRegistry.h"

namespace app {

void RegisterBooksForms() {}

}  // namespace app
