/*
 * Runs an effect node that owns six drifting layers of flakes for each race view. Open inserts the
 * node, records the link and builds the layers; release frees the layers, unlinks the node and
 * clears the link. An update turns the zone values into a 16-float setting S per view and then
 * moves the layers one step. A draw shifts the layers by the camera's motion and builds a record
 * for the near command or the sprites. Counts start at 0, so a draw before the first successful
 * update emits nothing.
 */
#include "game/snowfall/snowfall.h"

#include <stdlib.h>

#include <new>

#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "host/float/x87.h"
#include "host/float/x87_estimate.h"

// Read afresh at each step. While it is on, zone_values is not called, but active views still need
// their lens-snow view.
uint32_t snowfall_override = 0;

namespace {

// These helpers round to single after every operation. Merging or reordering them changes low
// bits, which then build up in the stored positions.
inline float mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
inline float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
inline float sub(float a, float b) { return x87_store_f32(x87_sub_f32_f32(a, b)); }
inline float div(float a, float b) { return x87_div_f32_store(x87_load_f32(a), b); }
// Truncates toward zero, so the remainder snow_wrap takes keeps the sign of its input.
inline float trunc_f(float v) { return x87_store_f32(x87_round24((double)x87_trunc64_f32(v))); }
inline int32_t trunc_i(float v) { return x87_low32(x87_trunc64_f32(v)); }
// A NaN operand compares as unordered, so lt and gt are both false for it and neither branch of a
// range test is taken.
inline bool lt(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
inline bool gt(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }

// Per layer kind within a view: kind, size, near_size, alpha_value, fall.
struct LayerKind {
  uint32_t kind;
  float size, near_size, alpha_value, fall;
};
// Indexed by layer index % 6. The first step replaces near_size and alpha_value for near layers
// but only alpha_value for far ones, so 600 stays the far sprite size.
const LayerKind kLayerKinds[SNOW_LAYERS_PER_VIEW] = {
    {SNOW_KIND_NEAR, 1500.0f, 3.0f, 1.0f, -200.0f}, {SNOW_KIND_NEAR, 1500.0f, 3.0f, 1.0f, -200.0f},
    {SNOW_KIND_NEAR, 2000.0f, 3.0f, 1.0f, -200.0f}, {SNOW_KIND_NEAR, 3000.0f, 3.0f, 1.0f, -200.0f},
    {SNOW_KIND_FAR, 2000.0f, 600.0f, 0.06f, -100.0f}, {SNOW_KIND_FAR, 2000.0f, 600.0f, 0.06f, -100.0f},
};

// The setting every view takes while the override switch is on.
const float kOverrideSetting[16] = {0, 0, 0, 0, 0, 6.0f, 0, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.06f, 1.0f, 1.0f};

// On this table an open already fails, with 129 from insert_unbuilt, and leaves no job behind.
int zone_values_unbuilt(void*, uint32_t, float*, float*) { return 129; }
void zone_report_unbuilt(void*, uint32_t, int32_t* kind, int32_t* world) {
  *kind = -1;
  *world = -1;
}
int lens_exists_unbuilt(void*, uint32_t) { return 0; }
int lens_set_unbuilt(void*, uint32_t, float) { return 129; }
int step_rate_unbuilt(void*, int32_t*) { return 129; }
int insert_unbuilt(void*, EffectNode*) { return 129; }
int unlink_unbuilt(void*, EffectNode*) { return 129; }
int near_draw_unbuilt(void*, const SnowDrawRecord*) { return 129; }
const float* point_data_unbuilt(void*, uint32_t, int32_t) { return nullptr; }
int sprite_unbuilt(void*, const float*, float, const float*) { return 129; }

const SnowfallNeighbours kUnbuilt = {
    nullptr,           zone_values_unbuilt, zone_report_unbuilt, lens_exists_unbuilt, lens_set_unbuilt,
    step_rate_unbuilt, insert_unbuilt,      unlink_unbuilt,      near_draw_unbuilt,   point_data_unbuilt,
    sprite_unbuilt,
};

// Never null: an install of null puts kUnbuilt back, so open can use it without a check.
const SnowfallNeighbours* g_installed = &kUnbuilt;

// Asks the neighbours for zone state only once the cap has granted a line. Later failures are just
// counted, and the release prints the total. Slots 0 and 6 are the first layers of views 0 and 1.
void report_failure(SnowfallJob* job, int error) {
  if (!log_cap_take(&job->failure_cap, ZARN_LOG_CAP_MOST)) {
    job->failures_dropped++;
    return;
  }
  const SnowfallWorld* w = job->world;
  const SnowfallNeighbours* o = job->ops;
  int32_t kind[2] = {-1, -1}, world[2] = {-1, -1};
  for (uint32_t v = 0; v < 2; v++) o->zone_report(o->context, v, &kind[v], &world[v]);
  zarn_log("SNOWFALL_UPDATE_FAILURE error=%d active=%u cameras=%u children=%d/%d effects=%d setting=%d/%d world=%d/%d "
           "splash=%d/%d override=%d\n",
           error, w ? w->active_count : 0xFFFFFFFFu, w ? w->view_count : 0xFFFFFFFFu, job->layers[0] != nullptr,
           job->layers[6] != nullptr, w ? (int)w->zone_setup_word : 0, kind[0], kind[1], world[0], world[1],
           o->lens_snow_exists(o->context, 0) != 0, o->lens_snow_exists(o->context, 1) != 0, (int)snowfall_override);
}

void layers_free(SnowfallJob* job) {
  for (SnowLayer*& layer : job->layers) {
    free(layer);
    layer = nullptr;
  }
}

// Starts a new drift period. The old target becomes previous, so the blended velocity carries on
// without a jump. The caller must have set l->speed from S first.
void reseed_layer(SnowLayer* l, const float S[16], const float* sine, uint32_t* state) {
  for (int i = 0; i < 4; i++) l->previous[i] = l->target[i];
  // S[5] is an angle in degrees, and 512 table steps make a full turn. An S[5] of 6 gives 26.8
  // here, then 8.53 after the division by pi, so a is 8.
  float degrees = mul(mul(S[5], 0.017453292f), 256.0f);
  uint32_t a = (uint32_t)trunc_i(div(degrees, 3.14159265f)) & 0x1FFu;
  // The cosine is the sine a quarter turn, 128 entries, further on. With a at most 511 the highest
  // index is 639, the last of the 640 entries.
  float s = sine[a], c = sine[a + 128];
  // Two draws are thrown away, but they still advance the shared state. Dropping them would change
  // every later value.
  snow_random(state);
  snow_random(state);
  float r = snow_random(state);
  float neg = sub(0.0f, l->speed);
  // A random value between -speed and speed, weighted by S[6]. The rest of the weight, q, goes to
  // the steady direction, so S[6] of 0 is pure heading and 1 is pure chance.
  float base = mul(add(mul(sub(l->speed, neg), r), neg), S[6]);
  float q = sub(1.0f, S[6]);
  l->target[0] = add(base, mul(q, mul(c, l->speed)));
  l->target[1] = add(base, mul(q, mul(s, l->speed)));
  l->target[2] = base;
  l->target[3] = 0.0f;
  // Between 1 and 5 seconds, so the division by period in layer_step never meets a 0.
  l->period = add(mul(snow_random(state), 4.0f), 1.0f);
  l->phase = l->period;
  // Without an older target there is nothing to blend from, so the first period drifts at one
  // constant velocity.
  if (l->first) {
    for (int i = 0; i < 4; i++) l->previous[i] = l->target[i];
    l->first = 0;
  }
}

void layer_step(SnowLayer* l, const float S[16], float dt, const SnowfallWorld* w) {
  if (l->kind == SNOW_KIND_NEAR) {
    // Fractions are cut off: S[0] of 0.5 gives 250 near flakes, while S[2] of 0.5 gives 1 far
    // sprite, from 1.5.
    l->count = trunc_i(mul(S[0], 500.0f));
    l->speed = mul(S[1], 500.0f);
    l->near_size = S[4];
    l->alpha_value = S[8];
    l->colour[0] = S[9], l->colour[1] = S[10], l->colour[2] = S[11];
  } else {
    l->count = trunc_i(mul(S[2], 3.0f));
    l->speed = mul(S[3], 250.0f);
    l->alpha_value = S[12];
    l->colour[0] = S[13], l->colour[1] = S[14], l->colour[2] = S[15];
  }
  l->phase = sub(l->phase, dt);
  // A fresh or reset layer has phase 0, so subtracting dt makes it negative and it re-seeds here,
  // before period is used as a divisor.
  if (lt(l->phase, 0.0f)) reseed_layer(l, S, w->sine, w->snow_state);
  // t runs from 1 just after a re-seed down to 0, moving the velocity from previous to target.
  float t = div(l->phase, l->period);
  float u = sub(1.0f, t);
  float fall = mul(mul(S[7], l->fall), dt);
  float p[3];
  for (int i = 0; i < 3; i++) {
    float velocity = add(mul(u, l->target[i]), mul(t, l->previous[i]));
    p[i] = add(add(l->position[i], mul(velocity, dt)), mul(fall, w->fall_axis[i]));
  }
  // The components go back crossed: z first, x third.
  l->position[0] = snow_wrap(p[2], l->size);
  l->position[1] = snow_wrap(p[1], l->size);
  l->position[2] = snow_wrap(p[0], l->size);
  l->position[3] = 1.0f;
}

// The casts in these node entries hold because node is the first member of SnowfallJob.
EffectResult node_release(EffectNode* node) { return snowfall_release((SnowfallJob*)node); }
EffectResult node_done(EffectNode*, EffectNode*) { return effect_result_make(0, 0, true); }
EffectResult node_step(EffectNode*) { return effect_result_make(0, 0, false); }
// The draw needs the renderer's command record, which the wiring of the renderer brings.
EffectResult node_draw(EffectNode*, const EffectDrawArgs*) { return effect_result_make(129, 0, false); }
EffectResult node_update(EffectNode* node, const EffectUpdateRecord*) { return snowfall_update((SnowfallJob*)node); }
const EffectNodeOps kNodeOps = {node_release, node_done, node_done, node_draw, node_update, node_step};

}  // namespace

const SnowfallNeighbours* snowfall_neighbours_unbuilt(void) { return &kUnbuilt; }
const SnowfallNeighbours* snowfall_neighbours(void) { return g_installed; }
// Keeps the pointer, not a copy, so the table must outlive its use. Jobs already open keep the
// table they took at open.
const SnowfallNeighbours* snowfall_neighbours_install(const SnowfallNeighbours* ops) {
  const SnowfallNeighbours* old = g_installed;
  g_installed = ops ? ops : &kUnbuilt;
  return old;
}

// Writes step_rate and leaves the other entries as they are, so the caller has to have filled
// those.
void snowfall_fill_neighbours(SnowfallNeighbours* ops) {
  if (!ops) return;
  ops->step_rate = [](void*, int32_t* rate) { return game_module_step_rate_get(game_module_current_get(), rate); };
}
const EffectNodeOps* snowfall_node_ops(void) { return &kNodeOps; }

// An input between half an edge and one edge from 0 moves by one edge. With size 2000, 1100
// becomes -900 and -1100 becomes 900.
float snow_wrap(float v, float size) {
  float h = div(size, 2.0f);
  float low = sub(0.0f, h);
  if (!lt(v, low) && !gt(v, h)) return v;  // unordered stays too
  float q = div(v, size);
  float f = sub(q, trunc_f(q));
  if (gt(v, h)) return sub(mul(f, size), size);
  return mul(add(f, 1.0f), size);
}

// The multiply wraps modulo 2^32. The low 23 bits become the mantissa of a float in [1, 2), and 1
// is then taken off. A state of 0 becomes 6901884 and returns about 0.823.
float snow_random(uint32_t* state) {
  *state = *state * 102349u + 6901884u;
  return sub(x87_from_bits32((*state & 0x7FFFFFu) | 0x3F800000u), 1.0f);
}

// Override wins over neutral, since it returns first. Its fixed setting has 0 in S[0] and S[2], so
// both kinds get a count of 0.
void snowfall_view_setting(float weight, const float z[SNOW_ZONE_VALUES], uint32_t neutral, uint32_t override_on,
                           float out[16]) {
  if (override_on) {
    for (int i = 0; i < 16; i++) out[i] = kOverrideSetting[i];
    return;
  }
  // The weight thins and slows near snow only. With weight 0.25 and z[0] of 0.8, S[0] is 0.6; far
  // values pass unscaled.
  float keep = sub(1.0f, weight);
  const float picked[16] = {mul(keep, z[0]), mul(keep, z[2]), z[8],  z[9],  z[1],  z[3],  z[6],  z[7],
                            z[11],           z[12],           z[13], z[14], z[15], z[16], z[17], z[18]};
  for (int i = 0; i < 16; i++) out[i] = picked[i];
  if (neutral) out[0] = out[2] = 0.0f;
}

void snow_layer_init(SnowLayer* layer, uint32_t index, GameRandom* random, const float base[16]) {
  const LayerKind& k = kLayerKinds[index % SNOW_LAYERS_PER_VIEW];
  *layer = SnowLayer{};
  layer->view = index / SNOW_LAYERS_PER_VIEW;
  layer->kind = k.kind;
  layer->size = k.size;
  layer->near_size = k.near_size;
  layer->alpha_value = k.alpha_value;
  layer->fall = k.fall;
  layer->position[3] = 1.0f;
  for (float& c : layer->colour) c = 1.0f;
  layer->first = 1;
  // The seeds come from a shared source, so the order in which layers are made decides which seeds
  // each one gets.
  for (uint32_t& seed : layer->seeds) seed = random_next(random) % SNOW_SEED_RANGE;
  // Scaling the three axis rows lets the draw work in box units, where one box edge is 1. Row 3,
  // the translation, stays unscaled.
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) layer->matrix[r * 4 + c] = mul(base[r * 4 + c], k.size);
  for (int c = 0; c < 4; c++) layer->matrix[12 + c] = base[12 + c];
}

int snowfall_open(SnowfallJob** link, SnowfallWorld* world, const SnowfallNeighbours* ops) {
  if (!link || !world || !world->sine || !world->particle_random || !world->snow_state) return 22;
  if (*link) return 16;
  if (world->race_views < 1 || world->race_views > SNOW_VIEWS_MAX) return 129;
  if (world->race_views != world->view_count) return 120;
  // The parentheses zero the job, so slots not yet filled are null and layers_free can pass over
  // them.
  SnowfallJob* job = new (std::nothrow) SnowfallJob();
  if (!job) return 12;
  job->node.ops = &kNodeOps;
  job->ops = ops ? ops : g_installed;
  job->world = world;
  int rc = job->ops->insert(job->ops->context, &job->node);
  if (rc != 0) {
    delete job;
    return rc;
  }
  // Set before the layers are made, so that snowfall_close can find and free a job whose layer
  // allocation failed.
  job->link = link;
  *link = job;
  job->last_camera[0][3] = job->last_camera[1][3] = 1.0f;
  for (uint32_t i = 0; i < SNOW_LAYERS_PER_VIEW * world->race_views; i++) {
    SnowLayer* layer = (SnowLayer*)malloc(sizeof(SnowLayer));
    if (!layer) return 12;  // what was made stays linked for the release
    snow_layer_init(layer, i, world->particle_random, world->base_matrix);
    job->layers[i] = layer;
  }
  return 0;
}

EffectResult snowfall_release(SnowfallJob* job) {
  // Refuses a job its link no longer points to, before anything is freed.
  if (!job || !job->link || *job->link != job) return effect_result_make(22, 0, false);
  layers_free(job);
  job->ops->unlink(job->ops->context, &job->node);
  *job->link = nullptr;
  if (job->failures_dropped)
    zarn_log("SNOWFALL_UPDATE_SUPPRESSED count=%llu\n", (unsigned long long)job->failures_dropped);
  delete job;
  return effect_result_make(0, 0, true);
}

int snowfall_close(SnowfallJob** link) {
  if (!link) return 22;
  if (!*link) return 0;
  EffectResult r = snowfall_release(*link);
  if (effect_result_error(r)) return effect_result_error(r);
  return effect_result_done(r) ? 0 : 16;
}

int snowfall_reseed(SnowfallJob* job) {
  if (!job) return 22;
  for (SnowLayer* l : job->layers) {
    if (!l) continue;
    // The 0 period is never divided by: the next step takes phase below 0 and draws a new period
    // first.
    l->phase = l->period = 0.0f;
    l->first = 1;
  }
  return 0;
}

// Checks run before movement, so a failure leaves every layer where it was. Lens levels already
// set for an earlier view stay set.
int snowfall_step_layers(SnowfallJob* job) {
  if (!job || !job->world || !job->world->sine) return 22;
  SnowfallWorld* w = job->world;
  const SnowfallNeighbours* o = job->ops;
  if (!w->sets_ready || w->active_count > SNOW_VIEWS_MAX) return 120;
  uint32_t views = w->active_count;
  for (const SnowLayer* l : job->layers) {
    if (!l) continue;
    if (l->view > 1 || l->view >= w->view_count) return 120;
    // Views that have layers but are not active still get a setting, so S[l->view] is filled for
    // every layer.
    if (l->view + 1 > views) views = l->view + 1;
  }
  float S[SNOW_VIEWS_MAX][16];
  for (uint32_t j = 0; j < views; j++) {
    bool active = j < w->active_count;
    if (active && !o->lens_snow_exists(o->context, j)) return 120;
    float weight = 0.0f, z[SNOW_ZONE_VALUES] = {};
    if (!snowfall_override) {
      int rc = o->zone_values(o->context, j, &weight, z);
      if (rc) return rc;
    }
    snowfall_view_setting(weight, z, w->neutral, snowfall_override, S[j]);
    if (active) {
      int rc = o->lens_snow_set(o->context, j, S[j][0]);
      if (rc) return rc;
    }
  }
  // A rate of 0 would give infinite phases and NaN positions: refuse before any layer moves.
  int32_t rate = 0;
  int rc = o->step_rate(o->context, &rate);
  if (rc) return rc;
  if (rate <= 0) return 22;
  // Seconds per step: a rate of 60 gives about 0.0167.
  float dt = div(1.0f, x87_i32_to_f32(rate));
  for (SnowLayer* l : job->layers)
    if (l) layer_step(l, S[l->view], dt, w);
  return 0;
}

EffectResult snowfall_update(SnowfallJob* job) {
  if (!job) return effect_result_make(22, 0, false);
  int rc = snowfall_step_layers(job);
  if (rc) report_failure(job, rc);
  return effect_result_make(rc, 0, false);
}

// Works in box units. The window f..f+1 is centred 0.6 of an edge along the forward vector, which
// puts more of the box ahead of the camera. The position must already be wrapped, since n is
// corrected by one edge at most.
void snow_draw_record_build(const SnowLayer* l, const float forward[3], const float m[16], SnowDrawRecord* out) {
  float inv = x87_rcp_refined_f32(l->size);
  for (int a = 0; a < 3; a++) {
    out->f[a] = sub(mul(forward[a], 0.6f), 0.5f);
    float n = mul(l->position[a], inv);
    if (lt(n, sub(out->f[a], 0.5f))) n = add(n, 1.0f);
    if (gt(n, add(out->f[a], 0.5f))) n = sub(n, 1.0f);
    // The 1.5 centres point coordinates from 1 to 2. With forward 0, size 2000 and position 900, n
    // goes from 0.45 to -0.55 and is stored as -2.05.
    out->n[a] = sub(n, 1.5f);
    out->f_top[a] = add(out->f[a], 1.0f);
  }
  out->alpha_value = l->alpha_value;
  for (int i = 0; i < 3; i++) out->colour[i] = l->colour[i];
  out->count = l->count;
  out->seed = l->seeds[0];
  out->near_size = l->near_size;
  out->size = l->size;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) {
      float sum = 0.0f;
      for (int k = 0; k < 4; k++) sum = add(sum, mul(l->matrix[r * 4 + k], m[k * 4 + c]));
      out->matrix[r * 4 + c] = sum;
    }
}

// Sends one sprite per point and stops with 5 at the first refusal; sprites already sent stay
// sent.
int snow_layer_draw_far(const SnowfallNeighbours* ops, const SnowDrawRecord* rec) {
  if (!ops || !rec) return 22;
  if (rec->count <= 0) return 0;
  const float* points = ops->point_data(ops->context, rec->seed, rec->count);
  if (!points) return 120;
  float near_z = mul(rec->size, 0.2f), far_z = mul(rec->size, 0.8f);
  for (int32_t i = 0; i < rec->count; i++) {
    float p[3];
    for (int a = 0; a < 3; a++) {
      // One step of 1 brings a coordinate from 1 to 2 into the window. With n of -2.05 and f of
      // -0.5, a point at 1.3 gives -0.75 and then 0.25.
      p[a] = add(points[i * 3 + a], rec->n[a]);
      if (gt(p[a], rec->f_top[a])) p[a] = sub(p[a], 1.0f);
      else if (lt(p[a], rec->f[a])) p[a] = add(p[a], 1.0f);
    }
    float v[4];
    for (int c = 0; c < 4; c++) {
      float sum = rec->matrix[12 + c];
      for (int r = 2; r >= 0; r--) sum = add(mul(p[r], rec->matrix[r * 4 + c]), sum);
      v[c] = sum;
    }
    // Fades over the first and last fifth of the depth. With size 2000, depth 100 gives 0.25, 1800
    // gives 0.5, and anything behind 0 or past 2000 is held at 0.
    float alpha = 1.0f;
    if (lt(v[2], near_z)) alpha = div(v[2], near_z);
    else if (gt(v[2], far_z)) alpha = sub(1.0f, div(sub(v[2], far_z), sub(rec->size, far_z)));
    if (lt(alpha, 0.0f)) alpha = 0.0f;
    const float colour[4] = {alpha, rec->colour[0], rec->colour[1], rec->colour[2]};
    if (ops->sprite(ops->context, v, rec->near_size, colour)) return 5;
  }
  return 0;
}

int snowfall_draw_view(SnowfallJob* job, uint32_t view, const float camera[4], const float forward[3],
                       const float m[16], int frozen) {
  if (!job || !camera || !forward || !m) return 22;
  if (view >= SNOW_VIEWS_MAX || !job->world || view >= job->world->view_count) return 120;
  float delta[3];
  // Subtracting the camera's motion keeps flakes still in the world: a camera that moved 30 takes
  // a position of 10 to -20.
  for (int a = 0; a < 3; a++) delta[a] = sub(camera[a], job->last_camera[view][a]);
  if (!frozen)
    for (int a = 0; a < 3; a++) job->last_camera[view][a] = camera[a];
  for (SnowLayer* l : job->layers) {
    if (!l || l->view != view) continue;
    // Works on a copy so that a frozen draw leaves the layer alone. The next unfrozen draw then
    // takes the whole motion since the last stored camera.
    SnowLayer shifted = *l;
    for (int a = 0; a < 3; a++) shifted.position[a] = snow_wrap(sub(l->position[a], delta[a]), l->size);
    shifted.position[3] = 1.0f;
    if (!frozen) *l = shifted;
    // Tested after the shift is stored, so a layer with no flakes still follows the camera.
    if (shifted.count <= 0) continue;
    SnowDrawRecord record;
    snow_draw_record_build(&shifted, forward, m, &record);
    int rc;
    if (l->kind == SNOW_KIND_NEAR) rc = job->ops->near_draw(job->ops->context, &record) ? 5 : 0;
    else if (l->kind == SNOW_KIND_FAR) rc = snow_layer_draw_far(job->ops, &record);
    else rc = 129;
    if (rc) return rc;
  }
  return 0;
}
