// The race detector's settings for the test programs of a ThreadSanitizer build.
//
// The engine is meant to go on working in a child made by fork of a process with threads
// (a child starts helper threads of its own, see side_work and os_files), and the tests
// between processes fork such children. By default the race detector ends any child that
// starts a thread after such a fork; die_after_fork=0 lets it run and goes on checking it.
//
// Qt's libraries are not built for the race detector: it sees their memory calls but not
// their locks, so a block Qt's own worker threads (painting, image scaling) hand back and
// forth looks like a race. ignore_noninstrumented_modules=1 leaves the calls of such
// libraries unchecked; every access of our own code is still checked.
//
// A child of such a fork runs with the detector's lock tracking switched off. When it forks
// again (a detached program is started by a fork within a fork), the locks our fork
// handlers hold for the second fork go unseen, and the grandchild's word that they were let
// go reads to the detector as the release of a free lock. Only that word is let pass: the
// same report from anywhere else still counts.
// TSAN_OPTIONS in the environment still comes on top of these.
extern "C" const char* __tsan_default_options() {
  return "die_after_fork=0:ignore_noninstrumented_modules=1";
}

extern "C" const char* __tsan_default_suppressions() { return "mutex:RemakeHeldLockAfterFork\n"; }
