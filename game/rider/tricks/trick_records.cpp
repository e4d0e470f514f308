#include "game/rider/tricks/trick_records.h"

#include "game/rider/tricks/trick_events.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"

int trick_uber_grind_begin(TrickFeedback* tf, int32_t level, int32_t kind) {
  if (!tf) return ZARN_EINVAL;
  // The level picks the grind's clips, not its score: the landing scores the trick.
  (void)level;
  tf->rail_kind = tf->from_rail = kind;
  ++tf->uber_tricks;
  ++tf->rail_tricks;
  tf->combo_timer = -1.0f;
  return ZARN_OK;
}

int trick_commit_all(TrickFeedback* tf, const TrickContext* ctx) {
  if (!tf || !ctx) return ZARN_EINVAL;
  float discarded = 0.0f;
  int rc = trick_land(tf, ctx, 0, 0, 0, 0, 1, &discarded);
  if (rc != 0) return rc;
  trick_state_clear(tf);
  return trick_combo_finish(tf, ctx);
}
