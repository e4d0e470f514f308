/*
 * Holds a set of region parameters and moves it toward the values of the region under a position.
 * Opening loads the defaults and links the set to its RegionTable; an update then adds the
 * distance moved, looks up the region item and either blends part of the way or snaps. The
 * travelled distance ties updates together: it returns to 0 when the values match the region, and
 * REGION_UNSET asks for a snap. The light kind goes through the same open and update calls but
 * leaves the work to its RegionLightState.
 */
#include "gfx/world/param_blend.h"

#include <string.h>

#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// Kind 9 keeps this parameter in current_int; the float in the same slot gets a default but is
// neither compared nor blended.
const uint32_t kIntParam = 6;
const uint32_t kCount[9] = {1, 6, 7, 6, 1, 9, 1, 0, 19};
// Kinds 4..12; kind 9's integer parameter (0) sits apart from these floats.
const float kDefaults[9][REGION_PARAM_SLOTS] = {
    {30000.0f},
    {0.0f, 3000.0f, 30000.0f, 0.43f, 0.55f, 0.71f},
    {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
    {1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f},
    {0.0f},
    {0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f},
    {1.0f},
    {0.0f},
    {0.0f, 6.0f, 0.0f, 0.0f, 0.0f, 10.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.06f, 1.0f, 1.0f,
     1.0f},
};

// Guards the unsigned index kind - PARAM_KIND_FIRST: kind 3 would wrap to 4294967295.
inline bool param_kind(uint32_t k) { return k >= PARAM_KIND_FIRST && k <= PARAM_KIND_LAST; }

// Copies the defaults for the kind's count (a count of 0 copies one value).
void load_defaults(ParamBlendSet* s) {
  const uint32_t n = kCount[s->kind - PARAM_KIND_FIRST];
  memcpy(s->current, kDefaults[s->kind - PARAM_KIND_FIRST], sizeof(float) * (n ? n : 1));
  s->current_int = 0;
}

// (1 - w^2) a + w^2 b, as the pair blend rounds it.
float blend1(float w, float a, float b) {
  const float p[2] = {a, a}, q[2] = {b, b};
  float out[2];
  x87_vec2_lerp_squared(w, p, q, out);
  return out[0];
}

}  // namespace

uint32_t param_kind_count(uint32_t kind) { return param_kind(kind) ? kCount[kind - PARAM_KIND_FIRST] : 0; }
const float* param_kind_defaults(uint32_t kind) { return param_kind(kind) ? kDefaults[kind - PARAM_KIND_FIRST] : nullptr; }

int param_blend_set_open(ParamBlendSet* s, RegionTable* owner, uint32_t kind) {
  if (!s || !owner || !param_kind(kind)) return ZARN_EINVAL;
  // Tested before the memset, which would wipe a live link, so the set must already be zeroed at
  // its first open.
  if (s->subscriber.list) return ZARN_EBUSY;
  memset(s, 0, sizeof(*s));
  s->owner = owner;
  s->kind = kind;
  s->last_x = s->last_y = REGION_FAR_POSITION;
  // The link receives this address inside the set, so an open set must not be moved or freed
  // before it is closed.
  float* travelled = &s->travelled;
  if (kind == REGION_KIND_LIGHT) {
    region_light_state_open(&s->light, &owner->default_ref);
    travelled = &s->light.travelled;
  } else {
    load_defaults(s);
    memcpy(s->target, s->current, sizeof s->target);
    s->target_int = s->current_int;
    s->travelled = REGION_UNSET;
  }
  return region_subscriber_link(&owner->subscribers, &s->subscriber, travelled);
}

// Leaves travelled at 0, not REGION_UNSET, so the next region is blended into unless its own blend
// value calls for a snap.
void param_blend_set_defaults(ParamBlendSet* s) {
  if (!s || !param_kind(s->kind)) return;
  if (s->kind != REGION_KIND_LIGHT) load_defaults(s);
  s->travelled = 0.0f;
}

void param_blend_set_close(ParamBlendSet* s) {
  if (!s) return;
  region_subscriber_unlink(&s->subscriber);
  s->owner = nullptr;
}

int param_blend_set_matches(const ParamBlendSet* s, const RegionItem* it) {
  if (!s || !it) return 0;
  if (s->kind <= 3 || s->kind == REGION_KIND_LIGHT || !param_kind(s->kind)) return 1;
  const uint32_t n = kCount[s->kind - PARAM_KIND_FIRST];
  for (uint32_t i = 0; i < n; ++i) {
    if (s->kind == 9 && i == kIntParam) {
      if (s->current_int != it->param_int) return 0;
    } else if (!x87_equal_f32(s->current[i], it->params[i])) {
      return 0;
    }
  }
  return 1;
}

void param_blend_set_blend(ParamBlendSet* s, const RegionItem* it, float w) {
  if (!s || !it || !param_kind(s->kind) || s->kind == REGION_KIND_LIGHT) return;
  const uint32_t n = kCount[s->kind - PARAM_KIND_FIRST];
  for (uint32_t i = 0; i < n; ++i) {
    if (s->kind == 9 && i == kIntParam) {
      // Truncation can stall the integer short of its goal: 7 toward 10 at weight 0.5 gives 7.75,
      // stored as 7 again. Only a full weight is sure to land.
      const float v = blend1(w, x87_i32_to_f32(s->current_int), x87_i32_to_f32(it->param_int));
      s->current_int = x87_low32(x87_trunc64_f32(v));
      s->target_int = it->param_int;
      continue;
    }
    s->current[i] = blend1(w, s->current[i], it->params[i]);
    s->target[i] = it->params[i];
  }
}

int param_blend_set_update(ParamBlendSet* s, float x, float y, float w) {
  if (!s || !s->owner || !param_kind(s->kind)) return ZARN_EINVAL;
  RegionTable* t = s->owner;
  if (!t->views || t->current >= t->count) return ZARN_ENOTSUP;
  const RegionSection* sec = nullptr;
  if (!region_table_section(t, s->kind, &sec)) return ZARN_ENOTSUP;
  if (s->kind == REGION_KIND_LIGHT) {
    region_light_state_update(&s->light, sec, &t->default_ref, x, y, w);
    return ZARN_OK;
  }
  const float last[2] = {s->last_x, s->last_y}, here[2] = {x, y};
  if (!x87_equal_f32(s->travelled, REGION_UNSET)) s->travelled = x87_vec2_distance_add(last, here, s->travelled);
  s->last_x = x;
  s->last_y = y;
  if (!sec || !sec->view_valid || !sec->view_grid) {
    load_defaults(s);
    s->travelled = 0.0f;
    return ZARN_OK;
  }
  int32_t index = -1;
  const RegionItem* it = region_section_item(sec, x, y, &index);
  if (!it) {
    param_blend_set_defaults(s);
    return ZARN_OK;
  }
  // An item of another kind leaves the values alone, though position and distance have already
  // advanced.
  if (it->kind != s->kind) return ZARN_OK;
  if (!it->valid) return ZARN_ENOTSUP;
  if (param_blend_set_matches(s, it)) s->travelled = 0.0f;
  if (x87_equal_f32(s->travelled, REGION_UNSET)) {
    // The weight is squared, so -1 lands fully on the region's values, and this takes precedence
    // over the caller's weight.
    param_blend_set_blend(s, it, -1.0f);
    s->travelled = 0.0f;
  } else if (!x87_equal_f32(w, REGION_UNSET)) {
    param_blend_set_blend(s, it, w);
  } else {
    // The item's blend is both snap distance and weight. With blend 0.5 and steps of 0.2, a value
    // going from 0 to 8 reads 2, then 3.5, then snaps to 8 once 0.6 is travelled. A negative blend
    // never snaps by distance.
    const int v = x87_compare_f32(it->blend, 0.0f), c = x87_compare_f32(s->travelled, it->blend);
    if ((v == X87_GREATER || v == X87_EQUAL) && (c == X87_GREATER || c == X87_EQUAL)) {
      param_blend_set_blend(s, it, 1.0f);
      s->travelled = 0.0f;
    } else {
      param_blend_set_blend(s, it, x87_expr_neg(it->blend));
    }
  }
  return ZARN_OK;
}
