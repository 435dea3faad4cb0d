// Commit journals as a crash, a torn disk or a hostile hand leaves them: an input is the
// bytes of a table's journal file, or of both its standing journal files (split at a
// marker line). It is checked as an image, then found beside a small
// table file and recovered as the next user of the table would. Recovery may refuse it
// (an engine error) but must not crash, must never write outside the folder, and once it
// returns the journal is settled: gone, or marked retired, never left to be looked at again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/os/os_files.h"
#include "engine/core/storage/commit_journal.h"
#include "fuzz/fuzz_support.h"

using namespace kolvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > (1u << 20)) return 0;
  fuzz::Session();
  const std::vector<uint8_t> image(Data, Data + Size);
  const int32_t records = CheckJournalImage(image);
  if (records < -1) __builtin_trap();
  if (std::getenv("MORVIX_FUZZ_VERBOSE") != nullptr) std::fprintf(stderr, "records: %d\n", int(records));

  const std::string folder = fuzz::FreshFolder() + "db/";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "t.dat", std::ios::binary) << std::string(64, 'x');
  const std::string journal = folder + "t.kjn";
  const std::string bytes(reinterpret_cast<const char*>(Data), Size);
  static const std::string kSplit = "\n--second--\n";
  const size_t split = bytes.find(kSplit);
  std::ofstream(journal, std::ios::binary) << bytes.substr(0, split);
  if (split != std::string::npos)
    std::ofstream(folder + "t.kj2", std::ios::binary) << bytes.substr(split + kSplit.size());

  bool returned = false;
  fuzz::Refused([&] {
    RecoverLeftoverJournal(folder, "t", 100);
    returned = true;
  });
  if (returned && JournalMayBeLeftOver(journal)) __builtin_trap();
  // Nothing beside the database folder: journal names cannot reach out of it.
  for (const auto& entry : std::filesystem::directory_iterator(folder + ".."))
    if (entry.path().filename() != "db") __builtin_trap();
  return 0;
}
