/*
 * Samples a clip's root at time 0 through a temporary row set, and scales a bone's local rest
 * position by the model's scale. Both functions zero the output before they check arguments, so a
 * rejected call leaves zeros and not an old transform.
 */
#include "game/rider/anim/anim_clip_root.h"

#include <stdlib.h>
#include <string.h>

#include "game/rider/anim/anim_float.h"
#include "game/rider/anim/anim_rows.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"

int anim_clip_root_first(AnimPlayer* player, const AnimDirectory* directory, uint32_t clip, const AnimRig* root,
                         const float origin[4], Transform* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!player || !directory || !origin || !out || clip >= ANIM_DIRECTORY_CLIPS) return ZARN_EINVAL;
  const uint32_t location = directory->locations[clip];
  if (location == ANIM_LOCATION_NONE) return ZARN_ENODATA;
  // One row on layer 0 that starts at 0 with no blend: the sample reads the clip alone.
  AnimRows* rows = static_cast<AnimRows*>(calloc(1, sizeof(AnimRows)));
  if (!rows) return ZARN_ENOMEM;
  // The rows borrow the directory's slot table, so freeing them below leaves the banks alone.
  rows->banks = directory->slots;
  Transform base = {};
  if (root) {
    memcpy(base.position, root->offset, sizeof base.position);
    memcpy(base.orientation, root->orientation, sizeof base.orientation);
  } else {
    // The zeroed base already has its position at the origin; only w = 1 is needed for the
    // identity quaternion.
    base.orientation[3] = 1.0f;
  }
  const int rc = anim_row_root_sample(player, rows, 0, location, 0.0f, &base, origin, out);
  free(rows);
  return rc;
}

int anim_model_pivot_rest(const ModelInstance* m, int32_t bone, Transform* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!m || !out) return ZARN_EINVAL;
  // The sign test comes before the cast, which would turn -1 into 4294967295.
  if (!m->local_position || !m->local_rotation || bone < 0 || (uint32_t)bone >= m->node_count) return ZARN_ENODATA;
  for (int i = 0; i < 4; ++i) out->position[i] = anim_mul(m->scale[i], m->local_position[bone][i]);
  memcpy(out->orientation, m->local_rotation[bone], sizeof out->orientation);
  return ZARN_OK;
}
