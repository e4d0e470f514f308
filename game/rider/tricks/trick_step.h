// The per-step trick update of an active rider: the trick timers (air, hold, rail, press,
// stall, handplant) and the points they earn, their milestones, the combo window, the
// speed statistics, and the persistent HUD meters (trick points, crash recovery, rotation
// dial and direction arrows, landing grade, boost gauges, trick meter, pending special
// tricks, boost timer, score, combo, bonus, multiplier and the rider's record). It then
// ages every message and hands the trick points to the rider's sound system.
//
// Strict single precision throughout, as the HUD shows these values; the speed alone is the
// packed unit's length of the velocity. A timer counts only while it is 0 or more (-1.0 is
// stopped; a NaN never counts). Any callee error ends the step and is returned.
#pragma once

#include <stdint.h>

struct GameDataService;
struct RaceSession;
struct Rider;
struct RiderStepContext;
struct TrickContext;
struct TrickFeedback;

struct TrickMilestone {
  float threshold;  // -1.0 ends a table
  float points;
};

// The milestone tables: air time (message 28), hold time (32), rail distance (29), press
// time (30) and handplant time (31), each ended by its -1.0 entry (counted).
enum : uint32_t {
  TRICK_MILESTONES_AIR = 4,
  TRICK_MILESTONES_HOLD = 4,
  TRICK_MILESTONES_RAIL = 12,
  TRICK_MILESTONES_PRESS = 25,
  TRICK_MILESTONES_HANDPLANT = 12,
};
extern const TrickMilestone kTrickMilestonesAir[TRICK_MILESTONES_AIR];
extern const TrickMilestone kTrickMilestonesHold[TRICK_MILESTONES_HOLD];
extern const TrickMilestone kTrickMilestonesRail[TRICK_MILESTONES_RAIL];
extern const TrickMilestone kTrickMilestonesPress[TRICK_MILESTONES_PRESS];
extern const TrickMilestone kTrickMilestonesHandplant[TRICK_MILESTONES_HANDPLANT];

// The rotation command holds this bit pattern while no command is set.
enum : uint32_t { TRICK_COMMAND_UNSET_BITS = 0x7149F2CAu };

// ctx is the trick context of the rider; step the rider's copy of the step context (its
// gameplay context and race session). 22 for nulls or no rider; with slots, 120 unless the
// gameplay's HUD is up.
int trick_feedback_step(TrickFeedback* tf, const TrickContext* ctx, const RiderStepContext* step,
                        GameDataService* game_data);
// One milestone: when value reached the entry at *next, its points times the score scale
// are posted as message id (1.5 s, value the whole seconds) and *next advances; *out is
// those points, else 0. 34 when *next is not below count.
int trick_milestone_check(TrickFeedback* tf, int32_t* next, const TrickMilestone* table, uint32_t count, float value,
                          int32_t id, int32_t* out);
// The meters; session gives the tick the dial wobbles by. 0 without slots, 120 without a
// rider, 22 with fewer than 34 slots.
int trick_hud_meters_update(TrickFeedback* tf, void* sound, const RaceSession* session, GameDataService* game_data);
// The direction arrows 16..23 for a direction angle (the main arrow and, on a diagonal,
// its neighbours filled by the spin and flip parts). Needs 24 slots.
int trick_hud_arrows_set(TrickFeedback* tf, float direction, float spin_part, float flip_part);
// The grade word (message 14) and factor (15) of the rider's air rotation against the
// command; every step a grade holds adds its factor in bonus. Nothing when skip is set.
int landing_grade(TrickFeedback* tf, float direction, float command, int32_t skip, float spin_part, float flip_part);
// Combo, bonus, record and multiplier meters.
int trick_hud_totals_update(TrickFeedback* tf, GameDataService* game_data);
// Hands points to the rider's sound system as the first or second trick level when the
// rider is the view's first or (with two shown) second focused rider.
int trick_points_report(Rider* rider, const RiderStepContext* step, float points);
