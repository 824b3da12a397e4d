/*
 * Builds Ogg and Ogg Vorbis files for the tests with libogg and libvorbisenc, and reads them back
 * by independent routes. Encode writes one complete logical stream into an open FILE: three header
 * packets, then audio from a TSignal in chunks of up to 1024 frames. WriteVorbisFile and
 * WriteChainedFile wrap Encode, and WriteOggPackets frames arbitrary packets with no codec.
 * SetVorbisRate patches a written file in place. CountPackets (libogg only), DecodeWithVorbisfile
 * and ResampleWithSox read the results back.
 */
#include "OggVorbisFixtures.h"

#include "tests/support/test_files.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace ogg_test {
namespace {

void WritePage(std::FILE* AFile, const ogg_page& APage) {
  std::fwrite(APage.header, 1, static_cast<std::size_t>(APage.header_len), AFile);
  std::fwrite(APage.body, 1, static_cast<std::size_t>(APage.body_len), AFile);
}

// Encodes into AFile; returns the packets written.
int Encode(std::FILE* AFile, std::uint32_t ARate, std::uint32_t AChannels, std::uint32_t AFrames,
           const TSignal& ASignal, float AQuality, int ASerial) {
  vorbis_info info;
  vorbis_info_init(&info);
  // An unsupported rate/channel/quality combination throws here, before the comment, DSP or stream
  // state is initialised.
  if (vorbis_encode_init_vbr(&info, static_cast<long>(AChannels), static_cast<long>(ARate), AQuality) != 0)
    throw std::runtime_error("vorbis_encode_init_vbr refused the format");
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_comment_add_tag(&comment, "TITLE", "test tone");
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, ASerial);
  ogg_packet header, commentHeader, codeHeader;
  // The three headers go in before any audio, and the flush loop writes them as complete pages, so
  // the first audio packet starts on a fresh page.
  vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &commentHeader);
  ogg_stream_packetin(&stream, &codeHeader);
  int packets = 3;
  ogg_page page;
  while (ogg_stream_flush(&stream, &page) != 0) WritePage(AFile, page);
  std::uint32_t done = 0;
  bool eos = false;
  while (!eos) {
    // Takes at most 1024 frames per pass. For example, 4410 frames go in as four chunks of 1024
    // and one of 314, and the pass after that finds chunk 0.
    const std::uint32_t chunk = std::min<std::uint32_t>(1024, AFrames - done);
    if (chunk == 0) {
      // Writing zero frames tells the encoder that input has ended, so it emits its last blocks
      // and marks the final packet end-of-stream. The outer loop ends only after a page carrying
      // that flag has been written.
      vorbis_analysis_wrote(&dsp, 0);
    } else {
      // The buffer is planar, one float array per channel, and each sample is ASignal at its
      // absolute frame index done + i.
      float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(chunk));
      for (std::uint32_t c = 0; c < AChannels; ++c)
        for (std::uint32_t i = 0; i < chunk; ++i) buffer[c][i] = ASignal(done + i, c);
      vorbis_analysis_wrote(&dsp, static_cast<int>(chunk));
      done += chunk;
    }
    // One chunk can yield zero or several blocks, and each block zero or more packets, so both
    // loops drain until the encoder has nothing ready.
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        ++packets;
        // pageout returns a page only once enough data has gathered or the end-of-stream packet
        // has arrived, so pages can lag packets by several passes.
        while (ogg_stream_pageout(&stream, &page) != 0) {
          WritePage(AFile, page);
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
  }
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return packets;
}

}  // namespace

std::string TempPath(const std::string& AName) { return (velmor_test::ProcessTempDir() / AName).string(); }

int WriteVorbisFile(const std::string& APath, std::uint32_t ARate, std::uint32_t AChannels, std::uint32_t AFrames,
                    const TSignal& ASignal, float AQuality, int ASerial) {
  std::FILE* file = std::fopen(APath.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + APath);
  const int packets = Encode(file, ARate, AChannels, AFrames, ASignal, AQuality, ASerial);
  std::fclose(file);
  return packets;
}

void WriteChainedFile(const std::string& APath) {
  std::FILE* file = std::fopen(APath.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + APath);
  // Two complete streams, each 4410 frames (0.1 s) of stereo tone, with serials 1 and 2. The
  // second stream's header pages follow the first stream's end-of-stream page, which makes the
  // file chained.
  Encode(file, 44100, 2, 4410, Tone(440, 44100), 0.3f, 1);
  Encode(file, 44100, 2, 4410, Tone(880, 44100), 0.3f, 2);
  std::fclose(file);
}

void WriteOggPackets(const std::string& APath, const std::vector<std::vector<std::uint8_t>>& APackets) {
  std::FILE* file = std::fopen(APath.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + APath);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 77);
  ogg_page page;
  for (std::size_t i = 0; i < APackets.size(); ++i) {
    ogg_packet packet{};
    packet.packet = const_cast<unsigned char*>(APackets[i].data());
    packet.bytes = static_cast<long>(APackets[i].size());
    packet.b_o_s = i == 0;
    packet.e_o_s = i + 1 == APackets.size();
    packet.granulepos = static_cast<ogg_int64_t>(i);
    packet.packetno = static_cast<ogg_int64_t>(i);
    // pageout may hold packets back until a page fills; the flush after the loop writes whatever
    // remains. An empty APackets leaves an empty file.
    ogg_stream_packetin(&stream, &packet);
    while (ogg_stream_pageout(&stream, &page) != 0) WritePage(file, page);
  }
  while (ogg_stream_flush(&stream, &page) != 0) WritePage(file, page);
  ogg_stream_clear(&stream);
  std::fclose(file);
}

void SetVorbisRate(const std::string& APath, std::uint32_t ARate) {
  auto bytes = velmor_test::ReadFile(APath);
  // The first page holds the identification header alone: 27 + 1 bytes of page header, then
  // the packet type, "vorbis", the version (4 bytes) and the channels (1 byte) before the rate.
  const std::size_t rate = 28 + 1 + 6 + 4 + 1;
  // rate works out to byte offset 40. bytes[26] is the page's segment count, so requiring 1 means
  // the body is a single packet whose length is the lacing value bytes[27].
  if (bytes.size() < rate + 4 || bytes[26] != 1) throw std::runtime_error("not a Vorbis file: " + APath);
  // Stores the rate little-endian, as the identification header keeps it. For example, 48000 =
  // 0x0000BB80 is written as 80 BB 00 00.
  for (int i = 0; i < 4; ++i) bytes[rate + i] = static_cast<std::uint8_t>(ARate >> (8 * i));
  // The page is described in place over bytes: a 28-byte header (27 fixed bytes plus one lacing
  // byte) and a body of bytes[27] bytes. The checksum is therefore recomputed straight into the
  // header bytes that are written back.
  ogg_page page{bytes.data(), 28, bytes.data() + 28, bytes[27]};
  ogg_page_checksum_set(&page);
  velmor_test::WriteFile(APath, bytes);
}

int CountPackets(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* room = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), room);
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  ogg_stream_state stream;
  bool started = false;
  int count = 0;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) {
      // The stream is bound to the first page's serial, and pagein refuses pages with any other
      // serial. In a chained file, only the first logical stream's packets are counted.
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      started = true;
    }
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    int result;
    // packetout returns -1 for a gap, which is passed over uncounted, and 0 once the pages taken
    // in are used up.
    while ((result = ogg_stream_packetout(&stream, &packet)) != 0)
      if (result == 1) ++count;
  }
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return count;
}

TDecoded DecodeWithVorbisfile(const std::string& APath) {
  OggVorbis_File file;
  if (ov_fopen(APath.c_str(), &file) != 0) throw std::runtime_error("vorbisfile cannot open " + APath);
  TDecoded decoded;
  // -1 asks for the current link, which right after opening is the first one. Rate and Channels
  // describe that link only.
  const vorbis_info* info = ov_info(&file, -1);
  decoded.Rate = static_cast<std::uint32_t>(info->rate);
  decoded.Channels = static_cast<std::uint32_t>(info->channels);
  decoded.Planes.assign(decoded.Channels, {});
  int section = 0;
  for (;;) {
    float** pcm = nullptr;
    // Returns up to 4096 frames per call as one float array per channel. A return of 0 (end of
    // file) or a negative value (error) ends the loop and keeps what was already decoded.
    const long frames = ov_read_float(&file, &pcm, 4096, &section);
    if (frames <= 0) break;
    for (std::uint32_t c = 0; c < decoded.Channels; ++c)
      decoded.Planes[c].insert(decoded.Planes[c].end(), pcm[c], pcm[c] + frames);
  }
  ov_clear(&file);
  return decoded;
}

std::vector<float> ResampleWithSox(const std::vector<float>& APlane, std::uint32_t AFromRate, std::uint32_t AToRate) {
  const std::string in = TempPath("sox-in.f32"), out = TempPath("sox-out.f32");
  {
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(APlane.data()),
               static_cast<std::streamsize>(APlane.size() * sizeof(float)));
  }
  const std::string command = "sox -q -t f32 -r " + std::to_string(AFromRate) + " -c 1 " + velmor_test::Quote(in) +
                              " -t f32 -r " + std::to_string(AToRate) + " " + velmor_test::Quote(out) + " rate -v";
  if (!velmor_test::RunQuiet(command)) throw std::runtime_error("sox failed: " + command);
  std::ifstream file(out, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<float> result(bytes.size() / sizeof(float));
  std::memcpy(result.data(), bytes.data(), result.size() * sizeof(float));
  return result;
}

TSignal Tone(double AFrequency, std::uint32_t ARate, float AAmplitude) {
  // The channel argument is ignored, so every channel carries the same samples. For example, at
  // 440 Hz and 44100 Hz, frame 25 is 0.249 of a cycle in, where sin is about 1.0, giving about 0.5
  // at the default amplitude.
  return [=](std::uint32_t AFrame, std::uint32_t) {
    return AAmplitude * static_cast<float>(std::sin(2 * M_PI * AFrequency * AFrame / ARate));
  };
}

}  // namespace ogg_test
