// The forms of the aggregation (period dialogs, calculation forms, the consolidation
// dialog) that the menu, the data module and the books open by name.
#pragma once

namespace app {

// Puts every form of the aggregation into the form registry (one line per form).
void RegisterAggregateForms();

}  // namespace app
