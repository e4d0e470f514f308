// Scripted doubles of what challenges reach of the game: a game view the test sets, the
// game data sections, the 88-entry challenge tables, a profile with ten 1008-word slots,
// the rider reward, game sound, the end sequence's sound steps and the replay manager,
// each recording its calls in order. Install() puts the table in force; the destructor
// restores the one before.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "script/vm/script_challenge.h"

struct ScriptChallengeDoubles {
  ScriptChallengeGameOps ops;
  const ScriptChallengeGameOps* before = nullptr;
  int gameplay = 0, session = 0, services = 0, game_data = 0, sound = 0, replay_manager = 0;
  ScriptGameView view = {};
  bool sections[16] = {};
  uint32_t ids[SCRIPT_CHALLENGE_IDS] = {};
  int32_t linked[SCRIPT_CHALLENGE_IDS] = {};
  int16_t tiers[SCRIPT_CHALLENGE_IDS] = {};
  int32_t reward_classes[SCRIPT_REWARD_CLASSES] = {};
  std::vector<uint32_t> slots;
  ScriptProfileState profile = {};
  std::vector<std::string> log;
  std::vector<int> wait_answers;  // challenge_wait answers in order, then 0
  int32_t hold = 0, release = 0, holds_ours = 0;
  int32_t end_active = 0;
  int cue_status = 0;
  ScriptChallengeDoubles();
  ~ScriptChallengeDoubles();
  ScriptChallengeDoubles(const ScriptChallengeDoubles&) = delete;
  ScriptChallengeDoubles& operator=(const ScriptChallengeDoubles&) = delete;
  void install();
  // The flags word of challenge index c in the current player's slot.
  uint32_t& flags(uint32_t c);
};
