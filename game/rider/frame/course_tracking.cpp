/*
 * Takes each rider of a frame through contacts, position on the course path, checkpoint keys, path
 * switching, region markers and finish, once physics has completed. Progress is kept in the
 * session's CourseTrackingWords, so a step that reports busy is called again and resumes at the
 * same rider, state and marker. Calls to other systems go through replaceable tables of functions.
 * The first kept failure blocks further steps until the stop routine has released what was in
 * progress and cleared the words. The last part applies queued contacts of several riders in one
 * global order.
 */
#include "game/rider/frame/course_tracking.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/frame/physics_stage.h"
#include "game/rider/frame/stage_chain.h"
#include "game/rider/frame/stage_words.h"
#include "game/rider/record/frame_session.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/world/course_paths.h"
#include "host/common/status.h"
#include "host/float/float_math.h"

namespace {

// The first three defaults forward to working routines. The others mostly answer ZARN_ENOTSUP, so
// a step run on the default table ends with a kept error at its first contacts call.
int u_ctx(void*, RaceSession* s, RiderStepContext* out) { return race_session_step_context_get(s, out); }
int u_physics(void*, RaceSession* s, uint32_t* done) { return physics_stage_run(s, done); }
int u_physics_stop(void*, RaceSession* s, StepResult* out) { return player_frame_physics_stop(s, out); }
int u_contacts(void*, RaceSession*, Rider*, const RiderStepContext*) { return ZARN_ENOTSUP; }
int u_info(void*, RaceSession*, CourseInfo*) { return ZARN_ENOTSUP; }
int u_event(void*, RaceSession*, CourseEventInfo*) { return ZARN_ENOTSUP; }
int u_flag(void*, RaceSession*, uint8_t*) { return ZARN_ENOTSUP; }
int u_ready(void*, Rider*, int32_t*) { return ZARN_ENOTSUP; }
// The parsed course paths carry no key list.
int u_keys(void*, const CoursePath*, const CoursePathKey** keys, uint32_t* count) {
  *keys = nullptr;
  *count = 0;
  return ZARN_OK;
}
int u_near(void*, const RiderStepContext*, const float*, const CoursePath**, uint32_t*) { return ZARN_ENOTSUP; }
// A look-ahead of 0 makes a path switch probe at the rider's own position.
float u_look(void*, const RiderStepContext*) { return 0.0f; }
int u_rider_step(void*, Rider*, const RiderStepContext*) { return ZARN_ENOTSUP; }
int u_test(void*, RaceSession*, int32_t, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int u_module_sound(void*, RaceSession*, void** out) {
  *out = nullptr;
  return ZARN_ENOTSUP;
}
int u_hud(void*, Rider*, int32_t, float) { return ZARN_ENOTSUP; }
int u_rider(void*, Rider*) { return ZARN_ENOTSUP; }
int u_split(void*, RaceSession*, int32_t, int32_t) { return ZARN_ENOTSUP; }
int u_camera(void*, RaceSession*, int32_t, uint32_t) { return ZARN_ENOTSUP; }
int u_release(void*, RaceSession*, int32_t, StepResult*) { return ZARN_ENOTSUP; }
int u_sound(void*, Rider*, uint32_t*, uint32_t*) { return ZARN_ENOTSUP; }
int u_sound_stop(void*, Rider*, StepResult*) { return ZARN_ENOTSUP; }
int u_cue(void*, Rider*, uint32_t) { return ZARN_ENOTSUP; }
void u_publish(void*, Rider*) {}

// The entries are positional and must follow the member order of CourseTrackingOps. u_rider fills
// three slots of the same signature, so a mix-up among those would still compile.
const CourseTrackingOps kUnbuilt = {
    nullptr,  u_ctx,     u_physics,   u_physics_stop, u_contacts, u_info,   u_event,  u_flag,
    u_ready,  u_keys,    u_near,      u_look,         u_rider_step, u_test, u_hud,    u_module_sound,
    u_split,  u_rider,   u_rider,     u_camera,       u_release,  u_sound,  u_sound_stop, u_cue,
    u_rider,  u_publish,
};
// Not null at any time, because installing null puts the defaults back. Callers therefore call
// through it without a test.
const CourseTrackingOps* g_ops = &kUnbuilt;

int peek_unbuilt(void*, Rider*, PeekedContact*, uint8_t*) { return ZARN_ENOTSUP; }
int apply_unbuilt(void*, Rider*, const RiderStepContext*) { return ZARN_ENOTSUP; }
const OrderedContactOps kContactUnbuilt = {nullptr, peek_unbuilt, apply_unbuilt};
const OrderedContactOps* g_contact = &kContactUnbuilt;

// There is one set of words per session, not per rider, so per-rider fields have to be reset
// before the next rider starts.
CourseTrackingWords& words(RaceSession* s) { return rider_session_blocks(s)->tail.course; }

bool trace_on() { return getenv("ZARN_NATIVE_TEST_HUD47_FINISH_TRACE") != nullptr; }

// Every failure is kept but a plain 16 while the finish sound waits.
int keep(CourseTrackingWords& w, int rc) {
  if (rc == ZARN_OK) return rc;
  // In finish state 5 busy means that the finish sound is still playing, so the step must be free
  // to try again. Busy in another state is kept like a failure.
  if (rc == ZARN_EBUSY && w.finish_state == 5) return rc;
  // The first failure is held; later ones are returned but don't replace it.
  if (w.error == ZARN_OK) w.error = rc;
  return rc;
}

const CoursePath* path_of(const Rider* r) { return (const CoursePath*)r->path.course_path; }

// Projects the rider on the path and turns distance travelled into distance left: length 5000 with
// 1200 travelled leaves 3800. The search cursor is written back even on failure. The path must not
// be null.
int nearest(CourseTrackingWords& w, Rider* r) {
  CoursePathCursor cur;
  memcpy(&cur, &r->path.course_hint, sizeof cur);
  float point[4];
  int rc = course_path_nearest_find(path_of(r), r->position.bounds.position.v, point, &cur, &w.separation, &w.travelled);
  memcpy(&r->path.course_hint, &cur, sizeof cur);
  if (rc != ZARN_OK) return rc;
  w.previous_remaining = r->path.remaining_previous;
  r->path.remaining = course_path_track_length(path_of(r)) - w.travelled;
  return ZARN_OK;
}

// Differs from v >= 0 for NaN, which counts as not below zero here.
bool not_below_zero(float v) { return !(v < 0.0f); }

// Turns a slot that is not ready into ZARN_ENODATA, so callers have one result to test.
int data_ready(Rider* r) {
  int32_t ready = 0;
  int rc = g_ops->data_slot_ready(g_ops->context, r, &ready);
  if (rc != ZARN_OK) return rc;
  return ready ? ZARN_OK : ZARN_ENODATA;
}

int keys_step(RaceSession* s, CourseTrackingWords& w, Rider* r) {
  const CoursePath* path = path_of(r);
  const float cur = r->path.remaining;
  const float prev = w.previous_remaining;
  // Distance left falls as the rider advances, so this is standing still or going back. Markers
  // are then taken at the old best point and remaining_previous is left alone, so ground covered
  // twice doesn't pass its keys again.
  if (cur >= prev) {
    r->motion.path_marker_count = course_path_markers_between(path, prev, prev, r->path.markers);
  } else {
    const CoursePathKey* keys = nullptr;
    uint32_t n = 0;
    int rc = g_ops->path_keys(g_ops->context, path, &keys, &n);
    if (rc != ZARN_OK) return keep(w, rc);
    for (; keys && w.key_index < n; ++w.key_index) {
      const float key = keys[w.key_index].remaining;
      // A key counts when cur <= key < prev. With prev 900 and cur 850, a key at 900 is skipped,
      // 870 and 850 count, and 840 ends the loop and waits for a later frame. This relies on keys
      // being stored by falling distance.
      if (key == 0.0f || key < cur) break;
      if (key >= prev) continue;
      r->ground.last_checkpoint = r->ground.checkpoint_source;
      CourseInfo info = {};
      rc = g_ops->course_info(g_ops->context, s, &info);
      if (rc == ZARN_OK && !info.has_game_data) rc = ZARN_ENODATA;
      // Bit 1 of the data flags turns the checkpoint off, while last_checkpoint above is still
      // updated.
      if (rc == ZARN_OK && !(info.data_flags & 2u)) {
        rc = data_ready(r);
        if (rc == ZARN_OK && info.config3 == 1) rc = rider_checkpoint_pass(s, r, 0);
      }
      if (rc != ZARN_OK) return keep(w, rc);
    }
    r->motion.path_marker_count = course_path_markers_between(path, prev, cur, r->path.markers);
    // Just the rider's value moves on. w.previous_remaining keeps the old one, which the fork test
    // in switch_step still needs.
    r->path.remaining_previous = cur;
  }
  if (s->tick == 0 && trace_on()) {
    CourseInfo info = {};
    if (g_ops->course_info(g_ops->context, s, &info) == ZARN_OK && info.course_id == 11) {
      uint32_t finish = 0;
      for (uint32_t i = 0; i < r->motion.path_marker_count; ++i)
        if (r->path.markers[i].kind == (int32_t)PATH_MARKER_FINISH) ++finish;
      fprintf(stderr,
              "HUD47_COURSE_START player=%d game_state=%d length=%g previous=%g current=%g travelled=%g regions=%u "
              "finish_regions=%u\n",
              r->select.selection, info.game_state, (double)course_path_track_length(path), (double)prev,
              (double)cur, (double)w.travelled, r->motion.path_marker_count, finish);
    }
  }
  // After a switch this state runs a second time for the new path and then goes straight to the
  // markers, so a rider changes path at most once per step.
  w.state = w.after_switch ? COURSE_STATE_MARKERS : COURSE_STATE_SWITCH;
  w.after_switch = 0;
  return ZARN_OK;
}

int switch_step(RaceSession* s, CourseTrackingWords& w, Rider* r, const RiderStepContext* c) {
  // Set first, so that each early return below moves on to the markers; a real switch overrides
  // it.
  w.state = COURSE_STATE_MARKERS;
  if (!(r->path.remaining_previous > 0.0f)) return ZARN_OK;
  const CoursePath* path = path_of(r);
  // -1 means no reason to look, 0 lets the current path compete again, and 1 rules it out.
  int near_end = -1;
  // Being more than 500 off the path is tested on every 60th tick. With length 5000, travelling
  // beyond 4800 asks for another path. The third case is a fork crossed in this step.
  if (w.separation > 500.0f && s->tick % 60 == 0)
    near_end = 0;
  else if ((double)course_path_track_length(path) - 200.0 < (double)w.travelled)
    near_end = 1;
  else if (course_path_fork_between(path, w.previous_remaining, r->path.remaining) == 1)
    near_end = 0;
  if (near_end < 0) return ZARN_OK;
  int rc = course_path_switch(s, r, c, (uint32_t)near_end);
  if (rc != ZARN_OK) return keep(w, rc);
  if (path_of(r) == path) return ZARN_OK;
  // The cursor belongs to the old path. Clearing its segment makes the search start afresh, and
  // the key index is reset below for the same reason.
  r->path.course_hint.segment = -1;
  rc = nearest(w, r);
  if (rc != ZARN_OK) return keep(w, rc);
  w.key_index = 0;
  w.after_switch = 1;
  w.state = COURSE_STATE_KEYS;
  return ZARN_OK;
}

// Continues a finish already under way, or starts one for a rider who ran out of time or was
// disqualified. Finish regions are handled by the marker states instead.
int finish_test(RaceSession* s, CourseTrackingWords& w, Rider* r, const RiderStepContext* c) {
  int rc = ZARN_OK;
  if (w.finish_state != 0) {
    rc = rider_finish_step(s, r, c);
  } else if (!w.finish_flag && r->ground.racing && !not_below_zero(r->ground.contact_timer)) {
    // Reached just for a racing rider with a negative contact_timer. Finishing raises the timer to
    // 0, which keeps a finished rider out.
    CourseInfo info = {};
    rc = g_ops->course_info(g_ops->context, s, &info);
    if (rc == ZARN_OK && !info.has_game_data) rc = ZARN_ENODATA;
    if (rc == ZARN_OK) rc = data_ready(r);
    if (rc != ZARN_OK) return keep(w, rc);
    if (info.category == 4) return ZARN_OK;
    CourseEventInfo e = {};
    rc = g_ops->event_get(g_ops->context, s, &e);
    if (rc != ZARN_OK) return keep(w, rc);
    const float minutes = (float)e.elapsed * 0.016666668f;
    // The limit is elapsed rounded down to a multiple of 60: 3725 becomes 62 and then 3720, so a
    // race clock of 3721 is over it.
    const int64_t limit = 60 * (int64_t)(int32_t)minutes;
    const bool timeout = e.flag_a && !(info.data_flags & 2u) && (int64_t)s->race_clock > limit;
    const bool disq = !timeout && r->ground.disqualified == 1 && info.game_state == 4;
    if (timeout || disq) {
      if (trace_on()) {
        fprintf(stderr,
                "HUD47_FINISH_REASON reason=%s tick=%u state_ticks=%d manager_state=%d game_state=%d player=%d "
                "contact=%g disqualified=%u category=%d current=%d round=%d flag_a=%u elapsed=%d flags=%08x "
                "position=%g/%g/%g\n",
                timeout ? "timeout" : "disqualified", s->tick, (int32_t)s->race_clock, (int32_t)s->phase,
                info.game_state, r->select.selection, (double)r->ground.contact_timer,
                (unsigned)r->ground.disqualified, (int)info.category, e.current, e.round, (unsigned)e.flag_a,
                (int32_t)e.elapsed, info.data_flag_word, (double)r->position.bounds.position.v[0],
                (double)r->position.bounds.position.v[1], (double)r->position.bounds.position.v[2]);
      }
      // finish_flag outlives a busy return, so the cue below is still owed when the finish
      // completes in a later call.
      if (timeout) {
        r->ground.disqualified = 1;
        w.finish_flag = 1;
      }
      rc = rider_finish_step(s, r, c);
    }
  }
  if (rc != ZARN_OK) return keep(w, rc);
  // Reached once the finish has returned ZARN_OK. The flag is cleared before the result is tested,
  // so a failing cue is not played twice.
  if (w.finish_flag) {
    rc = g_ops->sound_cue(g_ops->context, r, 2);
    w.finish_flag = 0;
    if (rc != ZARN_OK) return keep(w, rc);
  }
  return ZARN_OK;
}

// Runs one rider through the states until COURSE_STATE_NEXT. The state is advanced after its work
// succeeds, so a return in between makes the next call repeat the step that didn't complete.
int track_rider(RaceSession* s, CourseTrackingWords& w, Rider* r, const RiderStepContext* c) {
  for (;;) {
    int rc = ZARN_OK;
    switch (w.state) {
      case COURSE_STATE_CONTACTS:
        rc = g_ops->contacts_apply(g_ops->context, s, r, c);
        if (rc != ZARN_OK) return keep(w, rc);
        w.state = COURSE_STATE_PATH;
        break;
      case COURSE_STATE_PATH:
        // A scope-driven rider skips path, keys, switching, markers and feedback, but still gets
        // path_step and the finish test.
        if (r->ground.scope_driven) {
          w.pending_count = 0;
          w.state = COURSE_STATE_PENDING;
          break;
        }
        if (r->motion.path_marker_count > RIDER_PATH_MARKERS) return keep(w, ZARN_ERANGE);
        // Saves the markers of the last step before keys_step overwrites the rider's list. The
        // count is checked first because it later bounds the loops over this array.
        memcpy(w.pending, r->path.markers, sizeof w.pending);
        w.pending_count = r->motion.path_marker_count;
        if (!path_of(r)) return keep(w, ZARN_ENODATA);
        rc = nearest(w, r);
        if (rc != ZARN_OK) return keep(w, rc);
        w.state = COURSE_STATE_KEYS;
        break;
      case COURSE_STATE_KEYS:
        rc = keys_step(s, w, r);
        if (rc != ZARN_OK) return rc;
        break;
      case COURSE_STATE_SWITCH:
        rc = switch_step(s, w, r, c);
        if (rc != ZARN_OK) return rc;
        break;
      case COURSE_STATE_MARKERS:
        for (; w.marker_index < r->motion.path_marker_count; ++w.marker_index) {
          const RiderPathMarker& m = r->path.markers[w.marker_index];
          // Strikes one saved marker for each current one, leaving those the rider is no longer
          // in. During a finish the strike is skipped: the marker was matched before the busy
          // return, and a second pass could strike an equal entry that should stay.
          if (w.finish_state == 0) {
            for (uint32_t i = 0; i < w.pending_count; ++i) {
              if (w.pending[i].kind == m.kind && w.pending[i].value == m.value) {
                w.pending[i].kind = 0;
                break;
              }
            }
          }
          rc = course_region_enter(s, r, &m, c);
          if (rc != ZARN_OK) return keep(w, rc);
        }
        // The next state uses the same index for the saved list, so it has to start from 0.
        w.marker_index = 0;
        w.state = COURSE_STATE_PENDING;
        break;
      case COURSE_STATE_PENDING:
        for (; w.marker_index < w.pending_count; ++w.marker_index) {
          // Kind 0 marks an entry already dealt with as a current marker. The rest are entered
          // once more, so a region left during this step still gets its call.
          if (w.pending[w.marker_index].kind == 0) continue;
          rc = course_region_enter(s, r, &w.pending[w.marker_index], c);
          if (rc != ZARN_OK) return keep(w, rc);
        }
        rc = g_ops->path_step(g_ops->context, r, c);
        if (rc != ZARN_OK) return keep(w, rc);
        w.marker_index = 0;
        w.state = COURSE_STATE_FINISH;
        break;
      case COURSE_STATE_FINISH:
        rc = finish_test(s, w, r, c);
        // finish_test has already kept its failure, so it is not passed to keep again.
        if (rc != ZARN_OK) return rc;
        w.state = COURSE_STATE_FEEDBACK;
        break;
      case COURSE_STATE_FEEDBACK:
        if (!r->ground.scope_driven) {
          rc = g_ops->feedback_step(g_ops->context, r);
          if (rc != ZARN_OK) return keep(w, rc);
        }
        w.state = COURSE_STATE_NEXT;
        break;
      default:
        return ZARN_OK;
    }
  }
}

// True when the split frame has reached stage 3 with its post part started and no physics step is
// left open.
bool frame_split_ready(RaceSession* s) {
  const PlayerFrameState& f = s->player_frame;
  return f.active && f.split && f.post_started && f.stage == 3 && physics_step_record(s)->state == PHYSICS_STEP_IDLE;
}

using stage_words::merge;

}  // namespace

const CourseTrackingOps* course_tracking_ops_unbuilt(void) { return &kUnbuilt; }
const CourseTrackingOps* course_tracking_ops(void) { return g_ops; }
// Returns the previous table so that the caller can put it back. The pointer itself is stored, so
// the table must outlive its use here.
const CourseTrackingOps* course_tracking_ops_install(const CourseTrackingOps* ops) {
  const CourseTrackingOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

// The finish distance counts as the length where one is set; otherwise the whole path does.
float course_path_track_length(const CoursePath* path) {
  if (!path) return 0.0f;
  return path->finish > 0.0f ? path->finish : course_path_length(path);
}

namespace {
// Gathers events overlapping c..d in path order, both ends included: for 100..120 an event at
// 120..150 is taken. A reversed range gives none, and output stops at RIDER_PATH_MARKERS entries,
// the room out must have.
uint32_t collect(const CoursePath* path, float c, float d, RiderPathMarker* out) {
  uint32_t n = 0;
  if (!path || d < c) return 0;
  for (uint32_t i = 0; i < path->event_count && n < RIDER_PATH_MARKERS; ++i) {
    const CoursePathEvent& e = path->events[i];
    if (e.start <= d && c <= e.end) out[n++] = {e.kind, (float)e.value, e.start, e.end};
  }
  return n;
}
}  // namespace

// a and b are distances left, with a the larger. With length 5000, 900 and 850 become the stretch
// 4100..4150.
uint32_t course_path_markers_between(const CoursePath* path, float a, float b, RiderPathMarker* out) {
  if (!path || !out) return 0;
  const float len = course_path_track_length(path);
  return collect(path, len - a, len - b, out);
}

// Takes distances from the start of the path, with no conversion, so here a must be the smaller.
uint32_t ai_path_collect_points(const CoursePath* path, float a, float b, RiderPathMarker* out) {
  if (!out) return 0;
  return collect(path, a, b, out);
}

int course_path_fork_between(const CoursePath* path, float a, float b) {
  if (!path) return 0;
  const float len = course_path_track_length(path);
  // A negative distance left stands for an open end: a then means the start, and b the end of the
  // whole path, even beyond the finish.
  const float c = a >= 0.0f ? len - a : 0.0f;
  const float d = b >= 0.0f ? len - b : course_path_length(path);
  for (uint32_t i = 0; i < path->event_count; ++i) {
    const CoursePathEvent& e = path->events[i];
    if ((e.kind == (int32_t)PATH_MARKER_FORK_A || e.kind == (int32_t)PATH_MARKER_FORK_B) && e.start <= d &&
        c <= e.end)
      return 1;
  }
  return 0;
}

// Picks the cheapest of up to three nearby paths for a point ahead of the rider. With no candidate
// the current path stays, and a failure also leaves it unchanged. The caller must reset the cursor
// and measure again when the path has changed.
int course_path_switch(RaceSession*, Rider* r, const RiderStepContext* c, uint32_t near_end) {
  if (!r || !c) return ZARN_EINVAL;
  const CoursePath* current = path_of(r);
  if (!current) return ZARN_ENODATA;
  const float look = g_ops->lookahead(g_ops->context, c);
  const float* v = r->ground.velocity.v;
  const float* pos = r->position.bounds.position.v;
  const float speed = float_sqrt((v[0] * v[0] + v[1] * v[1]) + (v[2] * v[2]));
  float probe[4] = {pos[0], pos[1], pos[2], pos[3]};
  // The probe lies look units ahead along the velocity; at rest it is the rider's position, which
  // avoids dividing by zero.
  if (speed != 0.0f) {
    const float t = look / speed;
    for (int i = 0; i < 3; ++i) probe[i] = pos[i] + v[i] * t;
  }
  const CoursePath* near[3] = {};
  uint32_t n = 0;
  int rc = g_ops->paths_near(g_ops->context, c, probe, near, &n);
  if (rc != ZARN_OK) return rc;
  const CoursePath* best = current;
  float best_cost = 1e37f;
  for (uint32_t i = 0; i < n && i < 3; ++i) {
    const CoursePath* p = near[i];
    if (!p) return ZARN_ENODATA;
    if (near_end && p == current) continue;
    float point[4], lateral = 0.0f, along = 0.0f;
    rc = course_path_project(p, probe, point, &lateral, 0, &along);
    if (rc != ZARN_OK) return rc;
    if (p == current) {
      // Compares the travelled distance on record with the projected one. With 1200 against 1300
      // and look 40, the gap of 100 exceeds 80, so the cursor is treated as lost.
      const float gap = (course_path_track_length(p) - r->path.remaining) - along;
      if ((gap < 0.0f ? -gap : gap) > 2.0f * look) r->path.course_hint.segment = -1;
    }
    float q[4];
    uint32_t inside = 0;
    rc = course_path_point_at(p, along + look, q, &inside);
    if (rc != ZARN_OK) return rc;
    float cost = 0.0f;
    // The cost adds two squared distances: probe to a path point look units further on, and rider
    // to the probe's projection. The second favours a path near the rider now, the first one that
    // also runs the same way.
    for (int k = 0; k < 4; ++k) {
      const float a = probe[k] - q[k];
      const float b = pos[k] - point[k];
      cost = cost + a * a + b * b;
    }
    // Strictly less, so the earlier candidate wins a tie.
    if (cost < best_cost) {
      best_cost = cost;
      best = p;
    }
  }
  r->path.course_path = best;
  return ZARN_OK;
}

int course_region_enter(RaceSession* s, Rider* r, const RiderPathMarker* m, const RiderStepContext* c) {
  if (!s || !r || !m) return ZARN_EINVAL;
  CourseTrackingWords& w = words(s);
  // A finish under way takes over whatever the marker is, since a retry comes back through the
  // same marker.
  if (w.finish_state != 0) return rider_finish_step(s, r, c);
  CourseInfo info = {};
  int rc = g_ops->course_info(g_ops->context, s, &info);
  if (rc != ZARN_OK) return rc;
  int32_t ready = 0;
  rc = g_ops->data_slot_ready(g_ops->context, r, &ready);
  if (rc != ZARN_OK) return rc;
  // Checked before the id is used as an index into course_kinds.
  if (info.course_id < 0 || info.course_id > 22) return ZARN_ERANGE;
  if (!info.course_kinds) return ZARN_ENODATA;
  const int32_t kind = info.course_kinds[info.course_id];
  // Categories below 4 may finish by region, and 5 and 6 ask the event flag. The course kind or
  // session_byte can allow it for the remaining ones and override a refusal.
  bool allowed = info.category < 4;
  if (info.category == 5 || info.category == 6) {
    uint8_t flag = 0;
    rc = g_ops->event_finish_flag(g_ops->context, s, &flag);
    if (rc != ZARN_OK) return rc;
    allowed = flag != 0;
  }
  if (kind == 1 || (kind >= 5 && kind <= 13) || info.session_byte) allowed = true;
  // The timer test lets a rider finish once: the finish raises a negative timer to 0.
  if (m->kind == (int32_t)PATH_MARKER_FINISH && allowed && !not_below_zero(r->ground.contact_timer)) {
    if (trace_on()) {
      const CoursePath* p = path_of(r);
      fprintf(stderr,
              "HUD47_FINISH_REASON reason=region tick=%u state_ticks=%d manager_state=%d game_state=%d player=%d "
              "contact=%g disqualified=%u course=%d id=%d category=%d session=%d kind=%d value=%d begin=%g end=%g "
              "path=%p length=%g previous=%g current=%g position=%g/%g/%g separation=%g travelled=%g\n",
              s->tick, (int32_t)s->race_clock, (int32_t)s->phase, info.game_state, r->select.selection,
              (double)r->ground.contact_timer, (unsigned)r->ground.disqualified, kind, info.course_id,
              (int)info.category, (int)info.session_byte, m->kind, (int32_t)m->value, (double)m->begin,
              (double)m->end, (const void*)p, (double)(p ? course_path_track_length(p) : 0.0f),
              (double)r->path.remaining_previous, (double)r->path.remaining, (double)r->position.bounds.position.v[0],
              (double)r->position.bounds.position.v[1], (double)r->position.bounds.position.v[2], (double)w.separation,
              (double)w.travelled);
    }
    return rider_finish_step(s, r, c);
  }
  if (m->kind == (int32_t)PATH_MARKER_SPLIT)
    return g_ops->split_record(g_ops->context, s, r->select.selection, (int32_t)m->value);
  return ZARN_OK;
}

// Works through the finish in numbered steps that fall through to each other. finish_state names
// the next step to run, so after a failure or a busy return the completed ones are not repeated.
int rider_finish_step(RaceSession* s, Rider* r, const RiderStepContext*) {
  if (!s || !r) return ZARN_EINVAL;
  CourseTrackingWords& w = words(s);
  if (w.finish_state >= COURSE_FINISH_STATES) return ZARN_EINVAL;
  int rc = ZARN_OK;
  switch (w.finish_state) {
    case 0:
      w.finish_state = 1;
      [[fallthrough]];
    case 1:
      rc = g_ops->finish_prepare(g_ops->context, r);
      if (rc != ZARN_OK) return rc;
      w.finish_state = 2;
      [[fallthrough]];
    case 2:
      // The time is taken before finish_commit, and a repeat of the commit doesn't take it again,
      // because the state has moved to 3 by then.
      r->motion.finish_time = r->motion.finish_base + s->race_clock;
      if (r->ground.contact_timer < 0.0f) r->ground.contact_timer = 0.0f;
      w.finish_state = 3;
      [[fallthrough]];
    case 3:
      rc = g_ops->finish_commit(g_ops->context, r);
      if (rc != ZARN_OK) return rc;
      w.finish_state = 4;
      [[fallthrough]];
    case 4:
      // Just player indexes 0 and 1 have a finish camera; other riders go straight to the sound.
      if (r->select.player_index == 0 || r->select.player_index == 1) {
        rc = g_ops->camera_finish(g_ops->context, s, r->select.player_index, s->tick);
        if (rc != ZARN_OK) return rc;
      }
      w.finish_state = 5;
      [[fallthrough]];
    case 5: {
      uint32_t done = 0, bound = 0;
      rc = g_ops->finish_sound(g_ops->context, r, &done, &bound);
      if (rc != ZARN_OK) {
        // An error with bound set is recorded, but the wait goes on until done; without it there
        // is nothing to wait for and the error returns at once.
        if (!bound) return rc;
        if (w.error == ZARN_OK) w.error = rc;
      }
      if (!done) return ZARN_EBUSY;
      w.finish_state = 6;
    }
      [[fallthrough]];
    default:
      if (r->ground.disqualified == 1) r->ground.disqualified_companion = 0;
      // Back to 0 so that the shared words are ready for the next rider's finish.
      w.finish_state = 0;
      return ZARN_OK;
  }
}

// Tests whether the rider has hit a checkpoint, shows the message for 2.5 and then plays the
// sound. A rider who isn't racing, or has no hit, is a success with no effect.
int rider_checkpoint_pass(RaceSession* s, Rider* r, int32_t argument) {
  if (!r || rider_check_self(r) != ZARN_OK || !r->attached.trick_feedback) return ZARN_EINVAL;
  if (!r->ground.racing) return ZARN_OK;
  if (!s || !s->context || !s->context->module) return ZARN_ENODATA;
  int32_t hit = 0;
  int rc = g_ops->checkpoint_test(g_ops->context, s, r->select.selection, argument, &hit);
  if (rc != ZARN_OK || !hit) return rc;
  rc = g_ops->hud_show(g_ops->context, r, 41, 2.5f);
  if (rc != ZARN_OK) return rc;
  // racing is read again because the calls above receive the rider and may have changed it.
  if (!r->ground.racing || !r->ground.checkpoint_sound) return ZARN_OK;
  void* sound = nullptr;
  rc = g_ops->module_sound(g_ops->context, s, &sound);
  if (rc != ZARN_OK) return rc;
  if (!sound) return ZARN_ENODATA;
  return rider_checkpoint_sound(sound, s, r);
}

namespace {
int cs_state(void*, void*, RaceSession*, CheckpointSoundState*) { return ZARN_ENOTSUP; }
int cs_lock(void*, void*) { return ZARN_ENOTSUP; }
void cs_unlock(void*, void*) {}
int cs_admit(void*, void*, uint32_t, uint32_t, uint8_t, Rider*, int32_t*) { return ZARN_ENOTSUP; }
int cs_request(void*, void*, uint32_t, const uint32_t*, uint32_t) { return ZARN_ENOTSUP; }
const CheckpointSoundOps kSoundUnbuilt = {nullptr, cs_state, cs_lock, cs_unlock, cs_admit, cs_request};
const CheckpointSoundOps* g_sound = &kSoundUnbuilt;
}  // namespace

const CheckpointSoundOps* checkpoint_sound_ops_unbuilt(void) { return &kSoundUnbuilt; }
const CheckpointSoundOps* checkpoint_sound_ops(void) { return g_sound; }
// Follows the same rule as the course table: null restores the defaults and the previous table is
// returned.
const CheckpointSoundOps* checkpoint_sound_ops_install(const CheckpointSoundOps* ops) {
  const CheckpointSoundOps* before = g_sound;
  g_sound = ops ? ops : &kSoundUnbuilt;
  return before;
}

int rider_checkpoint_sound(void* sound, RaceSession* s, Rider* r) {
  if (!sound || !r) return ZARN_EINVAL;
  CheckpointSoundState st = {};
  int rc = g_sound->state(g_sound->context, sound, s, &st);
  if (rc != ZARN_OK) return rc;
  // The state is tested before the lock is taken: an incomplete state, the wrong thread and a busy
  // system each get their own error.
  if (!st.complete) return ZARN_EINVAL;
  if (!st.owner_thread) return ZARN_EPERM;
  if (st.busy) return ZARN_EBUSY;
  // Zero level, or a rider who has finished, is a quiet success, not a failure.
  if (st.level == 0.0f || not_below_zero(r->ground.contact_timer)) return ZARN_OK;
  if (!s || !s->context || !s->context->module) return ZARN_ENODEV;
  if (st.focus_player >= 1 && st.focus_player <= 9) return ZARN_OK;
  rc = g_sound->lock(g_sound->context, sound);
  if (rc != ZARN_OK) return rc;
  int32_t admitted = 0;
  // Admission and request share one lock, so the answer still holds when the request is made. Past
  // this point each path must reach the unlock; a refused cue returns ZARN_OK.
  rc = g_sound->admit(g_sound->context, sound, CHECKPOINT_SPEECH_CUE, 0, 12, r, &admitted);
  if (rc == ZARN_OK && admitted) {
    const uint32_t words[1] = {1};
    rc = g_sound->request(g_sound->context, sound, CHECKPOINT_SPEECH_EVENT, words, 1);
  }
  g_sound->unlock(g_sound->context, sound);
  return rc;
}

// Runs or resumes the tracking of one frame. done becomes 1 once the whole rider list is through;
// ZARN_EBUSY asks for another call. With split set, physics is checked rather than run.
int course_tracking_step(RaceSession* s, uint32_t* done, uint32_t split) {
  if (done) *done = 0;
  if (!s || !done || !s->initialised) return ZARN_EINVAL;
  if (s->replay_state || race_session_is_busy(s)) return ZARN_EBUSY;
  CourseTrackingWords& w = words(s);
  // A kept failure is handed back before any work; course_tracking_stop clears it.
  if (w.error != ZARN_OK) return w.error;
  if (w.state == COURSE_STATE_IDLE) w.state = COURSE_STATE_PHYSICS;
  if (w.state == COURSE_STATE_PHYSICS) {
    if (!split) {
      uint32_t d = 0;
      int rc = g_ops->physics_run(g_ops->context, s, &d);
      // Physics that is not done but reports no error is turned into busy. Busy itself is not
      // kept, so the next call can continue.
      if (!d) {
        if (rc == ZARN_OK) return ZARN_EBUSY;
        if (rc != ZARN_EBUSY) keep(w, rc);
        return rc;
      }
      if (rc != ZARN_OK) return keep(w, rc);
    } else if (!frame_split_ready(s)) {
      return ZARN_EBUSY;
    }
    w.state = COURSE_STATE_CONTACTS;
    w.index = 0;
  }
  // The index lives in the words, so riders completed in an earlier call are not processed again.
  while (w.index < race_session_frame_rider_count(s)) {
    Rider* r = race_session_rider_at(s, w.index);
    if (!r || !race_session_rider_valid(s, w.index, r)) break;
    RiderStepContext c;
    memset(&c, 0, sizeof c);
    // The context is local and is fetched again for each rider and each resumed call, so it isn't
    // carried over from an earlier one.
    int rc = g_ops->step_context(g_ops->context, s, &c);
    if (rc != ZARN_OK) return keep(w, rc);
    rc = track_rider(s, w, r, &c);
    if (rc != ZARN_OK) return rc;
    // Published after the rider's states are through, so a busy return doesn't expose a
    // half-tracked rider.
    g_ops->position_publish(g_ops->context, r);
    ++w.index;
    // Resets the per-rider words; a left-over key or marker index would make the next rider skip
    // entries.
    w.state = COURSE_STATE_CONTACTS;
    w.pending_count = 0;
    w.marker_index = 0;
    w.key_index = 0;
  }
  w = {};
  *done = 1;
  return ZARN_OK;
}

int course_tracking_run(RaceSession* s, uint32_t* done) { return course_tracking_step(s, done, 0); }

int course_tracking_run_split(RaceSession* s, uint32_t* done) {
  if (done) *done = 0;
  if (!s || !done) return ZARN_EINVAL;
  // Only inside the executing player-frame entry of a split frame.
  if (!s->frame.frame_in_progress || !frame_split_ready(s) || physics_step_record(s)->running) return ZARN_EBUSY;
  return course_tracking_step(s, done, 1);
}

// Undoes a step in progress, in phases kept in the quiesce record. While a part is still closing
// it returns early with the result so far, and the next call continues at that phase.
int course_tracking_stop(RaceSession* s, StepResult* out) {
  if (out) *out = {};
  if (!s || !out) return ZARN_EINVAL;
  CourseTrackingWords& w = words(s);
  QuiesceRecord* q = stage_words::stop_begin(s, RACE_QUIESCE_COURSE_STOP, w.error);
  Rider* r = race_session_rider_at(s, w.index);
  if (q->phase == 0) {
    // State 4 is the camera step, which may have been started without completing, so the camera is
    // released before anything else.
    if (w.finish_state == 4) {
      if (!r) {
        if (!q->result.error2) q->result.error2 = ZARN_ENODATA;
      } else {
        StepResult sub = {};
        int rc = g_ops->camera_release(g_ops->context, s, r->select.player_index, &sub);
        merge(&q->result, sub);
        if (rc != ZARN_OK && !q->result.error2) q->result.error2 = rc;
        if (!sub.done && rc == ZARN_OK) {
          *out = q->result;
          return ZARN_EBUSY;
        }
      }
    }
    q->phase = 1;
  }
  if (q->phase == 1) {
    // State 5 may have left the finish sound running. A stop that isn't done leaves the phase at
    // 1, so it is asked again.
    if (w.finish_state == 5 && r) {
      StepResult sub = {};
      int rc = g_ops->finish_sound_stop(g_ops->context, r, &sub);
      merge(&q->result, sub);
      if (rc != ZARN_OK && rc != ZARN_EBUSY && !q->result.error2) q->result.error2 = rc;
      if (!sub.done) {
        *out = q->result;
        return rc != ZARN_OK ? rc : ZARN_EBUSY;
      }
    }
    // Cleared after camera and sound have let go, because both tests above read it.
    w.finish_state = 0;
    q->phase = 2;
  }
  StepResult sub = {};
  // Physics is stopped last, and the words are wiped after that has succeeded; wiping them earlier
  // would lose the index and error a repeated call needs.
  int rc = g_ops->physics_stop(g_ops->context, s, &sub);
  rc = stage_words::sub_stop(&q->result, sub, rc, out);
  if (rc != ZARN_OK) return rc;
  w = {};
  return stage_words::stop_finish(q, out);
}

namespace {
// Makes the current distance left the reference mark and forgets the last contact.
int progress_mark(void*, Rider* r) {
  if (!r || rider_check_self(r) != ZARN_OK) return ZARN_EINVAL;
  r->path.progress_mark = r->path.remaining;
  r->path.last_contact = -1;
  return ZARN_OK;
}
}  // namespace

// Sets a single entry and leaves the others in the table as they are.
void course_tracking_race_ops_fill(RaceSessionOps* ops) {
  if (ops) ops->rider_progress_mark = progress_mark;
}

// ---- ordered contact resolution ---------------------------------------------------------------------

const OrderedContactOps* ordered_contact_ops_unbuilt(void) { return &kContactUnbuilt; }
const OrderedContactOps* ordered_contact_ops(void) { return g_contact; }
const OrderedContactOps* ordered_contact_ops_install(const OrderedContactOps* ops) {
  const OrderedContactOps* before = g_contact;
  g_contact = ops ? ops : &kContactUnbuilt;
  return before;
}

// Finds the flagged contact with the lowest serial, then the lowest order, that is due before or
// at the given rider's turn. An out of -1 with ZARN_OK means nothing is due.
int contact_pick_earliest(const RaceSession* s, uint64_t serial, uint32_t order, const PeekedContact* contacts,
                          const uint8_t* flags, uint32_t count, int32_t* out) {
  if (out) *out = -1;
  if (!s || !contacts || !flags || !out || count > RACE_MAX_RIDERS || order >= count) return ZARN_EINVAL;
  for (uint32_t i = 0; i < count; ++i) {
    if (!flags[i]) continue;
    const PeekedContact& c = contacts[i];
    if (c.session != s || c.serial == 0 || c.order > 5) return ZARN_EINVAL;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!flags[i]) continue;
    // A serial above the last finished step belongs to physics still to come, so the whole pick
    // waits.
    if (contacts[i].serial > serial) return ZARN_EBUSY;
    // Two contacts with equal serial and order would have no defined sequence, so they are refused
    // rather than picked by position.
    for (uint32_t j = i + 1; j < count; ++j)
      if (flags[j] && contacts[j].serial == contacts[i].serial && contacts[j].order == contacts[i].order)
        return ZARN_EEXIST;
  }
  int32_t best = -1;
  for (uint32_t i = 0; i < count; ++i) {
    if (!flags[i]) continue;
    const PeekedContact& c = contacts[i];
    // Contacts of the current serial that belong to later riders wait for their own turn. For
    // serial 7 and order 1, (7, 2) is passed over, and (6, 3) is taken before (7, 0).
    if (c.serial == serial && c.order > order) continue;
    if (best < 0 || c.serial < contacts[best].serial ||
        (c.serial == contacts[best].serial && c.order < contacts[best].order))
      best = (int32_t)i;
  }
  *out = best;
  return ZARN_OK;
}

// Applies the earliest due contact over and over, whichever rider it belongs to, until none is due
// for this rider's turn. An older contact of another rider is thereby settled first.
int rider_contacts_resolve_ordered(RaceSession* s, Rider* rider, const RiderStepContext* step) {
  if (!s || !rider || !step || rider->links.race_session != s || step->session != s) return ZARN_EINVAL;
  const PhysicsStepRecord* rec = physics_step_record(s);
  // Contacts may be applied just between physics steps. The halted test also turns away a nested
  // call from inside apply.
  if (s->physics.halted || rec->state != PHYSICS_STEP_IDLE || rec->running ||
      s->quiesce[RACE_QUIESCE_PHYSICS_STOP].active)
    return ZARN_EBUSY;
  if (!s->physics.last_finished) return ZARN_ENODATA;
  const uint32_t count = race_session_frame_rider_count(s);
  if (count > RACE_MAX_RIDERS) return ZARN_ERANGE;
  // The rider's place in the frame list is its order; count means not found.
  uint32_t order = count;
  for (uint32_t i = 0; i < count; ++i)
    if (race_session_rider_at(s, i) == rider) order = i;
  if (order == count) return ZARN_ENODATA;
  // Held while contacts are read and applied. From here on the loop must leave by break, as a
  // return would keep physics halted.
  s->physics.halted = 1;
  int rc = ZARN_OK;
  for (;;) {
    // Read afresh each round, since applying a contact may change what is waiting. apply has to
    // use up its contact, or the same one would be picked again.
    PeekedContact peeked[RACE_MAX_RIDERS] = {};
    uint8_t flags[RACE_MAX_RIDERS] = {};
    Rider* riders[RACE_MAX_RIDERS] = {};
    for (uint32_t i = 0; i < count && rc == ZARN_OK; ++i) {
      riders[i] = race_session_rider_at(s, i);
      if (!riders[i] || !race_session_rider_valid(s, i, riders[i])) {
        rc = ZARN_NOT_NOW;
        break;
      }
      rc = g_contact->peek(g_contact->context, riders[i], &peeked[i], &flags[i]);
    }
    if (rc != ZARN_OK) break;
    int32_t pick = -1;
    rc = contact_pick_earliest(s, s->physics.last_finished_serial, order, peeked, flags, count, &pick);
    if (rc != ZARN_OK || pick < 0) break;
    rc = g_contact->apply(g_contact->context, riders[pick], step);
    if (rc != ZARN_OK) break;
  }
  s->physics.halted = 0;
  return rc;
}
