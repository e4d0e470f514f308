#include "overlay/hud/radar_track.h"

#include <string.h>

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
