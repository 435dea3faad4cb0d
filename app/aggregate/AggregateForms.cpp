// The aggregation's forms by name.
#include "app/aggregate/AggregateForms.h"

#include "app/aggregate/U_heigou.h"
#include "app/core/FormRegistry.h"

namespace app {

void RegisterAggregateForms() {
  RegisterTheigou();
}

}  // namespace app
