/*
 * Tests the start operation that carries a wave format record and a sample rate. Also tests that
 * an output pin replays the current stream's state to a sink connected late and sends a master
 * pump upstream.
 */
#include <gtest/gtest.h>

#include "ALPinFixtures.h"

TEST(StartWaveOperation, NullRecordGivesTheDefault11024HzStereo16Bit) {
  // Without a record, the start falls back to 11024 Hz, stereo, 16-bit: block align 2 * 2 = 4 and
  // 11024 * 4 = 44096 bytes per second. The second argument is the paused flag.
  TOWStartWaveOperation start(nullptr, false);
  const TALWaveFormatExtensible& f = start.GetWaveFormat();
  EXPECT_DOUBLE_EQ(start.GetSampleRate(), 11024.0);
  EXPECT_DOUBLE_EQ(start.GetRate(), 11024.0);
  EXPECT_FALSE(start.GetPaused());
  EXPECT_EQ(f.Format.wFormatTag, 0xFFFE);
  EXPECT_EQ(f.Format.nChannels, 2);
  EXPECT_EQ(f.Format.nSamplesPerSec, 11024u);
  EXPECT_EQ(f.Format.nAvgBytesPerSec, 44096u);
  EXPECT_EQ(f.Format.nBlockAlign, 4);
  EXPECT_EQ(f.Format.wBitsPerSample, 16);
  EXPECT_EQ(f.Format.cbSize, 22);
  EXPECT_EQ(f.wValidBitsPerSample, 16);
  EXPECT_EQ(f.dwChannelMask, (TALSpeakers{spFrontLeft, spFrontRight}.Mask));
  EXPECT_EQ(f.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  // The wave start is also a sample-rate start and a plain start, so a handler checking for either
  // of those finds it.
  EXPECT_TRUE(start.Is<TOWStartSampleRateOperation>());
  EXPECT_TRUE(start.Is<TOWStartOperation>());
}

TEST(StartWaveOperation, RecordIsCopiedAndSetsTheRate) {
  TALWaveFormatExtensible format = ALTestFormat(48000, 1, 24);
  TOWStartWaveOperation start(&format, true);
  // Changing the caller's record after construction leaves the start's own copy, and its rate, at
  // 48000.
  format.Format.nSamplesPerSec = 1;  // a copy, not a reference
  EXPECT_DOUBLE_EQ(start.GetSampleRate(), 48000.0);
  EXPECT_EQ(start.GetWaveFormat().Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(start.GetWaveFormat().wValidBitsPerSample, 24);
  EXPECT_TRUE(start.GetPaused());
}

TEST(StartWaveOperation, CreateWaveWidensAWaveFormatEx) {
  tWAVEFORMATEX wfx{WAVE_FORMAT_PCM, 3, 22050, 66150, 3, 8, 0};
  // A PCM WAVEFORMATEX is widened to the extensible form: the tag and cbSize change, the valid
  // bits equal the 8 stored bits, and three channels get mask 0x7. The float argument sets the
  // sample rate, which is kept apart from the record's 22050.
  auto start = TOWStartWaveOperation::CreateWave(22000.0f, &wfx, false);
  const TALWaveFormatExtensible& f = start->GetWaveFormat();
  EXPECT_DOUBLE_EQ(start->GetSampleRate(), 22000.0);
  EXPECT_DOUBLE_EQ(start->GetRate(), 22000.0);
  EXPECT_EQ(f.Format.wFormatTag, 0xFFFE);
  EXPECT_EQ(f.Format.nChannels, 3);
  EXPECT_EQ(f.Format.nSamplesPerSec, 22050u);
  EXPECT_EQ(f.Format.nAvgBytesPerSec, 66150u);
  EXPECT_EQ(f.Format.nBlockAlign, 3);
  EXPECT_EQ(f.Format.wBitsPerSample, 8);
  EXPECT_EQ(f.Format.cbSize, 22);
  EXPECT_EQ(f.wValidBitsPerSample, 8);
  EXPECT_EQ(f.dwChannelMask, 0x7u);
  EXPECT_EQ(f.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);

  // A null record still gets the 11024 Hz default record, while the given 8000 sets the rate.
  auto fallback = TOWStartWaveOperation::CreateWave(8000.0f, nullptr, true);
  EXPECT_EQ(fallback->GetWaveFormat().Format.nSamplesPerSec, 11024u);
  EXPECT_DOUBLE_EQ(fallback->GetSampleRate(), 8000.0);
  EXPECT_TRUE(fallback->GetPaused());
}

TEST(AudioPins, LateSinkGetsStartThenResumeAndNothingAfterAStop) {
  TALScriptedSource source;
  const auto format = ALTestFormat(44100);
  auto start = source.Start(format);
  auto resume = source.Send<TOWSLResumeOperation>();
  source.Send<TOWSLPauseOperation>();

  TALRecordingSink late;
  // Connecting replays the current stream's start and its resume, both marked as new links; the
  // later pause is not replayed.
  source.Pin.Connect(late.Pin);
  ASSERT_EQ(late.Messages.size(), 2u);
  EXPECT_EQ(late.Messages[0], start);
  EXPECT_EQ(late.Messages[1], resume);
  EXPECT_EQ(late.NewLinks, (std::vector<bool>{true, true}));

  // After a stop, a newly connected sink receives nothing.
  source.Send<TOWStopOperation>();
  TALRecordingSink afterStop;
  source.Pin.Connect(afterStop.Pin);
  EXPECT_TRUE(afterStop.Messages.empty());

  // A new stream's start is replayed, but not the resume of the stream before the stop.
  auto second = source.Start(format);
  TALRecordingSink third;
  source.Pin.Connect(third.Pin);
  ASSERT_EQ(third.Messages.size(), 1u);
  EXPECT_EQ(third.Messages[0], second);
}

TEST(AudioPins, MasterPumpGoesUpstreamWithItsSender) {
  TALScriptedSource source;
  TALRecordingSink sink;
  source.Pin.Connect(sink.Pin);
  TObject master;
  // The request travels upstream as a master pump operation that names the object asking for it.
  sink.Pin.MasterPump(&master);
  ASSERT_EQ(source.Upstream.size(), 1u);
  const auto* pump = source.Upstream[0]->As<TOWMasterPumpOperation>();
  ASSERT_NE(pump, nullptr);
  EXPECT_EQ(pump->GetPump(), &master);
}
