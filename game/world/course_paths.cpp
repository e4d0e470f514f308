/*
 * Reads course path data from a byte payload, answers geometric questions about it, and manages
 * the set that shares it with a race session. Parsing copies the payload into heap arrays of
 * lines, routes and records, where each record points at one line and one route. The queries walk
 * a path's segments from its start point, adding up lengths as they go. Installing a set swaps in
 * new data but keeps the old until each rider's tracker has been restarted, and that attach can
 * stop and resume. Detaching and destroying are refused while the set is in use.
 */
#include "game/world/course_paths.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "game/loop/race_session_ops.h"
#include "game/world/types/world_types.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

namespace {

const float kFar = 1e37f;
// How far past the remembered segment a hinted search goes on.
const float kWindow = 3000.0f;
const float kLookAhead = 50.0f;

struct Reader {
  const uint8_t* p;
  uint64_t left;
};

// A failed take consumes nothing and leaves out untouched.
bool take(Reader* r, void* out, uint64_t n) {
  if (r->left < n) return false;
  memcpy(out, r->p, n);
  r->p += n;
  r->left -= n;
  return true;
}

// A count of entries at least `least` bytes each: 132 above 2^31 - 1, 22 when they cannot
// fit what is left (checked before anything is allocated).
int count_read(Reader* r, uint64_t least, uint32_t* out) {
  if (!take(r, out, 4)) return ZARN_EINVAL;
  if (*out > INT32_MAX) return ZARN_EOVERFLOW;
  // Both factors are small enough for the 64-bit product not to wrap, so an oversized count is
  // caught here and not by a huge allocation.
  if ((uint64_t)*out * least > r->left) return ZARN_EINVAL;
  return 0;
}

// PATH_LEAST is the smallest path: three counts of 4 bytes plus 36 for the start and the two box
// corners, 48 in all. RECORD_BYTES leaves 40 - 16 = 24 bytes for a record's words.
enum : uint64_t { PATH_LEAST = 4 + 4 + 4 + 36, SEGMENT_BYTES = 16, EVENT_BYTES = 16, RECORD_BYTES = 40 };

// p must arrive zeroed. Counts are stored only after their array exists, so that
// course_path_data_free can clean up a path that failed halfway.
int path_read(Reader* r, bool line, CoursePath* p) {
  p->flags = line ? (uint32_t)COURSE_PATH_LINE_FLAGS : 0u;
  p->enable = 1;
  uint32_t properties = 0;
  // A property takes at least 8 bytes, its key and its size.
  int rc = count_read(r, 8, &properties);
  if (rc) return rc;
  for (uint32_t i = 0; i < properties; ++i) {
    int32_t key = 0;
    uint32_t size = 0;
    if (!take(r, &key, 4) || !take(r, &size, 4) || size > r->left) return ZARN_EINVAL;
    // Keys that do not apply to this sort of path leave slot null and are skipped by size. When a
    // key repeats, the last value wins.
    uint32_t* slot = nullptr;
    if (line && key == (int32_t)COURSE_PATH_KEY_FLAGS) slot = &p->flags;
    if (line && key == (int32_t)COURSE_PATH_KEY_ENABLE) slot = &p->enable;
    if (!line && key == (int32_t)COURSE_PATH_KEY_FINISH) slot = (uint32_t*)&p->finish;
    if (slot) {
      if (size < 4) return ZARN_EINVAL;
      // Only the first four bytes of the value are used; the skip below still covers its full
      // size.
      memcpy(slot, r->p, 4);
    }
    r->p += size;
    r->left -= size;
  }
  uint32_t segments = 0, events = 0;
  if (!take(r, &segments, 4) || !take(r, &events, 4)) return ZARN_EINVAL;
  if (segments > INT32_MAX || events > INT32_MAX) return ZARN_EOVERFLOW;
  if (!take(r, p->start, 12) || !take(r, p->box_min, 12) || !take(r, p->box_max, 12)) return ZARN_EINVAL;
  p->start[3] = 1.0f;
  // This one check covers both arrays, which is why the two takes below ignore their results.
  if ((uint64_t)segments * SEGMENT_BYTES + (uint64_t)events * EVENT_BYTES > r->left) return ZARN_EINVAL;
  if (segments) {
    p->segments = (CoursePathSegment*)malloc((size_t)segments * sizeof(CoursePathSegment));
    if (!p->segments) return ZARN_ENOMEM;
    p->segment_count = segments;
    take(r, p->segments, (uint64_t)segments * SEGMENT_BYTES);
  }
  if (events) {
    p->events = (CoursePathEvent*)malloc((size_t)events * sizeof(CoursePathEvent));
    if (!p->events) return ZARN_ENOMEM;
    p->event_count = events;
    take(r, p->events, (uint64_t)events * EVENT_BYTES);
    // File codes are replaced in place by the compact kinds that course_path_target_ahead compares
    // against.
    for (uint32_t i = 0; i < events; ++i) p->events[i].kind = course_path_event_kind(p->events[i].kind);
  }
  return 0;
}

int paths_read(Reader* r, bool line, CoursePath** out, uint64_t* count) {
  uint32_t n = 0;
  int rc = count_read(r, PATH_LEAST, &n);
  // An empty list succeeds and leaves the caller's null pointer and zero count as they were.
  if (rc || !n) return rc;
  *out = (CoursePath*)calloc(n, sizeof(CoursePath));
  if (!*out) return ZARN_ENOMEM;
  *count = n;
  // The count is already set to n although no path has been read; the calloc makes the unread ones
  // valid to free.
  for (uint32_t i = 0; i < n; ++i) {
    rc = path_read(r, line, &(*out)[i]);
    if (rc) return rc;
  }
  return 0;
}

int parse(Reader* r, CoursePathData* d) {
  // The leading word is consumed to keep the position right, but its value is not used.
  uint32_t header = 0;
  if (!take(r, &header, 4)) return ZARN_EINVAL;
  int rc = paths_read(r, true, &d->lines, &d->line_count);
  if (rc) return rc;
  rc = paths_read(r, false, &d->routes, &d->route_count);
  if (rc) return rc;
  uint32_t pairs = 0;
  if (!take(r, &pairs, 4)) return ZARN_EINVAL;
  if (pairs > COURSE_PATH_PAIRS_MAX) return ZARN_EOVERFLOW;
  for (uint32_t i = 0; i < pairs; ++i) {
    // The file stores each pair in reverse: its first word goes to index 1 and its second to index
    // 0.
    if (!take(r, &d->pairs[i][1], 4) || !take(r, &d->pairs[i][0], 4)) return ZARN_EINVAL;
  }
  d->pair_count = pairs;
  uint32_t records = 0;
  rc = count_read(r, RECORD_BYTES, &records);
  if (rc || !records) return rc;
  d->records = (CoursePathRecord*)calloc(records, sizeof(CoursePathRecord));
  if (!d->records) return ZARN_ENOMEM;
  d->record_count = records;
  for (uint32_t i = 0; i < records; ++i) {
    CoursePathRecord* c = &d->records[i];
    int32_t code = 0;
    uint32_t line = 0, route = 0;
    // count_read has already proved that the bytes for these records are there, so the takes in
    // this loop go unchecked.
    take(r, &c->id, 4);
    take(r, &code, 4);
    take(r, c->words, sizeof c->words);
    take(r, &line, 4);
    take(r, &route, 4);
    // The indices are checked before they become pointers. Those pointers aim into the heap
    // arrays, so copying the CoursePathData struct keeps them valid, while reallocating lines or
    // routes would not.
    if (line >= d->line_count || route >= d->route_count) return ZARN_EINVAL;
    c->kind = course_path_record_kind(code);
    c->line = &d->lines[line];
    c->route = &d->routes[route];
  }
  return 0;
}

void point_advance(float p[4], const CoursePathSegment* s, float t) {
  for (int k = 0; k < 3; ++k) p[k] = p[k] + s->direction[k] * t;
}

}  // namespace

// Codes -1, 0 and 1 become 0, 1 and 2. Any other code becomes 0 and so cannot be told from -1.
int32_t course_path_record_kind(int32_t code) { return code >= -1 && code <= 1 ? code + 1 : 0; }

// Packs sparse file codes into 0 to 20: 10 to 18 become 3 to 11, 100 to 103 become 12 to 15, 110
// to 113 become 16 to 19. Code 102, for instance, becomes 14. Unknown codes share 0 with -1.
int32_t course_path_event_kind(int32_t code) {
  if (code >= -1 && code <= 1) return code + 1;
  if (code >= 10 && code <= 18) return code - 7;
  if (code >= 100 && code <= 103) return code - 88;
  if (code >= 110 && code <= 113) return code - 94;
  return code == 300 ? 20 : 0;
}

void course_path_data_free(CoursePathData* d) {
  if (!d) return;
  CoursePath* sets[2] = {d->lines, d->routes};
  uint64_t counts[2] = {d->line_count, d->route_count};
  for (int s = 0; s < 2; ++s) {
    // A null array can come with a zero or stale count only before it is allocated, so the pointer
    // is tested along with the index.
    for (uint64_t i = 0; sets[s] && i < counts[s]; ++i) {
      free(sets[s][i].segments);
      free(sets[s][i].events);
    }
    free(sets[s]);
  }
  free(d->records);
  memset(d, 0, sizeof *d);
}

int course_path_parse(const uint8_t* payload, uint64_t size, CoursePathData* out) {
  if (!out) return ZARN_EINVAL;
  // Zeroing first lets the failure path free whatever parse managed to build. On success nothing
  // in out points into the payload.
  memset(out, 0, sizeof *out);
  if (!payload) return ZARN_EINVAL;
  Reader r{payload, size};
  int rc = parse(&r, out);
  if (rc) course_path_data_free(out);
  return rc;
}

const CoursePathRecord* course_path_find(const CoursePathData* d, int32_t kind, int32_t id) {
  if (!d || !d->record_count) return nullptr;
  for (uint64_t i = 0; i < d->record_count; ++i)
    if (d->records[i].kind == kind && d->records[i].id == id) return &d->records[i];
  // An unknown kind and id fall back to the first record, so null means only that there are no
  // records.
  return &d->records[0];
}

int course_path_point_at(const CoursePath* path, float distance, float out[4], uint32_t* inside) {
  if (!path || !out) return ZARN_EINVAL;
  if (inside) *inside = 1;
  float p[4] = {path->start[0], path->start[1], path->start[2], 1.0f};
  float left = distance;
  for (uint32_t i = 0; i < path->segment_count; ++i) {
    const CoursePathSegment* s = &path->segments[i];
    // The comparison is strict: with lengths 10 and 20, distance 15 lands 5 into the second
    // segment and distance 10 lands on its start. A negative distance extends backwards from the
    // path's start and still counts as inside.
    if (x87_compare_f32(left, s->length) == X87_LESS) {
      point_advance(p, s, left);
      memcpy(out, p, sizeof p);
      return 0;
    }
    left = left - s->length;
    point_advance(p, s, s->length);
  }
  memcpy(out, p, sizeof p);
  // The walk ran off the end, so out holds the path's end point, or its start when there are no
  // segments.
  if (inside) *inside = 0;
  return 0;
}

int course_path_nearest_find(const CoursePath* path, const float q[4], float out[4], CoursePathCursor* cursor,
                             float* lateral, float* along) {
  if (!path || !q || !out || !cursor || !lateral || !along) return ZARN_EINVAL;
  // A cursor segment of -1 asks for a search of the whole path. Otherwise the search resumes at
  // the remembered segment and does not look behind it, so a cursor belongs to one path and must
  // be reset after a jump backwards.
  const bool hinted = cursor->segment >= 0;
  uint32_t first = hinted ? (uint32_t)cursor->segment : 0;
  float p[4], at, limit;
  if (hinted) {
    memcpy(p, cursor->start, sizeof p);
    at = cursor->distance;
    limit = at + kWindow;
  } else {
    memcpy(p, path->start, sizeof p);
    p[3] = 1.0f;
    at = 0.0f;
    limit = kFar;
  }
  float best = kFar, best_along = 0.0f;
  bool examined = false;
  *lateral = 0.0f;
  *along = 0.0f;
  for (uint32_t i = first; i < path->segment_count; ++i) {
    const CoursePathSegment* s = &path->segments[i];
    examined = true;
    float dx = q[0] - p[0], dy = q[1] - p[1];
    // The projection and the distance use x and y only; the height of the result simply follows
    // the segment.
    float u = s->direction[1] * dy + s->direction[0] * dx;
    float t = u;
    if (x87_compare_f32(t, 0.0f) == X87_LESS) t = 0.0f;
    if (x87_compare_f32(t, s->length) == X87_GREATER) t = s->length;
    float c[4] = {p[0] + s->direction[0] * t, p[1] + s->direction[1] * t, p[2] + s->direction[2] * t, p[3]};
    float ex = q[0] - c[0], ey = q[1] - c[1];
    float e2 = ey * ey + ex * ex;
    if (x87_compare_f32(e2, best) == X87_LESS) {
      best_along = t + at;
      memcpy(out, c, sizeof c);
      // The cursor keeps the segment's start point and its distance from the path's start, not the
      // nearest point, so the next search can walk on from there.
      memcpy(cursor->start, p, sizeof p);
      cursor->distance = at;
      cursor->segment = (int32_t)i;
      best = e2;
      // An unclamped projection means the point lies beside this segment. With a hint that is
      // close enough to stop; a full search goes on, since a later segment may be nearer.
      if (hinted && t == u) break;
    }
    if (x87_compare_f32(at, limit) == X87_GREATER) break;
    at = at + s->length;
    point_advance(p, s, s->length);
  }
  // If no segment was examined, lateral and along stay 0 and out is not written.
  if (examined && best != kFar) {
    *lateral = float_sqrt(best);
    *along = best_along;
  }
  return 0;
}

// Searches the whole path without a cursor. flat chooses the segment by horizontal distance,
// otherwise height counts too.
int course_path_project(const CoursePath* path, const float q[4], float out[4], float* lateral, uint32_t flat,
                        float* along) {
  if (!path || !q || !out || !lateral || !along) return ZARN_EINVAL;
  float p[4] = {path->start[0], path->start[1], path->start[2], 1.0f};
  float at = 0.0f, best = kFar, best_flat = 0.0f, best_along = 0.0f;
  bool found = false;
  for (uint32_t i = 0; i < path->segment_count; ++i) {
    const CoursePathSegment* s = &path->segments[i];
    const float* D = s->direction;
    float d[4] = {q[0] - p[0], q[1] - p[1], q[2] - p[2], q[3] - p[3]};
    float t = flat ? D[1] * d[1] + D[0] * d[0] : (d[2] * D[2] + d[3] * 0.0f) + (d[0] * D[0] + d[1] * D[1]);
    if (x87_compare_f32(t, 0.0f) == X87_LESS) t = 0.0f;
    if (x87_compare_f32(t, s->length) == X87_GREATER) t = s->length;
    float c[4] = {p[0] + D[0] * t, p[1] + D[1] * t, p[2] + D[2] * t, p[3]};
    float e[4] = {q[0] - c[0], q[1] - c[1], q[2] - c[2], q[3] - c[3]};
    float e2_flat = e[1] * e[1] + e[0] * e[0];
    float e2 = flat ? e2_flat : (e[2] * e[2] + e[3] * e[3]) + (e[0] * e[0] + e[1] * e[1]);
    if (x87_compare_f32(e2, best) == X87_LESS) {
      best = e2;
      best_flat = e2_flat;
      best_along = t + at;
      memcpy(out, c, sizeof c);
      found = true;
    }
    at = at + s->length;
    point_advance(p, s, s->length);
  }
  *lateral = found ? float_sqrt(best_flat) : 0.0f;
  *along = found ? best_along : 0.0f;
  return 0;
}

// The path must not be null; an empty one has length 0.
float course_path_length(const CoursePath* path) {
  float total = 0.0f;
  for (uint32_t i = 0; i < path->segment_count; ++i) total = total + path->segments[i].length;
  return total;
}

int course_path_target_ahead(const CoursePath* path, float* distance, float out[4]) {
  if (!path || !distance || !out) return ZARN_EINVAL;
  const float d = *distance;
  // a is the normal target 50 ahead and b the fallback. Events that contain the current distance
  // can move either one, in the order they are stored.
  float a = d + kLookAhead, b = a;
  for (uint32_t i = 0; i < path->event_count; ++i) {
    const CoursePathEvent* e = &path->events[i];
    if (x87_compare_f32(d, e->start) == X87_LESS || x87_compare_f32(d, e->end) == X87_GREATER) continue;
    // Kind 12 pulls the target back to the event's start. At 100, an event from 90 to 120 changes
    // the target from 150 to 90.
    if (e->kind == 12 && x87_compare_f32(a, e->start) != X87_LESS) a = e->start;
    // Kind 14 pushes the target out to the event's end: at 100, an event ending at 200 changes 150
    // to 200. Kind 16 does the same for the fallback.
    if (e->kind == 14 && x87_compare_f32(a, e->end) != X87_GREATER) a = e->end;
    if (e->kind == 16 && x87_compare_f32(b, e->end) != X87_GREATER) b = e->end;
  }
  // A target equal to the current position gives no heading, so the fallback is used. At 90,
  // exactly on the start of a kind 12 event, the target becomes 140.
  if (a == d) a = b;
  *distance = a;
  return course_path_point_at(path, a, out, nullptr);
}

int course_path_direction_at(const CoursePath* path, float distance, float out[4]) {
  if (!path || !out) return ZARN_EINVAL;
  if (!path->segment_count) return ZARN_ENODATA;
  uint32_t i = 0;
  float left = distance;
  // Unlike course_path_point_at, a distance exactly at a joint stays on the earlier segment. The
  // loop stops at the last segment, which also serves distances past the end and unordered ones.
  while (i + 1 < path->segment_count) {
    int c = x87_compare_f32(left, path->segments[i].length);
    if (c != X87_GREATER && c != X87_UNORDERED) break;
    left = left - path->segments[i].length;
    ++i;
  }
  memcpy(out, path->segments[i].direction, 3 * sizeof(float));
  out[3] = 0.0f;
  return 0;
}

namespace {

// Measures the largest gap along any one axis, not the straight-line distance: gaps of 3 and 4
// give 4, and a point inside the box gives 0.
float box_distance(const CoursePath* p, const float q[4]) {
  float most = 0.0f;
  for (int k = 0; k < 3; ++k) {
    float d = 0.0f;
    if (x87_compare_f32(q[k], p->box_min[k]) == X87_LESS) d = p->box_min[k] - q[k];
    if (x87_compare_f32(q[k], p->box_max[k]) == X87_GREATER) d = q[k] - p->box_max[k];
    if (x87_compare_f32(d, most) == X87_GREATER) most = d;
  }
  return most;
}

int nearest(const CoursePath* paths, uint64_t n, const float q[4], const CoursePath** out, uint32_t capacity,
            uint32_t* count, uint32_t enabled_only) {
  if (count) *count = 0;
  if (!q || !out || !count || !capacity) return ZARN_EINVAL;
  if (!n) return 0;
  if (n > INT32_MAX) return ZARN_EOVERFLOW;
  float* value = (float*)malloc((size_t)n * sizeof(float));
  if (!value) return ZARN_ENOMEM;
  // Asking for more paths than exist is cut down to n, so count can come back smaller than the
  // capacity.
  if (capacity > n) capacity = (uint32_t)n;
  uint32_t filled = 0;
  // The first pass takes paths whose box contains the point, in stored order, and marks them kFar
  // so that the second pass prefers others. Stopping early leaves some values unset, but then the
  // second pass does not run.
  for (uint64_t i = 0; i < n && filled < capacity; ++i) {
    value[i] = enabled_only && !paths[i].enable ? kFar : box_distance(&paths[i], q);
    if (value[i] == 0.0f) {
      out[filled++] = &paths[i];
      value[i] = kFar;
    }
  }
  // Each round picks the smallest remaining value, with ties going to the lower index. Box
  // distances 5, 0 and 2 with capacity 2 give path 1, then path 2.
  while (filled < capacity) {
    uint64_t pick = 0;
    for (uint64_t i = 1; i < n; ++i)
      if (x87_compare_f32(value[i], value[pick]) == X87_LESS) pick = i;
    out[filled++] = &paths[pick];
    value[pick] = kFar;
  }
  free(value);
  *count = filled;
  return 0;
}

}  // namespace

int course_path_lines_nearest(const CoursePathData* d, const float q[4], const CoursePath** out, uint32_t capacity,
                              uint32_t* count, uint32_t enabled_only) {
  if (!d) {
    if (count) *count = 0;
    return ZARN_EINVAL;
  }
  return nearest(d->lines, d->line_count, q, out, capacity, count, enabled_only);
}

int course_path_routes_nearest(const CoursePathData* d, const float q[4], const CoursePath** out, uint32_t capacity,
                               uint32_t* count) {
  if (!d) {
    if (count) *count = 0;
    return ZARN_EINVAL;
  }
  // Routes pass 0 for enabled_only because path_read gives them no enable property; theirs stays
  // 1.
  return nearest(d->routes, d->route_count, q, out, capacity, count, 0);
}

int course_path_tracker_start(CoursePathTracker* tr, const CoursePathData* d, int32_t id, const float q[4],
                              float lead) {
  if (!tr || !d || !q) return ZARN_EINVAL;
  const CoursePathRecord* r = nullptr;
  // Looks for kind 1, which is file code 0, under the given id, and settles for the first record
  // if there is none.
  for (uint64_t i = 0; i < d->record_count && !r; ++i)
    if (d->records[i].kind == 1 && d->records[i].id == id) r = &d->records[i];
  if (!r) r = d->record_count ? &d->records[0] : nullptr;
  if (!r || !r->route || !r->line) return ZARN_ENODATA;
  for (CoursePathCursor& c : tr->cursors) {
    memset(&c, 0, sizeof c);
    // With segment -1 the first searches cover the whole path, whatever the tracker held before.
    c.segment = -1;
  }
  tr->route = r->route;
  tr->line = r->line;
  float point[4], lateral = 0, along = 0;
  course_path_nearest_find(r->route, q, point, &tr->cursors[0], &lateral, &along);
  // Past the finish the rider counts as being at the route's start. With the finish at 500, along
  // 120 leaves 380, while along 510 leaves the full 500.
  if (x87_compare_f32(along, r->route->finish) == X87_GREATER) along = 0.0f;
  tr->remaining = tr->remaining_previous = r->route->finish - along;
  // along is reused here and from now on means distance on the line, no longer on the route.
  course_path_nearest_find(r->line, q, tr->nearest, &tr->cursors[1], &tr->lateral, &along);
  tr->along = tr->along_previous = along;
  return course_path_point_at(r->line, along + lead, tr->ahead, nullptr);
}

int course_path_event_slots_resolve(int32_t slots[COURSE_PATH_EVENT_SLOTS], const XdbTable* table,
                                    const char (*names)[COURSE_PATH_SLOT_NAME]) {
  if (!slots || !table || !names) return ZARN_EINVAL;
  if (table->row_count > INT32_MAX) return ZARN_EOVERFLOW;
  for (uint32_t n = 0; n < COURSE_PATH_EVENT_SLOTS; ++n) {
    slots[n] = -1;
    // There is no break, so the last row with a matching name wins; a name without a row keeps -1.
    for (uint64_t i = 0; i < table->row_count; ++i)
      if (strncmp((const char*)table->rows[i].head, names[n], COURSE_PATH_SLOT_NAME) == 0) slots[n] = (int32_t)i;
  }
  return 0;
}

int course_path_record_applies(const int32_t slots[COURSE_PATH_EVENT_SLOTS], uint8_t mode, uint8_t sub_mode,
                               uint32_t placement, int32_t* out) {
  if (out) *out = 0;
  if (!slots || !out) return ZARN_EINVAL;
  // The low byte of placement is the table row and the bits above it a page. A row is never
  // negative, so unresolved slots holding -1 cannot match.
  const int32_t row = (int32_t)(placement & 0xFF);
  uint32_t i = 0;
  while (i < COURSE_PATH_EVENT_SLOTS && slots[i] != row) ++i;
  // Plain placements are on page 0 or from page 3 up; pages 1 and 2 are the variants chosen by
  // mode below.
  const bool plain = placement < 256 || placement >= 768;
  if (i < 17) {
    *out = plain;
  } else if (i <= 21) {
    // For slots 17 to 21, placement 261 is row 5 on page 1 and applies in mode 5 or sub-mode 11,
    // but not in mode 6, which wants page 2. The first test takes precedence when both could hold.
    if (mode == 5 || sub_mode == 11)
      *out = (placement >> 8) == 1;
    else if (mode == 6)
      *out = (placement >> 8) == 2;
    else
      *out = plain;
  }
  return 0;
}

namespace {

// Stands in until rider operations are installed. An attach with riders then stops with
// ZARN_ENOTSUP, while one without riders still completes.
int no_tracker(void*, Rider*, CoursePathSet*, const void*) { return ZARN_ENOTSUP; }
const CoursePathRiderOps kUnbuiltRiders = {nullptr, no_tracker};
const CoursePathRiderOps* g_riders = &kUnbuiltRiders;

bool session_usable(const RaceSession* s) {
  return s->initialised && s->rider_count >= 0 && s->rider_count <= (int32_t)RACE_MAX_RIDERS;
}

}  // namespace

const CoursePathRiderOps* course_path_rider_ops_unbuilt(void) { return &kUnbuiltRiders; }
// Only the pointer is kept, so the table must outlive its use. The previous table is returned so
// that a caller can put it back; null restores the default.
const CoursePathRiderOps* course_path_rider_ops_install(const CoursePathRiderOps* ops) {
  const CoursePathRiderOps* old = g_riders;
  g_riders = ops ? ops : &kUnbuiltRiders;
  return old;
}
const CoursePathRiderOps* course_path_rider_ops(void) { return g_riders; }

int course_path_set_install(CoursePathSet* set, RaceSession* session, const void* rider_context, uint8_t* payload,
                            uint64_t size) {
  if (!set || !rider_context || !payload) return ZARN_EINVAL;
  if (set->attaching || set->closed) return ZARN_EBUSY;
  // A set stays with its session until it is detached; passing a null session for a bound set is
  // refused as well.
  if (set->session && set->session != session) return ZARN_EBUSY;
  if (session) {
    if (!session_usable(session)) return ZARN_EINVAL;
    if (session->course_path && session->course_path != set) return ZARN_EBUSY;
  }
  // Parsing into a local first means that a bad payload changes nothing in the set and stays with
  // the caller.
  CoursePathData fresh;
  int rc = course_path_parse(payload, size, &fresh);
  if (rc) return rc;
  // A previous install that never finished attaching has been replaced already.
  course_path_data_free(&set->previous);
  free(set->previous_payload);
  // Trackers still point into the old lines and routes, so that data is parked here and not freed
  // until the riders have moved over.
  set->previous = set->data;
  set->previous_payload = set->payload;
  set->data = fresh;
  // From here on the set owns the payload, even if the attach below returns an error. Callers must
  // compare set->payload to learn who frees it.
  set->payload = payload;
  set->payload_size = size;
  set->active = 1;
  set->attaching = 1;
  set->session = session;
  if (session) session->course_path = set;
  set->rider_context = rider_context;
  set->attached = 0;
  return course_path_set_attach_step(set);
}

int course_path_set_attach_step(CoursePathSet* set) {
  if (!set || !set->attaching || !set->rider_context) return ZARN_EINVAL;
  if (set->closed) return ZARN_EBUSY;
  if (RaceSession* s = set->session) {
    if (!session_usable(s)) return ZARN_EINVAL;
    // attached counts the riders already done, so a later call resumes at the one that failed and
    // does not restart the earlier ones.
    for (; set->attached < s->rider_count; ++set->attached) {
      Rider* rider = s->riders[set->attached];
      if (!rider) return ZARN_EINVAL;
      int rc = g_riders->tracker_start(g_riders->context, rider, set, set->rider_context);
      if (rc) return rc;
    }
  }
  // Reached only when no rider is left to restart, or without a session, so the old data can go.
  course_path_data_free(&set->previous);
  free(set->previous_payload);
  set->previous_payload = nullptr;
  set->attached = 0;
  set->attaching = 0;
  return 0;
}

int course_path_set_detach_session(CoursePathSet* set, RaceSession* session) {
  if (!set || !session || set->session != session || session->course_path != set) return ZARN_EINVAL;
  // Riders may still track paths in this set, so an orderly detach waits until the session has
  // none.
  if (set->attaching || session->rider_count > 0) return ZARN_EBUSY;
  set->session = nullptr;
  session->course_path = nullptr;
  return 0;
}

int course_path_set_close_mark(CoursePathSet* set) {
  if (!set) return ZARN_EINVAL;
  if (set->attaching) return ZARN_EBUSY;
  // A closed set refuses new installs but keeps its data; freeing that is left to
  // course_path_set_destroy.
  set->active = 0;
  set->closed = 1;
  return 0;
}

int course_path_set_destroy(CoursePathSet* set) {
  if (!set) return ZARN_EINVAL;
  // Outstanding borrows, a bound session or a pending attach each block the destruction. The
  // struct itself is only zeroed, and its memory stays with the caller.
  if (set->attaching || set->borrows || set->session) return ZARN_EBUSY;
  course_path_data_free(&set->data);
  course_path_data_free(&set->previous);
  free(set->payload);
  free(set->previous_payload);
  memset(set, 0, sizeof *set);
  return 0;
}

void course_path_session_unbind(void*, RaceSession* session) {
  if (!session || !session->course_path) return;
  CoursePathSet* set = (CoursePathSet*)session->course_path;
  // The orderly detach is tried first. If it is refused, because riders remain or an attach is
  // running, the pointers are cut anyway so that the set does not keep a session that is going
  // away.
  if (course_path_set_detach_session(set, session) == 0) return;
  if (set->session == session) {
    set->session = nullptr;
    // An attach under way finishes without riders.
    set->attached = 0;
  }
  // Cleared even when the set is bound to another session, whose own binding is left alone.
  session->course_path = nullptr;
}

void course_path_fill_race_session_ops(RaceSessionOps* ops) {
  if (ops) ops->course_path_unbind = course_path_session_unbind;
}
