/*
 * Rebuilds a module's score targets in one pass from the profile and the career definitions. The
 * local player's slot leads to a player record, which gives the character, and the slot also gives
 * the mode; those two select the career block holding the rider's progress. Threshold rows are
 * filled once, then each peak's progress is measured against its two rows by score_target_next.
 * The targets are cleared before the first lookup and the marker is written last, so a failure
 * leaves no old targets and no new marker. The career link reaches the refresh through a function
 * pointer.
 */
#include "game/rider/tricks/score_targets.h"

#include "files/gamedata/career_link.h"
#include "files/gamedata/career_progress.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/game_module.h"
#include "game/rider/tricks/trick_events.h"
#include "game/rider/tricks/trick_neighbours.h"
#include "host/common/status.h"

namespace {

// An error from the query itself is passed on unchanged; a query that works but finds no section
// becomes ZARN_ENODATA.
int require(const TrickNeighbourOps* ops, GameDataService* data, uint32_t section) {
  int32_t present = 0;
  int rc = ops->has_section(ops->context, data, section, &present);
  if (rc != 0) return rc;
  return present ? ZARN_OK : ZARN_ENODATA;
}

}  // namespace

int score_targets_refresh(GameModule* module, GameDataService* game_data) {
  if (!module || !game_data) return ZARN_EINVAL;
  ScoreTargets& targets = module->score_targets;
  targets = ScoreTargets{};
  targets.second = -1;

  const TrickNeighbourOps* ops = trick_neighbours();
  ProfileState* profile = nullptr;
  int rc = ops->profile_get(ops->context, game_data, &profile);
  if (rc != 0) return rc;
  if (!profile) return ZARN_EIO;
  int32_t slot = -1;
  if (!profile_find_player_by_kind(profile, 0, &slot) || slot < 0 || slot >= (int32_t)PROFILE_PLAYERS) {
    return ZARN_ENODATA;
  }
  // The slot is a position in the player order, not a record number, so both are range-checked
  // before they index anything.
  int32_t record = profile->player_order[slot];
  if (record < 0 || record >= (int32_t)PROFILE_PLAYERS) return ZARN_ERANGE;
  int32_t character = profile->players[record].character;
  if (character < 0 || character >= (int32_t)RIDER_COUNT) return ZARN_ERANGE;
  int32_t mode = -1;
  if (!profile_get_player_kind(profile, (uint32_t)slot, &mode) || mode < 0 || mode >= (int32_t)PROFILE_MODES) {
    return ZARN_ERANGE;
  }

  rc = require(ops, game_data, 11);
  if (rc != 0) return rc;
  const CareerDefinitions* definitions = career_link()->event_definitions(module);
  if (!definitions) return ZARN_ENODATA;
  // The first index is the peak; the second picks the score row at 0 and the completed-events row
  // at 1.
  int32_t rows[CAREER_RANKS][2][CAREER_THRESHOLDS];
  rc = career_goal_tables_fill(profile, definitions, 0, character, rows);
  if (rc != 0) return rc;

  const CareerBlock* block = &profile->careers[mode][character];
  int32_t events[SCORE_TARGET_PEAKS] = {0, 0, 0};
  for (uint32_t peak = 0; peak < SCORE_TARGET_PEAKS; ++peak) {
    rc = require(ops, game_data, 10);
    if (rc != 0) return rc;
    int32_t goals = 0, goal_total = 0, event_count = 0;
    rc = career_link()->peak_goal_totals(definitions, block, block, peak, &goals, &goal_total, &events[peak],
                                         &event_count);
    if (rc != 0) return rc;
    // Without a gameplay context, the count of marks in the profile replaces the goal total as the
    // progress value. The event count from the call above is kept.
    if (!module->gameplay_context) {
      uint32_t marks = 0;
      if (!career_count_marks(profile, 0, (uint32_t)character, peak, &marks)) return ZARN_ERANGE;
      goals = (int32_t)marks;
    }
    targets.scores[peak] = score_target_next(rows[peak][0], goals);
  }
  // Runs after the loop above has succeeded for all peaks, so an error there can leave some scores
  // set but no event targets.
  for (uint32_t peak = 0; peak < SCORE_TARGET_PEAKS; ++peak) {
    targets.events[peak] = score_target_next(rows[peak][1], events[peak]);
  }
  MarkerRecord* marker = nullptr;
  rc = ops->marker_record(ops->context, game_data, &marker);
  if (rc != 0) return rc;
  if (!marker) return ZARN_ENODATA;
  *marker = MarkerRecord{0, -1, 1};
  return ZARN_OK;
}

void score_targets_career_fill(CareerLink* link) {
  if (link) link->score_targets_refresh = score_targets_refresh;
}
