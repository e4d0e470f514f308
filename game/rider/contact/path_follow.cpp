/*
 * Keeps a rider's place on its course path and changes the path when it no longer suits. Each step
 * projects the rider onto the path from the stored search hint, samples a point further on, and
 * then tests for a re-choice. A re-choice replaces the path and its projection together, so the
 * heading computed last belongs to whichever path was kept. The previous distance has to be saved
 * before the projection, since the fork test needs both ends of the movement.
 */
#include "game/rider/contact/path_follow.h"

#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/record/rider_record.h"
#include "game/world/course_paths.h"
#include "host/common/status.h"
#include "host/float/float_math.h"

namespace {

float dot4(const float a[4], const float b[4]) { return (a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3]); }

float distance_squared(const float a[4], const float b[4]) {
  const float d[4] = {a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]};
  return dot4(d, d);
}

bool greater(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }
bool less(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }

// The look-ahead distance of the game module the step runs in, null without one.
const GameModule* module_of(const RiderStepContext* c) {
  if (!c || !c->context) return nullptr;
  return c->context->module;
}

// The nearest point on the rider's path from its hint, and the point a look-ahead on.
int path_nearest(Rider* rider, const CoursePath* path, float look) {
  RiderPathState* p = &rider->path;
  CoursePathCursor cursor;
  // The search works on a cursor copy, so a failed search leaves the rider's hint as it was. The
  // hint is written back on success to start the next search from there.
  memcpy(cursor.start, p->path_hint.point, sizeof cursor.start);
  cursor.distance = p->path_hint.distance;
  cursor.segment = p->path_hint.segment;
  float lateral = 0.0f, along = 0.0f, point[4];
  int rc = course_path_nearest_find(path, rider->position.bounds.position.v, point, &cursor, &lateral, &along);
  if (rc != ZARN_OK) return rc;
  memcpy(p->path_hint.point, cursor.start, sizeof p->path_hint.point);
  p->path_hint.distance = cursor.distance;
  p->path_hint.segment = cursor.segment;
  memcpy(p->path_point.v, point, sizeof point);
  p->path_distance = along;
  p->path_offset = lateral;
  uint32_t inside = 0;
  // A failure here returns with the nearest point, distance and hint already updated, but with the
  // look-ahead copy still old.
  rc = course_path_point_at(path, along + look, p->path_ahead.v, &inside);
  if (rc != ZARN_OK) return rc;
  memcpy(p->path_ahead_copy.v, p->path_ahead.v, sizeof p->path_ahead_copy.v);
  return ZARN_OK;
}

}  // namespace

int path_marker_crossed(const CoursePath* path, float from, float to) {
  if (!path || !path->events) return 0;
  for (uint32_t i = 0; i < path->event_count; ++i) {
    const CoursePathEvent& e = path->events[i];
    if (e.kind != PATH_MARKER_FORK_A && e.kind != PATH_MARKER_FORK_B) continue;
    // Two closed ranges meet when neither ends before the other starts. A marker at 100 to 110
    // counts for a move from 95 to 100, because touching is enough.
    if (!greater(e.start, to) && !less(e.end, from)) return 1;
  }
  return 0;
}

int rider_path_choose(Rider* rider, const RiderStepContext* context, uint8_t exclude_current) {
  const GameModule* module = module_of(context);
  if (!rider || !module || !context->world_path || !rider->path.path || !rider->links.controller)
    return ZARN_EINVAL;
  const RiderContactNeighbours* n = rider_contact_neighbours();
  uint8_t computer = 0;
  int rc = n->is_computer(n->context, rider, &computer);
  if (rc != ZARN_OK) return rc;
  const float look = module->tuning.ai_look_ahead;
  const float* position = rider->position.bounds.position.v;
  const float* v = rider->ground.velocity.v;
  // The look-ahead point: a standing rider looks from where it is.
  float ahead[4];
  memcpy(ahead, position, sizeof ahead);
  const float speed = float_sqrt(dot4(v, v));
  // Dividing by a zero speed is avoided here. At speed 30 with a look-ahead of 600, k is 20 and
  // the point lies 600 along the velocity.
  if (!x87_equal_f32(speed, 0.0f)) {
    const float k = look / speed;
    for (int i = 0; i < 4; ++i) ahead[i] = position[i] + v[i] * k;
  }
  const CoursePath* candidates[PATH_CANDIDATES] = {};
  uint32_t count = 0;
  rc = n->paths_near(n->context, context, ahead, candidates, PATH_CANDIDATES, &count);
  if (rc != ZARN_OK) return rc;
  if (count > PATH_CANDIDATES) count = PATH_CANDIDATES;
  const CoursePath* current = (const CoursePath*)rider->path.path;
  const CoursePath* kept = nullptr;
  // Computer riders take the highest speed target and others the lowest distance score, so the
  // starting values sit at opposite ends. Strict comparisons let the earlier candidate win a tie.
  float kept_value = computer ? -1.0f : 1.0e37f;
  for (uint32_t i = 0; i < count; ++i) {
    const CoursePath* c = candidates[i];
    if (!c) return ZARN_ENODATA;
    if (exclude_current && c == current) continue;
    if (c->segment_count == 0 || !c->segments) return ZARN_ENOTSUP;
    float projected[4], lateral = 0.0f, along = 0.0f;
    rc = course_path_project(c, ahead, projected, &lateral, 0, &along);
    if (rc != ZARN_OK) return rc;
    const float length = course_path_length(c);
    // Paths about to end are passed over: with a length of 1000, a projection at 801 is skipped
    // and one at 800 is still considered.
    if (greater(along, length - 200.0f)) continue;
    float further[4];
    uint32_t inside = 0;
    rc = course_path_point_at(c, along + look, further, &inside);
    if (rc != ZARN_OK) return rc;
    if (computer) {
      float value = 0.0f;
      rc = n->path_speed_target(n->context, rider, c, context, &value);
      if (rc != ZARN_OK) return rc;
      if (greater(value, kept_value)) {
        kept_value = value;
        kept = c;
      }
    } else {
      // The score adds how far the rider is from the path to how far the path strays from the
      // rider's course over the look-ahead, so a near path leading elsewhere scores badly.
      const float score = distance_squared(position, projected) + distance_squared(ahead, further);
      if (less(score, kept_value)) {
        kept_value = score;
        kept = c;
      }
    }
  }
  // With no usable candidate the rider stays on its current path, even when that path was
  // excluded.
  if (!kept || kept == current) return ZARN_OK;
  RiderPathState* p = &rider->path;
  p->path = kept;
  memset(&p->path_hint, 0, sizeof p->path_hint);
  // The old hint refers to the segments of another path, so it is discarded before the new path is
  // searched.
  p->path_hint.segment = -1;
  rc = path_nearest(rider, kept, look);
  if (rc != ZARN_OK) return rc;
  // Distances on two paths are not comparable; equal values keep the change from reading as
  // movement.
  p->path_distance_previous = p->path_distance;
  return ZARN_OK;
}

int rider_path_step(Rider* rider, const RiderStepContext* context) {
  const GameModule* module = module_of(context);
  if (!rider || !module || !context->session || !rider->path.path) return ZARN_EINVAL;
  RiderPathState* p = &rider->path;
  p->path_distance_previous = p->path_distance;
  const CoursePath* path = (const CoursePath*)p->path;
  int rc = path_nearest(rider, path, module->tuning.ai_look_ahead);
  if (rc != ZARN_OK) return rc;
  if (greater(p->remaining_previous, 0.0f)) {
    const uint32_t tick = race_session_tick_get(context->session);
    // Being over 500 off the path prompts a new choice only on every 60th tick; on other ticks the
    // end and fork tests below still apply.
    if (greater(p->path_offset, 500.0f) && tick % PATH_RECHOOSE_TICKS == 0)
      rc = rider_path_choose(rider, context, 0);
    else if (less(course_path_length(path) - 200.0f, p->path_distance))
      rc = rider_path_choose(rider, context, 1);
    else if (path_marker_crossed(path, p->path_distance_previous, p->path_distance))
      rc = rider_path_choose(rider, context, 0);
    if (rc != ZARN_OK) return rc;
  }
  p->path_heading = float_atan2(p->path_ahead.v[1] - p->path_point.v[1], p->path_ahead.v[0] - p->path_point.v[0]);
  return ZARN_OK;
}
