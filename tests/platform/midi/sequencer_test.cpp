// The sequencer on a manual clock: events at their times, pause and stop silence the output,
// the volume step scales the channel volumes, the end holds at the length.
#include "platform/midi/MidiSequencer.h"

#include <gtest/gtest.h>

#include "tests/platform/midi/MidiFakes.h"
#include "tests/platform/midi/SmfBuilder.h"

using namespace velmor::midi;
using namespace midi_test;

namespace {

// Clock times and positions are in microseconds, so 500 * KMs is 500 ms.
constexpr std::int64_t KMs = 1000;

// The clock is declared before the sequencer that is built on it, because members start in
// declaration order. The shared log lets the test read what the output records even after the
// sequencer owns that output.
struct SequencerTest : testing::Test {
  void Load(const Bytes& AFile) {
    sequencer.SetSong(std::make_shared<const TSmfFile>(ParseSmf(AFile)));
    sequencer.SetOutput(std::make_unique<TRecordingOutput>(log));
  }

  TMidiManualClock clock;
  std::shared_ptr<TMidiLog> log = std::make_shared<TMidiLog>();
  TMidiSequencer sequencer{clock};
};

// Notes of 500 ms on channels 0 and 9, one after the other (480 ticks are 500 ms).
Bytes TwoNotes() {
  // Tick 0 starts note 60 on channel 0 and note 36 on channel 9. Tick 480 (500 ms) stops 36 and
  // starts 64. Tick 960 stops both, which gives a 1000 ms song.
  return Smf(0, 480,
             {TTrack()
                  .NoteOn(0, 0, 60)
                  .NoteOn(0, 9, 36)
                  .NoteOff(480, 9, 36)
                  .NoteOn(0, 0, 64)
                  .NoteOff(480, 0, 60)
                  .NoteOff(0, 0, 64)
                  .End()});
}

TEST_F(SequencerTest, SendsEachEventAtItsTime) {
  Load(TwoNotes());
  ASSERT_TRUE(sequencer.Play());
  clock.Settle();
  std::vector<TSent> sent = log->Take();
  EXPECT_EQ(Only(sent, 0xB0, 7).size(), 16u);  // the channel volumes first
  EXPECT_EQ(Only(sent, 0x90), (std::vector<TSent>{{0, 0x90, 60, 100}, {0, 0x99, 36, 100}}));

  // The last microsecond before 500 ms releases both tick-480 events, and the note-off goes out as
  // 0x89 with velocity 64.
  clock.Advance(500 * KMs - 1);
  EXPECT_TRUE(log->Take().empty());
  clock.Advance(1);
  EXPECT_EQ(log->Take(), (std::vector<TSent>{{500 * KMs, 0x89, 36, 64}, {500 * KMs, 0x90, 64, 100}}));
  EXPECT_EQ(sequencer.PositionUs(), 500 * KMs);
}

TEST_F(SequencerTest, EndHoldsAtTheLength) {
  Load(TwoNotes());
  sequencer.Play();
  // After the end, the position holds at the 1000 ms length however far the clock runs.
  clock.Advance(999 * KMs);
  EXPECT_EQ(sequencer.State(), TMidiPlayState::Playing);
  clock.Advance(5000 * KMs);
  EXPECT_EQ(sequencer.State(), TMidiPlayState::Ended);
  EXPECT_EQ(sequencer.PositionUs(), sequencer.LengthUs());
  EXPECT_EQ(sequencer.LengthUs(), 1000 * KMs);
  EXPECT_FALSE(sequencer.Play());  // an ended song waits for a stop
}

TEST_F(SequencerTest, PauseSilencesEverySoundingNoteAndEveryChannel) {
  Load(TwoNotes());
  sequencer.Play();
  clock.Advance(200 * KMs);
  log->Take();
  // Pausing at 200 ms turns off the two notes sounding then, with velocity 0, and sends
  // controllers 123 and 120 to all 16 channels in channel order.
  ASSERT_TRUE(sequencer.Pause());
  std::vector<TSent> sent = log->Take();
  EXPECT_EQ(Only(sent, 0x80), (std::vector<TSent>{{0, 0x80, 60, 0}, {0, 0x89, 36, 0}}));
  std::vector<TSent> notesOff = Only(sent, 0xB0, 123), soundOff = Only(sent, 0xB0, 120);
  ASSERT_EQ(notesOff.size(), 16u);
  ASSERT_EQ(soundOff.size(), 16u);
  for (int ch = 0; ch < 16; ++ch) {
    EXPECT_EQ(notesOff[static_cast<std::size_t>(ch)].Status, 0xB0 | ch);
    EXPECT_EQ(soundOff[static_cast<std::size_t>(ch)].Status, 0xB0 | ch);
  }

  clock.Advance(10000 * KMs);  // nothing plays while paused
  EXPECT_TRUE(log->Take().empty());
  EXPECT_EQ(sequencer.PositionUs(), 200 * KMs);

  // Play resumes at the held 200 ms, so the 500 ms note-on needs 300 ms more of the clock.
  ASSERT_TRUE(sequencer.Play());
  clock.Advance(299 * KMs);
  EXPECT_TRUE(Only(log->Take(), 0x90).empty());
  clock.Advance(1 * KMs);
  EXPECT_EQ(Only(log->Take(), 0x90), (std::vector<TSent>{{500 * KMs, 0x90, 64, 100}}));
}

TEST_F(SequencerTest, StopSilencesAndThePlayAfterStartsAgain) {
  Load(TwoNotes());
  sequencer.Play();
  // At 600 ms note 36 has already ended, so Stop turns off only 60 and 64, and a second Stop
  // returns false.
  clock.Advance(600 * KMs);
  log->Take();
  ASSERT_TRUE(sequencer.Stop());
  EXPECT_EQ(Only(log->Take(), 0x80), (std::vector<TSent>{{500 * KMs, 0x80, 60, 0}, {500 * KMs, 0x80, 64, 0}}));
  EXPECT_EQ(sequencer.PositionUs(), 0);
  EXPECT_FALSE(sequencer.Stop());
  sequencer.Play();
  clock.Settle();
  EXPECT_EQ(Only(log->Take(), 0x90).size(), 2u);
}

TEST_F(SequencerTest, VolumeStepScalesTheChannelVolumes) {
  Load(Smf(0, 480, {TTrack().Control(0, 3, 7, 80).NoteOn(0, 3, 60).Control(480, 3, 7, 127).End(480)}));
  sequencer.SetVolume(15);
  sequencer.Play();
  clock.Settle();
  std::vector<TSent> volumes = Only(log->Take(), 0xB0, 7);
  // These are sixteen default volumes plus the song's own controller for channel 3.
  ASSERT_EQ(volumes.size(), 17u);
  EXPECT_EQ(volumes[0], (TSent{0, 0xB0, 7, 75}));   // 100 x 15 / 20 until the song sets one
  EXPECT_EQ(volumes[16], (TSent{0, 0xB3, 7, 60}));  // the song's 80

  // The new step resends all 16 volumes, taking channel 3 from the song's 80: 100 x 10 / 20 = 50
  // and 80 x 10 / 20 = 40.
  sequencer.SetVolume(10);
  volumes = Only(log->Take(), 0xB0, 7);
  ASSERT_EQ(volumes.size(), 16u);
  EXPECT_EQ(volumes[0].Data2, 50);
  EXPECT_EQ(volumes[3].Data2, 40);

  // 127 x 10 / 20 is 63.5, which goes out as 64.
  clock.Advance(500 * KMs);
  EXPECT_EQ(Only(log->Take(), 0xB0, 7), (std::vector<TSent>{{500 * KMs, 0xB3, 7, 64}}));  // 127 x 10 / 20

  // Steps are clamped to 0 through 20, so 25 keeps 20 and -3 keeps 0.
  for (auto [step, kept] : {std::pair{25, 20}, {-3, 0}, {0, 0}, {20, 20}}) {
    sequencer.SetVolume(step);
    EXPECT_EQ(sequencer.Volume(), kept);
  }
}

// The new output takes over at once: the old one gets note-offs for both sounding notes, and the
// new one gets all 16 volumes and every later event.
TEST_F(SequencerTest, AnotherOutputTakesOverSilenced) {
  Load(TwoNotes());
  sequencer.Play();
  clock.Settle();
  log->Take();
  auto second = std::make_shared<TMidiLog>();
  auto old = sequencer.SetOutput(std::make_unique<TRecordingOutput>(second));
  EXPECT_EQ(Only(log->Take(), 0x80).size(), 2u);
  EXPECT_EQ(Only(second->Take(), 0xB0, 7).size(), 16u);
  clock.Advance(500 * KMs);
  EXPECT_EQ(Only(second->Take(), 0x90).size(), 1u);
  EXPECT_TRUE(log->Take().empty());
}

}  // namespace
