// What a race session says about one of its riders while the rider's own step machines run:
// whether the 90 Hz rider pass is stepping the rider now, whether a reset of the rider may
// run, and whether its retire must wait. Pure reads of the session's words; engine thread.
#pragma once

#include <stdint.h>

struct RaceSession;
struct Rider;

// 0 while the session's player frame runs its 90 Hz pass with the rider among the riders it
// captured; 16 otherwise; 22 for a null session or rider. replayed (may be null): the step
// reads recorded input.
int race_session_rider_pass_check(const RaceSession* s, const Rider* rider, int* replayed);

struct RaceRiderResetWords {
  uint8_t stopping;    // one of the session's stops runs
  uint8_t frame_pass;  // a player frame runs with its actor-call frame pushed
  uint8_t top_frame;   // that frame is the top one of the module's actor
  uint8_t op_pending;  // a player frame is in progress over the riders
};
// 22 for a null argument.
int race_session_rider_reset_words(const RaceSession* s, RaceRiderResetWords* out);

// wait = 1 while a player frame is in progress over the riders or a reset of the riders
// runs (one stopped on its error waits for its commit and holds nothing). 22 for a null argument.
int race_session_rider_retire_wait(const RaceSession* s, int* wait);
