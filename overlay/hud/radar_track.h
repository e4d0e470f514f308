// The radar's per-race record inside the game module: the course's race line, each race
// slot's progress and lateral offset, and the radar's tuning values, set when the module is
// made. The HUD update writes the rider entries, the radar draw reads them.
#pragma once

#include <stdint.h>

struct Rider;

enum : uint32_t { RADAR_TRACK_RIDERS = 6 };

// The course's race line as the radar reads it: path points with their distance from the
// start (non-decreasing), the markers along it (kind 0 start, 1 checkpoint, 2 finish) and
// the course length.
struct RaceLinePoint {
  float x;
  float z;
  float dx;  // the line's direction at the point
  float dz;
  float distance;
};
struct RaceLineMarker {
  uint32_t kind;
  float distance;
};
struct RaceLine {
  const RaceLinePoint* points;
  uint32_t point_count;
  const RaceLineMarker* markers;
  uint32_t marker_count;
  float length;
};

struct RadarTrackRider {
  uint8_t reset;  // the next update takes the progress without rate limiting
  uint32_t segment;
  float progress;
  float lateral;
  float shown_lateral;  // relative to the player, smoothed by the radar
  uint8_t shown_valid;
};

struct RadarTrack {
  const RaceLine* race_line;  // null when the course has none
  RadarTrackRider riders[RADAR_TRACK_RIDERS];
  uint8_t not_yet_updated;
  uint8_t enabled;
  float progress_rate;
  float lateral_rate;     // km/h
  float window_fraction;  // the player's place in the 10,000-unit window
  float line_half_width;  // pixels
  float lateral_range;    // clamp at this times 100 units
  float lateral_pixels;
  float margin;
};

// Zeroes the record and writes the tuning values.
void radar_track_defaults(RadarTrack* track);
// A race line was bound: every rider entry cleared with its reset byte set.
void radar_track_reset(RadarTrack* track, const RaceLine* race_line);
void radar_track_set_enabled(RadarTrack* track, uint8_t flag);
// Each rider's progress along the race line and lateral offset from it, the progress
// moving at most progress rate x 27.777779 / 60 a frame unless the entry was reset; then
// the not-yet-updated byte is cleared. 132 above 6 riders, 22 a missing rider, 120 a line
// without points or a kept segment outside it, 34 when no point lies at or before the
// progress. Nothing without a race line.
int radar_progress_step(RadarTrack* track, Rider* const* riders, uint32_t count);
