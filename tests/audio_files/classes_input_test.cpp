// The input model on a synthetic reader, without threads.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "classes_fakes.h"

namespace {

// zeroBeforeEnough is set when an empty delivery arrives before the wanted number of frames.
struct Collected {
  std::vector<int> frames;
  bool zeroBeforeEnough = false;
};

// Reads with a room of `roomFrames` until `want` frames arrived or a delivery is empty.
Collected Collect(TSynthIn& in, size_t want, uint32_t roomFrames) {
  Collected c;
  uint32_t frameBytes = in.opt.channels * 2;
  // The guard caps a run at 10000 deliveries, so a reader that never ends fails the test instead
  // of hanging it.
  for (int guard = 0; guard < 10000 && c.frames.size() < want; ++guard) {
    uint8_t* data = nullptr;
    uint32_t bytes = roomFrames * frameBytes;
    in.GetData(data, bytes);
    // The room is an upper bound, and every delivery must hold whole frames.
    EXPECT_LE(bytes, roomFrames * frameBytes);
    EXPECT_EQ(bytes % frameBytes, 0u);
    if (bytes == 0) {
      c.zeroBeforeEnough = true;
      break;
    }
    auto f = FramesOf(data, bytes, in.opt.channels);
    c.frames.insert(c.frames.end(), f.begin(), f.end());
  }
  return c;
}

std::vector<int> Ramp(int from, int to) {  // inclusive
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

std::vector<int> Concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// One scenario: the decoder output, the announced size, the playback range, and whether the reader
// loops and can seek.
struct DeliveryCase {
  const char* name;
  int64_t frames;      // produced by the decoder
  int64_t sizeFrames;  // announced; -2 = as produced, -1 = unknown
  int64_t start, end;
  bool loop, seekable;
  std::vector<int> expected;
  bool endsWithZero;  // an empty delivery follows the expected frames
};

// Decoder portions are 4 frames. In "loop", 25 frames are wanted, 0..9 twice then 0..4, and no
// delivery at a wrap may be empty. "loop short decoder" announces 8 frames but produces 5, and it
// wraps after frame 4, when the decoder runs dry. Looping also works with an unknown size or no
// seeking.
TEST(AuInput, DeliveryCutsAtTheSizeAndLoopsWithoutAnEmptyDelivery) {
  const DeliveryCase cases[] = {
      {"plain", 10, -2, 0, -1, false, true, Ramp(0, 9), true},
      {"size cut", 10, 7, 0, -1, false, true, Ramp(0, 6), true},
      {"range", 10, -2, 2, 5, false, true, Ramp(2, 5), true},
      {"start only", 10, -2, 3, -1, false, true, Ramp(3, 9), true},
      {"end past the last frame", 10, -2, 0, 10, false, true, Ramp(0, 9), true},
      {"loop", 10, -2, 0, -1, true, true, Concat({Ramp(0, 9), Ramp(0, 9), Ramp(0, 4)}), false},
      {"loop range", 10, -2, 2, 5, true, true, Concat({Ramp(2, 5), Ramp(2, 5), Ramp(2, 5)}), false},
      {"loop size cut", 10, 7, 0, -1, true, true, Concat({Ramp(0, 6), Ramp(0, 6)}), false},
      {"loop short decoder", 5, 8, 0, -1, true, true, Concat({Ramp(0, 4), Ramp(0, 4), Ramp(0, 4)}), false},
      {"loop unknown size", 10, -1, 0, -1, true, true, Concat({Ramp(0, 9), Ramp(0, 9)}), false},
      {"loop not seekable", 10, -2, 0, -1, true, false, Concat({Ramp(0, 9), Ramp(0, 9)}), false},
  };
  for (const auto& c : cases) {
    // A room of 3 frames is smaller than a 4-frame portion, so portions are split across
    // deliveries. A room of 64 frames takes each portion whole.
    for (uint32_t room : {3u, 64u}) {
      SCOPED_TRACE(std::string(c.name) + " room " + std::to_string(room));
      TSynthIn::Options o;
      o.frames = c.frames;
      o.sizeFrames = c.sizeFrames;
      o.portionFrames = 4;
      o.seekable = c.seekable;
      TSynthIn in(o);
      in.SetStartSample(c.start);
      in.SetEndSample(c.end);
      in.SetLoop(c.loop);
      in.Init();
      Collected got = Collect(in, c.expected.size(), room);
      // Looping readers never end, so only the expected number of frames is compared.
      got.frames.resize(std::min(got.frames.size(), c.expected.size()));
      EXPECT_EQ(got.frames, c.expected);
      EXPECT_FALSE(got.zeroBeforeEnough);
      if (c.endsWithZero) {
        uint8_t* data = nullptr;
        uint32_t bytes = 64;
        in.GetData(data, bytes);
        EXPECT_EQ(bytes, 0u);
        // After the final empty delivery the position has reached the size.
        EXPECT_EQ(in.Position(), in.Size());
      }
      // After Flush the reader is idle and the range is back to start 0 and end -1.
      in.Flush();
      EXPECT_FALSE(in.IsBusy());
      EXPECT_EQ(in.StartSample(), 0);
      EXPECT_EQ(in.EndSample(), -1);
    }
  }
}

TEST(AuInput, RangeSizeCountsItsLastFrameOnce) {
  TSynthIn::Options o;
  o.frames = 10;
  TSynthIn in(o);
  in.SetStartSample(3);
  in.Init();
  // Start 3 of 10 mono 16-bit frames leaves frames 3..9: 7 frames × 2 bytes = 14.
  EXPECT_EQ(in.Size(), 7 * 2);  // frames 3..9
  in.Flush();
}

TEST(AuInput, SeekBeforeARunSetsItsStartAndClearsTheEnd) {
  TSynthIn::Options o;
  o.frames = 10;
  TSynthIn in(o);
  in.SetEndSample(7);
  ASSERT_TRUE(in.Seek(4));
  EXPECT_EQ(in.StartSample(), 4);
  EXPECT_EQ(in.EndSample(), -1);
  in.Init();
  // Position is counted from the start of the range, so it is 0 even though reading begins at
  // frame 4.
  EXPECT_EQ(in.Position(), 0);
  EXPECT_EQ(Collect(in, 100, 64).frames, Ramp(4, 9));
  in.Flush();
}

// The range 2..11 holds 10 frames (20 bytes). After 2 frames, Seek(5) lands on frame 2+5 = 7 at
// position 10 bytes. Seek(11) is past the 10-frame range and fails, and Seek(6) goes back to frame
// 8.
TEST(AuInput, SeekDuringARunKeepsTheRangeAndCountsFromItsStart) {
  TSynthIn::Options o;
  o.frames = 20;
  TSynthIn in(o);
  in.SetStartSample(2);
  in.SetEndSample(11);  // 10 frames
  in.Init();
  EXPECT_EQ(Collect(in, 2, 2).frames, Ramp(2, 3));
  ASSERT_TRUE(in.Seek(5));
  EXPECT_EQ(in.Position(), 5 * 2);
  EXPECT_EQ(in.Size(), 10 * 2);
  EXPECT_EQ(Collect(in, 100, 64).frames, Ramp(7, 11));
  EXPECT_FALSE(in.Seek(11));  // beyond the range
  ASSERT_TRUE(in.Seek(6));    // back from the end
  EXPECT_EQ(Collect(in, 100, 64).frames, Ramp(8, 11));
  in.Flush();

  TSynthIn::Options fixed = o;
  fixed.seekable = false;
  TSynthIn stream(fixed);
  // The format is queried before Seek, which fails because the reader is not seekable.
  stream.GetBPS();
  EXPECT_FALSE(stream.Seek(1));
}

// Seconds from frames over rate, with halves going to the even neighbour. 20000/8000 = 2.5 gives
// 2, 28000/8000 = 3.5 gives 4, 8000 stereo frames are 1 s, and 0 channels give 0.
TEST(AuInput, TotalTimeRoundsHalvesToEven) {
  struct Case {
    int64_t frames;
    uint32_t channels;
    uint32_t expected;
  } cases[] = {{20000, 1, 2}, {28000, 1, 4}, {8000, 2, 1}, {8000, 0, 0}};
  for (const auto& c : cases) {
    TSynthIn::Options o;
    o.frames = c.frames;
    o.channels = c.channels;
    TSynthIn in(o);
    EXPECT_EQ(in.TotalTime(), c.expected) << c.frames << " frames, " << c.channels << " channels";
  }
}

// Covers zero channels, a zero rate, 4 bits and 32768 channels. TotalSamples and TotalTime only
// have to return. Init must raise, and GetData must then deliver nothing.
TEST(AuInput, AHeaderWithoutChannelsOrRateIsInvalidNotACrash) {
  struct Case {
    uint32_t rate, channels, bits;
  } cases[] = {{8000, 0, 16}, {0, 1, 16}, {8000, 1, 4}, {8000, 32768, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + " ch " + std::to_string(c.bits));
    TSynthIn::Options o;
    o.frames = 100;
    o.rate = c.rate;
    o.channels = c.channels;
    o.bits = c.bits;
    TSynthIn in(o);
    in.TotalSamples();
    in.TotalTime();
    // Nothing to hand out: Init says so instead of inventing a format.
    try {
      in.Init();
      ADD_FAILURE() << "Init of an invalid file must raise";
    } catch (const EAuException& e) {
      EXPECT_STREQ(e.what(), "Not a valid audio file");
    }
    EXPECT_FALSE(in.IsBusy());
    uint8_t* data = nullptr;
    uint32_t bytes = 64;
    in.GetData(data, bytes);
    EXPECT_EQ(bytes, 0u);
  }
}

// A second Init while busy raises, and so does an Init after the name was cleared. Each keeps its
// own message.
TEST(AuInput, InitFailuresKeepTheirMessages) {
  TSynthIn in;
  in.Init();
  try {
    in.Init();
    FAIL() << "a second Init must raise";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "The component is Busy");
  }
  in.Flush();

  in.SetFileName("");
  try {
    in.Init();
    FAIL() << "Init without a name must raise";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "The file name is not assigned");
  }
  uint8_t* data = nullptr;
  uint32_t bytes = 64;
  in.GetData(data, bytes);  // the failed Init left the end of the data set
  EXPECT_EQ(bytes, 0u);
}

// The message comes from the system's error text for a missing path. Reset afterwards leaves the
// reader idle.
TEST(AuInput, AMissingFileIsInvalidAndInitRaisesTheSystemsMessage) {
  TSynthIn::Options o;
  o.openFromFile = true;
  TSynthIn in(o);
  in.SetFileName("/nonexistent/velmor/missing.wav");
  EXPECT_FALSE(in.Valid());
  try {
    in.Init();
    FAIL() << "Init of a missing file must raise";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
  in.Reset();
  EXPECT_FALSE(in.IsBusy());

  TSynthIn::Options bad;
  bad.openFailure = "Broken header";
  // Valid answers false when OpenFile raises, without passing the exception on.
  TSynthIn broken(bad);
  EXPECT_FALSE(broken.Valid());
}

// Valid opens a good file once and keeps it open, so a second call does not open it again.
// Changing the name closes it.
TEST(AuInput, ValidKeepsAGoodFileOpen) {
  TSynthIn in;
  EXPECT_TRUE(in.Valid());
  EXPECT_TRUE(in.Valid());
  EXPECT_EQ(in.opens, 1);
  in.SetFileName("other");
  EXPECT_EQ(in.closes, 1);
}

// 80000 frames at 8000 Hz last 10 s, so (0, 5) maps to frame 40000 and (0, 8) to 64000. 11 s is
// past the length and is refused, and the start keeps its old value. With an unknown size no time
// can be set.
TEST(AuInput, StartAndEndTimesNeedNoEarlierTotal) {
  TSynthIn::Options o;
  o.frames = 80000;  // 10 s at 8000 Hz
  TSynthIn in(o);
  EXPECT_TRUE(in.SetStartTime(0, 5));
  EXPECT_EQ(in.StartSample(), 40000);
  EXPECT_TRUE(in.SetEndTime(0, 8));
  EXPECT_EQ(in.EndSample(), 64000);
  EXPECT_FALSE(in.SetStartTime(0, 11));
  EXPECT_EQ(in.StartSample(), 40000);

  TSynthIn::Options unknown = o;
  unknown.sizeFrames = -1;
  TSynthIn stream(unknown);
  EXPECT_FALSE(stream.SetStartTime(0, 1));
}

// 10 mono frames are 20 bytes, made in 6-byte portions. The first fill gathers 16 bytes across
// several portions, and the second gets the last 4 bytes and reports the end. After that CopyData
// returns nothing.
TEST(AuInput, FillBufferStopsAtTheEnd) {
  TSynthIn::Options o;
  o.frames = 10;
  o.portionFrames = 3;
  TSynthIn in(o);
  in.Init();
  std::vector<uint8_t> buf(16);
  bool eof = true;
  EXPECT_EQ(in.FillBuffer(buf.data(), 16, eof), 16u);
  EXPECT_FALSE(eof);
  EXPECT_EQ(in.FillBuffer(buf.data(), 16, eof), 4u);
  EXPECT_TRUE(eof);
  EXPECT_EQ(in.CopyData(buf.data(), 16), 0u);
  in.Flush();

  in.Init();
  EXPECT_EQ(in.FillBufferUnprotected(buf.data(), 16, eof), 16u);
  EXPECT_EQ(in.Position(), 16);
  // A null buffer takes no bytes.
  EXPECT_EQ(in.FillBufferUnprotected(nullptr, 16, eof), 0u);
  in.Flush();
}

// The step is a thousandth of the length: 250 of 1000 frames is 250 frames, or 500 bytes. -400
// stops at 0, and 2000 stops at the end of 2000 bytes.
TEST(AuInput, JumpMovesByThousandthsOfTheWhole) {
  TSynthIn::Options o;
  o.frames = 1000;
  TSynthIn in(o);
  in.Init();
  in._Jump(250);
  EXPECT_EQ(in.Position(), 250 * 2);
  in._Jump(-400);
  EXPECT_EQ(in.Position(), 0);
  in._Jump(2000);
  EXPECT_EQ(in.Position(), 1000 * 2);
  in.Flush();
}

// Values at or beyond ±1.0 clip to the int32 limits, NaN becomes 0, and 0.5 gives 1073741823 while
// -0.5 gives -1073741824. The double version writes its 4-byte results over the first half of the
// buffer. The float version converts in place.
TEST(AuInput, FloatSamplesBecome32BitIntegers) {
  const double in[] = {1.0, -1.0, 0.5, 0.0, std::nan(""), 2.0, -3.0, -0.5};
  const int32_t out[] = {2147483647, -2147483647 - 1, 1073741823, 0, 0, 2147483647, -2147483647 - 1, -1073741824};
  std::vector<uint8_t> d(sizeof in);
  std::memcpy(d.data(), in, sizeof in);
  ConvertIEEEFloatTo32(d.data(), sizeof in);
  std::vector<uint8_t> f(sizeof in / 2);
  for (size_t i = 0; i < 8; ++i) {
    float x = static_cast<float>(in[i]);
    std::memcpy(&f[i * 4], &x, 4);
  }
  ConvertShortIEEEFloatTo32(f.data(), int32_t(f.size()));
  for (size_t i = 0; i < 8; ++i) {
    int32_t a, b;
    std::memcpy(&a, &d[i * 4], 4);
    std::memcpy(&b, &f[i * 4], 4);
    EXPECT_EQ(a, out[i]) << in[i];
    EXPECT_EQ(b, out[i]) << in[i];
  }
}

// Splitting happens at the first separator. Without a separator both sides are empty. The GUIDs
// differ only in their last byte.
TEST(AuInput, TextAndGuidHelpers) {
  EXPECT_EQ(GetLeftOf('=', "TITLE=a=b"), "TITLE");
  EXPECT_EQ(GetRightOf('=', "TITLE=a=b"), "a=b");
  EXPECT_EQ(GetLeftOf('=', "TITLE"), "");
  EXPECT_EQ(GetRightOf('=', "TITLE"), "");
  TGUID a{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  TGUID b = a;
  EXPECT_TRUE(GUIDSEqual(a, b));
  b.D4[7] = 0x72;
  EXPECT_FALSE(GUIDSEqual(a, b));
}

}  // namespace

namespace {

// A reader with an empty body whose open sets a fixed format, a size of 0 and a title in its
// common tags. Its close resets FOpened without checking it.
class TTaggedSynthIn : public TAuTaggedFileIn {
 public:
  ~TTaggedSynthIn() override { BeforeDestruction(); }

 protected:
  void OpenFile() override {
    std::lock_guard lock(OpenCS);
    if (FOpened > 0) return;
    FValid = true;
    FChan = 1;
    FBPS = 16;
    FSR = 8000;
    FSize = 0;
    FCommonTags.SetTitle("Title from the file");
    ++FOpened;
  }
  void CloseFile() override {
    std::lock_guard lock(OpenCS);
    FOpened = 0;
  }
  void GetDataInternal(uint8_t*& Buffer, uint32_t& Bytes) override {
    Buffer = nullptr;
    Bytes = 0;
  }
  bool SeekInternal(int64_t&) override { return false; }
};

// A writer that does nothing. Only its tag storage is used.
class TTaggedNullOut : public TAuTaggedFileOut {
 protected:
  void Prepare() override {}
  bool DoOutput(bool) override { return false; }
  void Done() override {}
};

// Valid opens the reader and so fills CommonTags. The tags are copied into APEv2 tags, given to
// the writer, and read back under the key "Title".
TEST(AuTaggedFiles, ReadersFillTheirCommonTagsAndWritersCopyTheirs) {
  TTaggedSynthIn in;
  in.SetFileName("tagged");
  EXPECT_TRUE(in.Valid());
  EXPECT_EQ(in.CommonTags().Title(), "Title from the file");

  TAPEv2Tags given;
  given.Assign(in.CommonTags());
  TTaggedNullOut out;
  out.SetAPEv2Tags(given);
  EXPECT_EQ(out.APEv2Tags().GetAsWideString("Title"), "Title from the file");
}

}  // namespace
