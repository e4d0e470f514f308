/*
 * Draws the views of a set of riders whose poses and headers were sampled beforehand, after
 * checking that the set still fits the present game state. rider_draw_set_entry_fill first moves
 * captured trails, pulses, wakes and effects into the entries; rider_draw_set_draw then checks one
 * view and hands it to draw_riders, which goes through visibility, models, shadows, trails and the
 * other effects in that order. Views must come in rising order within one cycle, because the set
 * carries its shadow textures, shadow phase and drawn mask from one view to the next. An error
 * from the model stage on is latched and answers later draws of that set. The set owns references
 * on its textures, trails, poses and models until rider_draw_set_free.
 */
#include "scene/rider/rider_draw_set.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slot_table.h"
#include "gfx/texture/effect_textures.h"
#include "gfx/model/model_pose.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "scene/camera/camera_view.h"
#include "scene/rider/rider_pose_frame.h"
#include "scene/rider/rider_trail_draw.h"

namespace {

// The position of a word here is also its index in g_caps and g_dropped. A stage word that is not
// in this list is still logged, but without a cap and without being counted.
const char* const kWords[] = {"layout", "schedule", "cycle", "camera", "roster", "entry", "visibility",
                              "shadow_target", "model", "shadow", "trail", "pulse", "wake", "air",
                              "boost", "planes", "particle"};
constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

LogCap g_caps[kWordCount];
std::atomic<uint32_t> g_dropped[kWordCount];

// Returns kWordCount for an unknown word, which callers must test before indexing the cap arrays.
uint32_t word_index(const char* stage) {
  for (uint32_t i = 0; i < kWordCount; i++)
    if (strcmp(kWords[i], stage) == 0) return i;
  return kWordCount;
}

// Copies the effect records so that the ring pointers point into the destination.
void effects_assign(RiderEffectsCopy* dst, const RiderEffectsCopy* src) {
  *dst = *src;
  // The struct copy above leaves these pointers aimed at the arrays inside src. Each must be
  // turned to dst's own array, or the copy would read src's storage after it was refilled or
  // freed. A new ring pointer in these records needs a line here too.
  dst->air.entries = dst->air_entries;
  dst->boost.ring = dst->boost_entries;
  dst->boost.valid = dst->boost_valid;
  dst->boost.streaks = dst->boost_streaks;
}

// The set-wide checks that refuse without latching.
int refuse(RiderDrawSet* set, const char* stage, uint32_t view) {
  return rider_sample_failure_report(set, stage, ZARN_NOT_NOW, view, -1, -1);
}

// Runs after the last view, on a latched failure and when the set is freed, so it has to cope with
// positions that hold no texture.
void shadow_textures_release(RiderDrawSet* set) {
  for (TextureSlot*& t : set->shadow_textures) texture_slot_unref(&t);
}

// A per-rider failure: latched from the model stage on, and the set lets its textures go.
int fail(RiderDrawSet* set, const char* stage, int rc, uint32_t view, int32_t rider, bool latch) {
  // Only the first error is kept: a later one is still reported but does not replace it. Once
  // latched is set, rider_draw_set_draw returns it before any other work on the set, so the shadow
  // textures have no further use and go now.
  if (latch && set->latched == 0) {
    set->latched = rc;
    shadow_textures_release(set);
  }
  return rider_sample_failure_report(set, stage, rc, view, rider, -1);
}

// The effect draws' state over the renderer's list, the frame's base record and the
// context's selectors, made once a view when an entry has an effect to draw.
struct EffectDraw {
  // s keeps a pointer to this array, so an EffectDraw must stay where it was made: a copied or
  // moved one would still read the selectors of the first.
  uint32_t selectors[RIDER_EFFECT_SELECTORS];
  RiderEffectDrawState s;
  bool made;
};

// Does its work on the first call for a view and returns at once afterwards. On failure made stays
// false, so the state is never taken for complete.
int effect_draw_make(const RiderDrawFrame* f, EffectDraw* out) {
  if (out->made) return ZARN_OK;
  DrawContext* d = f->context;
  if (!d->renderer || !d->renderer->draw_list || !f->effect_base || !d->effect_textures) return ZARN_ENODATA;
  for (uint32_t i = 0; i < RIDER_EFFECT_SELECTORS; i++) out->selectors[i] = (uint32_t)effect_texture_selector(d, i);
  out->s = {d, (DrawCommandList*)d->renderer->draw_list, f->effect_base, out->selectors};
  out->made = true;
  return ZARN_OK;
}

// A row of a bone of the sampled pose: the translation of the first list, or row `row` of
// the second; 120 outside the pose.
int pose_row(const PoseBuffer* pose, int32_t bone, bool second, uint32_t row, float out[4]) {
  // Matrices are 16 floats with four to a row, so row 3 of bones is elements 12 to 15, the
  // translation, and row 2 of skins is elements 8 to 11. A null pose, a null list and a bone of -1
  // all end in the same error before anything is read.
  const float(*list)[16] = pose ? (second ? pose->skins : pose->bones) : nullptr;
  if (!list || bone < 0 || (uint64_t)bone >= pose->node_count || row > 3) return ZARN_ENODATA;
  memcpy(out, &list[bone][4 * row], 4 * sizeof(float));
  return ZARN_OK;
}

// The entry's pulse, air, boost or planes from its copies and the sampled pose; the stage
// that draws it.
int entry_effects_draw(const RiderDrawFrame* f, const RiderDrawEntry* e, EffectDraw* ed, uint32_t stage) {
  // The live record supplies only bone indices and the boost axis; what is drawn comes from the
  // entry's copies, so the effect matches the sampled pose and not the rider's present one.
  const RiderEffectRecords* fx = e->rider ? e->rider->effects : nullptr;
  const RiderEffectsCopy* c = &e->effects;
  const RiderEffectSettings* settings = &c->settings;
  if (!fx) return ZARN_OK;  // nothing was captured
  float light[4], axis[4];
  switch (stage) {
    case RIDER_STAGE_PULSE:
      // Each case tests for something to draw before it calls effect_draw_make, so a view without
      // effects does not fail over a missing command list or base state.
      if (e->pulse.mask == 0) return ZARN_OK;
      if (int rc = effect_draw_make(f, ed)) return rc;
      return rider_pulse_snapshot_draw(&ed->s, e->pulse.mask, f->view_index, e->pulse.base, *f->context->matrix,
                                       e->pulse.colour);
    case RIDER_STAGE_AIR: {
      if (c->air.count < 2) return ZARN_OK;
      if (int rc = effect_draw_make(f, ed)) return rc;
      if (int rc = pose_row(e->pose, fx->rider.light_bone, false, 3, light)) return rc;
      if (int rc = pose_row(e->pose, fx->rider.axis_bone, true, 2, axis)) return rc;
      // The draw takes the inverse of this flag. With air_bone_mode 0 and air_value 0 normal is 0
      // and the draw gets 1; any air_value above 0, or a non-zero mode, gives it 0.
      const int normal = settings->air_bone_mode != 0 || c->air_value > 0.0f;
      return rider_air_draw(&ed->s, &c->air, light, axis, !normal, settings->air_colour);
    }
    case RIDER_STAGE_BOOST:
      if (!c->boost_shown || !rider_boost_shows(&c->boost, settings->boost_enable)) return ZARN_OK;
      if (int rc = effect_draw_make(f, ed)) return rc;
      if (int rc = pose_row(e->pose, fx->rider.light_bone, false, 3, light)) return rc;
      return rider_boost_draw(&ed->s, &c->boost, settings->boost_enable, light, fx->rider.boost_axis);
    case RIDER_STAGE_PLANES:
      if (c->planes.count < 2) return ZARN_OK;
      if (int rc = effect_draw_make(f, ed)) return rc;
      // A texture reload between the capture and the draw would draw another texture.
      if (effect_texture_selector(f->context, RIDER_PLANES_TEXTURE) != c->planes_selector) return ZARN_NOT_NOW;
      return rider_planes_draw(&ed->s, &c->planes);
    default:
      return ZARN_EINVAL;
  }
}

// What visibility adds for a visible rider of the set: its light, detail level, draw flags
// and shadow record, from the rider's own record over the sampled pose. The record's
// texture reference goes to *ref. An overlay set's keyed entry reuses its held record
// when that matches (*reused).
int visible_prepare(RiderDrawFrame* f, const RiderDrawEntry* e, RiderDrawRider* s, int32_t index, TextureSlot** ref,
                    const HeldShadows* held, const HeldShadowKey* key, bool* reused) {
  DrawContext* d = f->context;
  // Writes the light environment into s, the scratch rider, so the live rider keeps its own until
  // draw_riders copies it back for a fallback set.
  if (int rc = rider_lighting_update(f, s, index)) return rc;
  s->detail = rider_lod_select(s->position, *d->matrix, d->view->fov);
  // A counter of 11 or more sets both flags whatever draw_flags holds; at exactly 10 the rider's
  // own two flags still decide.
  const bool counted = s->draw_flag_counter > 10;
  s->model_flags[0] = (s->draw_flags[0] || counted) ? 1 : 0;
  s->model_flags[1] = (s->draw_flags[1] || counted) ? 1 : 0;
  RiderShadow* sh = &s->shadow;
  // The shadow record must belong to this context, name a slot below TEXTURE_SELECTOR_INVALID and
  // not be pending, since the slot number is used for the lookup that follows.
  if (sh->owner != d || sh->texture_slot < 0 || sh->texture_slot >= (int32_t)TEXTURE_SELECTOR_INVALID || sh->pending)
    return ZARN_ENODATA;
  // The reference lands in the caller's array at once, so a failure further down needs no release
  // here: rider_draw_set_draw drops whatever is left in that array.
  if (!texture_slot_ref(d, sh->texture_slot, ref) || !*ref) return ZARN_ENODATA;
  if (held && held_shadow_reuse(held, (uint32_t)index, *ref, d, sh->texture_slot, key, sh)) {
    *reused = true;
    return ZARN_OK;
  }
  // Both centre bones must lie inside the sampled pose, as the shadow is centred between them. The
  // node count is tested against UINT32_MAX because it is narrowed to 32 bits for the call below.
  const PoseBuffer* pose = e->pose;
  const int32_t a = s->shadow_centre[0], b = s->shadow_centre[1];
  if (!pose || !pose->bones || a < 0 || b < 0 || (uint64_t)a >= pose->node_count || (uint64_t)b >= pose->node_count ||
      pose->node_count > UINT32_MAX)
    return ZARN_ENODATA;
  return rider_shadow_view_compute(sh, pose->bones, (uint32_t)pose->node_count, a, b, e->header.up,
                                   f->shadow_margin);
}

// Step 12: the held-shadow phase of the set, 0 when the held records do not apply.
int32_t shadow_phase_of(const RiderDrawSet* set, const RiderDrawSetView* in, uint32_t count) {
  const RiderPoseFrameSource* src = in->source;
  if (!src->held_shadows || !held_shadows_apply(count, in->roster->human_count, set->camera.count, src->hold_flag))
    return 0;
  // A set of the current state goes by the event state stored in it, any other set by the source's
  // present phase. All other combinations give 0, which leaves every shadow key empty.
  if (set->current_state && set->event_state == SHADOW_PHASE_PRERACE) return SHADOW_PHASE_PRERACE;
  if (!set->current_state && src->phase == SHADOW_PHASE_COUNTDOWN) return SHADOW_PHASE_COUNTDOWN;
  return 0;
}

// The view's layout and lens now against the set's record of it.
bool camera_matches(const RiderDrawSet* set, const CameraViewSet* views, uint32_t v) {
  // Only the view count and view v's own values are compared, so a change in the other view's lens
  // is found when that view is drawn. The viewport and lens are compared byte for byte, with no
  // tolerance.
  CameraViewSnapshot now;
  if (camera_view_set_capture(views, &now) != 0) return false;
  const CameraViewSnapshot* ref = &set->reference;
  return now.count == ref->count && now.source_kind[v] == ref->source_kind[v] &&
         memcmp(now.viewport[v], ref->viewport[v], sizeof now.viewport[v]) == 0 &&
         memcmp(&now.params[v], &ref->params[v], sizeof now.params[v]) == 0;
}

// Step 3: the gameplay's holds. 0, 16, or 16385 for a held event that moved on.
int holds_check(RiderDrawSet* set, const RiderPoseFrameSource* src, uint32_t v) {
  // A set of the current state needs the game held: an event set needs the same event state, the
  // event phase and hold_flag clear, while one without an event needs both hold_flag and
  // module_hold. Other sets need a prepared packet and no draw hold. Plain busy answers write no
  // record; an event that moved on is reported through refuse.
  if (src->busy) return ZARN_EBUSY;
  if (set->current_state) {
    if (set->source == RIDER_SET_SOURCE_OVERLAY && !src->held_snapshot) return ZARN_EBUSY;
    if (set->event_state != 0) {
      if (src->event_state != set->event_state || !src->in_event_phase || src->hold_flag)
        return refuse(set, "schedule", v);
    } else if (!src->hold_flag || !src->module_hold) {
      return ZARN_EBUSY;
    }
    return ZARN_OK;
  }
  if (!src->packet_prepared || src->draw_hold != 0) return ZARN_EBUSY;
  return ZARN_OK;
}

// Step 4: the set still belongs to the gameplay's present row, epoch and step.
bool schedule_holds(const RiderDrawSet* set, const RiderPoseFrameSource* src) {
  // The epoch is matched by pointer and by count together, so a reused pointer with a new count
  // does not pass. Sets outside the current state must also share the source's snapshots and agree
  // with the session's step; the others need only the gameplay's step.
  const RiderSampleGameplay& gp = src->gameplay;
  if (set->row != gp.row || !src->session_ready || set->epoch != gp.epoch || set->epoch_count != gp.epoch_count)
    return false;
  if (!set->current_state) {
    if (!set->snapshots || set->snapshots != src->snapshots || gp.history_count == 0 || set->step != gp.step ||
        set->step != src->session_step)
      return false;
  } else if (set->step != gp.step) {
    return false;
  }
  return !gp.live_step || gp.clock_linked;
}

// After the last view: a fallback set's keyed shadows go to the held records, an overlay
// set prints what it reused.
void held_shadows_finish(RiderDrawSet* set, const RiderPoseFrameSource* src) {
  // Must run before the set releases its shadow textures, because the entries passed to the store
  // point at the set's own texture references. Riders whose key has phase 0 are passed with a null
  // record and key, which keeps the positions aligned with the roster.
  const int32_t phase = set->shadow_phase;
  if (!phase || !src->held_shadows) return;
  if (set->source == RIDER_SET_SOURCE_FALLBACK) {
    HeldShadowEntry entries[RIDER_DRAW_MAX];
    for (uint32_t i = 0; i < set->count && i < RIDER_DRAW_MAX; i++) {
      const bool keyed = set->shadow_keys[i].phase != 0;
      entries[i] = {&set->shadow_textures[i], keyed ? &set->shadows[i] : nullptr, keyed ? &set->shadow_keys[i] : nullptr};
    }
    held_shadows_store(src->held_shadows, phase, entries, set->count < RIDER_DRAW_MAX ? set->count : RIDER_DRAW_MAX);
  } else {
    held_shadows_trace(phase, set->row, src->serial, set->count, set->shadows_reused);
  }
}

}  // namespace

// Requires the context to be the one embedded in its renderer, as the matrix stack comes from that
// renderer. The ops table is copied so that its context can point at the local draw without
// touching the shared table; that pointer is good only for the duration of the call.
int rider_set_shadow_render(DrawContext* d, const RiderShadow* shadow, ModelHandle* model, PoseBuffer* pose,
                            int32_t mode) {
  if (!d || !d->renderer || &d->renderer->draw != d || !d->renderer->matrices || !model || !shadow)
    return ZARN_ENODATA;
  ShadowModelDraw draw = {model, pose};
  ShadowRenderOps ops = *shadow_render_ops_model();
  ops.context = &draw;
  return rider_shadow_render(d, d->renderer->matrices, shadow, &ops, mode);
}

// Hands error back unchanged in every case, so callers can report and return in one statement.
// Past the cap for a word the line is only counted, and rider_sample_failures_close prints the
// count. A null set logs zeros.
int rider_sample_failure_report(const RiderDrawSet* set, const char* stage, int error, uint32_t view, int32_t rider,
                                int32_t pass) {
  const uint32_t w = stage ? word_index(stage) : kWordCount;
  if (w < kWordCount && !log_cap_take(&g_caps[w], ZARN_LOG_CAP_MOST)) {
    g_dropped[w].fetch_add(1, std::memory_order_relaxed);
    return error;
  }
  zarn_log("PLAYER_SAMPLE_FAILURE stage=%s error=%d view=%u rider=%d pass=%d source=%u step=%llu pair=%llu/%llu "
           "row=%llu\n",
           stage ? stage : "?", error, view, rider, pass, set ? set->source : 0u,
           (unsigned long long)(set ? set->step : 0), (unsigned long long)(set ? set->pair_steps[0] : 0),
           (unsigned long long)(set ? set->pair_steps[1] : 0), (unsigned long long)(set ? set->row : 0));
  return error;
}

void rider_sample_failures_close(void) {
  for (uint32_t i = 0; i < kWordCount; i++) {
    // Reading and clearing in one atomic step means a failure counted at the same moment is kept
    // for the next close instead of being lost.
    const uint32_t dropped = g_dropped[i].exchange(0, std::memory_order_relaxed);
    if (dropped) zarn_log("PLAYER_SAMPLE_FAILURE stage=%s suppressed=%u\n", kWords[i], dropped);
    g_caps[i].used.store(0, std::memory_order_relaxed);
  }
}

int rider_draw_set_entry_check(const RiderDrawSet* set, uint32_t index, const RiderDrawRider* r) {
  if (!set || index >= set->count || index >= RIDER_DRAW_MAX) return ZARN_EINVAL;
  const RiderDrawEntry* e = &set->entries[index];
  // Model, generation and box choice must still be those sampled, and the rider must be active
  // without reset or error; otherwise the entry's pose would be drawn for a rider that has since
  // changed.
  if (!r || r != e->rider || r->model != e->model || r->state != (int32_t)RIDER_STATE_ACTIVE || r->reset ||
      r->error || r->second_box != e->second_box || r->generation != e->generation)
    return ZARN_NOT_NOW;
  return ZARN_OK;
}

int rider_draw_set_entry_fill(RiderDrawSet* set, uint32_t index, const RiderSnapshotEntry* s) {
  if (!set || !s || index >= set->count || index >= RIDER_DRAW_MAX) return ZARN_EINVAL;
  RiderDrawEntry* e = &set->entries[index];
  if (s->rider != e->rider || s->model != e->model || s->generation != e->generation ||
      s->second_box != e->second_box)
    return ZARN_NOT_NOW;
  // The pulse is worked on in a local copy, so a missing pose or a head bone out of range returns
  // with the entry untouched.
  RiderPulseSnapshot pulse = s->pulse;
  if (pulse.mask != 0) {
    const RiderEffectRecords* fx = e->rider ? e->rider->effects : nullptr;
    const int32_t head = fx ? fx->rider.head_bone : -1;
    if (!e->pose || !e->pose->bones || head < 0 || (uint64_t)head >= e->pose->node_count) return ZARN_ENODATA;
    const float* m = e->pose->bones[head];
    // Elements 12 to 14 are the head bone's translation in the sampled pose; with 1 as the fourth
    // value the base is a point and not a direction.
    pulse.base[0] = m[12];
    pulse.base[1] = m[13];
    pulse.base[2] = m[14];
    pulse.base[3] = 1.0f;
  }
  // Retain comes before release because both may be the same trail: releasing first could drop its
  // last reference before it is stored again.
  if (s->trail) trail_snapshot_retain(s->trail);
  if (e->trail) trail_snapshot_release(e->trail);
  e->trail = s->trail;
  e->pulse = pulse;
  e->wake = s->wake;
  effects_assign(&e->effects, &s->effects);
  return ZARN_OK;
}

namespace {

// Steps 13 to 18 over a roster that matched the set.
int draw_riders(RiderDrawSet* set, const RiderDrawSetView* in, RiderDrawRider* const* roster, uint32_t count,
                TextureSlot** refs) {
  RiderDrawFrame* f = in->frame;
  DrawContext* d = f->context;
  const uint32_t v = f->view_index;
  const bool fallback = set->source == RIDER_SET_SOURCE_FALLBACK;
  const RiderPoseFrameSource* src = in->source;
  HeldShadows* held = src->held_shadows;
  // Settled in view 0 and kept in the set, so that later views build their keys for the same phase
  // even if the game's phase changes in between.
  if (v == 0) set->shadow_phase = shadow_phase_of(set, in, count);
  const int32_t phase = set->shadow_phase;
  bool reused[RIDER_DRAW_MAX] = {};
  // Entry and visibility over a scratch copy of each rider with the sampled header.
  RiderDrawRider scratch[RIDER_DRAW_MAX];
  for (uint32_t i = 0; i < count; i++) {
    if (int rc = rider_draw_set_entry_check(set, i, roster[i])) return fail(set, "entry", rc, v, (int32_t)i, false);
    const RiderDrawEntry* e = &set->entries[i];
    const RiderDrawHeader* h = &e->header;
    RiderDrawRider* s = &scratch[i];
    *s = *roster[i];
    memcpy(s->position, h->position, sizeof s->position);
    memcpy(s->up, h->up, sizeof s->up);
    memcpy(s->box_centre, h->box_centre, sizeof s->box_centre);
    memcpy(s->box_half, h->box_half, sizeof s->box_half);
    memcpy(s->box2_centre, h->box2_centre, sizeof s->box2_centre);
    memcpy(s->box2_half, h->box2_half, sizeof s->box2_half);
    memcpy(s->sphere, h->sphere, sizeof s->sphere);
    if (int rc = rider_visibility_update(s, f->clip, f->occluders))
      return fail(set, "visibility", rc, v, (int32_t)i, false);
    // The countdown keeps every shadow but the leading rider's, the intro all of them.
    HeldShadowKey* key = &set->shadow_keys[i];
    // An all-zero key has phase 0, which means not keyed. In a countdown with three riders,
    // position 0 keeps this empty key while 1 and 2 are filled in; before the race all three are.
    memset(key, 0, sizeof *key);
    if (phase == SHADOW_PHASE_PRERACE || (phase == SHADOW_PHASE_COUNTDOWN && i > 0)) {
      key->rider = e->rider;
      key->instance = e->model;
      key->pose = e->pose;
      key->row = set->row;
      key->epoch[0] = (uint64_t)(uintptr_t)set->epoch;
      key->epoch[1] = set->epoch_count;
      key->serial = src->serial;
      key->mode = s->mode;
      key->phase = phase;
      // Takes view 0's camera kind in every view, so a rider's key does not differ between the
      // views of one set.
      key->source = (int32_t)set->camera.source_kind[0];
    }
    if (s->visible) {
      // Reuse is tried only by a set that is not a fallback, for a keyed rider, and while the set
      // holds no texture for that position; a second view thus uses what the first one put there.
      const HeldShadows* reuse = !fallback && key->phase != 0 && !set->shadow_textures[i] ? held : nullptr;
      if (int rc = visible_prepare(f, e, s, (int32_t)i, &refs[i], reuse, key, &reused[i]))
        return fail(set, "visibility", rc, v, (int32_t)i, false);
    }
    // A fallback set stands in for the live draw, so its results go back to the live riders. For
    // an overlay set they stay in the scratch copies.
    if (fallback) {
      roster[i]->visible = s->visible;
      if (s->visible) {
        memcpy(roster[i]->environment, s->environment, sizeof s->environment);
        roster[i]->detail = s->detail;
      }
    }
    // A texture the set already holds for this rider must still be the one it renders.
    if (s->visible && set->shadow_textures[i] &&
        (set->shadow_textures[i] != refs[i] || set->shadows[i].texture_slot != s->shadow.texture_slot))
      return fail(set, "shadow_target", ZARN_NOT_NOW, v, (int32_t)i, false);
  }

  if (fallback) {
    // rider_intro_trace reads the riders from the frame, so the frame's roster must be filled
    // before it is called.
    for (uint32_t i = 0; i < count; i++) f->roster[i] = roster[i];
    f->count = count;
    rider_intro_trace(f, in->source->phase);
  }

  const RiderSetModelDraw model_draw = in->model_draw ? in->model_draw : rider_model_draw_lit;
  for (uint32_t i = 0; i < count; i++) {
    if (!scratch[i].visible) continue;
    RiderDrawEntry* e = &set->entries[i];
    const int rc = model_draw(d, e->model, e->pose, scratch[i].environment, f->model_word, scratch[i].detail,
                              scratch[i].model_flags[0], scratch[i].model_flags[1]);
    if (rc) return fail(set, "model", rc, v, (int32_t)i, true);
    if (fallback) rider_far_flag_update(roster[i], v, scratch[i].detail);
  }

  // Each rider's shadow renders once a set, in the first view that shows it.
  const RiderSetShadowRender shadow_render = in->shadow_render ? in->shadow_render : rider_set_shadow_render;
  for (uint32_t i = 0; i < count; i++) {
    RiderDrawRider* s = &scratch[i];
    if (!s->visible) continue;
    // Entered by the first view that shows the rider. The reference then moves from refs to the
    // set, and refs is cleared so that the caller does not release it as well. When the set
    // already holds the texture, the view's extra reference stays in refs and is dropped there.
    if (!set->shadow_textures[i]) {
      RiderDrawEntry* e = &set->entries[i];
      if (reused[i]) {
        set->shadows_reused++;
      } else {
        // A new render replaces what the position held.
        if (held && i < SHADOW_HELD_RECORDS) texture_slot_unref(&held->records[i].reference);
        if (int rc = shadow_render(d, &s->shadow, e->model, e->pose, s->mode))
          return fail(set, "shadow", rc, v, (int32_t)i, true);
      }
      set->shadow_textures[i] = refs[i];
      refs[i] = nullptr;
      set->shadows[i] = s->shadow;
    }
    if (fallback && !roster[i]->shadow_prepared) {
      roster[i]->shadow = set->shadows[i];
      roster[i]->shadow_prepared = 1;
      roster[i]->shadow_frame = (int32_t)f->counted_frame;
    }
    // The shadow is rendered once, but its projector is added in every view that shows the rider.
    if (int rc = shadow_projector_add(&set->shadows[i], d)) return fail(set, "shadow", rc, v, (int32_t)i, true);
  }
  // May be null here; that becomes an error only when an entry really has a trail or wake to draw.
  DrawCommandList* list = d->renderer ? (DrawCommandList*)d->renderer->draw_list : nullptr;
  // A fallback frame moves the live trails on as the live draw would.
  if (fallback) {
    const int8_t* selectors = d->effect_textures ? d->effect_textures
                                                  : (d->renderer ? d->renderer->effect_texture_table : nullptr);
    const int32_t choice = effect_texture_choice(selectors, RIDER_TRAIL_CHOICE_ENTRY);
    if (!selectors || choice > (int32_t)RIDER_TRAIL_CHOICE_MAX)
      return fail(set, "trail", ZARN_ERANGE, v, -1, true);
    for (uint32_t i = 0; i < count; i++) {
      const RiderEffectRecords* fx = roster[i]->effects;
      if (!fx || !fx->trail) continue;
      int rc = f->trail_tuning ? ZARN_OK : ZARN_ENODATA;
      TrailSettings settings;
      const int32_t entry = effect_texture_selector(d, (uint32_t)choice);
      // Keeps the low 16 bits and reads them as signed: an entry of 65535 becomes -1, while 300
      // stays 300.
      if (!rc) rc = trail_settings_build(&settings, f->trail_word, f->trail_tuning, (int16_t)(uint16_t)(entry & 0xFFFF));
      TrailLists lists;
      if (!rc) rc = rider_trail_strips_current(fx->trail, d, &settings, &lists);
      if (rc) return fail(set, "trail", rc, v, (int32_t)i, true);
    }
  }
  // Visibility is not asked here or in the effect loop below: a rider outside the view can still
  // have a trail or wake inside it.
  for (uint32_t i = 0; i < count; i++) {
    RiderDrawEntry* e = &set->entries[i];
    if (!e->trail) continue;
    const int rc = list ? trail_snapshot_draw(e->trail, d, list) : ZARN_ENODATA;
    if (rc) return fail(set, "trail", rc, v, (int32_t)i, true);
  }
  EffectDraw ed;
  ed.made = false;
  const uint32_t effect_stages[] = {RIDER_STAGE_PULSE, RIDER_STAGE_WAKE, RIDER_STAGE_AIR, RIDER_STAGE_BOOST,
                                    RIDER_STAGE_PLANES};
  // The stage is the outer loop, so every rider's pulse is drawn before any wake, and so on.
  // Swapping the loops would change the draw order between riders.
  for (const uint32_t stage : effect_stages) {
    for (uint32_t i = 0; i < count; i++) {
      RiderDrawEntry* e = &set->entries[i];
      int rc = ZARN_OK;
      if (stage != RIDER_STAGE_WAKE) {
        rc = entry_effects_draw(f, e, &ed, stage);
      } else if (e->wake.count != 0) {
        rc = list && f->effect_base ? rider_wake_snapshot_draw(&e->wake, d, list, f->effect_base) : ZARN_ENODATA;
      }
      if (rc) return fail(set, rider_draw_stage_word(stage), rc, v, (int32_t)i, true);
    }
  }
  return ZARN_OK;
}

}  // namespace

int rider_draw_set_draw(RiderDrawSet* set, const RiderDrawSetView* in) {
  if (!set || !in || !in->views || !in->roster || !in->frame || !in->source) return ZARN_EINVAL;
  const RiderPoseFrameSource* src = in->source;
  if (!src->owner_thread) return ZARN_EPERM;
  // Comes before the other checks, so a latched set repeats its first error without writing
  // another record.
  if (set->latched) return set->latched;
  RiderDrawFrame* f = in->frame;
  const uint32_t v = f->view_index;
  if (in->views->owner != set->owner || src->owner != set->owner) return refuse(set, "layout", v);
  if (int rc = holds_check(set, src, v)) return rc;
  if (!schedule_holds(set, src)) return refuse(set, "schedule", v);
  DrawContext* d = f->context;
  if (!d || d != set->context || d->sticky_error || !d->view || !d->matrix) return ZARN_ENODATA;
  if (v >= set->camera.count || v >= 2) return ZARN_EBUSY;
  // All earlier views must be drawn and this one not: view 0 needs a mask of 0, view 1 a mask of
  // 1. A repeated or skipped view is therefore answered as busy.
  if (set->drawn_mask != (1u << v) - 1u) return ZARN_EBUSY;
  // From the second view on the cycle must be the one the first view stored, so the views of one
  // set cannot be spread over two cycles.
  if (set->drawn_mask != 0 && set->cycle != in->cycle) return refuse(set, "cycle", v);
  if (!camera_matches(set, in->views, v)) return refuse(set, "camera", v);
  RiderDrawRider* roster[RIDER_DRAW_MAX] = {};
  uint32_t count = 0;
  if (race_session_draw_roster(in->roster, roster, &count) != 0 || count == 0 || count != set->count)
    return refuse(set, "roster", v);

  if (set->source == RIDER_SET_SOURCE_FALLBACK) {
    if (int rc = rider_hide_stamps_update(in->session_riders, in->session_count, f->counted_frame)) return rc;
  }

  // The view's own references on the riders' shadow textures go on every return from here.
  TextureSlot* refs[RIDER_DRAW_MAX] = {};
  const int rc = draw_riders(set, in, roster, count, refs);
  for (TextureSlot*& t : refs) texture_slot_unref(&t);
  if (rc) return rc;
  // Recorded only after success, so a view that failed without latching can be tried again under
  // the same mask.
  set->cycle = in->cycle;
  set->drawn_mask |= 1u << v;
  // The last view records the draw for the next sampling.
  if (v + 1 == set->camera.count && !set->current_state && set->snapshots) {
    RiderLastDraw* last = &set->snapshots->last_draw;
    last->epoch = set->epoch;
    last->epoch_count = set->epoch_count;
    last->rate_a = set->rate_a;
    last->rate_b = set->rate_b;
    last->slot = set->clock_slot;
    last->pair_time = set->pair_time;
    // At the step rate each step is shown once: the game loop waits for the next.
    const RiderSampleGameplay& gp = src->gameplay;
    // With a step_rate of 60, a rate of 60 over 1 passes, while 120 over 1 or 60 over 2 does not
    // and leaves shown_step and the wake alone.
    if (set->rate_a == gp.step_rate && set->rate_b == 1) {
      if (src->shown_step) *src->shown_step = set->step;
      gameplay_scene_wake_schedule(&gp, set->clock_wake);
    }
  }
  if (v + 1 == set->camera.count) {
    // The order matters: the held records take the shadows first, and the release then lets go of
    // what the set still has.
    held_shadows_finish(set, src);
    shadow_textures_release(set);
  }
  return ZARN_OK;
}

int rider_draw_set_timing_get(const RiderDrawSet* set, RiderDrawTiming* out) {
  if (!set || !out) return ZARN_EINVAL;
  // The step test also protects the unsigned subtraction below, which would wrap for a step before
  // the pair. With step 12 and a pair starting at 10 the lag is 2; an equal step is refused, so a
  // reported lag is at least 1.
  if (set->current_state || set->step_rate == 0 || set->step <= set->pair_steps[0]) return ZARN_ENOENT;
  out->epoch = set->epoch;
  out->epoch_count = set->epoch_count;
  out->step = set->step;
  out->step_rate = set->step_rate;
  out->lag = set->step - set->pair_steps[0];
  out->alpha = set->alpha;
  return ZARN_OK;
}

// Accepts a null slot or an empty one, and clears the caller's pointer so that a second call does
// nothing. The references must go before free, which runs no destructors, so the set has to come
// from the C allocator.
void rider_draw_set_free(RiderDrawSet** slot) {
  if (!slot || !*slot) return;
  RiderDrawSet* set = *slot;
  shadow_textures_release(set);
  for (RiderDrawEntry& e : set->entries) {
    if (e.trail) trail_snapshot_release(e.trail);
    if (e.pose) pose_buffer_release(&e.pose);
    if (e.model) model_handle_release(&e.model);
  }
  free(set);
  *slot = nullptr;
}
