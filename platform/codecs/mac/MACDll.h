/* The C interface of libMACDll.so, our Monkey's Audio (APE) library.
   Loaded by file name at run time; every function below is a plain C symbol.
   It compresses PCM into APE files (version 3990) and tags them, and decodes APE files. */
#ifndef VELMOR_PLATFORM_CODECS_MAC_MACDLL_H
#define VELMOR_PLATFORM_CODECS_MAC_MACDLL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum {
  ERROR_SUCCESS_MAC = 0,
  ERROR_IO_READ = 1000,
  ERROR_IO_WRITE = 1001,
  ERROR_INVALID_INPUT_FILE = 1002,
  ERROR_INVALID_OUTPUT_FILE = 1003,
  ERROR_INPUT_FILE_TOO_LARGE = 1004,
  ERROR_INPUT_FILE_UNSUPPORTED_BIT_DEPTH = 1005,
  ERROR_INPUT_FILE_UNSUPPORTED_SAMPLE_RATE = 1006,
  ERROR_INPUT_FILE_UNSUPPORTED_CHANNEL_COUNT = 1007,
  ERROR_INPUT_FILE_TOO_SMALL = 1008,
  ERROR_INVALID_CHECKSUM = 1009,
  ERROR_DECOMPRESSING_FRAME = 1010,
  ERROR_INITIALIZING_UNMAC = 1011,
  ERROR_INVALID_FUNCTION_PARAMETER = 1012,
  ERROR_UNSUPPORTED_FILE_TYPE = 1013,
  ERROR_INSUFFICIENT_MEMORY = 2000,
  ERROR_LOADING_APE_DLL = 3000,
  ERROR_LOADING_APE_INFO_DLL = 3001,
  ERROR_LOADING_UNMAC_DLL = 3002,
  ERROR_USER_STOPPED_PROCESSING = 4000,
  ERROR_SKIPPED = 4001,
  ERROR_BAD_PARAMETER = 5000,
  ERROR_APE_COMPRESS_TOO_MUCH_DATA = 6000,
};

/* Compression levels. */
enum {
  COMPRESSION_LEVEL_FAST = 1000,
  COMPRESSION_LEVEL_NORMAL = 2000,
  COMPRESSION_LEVEL_HIGH = 3000,
  COMPRESSION_LEVEL_EXTRA_HIGH = 4000,
  COMPRESSION_LEVEL_INSANE = 5000,
};

/* Pass as the maximum audio bytes when the total is not known in advance. */
#define MAX_AUDIO_BYTES_UNKNOWN (-1)

/* The 18-byte PCM format record (little-endian fields, no padding). */
#pragma pack(push, 2)
typedef struct MAC_WAVEFORMATEX {
  uint16_t wFormatTag; /* 1 = PCM */
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
} MAC_WAVEFORMATEX;
#pragma pack(pop)

#define MAC_WAVE_FORMAT_PCM 1

typedef void* APE_COMPRESS_HANDLE;

/* Fills a PCM format record; returns 0, or ERROR_INVALID_FUNCTION_PARAMETER for a null record. */
int FillWaveFormatEx(MAC_WAVEFORMATEX* pWaveFormatEx, int nSampleRate, int nBitsPerSample, int nChannels);

/* ---- Compression ------------------------------------------------------------------------- */

/* Creates a compressor; *pErrorCode (may be null) receives 0 or the failure code. */
APE_COMPRESS_HANDLE c_APECompress_Create(int* pErrorCode);

/* Starts writing pOutputFilename (UTF-8 path). nMaxAudioBytes is the PCM total when known, or
   MAX_AUDIO_BYTES_UNKNOWN. pHeaderData/nHeaderBytes is an optional WAV header stored verbatim
   (null/0: none stored). Returns 0 or an error code. Insane-level stereo keeps its PCM until
   _Finish in a nameless file in the program's temporary folder ($VELMOR_TEMP_DIR, else
   $TMPDIR/velmormini-<uid>); without that folder _Start returns ERROR_IO_WRITE.
   A failure of any call below ends the file: it is closed and removed at once, the calls of
   that file return the failure's code (_Finish once), and _Start may begin another. */
int c_APECompress_Start(APE_COMPRESS_HANDLE hAPECompress, const char* pOutputFilename,
                        const MAC_WAVEFORMATEX* pwfeInput, int nMaxAudioBytes, int nCompressionLevel,
                        const void* pHeaderData, int nHeaderBytes);

/* Gives the buffer to copy PCM into; *pBytesAvailable receives its free size in bytes.
   Returns null (and 0 bytes) when the compressor is not started or has failed. */
unsigned char* c_APECompress_LockBuffer(APE_COMPRESS_HANDLE hAPECompress, int* pBytesAvailable);

/* Accepts nBytesAdded bytes written into the locked buffer. Complete frames are coded and written
   at once whatever bProcess says. Returns 0 or an error code. */
int c_APECompress_UnlockBuffer(APE_COMPRESS_HANDLE hAPECompress, int nBytesAdded, int bProcess);

/* Codes the rest, stores pTerminatingData/nTerminatingBytes (an optional WAV tail, null/0:
   none) and completes the file. An empty stream cannot be stored: the file is removed and
   ERROR_INPUT_FILE_TOO_SMALL returned. Success or failure, _Start may follow. */
int c_APECompress_Finish(APE_COMPRESS_HANDLE hAPECompress, const void* pTerminatingData, int nTerminatingBytes);

/* The system's error number (errno) behind the failure that ended the compressor's last file,
   for ERROR_IO_WRITE, ERROR_IO_READ and an output file that cannot be made; 0 when there was
   none or it was not the system's. */
int c_APECompress_GetSystemError(APE_COMPRESS_HANDLE hAPECompress);

/* Destroys a compressor; a file started and not finished is removed. Null is allowed. */
void c_APECompress_Destroy(APE_COMPRESS_HANDLE hAPECompress);

/* ---- Tags -------------------------------------------------------------------------------- */

/* Writes an APEv2 tag (UTF-8 texts) at the end of the file. bClearFirst removes any old tag
   first; otherwise the old tag's items are kept except those given: an empty field removes its
   item, a null one leaves it as it was.
   bUseOldID3 writes an ID3v1.1 record of the given fields instead. Either replaces all the
   APEv2 and ID3v1 tags found at the end. Returns 0 or an error code. */
int TagFileSimple(const char* pFilename, const char* pArtist, const char* pAlbum, const char* pTitle,
                  const char* pComment, const char* pGenre, const char* pYear, const char* pTrack, int bClearFirst,
                  int bUseOldID3);

/* ---- Decompression ----------------------------------------------------------------------- */

typedef void* APE_DECOMPRESS_HANDLE;

/* What c_APEDecompress_GetInfo reports. Sizes and counts are 64-bit. */
enum {
  APE_INFO_SAMPLE_RATE = 1,
  APE_INFO_BITS_PER_SAMPLE = 2,
  APE_INFO_CHANNELS = 3,
  APE_INFO_BLOCK_ALIGN = 4,
  APE_INFO_WAV_TOTAL_BYTES = 5, /* decoded PCM bytes */
  APE_DECOMPRESS_TOTAL_BLOCKS = 100,
  APE_DECOMPRESS_LENGTH_MS = 101,
  APE_DECOMPRESS_CURRENT_BLOCK = 102,
  APE_DECOMPRESS_CURRENT_MS = 103,
  APE_DECOMPRESS_AVERAGE_BITRATE = 104, /* kbit/s over the file */
  APE_DECOMPRESS_CURRENT_BITRATE = 105, /* kbit/s of the frame last decoded */
};

/* Opens an APE file (UTF-8 path) for decoding; *pErrorCode (may be null) receives 0 or the
   failure code, and null is returned on failure. */
APE_DECOMPRESS_HANDLE c_APEDecompress_CreateW(const char* pFilename, int* pErrorCode);

/* Decodes up to nBlocks blocks into pBuffer as WAV data (8-bit unsigned, 16/24-bit signed
   little-endian, channels interleaved); *pBlocksRetrieved receives the count (0 at the end).
   Returns 0, or an error code for damaged or truncated data (the blocks before it are kept). */
int c_APEDecompress_GetData(APE_DECOMPRESS_HANDLE hAPEDecompress, char* pBuffer, int nBlocks, int* pBlocksRetrieved);

/* Positions the decoder so that the next block delivered is nBlockOffset (exact). */
int c_APEDecompress_Seek(APE_DECOMPRESS_HANDLE hAPEDecompress, int64_t nBlockOffset);

/* One of the values above; 0 for an unknown field or a null handle. */
int64_t c_APEDecompress_GetInfo(APE_DECOMPRESS_HANDLE hAPEDecompress, int nField);

void c_APEDecompress_Destroy(APE_DECOMPRESS_HANDLE hAPEDecompress);

/* Copies the file's ID3v1 record (128 bytes, starting "TAG") into pID3Tag; a file without one
   but with an APEv2 tag gets an ID3v1.1 record of its title, artist, album, year, comment, track
   and genre (each cut to the record's width; a genre given by name is 255). Returns 0, or -1
   when the file has neither or cannot be read. */
int GetID3Tag(const char* pFilename, unsigned char pID3Tag[128]);

#ifdef __cplusplus
}
#endif

#endif
