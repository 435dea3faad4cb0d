// The values of server administration as the components pass them: rights sets, the
// schedule of server events, and the conversions to the engine's bytes and words.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/component_types.h"

namespace db {
class TStrings;
}

namespace kolvex::comp {

enum TEventRunType { rtOnce, rtHourly, rtDaily, rtWeekly, rtMonthly, rtMinute };
using TEventDays = std::array<bool, 7>;     // Sunday first
using TEventMonths = std::array<bool, 12>;  // January first
enum TEventDayOfMonth {
  md1st, md2nd, md3rd, md4th, md5th, md6th, md7th, md8th, md9th, md10th, md11th, md12th,
  md13th, md14th, md15th, md16th, md17th, md18th, md19th, md20th, md21st, md22nd, md23rd,
  md24th, md25th, md26th, md27th, md28th, md29th, md30th, md31st, mdFirstDayOfWeek,
  mdSecondDayOfWeek, mdThirdDayOfWeek, mdFourthDayOfWeek, mdLastDayOfWeek
};
enum TEventDayOfWeek { wdSunday, wdMonday, wdTuesday, wdWednesday, wdThursday, wdFriday, wdSaturday };

// The engine counts the day of month and of week from 1.
inline uint8_t EventDayToEngine(int Ordinal) { return static_cast<uint8_t>(Ordinal + 1); }
// A byte outside the engine's range (0, or past the last value) reads as the first day.
inline TEventDayOfMonth EngineToDayOfMonth(uint8_t Byte) {
  return Byte >= 1 && Byte <= mdLastDayOfWeek + 1 ? TEventDayOfMonth(Byte - 1) : md1st;
}
inline TEventDayOfWeek EngineToDayOfWeek(uint8_t Byte) {
  return Byte >= 1 && Byte <= wdSaturday + 1 ? TEventDayOfWeek(Byte - 1) : wdSunday;
}
// A run type the engine does not know reads as rtOnce.
inline TEventRunType EngineToRunType(uint8_t Byte) {
  return Byte <= rtMinute ? TEventRunType(Byte) : rtOnce;
}

// Adds the names to List (which the caller has cleared).
void AddNames(db::TStrings& List, const std::vector<std::string>& Names);
std::vector<std::string> ListNames(const db::TStrings* List);
// Clears List, then adds the names ReadInto puts into a vector of its own.
template <class Strings, class Read>
void ReadNames(Strings& List, Read ReadInto) {
  List.Clear();
  std::vector<std::string> names;
  ReadInto(names);
  AddNames(List, names);
}

}  // namespace kolvex::comp
