/*
 * Turns what FFmpeg's mov demuxer builds when it opens the file in Io into a TMp4Index, and moves
 * that index to and from bytes. The reading side opens with custom IO, ignores edit lists and
 * chapters, and copies bounded metadata, each stream's parameters and its index entries as units,
 * with durations taken from the gaps between timestamps. WriteMp4Index and the byte-reading
 * ReadMp4Index keep one order: metadata count and pairs, track count, then for each track six
 * 32-bit fields, its configuration and its raw units.
 */
#include "platform/codecs/ffio/Mp4Index.h"

#include <cstring>
#include <new>

#include "platform/codecs/ffio/IndexWire.h"

namespace velmor::ffio {

TMp4Index ReadMp4Index(IO& Io) {
  QuietLog();
  Context Avio(Io, false);
  AVFormatContext* Format = avformat_alloc_context();
  if (!Format) throw std::bad_alloc();
  Format->pb = Avio.Get();
  Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (!OpenNoOtherFiles(Format)) {
    avformat_free_context(Format);
    throw std::bad_alloc();
  }
  AVDictionary* Options = nullptr;
  av_dict_set(&Options, "ignore_editlist", "1", 0);
  av_dict_set(&Options, "ignore_chapters", "1", 0);
  const int Rc = avformat_open_input(&Format, nullptr, av_find_input_format("mov"), &Options);
  av_dict_free(&Options);
  if (Rc < 0) throw std::string("not an MP4 file");
  // The closer holds a reference to Format and is declared after Avio, so it closes the input on
  // every exit from here, the throw below included, and does so before Avio is destroyed.
  struct Closer {
    AVFormatContext*& F;
    ~Closer() { avformat_close_input(&F); }
  } Close{Format};

  TMp4Index Index;
  const AVDictionaryEntry* E = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and E walks them in turn; an
  // entry whose key or value is over kMaxTextBytes is skipped rather than cut short.
  while ((E = av_dict_get(Format->metadata, "", E, AV_DICT_IGNORE_SUFFIX)))
    if (std::strlen(E->key) <= kMaxTextBytes && std::strlen(E->value) <= kMaxTextBytes)
      Index.Meta.emplace_back(E->key, E->value);
  for (unsigned I = 0; I < Format->nb_streams; ++I) {
    AVStream* St = Format->streams[I];
    const AVCodecParameters* P = St->codecpar;
    TMp4Track T;
    T.Kind = P->codec_type == AVMEDIA_TYPE_AUDIO   ? TMp4Track::Audio
             : P->codec_type == AVMEDIA_TYPE_VIDEO ? TMp4Track::Video
             : P->codec_type == AVMEDIA_TYPE_DATA  ? TMp4Track::System
                                                   : TMp4Track::Unknown;
    // Only AAC keeps its extradata, and only when it is non-empty and at most kMaxConfigBytes.
    if (P->codec_id == AV_CODEC_ID_AAC && P->extradata && P->extradata_size > 0 &&
        uint32_t(P->extradata_size) <= kMaxConfigBytes) {
      T.HasConfig = true;
      T.Config.assign(P->extradata, P->extradata + P->extradata_size);
    }
    // Values that are negative or unknown become 0, as does a bit rate too large for 32 bits;
    // TimeScale is kept only for a time base of 1/den.
    T.Rate = P->sample_rate > 0 ? uint32_t(P->sample_rate) : 0;
    T.Channels = P->ch_layout.nb_channels > 0 ? uint32_t(P->ch_layout.nb_channels) : 0;
    T.Bitrate = P->bit_rate > 0 && P->bit_rate <= 0xFFFFFFFF ? uint32_t(P->bit_rate) : 0;
    T.TimeScale = St->time_base.num == 1 && St->time_base.den > 0 ? St->time_base.den : 0;
    const int Count = avformat_index_get_entries_count(St);
    T.Units.reserve(size_t(Count > 0 ? Count : 0));
    int64_t Previous = 0;
    for (int K = 0; K < Count; ++K) {
      const AVIndexEntry* X = avformat_index_get_entry(St, K);
      // A missing entry, or one without a byte position, ends the track's units there; the units
      // before it are kept.
      if (!X || X->pos < 0) break;
      // A unit without a time, or one too far from the last to subtract, is a damaged index.
      int64_t D = 0;
      if (X->timestamp == AV_NOPTS_VALUE || (K > 0 && __builtin_sub_overflow(X->timestamp, Previous, &D)))
        throw std::string("damaged index");
      T.Units.push_back({X->pos, X->size, 0});
      // A unit's duration is set once the next unit's time is known, so timestamps 0, 1024 and
      // 2048 give the first two units 1024 each; a gap that is not positive or is over INT32_MAX
      // is stored as 0.
      if (K > 0) T.Units[size_t(K) - 1].Duration = D > 0 && D <= INT32_MAX ? int32_t(D) : 0;
      Previous = X->timestamp;
    }
    if (!T.Units.empty()) {
      int64_t D = 0;
      if (St->duration == AV_NOPTS_VALUE || __builtin_sub_overflow(St->duration, Previous, &D)) D = 0;
      // The last unit runs to the stream's duration, so with a duration of 3000 the third unit
      // above gets 952; without a usable duration it repeats the previous unit's 1024, and a lone
      // unit gets 0.
      T.Units.back().Duration = D > 0 && D <= INT32_MAX ? int32_t(D)
                                : T.Units.size() > 1    ? T.Units[T.Units.size() - 2].Duration
                                                        : 0;
    }
    Index.Tracks.push_back(std::move(T));
  }
  return Index;
}

bool WriteMp4Index(const TMp4Index& Index, const std::function<bool(const void*, size_t)>& Put) {
  wire::TWriter W(Put);
  if (!W.U32(Index.Meta.size())) return false;
  for (const auto& [K, V] : Index.Meta)
    if (!W.Items(K.data(), K.size(), 1) || !W.Items(V.data(), V.size(), 1)) return false;
  if (!W.U32(Index.Tracks.size())) return false;
  for (const TMp4Track& T : Index.Tracks) {
    // The reader assigns Fields[0] to Fields[5] in this order; Kind and TimeScale travel as their
    // 32-bit patterns.
    const uint32_t Fields[] = {uint32_t(T.Kind), T.HasConfig ? 1u : 0u, T.Rate, T.Channels, T.Bitrate,
                               uint32_t(T.TimeScale)};
    for (const uint32_t F : Fields)
      if (!W.U32(F)) return false;
    // Units go as raw TMp4Unit bytes, so both ends need the same struct layout.
    if (!W.Items(T.Config.data(), T.Config.size(), 1) || !W.Items(T.Units.data(), T.Units.size(), sizeof(TMp4Unit)))
      return false;
  }
  return true;
}

bool ReadMp4Index(const std::function<bool(void*, size_t)>& Get, uint64_t MaxBytes, TMp4Index& Index) {
  Index = {};
  wire::TReader R(Get, MaxBytes);
  uint32_t N = 0;
  // Each count comes with the in-memory size of what it counts, because the reserve below
  // allocates that many elements at once.
  if (!R.Count(N, sizeof(Index.Meta[0]))) return false;
  Index.Meta.reserve(N);
  for (uint32_t I = 0; I < N; ++I) {
    std::string K, V;
    if (!R.Text(K, kMaxTextBytes) || !R.Text(V, kMaxTextBytes)) return false;
    Index.Meta.emplace_back(std::move(K), std::move(V));
  }
  if (!R.Count(N, sizeof(TMp4Track))) return false;
  Index.Tracks.reserve(N);
  for (uint32_t I = 0; I < N; ++I) {
    TMp4Track T;
    uint32_t Fields[6];
    for (uint32_t& F : Fields)
      if (!R.U32(F)) return false;
    T.Kind = int32_t(Fields[0]);
    T.HasConfig = Fields[1] != 0;
    T.Rate = Fields[2];
    T.Channels = Fields[3];
    T.Bitrate = Fields[4];
    T.TimeScale = int32_t(Fields[5]);
    if (!R.Items(T.Config, kMaxConfigBytes) || !R.Items(T.Units)) return false;
    Index.Tracks.push_back(std::move(T));
  }
  return true;
}

}  // namespace velmor::ffio
