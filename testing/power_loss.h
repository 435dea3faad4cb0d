// A power-loss file layer for crash tests of the engine and of the application.
//
// Installed (in a child that is to die, or in the test's own process), it logs every file
// operation into a log file (the bytes of every write included) and, at the operation
// numbered Target (counting writes, syncs, renames, links, truncations and deletions),
// tears it when it is a write (a random prefix reaches the log) and the power is off:
// a child ends there (exit code 77); in the test's own process the layer stops logging,
// so that nothing the process does afterwards reaches the disk as the layer rebuilds it.
// The test then rebuilds the folders from the snapshot taken before and the log: what
// was synced stays, of what was not each write and truncation survives or not at random,
// and a write that survives may be torn (some of its sectors written, the others not).
// Only the regular files directly inside the folders take part.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

class TPowerLossLayer {
 public:
  // Before the writes start: remembers the folders' files (each folder with trailing "/").
  TPowerLossLayer(std::string Folder, std::string LogPath);
  TPowerLossLayer(std::vector<std::string> Folders, std::string LogPath);
  // In a child: the power fails at the Target-th operation and the process ends (0: never).
  void Install(uint32_t Target, uint64_t Seed);
  // In the test's own process: the power fails at the Target-th operation and the process
  // goes on unheard (0: never). End with Uninstall before the folders are rebuilt.
  void InstallInProcess(uint32_t Target, uint64_t Seed);
  // In a child: the power fails at the InPlaceWrite-th write into Table's files after a
  // journal of Table was synced (a commit on disk in its journal, its writes in place
  // under way and nothing of them synced yet), instead of at a counted operation.
  void InstallAfterJournalSync(const std::string& Table, uint32_t InPlaceWrite, uint64_t Seed);
  // Stops observing the file operations and closes the log.
  void Uninstall();
  // Rewrites the folders as the power loss left them.
  void Rebuild(uint64_t Seed);
  // The same, with every change that was not synced lost: the worst a power loss can do.
  void RebuildLosingAllUnsynced() { Rebuild(0, false); }
  // Rewrites the folders as they were when the layer was made.
  void RestoreSnapshot();

  // The operations counted since the last Install, and whether the power failed.
  static uint32_t OperationsCounted();
  static bool PowerFailed();

 private:
  void Rebuild(uint64_t Seed, bool KeepSomeUnsynced);
  bool InFolders(const std::string& Path) const;

  std::vector<std::string> FFolders;
  std::string FLogPath;
  std::map<std::string, std::string> FSnapshot;
};

}  // namespace testing_support
