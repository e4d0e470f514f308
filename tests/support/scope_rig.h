// A rider with its scope and a scripted set of scope neighbours: call values the test
// sets, voices that play and stop, and counters of what the scope asked for.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/loop/race_session.h"
#include "game/rider/scope/rider_scope.h"
#include "tests/support/anim_player_rig.h"

struct ScopeDouble {
  ScopeCallValue values[SCOPE_CALL_VALUES] = {};
  int call_error = 0;
  int voice_handle = 0;
  int retained = 0;
  int released = 0;
  int off_owner = 0;
  int busy = 0;
  int lock_rc = 0;
  int borrow = 0;
  int borrow_limit = 100;
  int locked = 0;
  int fail_at = 0;  // which bind step fails: 2 prebind, 3 values, 4 scene, 5 charge
  int reset_calls = 0;
  int32_t next_voice = 100;
  std::vector<int32_t> playing;
  std::vector<int32_t> stopped;
  std::vector<uint32_t> speech;                 // requested codes
  std::vector<std::vector<uint32_t>> speech_args;
  float volume = 1.0f;
  int32_t focus = 0;
  int32_t listener = 0;
  int admit = 1;
  int profile = 1;
  int32_t mode = 1;
  ScopeSpeechRules rules = {};
  ScopeEquipmentScene* scene = nullptr;
  Transform bone[2] = {};
  int bone_reads = 0;
  float scale = 1.0f;
};

ScopeDouble& scope_double();
void scope_double_install();  // a fresh double, installed
void scope_double_uninstall();

// Call values: a kind-1 entry (a node or null) and six numbers; the bind reads the first six.
void scope_values_bind(const float six[6]);
void scope_values_drive(const ScopeAnimNode* node, const float six[6]);

struct ScopeRig {
  Rider* rider = nullptr;
  RiderScope* scope = nullptr;
  RaceSession* session = nullptr;
  ScriptObjectRegistry registry{};
  float render[28] = {};
  float scope_table[1] = {50.0f};
  ScopeSet rows[2] = {};
  ScopeSet cues[1] = {};
  ScopeSetTable row_table{};
  ScopeSetTable cue_table{};
  ScopeRowEntry row_entries[2] = {};
  ScopeRowSet row_set{};
  ScopeCueSet cue_set{};
  ScopeDefinition definition{};
  ScopeObject object{};
  int sound_system = 0, sound_state = 0;
  GameplayContext* gameplay = nullptr;
  std::unique_ptr<AnimPlayerRig> anim;

  ScopeRig();
  ~ScopeRig();
};
