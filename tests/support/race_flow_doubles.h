// The race flow over scripted neighbours: a gameplay rig whose context has a real race
// session (over the race doubles) and a scripted race-flow table. Every call of the table
// is logged by name ("slot_run 1", "lights_step") and answers what the gameplay rig's
// fail and busy maps say for that name. The doubles keep the counts a teardown must give
// back: host borrows, held script slots, sound borrows and open screens.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>

#include "game/loop/race_flow.h"
#include "tests/support/gameplay_doubles.h"
#include "tests/support/race_doubles.h"

struct RaceFlowRig {
  RaceFlowRig();
  ~RaceFlowRig();
  RaceFlowRig(const RaceFlowRig&) = delete;
  RaceFlowRig& operator=(const RaceFlowRig&) = delete;

  GameplayRig g;
  RaceDoubles race;
  RaceFlowOps ops{};

  // The script host.
  GameplayContext* host_bound = nullptr;  // the rig's context
  uint32_t host_ready = 1;
  uint32_t host_borrows = 0;
  std::map<uint32_t, bool> slot_held;   // by slot
  std::map<uint32_t, bool> keeps_slot;  // a run leaves the slot held
  int32_t filter = 0;
  GameplayScriptQuery query_answer{1, 0, 0, 0, {}};
  int32_t ring_empty = 1;
  int32_t command_owned = 0, command_dropped = 0, command_held = 0;
  uint32_t hold = 0;
  // Sound.
  uint32_t sound_borrows = 0;
  int32_t lights_steps = 1;  // steps until the lights sequence is done
  int32_t quiesce_in_progress = 1;
  // Screens.
  uint32_t screens_open = 0;
  int32_t screen_busy = 0;
  uint32_t results_variant = 0;
  int sound_word2 = 0;
  int screen_word = 0;
  // The run results screen's command handler and its answers.
  bool has_screen = true;
  bool has_handler = true;
  bool null_screen = false;
  int handler_answer = 1;
  int handler_error = 0;
  std::vector<uint32_t> commands;
  // Cameras.
  RaceFlowCameraView view{};
  int camera_word = 0;
  uint32_t shots_released = 0;
  uint32_t pop_flag = 0;
  uint8_t course_record[16] = {}, world_holder[16] = {}, profile[16] = {}, state[16] = {};
  uint8_t loading[3][16] = {};

  GameplayContext* ctx() { return g.ctx.get(); }
  GameModule* module() { return g.module.get(); }
  int named(const std::string& name) {
    g.record(name);
    return g.answer(name);
  }
  // Puts the context where an event starts: state 1, kind 2 pending, nothing held.
  void event_start();
  // Sets up the pre-event block (state 1 to 2) to its end; the last status.
  int setup();
  // Takes the context into state 5 with the results entered.
  int results_entered();
};
