// Work done side by side on helper threads that stay: a commit syncs its files at the same
// time, and starting a thread for each of them costs more than a small commit's own work.
#pragma once

#include <functional>
#include <vector>

namespace kolvex {

// Runs every job once, the first on the calling thread and the others on the process's
// helper threads (made when first needed, at most a few for every thread of the process,
// kept until it ends), and returns when all are done. A job no helper is free for runs
// here after the first. The jobs must not throw. A process made by fork gets helpers of
// its own.
void RunSideBySide(const std::vector<std::function<void()>>& Jobs);

}  // namespace kolvex
