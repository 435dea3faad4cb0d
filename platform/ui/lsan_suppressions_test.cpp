// Under the leak checker: fontconfig keeps its font cache for the life of the process by
// design; those blocks are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
