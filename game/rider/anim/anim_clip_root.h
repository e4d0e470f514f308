// What an aligned play needs of the player before it starts a clip: the root pose a clip
// has at its first frame, and the rest transform of a bone of the posed model.
#pragma once

#include <stdint.h>

#include "game/rider/anim/anim_player.h"
#include "game/rider/record/rider_utils.h"

struct ModelInstance;

// The root transform clip (an index of the fixed clip list) has at time 0 when played
// over the root record (null: the identity) about origin; 22 for bad arguments, 120 for a
// clip that is not loaded, anim_row_root_sample's codes otherwise.
int anim_clip_root_first(AnimPlayer* player, const AnimDirectory* directory, uint32_t clip, const AnimRig* root,
                         const float origin[4], Transform* out);
// The bone's pivot (its rest position times the model's scale, lane by lane) with its rest
// rotation; 22 for null arguments, 120 for a model without its rest records or a bone
// outside them.
int anim_model_pivot_rest(const ModelInstance* model, int32_t bone, Transform* out);
