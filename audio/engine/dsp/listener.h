// The game's acoustic environment (the twelve listener reverb values) turned into a live
// update of the reverb: tap delays in bytes at 24000 Hz, gains and damping filters in Q23.
#pragma once

#include <stdint.h>

#include "audio/engine/dsp/reverb_params.h"

enum : uint32_t { I3DL2_LISTENER_WORDS = 13 };

// Levels in hundredths of a decibel, times in seconds, percentages 0..100, frequency in Hz.
struct I3dl2Listener {
  uint32_t change_flags;  // bits 0..11 set while a change is pending; not read here
  int32_t room;
  int32_t room_hf;
  float room_rolloff_factor;  // not read here
  float decay_time;
  float decay_hf_ratio;
  int32_t reflections;
  float reflections_delay;
  int32_t reverb;
  float reverb_delay;
  float diffusion;
  float density;
  float hf_reference;
};
static_assert(sizeof(I3dl2Listener) == 4 * I3DL2_LISTENER_WORDS, "listener words");

// 0 with the update written; 22 for an empty argument; 129 when a line length of the
// creation block is not in 1..0x3FFFFFFF, a listener value is not finite, a level or
// filter is out of the level functions' range, or a converted value does not fit a signed
// 32-bit word. On any failure the update is left as it was.
int i3dl2_to_reverb_update(const ReverbParams* params, const I3dl2Listener* listener, ReverbUpdate* update);
