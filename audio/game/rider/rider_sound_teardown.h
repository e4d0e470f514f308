// A rider's sounds at its teardown: the loop restart block when the rider owns it, every
// sound slot the rider owns, then the marker entries. Resumable; each step's error becomes
// the result's second error and the walk goes on.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct Rider;
struct SoundSystem;

// Kept in the rider's embedded sound release bytes.
struct RiderSoundTeardown {
  uint32_t step;    // 0..3
  uint32_t cursor;  // the sound slot walk's word
  StepResult result;
};

// 22 for a missing argument; 16 (or a slot's error) until done.
int rider_sound_teardown(SoundSystem* system, Rider* rider, RiderSoundTeardown* record, StepResult* out);
// Called once for each new rider: nothing to do.
void rider_sound_attach(void* link, Rider* rider);
// The record inside the rider.
RiderSoundTeardown* rider_sound_teardown_record(Rider* rider);
