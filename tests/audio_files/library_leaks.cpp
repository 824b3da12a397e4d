// Leaks of Debian's libraries that LeakSanitizer reports in these programs, each with its proof.
//
// libvorbisfile.so.3 (1.3.7): a failed ov_test_open (or ov_open_callbacks) on a chained file
// whose later link is damaged (tests/audio_files/fuzz/regressions/vorbis_in_fuzzer/
// ogg-open-leak.ogg) loses the 8-byte serial-number list it made for that link. Proof that
// the caller cannot free it: after the failed call the library has cleared the file record
// itself (every pointer in it is null, datasource included), ov_clear on it changes nothing,
// and the block is a direct leak (no pointer to it is left anywhere) allocated by
// libvorbisfile's own code, as a 20-line program on the bare library with stdio callbacks
// shows alike. The library is built without frame pointers, so the report stops at its frame
// and can only be matched by its module. A record we failed to clear would still be reported:
// its sync and stream buffers come from libogg and its codec setup from libvorbis.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so.3\n"; }
