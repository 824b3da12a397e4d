/*
 * Lists each libFLAC function the program calls once, in VELMOR_FLAC_FUNCTIONS, and expands that
 * list into TFLACLib, a table with one pointer per function. The same list is expanded again where
 * FLACLib binds the pointers, so a name added here is both declared and looked up without further
 * edits. Each pointer's type comes from decltype of the libFLAC header's own declaration, so every
 * call through the table is checked against the real signature.
 */
#pragma once
// libFLAC's entry points, looked up in "libFLAC.dll" (libFLAC.so.12 here) at first use.

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

// An X-macro: X is applied to each name in turn, and each name must be the exported symbol itself,
// since binding looks it up by its text.
#define VELMOR_FLAC_FUNCTIONS(X)                           \
  X(FLAC__stream_decoder_new)                              \
  X(FLAC__stream_decoder_set_md5_checking)                 \
  X(FLAC__stream_decoder_set_metadata_respond_all)         \
  X(FLAC__stream_decoder_init_stream)                      \
  X(FLAC__stream_decoder_process_single)                   \
  X(FLAC__stream_decoder_get_state)                        \
  X(FLAC__stream_decoder_seek_absolute)                    \
  X(FLAC__stream_decoder_reset)                            \
  X(FLAC__stream_decoder_finish)                           \
  X(FLAC__stream_decoder_delete)                           \
  X(FLAC__stream_encoder_new)                              \
  X(FLAC__stream_encoder_set_verify)                       \
  X(FLAC__stream_encoder_set_channels)                     \
  X(FLAC__stream_encoder_set_bits_per_sample)              \
  X(FLAC__stream_encoder_set_sample_rate)                  \
  X(FLAC__stream_encoder_set_do_mid_side_stereo)           \
  X(FLAC__stream_encoder_set_loose_mid_side_stereo)        \
  X(FLAC__stream_encoder_set_blocksize)                    \
  X(FLAC__stream_encoder_set_compression_level)            \
  X(FLAC__stream_encoder_set_max_lpc_order)                \
  X(FLAC__stream_encoder_set_qlp_coeff_precision)          \
  X(FLAC__stream_encoder_set_do_qlp_coeff_prec_search)     \
  X(FLAC__stream_encoder_set_min_residual_partition_order) \
  X(FLAC__stream_encoder_set_max_residual_partition_order) \
  X(FLAC__stream_encoder_set_do_exhaustive_model_search)   \
  X(FLAC__stream_encoder_set_total_samples_estimate)       \
  X(FLAC__stream_encoder_init_stream)                      \
  X(FLAC__stream_encoder_process_interleaved)              \
  X(FLAC__stream_encoder_finish)                           \
  X(FLAC__stream_encoder_get_state)                        \
  X(FLAC__stream_encoder_delete)

struct TFLACLib {
// Each pointer starts null and stays so until FLACLib has bound it.
#define VELMOR_FLAC_MEMBER(name) decltype(&::name) name = nullptr;
  VELMOR_FLAC_FUNCTIONS(VELMOR_FLAC_MEMBER)
#undef VELMOR_FLAC_MEMBER
};

// The bound library; loads it under LoadLibCS on the first call. Raises EAuException
// "libFLAC.so.12 library could not be loaded." when the file or one of the functions is missing.
const TFLACLib& FLACLib();
