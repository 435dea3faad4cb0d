/*
 * Shares out places among threads that block in Enter, all under one mutex. A newcomer joins the
 * line even when places are free, and Admit moves waiters inside; it runs after each joining and
 * each successful Leave. The counts by address must change in the same locked step as FInside and
 * FLine, because Admit and MakeRoomInLine choose by them.
 */
#include "engine/server/server_door.h"

#include <chrono>

namespace kolvex {

TKOLVEXDoor::TKOLVEXDoor(int32_t Places, int32_t PlacesPerAddress, int32_t LinePlaces)
    : FPlaces(Places), FPlacesPerAddress(PlacesPerAddress), FLinePlaces(LinePlaces) {}

// A count that falls to zero is erased, so the maps do not grow with every address ever seen.
void TKOLVEXDoor::Count(std::map<std::string, int32_t>& Counts, const std::string& Address,
                        int32_t By) {
  int32_t& n = Counts[Address];
  n += By;
  if (n <= 0) Counts.erase(Address);
}

void TKOLVEXDoor::Admit() {
  while (int32_t(FInside.size()) < FPlaces) {
    auto best = FLine.end();
    // Starting at the cap rules out addresses that have reached it. With a cap of 3 and waiters
    // whose addresses have 2, 1 and 1 inside, the second wins: the strict comparison leaves ties
    // to the oldest.
    int32_t bestInside = FPlacesPerAddress;
    for (auto it = FLine.begin(); it != FLine.end(); ++it) {
      const auto in = FInsideByAddress.find(it->Address);
      const int32_t inside = in == FInsideByAddress.end() ? 0 : in->second;
      if (inside < bestInside) {
        best = it;
        bestInside = inside;
        if (inside == 0) break;  // nobody can come before the oldest of an address with none in
      }
    }
    if (best == FLine.end()) break;
    FInside.emplace(best->Who, best->Address);
    Count(FInsideByAddress, best->Address, 1);
    Count(FLineByAddress, best->Address, -1);
    // Notified under FMutex, because the condition variable is a local of the waiter's Enter and
    // is gone once that returns.
    best->Wake->notify_one();
    FLine.erase(best);
  }
}

bool TKOLVEXDoor::MakeRoomInLine(const std::string& Address) {
  auto heaviest = FLineByAddress.end();
  for (auto it = FLineByAddress.begin(); it != FLineByAddress.end(); ++it)
    if (heaviest == FLineByAddress.end() || it->second > heaviest->second) heaviest = it;
  const auto own = FLineByAddress.find(Address);
  const int32_t mine = own == FLineByAddress.end() ? 0 : own->second;
  // If the heaviest address has 5 waiting, a newcomer whose own has 3 gets room and both end at 4;
  // with 4 he is refused.
  if (heaviest == FLineByAddress.end() || mine + 1 >= heaviest->second) return false;
  const std::string crowded = heaviest->first;
  for (auto it = FLine.end(); it != FLine.begin();) {
    --it;
    if (it->Address != crowded) continue;
    FTurnedAway.insert(it->Who);
    Count(FLineByAddress, crowded, -1);
    it->Wake->notify_one();
    FLine.erase(it);
    return true;
  }
  return false;
}

bool TKOLVEXDoor::Enter(const void* Who, const std::string& Address, uint32_t Wait,
                        const std::function<bool()>& GiveUp) {
  std::unique_lock<std::mutex> lock(FMutex);
  if (int32_t(FLine.size()) >= FLinePlaces && !MakeRoomInLine(Address)) return false;
  std::condition_variable wake;
  auto me = FLine.insert(FLine.end(), Waiter{Who, Address, &wake});
  Count(FLineByAddress, Address, 1);
  Admit();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Wait);
  while (FInside.count(Who) == 0) {
    if (FTurnedAway.erase(Who) != 0) return false;  // out of the line already
    // GiveUp runs with FMutex held, so it must not call back into the door.
    if (std::chrono::steady_clock::now() >= deadline || GiveUp()) {
      Count(FLineByAddress, Address, -1);
      FLine.erase(me);
      return false;
    }
    // Woken when a place or a refusal comes; the turns ask GiveUp meanwhile.
    wake.wait_for(lock, std::chrono::milliseconds(100));
  }
  return true;
}

bool TKOLVEXDoor::Leave(const void* Who) {
  std::lock_guard<std::mutex> lock(FMutex);
  const auto at = FInside.find(Who);
  if (at == FInside.end()) return false;
  // Counted first, because the address is read from the entry erased next.
  Count(FInsideByAddress, at->second, -1);
  FInside.erase(at);
  Admit();
  return true;
}

int32_t TKOLVEXDoor::Waiting() {
  std::lock_guard<std::mutex> lock(FMutex);
  return int32_t(FInside.size() + FLine.size());
}

}  // namespace kolvex
