// Fixtures for the Vorbis encoder and Ogg writer tests: a sink for packet blocks, a sine
// source, and what vorbisfile and the page headers say of an Ogg file.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "RecorderFixtures.h"
#include "audio_chain/ALOggPacket.h"
#include "platform/pack/SLStreamPins.h"

// Records what reaches a binary pin; packets are reassembled from the blocks.
class TALPacketSink : public TObject {
 public:
  TALPacketSink()
      : Pin(this, [this](TOWBasicPin*, TOWDataTypeID, TOWNotifyState, const IOWNotifyOperation& AOperation) {
          Messages.push_back(AOperation);
          if (const auto* data = AOperation->As<TOWSuppliedBufferOperation>()) {
            const auto* block = dynamic_cast<const ISLDataBuffer*>(data->GetValue().get());
            Bytes.insert(Bytes.end(), block->ByteRead(), block->ByteRead() + block->GetByteSize());
            Assembler.Feed(block->ByteRead(), block->GetByteSize(), [this](ogg_packet& APacket) {
              Packets.push_back(APacket);
              Packets.back().packet = nullptr;
            });
          }
          return TOWNotifyResult{};
        }) {}

  std::vector<IOWNotifyOperation> Messages;
  std::vector<std::uint8_t> Bytes;  // every block, in order
  std::vector<ogg_packet> Packets;  // fields only
  TALOggPacketAssembler Assembler;
  TSLOWBinarySinkPin Pin;
};

// A sine of AFrames frames starting at frame AFirst, 16-bit (or AFormat's width).
inline std::shared_ptr<TALAudioBuffer> ALSine(const TALWaveFormatExtensible& AFormat, std::uint32_t AFirst,
                                              std::uint32_t AFrames, double AFrequency = 440) {
  auto buffer = TALAudioBuffer::CreateWaveFormat(&AFormat, static_cast<std::int32_t>(AFrames));
  const double full = std::ldexp(1.0, AFormat.Format.wBitsPerSample - 1) - 1;
  for (std::uint32_t i = 0; i < AFrames; ++i) {
    const double v = 0.5 * std::sin(2 * M_PI * AFrequency * (AFirst + i) / AFormat.Format.nSamplesPerSec);
    for (std::uint32_t c = 0; c < AFormat.Format.nChannels; ++c) {
      const auto s = static_cast<std::int32_t>(std::lround(v * full));
      buffer->SetItem(i, c, AFormat.Format.wBitsPerSample == 8 ? s + 127 : s);
    }
  }
  return buffer;
}

struct TOggFacts {
  bool Opened = false;
  long Rate = 0;
  int Channels = 0;
  std::int64_t Frames = -1;    // decoded, counted frame by frame
  std::int64_t Declared = -1;  // the length the last page's granule position declares
  long Serial = -1;
  bool EndsWithEos = false;
  // The three header packets end their page, whose granule position is 0: audio starts on
  // a page of its own.
  bool HeadersFramed = false;
  int Streams = 0;
  double Peak = 0;  // the largest decoded magnitude, full scale 1.0
};

inline TOggFacts ALOggFacts(const std::string& APath) {
  TOggFacts facts;
  const auto bytes = velmor_test::ReadFile(APath);
  // The last page's header type: bit 2 is the end of the stream. A lacing value below 255
  // ends a packet.
  int packetsEnded = 0;
  for (std::size_t at = 0; at + 27 <= bytes.size();) {
    if (bytes[at] != 'O' || bytes[at + 1] != 'g' || bytes[at + 2] != 'g' || bytes[at + 3] != 'S') break;
    const std::size_t segments = bytes[at + 26];
    std::size_t body = 0;
    const int before = packetsEnded;
    for (std::size_t s = 0; s < segments && at + 27 + s < bytes.size(); ++s) {
      body += bytes[at + 27 + s];
      if (bytes[at + 27 + s] < 255) ++packetsEnded;
    }
    std::int64_t granule = 0;
    for (int b = 7; b >= 0; --b) granule = granule * 256 + bytes[at + 6 + static_cast<std::size_t>(b)];
    if (before < 3 && packetsEnded >= 3) facts.HeadersFramed = packetsEnded == 3 && granule == 0;
    facts.EndsWithEos = (bytes[at + 5] & 4) != 0;
    at += 27 + segments + body;
  }
  OggVorbis_File file;
  if (ov_fopen(APath.c_str(), &file) != 0) return facts;
  facts.Opened = true;
  facts.Streams = static_cast<int>(ov_streams(&file));
  const vorbis_info* info = ov_info(&file, -1);
  facts.Rate = info->rate;
  facts.Channels = info->channels;
  facts.Declared = ov_pcm_total(&file, -1);
  facts.Serial = ov_serialnumber(&file, -1);
  float** pcm = nullptr;
  int section = 0;
  long n;
  facts.Frames = 0;
  while ((n = ov_read_float(&file, &pcm, 4096, &section)) > 0) {
    facts.Frames += n;
    for (int c = 0; c < facts.Channels; ++c)
      for (long i = 0; i < n; ++i) facts.Peak = std::max(facts.Peak, static_cast<double>(std::fabs(pcm[c][i])));
  }
  ov_clear(&file);
  return facts;
}
