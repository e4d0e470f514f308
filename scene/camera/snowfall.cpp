/*
 * Simulates and draws snowflakes in a 640 by 480 screen space, with one node per view. Setting a
 * density adds to a spawn budget; each update derives a speed from the camera's movement, turns
 * the whole part of the budget into flakes, then moves and removes them. Drawing converts the
 * surviving flakes to sprites and emits them between a matched push and pop of the view. Small and
 * large flakes sit in packed arrays whose counts bound the valid entries. Flake randomness comes
 * from one shared seed, so the number and order of draws affect all later flakes. The update and
 * draw ops obtain their inputs through replaceable frame providers.
 */
#include "scene/camera/snowfall.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/renderer/immediate_2d.h"
#include "gfx/texture/effect_textures.h"
#include "scene/camera/camera_view.h"
#include "scene/camera/chase_internal.h"
#include "scene/effects/effect_buckets.h"

using namespace chase;

// The initialiser is positional, so its order must match the struct's fields. The table is a
// mutable global read afresh by each function, so a changed value takes effect at the next call.
SnowfallTuning snowfall_tuning = {
    1, 1, 0,
    4.0f, 10.0f, 6.0f, 9.0f, 360.0f,
    {-0.03f, 0.03f}, {-0.01f, 0.04f}, {-0.03f, 0.07f}, {0.02f, 0.07f},
    6.0f,
    {0.0f, 1.0f},
    50.0f,
    30, 24,
    1, 3,
    2,
    0.6f, 6.0f, 0.01f, 1.5f, 0.015f,
    {0.6f, 0.8f, 0.85f, 1.0f}, {0.8f, 0.8f, 0.85f, 1.0f},
    {320.0f, 240.0f},
    6.0f, 10.0f, 15.0f, 8.0f, 12.0f, 360.0f,
    {-0.01f, 0.01f}, {0.0f, 0.025f}, {1.5f, 4.0f},
    {-0.05f, 0.1f}, {0.02f, 0.02f},
    5.0f,
    {18.0f, 14.0f},
    {0.6f, 0.8f, 0.85f, 1.0f}, {0.8f, 0.8f, 0.85f, 1.0f},
};

namespace {

// One sixtieth, added to a flake's age per update whatever time really passed.
constexpr float k_step = 0.016666668f;
constexpr float k_push_end = 120.0f;

// The caller supplies the exponent bits of 1.0 with 23 free mantissa bits, which makes a float
// from 1 up to but excluding 2; subtracting 1 gives 0 up to but excluding 1. The word 0x3FC00000
// is 1.5 and yields 0.5.
float as_unit(uint32_t word) {
  float f;
  memcpy(&f, &word, sizeof f);
  return sub(f, 1.0f);
}

// The seed is stored as the float pattern itself. Its fixed upper bits are a multiple of 2^23, so
// under the mask they do not influence the next value, and unsigned wraparound is harmless.
float next(uint32_t* seed, uint32_t a, uint32_t c) {
  *seed = ((*seed * a + c) & 0x7FFFFFu) | 0x3F800000u;
  return as_unit(*seed);
}

// (hi - lo) x u + lo with u from generator A.
float uniform(uint32_t* seed, float lo, float hi) { return add(mul(sub(hi, lo), snowfall_random_a(seed)), lo); }

// Draws from the game's generator instead of the flake seed, so it leaves the flake sequence
// unchanged.
float game_unit(GameRandom* random) { return as_unit((random_next(random) & 0x7FFFFFu) | 0x3F800000u); }

void colour_mix(float out[4], const float low[4], const float high[4], float c) {
  for (int k = 0; k < 4; k++) out[k] = add(mul(low[k], sub(1.0f, c)), mul(high[k], c));
}

// Outward from the screen centre, growing from the push start speed to the end speed.
void push(float* vx, float* vy, float x, float y, float speed, float p) {
  const SnowfallTuning& t = snowfall_tuning;
  float nx = sub(x, t.centre[0]), ny = sub(y, t.centre[1]);
  const float len = root(add(mul(nx, nx), mul(ny, ny)));
  // A flake exactly on the centre has no outward direction; nx and ny stay 0 and it gets no push.
  if (len != 0.0f) {
    nx = dvd(nx, len);
    ny = dvd(ny, len);
  }
  // With a start speed of 20, a speed of 70 gives (70 - 20) / (120 - 20) = 0.5. At or below the
  // start speed the push is zero, yet the callers have already drawn p, so the seed advances
  // equally at any speed.
  const float f = clampf(dvd(sub(speed, t.push_start_speed), sub(k_push_end, t.push_start_speed)), 0.0f, 1.0f);
  *vx = add(mul(mul(nx, f), p), *vx);
  *vy = add(mul(mul(ny, f), p), *vy);
}

// Scales both parts alike, which keeps the direction: (3, 4) under a limit of 2.5 becomes (1.5,
// 2).
void cap(float* vx, float* vy, float limit) {
  const float len = root(add(mul(*vx, *vx), mul(*vy, *vy)));
  if (len > limit) {
    const float s = dvd(limit, len);
    *vx = mul(*vx, s);
    *vy = mul(*vy, s);
  }
}

// The margin is the flake's full size, twice the half extents used for drawing. A flake 6 wide
// moving left goes when x reaches -6.
int off_screen(float x, float y, float w, float h) {
  return add(x, w) <= 0.0f || sub(x, w) >= 640.0f || add(y, h) <= 0.0f || sub(y, h) >= 480.0f;
}

EffectResult done_result(EffectNode*, EffectNode*) { return effect_result_make(0, 0, true); }
EffectResult no_step(EffectNode*) { return 0; }
int no_frame(const EffectUpdateRecord*, SnowfallFrame*) { return 129; }

}  // namespace

const EffectNodeOps snowfall_ops = {snowfall_release, done_result, done_result, snowfall_draw_op, snowfall_update_op,
                                    no_step};
// Until a provider is installed, the update op reports 129.
SnowfallFrameOf snowfall_frame_of = no_frame;

float snowfall_random_a(uint32_t* seed) { return next(seed, 102349u, 6901884u); }
float snowfall_random_b(uint32_t* seed) { return next(seed, 6335017u, 3147720u); }

// The slot must be empty on entry and is filled only after the bucket accepts the node; a failed
// insert frees the node and leaves the slot null. The node keeps the slot's address and writes
// through it when freed, so the slot has to outlive the node.
int snowfall_create(SnowfallEffect** owner_slot, EffectBuckets* buckets, int32_t view) {
  if (!owner_slot || !buckets || *owner_slot) return 22;
  SnowfallEffect* node = static_cast<SnowfallEffect*>(calloc(1, sizeof *node));
  if (!node) return 12;
  node->header.ops = &snowfall_ops;
  node->view = view;
  node->last_camera[3] = 1.0f;
  if (int rc = effect_bucket_insert(buckets, SNOWFALL_BUCKET, &node->header)) {
    free(node);
    return rc;
  }
  node->owner_slot = owner_slot;
  *owner_slot = node;
  return 0;
}

static void unlink_and_free(SnowfallEffect* node) {
  effect_node_unlink(&node->header);
  // Clears the slot only while it still names this node, so a slot that has since been given
  // another node is left alone.
  if (node->owner_slot && *node->owner_slot == node) *node->owner_slot = nullptr;
  free(node);
}

void snowfall_destroy(SnowfallEffect** owner_slot) {
  if (!owner_slot || !*owner_slot) return;
  SnowfallEffect* node = *owner_slot;
  *owner_slot = nullptr;
  unlink_and_free(node);
}

EffectResult snowfall_release(EffectNode* node) {
  // The cast, like those in the update and draw ops, relies on the header being at the start of
  // the node.
  if (node) unlink_and_free(reinterpret_cast<SnowfallEffect*>(node));
  return effect_result_make(0, 0, true);
}

// Each call above the threshold adds to the budget, so calling twice per tick doubles the snow.
// The amount is (speed + 10) x density / 130 x spawn rate, using the speed of the last update:
// density 1 gives the full spawn rate at speed 120 and one thirteenth of it at rest.
void snowfall_set_density(SnowfallEffect* node, float density) {
  if (!node) return;
  node->density = density;
  if (density > snowfall_tuning.density_threshold)
    node->budget = add(mul(dvd(mul(add(node->speed, 10.0f), density), 130.0f), snowfall_tuning.spawn_rate),
                       node->budget);
}

// Dropping the counts is enough to discard the flakes, since a slot is cleared when it is reused.
// With started at 0, the next update takes the camera position as a new baseline instead of
// measuring a jump. A stored error stays.
void snowfall_reset(SnowfallEffect* node) {
  if (!node) return;
  node->started = 0;
  node->budget = 0.0f;
  node->small_count = 0;
  node->large_count = 0;
  node->density = 0.0f;
}

// Returns the first filled slot whose key matches; a count above 2 is treated as no table.
SnowfallEffect* snowfall_view_node(const SnowfallViewTable* table, uint32_t view) {
  if (!table || table->count > 2) return nullptr;
  for (uint32_t i = 0; i < table->count; i++)
    if (table->keys[i] == view && table->slots[i]) return table->slots[i];
  return nullptr;
}

SnowfallEffect* camera_view_lens_snow(const CameraView* view) {
  const CameraShotController* c = view ? view->shot_controller : nullptr;
  return c ? snowfall_view_node(static_cast<const SnowfallViewTable*>(c->snowfall), view->index) : nullptr;
}

int camera_view_lens_snow_set(CameraView* view, float level) {
  SnowfallEffect* node = camera_view_lens_snow(view);
  if (!node) return 120;
  snowfall_set_density(node, level);
  return 0;
}

// Resets each matching slot, where the lookup above stops at the first. No match is still a
// success.
int snowfall_clear_view(SnowfallViewTable* table, uint32_t view) {
  if (!table || table->count > 2) return 22;
  for (uint32_t i = 0; i < table->count; i++)
    if (table->keys[i] == view && table->slots[i]) snowfall_reset(table->slots[i]);
  return 0;
}

// The width falls between the size floor and a, and b caps the height. With a floor of 4, a = 6
// and a draw of 0.5 the width is 5. A full list returns 0 without drawing from the seed, so the
// flake is dropped silently.
int snowfall_add_small(SnowfallEffect* node, SnowfallFlakeWords* words, float x, float y, float a, float b) {
  if (!node || !words) return 22;
  const SnowfallTuning& t = snowfall_tuning;
  if (node->small_count >= t.small_max || node->small_count >= (int32_t)SNOWFALL_SLOTS) return 0;
  uint32_t* s = &words->seed;
  SnowfallSmallFlake* f = &node->small[node->small_count];
  // Removal leaves old contents in the slot, and age must start at 0.
  memset(f, 0, sizeof *f);
  f->x = x;
  f->y = y;
  f->width = add(mul(sub(a, t.small_size_floor), snowfall_random_a(s)), t.small_size_floor);
  f->height = clampf(add(f->width, uniform(s, -t.small_height_jitter, t.small_height_jitter)), t.small_size_floor, b);
  f->life = uniform(s, t.small_life_min, t.small_life_max);
  f->vx = words->velocity[0];
  f->vy = words->velocity[1];
  f->start_angle = uniform(s, 0.0f, 360.0f);
  f->spin = uniform(s, -t.small_spin, t.small_spin);
  colour_mix(f->colour, t.small_colour_low, t.small_colour_high, snowfall_random_a(s));
  f->live = 1;
  node->small_count++;
  return 0;
}

int snowfall_add_large(SnowfallEffect* node, SnowfallFlakeWords* words, float x, float y, int32_t group_index) {
  if (!node || !words) return 22;
  const SnowfallTuning& t = snowfall_tuning;
  if (node->large_count >= t.large_max || node->large_count >= (int32_t)SNOWFALL_SLOTS) return 0;
  uint32_t* s = &words->seed;
  SnowfallLargeFlake* f = &node->large[node->large_count];
  memset(f, 0, sizeof *f);
  f->x = x;
  f->y = y;
  f->width = uniform(s, t.large_size_min, t.large_size_max);
  f->height = clampf(add(f->width, uniform(s, -t.large_height_jitter, t.large_height_jitter)), t.large_size_min,
                     t.large_size_max);
  // Later members of a group shrink by 0.7 per place, so index 2 has 0.49 of its drawn size. This
  // comes after the clamp and may go below the minimum size.
  for (int32_t j = 0; j < group_index; j++) {
    f->width = mul(f->width, 0.7f);
    f->height = mul(f->height, 0.7f);
  }
  f->life = uniform(s, t.large_life_min, t.large_life_max);
  f->vx = words->velocity[0];
  f->vy = words->velocity[1];
  colour_mix(f->colour, t.large_colour_low, t.large_colour_high, snowfall_random_a(s));
  f->start_angle = uniform(s, 0.0f, 360.0f);
  f->spin = uniform(s, -t.large_spin, t.large_spin);
  f->live = 1;
  node->large_count++;
  return 0;
}

// Nonzero tells the caller to remove the flake. The order of the draws is part of the result,
// because each one advances the shared seed.
int snowfall_small_step(SnowfallSmallFlake* f, uint32_t* s, float speed) {
  const SnowfallTuning& t = snowfall_tuning;
  f->age = add(f->age, k_step);
  f->vx = add(uniform(s, t.small_vx[0], t.small_vx[1]), f->vx);
  // The same range as a uniform draw, but the old vy is added before the low bound. Using the
  // helper here could round differently.
  f->vy = add(add(mul(sub(t.small_vy[1], t.small_vy[0]), snowfall_random_a(s)), f->vy), t.small_vy[0]);
  push(&f->vx, &f->vy, f->x, f->y, speed, uniform(s, t.small_push[0], t.small_push[1]));
  f->width = add(uniform(s, t.small_size_jitter[0], t.small_size_jitter[1]), f->width);
  f->height = add(uniform(s, t.small_size_jitter[0], t.small_size_jitter[1]), f->height);
  // Capping after the push keeps the push within the speed limit too.
  cap(&f->vx, &f->vy, t.small_max_speed);
  // One draw scales both axes, so the step length varies while the direction of travel holds.
  const float m = snowfall_random_b(s);
  const float lo = t.small_move[0], hi = t.small_move[1];
  f->x = add(mul(f->vx, add(mul(sub(hi, lo), m), lo)), f->x);
  f->y = add(mul(f->vy, add(mul(sub(hi, lo), m), lo)), f->y);
  return f->age >= f->life || off_screen(f->x, f->y, f->width, f->height);
}

int snowfall_large_step(SnowfallLargeFlake* f, uint32_t* s, float speed) {
  const SnowfallTuning& t = snowfall_tuning;
  f->age = add(f->age, k_step);
  f->gust_time = sub(f->gust_time, k_step);
  // A new flake has a gust time of 0, so its first step goes negative and draws a gust at once.
  // The gust is then added to the velocity every step until its time runs out; a time of 1.5 lasts
  // about 90 steps.
  if (f->gust_time < 0.0f) {
    f->gust_time = uniform(s, t.gust_time[0], t.gust_time[1]);
    f->gust_x = uniform(s, t.gust_x[0], t.gust_x[1]);
    f->gust_y = uniform(s, t.gust_y[0], t.gust_y[1]);
  }
  f->vx = add(f->gust_x, f->vx);
  f->vy = add(f->gust_y, f->vy);
  push(&f->vx, &f->vy, f->x, f->y, speed, uniform(s, t.large_push[0], t.large_push[1]));
  const float span = sub(t.large_size_jitter[1], t.large_size_jitter[0]);
  f->width = add(add(mul(span, snowfall_random_a(s)), f->width), t.large_size_jitter[0]);
  f->height = add(add(mul(span, snowfall_random_a(s)), f->height), t.large_size_jitter[0]);
  cap(&f->vx, &f->vy, t.large_max_speed);
  // Large flakes move by their whole velocity, without the random scale that small ones get.
  f->x = add(f->vx, f->x);
  f->y = add(f->vy, f->y);
  return f->age >= f->life || off_screen(f->x, f->y, f->width, f->height);
}

int snowfall_spawn(SnowfallEffect* node, const SnowfallFrame* frame) {
  if (!node || !frame || !frame->words || !frame->random) return 22;
  const SnowfallTuning& t = snowfall_tuning;
  uint32_t* s = &frame->words->seed;
  // Only the whole part is spent: a budget of 2.7 spawns for 2 and carries 0.7 to the next update.
  int32_t n = static_cast<int32_t>(node->budget);
  node->budget = sub(node->budget, static_cast<float>(n));
  while (n > 0) {
    const float u = snowfall_random_b(s);
    // One draw for both axes: the points lie on the screen's diagonal.
    const float x = mul(640.0f, u), y = mul(480.0f, u);
    const float k = uniform(s, 0.0f, 1.0f);
    // n falls even when a list is full and nothing is added, so the loop still ends.
    if (k >= t.large_share) {
      if (int rc = snowfall_add_small(node, frame->words, x, y, t.small_spawn_size, t.small_spawn_size)) return rc;
      n -= 1;
      continue;
    }
    // An empty range would make the remainder below divide by zero.
    if (t.group_end == t.group_min) return 33;
    const uint32_t r = random_next(frame->random);
    // group_end is exclusive: a minimum of 1 and an end of 3 give groups of 1 or 2. A group is not
    // cut to the remaining n, so it may spawn slightly more than the budget.
    int32_t g = t.group_min + static_cast<int32_t>(r % static_cast<uint32_t>(t.group_end - t.group_min));
    // At least 1 must come off n per pass, or the loop could not finish.
    if (g < 2) g = 1;
    for (int32_t j = 0; j < g; j++) {
      if (node->large_count >= t.large_max) continue;
      // One draw serves both axes, so group members scatter along a line. With a jitter of (18,
      // 14), u2 = 0.75 gives an offset of (9, 7).
      const float u2 = snowfall_random_b(s);
      const float jx = add(mul(add(t.group_jitter[0], t.group_jitter[0]), u2), -t.group_jitter[0]);
      const float jy = add(mul(add(t.group_jitter[1], t.group_jitter[1]), u2), -t.group_jitter[1]);
      if (int rc = snowfall_add_large(node, frame->words, add(x, jx), add(y, jy), j)) return rc;
    }
    n -= g;
  }
  return 0;
}

int snowfall_update(SnowfallEffect* node, const SnowfallFrame* frame) {
  if (!node || !frame || !frame->views || !frame->random || !frame->words) return 22;
  // A failed spawn or split is stored in the node, and every later update returns it without
  // simulating.
  if (node->error) return node->error;
  const SnowfallTuning& t = snowfall_tuning;
  if (!t.enabled || node->view < 0 || node->view >= frame->view_count) return 0;
  const int32_t v = node->view;
  // The view number indexes the table directly here, and that slot must hold this very node.
  if (v > 1 || frame->views->slots[v] != node || !frame->views->cameras[v]) return 120;
  // Checked before the loops below use the counts as array bounds.
  if (node->small_count > (int32_t)SNOWFALL_SLOTS || node->large_count > (int32_t)SNOWFALL_SLOTS) return 129;
  const float* camera = frame->views->cameras[v];
  if (node->started) {
    float d[4];
    vsub(d, camera, node->last_camera);
    const float len = root(add(add(add(mul(d[0], d[0]), mul(d[1], d[1])), mul(d[2], d[2])), mul(d[3], d[3])));
    // Distance per tick becomes a speed: 10 units give 10 x 60 x 0.036 = 21.6. The limit of 1000
    // below is therefore reached at about 463 units in one update.
    node->speed = mul(dvd(len, k_step), 0.036f);
  } else {
    node->started = 1;
    node->speed = 0.0f;
  }
  if (node->speed > 1000.0f) {  // a camera jump, not a motion
    snowfall_reset(node);
    // Reset leaves the speed alone, so it is cleared here, before the flakes are stepped with it.
    node->speed = 0.0f;
  }
  vcopy(node->last_camera, camera);
  if (int rc = snowfall_spawn(node, frame)) return node->error = rc;
  uint32_t* s = &frame->words->seed;
  for (int32_t i = 0; i < node->small_count;) {
    if (snowfall_small_step(&node->small[i], s, node->speed)) {
      // The last flake fills the gap and i stays put, so the moved flake gets its own step this
      // update. Order within the array is not preserved.
      node->small[i] = node->small[--node->small_count];
      node->small[node->small_count].live = 0;
    } else {
      i++;
    }
  }
  int32_t chosen = -1;
  const float u = game_unit(frame->random);
  const float p = dvd(mul(u, static_cast<float>(node->large_count)), static_cast<float>(t.large_max));
  // The count test also protects the remainder from a zero divisor.
  if (p < t.shed_chance && node->large_count > 0)
    chosen = static_cast<int32_t>(random_next(frame->random) % static_cast<uint32_t>(node->large_count));
  for (int32_t i = 0; i < node->large_count;) {
    if (snowfall_large_step(&node->large[i], s, node->speed)) {
      node->large[i] = node->large[--node->large_count];
      node->large[node->large_count].live = 0;
    } else {
      i++;
    }
  }
  // The index was picked before the large flakes moved, and removals may have shortened the list
  // since, so its range is checked again.
  if (chosen >= 0 && chosen < node->large_count && node->large[chosen].splits < t.split_limit) {
    SnowfallLargeFlake* f = &node->large[chosen];
    f->splits++;
    const float w = mul(f->width, 0.6f), h = mul(f->height, 0.6f);
    // w and h become the upper limits for the new small flake, so both must exceed the size floor
    // for the ranges to make sense. The parent keeps its size. The small flakes have already been
    // stepped, so the new one first moves next update.
    if (w > t.small_size_floor && h > t.small_size_floor)
      if (int rc = snowfall_add_small(node, frame->words, f->x, f->y, w, h)) return node->error = rc;
  }
  return 0;
}

int snowfall_sprites(const SnowfallEffect* node, const float origin[2], SnowfallSprite* out, uint32_t max,
                     uint32_t* count) {
  if (!node || !origin || !out || !count) return 22;
  *count = 0;
  if (node->small_count > (int32_t)SNOWFALL_SLOTS || node->large_count > (int32_t)SNOWFALL_SLOTS) return 129;
  auto emit = [&](uint32_t texture, float x, float y, float w, float h, const float colour[4], float age, float life,
                  float spin, float start) {
    // Sprites beyond max are dropped without an error; small flakes are emitted first, so large
    // ones are lost first.
    if (*count >= max) return;
    SnowfallSprite& sp = out[(*count)++];
    sp.texture = texture;
    sp.position[0] = add(x, origin[0]);
    sp.position[1] = add(y, origin[1]);
    sp.position[2] = 0.0f;
    sp.position[3] = 1.0f;
    sp.size[0] = w;
    sp.size[1] = h;
    const float a = dvd(age, life);
    memcpy(sp.colour, colour, sizeof sp.colour);
    // Only the first component fades, slowly at first: halfway through life it keeps 1 - 0.25 =
    // 0.75 of its value.
    sp.colour[0] = mul(colour[0], sub(1.0f, mul(a, a)));
    // spin is the total turn over a whole life, not a rate. A start of 90 and a spin of 180 give
    // 180 degrees at half life, converted here to radians.
    sp.angle = mul(add(mul(a, spin), start), 0.017453292f);
  };
  for (int32_t i = 0; i < node->small_count; i++) {
    const SnowfallSmallFlake& f = node->small[i];
    emit(SNOWFALL_SMALL_TEXTURE, f.x, f.y, f.width, f.height, f.colour, f.age, f.life, f.spin, f.start_angle);
  }
  for (int32_t i = 0; i < node->large_count; i++) {
    const SnowfallLargeFlake& f = node->large[i];
    emit(SNOWFALL_LARGE_TEXTURE, f.x, f.y, f.width, f.height, f.colour, f.age, f.life, f.spin, f.start_angle);
  }
  return 0;
}

// The provider's code is passed on unchanged, and the update runs only if that code is 0.
EffectResult snowfall_update_op(EffectNode* node, const EffectUpdateRecord* record) {
  SnowfallFrame frame = {};
  int rc = node && record ? snowfall_frame_of(record, &frame) : 22;
  if (rc == 0) rc = snowfall_update(reinterpret_cast<SnowfallEffect*>(node), &frame);
  return effect_result_make(rc, 0, false);
}

namespace {

int no_draw_frame(const EffectDrawArgs*, SnowfallDrawFrame*) { return 129; }

// A failed context without a stored code is reported as 5, so a failure can never read as success.
int latched(const DrawContext* d) { return d->sticky_error ? d->sticky_error : 5; }

// The 2D state of the pass: the settings' base record with its blend preset and draw layer.
void flake_state(RenderStateRecord* st, const RenderSettings* settings) {
  *st = settings->state.defaults;
  // Replaces bits 7 to 20 and keeps the rest of the defaults; the next line keeps the low five
  // bits of control and replaces the others.
  st->blend = (st->blend & ~0x001FFF80u) | (0x00120000u & 0x001FFF80u);
  st->control = (st->control & 0x1Fu) | (0x20000000u & 0xFFFFFFE0u);
}

int draw_sprite(DrawContext* d, DrawCommandList* list, const SnowfallSprite& sp) {
  if (!d->effect_textures || !d->state) return 22;
  // The texture must be in the state before the sprite is emitted.
  d->state->textures[0] = (int16_t)effect_texture_selector(d, sp.texture);
  ImmediateSprite s = {};
  s.position = sp.position;
  s.half[0] = mul(sp.size[0], 0.5f);
  s.half[1] = mul(sp.size[1], 0.5f);
  // The other corner stays at zero, so the sprite spans texture coordinates 0 to 1 on both axes.
  s.uv[1][0] = s.uv[1][1] = 1.0f;
  memcpy(s.colour, sp.colour, sizeof s.colour);
  s.angle = sp.angle;
  draw_emit_rotated_sprites(d, list, 1, &s);
  // The emit call's outcome is read from the context afterwards.
  return draw_context_failed(d) ? latched(d) : 0;
}

}  // namespace

SnowfallDrawFrameOf snowfall_draw_frame_of = no_draw_frame;

int snowfall_draw(SnowfallEffect* node, const SnowfallDrawFrame* f, DrawContext* d, DrawCommandList* list) {
  if (!node || !f || !d || !f->frame.views || node->view < 0 || node->view > 1) return 22;
  if (snowfall_view_node(f->frame.views, (uint32_t)node->view) != node) return 22;
  const SnowfallTuning& t = snowfall_tuning;
  // The draw runs only for the node's own view; other views return 0 and leave the flakes
  // untouched.
  if (!t.enabled || !t.drawn || node->view != f->frame.current_view) return 0;
  // Suppression also discards the flakes and budget, so snow does not resume with old flakes.
  if (t.suppressed) {
    snowfall_reset(node);
    return 0;
  }
  // Room for both lists at their full size, so no sprite is dropped here.
  SnowfallSprite sprites[2 * SNOWFALL_SLOTS];
  uint32_t count = 0;
  if (int rc = snowfall_sprites(node, f->origin, sprites, 2 * SNOWFALL_SLOTS, &count)) return rc;
  if (!f->settings || !d->renderer || d->renderer->settings != f->settings || !d->view || !d->state || !f->stack)
    return 120;
  // Nothing has been pushed if this fails, so returning directly is right. Past this point every
  // path must reach the pops below.
  if (int rc = draw_view_push(d, f->stack)) return rc == 22 ? 120 : rc;
  // The same 640 by 480 space that spawning and the off-screen test use.
  draw_view_set_ortho(d, 0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f, 1, 0);
  int rc = 0;
  if (draw_context_failed(d)) {
    rc = latched(d);
  } else {
    draw_matrix_reset(d, f->stack);
    flake_state(d->state, f->settings);
    // Small flakes come first in the list; a failed one ends the pass.
    for (uint32_t i = 0; i < count && rc == 0; i++) rc = draw_sprite(d, list, sprites[i]);
  }
  // These run after a failed pass too, keeping the stacks balanced. A failed matrix pop is
  // reported only when no earlier error exists, so the first cause survives.
  draw_context_state_pop(d);
  const int popped = draw_matrix_pop(d, f->stack);
  draw_view_pop(d);
  if (rc == 0 && !popped) rc = 5;
  return rc;
}

EffectResult snowfall_draw_op(EffectNode* node, const EffectDrawArgs* args) {
  if (!node || !args) return effect_result_make(22, 0, false);
  // Returns before the provider is asked, and without the reset that the draw itself performs
  // under suppression.
  if (args->extra && snowfall_tuning.suppressed) return 0;
  SnowfallDrawFrame frame = {};
  int rc = snowfall_draw_frame_of(args, &frame);
  if (rc == 0) rc = snowfall_draw(reinterpret_cast<SnowfallEffect*>(node), &frame, args->draw_context, args->command_list);
  return effect_result_make(rc, 0, false);
}
