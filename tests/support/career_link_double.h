// A scripted stand-in for what the career accessors and the finish rules reach above the
// game data: the race flow, riders and trick feedback, HUD messages, the frontend helpers and
// the game module's fields. Answers come from the CareerScript a scope installs; every call
// that matters is recorded in order.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "files/gamedata/career_link.h"
#include "files/gamedata/career_progress.h"
#include "tests/support/split_mix.h"

struct RaceSession {
  int32_t id = 0;
};

struct Rider {
  int32_t position = 0;
  RaceSession* race = nullptr;
  struct Result {
    Rider* owner;
  } result = {this};
  bool has_result = true;
  int32_t totals = 0;
};

// The rider record a trick feedback belongs to.
struct FeedbackRecord {
  int32_t position = 0;
};

struct TrickFeedback {
  FeedbackRecord* record = nullptr;
  int32_t counter = 0;
};

struct HudMessage {
  uint32_t id;
  int32_t number;
  float seconds;
  int32_t value;
};

struct CareerScript {
  // Race flow.
  SplitMix64 random = {7};
  std::vector<uint32_t> queued;  // award notice ids, in order
  int notice_error = 0;
  int32_t kind = 0;
  int kind_error = 0;
  uint8_t flags[2] = {0, 0};
  int handler_error = 0;
  int score_error = 0;
  int rank_error = 0;
  // Runs inside the result handlers of the kinds given a profile (0, 1, 5, 6).
  std::function<void(int32_t position, ProfileState* profile)> on_result;
  std::vector<std::string> calls;  // "kind0 p", "challenge p", "score p", "rank p", ...
  uint8_t mode_mark_flag = 0;
  uint8_t setup_mark_flag = 0;
  uint32_t row_ids[88] = {};
  bool has_row_ids = true;
  int32_t setup_kind = 0;
  int32_t course_row = 0;

  // Game module.
  bool has_second_mode = true;
  CareerDefinitions definitions = {};
  bool has_definitions = true;
  CareerNotices notices = {};
  int32_t game_type = 0;
  int32_t next_threshold = 0;
  int32_t course = 0;
  int32_t course_values[23] = {};
  bool has_score_owner = true;
  int32_t first_mark = 0;
  bool has_first_mark = true;
  int score_targets_calls = 0;
  int score_targets_error = 0;
  RaceSession race;
  bool has_race = true;
  bool has_replay = true;
  int32_t replay = 0;

  // HUD and frontend.
  std::vector<HudMessage> hud;
  int hud_error = 0;
  int32_t slot_scheme = 1;
  int slot_error = 0;
  std::vector<std::string> slot_calls;
  int32_t peak_goals = 0;
  int32_t peak_events = 0;

  CareerScript();
};

// Installs the double's table over a script for the life of the scope.
struct CareerLinkDoubleScope {
  explicit CareerLinkDoubleScope(CareerScript* script);
  ~CareerLinkDoubleScope();
  const CareerLink* before;
};

// Definitions under which nothing is met until a test says so: every condition list asks
// for a result no career has, and every threshold is out of reach.
CareerDefinitions career_definitions_unmet();
