// The C entry points of libWMVCORE.so.
#include "platform/codecs/wmvcore/WMVCore.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/codecs/wmvcore/WMSyncReader.h"
#include "platform/codecs/wmvcore/WMWriter.h"

using velmor::wmvcore::CodecFormat;
using velmor::wmvcore::Codecs;
using velmor::wmvcore::SyncReader;
using velmor::wmvcore::Writer;

namespace {

// The reader's state behind the record: the runtime's reader and the sample it holds.
struct ReaderState {
  explicit ReaderState(const lwma_stream& S) : Reader(S) {}
  SyncReader Reader;
  // Holds the bytes that reader->buffer points into. lwma_reader_get_data hands out slices of it,
  // so the next NextSample call invalidates any pointer given out earlier.
  std::vector<uint8_t> Sample;
};

// A null record, or one whose reader pointer is null after a failed init or a free, yields null,
// so every entry point treats such a record as empty.
ReaderState* StateOf(wma_sync_reader* R) { return R ? static_cast<ReaderState*>(R->reader) : nullptr; }
Writer* WriterOf(wma_writer* W) { return W ? static_cast<Writer*>(W->writer) : nullptr; }

bool Same(const lwma_format& A, const lwma_format& B) {
  return A.BitsPerSample == B.BitsPerSample && A.Channels == B.Channels && A.SampleRate == B.SampleRate;
}

// The output's format becomes F.
void Take(wma_sync_reader* R, ReaderState& S, const lwma_format& F) {
  R->has_audio = 1;
  R->output = 0;
  R->channels = F.Channels;
  R->SampleRate = F.SampleRate;
  R->BitsPerSample = F.BitsPerSample;
  S.Reader.SetFormat(F);
}

void SetDuration(wma_sync_reader* R, const SyncReader& Reader) {
  const int64_t Frames = Reader.Frames(), Rate = Reader.Rate();
  // The result is frames·10^7/rate, rounded to the nearest unit. For example, 44100 frames at
  // 44100 Hz gives (441000000000 + 22050) / 44100 = 10000000, which is one second. An unknown
  // length (-1) gives 0.
  R->duration = Frames > 0 && Rate > 0 ? (Frames * 10000000 + Rate / 2) / Rate : 0;
}

const CodecFormat* FormatOf(const lwma_config* C) {
  if (!C) return nullptr;
  const auto& List = Codecs();
  // Both indices are checked against Codecs(), so a negative or out-of-range codec or format
  // yields null rather than an element.
  if (C->codec < 0 || std::size_t(C->codec) >= List.size()) return nullptr;
  const auto& Formats = List[std::size_t(C->codec)].Formats;
  if (C->format < 0 || std::size_t(C->format) >= Formats.size()) return nullptr;
  return &Formats[std::size_t(C->format)];
}

// A header text under FFmpeg's key, or its other key.
const char* TextOf(wma_sync_reader* R, const char* Key, const char* Other) {
  ReaderState* S = StateOf(R);
  if (!S) return nullptr;
  const char* T = S->Reader.Text(Key);
  return T || !Other ? T : S->Reader.Text(Other);
}

// The absolute difference, computed without unsigned wraparound.
uint32_t Distance(uint32_t A, uint32_t B) { return A > B ? A - B : B - A; }

}  // namespace

extern "C" {

void lwma_reader_init(wma_sync_reader* reader, const lwma_stream* stream, int32_t discrete, int8_t speaker) {
  if (!reader) return;
  // The record is zeroed before anything can fail, so a source that does not open leaves reader
  // null and has_audio 0.
  std::memset(reader, 0, sizeof *reader);
  if (!stream) return;
  try {
    auto S = std::make_unique<ReaderState>(*stream);
    if (!S->Reader.Open()) return;
    // The record takes ownership of the state here, and lwma_reader_free deletes it. If Open
    // fails, the unique_ptr frees the state instead.
    reader->reader = S.get();
    ReaderState& St = *S.release();
    SyncReader& R = St.Reader;
    // Discrete output is set before the format list is read, because it changes which formats the
    // output lists.
    R.SetDiscrete(discrete != 0);
    if (speaker != 0) {
      // A speaker count of 1 or 2 is not passed on, but it is still matched by channel count
      // below. The discrete setting is applied again so that the listed formats follow the new
      // speaker count.
      if (speaker > 2) R.SetSpeakerConfig(speaker);
      R.SetDiscrete(discrete != 0);
      lwma_format Taken{};
      // The loop iterates over a copy, so whatever Take's SetFormat does to the reader's list
      // cannot invalidate it.
      for (const lwma_format& F : std::vector<lwma_format>(R.Formats())) {
        // Starting from an all-zero Taken, the first format always qualifies. A later format wins
        // only if it is not lower in any field. For example, after {16,2,44100}, the format
        // {24,2,48000} is taken but {24,6,32000} is not.
        const bool Richer =
            F.Channels >= Taken.Channels && F.SampleRate >= Taken.SampleRate && F.BitsPerSample >= Taken.BitsPerSample;
        // A positive speaker count takes the last format with exactly that many channels. If there
        // is none, nothing is taken and has_audio stays 0.
        if ((speaker < 0 && Richer) || (speaker > 0 && F.Channels == speaker)) {
          Taken = F;
          Take(reader, St, F);
        }
      }
    } else {
      // The rate and channels of the current format are kept, and the format with the most bits
      // wins. Because the test is >=, the later format wins when the bit counts are equal.
      const lwma_format Current = R.CurrentFormat();
      int32_t Bits = 0;
      for (const lwma_format& F : std::vector<lwma_format>(R.Formats()))
        if (F.SampleRate == Current.SampleRate && F.Channels == Current.Channels && F.BitsPerSample >= Bits) {
          Bits = F.BitsPerSample;
          Take(reader, St, F);
        }
    }
    // Encrypted content has audio that cannot be read.
    if (R.Protected()) reader->has_audio = 1;
    // The stream number, protection flag and duration are filled in only when a format was taken
    // or the content is protected.
    if (reader->has_audio) {
      reader->stream = 1;
      reader->_protected = R.Protected() ? 1 : 0;
      SetDuration(reader, R);
    }
  } catch (...) {
    lwma_reader_free(reader);
  }
}

void lwma_reader_set_discrete(wma_sync_reader* reader, int32_t discrete) {
  if (ReaderState* S = StateOf(reader)) {
    // The format is read from the record's fields, in lwma_format's field order, because the
    // reader's own current format may change with the discrete setting.
    const lwma_format Was{reader->BitsPerSample, reader->channels, reader->SampleRate};
    S->Reader.SetDiscrete(discrete != 0);
    // The output keeps its format while the output lists it.
    S->Reader.SetFormat(Was);
  }
}

int32_t lwma_reader_get_format_count(wma_sync_reader* reader) {
  ReaderState* S = StateOf(reader);
  return S ? int32_t(S->Reader.Formats().size()) : 0;
}

int32_t lwma_reader_get_format(wma_sync_reader* reader, int32_t index, lwma_format* format) {
  ReaderState* S = StateOf(reader);
  if (!S || !format || index < 0 || std::size_t(index) >= S->Reader.Formats().size()) return 0;
  *format = S->Reader.Formats()[std::size_t(index)];
  return 1;
}

int32_t lwma_reader_set_format(wma_sync_reader* reader, int32_t index) {
  lwma_format F{};
  ReaderState* S = StateOf(reader);
  // Going through lwma_reader_get_format supplies the index check and the copy of the format.
  if (!S || !lwma_reader_get_format(reader, index, &F)) return 0;
  Take(reader, *S, F);
  return 1;
}

uint32_t lwma_reader_get_duration(wma_sync_reader* reader) {
  // Converts 100 ns units to hundredths of a second, rounding half up. For example, 12345678 gives
  // (12345678 + 50000) / 100000 = 123.
  return reader && reader->duration > 0 ? uint32_t((reader->duration + 50000) / 100000) : 0;
}

uint32_t lwma_reader_get_bitrate(wma_sync_reader* reader) {
  ReaderState* S = StateOf(reader);
  return S ? S->Reader.Bitrate() : 0;
}

uint32_t lwma_reader_get_is_vbr(wma_sync_reader* reader) {
  ReaderState* S = StateOf(reader);
  return S && S->Reader.VBR() ? 1 : 0;
}

#define VELMOR_WMVCORE_TEXT(name, key, other) \
  const char* lwma_reader_get_##name(wma_sync_reader* reader) { return TextOf(reader, key, other); }
// The author falls back to the "author" key and the year to "year" when FFmpeg's primary key is
// absent.
VELMOR_WMVCORE_TEXT(author, "artist", "author")
VELMOR_WMVCORE_TEXT(title, "title", nullptr)
VELMOR_WMVCORE_TEXT(album, "album", nullptr)
VELMOR_WMVCORE_TEXT(genre, "genre", nullptr)
VELMOR_WMVCORE_TEXT(track, "track", nullptr)
VELMOR_WMVCORE_TEXT(year, "date", "year")
VELMOR_WMVCORE_TEXT(copyright, "copyright", nullptr)
#undef VELMOR_WMVCORE_TEXT

void lwma_reader_get_audio_properties(wma_sync_reader* reader, int32_t* channels, int32_t* bits, int32_t* rate) {
  // A null reader reports zeros rather than leaving the outputs unset.
  if (channels) *channels = reader ? reader->channels : 0;
  if (bits) *bits = reader ? reader->BitsPerSample : 0;
  if (rate) *rate = reader ? reader->SampleRate : 0;
}

void lwma_reader_seek(wma_sync_reader* reader, int64_t time) {
  ReaderState* S = StateOf(reader);
  if (!S) return;
  // The rest of the held sample is dropped, so the next lwma_reader_get_data call starts at the
  // new position rather than finishing old data.
  reader->buffer = nullptr;
  reader->length = reader->offset = 0;
  try {
    S->Reader.SetRange(time);
  } catch (...) {
  }
}

void lwma_reader_get_data(wma_sync_reader* reader, uint8_t** buffer, uint32_t* bytes) {
  // Want is read before *bytes is cleared, because the same pointer is both the request and the
  // result.
  const uint32_t Want = bytes ? *bytes : 0;
  if (buffer) *buffer = nullptr;
  if (bytes) *bytes = 0;
  ReaderState* S = StateOf(reader);
  if (!S || !buffer || !bytes || Want == 0) return;
  try {
    for (;;) {
      // A call never spans two samples. With a 4096-byte sample and Want 3000, the first call
      // returns 3000 bytes and the next returns 1096, even though more data follows.
      if (reader->buffer && reader->offset < reader->length) {
        const uint32_t N = std::min(Want, reader->length - reader->offset);
        *buffer = const_cast<uint8_t*>(reader->buffer) + reader->offset;
        *bytes = N;
        reader->offset += N;
        return;
      }
      reader->buffer = nullptr;
      reader->length = reader->offset = 0;
      // At the end of the data, or on failure, the outputs stay null and 0.
      if (!S->Reader.NextSample(S->Sample)) return;
      // The buffer points into S->Sample, so it stays valid only until the next call fetches
      // another sample.
      reader->buffer = S->Sample.data();
      reader->length = uint32_t(S->Sample.size());
    }
  } catch (...) {
    // After an exception the held sample is forgotten, so a stale pointer is never handed out
    // again.
    reader->buffer = nullptr;
    reader->length = reader->offset = 0;
  }
}

const char* lwma_reader_get_damage(wma_sync_reader* reader) {
  ReaderState* S = StateOf(reader);
  return S ? S->Reader.Damage() : nullptr;
}

void lwma_reader_free(wma_sync_reader* reader) {
  if (!reader) return;
  delete StateOf(reader);
  // Zeroing clears the reader pointer, so a second free, or any other call, sees an empty record.
  std::memset(reader, 0, sizeof *reader);
}

// ---------------------------------------------------------------------------------------

void lwma_writer_init(wma_writer* writer, const char* file_name, void* owner, lwma_error_proc on_error) {
  if (!writer) return;
  std::memset(writer, 0, sizeof *writer);
  // Owner and OnError are set before the Writer exists, because the Writer reports errors through
  // this record.
  writer->Owner = owner;
  writer->OnError = on_error;
  try {
    auto W = std::make_unique<Writer>(*writer);
    if (!W->Create(file_name)) return;
    // Initialized becomes 1 only when Create succeeded. Otherwise the unique_ptr deletes the
    // Writer, whose destructor closes any descriptor it opened.
    writer->writer = W.release();
    writer->Initialized = 1;
  } catch (...) {
  }
}

int32_t lwma_enumerate_codecs(void* list, lwma_add_text add) {
  try {
    const auto& List = Codecs();
    if (add)
      for (const auto& C : List) add(list, C.Name.c_str());
    // The count is returned even when add is null, so a caller can ask for the count alone.
    return int32_t(List.size());
  } catch (...) {
    return 0;
  }
}

int32_t lwma_enumerate_codec_formats(int32_t codec, int32_t vbr, void* list, lwma_add_text add) {
  try {
    const auto& List = Codecs();
    if (codec < 0 || std::size_t(codec) >= List.size()) return 0;
    const auto& C = List[std::size_t(codec)];
    // Asking for VBR formats of a codec that does not accept VBR yields 0 without looking at its
    // formats.
    if (vbr && !C.AcceptsVBR) return 0;
    int32_t N = 0;
    for (const auto& F : C.Formats)
      if (F.VBR == (vbr != 0)) {
        if (add) add(list, F.Description.c_str());
        ++N;
      }
    return N;
  } catch (...) {
    return 0;
  }
}

// Lossless: a lossless format; VBR: the quality nearest wanted, and every format after it;
// CBR: the bitrate strictly nearer wanted. The format at the input's channels and bits wins;
// as the writer takes PCM at the codec's own rate only, its rate must be the input's. With
// none for lossless or VBR, the CBR format of the highest bitrate at the input's format.
int32_t SeletBestConfig(const lwma_format* limits, uint32_t wanted, int32_t lossless, lwma_config* config,
                        int32_t vbr) {
  if (!limits || !config) return 0;
  try {
    const auto& List = Codecs();
    bool Found = false;
    // Best stays {-1,-1} unless some format is found, and *config is written only then.
    lwma_config Best{-1, -1};
    // Because BestBitrate starts at 0, the first CBR format qualifies when it lies nearer wanted
    // than 0 does. For example, with wanted 128000, a 64000 format is at distance 64000, which is
    // less than 128000.
    uint32_t BestBitrate = 0, NearestQuality = 0;
    for (std::size_t I = 0; I < List.size(); ++I) {
      const auto& C = List[I];
      if ((lossless || vbr) && !C.AcceptsVBR) continue;
      bool Qualifies = false;
      for (std::size_t K = 0; K < C.Formats.size(); ++K) {
        const CodecFormat& F = C.Formats[K];
        if (lossless)
          Qualifies = F.Lossless;
        else if (vbr) {
          // NearestQuality moves to any nearer VBR format, even one whose channels, bits or rate
          // differ from the input.
          if (F.VBR && Distance(F.Bitrate, wanted) < Distance(NearestQuality, wanted)) {
            NearestQuality = F.Bitrate;
            Qualifies = true;
          }
        } else
          Qualifies = !F.VBR && Distance(F.Bitrate, wanted) < Distance(BestBitrate, wanted);
        if (!Qualifies) continue;
        // The first qualifying lossless or VBR format becomes a fallback even when its format
        // differs from the input. CBR keeps no such fallback.
        if (!Found && (lossless || vbr)) {
          Best = {int32_t(I), int32_t(K)};
          Found = true;
        }
        // A format matching all three input fields replaces the fallback, and a later match
        // replaces an earlier one.
        if (F.Format.Channels == limits->Channels && F.Format.BitsPerSample == limits->BitsPerSample &&
            F.Format.SampleRate == limits->SampleRate) {
          Best = {int32_t(I), int32_t(K)};
          Found = true;
          BestBitrate = F.Bitrate;
        }
      }
    }
    if (!Found && (lossless || vbr)) {
      // This scan covers every codec, including those that do not accept VBR. It takes the CBR,
      // non-lossless format equal to the input with the highest bitrate, and on equal bitrates the
      // first one found stays.
      for (std::size_t I = 0; I < List.size(); ++I)
        for (std::size_t K = 0; K < List[I].Formats.size(); ++K) {
          const CodecFormat& F = List[I].Formats[K];
          if (!F.VBR && !F.Lossless && Same(F.Format, *limits) && (!Found || F.Bitrate > BestBitrate)) {
            Best = {int32_t(I), int32_t(K)};
            BestBitrate = F.Bitrate;
            Found = true;
          }
        }
    }
    if (Found) *config = Best;
    return Found ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t lwma_config_get_properties(const lwma_config* config, uint32_t* bitrate, lwma_format* format, int32_t* vbr) {
  try {
    const CodecFormat* F = FormatOf(config);
    if (!F) return 0;
    if (bitrate) *bitrate = F->Bitrate;
    if (format) *format = F->Format;
    if (vbr) *vbr = F->VBR ? 1 : 0;
    return 1;
  } catch (...) {
    return 0;
  }
}

int32_t lwma_writer_set_config(wma_writer* writer, const lwma_config* config, const lwma_format* input) {
  Writer* W = WriterOf(writer);
  try {
    const CodecFormat* F = FormatOf(config);
    // The writer, a valid configuration and the input format must all be present before SetConfig
    // is tried.
    return W && F && input && W->SetConfig(*F, *input) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

#define VELMOR_WMVCORE_SET(name, key)                                 \
  void lwma_writer_set_##name(wma_writer* writer, const char* text) { \
    try {                                                             \
      if (Writer* W = WriterOf(writer)) W->SetText(key, text);        \
    } catch (...) {                                                   \
    }                                                                 \
  }
VELMOR_WMVCORE_SET(author, "artist")
VELMOR_WMVCORE_SET(title, "title")
VELMOR_WMVCORE_SET(album, "album")
VELMOR_WMVCORE_SET(genre, "genre")
VELMOR_WMVCORE_SET(year, "date")
VELMOR_WMVCORE_SET(copyright, "copyright")
VELMOR_WMVCORE_SET(track, "track")
#undef VELMOR_WMVCORE_SET

int32_t lwma_writer_begin(wma_writer* writer) {
  Writer* W = WriterOf(writer);
  if (!W) return -1;
  try {
    const int32_t Rc = W->Begin();
    // TotalTime is reset only when the header was written.
    if (Rc == 0) writer->TotalTime = 0;
    return Rc;
  } catch (...) {
    return -1;
  }
}

int32_t lwma_writer_write(wma_writer* writer, const uint8_t* data, uint32_t length) {
  Writer* W = WriterOf(writer);
  if (!W) return -1;
  if (length == 0) return 0;
  try {
    if (writer->BytesPerSecond)
      writer->TotalTime += (int64_t(length) * 10000000 + writer->BytesPerSecond / 2) / writer->BytesPerSecond;
    return W->Write(data, length);
  } catch (...) {
    return -1;
  }
}

void lwma_writer_free(wma_writer* writer) {
  Writer* W = WriterOf(writer);
  if (W) {
    try {
      // Ending first writes the remaining samples and the trailer before the Writer and its file
      // go away.
      W->End();
    } catch (...) {
    }
    delete W;
  }
  if (writer) {
    // Only the runtime's fields are cleared; Owner, OnError, TotalTime and SystemError keep their
    // values.
    writer->writer = nullptr;
    writer->Initialized = 0;
    writer->HasProfile = 0;
  }
}

}  // extern "C"
