// Reads VmRSS and VmHWM from /proc/self/status; the peak is restarted by writing 5 to
// /proc/self/clear_refs.
#include "bench/process_memory.h"

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

namespace {

int64_t StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::strtoll(line.c_str() + prefix.size(), nullptr, 10);
  }
  return 0;
}

}  // namespace

int64_t ResidentKiB() { return StatusKiB("VmRSS"); }
int64_t PeakResidentKiB() { return StatusKiB("VmHWM"); }

bool ResetPeakResident() {
  malloc_trim(0);
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace bench
