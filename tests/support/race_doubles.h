// Scripted riders, course, replay, game-data and module answers behind the race
// session's table, and a gameplay context with an initialised session over them.
#pragma once

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "game/loop/race_session.h"

struct RaceRiderDouble {
  RiderStatus status = {};
  RiderCreationParams params = {};
  RiderPairEntry pairs[6] = {};
  int32_t placement_index = -1;
  uint8_t placement_flag = 0;
  int32_t index_flag = 0;
  int32_t player_index = -1;
  uint32_t resets = 0;
  uint32_t progress_marks = 0;
  uint32_t quiesces = 0;
  uint32_t destroy_calls = 0;
  uint32_t destroy_after = 1;  // destroy requests until done
  uint32_t load_calls = 0;
  uint32_t ready_after = 1;    // human load steps until ready
  // Reset answers: {rc, result}; used once each, then done and clean.
  std::deque<std::pair<int, StepResult>> reset_script;
  uint8_t model[8] = {};
  bool has_model = true;
  bool has_player = true;
  RaceSession* owner = nullptr;  // null: the rig's session
  int32_t publish_error = 0;     // the model refuses its pose with this error
  std::string name;
};

struct RaceDoubles {
  RaceSessionOps ops = {};
  std::deque<RaceRiderDouble> riders;  // stable addresses
  std::vector<std::string> journal;    // "create:name", "destroy:name", "reset:name", ...
  // Allocation: the allocation with this number (1-based) fails; 0 none.
  uint32_t fail_allocation = 0;
  uint32_t allocations = 0;
  uint32_t frees = 0;
  int anim_answer = 0;
  int32_t anim_error = 0;
  uint32_t sections = 0xFFFFFFFFu;  // bit n: section n exists
  int32_t player_count = 1;
  int32_t single_player = 1;
  int32_t opponent_count = 3;
  int32_t placement_count = 6;
  int32_t player_kind = 0;
  uint32_t human_ready_after = 1;  // given to each human rider created
  uint32_t computer_fail_at = 0;  // the nth computer creation answers 12
  uint32_t computer_created = 0;
  uint32_t publishes = 0;
  uint32_t world_clears = 0;
  uint32_t setups = 0;
  uint32_t stores = 0;
  RaceSession* session = nullptr;  // the rig's
  RiderCreationParams human_params = {};
  uintptr_t timing[4] = {1, 2, 3, 4};
  uint8_t blocks[4][8] = {};

  RaceDoubles();
  RaceRiderDouble* add_rider(const char* name, bool human);
  // Points the context at the doubles and at these blocks, and the human riders' creation
  // parameters at the context.
  void bind(GameplayContext* context, void* course_record, void* world_holder, void* profile, void* state,
            uint8_t (*loading)[16]);
};

inline Rider* race_rider(RaceRiderDouble* d) { return reinterpret_cast<Rider*>(d); }
inline RaceRiderDouble* race_double(Rider* r) { return reinterpret_cast<RaceRiderDouble*>(r); }

// A gameplay context with a loaded course and an initialised session over the doubles.
struct RaceRig {
  RaceDoubles doubles;
  std::unique_ptr<GameplayContext> context;
  alignas(16) uint8_t module_storage[64] = {};
  uint8_t course[16] = {}, course_record[16] = {}, world_holder[16] = {}, profile[16] = {}, state[16] = {};
  uint8_t loading[3][16] = {};
  uint8_t controllers[16] = {}, load_args[16] = {};

  RaceRig();
  ~RaceRig();
  GameModule* module() { return reinterpret_cast<GameModule*>(module_storage); }
  RaceSession* session() { return &context->session; }
  int init() { return race_session_init(session(), context.get()); }
  // Runs a players load of count humans to the end; its last status.
  int load_players(int32_t count);
  // Puts riders straight into the tables: humans first, then group 0, then group 1.
  void seat(uint32_t humans, uint32_t opponents, uint32_t event_riders);
};
