// The Vorbis encoder: what it sends for a stream, its comments, its end, its restarts.
#include "OggFixtures.h"
#include "audio_chain/ALOggOperations.h"
#include "audio_chain/ALVorbisCompressor.h"

namespace {

// Each test runs a scripted source, the encoder and a packet sink wired in one chain, so the sink
// records every message and Ogg packet the encoder sends.
class VorbisCompressor : public TRecorderTest {
 protected:
  void SetUp() override {
    TRecorderTest::SetUp();
    // The encoder sits between the source and the sink, so a start from the source reaches the
    // sink only through it.
    Source.Pin.Connect(Encoder.GetInputPin());
    Encoder.GetOutputPin().Connect(Sink.Pin);
  }
  std::vector<ogg_packet> AudioPackets() const {
    std::vector<ogg_packet> audio;
    // The first three packets after a start are the headers, so audio packets begin at index 3.
    for (std::size_t i = 3; i < Sink.Packets.size(); ++i) audio.push_back(Sink.Packets[i]);
    return audio;
  }
  TALScriptedSource Source;
  TALVorbisCompressor Encoder;
  TALPacketSink Sink;
};

}  // namespace

TEST_F(VorbisCompressor, AStartSendsAStartWithRateZeroThenThreeHeadersTheFirstBeginningTheStream) {
  Source.Start(ALTestFormat(44100));
  ASSERT_GE(Sink.Messages.size(), 4u);
  const auto* start = Sink.Messages[0]->As<TOWStartSampleRateOperation>();
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->GetSampleRate(), 0);
  ASSERT_EQ(Sink.Packets.size(), 3u);
  // The four messages are the start plus one message for each of the three header packets.
  EXPECT_EQ(Sink.Messages.size(), 4u);
  EXPECT_EQ(Sink.Packets[0].b_o_s, 1);
  EXPECT_EQ(Sink.Packets[1].b_o_s, 0);
  EXPECT_EQ(Sink.Packets[2].b_o_s, 0);
  // Header packets are numbered 0, 1 and 2.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Sink.Packets[i].packetno, i);
}

TEST_F(VorbisCompressor, AStopSendsTheEncodersTailEndingTheStreamThenTheStop) {
  const auto format = ALTestFormat(44100);
  Source.Start(format);
  // Ten consecutive 2048-frame pieces of one sine make 20480 frames, the granule position expected
  // on the last packet.
  for (std::uint32_t i = 0; i < 10; ++i) Source.Pin.SubmitBuffer(ALSine(format, i * 2048, 2048));
  const std::size_t before = Sink.Packets.size();
  Source.Pin.Stop();
  ASSERT_GT(Sink.Packets.size(), before);
  EXPECT_EQ(Sink.Packets.back().e_o_s, 1);
  EXPECT_EQ(Sink.Packets.back().granulepos, 10 * 2048);
  EXPECT_TRUE(Sink.Messages.back()->Is<TOWStopOperation>());
  // A stop releases the encoder, so later buffers produce no messages until a new start.
  EXPECT_FALSE(Encoder.HasEncoder());
  // Nothing after a stop until the next start.
  const std::size_t after = Sink.Messages.size();
  Source.Pin.SubmitBuffer(ALSine(format, 0, 2048));
  EXPECT_EQ(Sink.Messages.size(), after);
}

TEST_F(VorbisCompressor, DisabledItPassesTheStartOnAndEncodesNothingUntilTheNextStart) {
  Encoder.SetEnabled(false);
  const auto format = ALTestFormat(44100);
  Source.Start(format);
  Source.Pin.SubmitBuffer(ALSine(format, 0, 4096));
  // Enabling mid-stream does not start encoding, because the encoder is set up only at a start.
  Encoder.SetEnabled(true);
  Source.Pin.SubmitBuffer(ALSine(format, 0, 4096));
  EXPECT_EQ(Sink.Messages.size(), 1u);
  EXPECT_TRUE(Sink.Messages[0]->Is<TOWStartSampleRateOperation>());
  Source.Pin.Stop();
  Source.Start(format);
  // Only the new start after the stop brings the three headers.
  EXPECT_EQ(Sink.Packets.size(), 3u);
}

TEST_F(VorbisCompressor, CommentEscapesAreExpandedInTheStreamsComments) {
  const auto format = ALTestFormat(44100, 2, 16);
  struct TCase {
    const char* Text;
    const char* Expected;
  };
  // %r, %C and %b give the rate, channels and bits, %Q gives the quality passed in, and %% gives
  // one percent sign. An unknown escape such as %z and a lone trailing percent sign both vanish,
  // and empty text stays empty.
  const TCase cases[] = {{"%r/%C/%%/%z", "44100/2/%/"}, {"%b bits at %Q", "16 bits at 0.1"}, {"end%", "end"}, {"", ""}};
  for (const TCase& c : cases)
    EXPECT_EQ(TALVorbisCompressor::PopulateComent(c.Text, format, 0.1), c.Expected) << c.Text;

  TALOggCommentItems comments;
  comments.Add().Text = "%R Hz";
  comments.Add().Text = "q%q";
  // An added item is named by its position, so the second one is Comment2.
  EXPECT_EQ(comments[1].Name, "Comment2");
  Encoder.SetComments(comments);
  Source.Start(format);
  ASSERT_EQ(Sink.Packets.size(), 3u);
  // The comment packet holds the expanded texts.
  const std::string bytes(Sink.Bytes.begin(), Sink.Bytes.end());
  EXPECT_NE(bytes.find("Comment1=44100 Hz"), std::string::npos);
  EXPECT_NE(bytes.find("Comment2=q0.1"), std::string::npos);
}

TEST_F(VorbisCompressor, ARefusedSetupIsRaisedAndLeavesNoEncoder) {
  const auto format = ALTestFormat(400000);  // beyond the rates libvorbis encodes
  try {
    Source.Start(format);
    ADD_FAILURE() << "no exception";
  } catch (const ESLException& e) {
    EXPECT_STREQ(e.what(), "Can't set up the Vorbis encoder. - 4294967166 - ffffff7e");
  }
  EXPECT_FALSE(Encoder.HasEncoder());
  // After a refused setup, further frames produce no packets.
  Source.SubmitFrames(format, 4096);
  EXPECT_EQ(Sink.Packets.size(), 0u);
  // From another thread the text reaches the user-interface thread.
  OnOtherThread([&] { Source.Start(format); });
  EXPECT_TRUE(Raised().empty());
  Pump();
  EXPECT_EQ(Raised(), std::vector<std::string>{"Can't set up the Vorbis encoder. - 4294967166 - ffffff7e"});
}

TEST_F(VorbisCompressor, ARestartFromTheWriterSendsNewHeadersAndEncodingGoesOn) {
  const auto format = ALTestFormat(22050, 1);
  Source.Start(format);
  for (std::uint32_t i = 0; i < 4; ++i) Source.Pin.SubmitBuffer(ALSine(format, i * 2048, 2048));
  const std::size_t before = Sink.Packets.size();
  // The restart travels upstream from the sink's pin and makes the encoder send three fresh
  // headers, the first one beginning a stream.
  Sink.Pin.Notify(std::make_shared<TALOggRestartOperation>());
  ASSERT_EQ(Sink.Packets.size(), before + 3);
  EXPECT_EQ(Sink.Packets[before].b_o_s, 1);
  for (std::uint32_t i = 0; i < 4; ++i) Source.Pin.SubmitBuffer(ALSine(format, i * 2048, 2048));
  Source.Pin.Stop();
  EXPECT_GT(Sink.Packets.size(), before + 3);
  // Only the four buffers after the restart count, giving 4 × 2048 = 8192.
  EXPECT_EQ(Sink.Packets.back().granulepos, 4 * 2048);  // counted from the restart
  EXPECT_EQ(Sink.Packets.back().e_o_s, 1);
}
