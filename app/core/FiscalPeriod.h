// The fiscal year's dates the start-up, the settings form and the menu compute: the
// default year of a new folder, the last day of a year that begins on a given day, and
// the reset of the work header's period to the whole year.
#pragma once

#include "platform/rtl/date_time.h"

namespace app {

// The calendar year of the fiscal year (April to March) a day belongs to: January and
// February still belong to the year that began the April before.
int DefaultFiscalYear(rtl::TDateTime Today);

// The day before the same day one year after Start. A year that begins on 29 February
// ends on 28 February, the last day before 1 March of the next year.
rtl::TDateTime FiscalYearEnd(rtl::TDateTime Start);

// The work header's period becomes the whole fiscal year of the year header: 自期日 the
// year header's 会計期首, 至期日 the last day of that year.
void ResetWorkPeriod();

}  // namespace app
