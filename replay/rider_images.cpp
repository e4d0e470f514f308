// The rider record's fixed images: the state image, the animation player with the bone
// poses, the trick feedback image, the surface hints and the modes images, with the rider
// record's restore and the players part read back. Every image is a list of (field, image
// offset, width) runs; one list serves saving, loading and the presence mask, so the three
// can never disagree about where a field lies.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/model/rider_visuals.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/world/types/airborne_motion.h"
#include "gfx/model/model_pose.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/rider_state.h"
#include "replay/snapshot_stream.h"

namespace {

// Approach channels are copied as whole 12-byte runs, so a new member or padding would shift the
// saved image. They start at 464 and the next field lies at 692, which leaves room for exactly 19
// of them.
static_assert(sizeof(RiderApproach) == 12, "an approach channel is three words");
// Markers are copied whole at a 16-byte stride from 1196 up to the pace words at 1388, which is
// room for 12.
static_assert(sizeof(RiderPathMarker) == 16, "a path marker is a group of four words");
// header_runs copies the rig as one 32-byte run, so its size is part of the saved layout.
static_assert(sizeof(AnimRig) == 32, "the rig is two vectors");
// trick_feedback_transfer copies everything from stats onward back into the live object and relies
// on the links lying before that point. A link placed after stats would be overwritten on load.
static_assert(offsetof(TrickFeedback, stats) == 24, "the trick feedback's links are its first 24 bytes");
// modes_runs copies each wipeout anchor as one 32-byte run.
static_assert(sizeof(Transform) == 32, "an anchor is two vectors");

// A run list built per call in a local array; too many runs is a fault of this file.
struct Runs {
  // Each entry points straight at a live field, so a list is valid only while the object it was
  // built from stays in place.
  StateSlice s[256];
  uint32_t n = 0;
  // The const is cast away because the same list is the destination when loading; a save only
  // reads through it.
  void add(const void* address, uint32_t offset, uint32_t length) {
    if (n < sizeof s / sizeof s[0]) s[n] = {const_cast<void*>(address), offset, length};
    // The count goes on past the array's end even though nothing is stored there. That is how ok()
    // notices an overflow: a 257th run leaves n at 257 and the list is refused instead of being
    // silently cut short.
    ++n;
  }
  bool ok() const { return n <= sizeof s / sizeof s[0]; }
};

// Words laid one after another from `offset`.
void words(Runs* r, uint32_t offset, std::initializer_list<const void*> fields) {
  // Every field passed here must be four bytes wide, since the width is fixed and the pointers
  // carry no type. Three fields from offset 220 land at 220, 224 and 228.
  for (const void* f : fields) {
    r->add(f, offset, 4);
    offset += 4;
  }
}
void vectors(Runs* r, uint32_t offset, std::initializer_list<const void*> fields) {
  for (const void* f : fields) {
    r->add(f, offset, 16);
    offset += 16;
  }
}

// Checks the list before the stream is touched, so an overflowed list transfers nothing.
int runs_transfer(SnapshotStream* s, int load, uint32_t length, const Runs& r) {
  if (!r.ok()) return ZARN_EINVAL;
  return slice_transfer(s, load, length, r.s, r.n);
}

// Gives the byte address of a 64-bit value so that its two halves can be placed separately: the
// address itself is the first four bytes, and the address plus 4 the rest.
const uint8_t* lo(const uint64_t* v) { return reinterpret_cast<const uint8_t*>(v); }

// ---- the state image ----

void image_runs(Rider* x, RiderScope* scope, Runs* r) {
  // Six pair entries of 32 bytes fill 0..191. Entry 1 starts at 32, so its distance lies at 36 and
  // its bearing at 40.
  for (uint32_t i = 0; i < 6; ++i) {
    RiderPairEntry& e = x->nearby.pair[i];
    const uint32_t b = 32 * i;
    r->add(&e.pair_active, b, 1);
    r->add(&e.other_is_human, b + 1, 1);
    // The five words cover b + 4 to b + 23 and end with the first half of values[1]. Its second
    // half goes to b + 28, after the byte at b + 24, so the two halves are not adjacent in the
    // image and need separate runs.
    words(r, b + 4, {&e.distance, &e.bearing, lo(&e.values[0]), lo(&e.values[0]) + 4, lo(&e.values[1])});
    r->add(&e.zero, b + 24, 1);
    r->add(lo(&e.values[1]) + 4, b + 28, 4);
  }
  RiderGroundValues& g = x->ground;
  words(r, 192, {&g.speed_ratio, &g.slope_angle, &g.ground_height, &g.along_force, &g.words[0], &g.words[1]});
  r->add(&g.sound_cue, 216, 1);
  words(r, 220, {&g.push_factor, &g.push_enable, &g.second_timer});
  r->add(&g.free_flight, 232, 1);
  vectors(r, 240, {&g.ground_normal, &g.previous_normal, &g.ground_forward, &g.ground_side});
  r->add(&g.board_detached, 304, 1);
  vectors(r, 320, {&g.ground_vector, &g.smooth_normal, &g.contact_point, &g.velocity});
  RiderFrameVectors& f = x->frame;
  vectors(r, 384, {&f.pose[0], &f.pose[1], &f.pose[2], &f.pose[3], &f.orientation});
  // Channel k lies at 464 + 12 * k, so channel 1 is at 476. Raising the channel count past 19
  // would run into surface_flags at 692.
  for (uint32_t k = 0; k < RIDER_APPROACH_CHANNELS; ++k) r->add(&g.approach[k], 464 + 12 * k, 12);
  r->add(&g.surface_flags, 692, 2);
  // This byte comes from the rider's scope and not from the rider record, which is why the scope
  // has to be passed in. It sits between the two bytes of surface_flags and the words at 696.
  r->add(&scope->motion_flag, 694, 1);
  words(r, 696, {&g.sink_ratio, &g.impact_speed, &g.last_brake, &g.last_steer, &g.max_speed, &g.boost_time_left,
                 &g.punch_charge, &g.trick_meter_level, &g.boost_gauge, &g.speed_cap, &g.heading_pull});
  r->add(&g.stance, 740, 1);
  words(r, 744, {&g.speed_approach, &g.layer_blend, &g.chatter, &g.skid_angle, &g.boost_mode});
  r->add(&g.travel_stance, 764, 1);
  r->add(&g.anim_flag, 765, 1);
  words(r, 768, {&g.ground_state, &g.surface_index, &g.effect_variant});
  r->add(&f.axis_x, 784, 16);
  words(r, 800, {&g.surface_word, &g.relation, &g.last_checkpoint, &g.rank, &g.contact_timer, &g.start_delay});
  // Eight vectors fill 832..959 and meet the motion words at 960 without a gap, so another vector
  // cannot be added here without moving what follows.
  vectors(r, 832, {&f.axis_y, &f.axis_z, &f.position_row, &f.air_up, &f.board_position, &f.board_orientation,
                   &x->position.bounds.position, &x->position.bounds.collision_reference});
  RiderMotion& m = x->motion;
  words(r, 960, {&m.time_scale, &m.grind_style, &m.handplant_phase});
  r->add(&g.grounded, 972, 1);
  vectors(r, 976, {&m.press_dir, &m.ground_velocity, &m.damped_motion});
  words(r, 1024, {&m.shock[0], &m.shock[1], &m.grind_flag});
  words(r, 1056, {&m.finish_time, &m.finish_base});
  RiderPathState& p = x->path;
  r->add(&p.path_point, 1072, 16);
  words(r, 1088, {&p.remaining, &p.remaining_previous, &p.path_distance, &p.path_distance_previous});
  r->add(&g.disqualified, 1104, 1);
  r->add(&p.path_offset, 1108, 4);
  vectors(r, 1120, {&p.path_ahead, &p.path_ahead_copy, &g.rail_point});
  words(r, 1168, {&p.path_heading, &p.progress_mark, &m.path_marker_count, &m.alert_level, &g.bob_value,
                  &g.bob_output, &g.chatter_target});
  for (uint32_t k = 0; k < RIDER_PATH_MARKERS; ++k) r->add(&p.markers[k], 1196 + 16 * k, 16);
  words(r, 1388, {&x->pace.pace[0], &x->pace.pace[1], &x->pace.pace_mode});
  r->add(&g.full_physics, 1400, 1);
  r->add(&g.rail_on_rider, 1401, 1);
  words(r, 1404, {&x->pace.rival_mark, &x->pace.rival_index});
  r->add(x->select.contact_ids, 1412, 4 * RIDER_CONTACT_IDS);
}

// ---- the rider's parts ----

struct Parts {
  RiderControl* control;
  AnimPlayer* player;
  ModelInstance* model;
  AirborneMotion* airborne;
  TrickFeedback* feedback;
};

// Collects the parts and proves that they belong together before anything is transferred. The
// output is cleared first but may be partly filled on failure, so its members may be used only
// when the result is 0.
int parts_of(Rider* x, Parts* out) {
  *out = Parts{};
  RiderControl* c = static_cast<RiderControl*>(x->attached.control);
  // The control must point back to this rider; otherwise the load would write into another rider's
  // parts.
  if (!c || c->rider != x) return ZARN_ENODATA;
  out->control = c;
  out->player = static_cast<AnimPlayer*>(c->anim_player);
  out->model = c->model;
  out->airborne = c->airborne_motion;
  out->feedback = static_cast<TrickFeedback*>(x->attached.trick_feedback);
  // The player must drive the very model instance the control holds, because the clips are
  // restored through the player and the bone poses through the model, and the two have to describe
  // the same skeleton.
  if (!out->player || !out->model || !out->player->model || out->player->model->instance != out->model)
    return ZARN_ENODATA;
  if (!out->airborne || !out->feedback || out->feedback->rider != x) return ZARN_ENODATA;
  return 0;
}

// The visuals count as ready only when the build phase equals the final step count exactly.
int effects_ready(const Rider* x) { return x->visuals.visual_build_phase == RIDER_VISUAL_STEPS; }

// ---- the animation player ----

void header_runs(AnimPlayer* p, Runs* r) {
  r->add(&p->current[0], 0, 16);
  r->add(&p->current[4], 16, 8);
  r->add(&p->mirror, 24, 1);
  r->add(&p->speed, 28, 4);
  r->add(&p->mask, 32, 8);
  r->add(&p->rig, 48, 32);
}

// The clip record is packed without alignment: three instances of 28 bytes start at 4, 32 and 60
// and end at 88, and later words begin at odd offsets such as 121 and 133. The last run ends at
// 176. Links, markers and the marker count are not part of it and are handled by the save and load
// loops.
void clip_runs(AnimNode* n, Runs* r) {
  r->add(&n->id, 0, 4);
  for (uint32_t k = 0; k < 3; ++k) {
    AnimInstance& i = n->instances[k];
    const uint32_t b = 4 + 28 * k;
    words(r, b, {&i.time, &i.rate, &i.duration, &i.weight, &i.location});
    r->add(&i.active, b + 20, 1);
    r->add(&i.looping, b + 24, 4);
  }
  r->add(n->root_offset, 88, 16);
  r->add(n->root_orientation, 104, 16);
  r->add(&n->remove_when_faded, 120, 1);
  r->add(&n->weight, 121, 4);
  r->add(&n->fired, 125, 8);
  words(r, 133, {&n->fade_in, &n->fade_out, &n->target, &n->blend_left});
  r->add(&n->wrapped, 149, 1);
  words(r, 150, {&n->speed, &n->priority});
  r->add(&n->fired_frame, 158, 8);
  r->add(&n->mask, 166, 8);
  r->add(&n->just_started, 174, 1);
  r->add(&n->mirror, 175, 1);
}

void marker_runs(AnimMarker* m, Runs* r) {
  r->add(&m->index, 0, 4);
  r->add(&m->end, 4, 1);
  r->add(&m->time, 8, 4);
}

// Bytes left to read, used to judge counts before allocating for them. It is 0 for a stream
// without data or a read position, and also when the position is at or past the end, so the
// subtraction cannot wrap.
uint64_t remaining(const SnapshotStream* s) {
  if (!s->data || !s->read_pos) return 0;
  const uint8_t* end = s->data + s->used;
  return s->read_pos < end ? (uint64_t)(end - s->read_pos) : 0;
}

int write_u32(SnapshotStream* s, uint32_t v) {
  uint8_t b[4];
  store_le32(b, v);
  return snapshot_stream_write(s, b, 4);
}
int read_u32(SnapshotStream* s, uint32_t* v) {
  uint8_t b[4];
  int rc = snapshot_stream_read(s, b, 4);
  // The output is written only on success, so callers keep their own initial value when the read
  // fails.
  if (rc == 0) *v = load_le32(b);
  return rc;
}

// Drops the layer's nodes from the head. The load appends from head and counts up from count, so
// both must be cleared before it starts.
void layer_empty(AnimLayer* layer) {
  while (layer->head && anim_layer_remove(layer, layer->head)) {
  }
  layer->head = nullptr;
  layer->count = 0;
}

// ---- the modes images ----

void modes_runs(Rider* x, RiderControl* c, Runs* r) {
  // The running base b marks the start of a group, and the number noted above each group is its
  // size. The one-byte group puts every later group on an odd or otherwise unaligned base: 8, 32,
  // 33, 97, 177 and so on, up to an end at 653. Changing a group's size moves everything behind
  // it.
  RiderModeState& m = x->mode;
  r->add(&m.mode, 0, 4);
  r->add(&m.submode, 4, 4);
  uint32_t b = 8;
  // 24
  r->add(&c->glance_words[0], b, 8);
  r->add(&c->uber_grind_index, b + 8, 4);
  r->add(&c->ollie_held, b + 12, 1);
  r->add(&c->glance_words[1], b + 16, 8);
  b += 24;
  // 1
  r->add(&m.tumble_launch, b, 1);
  b += 1;
  // 64
  r->add(&m.tumble_airborne, b, 4);
  r->add(&c->landed_flag, b + 4, 1);
  vectors(r, b + 16, {&m.board_points[0], &m.board_points[1], &m.board_velocity});
  b += 64;
  // 80
  r->add(&m.board_spin, b, 16);
  words(r, b + 16, {&m.crash_phase, &m.crash_recovery, &m.rail_spin, &m.uber_grind_button_previous});
  r->add(&m.takeoff_pending, b + 32, 1);
  r->add(&m.uber_grind_phase, b + 36, 4);
  r->add(&m.tumble_spin, b + 48, 16);
  r->add(&m.uber_grind, b + 64, 4);
  b += 80;
  // 160
  for (uint32_t k = 0; k < 8; ++k) r->add(m.rail + 16 * k, b + 16 * k, 16);
  words(r, b + 128, {&m.recovery_phase, &m.reset_fade, &m.reset_cause, &m.spin_phase});
  r->add(&m.press_enabled, b + 144, 1);
  r->add(&m.trick_hold, b + 145, 1);
  b += 160;
  // 20
  r->add(c->board_contact_vector, b, 16);
  r->add(&c->board_contact, b + 16, 1);
  b += 20;
  // 16
  r->add(&c->glance_words[2], b, 8);
  r->add(&c->from_handplant, b + 8, 1);
  r->add(&c->fade_on_stop, b + 9, 1);
  r->add(&c->landing_tick, b + 12, 4);
  b += 16;
  // 88: the jump record
  RiderJumpBlock& j = c->jump;
  words(r, b, {&j.active, &j.trick, &j.kind, &j.word3});
  // Each pointer names the first of two neighbouring floats, and the 8-byte run takes both. The
  // six pairs fill b + 16 to b + 63, so rotation_mix follows at b + 64.
  const float* pairs[6] = {&j.flip_target, &j.flip_done, &j.spin_total, &j.spin_step, &j.words12[0], &j.spin_rate};
  for (uint32_t k = 0; k < 6; ++k) r->add(pairs[k], b + 16 + 8 * k, 8);
  r->add(&j.rotation_mix, b + 64, 4);
  r->add(&c->impact_pending, b + 68, 1);
  // The three words of words19 go to b + 72, b + 76 and b + 80, with best behind them at b + 84,
  // the same order as in the jump record.
  r->add(&j.words19[0], b + 72, 8);
  r->add(&j.words19[2], b + 80, 4);
  r->add(&j.best, b + 84, 4);
  b += 88;
  // 20
  r->add(c->board_contact_point, b, 16);
  r->add(&c->takeoff_tick, b + 16, 4);
  b += 20;
  // 8
  r->add(m.handplant_trick, b, 8);
  b += 8;
  // 128
  r->add(&c->handplant_hold, b, 4);
  r->add(&c->wipeout_anchors[0], b + 16, 32);
  r->add(&c->wipeout_anchors[1], b + 48, 32);
  r->add(&c->wipeout_stage, b + 80, 4);
  r->add(&c->shake_enabled, b + 84, 1);
  r->add(c->impact_vector, b + 96, 16);
  r->add(&c->recover_meter, b + 112, 4);
  b += 128;
  // 8
  r->add(&m.landing_hold, b, 1);
  r->add(&m.held_trick, b + 4, 4);
  b += 8;
  // 4
  r->add(&m.air_spin_state, b, 4);
  b += 4;
  // 16
  r->add(m.air_spin_goal, b, 8);
  r->add(&c->air_flags[0], b + 8, 1);
  r->add(&c->air_flags[1], b + 9, 1);
  r->add(&c->air_trick, b + 12, 4);
  b += 16;
  // 8
  r->add(m.air_spin_angles, b, 8);
}

// The jump record's float pairs are adjacent words.
static_assert(offsetof(RiderJumpBlock, flip_done) == offsetof(RiderJumpBlock, flip_target) + 8 &&
                  offsetof(RiderJumpBlock, spin_rate) == offsetof(RiderJumpBlock, words12) + 8 &&
                  offsetof(RiderJumpBlock, words19) + 12 == offsetof(RiderJumpBlock, best),
              "the jump record's pairs");

// ---- surface hints ----

uint32_t no_object_id(void*, RaceSession*, const void*) { return 0xFFFFFFFFu; }
// The head is cleared as well, because the load tests both the object and its list head before
// linking a hint.
void* no_object(void*, RaceSession*, uint32_t, SurfaceHint*** head) {
  *head = nullptr;
  return nullptr;
}
// With this default a hint that has a patch cannot be saved and gives ZARN_ENODATA, while a load
// restores the cells and values without linking any object.
const RiderHintWorld kNoHintWorld = {nullptr, no_object_id, no_object};
// Never null, so the save and load call through it without a check.
const RiderHintWorld* g_hint_world = &kNoHintWorld;

// Both hints must exist, and the session and its context must point at each other, before an
// object lookup makes sense. A context with closing[1] set gives ZARN_EBUSY. Callers run this
// before they touch the stream.
int hints_of(Rider* x, SurfaceHint** out) {
  out[0] = static_cast<SurfaceHint*>(x->attached.surface_hints[0]);
  out[1] = static_cast<SurfaceHint*>(x->attached.surface_hints[1]);
  if (!out[0] || !out[1]) return ZARN_ENODATA;
  RaceSession* s = x->links.race_session;
  if (!s || !s->context || s->context->session_link != s) return ZARN_ENODATA;
  return s->context->closing[1] ? ZARN_EBUSY : 0;
}

RiderFinishFn g_finish = rider_restore_finish;

}  // namespace

RiderFinishFn rider_restore_finish_install(RiderFinishFn fn) {
  RiderFinishFn before = g_finish;
  // Null puts the default back, so g_finish can always be called. The previous function is
  // returned so that the caller can reinstate it later.
  g_finish = fn ? fn : rider_restore_finish;
  return before;
}

int rider_prefix_transfer(Rider* x, SnapshotStream* s, int load) {
  if (!x || !s) return ZARN_EINVAL;
  RiderScope* scope = nullptr;
  int rc = rider_scope_get(x, &scope);
  if (rc != 0) return rc;
  uint8_t image[RIDER_IMAGE_SIZE];
  if (!load) {
    rc = rider_image_transfer(x, scope, image, 0);
    return rc ? rc : snapshot_stream_write(s, image, sizeof image);
  }
  // The whole image is read into the local buffer before any field is written, so a short or
  // failing read leaves the rider as it was.
  rc = snapshot_stream_read(s, image, sizeof image);
  return rc ? rc : rider_image_transfer(x, scope, image, 1);
}

// Goes through the installed function, whereas calling rider_restore_finish directly bypasses a
// replacement.
int rider_restore_finish_run(Rider* x) { return g_finish(x); }

// Mode 0 saves the fields into the image, 1 loads them from it, and 2 writes the presence mask,
// with 1 in each byte that a field covers.
int rider_image_transfer(Rider* x, RiderScope* scope, uint8_t* image, int mode) {
  if (!x || !scope || !image || mode < 0 || mode > 2) return ZARN_EINVAL;
  Runs r;
  image_runs(x, scope, &r);
  if (!r.ok()) return ZARN_EINVAL;
  // Bytes between the runs, such as 2 and 3 of the first pair entry, would otherwise hold leftover
  // stack data from the caller's buffer. Clearing them keeps saved images repeatable and makes
  // gaps read 0 in the mask.
  if (mode != 1) memset(image, 0, RIDER_IMAGE_SIZE);
  for (uint32_t i = 0; i < r.n; ++i) {
    const StateSlice& c = r.s[i];
    if (mode == 0) memcpy(image + c.offset, c.address, c.length);
    else if (mode == 1) memcpy(c.address, image + c.offset, c.length);
    else memset(image + c.offset, 1, c.length);
  }
  return 0;
}

// Writes the header, then for each layer a node count followed by its nodes, each as a clip
// record, a marker count and the markers. anim_player_load reads in exactly this order, so the two
// must change together.
int anim_player_save(AnimPlayer* p, SnapshotStream* s) {
  if (!p || !s) return ZARN_EINVAL;
  if (!p->model) return ZARN_EINVAL;
  Runs h;
  header_runs(p, &h);
  int rc = runs_transfer(s, 0, ANIM_HEADER_SIZE, h);
  for (uint32_t l = 0; rc == 0 && l < ANIM_LAYERS; ++l) {
    uint32_t count = 0;
    // Counts by walking the list itself, so the number written always matches the records that
    // follow.
    for (AnimNode* n = p->layers[l].head; n; n = n->next) ++count;
    rc = write_u32(s, count);
    for (AnimNode* n = p->layers[l].head; rc == 0 && n; n = n->next) {
      Runs c;
      clip_runs(n, &c);
      rc = runs_transfer(s, 0, ANIM_CLIP_RECORD_SIZE, c);
      if (rc == 0) rc = write_u32(s, n->marker_count);
      for (uint32_t k = 0; rc == 0 && k < n->marker_count; ++k) {
        Runs m;
        marker_runs(&n->markers[k], &m);
        rc = runs_transfer(s, 0, ANIM_SUB_ITEM_SIZE, m);
      }
    }
  }
  return rc;
}

int anim_player_load(AnimPlayer* p, SnapshotStream* s) {
  if (!p || !s) return ZARN_EINVAL;
  if (!p->model) return ZARN_EINVAL;
  // The old nodes go before anything is read, so a failed load does not bring them back: the
  // player is left with whatever had been read up to the error.
  for (AnimLayer& l : p->layers) layer_empty(&l);
  Runs h;
  header_runs(p, &h);
  int rc = runs_transfer(s, 1, ANIM_HEADER_SIZE, h);
  for (uint32_t l = 0; rc == 0 && l < ANIM_LAYERS; ++l) {
    AnimLayer& layer = p->layers[l];
    uint32_t count = 0;
    rc = read_u32(s, &count);
    // Points at the link to fill next, first the head and then each node's next, so the nodes keep
    // their saved order.
    AnimNode** tail = &layer.head;
    for (uint32_t i = 0; rc == 0 && i < count; ++i) {
      // A count the stream cannot hold ends here, before anything is allocated for it.
      if (remaining(s) < ANIM_CLIP_RECORD_SIZE + 4) {
        rc = ZARN_ENODATA;
        break;
      }
      // Zeroed memory matters here: next, markers and marker_count are not in the clip record and
      // must start out empty.
      AnimNode* n = static_cast<AnimNode*>(calloc(1, sizeof(AnimNode)));
      if (!n) {
        rc = ZARN_ENOMEM;
        break;
      }
      *tail = n;
      // The node is linked and counted before its record is read. If a later step fails, the layer
      // already owns it and the next layer_empty can remove it.
      tail = &n->next;
      ++layer.count;
      Runs c;
      clip_runs(n, &c);
      rc = runs_transfer(s, 1, ANIM_CLIP_RECORD_SIZE, c);
      uint32_t markers = 0;
      if (rc == 0) rc = read_u32(s, &markers);
      if (rc != 0) break;
      // The product is taken in 64 bits, because a large count from the stream could wrap in 32
      // bits and pass as a small size.
      if ((uint64_t)markers * ANIM_SUB_ITEM_SIZE > remaining(s)) {
        rc = ZARN_ENODATA;
        break;
      }
      if (markers) {
        n->markers = static_cast<AnimMarker*>(calloc(markers, sizeof(AnimMarker)));
        if (!n->markers) {
          rc = ZARN_ENOMEM;
          break;
        }
      }
      for (uint32_t k = 0; rc == 0 && k < markers; ++k) {
        Runs m;
        marker_runs(&n->markers[k], &m);
        rc = runs_transfer(s, 1, ANIM_SUB_ITEM_SIZE, m);
        // The count grows with each marker that was really read, so after a failure it never
        // includes an unread one.
        if (rc == 0) n->marker_count = k + 1;
      }
    }
  }
  return rc;
}

namespace {

void feedback_runs(TrickFeedback* t, Runs* r) {
  // The image is packed: three bytes, then twenty words from 3 to 82, then hold_active at 83.
  // Thirteen words from 92 end at 144, and the ten recent ids from 156 end at 236.
  r->add(&t->switch_stance, 0, 1);
  r->add(&t->alt_names, 1, 1);
  r->add(&t->late, 2, 1);
  words(r, 3, {&t->from_rail, &t->from_press, &t->rail_kind, &t->press_kind, &t->points, &t->multiplier,
               &t->bonus, &t->rail_distance, &t->press_time, &t->air_time, &t->spin, &t->flip, &t->hold_rate,
               &t->hold_time, &t->hold_total, &t->hold_best, &t->basic_grabs, &t->tweaked_grabs, &t->uber_tricks,
               &t->boosted_uber_tricks});
  r->add(&t->hold_active, 83, 1);
  r->add(&t->active_ids, 84, 8);
  words(r, 92, {&t->grabs[0], &t->grabs[1], &t->grabs[2], &t->stall_time, &t->stall_kind, &t->rail_tricks,
                &t->handplant_time, &t->handplant_kind, &t->handplants, &t->milestone_bonus, &t->recent_next,
                &t->combo_count, &t->combo_total});
  words(r, 144, {&t->combo_timer, &t->speed_smoothed, &t->score_scale});
  for (uint32_t k = 0; k < 10; ++k) r->add(&t->recent_ids[k], 156 + 8 * k, 8);
  r->add(&t->carried_score, 236, 4);
  // The run statistics' named words fill 240..407 in their own order.
  r->add(&t->stats, 240, 168);
  r->add(&t->attack_hits, 408, 4);
}

}  // namespace

int trick_feedback_transfer(SnapshotStream* s, TrickFeedback* t, int load) {
  if (!s || !t) return ZARN_EINVAL;
  if (!load) {
    Runs r;
    feedback_runs(t, &r);
    return runs_transfer(s, 0, TRICK_FEEDBACK_IMAGE_SIZE, r);
  }
  // Loads into a copy, so an error partway leaves the live object unchanged.
  TrickFeedback copy = *t;
  Runs r;
  feedback_runs(&copy, &r);
  int rc = runs_transfer(s, 1, TRICK_FEEDBACK_IMAGE_SIZE, r);
  if (rc != 0) return rc;
  const size_t links = offsetof(TrickFeedback, stats);
  // Commits everything behind the 24 bytes of links; the live object's own links are not written.
  memcpy(reinterpret_cast<uint8_t*>(t) + links, reinterpret_cast<const uint8_t*>(&copy) + links,
         sizeof(TrickFeedback) - links);
  return 0;
}

namespace {

int bones_transfer(SnapshotStream* s, ModelInstance* m, int load) {
  // The bone count is not written to the stream. The model must have the same number of nodes on
  // load as on save, or every part after the bones would be read from the wrong place.
  const uint32_t n = m->node_count;
  if (n > RIDER_BONES_MAX) return ZARN_EOVERFLOW;
  // Missing pose arrays are accepted only for a model without nodes, where the loop does not run.
  if (n && (!m->local_position || !m->local_rotation)) return ZARN_EINVAL;
  int rc = 0;
  for (uint32_t i = 0; rc == 0 && i < n; ++i) {
    const StateSlice bone[2] = {{m->local_position[i], 0, 16}, {m->local_rotation[i], 16, 16}};
    rc = slice_transfer(s, load, RIDER_BONE_IMAGE_SIZE, bone, 2);
  }
  return rc;
}

int aux_transfer(SnapshotStream* s, Rider* x, int load) {
  if (!s || !x) return ZARN_EINVAL;
  Parts p;
  int rc = parts_of(x, &p);
  if (rc != 0) return rc;
  // bones_transfer makes the same check, but by then a load would already have emptied the
  // animation layers. Testing here refuses an oversized model while the player is still intact.
  if (p.model->node_count > RIDER_BONES_MAX) return ZARN_EOVERFLOW;
  // The order of the four parts is the stream's layout: player, bones, airborne motion, trick
  // feedback. The first error stops the chain, and on load the parts before it stay replaced.
  rc = load ? anim_player_load(p.player, s) : anim_player_save(p.player, s);
  if (rc == 0) rc = bones_transfer(s, p.model, load);
  if (rc == 0) rc = airborne_motion_transfer(s, p.airborne, load);
  if (rc == 0) rc = trick_feedback_transfer(s, p.feedback, load);
  return rc;
}

}  // namespace

int rider_aux_save(SnapshotStream* s, Rider* x) { return aux_transfer(s, x, 0); }
int rider_aux_load(SnapshotStream* s, Rider* x) { return aux_transfer(s, x, 1); }

const RiderHintWorld* rider_hint_world_install(const RiderHintWorld* table) {
  const RiderHintWorld* before = g_hint_world;
  g_hint_world = table ? table : &kNoHintWorld;
  return before;
}

int surface_hints_save(Rider* x, SnapshotStream* s) {
  if (!x || !s) return ZARN_EINVAL;
  SurfaceHint* hints[2];
  int rc = hints_of(x, hints);
  if (rc != 0) return rc;
  // Zeroed so that the bytes no field uses, such as 4..7 and 13..15, are written as 0.
  uint8_t image[2][SURFACE_HINT_IMAGE_SIZE] = {};
  RaceSession* session = x->links.race_session;
  for (uint32_t i = 0; i < 2; ++i) {
    const SurfaceHint* h = hints[i];
    uint32_t id = 0xFFFFFFFFu;
    if (h->patch) {
      // A pointer means nothing in a later session, so the object is stored by id. The id is
      // looked up again at once and must lead back to the same object; otherwise the save fails
      // rather than record a hint that would restore to something else.
      id = g_hint_world->object_id(g_hint_world->context, session, h->patch);
      SurfaceHint** head = nullptr;
      if (id == 0xFFFFFFFFu || g_hint_world->object_get(g_hint_world->context, session, id, &head) != h->patch)
        return ZARN_ENODATA;
    }
    store_le32(image[i], id);
    store_le16(image[i] + 8, (uint16_t)h->cell_a);
    store_le16(image[i] + 10, (uint16_t)h->cell_b);
    image[i][12] = (uint8_t)h->value2;
    store_le32(image[i] + 16, h->value1);
  }
  return snapshot_stream_write(s, image, sizeof image);
}

int surface_hints_load(Rider* x, SnapshotStream* s) {
  if (!x || !s) return ZARN_EINVAL;
  SurfaceHint* hints[2];
  int rc = hints_of(x, hints);
  if (rc != 0) return rc;
  uint8_t image[2][SURFACE_HINT_IMAGE_SIZE];
  // Both images are read before either hint is cleared, so a failed read changes nothing.
  rc = snapshot_stream_read(s, image, sizeof image);
  if (rc != 0) return rc;
  RaceSession* session = x->links.race_session;
  for (uint32_t i = 0; i < 2; ++i) {
    SurfaceHint* h = hints[i];
    surface_hint_clear(h);
    const uint32_t id = load_le32(image[i]);
    // The cells are signed and pass through 16 unsigned bits; the cast brings negatives back, so
    // 0xFFFF becomes -1.
    const int16_t a = (int16_t)load_le16(image[i] + 8), b = (int16_t)load_le16(image[i] + 10);
    const uint32_t value2 = image[i][12], value1 = load_le32(image[i] + 16);
    SurfaceHint** head = nullptr;
    void* object = id == 0xFFFFFFFFu ? nullptr : g_hint_world->object_get(g_hint_world->context, session, id, &head);
    if (object && head) {
      surface_hint_set(h, object, head, a, b, value1, value2);
    } else {
      // Without an object to link, the hint still gets its cells and values back.
      h->cell_a = a;
      h->cell_b = b;
      h->value1 = value1;
      h->value2 = value2;
    }
  }
  return 0;
}

// Writes nothing: it returns 0 once the rider's visual build is complete and ZARN_ENODATA before
// that.
int rider_effects_reset(Rider* x) {
  if (!x) return ZARN_EINVAL;
  return effects_ready(x) ? 0 : ZARN_ENODATA;
}

int rider_modes_transfer(SnapshotStream* s, Rider* x, int load) {
  if (!s || !x) return ZARN_EINVAL;
  RiderControl* c = static_cast<RiderControl*>(x->attached.control);
  // rider_physics_setup must have run and the visuals must be built before the modes can be
  // transferred in either direction.
  if (!x->physics_setup || !effects_ready(x) || !c || c->rider != x || !c->model) return ZARN_ENODATA;
  const AnimPlayer* p = static_cast<const AnimPlayer*>(c->anim_player);
  if (!p || !p->model || p->model->instance != c->model) return ZARN_ENODATA;
  Runs r;
  modes_runs(x, c, &r);
  // The mode and submode index the rider's step tables: an image naming neither a mode nor
  // a submode of this build is refused (34) and the rider keeps the two it had.
  const int32_t mode_before = x->mode.mode, submode_before = x->mode.submode;
  // Loading writes straight into the rider and its control. The last four bytes of the image are
  // left for trick_state, which is transferred separately below.
  int rc = runs_transfer(s, load, RIDER_MODES_SIZE - 4, r);
  if (rc == 0 && load &&
      (x->mode.mode < RIDER_MODE_GROUND || x->mode.mode > RIDER_MODE_INACTIVE || x->mode.submode < RIDER_SUB_CRUISE ||
       x->mode.submode > RIDER_SUB_IDLE)) {
    // Only these two are put back; the other fields already hold the loaded values, and
    // trick_state has not been read. A caller must not take this error to mean that the rider is
    // unchanged.
    x->mode.mode = mode_before;
    x->mode.submode = submode_before;
    return ZARN_ERANGE;
  }
  if (rc == 0 && load) rc = rider_effects_reset(x);
  if (rc != 0) return rc;
  // Comes last so that, on load, trick_state is replaced only after the mode check and the visuals
  // check have passed.
  const StateSlice last = {&x->mode.trick_state, 0, 4};
  return slice_transfer(s, load, 4, &last, 1);
}

int rider_restore_finish(Rider* x) {
  if (!x) return ZARN_EINVAL;
  Parts p;
  int rc = parts_of(x, &p);
  if (rc != 0) return rc;
  // The player is evaluated first so that the pose published below comes from the restored clips.
  const int status = anim_player_evaluate(p.player, 0);
  rc = anim_player_status(p.player, status, ZARN_EIO, ZARN_ENOTSUP);
  if (rc != 0) return rc;
  // A failed publish returns the model's own error when it recorded one, and ZARN_EIO when that is
  // zero, so a failure is never reported as 0.
  if (!model_instance_publish_pose(p.model)) return p.model->last_pose_error ? (int)p.model->last_pose_error : ZARN_EIO;
  return 0;
}

int rider_physics_setup(Rider* x) {
  if (!x) return ZARN_EINVAL;
  // Setup runs once per rider: a second call gives ZARN_EBUSY and leaves the current mode alone.
  if (x->physics_setup) return ZARN_EBUSY;
  x->physics_setup = 1;
  RiderControl* c = static_cast<RiderControl*>(x->attached.control);
  // The control is optional here, unlike in the transfers, so setup also works before one is
  // attached.
  if (c) c->control_error = 0;
  x->mode.placement_marker = 0;
  x->mode.trick_state = 0;
  x->mode.mode = 6;
  x->mode.submode = 14;
  x->physics_ready = 1;
  return 0;
}
