// Work done side by side on helper threads that stay: a commit syncs its files at the same
// time, and starting a thread for each of them costs more than a small commit's own work.
#pragma once

#include <functional>
#include <vector>

namespace kolvex {

// Runs every job once, the first on the calling thread and the others on helper threads of
// the calling thread (made when first needed, kept until it ends), and returns when all
// are done. When no helper can be had the rest run here one after the other. The jobs must
// not throw. A process made by fork gets helpers of its own.
void RunSideBySide(const std::vector<std::function<void()>>& Jobs);

}  // namespace kolvex
