/*
 * Routes the trick code's calls into the rest of the game through one swappable table of function
 * pointers. Callers fetch the table with trick_neighbours and pass its context back as the first
 * argument, which the built-in entries ignore. The built-in game-data entries forward to the game
 * data service; the others do nothing but return ZARN_ENOTSUP.
 */
#include "game/rider/tricks/trick_neighbours.h"

#include "files/gamedata/character_tricks.h"
#include "files/gamedata/game_data.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"

namespace {

int has_section(void*, GameDataService* data, uint32_t section, int32_t* out) {
  return game_data_has_section(data, section, out);
}
int profile_get(void*, GameDataService* data, ProfileState** out) {
  int error = 0;
  if (game_data_get_profile(data, out, &error)) return ZARN_OK;
  // A load that fails without giving an error must still return non-zero, or the caller would go
  // on without a profile.
  return error ? error : ZARN_EIO;
}
int marker_record(void*, GameDataService* data, MarkerRecord** out) { return game_data_get_marker_record(data, out); }
int rider_best(void*, GameDataService* data, Rider* rider, int32_t* out) {
  if (!rider) return ZARN_EINVAL;
  return game_data_rider_best_get(data, rider->select.selection, out);
}
int no_hud(void*, GameplayContext*, int32_t*) { return ZARN_ENOTSUP; }
int no_tick(void*, void*, Rider*, int32_t) { return ZARN_ENOTSUP; }
int no_cue(void*, void*, Rider*) { return ZARN_ENOTSUP; }
int no_uber(void*, void*, Rider*, int32_t, int32_t) { return ZARN_ENOTSUP; }
int no_sound(void*, Rider*, void**) { return ZARN_ENOTSUP; }
int no_focus(void*, const RiderStepContext*, uint32_t, Rider**, uint32_t*) { return ZARN_ENOTSUP; }
int no_level(void*, void*, uint32_t, float) { return ZARN_ENOTSUP; }

const TrickNeighbourOps kBuiltIn = {
    .context = nullptr,
    .has_section = has_section,
    .profile_get = profile_get,
    .marker_record = marker_record,
    .rider_best = rider_best,
    .hud_up = no_hud,
    .points_tick = no_tick,
    .loop_start = no_cue,
    .loop_stop = no_cue,
    .boost_start = no_cue,
    .boost_end = no_cue,
    .combo_cue = no_cue,
    .uber_cue = no_uber,
    .sound_system = no_sound,
    .focus_rider = no_focus,
    .trick_level_set = no_level,
};

const TrickNeighbourOps* g_ops = &kBuiltIn;

}  // namespace

const TrickNeighbourOps* trick_neighbours(void) { return g_ops; }

const TrickNeighbourOps* trick_neighbours_install(const TrickNeighbourOps* ops) {
  const TrickNeighbourOps* previous = g_ops;
  // Only the pointer is kept, so an installed table must outlive its use and have its entries
  // filled: the trick step calls them without a null check.
  g_ops = ops ? ops : &kBuiltIn;
  return previous;
}

const TrickNeighbourOps* trick_neighbours_unbuilt(void) { return &kBuiltIn; }
