// The radar's per-race record inside the game module: the course's race line, each race
// slot's progress and lateral offset, and the radar's tuning values, set when the module is
// made. The HUD update writes the rider entries, the radar draw reads them.
#pragma once

#include <stdint.h>

struct RaceLine;

enum : uint32_t { RADAR_TRACK_RIDERS = 6 };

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
