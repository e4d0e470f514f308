/*
 * Gathers the riders of a session into one ordered list and offers that collector to the
 * simulation through its table of entries. The list is put together locally and copied out only
 * once every slot in it is known to be filled, so an error leaves the caller with a zero count.
 * The replay's tick comes from a replaceable table; until one is installed, a replay session that
 * has a replay control gets ZARN_ENOTSUP.
 */
#include "game/rider/record/frame_order.h"

#include "game/loop/race_session.h"
#include "game/loop/sim_neighbours.h"
#include "host/common/status.h"

namespace {

int tick_unbuilt(void*, void*, uint32_t* out_tick) {
  if (out_tick) *out_tick = 0;
  return ZARN_ENOTSUP;
}

const FrameOrderReplayOps kUnbuilt = {nullptr, tick_unbuilt};
const FrameOrderReplayOps* g_replay = &kUnbuilt;

int collect_entry(void*, RaceSession* session, Rider** riders, uint32_t* count) {
  return player_frame_collect_riders(session, riders, count);
}

// A count outside 0..max, negative ones included, names slots the session does not have.
bool count_fits(int32_t count, int32_t max) { return count >= 0 && count <= max; }

}  // namespace

const FrameOrderReplayOps* frame_order_replay_ops_unbuilt(void) { return &kUnbuilt; }

const FrameOrderReplayOps* frame_order_replay_ops(void) { return g_replay; }

const FrameOrderReplayOps* frame_order_replay_ops_install(const FrameOrderReplayOps* ops) {
  const FrameOrderReplayOps* before = g_replay;
  // Only the pointer is kept, so the table must stay alive as long as it is installed.
  g_replay = ops ? ops : &kUnbuilt;
  return before;
}

int player_frame_collect_riders(RaceSession* s, Rider** out, uint32_t* count) {
  if (count) *count = 0;
  // The whole array is cleared before the other arguments are checked, so out needs room for
  // RACE_MAX_RIDERS entries however few riders there are.
  if (out)
    for (uint32_t i = 0; i < RACE_MAX_RIDERS; ++i) out[i] = nullptr;
  if (!s || !out || !count || !s->initialised || !s->context) return ZARN_EINVAL;
  // These counts bound the loops over the session's slots below; a group's count is checked even
  // while the group is disabled.
  if (!count_fits(s->human_count, RACE_MAX_HUMANS) || !count_fits(s->opponent_count, RACE_MAX_GROUP) ||
      !count_fits(s->event_rider_count, RACE_MAX_GROUP) || s->replay_rider_count > 1)
    return ZARN_ERANGE;
  // Built aside, so that a refused order leaves the caller's list empty.
  Rider* riders[RACE_MAX_RIDERS] = {};
  uint32_t n = 0;
  // Without a human rider the replay rider is not listed, and the groups are taken instead.
  if (s->human_count > 0 && s->replay_rider_count == 1) {
    // Starts at 1 so that a session without a replay control still lists its replay rider.
    uint32_t tick = 1;
    if (void* control = s->context->replay_control) {
      int rc = g_replay->replay_current_tick(g_replay->context, control, &tick);
      if (rc != ZARN_OK) return rc;
    }
    riders[n++] = s->humans[0];
    // Before the replay's first tick its rider has nothing to show.
    if (tick != 0) riders[n++] = s->replay_rider;
  } else {
    for (int32_t i = 0; i < s->human_count; ++i) riders[n++] = s->humans[i];
    struct Group {
      uint8_t enabled;
      int32_t count;
      Rider* const* slots;
    } groups[2] = {{s->opponents_placed, s->opponent_count, s->opponents},
                   {s->event_riders_placed, s->event_rider_count, s->event_riders}};
    for (const Group& g : groups) {
      if (!g.enabled) continue;
      for (int32_t i = 0; i < g.count; ++i) {
        // Two humans and three riders of the first group leave one place, so a second group of two
        // is refused as a whole.
        if (n == RACE_MAX_RIDERS) return ZARN_ERANGE;
        riders[n++] = g.slots[i];
      }
    }
  }
  for (uint32_t i = 0; i < n; ++i)
    if (!riders[i]) return ZARN_ENODATA;
  for (uint32_t i = 0; i < n; ++i) out[i] = riders[i];
  *count = n;
  return ZARN_OK;
}

void frame_order_sim_fill(SimRiderOps* ops) {
  if (ops) ops->collect_riders = collect_entry;
}
