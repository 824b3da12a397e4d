/*
 * Maps channel counts or channel masks to speaker positions and builds a target-by-source gain
 * matrix between two speaker lists. ALSpeakerMixMatrix sends each source speaker to the same
 * speaker when the target has it. Failing that, it goes to the single speaker of a one-speaker
 * target, or through the first FoldGroups group the target partly has, or else across every placed
 * target channel at equal power. Rows whose absolute gains add up to more than 1 are then scaled
 * down. KNone marks a channel without a position, and it is skipped on both sides.
 */
#include "audio_chain/ALSpeakerMix.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

// This is 1/sqrt(2), so a channel folded onto two speakers keeps its power: 0.7071² × 2 = 1.
constexpr float KMinus3dB = 0.70710678f;
constexpr float KMinus6dB = 0.5f;
// One past the last speaker position, so it equals no real speaker; it stands for a channel
// without a position.
constexpr TALSpeaker KNone = static_cast<TALSpeaker>(AL_SPEAKER_COUNT);

// One target speaker and the gain a folded channel gets on it.
struct TFold {
  TALSpeaker Speaker;
  float Gain;
};

// Alternatives for a speaker the target lacks, best first; each is a group of speakers that
// share it. The first group of which the target has a speaker is used.
std::vector<std::vector<TFold>> FoldGroups(TALSpeaker ASpeaker) {
  // Within the chosen group, every speaker the target has gets its gain, even when other members
  // are missing. Example: a back left onto a front left/right/centre target has no side left, so
  // the second group puts it on front left at 0.7071.
  switch (ASpeaker) {
    case spFrontLeft: return {{{spFrontCenter, 1.0f}}};
    case spFrontRight: return {{{spFrontCenter, 1.0f}}};
    case spFrontCenter: return {{{spFrontLeft, KMinus3dB}, {spFrontRight, KMinus3dB}}};
    case spSubwoofer: return {{{spFrontLeft, KMinus6dB}, {spFrontRight, KMinus6dB}}, {{spFrontCenter, KMinus6dB}}};
    case spBackLeft: return {{{spSideLeft, 1.0f}}, {{spFrontLeft, KMinus3dB}}, {{spFrontCenter, KMinus3dB}}};
    case spBackRight: return {{{spSideRight, 1.0f}}, {{spFrontRight, KMinus3dB}}, {{spFrontCenter, KMinus3dB}}};
    case spSideLeft: return {{{spBackLeft, 1.0f}}, {{spFrontLeft, KMinus3dB}}, {{spFrontCenter, KMinus3dB}}};
    case spSideRight: return {{{spBackRight, 1.0f}}, {{spFrontRight, KMinus3dB}}, {{spFrontCenter, KMinus3dB}}};
    case spFrontLeftOfCenter: return {{{spFrontLeft, KMinus3dB}, {spFrontCenter, KMinus3dB}}};
    case spFrontRightOfCenter: return {{{spFrontRight, KMinus3dB}, {spFrontCenter, KMinus3dB}}};
    case spBackCenter:
      return {{{spBackLeft, KMinus3dB}, {spBackRight, KMinus3dB}},
              {{spSideLeft, KMinus3dB}, {spSideRight, KMinus3dB}},
              {{spFrontLeft, KMinus6dB}, {spFrontRight, KMinus6dB}}};
    case spTopFrontLeft:
    case spTopBackLeft: return {{{spFrontLeft, KMinus3dB}}, {{spFrontCenter, KMinus3dB}}};
    case spTopFrontRight:
    case spTopBackRight: return {{{spFrontRight, KMinus3dB}}, {{spFrontCenter, KMinus3dB}}};
    case spTopCenter:
    case spTopFrontCenter:
    case spTopBackCenter: return {{{spFrontCenter, KMinus3dB}}, {{spFrontLeft, KMinus6dB}, {spFrontRight, KMinus6dB}}};
  }
  // A value not in the switch has no groups, so ALSpeakerMixMatrix falls back to equal power for
  // it.
  return {};
}

}  // namespace

std::vector<TALSpeaker> ALVorbisSpeakers(std::uint32_t AChannels) {
  switch (AChannels) {
    case 1: return {spFrontCenter};
    case 2: return {spFrontLeft, spFrontRight};
    case 3: return {spFrontLeft, spFrontCenter, spFrontRight};
    case 4: return {spFrontLeft, spFrontRight, spBackLeft, spBackRight};
    case 5: return {spFrontLeft, spFrontCenter, spFrontRight, spBackLeft, spBackRight};
    case 6: return {spFrontLeft, spFrontCenter, spFrontRight, spBackLeft, spBackRight, spSubwoofer};
    case 7: return {spFrontLeft, spFrontCenter, spFrontRight, spSideLeft, spSideRight, spBackCenter, spSubwoofer};
    case 8:
      return {spFrontLeft, spFrontCenter, spFrontRight, spSideLeft, spSideRight, spBackLeft, spBackRight, spSubwoofer};
    default: break;
  }
  // Zero channels give an empty list. Above eight, channel c takes position c while positions
  // last, and the rest get KNone.
  std::vector<TALSpeaker> speakers;
  for (std::uint32_t c = 0; c < AChannels; ++c)
    speakers.push_back(c < AL_SPEAKER_COUNT ? static_cast<TALSpeaker>(c) : KNone);
  return speakers;
}

std::vector<TALSpeaker> ALMaskSpeakers(std::uint32_t AMask, std::uint32_t AChannels) {
  std::vector<TALSpeaker> speakers;
  // The loop stops once AChannels speakers are found, so mask bits beyond that count are ignored.
  // Example: mask 0b1011 with 4 channels gives positions 0, 1, 3 and then KNone; with 2 channels
  // it gives 0 and 1.
  for (unsigned bit = 0; bit < AL_SPEAKER_COUNT && speakers.size() < AChannels; ++bit)
    if ((AMask >> bit) & 1u) speakers.push_back(static_cast<TALSpeaker>(bit));
  while (speakers.size() < AChannels) speakers.push_back(KNone);
  return speakers;
}

TALMixMatrix ALSpeakerMixMatrix(const std::vector<TALSpeaker>& ASource, const std::vector<TALSpeaker>& ATarget) {
  // Rows are target channels and columns are source channels. All start at zero, so a KNone source
  // column stays silent.
  TALMixMatrix gains(ATarget.size(), std::vector<float>(ASource.size(), 0.0f));
  // Returns the first target channel with that speaker, so a speaker listed twice in the target
  // feeds only its first copy.
  auto targetIndex = [&](TALSpeaker ASpeaker) -> int {
    if (ASpeaker == KNone) return -1;
    auto it = std::find(ATarget.begin(), ATarget.end(), ASpeaker);
    return it == ATarget.end() ? -1 : static_cast<int>(it - ATarget.begin());
  };
  // The indexes of target channels that have a speaker. KNone targets never receive gain, so they
  // stay silent.
  std::vector<std::size_t> placed;
  for (std::size_t t = 0; t < ATarget.size(); ++t)
    if (ATarget[t] != KNone) placed.push_back(t);
  for (std::size_t s = 0; s < ASource.size(); ++s) {
    if (ASource[s] == KNone) continue;
    if (const int t = targetIndex(ASource[s]); t >= 0) {
      gains[t][s] += 1.0f;
      continue;
    }
    // This applies even when the source speaker differs from the target's one speaker.
    if (placed.size() == 1) {
      // A one-speaker target takes everything.
      gains[placed.front()][s] += 1.0f;
      continue;
    }
    // The break comes only after the whole group, so every present member of the group gets its
    // gain.
    bool folded = false;
    for (const auto& group : FoldGroups(ASource[s])) {
      for (const TFold& fold : group) {
        if (const int t = targetIndex(fold.Speaker); t >= 0) {
          gains[t][s] += fold.Gain;
          folded = true;
        }
      }
      if (folded) break;
    }
    // With 4 placed channels each gets 0.5, and 4 × 0.25 = 1 in power. With no placed channel the
    // source is dropped.
    if (!folded && !placed.empty()) {
      const float gain = 1.0f / std::sqrt(static_cast<float>(placed.size()));
      for (std::size_t t : placed) gains[t][s] += gain;
    }
  }
  // Example, 5.1 onto stereo, front left row: FL 1 + FC 0.7071 + BL 0.7071 + LFE 0.5 = 2.914, so
  // each gain is divided by it (FL becomes 0.343). A row summing to 1 or less is left as is, so a
  // direct pass keeps gain 1.
  for (auto& row : gains) {
    float sum = 0;
    for (float g : row) sum += std::fabs(g);
    if (sum > 1.0f)
      for (float& g : row) g /= sum;
  }
  return gains;
}

// The exact float comparison works because a direct pass writes exactly 1.0 and untouched cells
// stay 0.0. An empty matrix counts as identity.
bool ALIsIdentityMix(const TALMixMatrix& AMatrix) {
  for (std::size_t t = 0; t < AMatrix.size(); ++t) {
    // Each row must have as many columns as there are rows, so the matrix is square.
    if (AMatrix[t].size() != AMatrix.size()) return false;
    for (std::size_t s = 0; s < AMatrix[t].size(); ++s)
      if (AMatrix[t][s] != (s == t ? 1.0f : 0.0f)) return false;
  }
  return true;
}
