// The two board trail rules the rider's update asks each step.
#include "game/rider/effects/rider_trail.h"

#include "game/rider/anim/anim_directory.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/effects/effect_math.h"
#include "host/common/status.h"

using namespace effect_math;

int rider_trail_factor_select(RiderTrail* t, const RiderTrailFactorInputs* in, int* active) {
  if (active) *active = 0;
  if (!t || !in || !active || !in->mode || !in->mode2_lift || !in->surface_kind || !in->scripted || !in->hidden ||
      !in->script_trail || !in->trail_allowed)
    return ZARN_EINVAL;
  const int32_t mode = *in->mode;
  const bool laid = mode == 0 || (mode == 2 && !*in->mode2_lift) ||
                    (mode != 0 && mode != 2 && *in->scripted && !*in->hidden && *in->script_trail &&
                     *in->trail_allowed);
  if (!laid) return 0;
  if (in->player && in->player->current[RIDER_TRAIL_CLIP_LAYER] == RIDER_TRAIL_CLIP_KIND) {
    // A clip of this kind marks in its flags whether the board leaves a mark.
    if (!in->clips) return ZARN_ENODATA;
    if ((in->clips->records[RIDER_TRAIL_CLIP_KIND].blend_mode & 3) == 1) return 0;
  }
  int word;
  switch (*in->surface_kind) {
    case 0: case 5: case 6: case 12: word = 0; break;
    case 1: word = 1; break;
    case 2: case 13: word = 2; break;
    case 3: word = 3; break;
    default: return 0;
  }
  if (!in->factor_words[word]) return ZARN_EINVAL;
  t->factor = *in->factor_words[word];
  *active = 1;
  return 0;
}

int rider_trail_point_due(RiderTrail* t, const float p[4], int scripted, int hidden, int script_trail,
                          float cosine) {
  if (!t || !p) return 0;
  if (t->hold > 0) {
    t->hold--;
    return 0;
  }
  bool take;
  if (t->state == 1) {
    t->hold = 2;
    take = true;
  } else {
    float sum = 0.0f;
    for (int i = 0; i < 4; i++) {
      const float d = sub(p[i], t->last_point[i]);
      sum = add(sum, mul(d, d));
    }
    const float distance = float_sqrt(sum);
    const float threshold = (scripted && !hidden && script_trail) ? 30.0f : 110.0f;
    // lt is false for NaN: a NaN distance is not near, a NaN cosine is not a turn.
    const bool near = lt(distance, threshold) || distance != distance;
    take = !near || lt(cosine, 0.999f);
  }
  if (take) copy4(t->last_point, p);
  return take ? 1 : 0;
}
