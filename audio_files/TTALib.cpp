/*
 * Binds the TrueAudio entry points into one shared table and wraps them in a decoder and an
 * encoder over a file handle. Each wrapper owns one library object from its constructor to its
 * destructor. Every failure becomes an ETTAException carrying the library's own error text.
 */
#include "audio_files/TTALib.h"

#include "audio_files/ACS_Library.h"

const TTTALib& TTALib() {
  static TAuLibrary Library("TTALib.dll");
  static TTTALib Functions;
  Library.Load([](TAuLibrary& L) {
    bool Ok = true;
#define VELMOR_TTA_BIND(name) Ok = L.Bind(Functions.name, #name) && Ok;
    VELMOR_TTA_FUNCTIONS(VELMOR_TTA_BIND)
#undef VELMOR_TTA_BIND
    return Ok;
  });
  return Functions;
}

namespace {
// A null text shows as a pair of empty quotes.
std::string Quoted(const char* AText) { return std::string("\"") + (AText ? AText : "") + "\""; }
}  // namespace

TTTADecoder::TTTADecoder(int AHandle) : FLib(TTALib()) {
  // A negative handle is refused before the library is asked to open anything.
  if (AHandle < 0) throw ETTAException("AHandle is invalid!");
  // Zeroed, so the message is empty when the library writes none.
  char Error[256] = {};
  FDecoder = FLib.tta_decoder_open(AHandle, Error, sizeof Error);
  if (!FDecoder) throw ETTAException("Unable to open TrueAudio-file! Error: " + Quoted(Error));
}

TTTADecoder::~TTTADecoder() { FLib.tta_decoder_close(FDecoder); }

uint32_t TTTADecoder::BitsPerSample() const { return FLib.tta_decoder_bits(FDecoder); }
uint32_t TTTADecoder::SampleRate() const { return FLib.tta_decoder_rate(FDecoder); }
uint32_t TTTADecoder::Channels() const { return FLib.tta_decoder_channels(FDecoder); }
int32_t TTTADecoder::DataLength() const { return FLib.tta_decoder_length(FDecoder); }

uint32_t TTTADecoder::GetBlock(const int32_t*& ASamples) {
  const int32_t Frames = FLib.tta_decoder_get_block(FDecoder, &ASamples);
  // A negative frame count is a failure, reported with the library's error text.
  if (Frames < 0)
    throw ETTAException("Unable to get data block from TrueAudio-file! Error: " +
                        Quoted(FLib.tta_decoder_error(FDecoder)));
  return uint32_t(Frames);
}

TTTAEncoder::TTTAEncoder(int AHandle, uint32_t ADataLength, uint32_t ASampleRate, uint32_t ABitsPerSample,
                         uint32_t AChannels, uint32_t AFormat)
    : FLib(TTALib()) {
  if (AHandle < 0) throw ETTAException("AHandle is invalid!");
  char Error[256] = {};
  FEncoder =
      FLib.tta_encoder_open(AHandle, ADataLength, ASampleRate, ABitsPerSample, AChannels, AFormat, Error, sizeof Error);
  if (!FEncoder) throw ETTAException("Unable to open TrueAudio-file! Error: " + Quoted(Error));
}

TTTAEncoder::~TTTAEncoder() {
  // Closes only an encoder that Complete has not already closed; any error from this close is
  // discarded.
  if (FEncoder) FLib.tta_encoder_close(FEncoder, nullptr, 0);
}

bool TTTAEncoder::CompressBlock(const int32_t* ASamples, uint32_t AFrames) {
  return FLib.tta_encoder_compress_block(FEncoder, ASamples, AFrames) != 0;
}

std::string TTTAEncoder::Error() const { return FLib.tta_encoder_error(FEncoder); }

void TTTAEncoder::Complete() {
  if (!FEncoder) return;
  char Error[256] = {};
  const int Ok = FLib.tta_encoder_close(FEncoder, Error, sizeof Error);
  // Cleared before the check, so the destructor does not close the encoder again, even when this
  // throws.
  FEncoder = nullptr;
  if (!Ok) throw ETTAException("Unable to compress block to TrueAudio-file! Error: " + Quoted(Error));
}
