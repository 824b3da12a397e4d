// Leaks of Debian's libraries that LeakSanitizer reports in these programs, each with its proof.
//
// libvorbisfile.so.3 (1.3.7): a failed ov_test_open (or ov_open_callbacks) on a chained file
// with a damaged later link loses what it made while probing the links: the serial-number
// list of the failing link (tests/audio_files/fuzz/regressions/vorbis_in_fuzzer/
// ogg-open-leak.ogg, 8 bytes) and, when the failure comes from a link further on, the Vorbis
// setup and comments of the links before it (chained-open-leak.ogg there, 28 KB). Proof that
// the caller cannot free them: after the failed call the library has cleared the file record
// itself (every pointer in it is null, datasource included), ov_clear on it changes nothing,
// and each block is a direct leak or hangs only from one, as a 20-line program on the bare
// library with stdio callbacks shows alike.
// Only what was allocated inside ov_test_open is let pass; malloc stacks are unwound in full
// for that, as the library keeps no frame pointers. A record we failed to clear would still be
// reported: its sync buffer and the first link's setup are made by ov_test_callbacks.
extern "C" const char* __lsan_default_suppressions() { return "leak:ov_test_open\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
