/* The C interface of libWMVCORE.so, our Windows Media Format runtime.
   Loaded by file name at run time; every function below is a plain C symbol and none lets an
   exception out. The reader decodes ASF (WMA) and MP3 files read through the caller's
   callbacks into PCM; the writer encodes PCM into a WMA file of a given name. Texts handed
   out are UTF-8 and stay valid until the record they came from is freed. */
#ifndef VELMOR_PLATFORM_CODECS_WMVCORE_WMVCORE_H
#define VELMOR_PLATFORM_CODECS_WMVCORE_WMVCORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The reader's source. */
typedef struct lwma_stream {
  /* Bytes read into buffer; 0 at the end or on failure. */
  int32_t (*read)(void* user, void* buffer, int32_t count);
  /* Moves to the absolute position; the new position, or -1. */
  int64_t (*seek)(void* user, int64_t position);
  /* Bytes in the stream, or -1 when not known. */
  int64_t (*size)(void* user);
  void* user;
} lwma_stream;

/* One PCM output format. */
typedef struct lwma_format {
  int32_t BitsPerSample;
  int32_t Channels;
  int32_t SampleRate;
} lwma_format;

/* The reader record; the caller zeroes nothing: lwma_reader_init does. */
typedef struct wma_sync_reader {
  void* reader;          /* the runtime's reader; null when the source could not be opened */
  const uint8_t* buffer; /* the sample being handed out, or null */
  uint32_t length;       /* its bytes */
  uint32_t offset;       /* bytes of it already handed out */
  uint16_t stream;       /* stream number of the chosen output */
  uint32_t output;       /* the chosen output */
  int32_t has_audio;
  int32_t _protected;
  int32_t channels;
  int32_t SampleRate;
  int32_t BitsPerSample;
  int64_t duration; /* 100 ns units: the exact length of the decoded PCM */
} wma_sync_reader;

/* Opens the source. discrete: 16 and 24-bit formats at the file's own channels (else 16
   bits, more than two channels folded to stereo). speaker: 0 the output's own rate and
   channels with the most bits; -1 the richest format; above 2 that many channels. */
void lwma_reader_init(wma_sync_reader* reader, const lwma_stream* stream, int32_t discrete, int8_t speaker);
/* "EnableDiscreteOutput" of the chosen output (changes the formats it lists). */
void lwma_reader_set_discrete(wma_sync_reader* reader, int32_t discrete);
int32_t lwma_reader_get_format_count(wma_sync_reader* reader);
/* 1 and the format, or 0 for an index out of range. */
int32_t lwma_reader_get_format(wma_sync_reader* reader, int32_t index, lwma_format* format);
/* Makes format index the output's format; 0 when there is no such format. */
int32_t lwma_reader_set_format(wma_sync_reader* reader, int32_t index);
/* Hundredths of a second, rounded. */
uint32_t lwma_reader_get_duration(wma_sync_reader* reader);
uint32_t lwma_reader_get_bitrate(wma_sync_reader* reader);
uint32_t lwma_reader_get_is_vbr(wma_sync_reader* reader);
/* Header texts; null when the file has none. */
const char* lwma_reader_get_author(wma_sync_reader* reader);
const char* lwma_reader_get_title(wma_sync_reader* reader);
const char* lwma_reader_get_album(wma_sync_reader* reader);
const char* lwma_reader_get_genre(wma_sync_reader* reader);
const char* lwma_reader_get_track(wma_sync_reader* reader);
const char* lwma_reader_get_year(wma_sync_reader* reader);
const char* lwma_reader_get_copyright(wma_sync_reader* reader);
void lwma_reader_get_audio_properties(wma_sync_reader* reader, int32_t* channels, int32_t* bits, int32_t* rate);
/* Repositions to the time (100 ns units): the next PCM is the frame nearest it, exactly. */
void lwma_reader_seek(wma_sync_reader* reader, int64_t time);
/* Up to *bytes bytes of PCM: *buffer and *bytes set; null and 0 at the end of the data. */
void lwma_reader_get_data(wma_sync_reader* reader, uint8_t** buffer, uint32_t* bytes);
/* Why the data ended early (the file is cut short), or null. */
const char* lwma_reader_get_damage(wma_sync_reader* reader);
void lwma_reader_free(wma_sync_reader* reader);

/* Status numbers the writer reports to its error procedure. */
#define WMT_ERROR 0
#define WMT_NO_RIGHTS 9
#define WMT_NO_RIGHTS_EX 26
#define WMT_ERROR_WITHURL 30

typedef void (*lwma_error_proc)(void* owner, int32_t status);
typedef void (*lwma_add_text)(void* list, const char* text);

/* A stream configuration: a format of a codec. */
typedef struct lwma_config {
  int32_t codec;
  int32_t format;
} lwma_config;

typedef struct wma_writer {
  void* Owner;
  void* writer; /* the runtime's writer */
  uint32_t input;
  uint32_t BytesPerSecond;
  int64_t TotalTime; /* 100 ns units: end time of the data written so far */
  int32_t Initialized;
  int32_t HasProfile;
  lwma_error_proc OnError;
  int32_t SystemError; /* errno behind a file that cannot be made or a sink error, else 0 */
} wma_writer;

/* Creates the file and a writer into it; Initialized says whether that worked. */
void lwma_writer_init(wma_writer* writer, const char* file_name, void* owner, lwma_error_proc on_error);
/* Appends the names of the audio codecs; their count. */
int32_t lwma_enumerate_codecs(void* list, lwma_add_text add);
/* Appends the descriptions of one codec's formats (its VBR formats when vbr); their count. */
int32_t lwma_enumerate_codec_formats(int32_t codec, int32_t vbr, void* list, lwma_add_text add);
/* The configuration for PCM of limits: lossless, the VBR quality nearest wanted, or the CBR
   bitrate nearest wanted (bit/s); 1 and *config, or 0 when none qualifies. */
int32_t SeletBestConfig(const lwma_format* limits, uint32_t wanted, int32_t lossless, lwma_config* config, int32_t vbr);
/* 1 when the configuration's properties are known: bits/s (or quality), format, VBR. */
int32_t lwma_config_get_properties(const lwma_config* config, uint32_t* bitrate, lwma_format* format, int32_t* vbr);
/* Sets the profile of one configuration and the PCM input; 0 when the configuration or the
   input format is refused. */
int32_t lwma_writer_set_config(wma_writer* writer, const lwma_config* config, const lwma_format* input);
void lwma_writer_set_author(wma_writer* writer, const char* text);
void lwma_writer_set_title(wma_writer* writer, const char* text);
void lwma_writer_set_album(wma_writer* writer, const char* text);
void lwma_writer_set_genre(wma_writer* writer, const char* text);
void lwma_writer_set_year(wma_writer* writer, const char* text);
void lwma_writer_set_copyright(wma_writer* writer, const char* text);
void lwma_writer_set_track(wma_writer* writer, const char* text);
/* 0, or a failure code. */
int32_t lwma_writer_begin(wma_writer* writer);
/* Encodes length bytes of PCM; 0, or a failure code. Zero bytes are skipped. */
int32_t lwma_writer_write(wma_writer* writer, const uint8_t* data, uint32_t length);
/* Ends the file (every sample written is in it) and frees the writer. */
void lwma_writer_free(wma_writer* writer);

#ifdef __cplusplus
}
#endif

#endif
