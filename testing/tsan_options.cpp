// The race detector's settings for the test programs of a ThreadSanitizer build.
//
// The engine is meant to go on working in a child made by fork of a process with threads
// (a child starts helper threads of its own, see side_work and os_files), and the tests
// between processes fork such children. By default the race detector ends any child that
// starts a thread after such a fork; die_after_fork=0 lets it run and goes on checking it.
// TSAN_OPTIONS in the environment still comes on top of these.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
