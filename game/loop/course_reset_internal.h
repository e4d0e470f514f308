// What the course reset's files share: their neighbour table.
#pragma once

#include "game/loop/course_reset.h"
#include "game/loop/race_flow_internal.h"

namespace course_reset {

inline const CourseResetOps* reset_ops(const GameplayContext* ctx) {
  const RaceFlowOps* f = race_flow::flow(ctx);
  return f->reset != nullptr ? f->reset : course_reset_ops_unbuilt();
}

// The given table, else the session's context's, else the stand-ins.
const CourseResetOps* ops_or(const CourseResetOps* ops, const RaceSession* session);

}  // namespace course_reset
