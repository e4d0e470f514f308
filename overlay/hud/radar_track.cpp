/*
 * Follows each rider along the race line: the progress, the segment it falls in and an offset
 * taken from that segment's point. The defaults zero the whole record, race line included, so they
 * must run before radar_track_reset stores a line. Each step limits the progress against the value
 * stored by the step before and starts its segment search from the stored segment.
 */
#include "overlay/hud/radar_track.h"

#include <string.h>

#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"

void radar_track_defaults(RadarTrack* t) {
  if (t == nullptr) return;
  memset(t, 0, sizeof *t);
  t->progress_rate = 300.0f;
  t->lateral_rate = 100.0f;
  t->window_fraction = 0.5f;
  t->line_half_width = 5.4995f;
  t->lateral_range = 20.0f;
  t->lateral_pixels = 10.0f;
  t->margin = 20.0f;
}

void radar_track_reset(RadarTrack* t, const RaceLine* line) {
  if (t == nullptr) return;
  t->race_line = line;
  for (RadarTrackRider& r : t->riders) {
    r = RadarTrackRider{};
    r.reset = 1;
  }
  t->not_yet_updated = 1;
}

void radar_track_set_enabled(RadarTrack* t, uint8_t flag) {
  if (t != nullptr) t->enabled = flag;
}

int radar_progress_step(RadarTrack* t, Rider* const* riders, uint32_t count) {
  if (t == nullptr) return ZARN_EINVAL;
  if (count > RADAR_TRACK_RIDERS) return ZARN_EOVERFLOW;
  const RaceLine* line = t->race_line;
  if (line == nullptr) return 0;
  if (count != 0 && riders == nullptr) return ZARN_EINVAL;
  // A failure returns at once: riders already handled keep their new values, and not_yet_updated
  // stays as it was.
  for (uint32_t i = 0; i < count; ++i) {
    const Rider* r = riders[i];
    if (r == nullptr) return ZARN_EINVAL;
    if (line->points == nullptr || line->point_count == 0) return ZARN_ENODATA;
    const RaceLinePoint* points = line->points;
    const uint32_t n = line->point_count;
    RadarTrackRider& e = t->riders[i];
    float d = x87_expr_sub(line->length, r->path.remaining);
    if (!e.reset) {
      // At the default rate of 300 the limit is about 138.9 units a frame, so a stored progress of
      // 1000 with a target of 2000 becomes 1138.9.
      const float step = x87_expr_mul_div(t->progress_rate, 27.777779f, 60.0f);
      const float moved = x87_expr_sub(d, e.progress);
      if (moved > step) d = x87_expr_add(e.progress, step);
      else if (x87_expr_neg(step) > moved) d = x87_expr_sub(e.progress, step);
    }
    uint32_t segment;
    if (d <= 0.0f) {
      segment = 0;
      d = 0.0f;
    } else if (d >= points[n - 1].distance) {
      segment = n - 1;
      // The last point may lie short of the course length; progress at or past it is stored as the
      // full length.
      d = line->length;
    } else {
      if (e.segment >= n) return ZARN_ENODATA;
      // With points at 0, 100 and 200 and a kept segment of 0, a d of 150 moves k up to 2 and
      // gives segment 1. With a kept segment of 2, a d of 50 moves k down to 1 and gives segment
      // 0. A d that is not a number fails every comparison, brings k to 0 and ends in ZARN_ERANGE.
      uint32_t k = e.segment;
      while (k < n && d >= points[k].distance) ++k;
      // k is the first point beyond d: the segment is the last one at or before it.
      while (k > 0 && !(points[k - 1].distance <= d)) --k;
      if (k == 0) return ZARN_ERANGE;
      segment = k - 1;
    }
    const RaceLinePoint& p = points[segment];
    const float* at = r->position.bounds.position.v;
    e.segment = segment;
    e.progress = d;
    e.lateral = x87_expr_add(x87_expr_diff_mul(at[2], p.z, p.dz), x87_expr_diff_mul(at[0], p.x, p.dx));
    if (e.reset) e.shown_valid = 0;
    // Cleared last, because both the rate limit and shown_valid above depend on it.
    e.reset = 0;
  }
  t->not_yet_updated = 0;
  return 0;
}
