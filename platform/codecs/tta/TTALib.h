/* The C interface of libTTALib.so, our TrueAudio (TTA) library.
   Loaded by file name at run time; every function below is a plain C symbol and none lets an
   exception out. Both directions work on a file descriptor from its current offset on: the
   descriptor stays the caller's, and the library reads and writes it by offset, so it can be
   positioned after a tag in front of the audio.

   Samples travel as 32-bit signed values, interleaved, at their own width: 8-bit from -128 to
   127, 16-bit and 24-bit as they are. 32-bit samples (float TrueAudio) are not supported. */
#ifndef VELMOR_PLATFORM_CODECS_TTA_TTALIB_H
#define VELMOR_PLATFORM_CODECS_TTA_TTALIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Audio formats of the encoder. */
#define TTA_FORMAT_PCM 1
#define TTA_FORMAT_IEEE_FLOAT 3

typedef struct TTADecoder TTADecoder;
typedef struct TTAEncoder TTAEncoder;

/* Opens the TTA data at fd's offset. Null on failure, with the reason in Error (at most
   ErrorSize bytes, zero-terminated). */
TTADecoder* tta_decoder_open(int fd, char* Error, size_t ErrorSize);
uint32_t tta_decoder_bits(const TTADecoder* d);
uint32_t tta_decoder_rate(const TTADecoder* d);
uint32_t tta_decoder_channels(const TTADecoder* d);
/* Frames in the file, as its header says. */
int32_t tta_decoder_length(const TTADecoder* d);
/* The next block: its frame count (*Samples then points at frames x channels values, valid
   until the next call), 0 at the end, -1 on damaged data (see tta_decoder_error). */
int32_t tta_decoder_get_block(TTADecoder* d, const int32_t** Samples);
const char* tta_decoder_error(const TTADecoder* d);
void tta_decoder_close(TTADecoder* d);

/* Starts a TTA file at fd's offset. Length is the frame count expected (the file gets the
   count actually compressed); Format is TTA_FORMAT_PCM, with Bits 8, 16 or 24. Null on
   failure, with the reason in Error. */
TTAEncoder* tta_encoder_open(int fd, uint32_t Length, uint32_t Rate, uint32_t Bits, uint32_t Channels, uint32_t Format,
                             char* Error, size_t ErrorSize);
/* Compresses Frames frames (Frames x channels values); 1 on success, 0 on failure. */
int tta_encoder_compress_block(TTAEncoder* e, const int32_t* Samples, uint32_t Frames);
const char* tta_encoder_error(const TTAEncoder* e);
/* Completes the file and frees the encoder; 1 when the file is complete, 0 when completing
   it failed (Error, when not null, then receives the reason). */
int tta_encoder_close(TTAEncoder* e, char* Error, size_t ErrorSize);

#ifdef __cplusplus
}
#endif

#endif
