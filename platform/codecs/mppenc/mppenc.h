/* The C interface of libmppenc.so, our Musepack encoder library.
   Loaded by file name at run time; every function below is a plain C symbol and none lets an
   exception out. The library pulls interleaved little-endian integer PCM through the input
   callbacks and hands the finished Musepack stream to the output callbacks. The coding itself
   is done by the mpcenc program, run as a child process for each encoder state. */
#ifndef VELMOR_PLATFORM_CODECS_MPPENC_MPPENC_H
#define VELMOR_PLATFORM_CODECS_MPPENC_MPPENC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mppenc_state mppenc_state;

typedef void (*mppenc_event)(void* client);
/* Bytes read (or written) divided by size. */
typedef size_t (*mppenc_read)(void* buffer, size_t size, size_t count, void* client);
typedef size_t (*mppenc_write)(const void* buffer, size_t size, size_t count, void* client);
typedef int (*mppenc_eof)(void* client);
/* origin as for lseek; the new position, -1 on failure. */
typedef int64_t (*mppenc_seek)(int64_t offset, int origin, void* client);

/* 1 when the encoder program can be run, else 0 (the library is then of no use). */
int encoder_available(void);
void init_static(void);
/* A new state in *state; 0 on success. Rates 32000, 37800, 44100 and 48000 Hz; 8, 16, 24 or
   32 bits; one or two channels. total_frames is what the input holds, 0 when not known. */
int init_enc_state(mppenc_state** state, uint32_t rate, uint64_t total_frames, uint32_t bits, uint32_t channels,
                   float quality);
void set_callbacks(mppenc_state* state, mppenc_event input_open, mppenc_read input_read, mppenc_eof input_eof,
                   mppenc_event input_close, mppenc_event output_open, mppenc_seek output_seek, mppenc_read output_read,
                   mppenc_write output_write, mppenc_event output_close, void* client);
/* An APEv2 item of the file (value UTF-8); 0 on success. Before start_encoder only. */
int add_tag(mppenc_state* state, const char* key, size_t key_length, const char* value, size_t value_length);
/* Starts the coding; 0 on success, else see encoder_error. */
int start_encoder(mppenc_state* state);
/* Codes the next block of input: 0 while input remains, 1 once the stream is complete and
   handed to the output, -1 on failure (see encoder_error). */
int process_block(mppenc_state* state);
/* Why the last call failed ("" when none did). */
const char* encoder_error(const mppenc_state* state);
/* Ends a coding still running (its child is killed and reaped) and frees the state. */
void free_encoder_state(mppenc_state* state);

#ifdef __cplusplus
}
#endif

#endif
