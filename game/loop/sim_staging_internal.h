// Helpers shared by the staging's files.
#pragma once

#include <stdint.h>

#include "game/loop/sim_step_staging.h"

namespace sim_detail {

struct RiderSet {
  Rider* riders[SIM_MAX_RIDERS];
  SimRiderInfo info[SIM_MAX_RIDERS];
  uint32_t count;
};

const SimNeighbours* ops_of(const RaceSession* session);
bool transient(int rc);
// Latches a failure other than 11 and 16 as the staging's first error; returns rc.
int latch(SimStepStaging* s, int rc);
// 0 when the player frame's split frame runs for the owner and the caller holds its lock.
int frame_lock(RaceSession* session, const void* owner);
int riders_collect(RaceSession* session, RiderSet* set);
bool identity_same(const SimStepStaging* s, const RaceSession* session);
bool session_busy(const RaceSession* session);
int frame_record(RaceSession* session, SimFrameRecord* out);
// Gives back every leased frame; nothing stays staged.
void leases_drop(RaceSession* session, InputStagingRecord* rec);
void channel_close(RaceSession* session, SimChannelRecord* ch);
// The record's first error, else its second, else 5.
int record_error(const InputStagingRecord* rec);

}  // namespace sim_detail
