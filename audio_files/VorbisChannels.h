#pragma once
// Vorbis keeps 3 to 8 channels in its own speaker order (Vorbis I, section 4.3.9); WAV and
// this system keep them in speaker-bit order. The reader and the writer map by speaker.

#include <cstdint>

// For Channels 3..8: the Vorbis channel that holds WAV channel C is Map[C]; null for the
// counts whose orders agree (1, 2) or that have no defined order.
inline const uint8_t* VorbisChannelOfWav(unsigned AChannels) {
  // WAV order              FL FR FC LFE BL BR (SL SR / BC)
  static const uint8_t k3[] = {0, 2, 1};                 // L C R
  static const uint8_t k4[] = {0, 1, 2, 3};              // FL FR RL RR
  static const uint8_t k5[] = {0, 2, 1, 3, 4};           // FL C FR RL RR
  static const uint8_t k6[] = {0, 2, 1, 5, 3, 4};        // FL C FR RL RR LFE
  static const uint8_t k7[] = {0, 2, 1, 6, 5, 3, 4};     // FL C FR SL SR RC LFE
  static const uint8_t k8[] = {0, 2, 1, 7, 5, 6, 3, 4};  // FL C FR SL SR RL RR LFE
  switch (AChannels) {
    case 3: return k3;
    case 4: return k4;
    case 5: return k5;
    case 6: return k6;
    case 7: return k7;
    case 8: return k8;
    default: return nullptr;
  }
}
