/*
 * Runs one preview frame for a player's rider by packing the caller's three state bytes into a
 * temporary RiderSetupPreview.
 */
#include "frontend/scene/fe_rider_stage.h"

#include "host/common/status.h"

int fe_character_preview_step(FrontEndProcess* p, uint32_t player, uint8_t state[3], uint32_t* err) {
  if (err) *err = 0;
  if (!p || !p->ctx || !state || player > 1) {
    if (err) *err = ZARN_EINVAL;
    return 0;
  }
  FeRiderStage* stage = fe_rider_stage(p);
  if (!stage) return 1;
  RiderSetupPreview preview = {fe_rider_scene(p, player), state[0], state[1], state[2], stage->animation_set,
                               stage->animation_bank, stage->sound};
  const int ok = ridersetup_preview_step(&preview, stage->view, err);
  // Restart and pending go back even after a failed step; state[1] stays the caller's.
  state[0] = preview.restart;
  state[2] = preview.pending;
  return ok;
}
