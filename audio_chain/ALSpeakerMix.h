#pragma once
// Placing channels on speakers: the speakers of a Vorbis stream's channels, and the gains that
// bring channels on one set of speakers onto another.
//
// A source speaker that the target has gets gain 1. One the target lacks is folded onto the
// nearest speakers the target has, at -3 dB each (a centre onto front left and right, a back
// or side speaker onto its side's front or onto the matching side or back speaker, a low
// frequency channel at -6 dB onto the front pair); with none of those, it goes to every target
// channel at equal power. A target row whose gains add up to more than 1 is scaled down to 1,
// so a fold never clips. Target channels without a speaker stay silent.

#include <cstdint>
#include <vector>

#include "audio_chain/ALWaveFormat.h"

// The speakers of a Vorbis stream's channels, in stream order: 1 centre; 2 left, right;
// 3 left, centre, right; 4 front and back pairs; 5 adds the centre; 6 adds the low frequency
// channel; 7 left, centre, right, side pair, back centre, LFE; 8 left, centre, right, side
// pair, back pair, LFE. Streams of more channels have no defined order: the lowest speaker
// positions in order, as far as there are positions.
std::vector<TALSpeaker> ALVorbisSpeakers(std::uint32_t AChannels);

// The speakers of a buffer's channels: the set bits of AMask in ascending order, then (for
// channels beyond the mask's bits) none, shown as AL_SPEAKER_COUNT.
std::vector<TALSpeaker> ALMaskSpeakers(std::uint32_t AMask, std::uint32_t AChannels);

// Gains[target channel][source channel].
using TALMixMatrix = std::vector<std::vector<float>>;
TALMixMatrix ALSpeakerMixMatrix(const std::vector<TALSpeaker>& ASource, const std::vector<TALSpeaker>& ATarget);

// True when the matrix passes each source channel unchanged to the target channel of the same
// index (and has as many of each).
bool ALIsIdentityMix(const TALMixMatrix& AMatrix);
