// A rider with its trick feedback in a running race of a scripted gameplay, the trick
// context with recording hooks, and a recording neighbour table installed for the test's
// life: every neighbour call is logged ("combo_cue", "points_tick 1000", ...) and answers
// the code set for its name.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/gamedata/character_tricks.h"
#include "files/gamedata/game_data.h"
#include "game/rider/tricks/trick_events.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/rider/tricks/trick_names.h"
#include "game/rider/tricks/trick_neighbours.h"
#include "game/rider/tricks/trick_step.h"
#include "script/vm/script_instance.h"
#include "tests/support/gameplay_doubles.h"
#include "tests/support/rider_builder.h"

struct TrickRig {
  explicit TrickRig(int32_t player = 0);
  ~TrickRig();
  TrickRig(const TrickRig&) = delete;
  TrickRig& operator=(const TrickRig&) = delete;

  GameplayRig gameplay;
  RiderHandle rider_handle = rider_build(0);
  Rider* rider = rider_handle.get();
  TrickFeedback* tf = nullptr;
  std::unique_ptr<ScriptInstance> script = std::make_unique<ScriptInstance>();
  CharacterTrickValues values{};
  uint8_t rules[2] = {0, 0};
  int course_word = 0, overlay_word = 0, sound_word = 0, data_word = 0;
  TrickContext ctx{};
  RiderStepContext step{};
  GameDataService* data = reinterpret_cast<GameDataService*>(&data_word);

  // What the doubles do.
  std::vector<std::string> log;
  std::map<std::string, int> fail;
  int data_ready_code = 0;
  uint32_t absent_section = 99;  // reported missing
  ProfileState* profile = nullptr;
  MarkerRecord marker{5, 5, 5};
  int32_t best = 0;
  int32_t hud_up = 1;
  Rider* focus[2] = {nullptr, nullptr};
  uint32_t shown = 1;
  std::vector<std::pair<int32_t, int32_t>> rewards;  // (kind, units)
  float levels[2] = {-1.0f, -1.0f};

  TrickNeighbourOps ops{};
  const TrickNeighbourOps* previous = nullptr;

  int answer(const std::string& name) {
    auto it = fail.find(name);
    return it == fail.end() ? 0 : it->second;
  }
  // The log entries starting with a prefix.
  std::vector<std::string> calls(const std::string& prefix) const;
  // The slot of a fixed id, or the first dynamic slot carrying the id; null when none.
  const HudMessageSlot* message(int32_t id) const;
  float fill(int32_t id) const;
  int32_t number(int32_t id) const;
  // Ends a take-off so air time runs, then lands onto the ground.
  int land(float* out = nullptr);
  void reward_event() { rules[0] = TRICK_REWARD_RULE_KIND, rules[1] = 0; }
};
