// Leaks of Debian's libraries that LeakSanitizer reports in the multichannel tests, with
// their proof.
//
// libvorbisenc.so.2 (1.3.7): vorbis_encode_setup_init for 6 channels loses 2848 bytes that it
// allocates itself. Proof: a program on the bare library that calls vorbis_info_init,
// vorbis_encode_setup_vbr(vi, 6, 44100, 0.2), vorbis_encode_setup_init, vorbis_analysis_init,
// vorbis_block_init and then clears the block, the DSP state and the info leaks the same
// block; with 1 to 5, 7 or 8 channels it leaks nothing. Only that function's own allocation
// is let pass.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_encode_setup_init\n"; }
