/*
 * Builds the riders and camera that one draw shows, either blended between two simulation steps or
 * taken from the riders' current poses. A caller first gathers the frame's inputs into a source
 * record; the sampling path then picks a time on the fixed clock, finds the camera, snapshot row
 * and pose pair for it, and blends each rider. The current-state path takes the live poses and, in
 * the event states, smooths them through a history of two halves kept in the scene state. Both
 * paths hand out a set only when it is complete, and free it on any failure after allocation. The
 * last-draw record and the anchor step decide whether an overlay frame may rejoin the sampled
 * draw.
 */
#include "scene/rider/rider_pose_frame.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "game/loop/sim_step.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/record/rider_record.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "host/runtime/trace_writer.h"
#include "scene/camera/camera_view.h"
#include "scene/effects/scene_state.h"

namespace {

// A time in nanoseconds times the step rate can pass 64 bits, so the row calculation multiplies in
// 128.
typedef unsigned __int128 u128;
const uint64_t kNs = 1000000000ull;
// The smoothing limit, truncated so that the weight stays within 1: 16666666 x 60 / 1e9 =
// 0.99999996.
const uint64_t kSmoothNs = 16666666ull;  // one 60 Hz frame
const uint32_t kRacePhase = 5;
const uint32_t kAirMode = 5;

// Folds a clock failure into 0, which earlier() reads as no deadline.
uint64_t clock_deadline(const FixedClock* clock) {
  uint64_t d = 0;
  return fixed_clock_next_deadline(clock, &d) == 0 ? d : 0;
}

// Zero stands for no time, so it must not win the comparison: (0, 500) gives 500, (300, 500) gives
// 300, and (0, 0) stays 0.
uint64_t earlier(uint64_t a, uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return a < b ? a : b;
}

// A deferral: the trace (overlay frames at 90 only) and 11. Fallback frames keep the wake
// the sample gave.
int defer(const RiderPoseFrameSource* src, uint32_t frame_source, uint64_t wake, uint64_t* out, uint32_t cause,
          int32_t rider) {
  scene_defer_trace(&src->gameplay, frame_source, wake, out, cause, rider);
  return ZARN_EAGAIN;
}

// A source with its own lookup replaces the default one entirely; otherwise the timeline comes
// from the rider's visuals, and is null when no rider is attached.
const PoseTimeline* timeline_of(const RiderPoseFrameSource* src, const RiderDrawRider* r) {
  if (src->timeline) return src->timeline(src->timeline_context, r);
  const Rider* rider = static_cast<const Rider*>(r->rider);
  return rider ? rider->visuals.pose_timeline : nullptr;
}

// Checks a roster rider and takes its model into entry i (120 unfit, 16 not retained).
int entry_take(RiderDrawSet* set, uint32_t i, RiderDrawRider* r) {
  if (r->state != (int32_t)RIDER_STATE_ACTIVE || r->reset || r->error || !r->model) return ZARN_ENODATA;
  // The hold is taken before anything is written, so a failed retain leaves the entry zeroed, with
  // no model recorded that the set does not hold.
  if (!model_handle_retain(r->model)) return ZARN_EBUSY;
  RiderDrawEntry* e = &set->entries[i];
  e->rider = r;
  e->model = r->model;
  e->generation = r->generation;
  e->second_box = r->second_box;
  return ZARN_OK;
}

// The token alone is not enough: the same pointer with another count is a different epoch.
bool same_epoch(const RiderLastDraw* last, const void* epoch, uint64_t count) {
  return last->epoch == epoch && last->epoch_count == count;
}

// The layout and lenses; the eye and orientation move with every step.
bool views_match(const CameraViewSnapshot* now, const CameraViewSnapshot* ref) {
  if (now->count != ref->count) return false;
  for (uint32_t v = 0; v < now->count && v < 2; v++) {
    if (now->source_kind[v] != ref->source_kind[v]) return false;
    if (memcmp(now->viewport[v], ref->viewport[v], sizeof now->viewport[v]) != 0) return false;
    const CameraViewParams& a = now->params[v];
    const CameraViewParams& b = ref->params[v];
    // The lens values are compared exactly, so the smallest change in one counts as a moved view.
    if (a.fov != b.fov || a.near_distance != b.near_distance || a.far_distance != b.far_distance ||
        a.fov_limit != b.fov_limit || a.plane_floor != b.plane_floor || a.far_limit != b.far_limit)
      return false;
  }
  return true;
}

// The node is zero-based. Callers holding one-based bone numbers, where 0 means none, subtract one
// first.
const ModelPose* bone_of(const PoseBuffer* p, uint32_t node) {
  return p && p->poses && node < p->node_count ? &p->poses[node] : nullptr;
}

void sample_traces(const RiderPoseFrameSource* src, const RiderDrawSet* set, uint32_t i, const PoseTimeline* tl,
                   const PoseTimelineEntry* older, const PoseTimelineEntry* newer, const FixedClockSample* cs) {
  if (!trace_switch_enabled()) return;
  const RiderDrawEntry* e = &set->entries[i];
  // The product is stored as a float before truncation, so an alpha of 0.25 is written as 250000.
  const uint32_t ppm = (uint32_t)x87_trunc64_f32(x87_store_f32(x87_mul(x87_load_f32(set->alpha), 1000000.0)));
  if (src->phase == kRacePhase) {
    const float* eye = set->camera.params[0].eye;
    trace_write_line(
        "NATIVE_RIDER_SAMPLE epoch=%llu physics=%u source=%u slot=%llu step=%llu alpha_ppm=%u index=%d "
        "rider=%.3f,%.3f,%.3f camera=%.3f,%.3f,%.3f\n",
        (unsigned long long)set->epoch_count, set->step_rate, set->source, (unsigned long long)cs->slot,
        (unsigned long long)set->pair_steps[0], ppm, (int)i, (double)e->header.position[0],
        (double)e->header.position[1], (double)e->header.position[2], (double)eye[0], (double)eye[1],
        (double)eye[2]);
  }
  // The air lines follow the first rider only, and only while either pose of the pair is in the
  // air mode or has a trick.
  if (i != 0) return;
  const PoseSample& o = older->physics;
  const PoseSample& n = newer->physics;
  if (o.submode != kAirMode && n.submode != kAirMode && o.trick == 0 && n.trick == 0) return;
  const uint32_t hip = n.reference_bone;
  const PoseBuffer* shown = e->pose;
  if (hip >= 1 && shown && hip <= shown->node_count) {
    const ModelPose* raw = bone_of(newer->pose, hip - 1);
    const ModelPose* now = bone_of(shown, hip - 1);
    if (raw && now) {
      trace_write_line("NATIVE_AIR_HIPS slot=%llu step=%llu raw=%.8g,%.8g,%.8g,%.8g shown=%.8g,%.8g,%.8g,%.8g\n",
                       (unsigned long long)cs->slot, (unsigned long long)newer->identity.step_number,
                       (double)raw->rotation[0], (double)raw->rotation[1], (double)raw->rotation[2],
                       (double)raw->rotation[3], (double)now->rotation[0], (double)now->rotation[1],
                       (double)now->rotation[2], (double)now->rotation[3]);
    }
  }
  const RiderDrawRider* r = e->rider;
  const ModelPose* board = r && r->board_node ? bone_of(shown, r->board_node - 1) : nullptr;
  // Without a board node the line still has all its columns, filled with zeros; its board=0 field
  // tells this from a board at the origin.
  static const float kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const float* xyz = board ? board->position : kZero;
  const float* quat = board ? board->rotation : kZero;
  trace_write_line(
      "NATIVE_AIR_SAMPLE epoch=%llu cut=%llu physics=%u source=%u slot=%llu step=%llu alpha_ppm=%u mode=%u clip=%u "
      "settle=%u stance=%u trick=%u board=%u xyz=%.9g,%.9g,%.9g quat=%.8g,%.8g,%.8g,%.8g\n",
      (unsigned long long)tl->stamp_count, (unsigned long long)tl->generation, set->step_rate, set->source,
      (unsigned long long)cs->slot, (unsigned long long)set->pair_steps[0], ppm, n.submode, n.animation, n.air_layer,
      n.stance, n.trick, board ? 1u : 0u, (double)xyz[0], (double)xyz[1], (double)xyz[2], (double)quat[0],
      (double)quat[1], (double)quat[2], (double)quat[3]);
}

// The per-rider part of the sample: 0, 11 deferred (the trace written), or a failure.
int sample_rider(const RiderPoseFrameSource* src, RiderDrawSet* set, uint32_t i, RiderDrawRider* r,
                 const RiderSnapshotFrame* frame, const FixedClockSample* cs, uint32_t frame_source,
                 uint64_t deadline, uint64_t* wake) {
  // The caller frees the whole set on any non-zero return, so a hold taken here is not undone in
  // this function.
  if (int rc = entry_take(set, i, r)) return rc;
  RiderDrawEntry* e = &set->entries[i];
  const PoseTimeline* tl = timeline_of(src, r);
  if (!tl || !tl->ready || !tl->instance) return ZARN_ENODATA;
  const uint64_t g = cs->completed;
  const uint64_t s = set->pair_steps[0];
  // Two steps past the pair the newest pose is one step too new.
  const bool late = g == s + 2;
  // The pair must be steps s and s + 1. With s = 10 and 11 completed steps, the previous and
  // current entries hold 10 and 11; with 12 completed, the current entry is step 12, so the older
  // and previous entries are used.
  const PoseTimelineEntry* older = &tl->entries[late ? POSE_OLDER : POSE_PREVIOUS];
  const PoseTimelineEntry* newer = &tl->entries[late ? POSE_PREVIOUS : POSE_CURRENT];
  if (!older->pose || !newer->pose || !tl->stamped)
    return defer(src, frame_source, deadline, wake, RIDER_CAUSE_POSE_PAIR, (int32_t)i);
  const RiderSampleGameplay& gp = src->gameplay;
  // The timeline must be stamped for this epoch and for the newest completed step, since the
  // choice of entries above counts back from that step.
  if (tl->stamp_token != gp.epoch || tl->stamp_count != gp.epoch_count || tl->stamp_step != g ||
      newer->identity.rate != gp.step_rate)
    return ZARN_NOT_NOW;
  // Confirms the chosen entries by their own step numbers. This also rejects a completed count
  // that is neither one nor two past the pair's first step.
  if (older->identity.step_number != s || newer->identity.step_number != s + 1) return ZARN_NOT_NOW;
  // The first rider sets the tick for the set and the others must match it, so one draw cannot mix
  // riders posed at different ticks.
  if (i == 0) {
    set->pose_word = newer->identity.tick;
  } else if (newer->identity.tick != set->pose_word) {
    return ZARN_NOT_NOW;
  }
  RiderDrawHeader a, b;
  rider_draw_header_of_entry(older, &a);
  rider_draw_header_of_entry(newer, &b);
  // The header and the pose are blended with the same alpha, which keeps a rider's position and
  // bounds in step with its bones.
  int rc = pose_interpolate(&a, &b, set->alpha, &e->header);
  if (rc == ZARN_EAGAIN) return defer(src, frame_source, deadline, wake, RIDER_CAUSE_RIDER, (int32_t)i);
  if (rc) return rc;
  rc = rider_model_pose_sample(tl, &older->identity, &newer->identity, tl->generation, set->alpha, &e->pose);
  if (rc == ZARN_EAGAIN) return defer(src, frame_source, 0, wake, RIDER_CAUSE_POSE_SAMPLE, (int32_t)i);
  if (rc) return rc;
  // The rider is checked against its entry after the pose is sampled and before the snapshot's
  // data is added.
  if ((rc = rider_draw_set_entry_check(set, i, r))) return rc;
  rc = rider_draw_set_entry_fill(set, i, &frame->entries[i]);
  if (rc == ZARN_EAGAIN) return defer(src, frame_source, 0, wake, RIDER_CAUSE_BOARD, (int32_t)i);
  if (rc) return rc;
  sample_traces(src, set, i, tl, older, newer, cs);
  return ZARN_OK;
}

// Releases a half's poses and clears it.
void half_release(RiderPoseHalf* h) {
  // Iterating by reference lets the release act on the half's own pointers. The clear that follows
  // also drops the model pointers, which the half does not hold.
  for (PoseBuffer*& p : h->poses)
    if (p) pose_buffer_release(&p);
  memset(h, 0, sizeof *h);
}

// A half may be used only for the same serial, event state, epoch, rider count and view key;
// otherwise the blend would join unrelated frames.
bool half_matches(const RiderPoseHalf* h, uint64_t serial, const RiderDrawSet* set, const RiderPoseFrameSource* src) {
  return h->serial == serial && h->event_state == set->event_state && h->count == set->count &&
         h->epoch == set->epoch && h->epoch_count == set->epoch_count &&
         memcmp(h->view_key, src->view_key, sizeof h->view_key) == 0;
}

// The pose between two halves' poses at weight w (the older itself at 0).
int half_pose_blend(PoseBuffer* older, PoseBuffer* newer, float w, PoseBuffer** out) {
  // At weight 0 the result is the older buffer with one more hold. Either way the caller owns one
  // hold on what it gets and releases it the same way.
  if (w == 0.0f) {
    if (!pose_buffer_retain(older)) return ZARN_EBUSY;
    *out = older;
    return ZARN_OK;
  }
  // The two instances exist only for this call and borrow the buffers without a hold; they dress
  // two bare poses in the form pose_blend takes.
  ModelInstance a = {};
  ModelInstance b = {};
  a.current = older;
  b.current = newer;
  memcpy(a.pose_key, older->scale, sizeof a.pose_key);
  memcpy(b.pose_key, newer->scale, sizeof b.pose_key);
  return pose_blend(&a, &b, w, out);
}

// Lets a builder free its set and return the code in one statement. The caller's slot is still
// null then, as it is written only on success.
int build_fail(RiderDrawSet** set, int rc) {
  rider_draw_set_free(set);
  return rc;
}

}  // namespace

// Converts a timeline entry into the header form that pose_interpolate takes. A null entry gives
// an all-zero header, whose valid word is 0.
void rider_draw_header_of_entry(const PoseTimelineEntry* en, RiderDrawHeader* out) {
  RiderDrawHeader h;
  memset(&h, 0, sizeof h);
  if (en) {
    memcpy(h.position, en->position, sizeof h.position);
    memcpy(h.orientation, en->orientation, sizeof h.orientation);
    // The up vector is read from elements 8 to 10 of the matrix built from the orientation, so it
    // always agrees with that orientation.
    float m[16];
    quat_pos_to_matrix(m, h.position, h.orientation);
    for (int k = 0; k < 3; k++) h.up[k] = m[8 + k];
    for (int k = 0; k < 3; k++) {
      // Turns the two corners into a centre and half size: corners at 2 and 6 give centre 4 and
      // half size 2.
      h.box_centre[k] = x87_expr_mul(x87_expr_add(en->bounds[0][k], en->bounds[1][k]), 0.5f);
      h.box_half[k] = x87_expr_mul(x87_expr_sub(en->bounds[1][k], en->bounds[0][k]), 0.5f);
    }
    memcpy(h.sphere, en->state, sizeof h.sphere);
    if (en->special_pose) {
      for (int k = 0; k < 3; k++) {
        h.box2_centre[k] = x87_expr_mul(x87_expr_add(en->special[0][k], en->special[1][k]), 0.5f);
        h.box2_half[k] = x87_expr_mul(x87_expr_sub(en->special[1][k], en->special[0][k]), 0.5f);
      }
    }
    h.second_box = en->special_pose ? 1u : 0u;
    h.valid = en->sampled ? 1u : 0u;
  }
  *out = h;
}

// Returns the address of the history pointer rather than the history, so that
// rider_pose_history_advance can create it and rider_pose_history_clear can null it.
void** rider_pose_history_slot(const GameplayContext* gameplay) {
  SceneGameplayState* st = scene_state_of(gameplay);
  return st ? &st->pose_history : nullptr;
}

int rider_pose_frame_source_of(GameplayContext* g, uint64_t now, RiderPoseFrameSource* out) {
  if (!g || !out) return ZARN_EINVAL;
  // Fields not set below stay zero, among them owner_thread, anchor_step, display_rate, serial and
  // event_state. The caller has to fill what its path needs: rider_pose_sample returns ZARN_EPERM
  // while owner_thread is zero.
  memset(out, 0, sizeof *out);
  RaceSession* s = &g->session;
  RiderSampleGameplay& gp = out->gameplay;
  gp.wake_record = scene_wake_record_of(g);
  gp.epoch = s->physics.step_token;
  gp.epoch_count = s->physics.step_count;
  gp.clock_start = s->staging.clock.start;
  gp.step = g->sim.committed;
  const RiderStepRows* rows = rider_step_rows(g);
  gp.history_count = rows ? rows->count : 0;
  // The newest step row, or 0 when there are no rows or the count is beyond the array.
  gp.row = rows && rows->count > 0 && rows->count <= RIDER_SNAPSHOT_STEP_ROWS ? rows->rows[rows->count - 1] : 0;
  gp.step_rate = g->sim.rate == SIM_RATE_FRAME ? SIM_RATE_FRAME : SIM_RATE_STEP;
  // Playback does not count as live stepping, so rider_snapshot_anchor_check returns 0 during it.
  gp.live_step = g->sim.active && !s->staging.playback ? 1u : 0u;
  gp.clock_linked = s->staging.clock.started ? 1u : 0u;
  const CameraViewSet* views = static_cast<const CameraViewSet*>(g->view_set);
  out->owner = views ? views->owner : g;
  out->busy = g->busy_word || g->transition_busy ? 1u : 0u;
  out->session_ready = s->initialised ? 1u : 0u;
  out->packet_prepared = g->sim.active ? 1u : 0u;
  out->packet_epoch = gp.epoch;
  out->packet_epoch_count = gp.epoch_count;
  out->session_step = s->physics.step_number;
  out->phase = s->phase;
  out->clock = &s->staging.clock;
  out->now = now;
  out->history = camera_view_history_of(g);
  out->views = views;
  RiderSnapshotSet** snaps = rider_snapshots_slot(g);
  out->snapshots = snaps ? *snaps : nullptr;
  const RiderSnapshotSource** link = rider_snapshot_source_slot(g);
  out->snapshot_source = link ? *link : nullptr;
  // Without a snapshot source the roster and draw context stay null, and both builders then return
  // ZARN_EINVAL.
  if (out->snapshot_source) {
    out->roster = out->snapshot_source->roster;
    out->context = const_cast<DrawContext*>(out->snapshot_source->context);
  }
  out->pose_history = rider_pose_history_slot(g);
  SceneGameplayState* st = scene_state_of(g);
  out->shown_step = st ? &st->shown_step : nullptr;
  out->held_shadows = rider_held_shadows_of(g);
  return ZARN_OK;
}

// Works in three stages: refuse or defer on the state of the clock and session, find the camera
// and snapshot row for the sampled time, then allocate and fill the set. Nothing is held before
// the allocation, so earlier returns need no cleanup. The draw rate is a over b frames a second.
int rider_pose_sample(const RiderPoseFrameSource* src, uint32_t a, uint32_t b, uint32_t frame_source,
                      RiderDrawSet** slot, uint64_t* wake) {
  if (!src || !slot || *slot || !wake || a == 0 || b == 0 || frame_source > 1) return ZARN_EINVAL;
  *wake = 0;
  if (!src->owner_thread) return ZARN_EPERM;
  const RiderSampleGameplay& gp = src->gameplay;
  // Preconditions.
  if (gp.history_count < 1 || gp.history_count > 3 || src->busy) return ZARN_EBUSY;
  if (src->session_error) return src->session_error;
  if (src->packet_error) return src->packet_error;
  if (!src->session_ready || src->packet_epoch != gp.epoch || src->packet_epoch_count != gp.epoch_count)
    return ZARN_NOT_NOW;
  const FixedClock* clock = src->clock;
  if (!clock || !src->roster || !src->history) return ZARN_EINVAL;
  // The clock must run at exactly the step rate and agree with both the committed step and the
  // session's step; otherwise the completed count would not name the poses in the timelines.
  if (!clock->started || clock->numerator != gp.step_rate || clock->denominator != 1 || clock->paused ||
      clock->completed != gp.step || clock->completed != src->session_step)
    return ZARN_NOT_NOW;
  const uint64_t deadline = clock_deadline(clock);
  FixedClockSample cs;
  int rc = fixed_clock_sample(clock, src->now, a, b, frame_source, &cs);
  if (rc == ZARN_EAGAIN) return defer(src, frame_source, deadline, wake, RIDER_CAUSE_PHYSICS_DUE, -1);
  if (rc) return rc;
  const RiderLastDraw* last = src->snapshots ? &src->snapshots->last_draw : nullptr;
  // The last draw's slot and anchor mean something only in the same epoch and at the same rate, as
  // slots are counted at that rate.
  const bool keys = last && same_epoch(last, gp.epoch, gp.epoch_count) && last->rate_a == a && last->rate_b == b;
  if (frame_source == RIDER_SET_SOURCE_OVERLAY && !src->holds_set) {
    // Rejoining the sampled draw: only at the anchor the last full frame recorded.
    if (!keys || last->anchor_row != gp.row || src->anchor_step == 0) return ZARN_EAGAIN;
    // The overlay needs a step past the anchor. With the anchor at 20, 20 completed steps defer to
    // the deadline, 21 and 22 go on, and 23 returns ZARN_EAGAIN with no wake time.
    if (src->anchor_step >= cs.completed)
      return defer(src, frame_source, deadline, wake, RIDER_CAUSE_ANCHOR, -1);
    if (cs.completed - src->anchor_step > 2) return ZARN_EAGAIN;
  }
  *wake = earlier(cs.wake, deadline);
  // A pair needs two finished steps.
  if (cs.completed <= 1) return defer(src, frame_source, 0, wake, RIDER_CAUSE_STARTUP, -1);
  if (cs.slot == 0) return defer(src, frame_source, 0, wake, RIDER_CAUSE_SLOT, -1);
  // An overlay frame does not draw a slot that was already shown; it waits for the sample's wake
  // time. The scene wake is scheduled only when the rate asked for is the display's own.
  if (frame_source == RIDER_SET_SOURCE_OVERLAY && keys && last->slot >= cs.slot) {
    if (a == gp.display_rate && b == 1) gameplay_scene_wake_schedule(&gp, cs.wake);
    return defer(src, frame_source, cs.wake, wake, RIDER_CAUSE_SLOT, -1);
  }
  RiderDrawRider* roster[RIDER_DRAW_MAX] = {};
  uint32_t count = 0;
  if ((rc = race_session_draw_roster(src->roster, roster, &count))) return rc;
  if (count == 0) return ZARN_ENODATA;
  // One scripted rider defers the whole frame, since the set is drawn as a unit.
  for (uint32_t i = 0; i < count; i++)
    if (roster[i]->scripted) return defer(src, frame_source, deadline, wake, RIDER_CAUSE_SCRIPT, (int32_t)i);

  uint64_t m = 0;
  // One time is chosen for the whole set. The camera is sampled at it, and the camera's tick and
  // fraction then fix the pose pair and alpha for every rider.
  if ((rc = rider_sample_pair_time(&cs, last, gp.epoch, gp.epoch_count, gp.step_rate, a, b, &m))) return rc;
  CameraViewSample cam;
  rc = camera_view_history_sample_tick(src->history, m, (int)frame_source, gp.step_rate, cs.completed,
                                       src->anchor_step, src->anchor_step ? src->anchor_row_time : 0, &cam);
  if (rc == ZARN_EAGAIN)
    return defer(src, frame_source, gp.history_count == 1 ? deadline : 0, wake, RIDER_CAUSE_CAMERA, -1);
  if (rc) return rc;
  // The row of the sampled step: tick k lies at ceil(k x 1e9 / R), so floor(t x R / 1e9) = k.
  const uint64_t row = (uint64_t)((u128)cam.time * gp.step_rate / kNs);
  // At 90 steps a second, tick 7 lies at 77777778 ns, and 77777778 x 90 / 1e9 floors back to 7.
  // The frame found must also cover the same number of riders in the same epoch, because entries
  // are matched by index.
  const RiderSnapshotFrame* frame = src->snapshots ? rider_snapshots_find_row(src->snapshots, row) : nullptr;
  if (!frame || frame->count != count || frame->epoch != gp.epoch || frame->epoch_count != gp.epoch_count)
    return defer(src, frame_source, 0, wake, RIDER_CAUSE_EFFECTS, -1);

  // Zeroed memory matters here: entries not yet reached hold null pointers if the set is freed
  // halfway.
  RiderDrawSet* set = static_cast<RiderDrawSet*>(calloc(1, sizeof(RiderDrawSet)));
  if (!set) return ZARN_ENOMEM;
  set->camera = cam.snapshot;
  // The reference is the view set as it stands now: the draw refuses the set once a view
  // moves from it.
  if (!src->views || camera_view_set_capture(src->views, &set->reference) != 0) {
    // A plain free is enough at this point, as the set has no model or pose yet. From the rider
    // loop on, build_fail must be used.
    free(set);
    return ZARN_NOT_NOW;
  }
  set->alpha = cam.fraction;
  set->owner = src->owner;
  set->context = src->context;
  set->row = gp.row;
  set->source = frame_source;
  set->clock_slot = cs.slot;
  set->clock_wake = cs.wake;
  set->pair_time = m;
  set->rate_a = a;
  set->rate_b = b;
  set->step = cs.completed;
  set->step_rate = gp.step_rate;
  // sample_rider looks for exactly these two steps in each timeline.
  set->pair_steps[0] = cam.tick;
  set->pair_steps[1] = cam.tick + 1;
  set->epoch = gp.epoch;
  set->epoch_count = gp.epoch_count;
  set->snapshots = src->snapshots;
  set->count = count;
  if (set->camera.count == 0) return build_fail(&set, ZARN_ENODATA);
  for (uint32_t i = 0; i < count; i++) {
    rc = sample_rider(src, set, i, roster[i], frame, &cs, frame_source, deadline, wake);
    if (rc) return build_fail(&set, rc);
  }
  CameraViewSnapshot checked;
  // Runs the check once on the finished set, so a set that its own source would refuse is not
  // handed out. The camera copy is not needed here.
  if ((rc = rider_draw_set_camera_check(set, src, &checked))) return build_fail(&set, rc);
  *slot = set;
  return ZARN_OK;
}

// Tells whether the set can still be drawn from this source, and gives its camera. That is the
// sampled camera, not the view captured below, which serves only for the comparison.
int rider_draw_set_camera_check(const RiderDrawSet* set, const RiderPoseFrameSource* src, CameraViewSnapshot* out) {
  if (!set || !src || !out) return ZARN_EINVAL;
  // A set is good for one use: once a view has been drawn or the set is latched, it is refused.
  if (set->drawn_mask != 0 || set->latched) return ZARN_NOT_NOW;
  if (set->context != src->context || set->row != src->gameplay.row) return ZARN_NOT_NOW;
  // A set built from current state does not depend on the snapshots, so only a sampled set must
  // still match them.
  if (!set->current_state && (!set->snapshots || set->snapshots != src->snapshots)) return ZARN_NOT_NOW;
  CameraViewSnapshot now;
  if (!src->views || camera_view_set_capture(src->views, &now) != 0) return ZARN_NOT_NOW;
  if (!views_match(&now, &set->reference)) return ZARN_NOT_NOW;
  *out = set->camera;
  return ZARN_OK;
}

// Returns 1 when the step just taken can serve as the anchor for later overlay frames, and records
// it as the last draw. Each failed condition returns 0 and leaves the record as it was.
int rider_snapshot_anchor_check(const RiderPoseFrameSource* src) {
  if (!src) return 0;
  const RiderSampleGameplay& gp = src->gameplay;
  if (!src->packet_prepared || gp.step_rate != 90 || !gp.live_step || src->holds_set) return 0;
  if (gp.row == 0 || src->anchor_step != gp.step) return 0;
  const CameraViewHistory* h = src->history;
  if (gp.history_count < 1 || gp.history_count > 3 || !h || h->count == 0 || h->count > CAMERA_VIEW_HISTORY_ENTRIES)
    return 0;
  uint64_t at = 0;
  if (camera_tick_time(src->anchor_step, 90, &at) != 0) return 0;
  // The newest camera row, the anchor's recorded time and the time computed for the anchor step
  // must be equal, so the camera and the step describe the same instant.
  if (h->times[h->count - 1] != src->anchor_row_time || src->anchor_row_time != at) return 0;
  const FixedClock* clock = src->clock;
  if (!gp.clock_linked || !clock || clock->completed != src->anchor_step) return 0;
  const RiderSnapshotFrame* frame = src->snapshots ? rider_snapshots_find_row(src->snapshots, src->anchor_step) : nullptr;
  if (!frame || frame->epoch != gp.epoch || frame->epoch_count != gp.epoch_count) return 0;
  FixedClockSample cs;
  if (gp.display_rate == 0 || fixed_clock_sample(clock, src->now, gp.display_rate, 1, 0, &cs) != 0) return 0;
  // The snapshots cannot be null here, since a frame was found in them. These fields are what
  // rider_pose_sample compares before it lets an overlay frame rejoin: epoch, rate, anchor row and
  // slot.
  RiderLastDraw* last = &src->snapshots->last_draw;
  last->epoch = gp.epoch;
  last->epoch_count = gp.epoch_count;
  last->slot = cs.slot;
  last->pair_time = 0;
  last->rate_a = gp.display_rate;
  last->rate_b = 1;
  last->anchor_row = gp.row;
  const uint64_t deadline = clock_deadline(clock);
  // Takes the later of the two times, unlike the sampling path, which takes the earlier. A missing
  // deadline is 0 and so loses to the sample's wake.
  gameplay_scene_wake_schedule(&gp, cs.wake > deadline ? cs.wake : deadline);
  return 1;
}

// Uses each rider's live pose with no time sampling, so the clock and snapshot history are not
// consulted. In event states 3 and 6 the result is then smoothed by rider_pose_history_advance.
int rider_draw_set_build_current(const RiderPoseFrameSource* src, uint32_t frame_source, RiderDrawSet** slot) {
  if (!src || !slot || *slot || frame_source > 1) return ZARN_EINVAL;
  const uint32_t es = src->event_state;
  bool allowed = false;
  // State 0 admits only an overlay frame during a hold with a held snapshot. States 3 and 6 need
  // the event phase and no hold, and an overlay frame there also needs the held snapshot. Any
  // other state is refused with ZARN_EBUSY.
  if (es == 0) {
    allowed = frame_source == RIDER_SET_SOURCE_OVERLAY && src->hold_flag && src->module_hold && src->held_snapshot;
  } else if (es == 3 || es == 6) {
    allowed = src->in_event_phase && !src->hold_flag &&
              (frame_source == RIDER_SET_SOURCE_FALLBACK || src->held_snapshot);
  }
  if (!allowed || src->busy) return ZARN_EBUSY;
  if (!src->roster || !src->snapshot_source) return ZARN_EINVAL;
  RiderDrawRider* roster[RIDER_DRAW_MAX] = {};
  uint32_t count = 0;
  if (int rc = race_session_draw_roster(src->roster, roster, &count)) return rc;
  if (count == 0) return ZARN_ENODATA;
  RiderDrawSet* set = static_cast<RiderDrawSet*>(calloc(1, sizeof(RiderDrawSet)));
  if (!set) return ZARN_ENOMEM;
  set->current_state = 1;
  set->source = frame_source;
  set->event_state = es;
  set->row = src->gameplay.row;
  set->context = src->context;
  set->owner = src->owner;
  set->epoch = src->gameplay.epoch;
  set->epoch_count = src->gameplay.epoch_count;
  set->step = src->gameplay.step;
  set->count = count;
  if (!src->views || camera_view_set_capture(src->views, &set->reference) != 0 || set->reference.count == 0)
    return build_fail(&set, ZARN_ENODATA);
  // Camera and reference start equal; only the history blend can move the camera away, while the
  // reference stays as the view to check against.
  set->camera = set->reference;
  for (uint32_t i = 0; i < count; i++) {
    RiderDrawRider* r = roster[i];
    if (int rc = entry_take(set, i, r)) return build_fail(&set, rc);
    RiderDrawEntry* e = &set->entries[i];
    const PoseTimeline* tl = timeline_of(src, r);
    PoseBuffer* pose = tl && tl->ready && tl->instance ? tl->instance->current : nullptr;
    // The set takes its own hold, so the pose stays valid if the instance moves on to another
    // buffer.
    if (!pose || !pose_buffer_retain(pose)) return build_fail(&set, ZARN_EAGAIN);
    e->pose = pose;
    rider_draw_header_fill(r, &e->header);
    if (int rc = rider_draw_set_entry_check(set, i, r)) return build_fail(&set, rc);
  }
  // This may replace the camera, headers and poses, so it comes before the entries are filled.
  if (es != 0) {
    if (int rc = rider_pose_history_advance(src, set)) return build_fail(&set, rc);
  }
  for (uint32_t i = 0; i < count; i++) {
    // The temporary is zeroed before the capture and released after the fill on every path,
    // including a failed capture.
    RiderSnapshotEntry tmp;
    memset(&tmp, 0, sizeof tmp);
    int rc = rider_snapshot_entry_capture(&tmp, roster[i], src->snapshot_source);
    if (rc == 0) rc = rider_draw_set_entry_fill(set, i, &tmp);
    rider_snapshot_entry_release(&tmp);
    if (rc) return build_fail(&set, rc);
  }
  *slot = set;
  return ZARN_OK;
}

// A fallback frame pushes the set as the newest half; an overlay frame only reads the halves.
// Then, if both halves are consecutive and recent enough, the set is moved to a point between
// them. ZARN_OK with an unchanged set means there was nothing suitable to blend.
int rider_pose_history_advance(const RiderPoseFrameSource* src, RiderDrawSet* set) {
  if (!src || !set || !src->pose_history) return ZARN_EINVAL;
  const uint64_t now = src->now;
  RiderPoseHistory* h = static_cast<RiderPoseHistory*>(*src->pose_history);
  const bool fallback = set->source == RIDER_SET_SOURCE_FALLBACK;
  if (!h) {
    // Only a fallback frame can start a history, since an overlay frame has no newer half to blend
    // towards.
    if (!fallback) return ZARN_NOT_NOW;
    h = static_cast<RiderPoseHistory*>(calloc(1, sizeof(RiderPoseHistory)));
    if (!h) return ZARN_ENOMEM;
    *src->pose_history = h;
  }
  RiderPoseHalf* older = &h->halves[0];
  RiderPoseHalf* newer = &h->halves[1];
  if (fallback) {
    if (set->count > RIDER_DRAW_MAX) return ZARN_EOVERFLOW;
    RiderPoseHalf fresh;
    memset(&fresh, 0, sizeof fresh);
    fresh.camera = set->reference;
    fresh.serial = src->serial;
    fresh.time = now;
    fresh.epoch = set->epoch;
    fresh.epoch_count = set->epoch_count;
    fresh.event_state = set->event_state;
    memcpy(fresh.view_key, src->view_key, sizeof fresh.view_key);
    for (uint32_t i = 0; i < set->count; i++) {
      const RiderDrawEntry* e = &set->entries[i];
      // The new half is built aside and the stored ones stay untouched until all holds are taken,
      // so a failure here loses only the new half.
      if (e->pose && !pose_buffer_retain(e->pose)) {
        half_release(&fresh);
        return ZARN_EBUSY;
      }
      fresh.poses[i] = e->pose;
      // The model is kept as a bare pointer, used only to check that a rider's model is the same
      // in both halves and the set.
      fresh.models[i] = e->model;
      fresh.headers[i] = e->header;
      fresh.count = i + 1;
    }
    fresh.count = set->count;
    // The oldest half must drop its poses before it is overwritten. The two copies after it move
    // the holds along with the pointers, so no further retain is needed.
    half_release(older);
    *older = *newer;
    *newer = fresh;
  }
  if (!half_matches(newer, src->serial, set, src) || now < newer->time) return ZARN_NOT_NOW;
  // The halves must come from consecutive serials, and serial 0 has no predecessor. Without a
  // match the set keeps its current poses.
  if (src->serial == 0 || !half_matches(older, src->serial - 1, set, src)) return ZARN_OK;
  const uint64_t e = now - newer->time;
  if (e > kSmoothNs) return ZARN_OK;
  // The weight runs from 0 to just under 1 over one 60 Hz frame: 8333333 ns gives 0.49999998. On
  // the fallback frame that pushed the half, the elapsed time is 0, so the older half is shown and
  // later overlay frames move towards the newer.
  const float w = x87_store_f32(x87_div((double)(e * 60), 1e9));
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float* base = src->history ? src->history->base_matrix : kIdentity;
  CameraViewSnapshot blended;
  int rc = camera_view_snapshot_blend(&older->camera, &newer->camera, base, w, &blended);
  // Views that cannot be blended are not an error; the set stays unsmoothed.
  if (rc == ZARN_NOT_NOW) return ZARN_OK;
  if (rc) return rc;
  // All riders are checked before the first is changed, so a mismatch cannot leave some riders
  // smoothed and others not.
  for (uint32_t i = 0; i < set->count; i++) {
    const RiderDrawEntry* en = &set->entries[i];
    if (en->pose != newer->poses[i] || en->model != newer->models[i] || en->model != older->models[i] ||
        !older->poses[i])
      return ZARN_OK;
  }
  for (uint32_t i = 0; i < set->count; i++) {
    RiderDrawEntry* en = &set->entries[i];
    RiderDrawHeader hd;
    if ((rc = pose_interpolate(&older->headers[i], &newer->headers[i], w, &hd))) return rc;
    en->header = hd;
    // When both halves share one buffer the entry already has the right pose, and only its header
    // needs blending.
    if (older->poses[i] != newer->poses[i]) {
      PoseBuffer* p = nullptr;
      if ((rc = half_pose_blend(older->poses[i], newer->poses[i], w, &p))) return rc;
      // The old pose is released only after the new one exists, so a failed blend leaves the entry
      // with a valid pose for the set's release.
      pose_buffer_release(&en->pose);
      en->pose = p;
    }
  }
  // The camera changes last, after every rider has been blended at the same weight.
  set->camera = blended;
  return ZARN_OK;
}

// Accepts a null slot or an empty one. Both halves drop their pose holds before the memory goes,
// and the slot is nulled so that a later fallback frame can start a new history.
void rider_pose_history_clear(void** slot) {
  if (!slot || !*slot) return;
  RiderPoseHistory* h = static_cast<RiderPoseHistory*>(*slot);
  half_release(&h->halves[0]);
  half_release(&h->halves[1]);
  free(h);
  *slot = nullptr;
}
