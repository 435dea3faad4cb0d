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
// TSAN_OPTIONS in the environment still comes on top of these.
extern "C" const char* __tsan_default_options() {
  return "die_after_fork=0:ignore_noninstrumented_modules=1";
}
