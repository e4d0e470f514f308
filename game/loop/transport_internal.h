// What the course switch, the transport and state 13 share: their neighbour table and the
// course checks both make.
#pragma once

#include <stdint.h>

#include "game/loop/race_flow_internal.h"
#include "game/loop/transport_ops.h"

namespace transport {

inline const TravelOps* travel(const GameplayContext* ctx) {
  const RaceFlowOps* f = race_flow::flow(ctx);
  return f->travel ? f->travel : travel_ops_unbuilt();
}

inline bool closing(const GameplayContext* ctx) { return ctx->closing[0] != 0 || ctx->closing[1] != 0; }

// Targets that are not a plain course of the peak.
inline bool special_course(int32_t course) { return course >= 14 && course <= 16; }

// The course table's entry for the module's current course: 120 unless the course id is
// 0..22 and the table is loaded.
int current_course_entry(GameplayContext* ctx, int32_t* entry);

// The step context the host's player commands start with.
int host_step(GameplayContext* ctx, RaceFlowHostStep* step);

// The pending kind written directly, for entries that hold the transition guards.
void pending_set(GameplayContext* ctx, uint32_t kind, uint32_t arg);

}  // namespace transport
