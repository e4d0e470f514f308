// A gameplay context bound to a game module over scripted neighbours: every neighbour and
// entry operation is logged by name ("effects 5", "entry PRE_EVENT 0"), answers the code a
// test sets for its name (fail: every time; busy: that many 16s first), and the tick's
// stages are recorded in order. The context starts ready, in state 1 with one view, its
// frame counter known, and every link present.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/game_tick.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_session.h"

struct NativeActor;

struct GameplayRig {
  GameplayRig();
  ~GameplayRig();
  GameplayRig(const GameplayRig&) = delete;
  GameplayRig& operator=(const GameplayRig&) = delete;

  std::vector<std::string> log;
  std::vector<uint32_t> stages;
  std::map<std::string, int> fail;
  std::map<std::string, int> busy;
  bool log_calls = true;

  // What the doubles answer.
  GameplayModuleWords words{};
  GameplayScriptState script{};
  uint32_t views = 1;
  uint32_t view_capacity = 2;
  int32_t second_view_player = 1;
  int32_t course_input_took = 0;
  int32_t playback = 0;
  int32_t capture_stopping = 0;
  int32_t shot_switching = 0;
  int32_t split_ok = 0;
  int32_t frame_done = 1;  // the player frame's done answer
  int32_t section7 = 1;
  int32_t section0 = 1;
  int32_t event_slot = 3;
  int32_t player_status = 1;
  uint32_t sound_loans = 0, script_loans = 0;
  uint64_t now_ns = 1000000000ull;
  uint64_t stage_ns = 0;  // the clock advances this much at each read
  int clock_error = 0;
  uint64_t pending_finish = 0;
  std::map<uint32_t, int32_t> streaming_values;  // what each streaming step gives in *out
  // Entry operations: an extra effect run after the log entry.
  std::map<uint32_t, void (*)(GameplayRig*, uint32_t arg)> entry_effect;
  std::map<uint32_t, int> entry_in_progress;

  NativeActor* actor = nullptr;
  std::unique_ptr<HostContext> host;
  std::unique_ptr<GameLoop> loop;
  std::unique_ptr<ModuleLinks> links;
  std::unique_ptr<GameModule> module;
  std::unique_ptr<GameplayContext> ctx;
  uint32_t replay_state = 0;
  int script_host_word = 0, sound_word = 0, world_word = 0, view_set_word = 0, streaming_word = 0, crowd_word = 0,
      data_word = 0;
  GameplayCoursePhase course_phase{};
  GameplayHudFlags hud{};
  GameplayNeighbourOps ops{};
  GameplayEntryOps entries{};
  GameplayNeighbours neighbours{};

  // The code for a call named so, counting down busy answers; 0 when scripted for none.
  int answer(const std::string& name);
  void record(const std::string& name) {
    if (log_calls) log.push_back(name);
  }
  // The entries of the log that start with a prefix.
  std::vector<std::string> calls(const std::string& prefix) const;
  // One tick; asserts nothing.
  int tick(int32_t* completed);
};

const char* gameplay_entry_op_name(uint32_t op);
