// Journal entry's forms by name.
#include "app/journal/JournalForms.h"

#include "app/core/FormRegistry.h"

namespace app {

void RegisterJournalForms() {}

}  // namespace app
