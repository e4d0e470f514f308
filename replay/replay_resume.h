// The ending of a resumed replay: after a replay-state node is rebuilt the simulation runs
// on from it with the recorded inputs until the track says it cannot (end of track, new
// epoch, layout change, gap). These are the parts that end it and that let a results screen
// keep it: the end mode with the segment to rebuild next, and the claim. The driven steps
// themselves (the 90 Hz clock, the input leases and their commit) wait for the session's
// drive fields. Engine thread only.
#pragma once

#include <stdint.h>

struct GameplayContext;
struct ReplayRebuild;

enum : uint32_t {
  REPLAY_END_CONTINUE = 1,
  REPLAY_END_TRACK = 2,
  REPLAY_END_EPOCH = 3,
  REPLAY_END_LAYOUT = 4,
  REPLAY_END_GAP = 5,
};

// Stores the end mode; modes 3 and 4 name the segment at the playback frame as the next
// to rebuild; mode 2 pauses the playback unless it is at the live edge on its way out or
// looping. 22 bad arguments or mode; 120 without a manager or replay state.
int replay_resume_set_end(GameplayContext* gameplay, uint32_t end_mode);
// A results screen keeps the resume in *slot; with the slot already holding it, takes it
// back once the resume is done. 16 already claimed; 16385 stale.
int replay_resume_claim(GameplayContext* gameplay, ReplayRebuild** slot);
int replay_resume_unclaim(GameplayContext* gameplay, ReplayRebuild** slot);
