// The engine's operating-system layer, process side: path delimiters, process and thread
// identity, folders, system errors and their engine codes, ticks, yielding, clock time,
// GUIDs and two memory routines. Files, locks and file search are in os_files.h.
// Nothing here raises; failures come back as stated and errno holds the system error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"

namespace kolvex {

// "/" separates folders on this platform; "\" is accepted in names from SQL text and
// remote requests and turned into "/" by the path routines.
inline constexpr const char* PathDelimiter = "/";
inline constexpr const char* AltPathDelimiter = "\\";
inline constexpr const char* DriveDelimiter = ":";
inline constexpr const char* ExtensionDelimiter = ".";

// The process's current folder, without a trailing "/"; empty when it cannot be read.
std::string OSCurrentDirectory();
// The folder for temporary files ($TMPDIR or /tmp), with a trailing "/".
std::string OSTempDirectory();
// The computer's network name, at most 15 bytes (cut on a character boundary).
std::string OSComputerName();
uint32_t OSProcessID();
uint32_t OSThreadID();
// Goes up by one in a child made by fork, as it starts: state kept per process (what this
// process wrote itself, say) compares it with the value it was kept under, and a child finds
// that what it copied from its parent is not its own, without a system call per look.
uint32_t OSForkGeneration();

// --- system errors -------------------------------------------------------------
// The calling thread's last system error (errno).
int OSLastError();
void OSSetLastError(int err);
// The mapping to engine codes, OSErrorToEngineCode, is the error sink's (engine_error.h).
// The engine code for the calling thread's last system error.
uint16_t OSErrorToEngineError();
// The system's message text for an error number, at most 256 bytes.
std::string OSErrorMessage(int err);

// --- time --------------------------------------------------------------------
// Milliseconds from a monotonic clock, as a 32-bit value that wraps after ~49.7 days.
uint32_t TickCount();
// now - start in 32-bit arithmetic: right across one wrap of the counter.
inline uint32_t ElapsedTicks(uint32_t start, uint32_t now) { return now - start; }
// Gives up the time slice. Called in a tight polling loop it backs off to short sleeps
// (at most about a millisecond) so that a long lock wait does not keep a core busy.
void YieldThread();
// Sleeps for `ms` milliseconds.
void OSSleep(uint32_t ms);
// The current time as a date-time value (days since 1899-12-30 with the time of day as
// the fraction): in UTC, and in the local time zone.
double UTCNow();
double LocalNow();
// A new random GUID in its registry text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// 38 characters, upper-case hexadecimal.
std::string NewGUIDString();

// --- memory ------------------------------------------------------------------
// Resizes a zero-filled block kept by malloc. NewSize <= 0 frees it and sets CurrentSize
// to 0. A larger size grows it (new bytes zeroed); a smaller one shrinks it only with
// AllowShrink, else nothing changes. Throws std::bad_alloc when memory runs out (the
// block is left as it was).
void ResizeBuffer(int64_t NewSize, uint8_t*& Buffer, int64_t& CurrentSize, bool AllowShrink);
// The same for a byte vector, whose size is the current size.
void ResizeBuffer(int64_t NewSize, std::vector<uint8_t>& Buffer, bool AllowShrink);
// Asks the system to back the whole pages of Length bytes at Start, not touched yet, with
// large pages where it can: a large area read into and walked once costs fewer page
// faults and address look-ups. A hint; nothing happens where the system has none.
void OSAdviseLargePages(void* Start, size_t Length);
// Has the process keep the memory it frees for its next allocations instead of handing
// it back to the system at once: a table filled, read and dropped, or a statement's result
// made and dropped, then costs no page faults of fresh memory the next time. Blocks below
// 32 MB come from the heap and freed room at its top is kept up to 128 MB. It pays in a
// program that works through large tables alone (the desktop program sets it); nothing
// happens where the system's allocator has no such setting, or once the process chose
// OSBoundFreedMemory.
void OSKeepFreedMemory();
// The opposite, for a process serving many connections on many threads (the database
// server): one heap per core at most, however many threads allocate; blocks from 128 KB
// on mapped on their own (and unmapped when freed), free room at a heap's top given back
// from 128 KB on. Called before the process starts its threads. A later
// OSKeepFreedMemory changes nothing.
void OSBoundFreedMemory();
// Hands the freed room of every heap back to the system (a wave of work has ended).
void OSReturnFreedMemory();
// n when it is a multiple of step, else the next multiple above n (step > 0).
inline int64_t RoundUpToMultiple(int64_t n, int64_t step) {
  int64_t r = n % step;
  return r == 0 ? n : n + (r > 0 ? step - r : -r);
}

}  // namespace kolvex
