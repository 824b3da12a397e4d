// libTTALib.so through its C interface: descriptors used from their offset, refusals.
#include "platform/codecs/tta/TTALib.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Anonymous in-memory file from memfd_create, closed when the object leaves scope, so each use
// gets a fresh descriptor at offset 0.
class TMemFd {
 public:
  TMemFd() : FFd(memfd_create("tta-test", 0)) {}
  ~TMemFd() { close(FFd); }
  int get() const { return FFd; }

 private:
  int FFd;
};

// Opens an encoder with these parameters and returns the library's message when it refuses; an
// encoder that opens is closed at once and yields an empty string.
std::string Refusal(uint32_t Rate, uint32_t Bits, uint32_t Channels, uint32_t Format) {
  TMemFd F;
  // Preset so that a refusal which writes no message shows as "unset", not as the empty string
  // that means success.
  char Error[256] = "unset";
  TTAEncoder* E = tta_encoder_open(F.get(), 0, Rate, Bits, Channels, Format, Error, sizeof Error);
  if (E) {
    tta_encoder_close(E, nullptr, 0);
    return "";
  }
  return Error;
}

}  // namespace

TEST(TtaLib, EncoderRefusesWhatTrueAudioCannotHold) {
  // rfind at position 0 can only match at the start, so these lines check a prefix of the message.
  EXPECT_EQ(Refusal(44100, 32, 2, TTA_FORMAT_IEEE_FLOAT).rfind("32-bit samples cannot be stored", 0), 0u);
  EXPECT_EQ(Refusal(44100, 32, 2, TTA_FORMAT_PCM).rfind("32-bit samples cannot be stored", 0), 0u);
  EXPECT_EQ(Refusal(44100, 12, 2, TTA_FORMAT_PCM).rfind("12-bit samples cannot be stored", 0), 0u);
  EXPECT_EQ(Refusal(44100, 16, 0, TTA_FORMAT_PCM), "0 channels are not supported");
  EXPECT_EQ(Refusal(0, 16, 2, TTA_FORMAT_PCM), "a sample rate of 0 Hz is not supported");
  EXPECT_EQ(Refusal(44100, 16, 2, 7), "unknown audio format 7");
  EXPECT_EQ(Refusal(44100, 16, 2, TTA_FORMAT_PCM), "");
}

// Written after 100 bytes of something else and read from there; the descriptor's offset is
// the caller's and stays where it was.
TEST(TtaLib, WorksFromTheDescriptorsOffset) {
  TMemFd F;
  const std::vector<char> Junk(100, 'j');
  ASSERT_EQ(write(F.get(), Junk.data(), Junk.size()), 100);
  char Error[256] = {};
  // Opened with the descriptor at offset 100 and a declared length of 5000 samples, the count
  // written below and read back by tta_decoder_length.
  TTAEncoder* E = tta_encoder_open(F.get(), 5000, 8000, 24, 1, TTA_FORMAT_PCM, Error, sizeof Error);
  ASSERT_NE(E, nullptr) << Error;
  std::vector<int32_t> In(5000);
  // An amplitude of 8000000 stays inside the 24-bit range of -8388608 to 8388607, so every sample
  // fits.
  for (std::size_t I = 0; I < In.size(); ++I) In[I] = int32_t(std::lrint(8000000 * std::sin(I * 0.01)));
  // Two uneven blocks, 1234 + 3766 = 5000, together make up the declared length.
  ASSERT_EQ(tta_encoder_compress_block(E, In.data(), 1234), 1);
  ASSERT_EQ(tta_encoder_compress_block(E, In.data() + 1234, 5000 - 1234), 1);
  ASSERT_EQ(tta_encoder_close(E, Error, sizeof Error), 1) << Error;
  EXPECT_EQ(lseek(F.get(), 0, SEEK_CUR), 100);

  TTADecoder* D = tta_decoder_open(F.get(), Error, sizeof Error);
  ASSERT_NE(D, nullptr) << Error;
  EXPECT_EQ(tta_decoder_bits(D), 24u);
  EXPECT_EQ(tta_decoder_rate(D), 8000u);
  EXPECT_EQ(tta_decoder_channels(D), 1u);
  EXPECT_EQ(tta_decoder_length(D), 5000);
  std::vector<int32_t> Out;
  const int32_t* Samples = nullptr;
  // Reads until get_block returns 0 or less, copying each block into Out before the next call sets
  // Samples again.
  for (int32_t N; (N = tta_decoder_get_block(D, &Samples)) > 0;) Out.insert(Out.end(), Samples, Samples + N);
  EXPECT_EQ(tta_decoder_get_block(D, &Samples), 0);
  EXPECT_EQ(Out, In);
  tta_decoder_close(D);
  EXPECT_EQ(lseek(F.get(), 0, SEEK_CUR), 100);
}

TEST(TtaLib, NullAndBadHandles) {
  char Error[256] = {};
  // -1 is no open descriptor, so the open fails and must still write a message.
  EXPECT_EQ(tta_decoder_open(-1, Error, sizeof Error), nullptr);
  EXPECT_STRNE(Error, "");
  EXPECT_EQ(tta_decoder_get_block(nullptr, nullptr), -1);
  EXPECT_EQ(tta_encoder_compress_block(nullptr, nullptr, 1), 0);
  EXPECT_EQ(tta_encoder_close(nullptr, nullptr, 0), 0);
  tta_decoder_close(nullptr);
}
