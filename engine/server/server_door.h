// The door of one listener: connections that have not logged in yet. Each holds a thread
// and a little memory and counts against no connection limit, so there may only be so
// many inside, from one address and in all; a connection beyond that waits in line for a
// place, and more than the line holds are closed at once.
//
// Places and the line are shared out by address: a freed place goes to the waiting
// connection whose address has the fewest inside (the oldest of those), and a full line
// gives up the newest waiting connection of the address that has the most in it to a
// newcomer from an address with fewer. Since everyone inside leaves within one login
// time-out, a crowd from some addresses delays a connection from another by no more than
// that.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace kolvex {

class TKOLVEXDoor {
 public:
  TKOLVEXDoor(int32_t Places, int32_t PlacesPerAddress, int32_t LinePlaces);
  TKOLVEXDoor(const TKOLVEXDoor&) = delete;
  TKOLVEXDoor& operator=(const TKOLVEXDoor&) = delete;

  // Waits for a place for Who (a connection) from Address, up to Wait milliseconds or
  // until GiveUp answers true (asked every 50 ms); false: the connection is to close.
  bool Enter(const void* Who, const std::string& Address, uint32_t Wait,
             const std::function<bool()>& GiveUp);
  // Who logged in or ended: its place goes to the next one. False when it was not inside.
  bool Leave(const void* Who);
  // Inside and waiting in line.
  int32_t Waiting();

 private:
  struct Waiter {
    const void* Who;
    std::string Address;
    // The waiting thread's own: a place given wakes the one who got it, not the line.
    std::condition_variable* Wake;
  };
  // Under FMutex: fills the free places, fewest inside by address first.
  void Admit();
  // Under FMutex: room in the full line for one from Address, by turning away the
  // newest of the address with the most waiting; false when Address has as many.
  bool MakeRoomInLine(const std::string& Address);
  void Count(std::map<std::string, int32_t>& Counts, const std::string& Address, int32_t By);

  const int32_t FPlaces, FPlacesPerAddress, FLinePlaces;
  std::mutex FMutex;
  std::list<Waiter> FLine;                                // oldest first
  std::map<const void*, std::string> FInside;             // in, not logged in yet
  std::map<std::string, int32_t> FInsideByAddress, FLineByAddress;
  std::set<const void*> FTurnedAway;                      // out of the line, not told yet
};

}  // namespace kolvex
