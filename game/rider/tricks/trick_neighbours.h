// What the trick code needs of the game above it: the game data's sections and the rider's
// career record, whether the gameplay's HUD is up, and the game audio (the points tick,
// the looped and boost cues, the combo and special-trick cues, the rider's sound system,
// the view's focused riders and their trick levels).
//
// The installed table starts as the built-in one: the game-data entries are the game
// data's own, every other entry answers 129 until its owner
// is built. Tests install their
// own. Engine thread only.
#pragma once

#include <stdint.h>

struct GameDataService;
struct GameplayContext;
struct MarkerRecord;
struct ProfileState;
struct Rider;
struct RiderStepContext;

struct TrickNeighbourOps {
  void* context;
  // Loads the game data when needed; *out 1 when the section exists.
  int (*has_section)(void* context, GameDataService* data, uint32_t section, int32_t* out);
  // The profile, loaded when needed; its load's error (5 when it gave none).
  int (*profile_get)(void* context, GameDataService* data, ProfileState** out);
  // The marker record of section 13.
  int (*marker_record)(void* context, GameDataService* data, MarkerRecord** out);
  // The rider's best score of its character and career mode.
  int (*rider_best)(void* context, GameDataService* data, Rider* rider, int32_t* out);
  // *up 1 when the gameplay's HUD is ready and neither of its busy flags is set.
  int (*hud_up)(void* context, GameplayContext* gameplay, int32_t* up);

  // Game audio; sound is the rider's sound system link.
  int (*points_tick)(void* context, void* sound, Rider* rider, int32_t points);
  int (*loop_start)(void* context, void* sound, Rider* rider);
  int (*loop_stop)(void* context, void* sound, Rider* rider);
  int (*boost_start)(void* context, void* sound, Rider* rider);
  int (*boost_end)(void* context, void* sound, Rider* rider);
  int (*combo_cue)(void* context, void* sound, Rider* rider);
  int (*uber_cue)(void* context, void* sound, Rider* rider, int32_t trick_count, int32_t run_count);
  int (*sound_system)(void* context, Rider* rider, void** out);
  // The rider the view's focus picks as sound rider index (0 the first, 1 the second), and
  // how many riders the view shows. Its error is that of the view record or the sound system.
  int (*focus_rider)(void* context, const RiderStepContext* step, uint32_t index, Rider** out, uint32_t* shown);
  // Stores points as the sound system's first (which 0) or second trick level.
  int (*trick_level_set)(void* context, void* sound, uint32_t which, float points);
};

// The table in use; never null.
const TrickNeighbourOps* trick_neighbours(void);
// Installs a table (null: the built-in one) and returns the one it replaces.
const TrickNeighbourOps* trick_neighbours_install(const TrickNeighbourOps* ops);
// The built-in table.
const TrickNeighbourOps* trick_neighbours_unbuilt(void);
