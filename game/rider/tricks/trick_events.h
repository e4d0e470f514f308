// The trick events the rider control code reports, one operation each on the rider's trick
// feedback: take-off and air, grabs, presses, stalls, handplants and rails, landings, crashes
// and cut-offs. A landing turns the trick in progress into score (divided by how often it
// was repeated lately), adds it to the combo and posts its popups; the combo is banked
// when its window runs out. Points are floats in units of 10,000 points; every rule runs in
// strict single precision, so the HUD, the results and a replay of the run agree.
//
// Status codes: 22 null arguments, 34 out of range, 120 missing data, or a callee's error;
// a callee's error stops the operation and what was already added stays added. Most
// operations write a float result that the caller feeds into the rider's speed or boost.
#pragma once

#include <stdint.h>

#include "game/loop/run_stats.h"

struct CharacterTrickValues;
struct GameDataService;
struct GameplayContext;
struct ScriptInstance;
struct TrickFeedback;
struct TrickNameTable;

// An event whose rule kind is 4 and flag 0 turns points into race rewards, not popups.
enum : uint8_t { TRICK_REWARD_RULE_KIND = 4 };
enum : int32_t {
  TRICK_REWARD_LANDING = 0,
  TRICK_REWARD_COMBO = 2,
  TRICK_REWARD_UNITS_MAX = 20,
};

// Built by the caller for one call, read only.
struct TrickContext {
  const TrickNameTable* names;
  void* sound;  // the rider's sound system, for the combo and special-trick cues
  ScriptInstance* script;
  GameplayContext* gameplay;
  void* user;  // the rider, handed back to the hooks
  // 0 when the game data is loaded, else its error.
  int (*data_ready)(void* user);
  // Records units of race reward for a landing (kind 0) or a combo (kind 2).
  int (*reward)(void* user, TrickFeedback* tf, int32_t kind, int32_t units);
  const uint8_t* rules;  // the event's rule kind byte and flag byte
};

// Derived values: truncated after adding 5, then down to a multiple of 10.
int32_t trick_points_value(const TrickFeedback* tf);
int32_t trick_score_value(const TrickFeedback* tf);
int32_t trick_bonus_value(const TrickFeedback* tf);
// 0 below 1000 points, then 2500, 4000, 7500 and 11500 mark levels 1..5.
int32_t trick_level(int32_t points);

// Take-off and air.
int trick_takeoff(TrickFeedback* tf, const TrickContext* ctx, int32_t switch_stance, int32_t alt, float* out);
int trick_spin_set(TrickFeedback* tf, float angle);
int trick_flip_set(TrickFeedback* tf, float angle);
int trick_spin_add_half(TrickFeedback* tf, int32_t press_kind);
int trick_grab_begin(TrickFeedback* tf, GameDataService* game_data, const CharacterTrickValues* character,
                     int32_t index, float* out);
int trick_grab_end(TrickFeedback* tf, int32_t index, float* out);
int trick_name_air(TrickFeedback* tf, const TrickContext* ctx, int32_t switch_stance, float* out);

// Presses, stalls, handplants and rails.
int trick_press_begin(TrickFeedback* tf, int32_t kind);
int trick_stall_begin(TrickFeedback* tf, int32_t stall_kind, int32_t rail_kind);
int trick_handplant_begin(TrickFeedback* tf, int32_t kind);
int trick_handplant_end(TrickFeedback* tf, const TrickContext* ctx, float* out);
int trick_rail_trick(TrickFeedback* tf, const TrickContext* ctx, int32_t rail_kind, float* out);

// Landings and interruptions. trick_land leaves the trick state for its caller to clear.
int trick_land(TrickFeedback* tf, const TrickContext* ctx, int32_t to_fakie, int32_t alt, int32_t to_rail,
               int32_t to_press, int32_t ending, float* out);
int trick_land_onto(TrickFeedback* tf, const TrickContext* ctx, int32_t to_fakie, int32_t alt, int32_t to_rail,
                    int32_t to_press, float* out);
int trick_land_keep_rail(TrickFeedback* tf, const TrickContext* ctx, float* out);
int trick_feedback_bail(TrickFeedback* tf, int32_t flagged, float* out);
int trick_feedback_commit(TrickFeedback* tf, int32_t strong, float* out);
int trick_combo_finish(TrickFeedback* tf, const TrickContext* ctx);

// Combos, repeats and popups.
int trick_combo_apply(TrickFeedback* tf, const TrickNameTable* names, void* sound, TrickId* id, int32_t* out);
int trick_repeat_count(TrickFeedback* tf, TrickId id, int32_t* out);
int trick_combo_add(TrickFeedback* tf, int32_t points);
int trick_score_popups(TrickFeedback* tf, int32_t* out_points);

// The course's score target above a value from a row of four thresholds, highest first:
// the lowest threshold above the value (taken while they stay above it), 0 when none is.
int32_t score_target_next(const int32_t row[4], int32_t value);
