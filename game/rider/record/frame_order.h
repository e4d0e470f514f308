// The order in which a player frame takes a session's riders: the human riders in slot
// order, then computer group A, then group B, each group only while it is enabled; or,
// with a replay rider, the first human rider and the replay rider. Engine thread only.
#pragma once

#include <stdint.h>

struct RaceSession;
struct Rider;
struct SimRiderOps;

// What the frame order reads of the replays: the current tick of the gameplay's replay
// control. The unbuilt entry answers 129.
struct FrameOrderReplayOps {
  void* context;
  int (*replay_current_tick)(void* context, void* replay_control, uint32_t* out_tick);
};

const FrameOrderReplayOps* frame_order_replay_ops_unbuilt(void);
const FrameOrderReplayOps* frame_order_replay_ops(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const FrameOrderReplayOps* frame_order_replay_ops_install(const FrameOrderReplayOps* ops);

// Up to 6 riders into riders[] and their number into *count (cleared first). 22 for a null
// argument, a session that is not open or has no gameplay context; 34 when a count is
// beyond its list (2 humans, 5 per group, 1 replay rider) or a computer rider would be the
// seventh; the replay tick's error; 120 when a listed slot is empty.
int player_frame_collect_riders(RaceSession* session, Rider** riders, uint32_t* count);

// The simulation's rider entries this library builds: collect_riders.
void frame_order_sim_fill(SimRiderOps* ops);
