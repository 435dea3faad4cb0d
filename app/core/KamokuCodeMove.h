// Moving an account code, or a fund-statement serial number, through every table that
// stores it: the chart and its department copies, sub-accounts, the apportionment row and
// the journal of a data folder, and the learned descriptions, templates and voucher work
// tables of the work folder. Shared by the code change and the renumbering forms.
#pragma once

#include <functional>
#include <string>

#include "app/core/YearWrites.h"

namespace app {

// Moves account code From to To in every table of DatabaseName that stores account codes.
// Tables the database lacks (a template chart folder holds only the chart) are passed
// over. A clash with an existing key raises the engine's error.
void MoveAccountCodeInData(const std::string& DatabaseName, const std::string& From,
                           const std::string& To);
// The same in the work folder ("WWW").
void MoveAccountCodeInWork(const std::string& From, const std::string& To);
// Moves fund-statement serial number From to To in kamoku2 and Mkamoku2 of DatabaseName.
void MoveSerialNumber(const std::string& DatabaseName, int From, int To);

// The messages of the chart tools: finished; the chart's database rolled back; the work
// folder's codes could not follow a committed change.
extern const char* const kChartToolDone;
extern const char* const kCodeMoveFailed;
extern const char* const kWorkCodesFailed;

}  // namespace app
