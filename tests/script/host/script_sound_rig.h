// Scripted doubles for the script sound handler: the neighbour table as a recording double
// that counts every reference it hands out (script users, bank slot references, sounds
// playing, parameter frames, lock depth), a course with a script instance whose module
// functions call native 5 with their own marker, and a hand-built five-part sound request.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "script/host/script_handlers.h"
#include "script/host/script_host.h"
#include "script/vm/script_instance.h"
#include "tests/support/script_vm_doubles.h"

struct GameModule;

struct ScriptSoundBankDouble {
  int32_t id = -1;
  int32_t bank_index = 0;
  int32_t state = 1;
  int in_use = 1;
  int loaded = 1;
  uint64_t refs = 0;
};

struct ScriptSoundStartRecord {
  int32_t bank_slot;
  uint32_t instrument;
  int32_t volume;
  float scale;
  int32_t id;
};

struct ScriptSoundDoubles {
  ScriptSoundNeighbours table = {};
  const ScriptSoundNeighbours* before = nullptr;
  // An entry name in fail answers that status (every call while it stays there).
  std::map<std::string, int> fail;
  std::vector<std::string> log;  // "slot-stop 7", "announce", "pause 1 1 1" ...
  ScriptGameSoundState state = {};
  uint64_t users = 0;
  uint64_t users_max = UINT64_MAX;
  int underflows = 0;  // a count given back below 0
  ScriptSoundBankDouble banks[4];
  uint32_t bank_count = 4;
  uint32_t depth = 0;  // parameter frames
  int32_t volume = 0;
  float scale = 0.0f;
  int locks = 0;  // held sound engine locks
  int32_t next_id = 100;
  std::vector<int32_t> playing;  // started sounds not stopped yet
  std::vector<int32_t> slotted;  // sounds entered in an engine sound slot
  std::vector<ScriptSoundStartRecord> starts;
  std::vector<int32_t> gone;  // sounds sound_slot_find no longer finds
  int stop_waits = 0;         // stop-by-id calls that answer "not done" first
  int list_waits = 0;
  std::vector<ScriptSpeechRequest> speech;
  std::vector<uint32_t> admits;  // event, priority pairs
  int32_t admitted = 1;
  int32_t handled = 1;
  int32_t playlist_done = 1;
  float speech_state = 0.0f;
  std::vector<uint64_t> call_ends;
  int call_end_waits = 0;
  uint8_t voice[2] = {0, 0};
  // The course.
  ScriptInstance* instance = nullptr;
  ScriptModuleSet* modules = nullptr;
  uint32_t module = 3;
  uint32_t fixed_module = 7;
  int32_t stop_word = 0;
  uint32_t course = 0;
  int32_t entry = 0;
  int32_t focus = 0;
  int32_t flow = 0;
  int32_t results[2] = {0, 0};
  uint32_t sections = 1u | 2u | (1u << 13);  // bit per present section
  uint32_t options = 0;
  int32_t marker_index = 1;
  int32_t marker_set = 1;

  ScriptSoundDoubles();
  ~ScriptSoundDoubles();
  ScriptSoundDoubles(const ScriptSoundDoubles&) = delete;
  ScriptSoundDoubles& operator=(const ScriptSoundDoubles&) = delete;
  int failing(const char* name) const;
  uint64_t bank_refs() const;
};

// A course instance over one module of marker functions: function k calls native 5 with
// marker k; a function whose marker is in failing calls native 6 instead, which answers
// 33. Each function is stored under identifier 0x1000 + k in the value tables of the
// modules in use.
struct ScriptSoundCourse {
  ScriptVmDoubles vm;
  RecordingNatives natives;
  ScriptFuncRef funcref = {};
  ScriptInstance instance = {};
  ScriptModuleSet modules = {};
  ScriptValueTable values = {};
  ScriptOwnerBinding binding = {};
  explicit ScriptSoundCourse(std::vector<uint32_t> modules_used, std::vector<uint32_t> failing = {});
  ~ScriptSoundCourse();
  ScriptSoundCourse(const ScriptSoundCourse&) = delete;
  ScriptSoundCourse& operator=(const ScriptSoundCourse&) = delete;
  // The markers the functions saw, in call order.
  std::vector<uint32_t> markers() const;
  uint64_t table_refs(uint32_t module) const;
};

inline uint32_t script_sound_fn(uint32_t k) { return 0x1000 + k; }

// A sound request of five parts: three timed lists, an event track of kind 1 and one of
// kind 2, all under test control.
struct ScriptSoundRequest {
  std::vector<uint8_t> payload;  // the element's: bank id, fixed-slot flag
  ScriptMasterElement element = {};
  ScriptTrackOwner owner = {};
  ScriptTrackPart parts[5] = {};
  ScriptEventCursor cursors[3] = {};
  std::vector<ScriptTimedEntry> entries[3];
  std::vector<std::vector<uint8_t>> payloads[3];
  std::vector<const ScriptTimedEntry*> output[3];
  ScriptEventPlayer players[2] = {};
  std::vector<ScriptEventNode> nodes[2];
  std::vector<std::vector<uint8_t>> node_payloads[2];
  ScriptTrackSet set = {};
  explicit ScriptSoundRequest(uint32_t bank_id = 10, uint8_t fixed = 0);
  ScriptSoundRequest(const ScriptSoundRequest&) = delete;
  ScriptSoundRequest& operator=(const ScriptSoundRequest&) = delete;
  // Request part 0: start function start, end function end.
  void call(uint32_t start, uint32_t end);
  void stop(uint32_t slot);
  void cue(uint32_t code);
  // Request part 3 (kind 1) or 4 (kind 2): an active node, newest first in the active list.
  void node(uint32_t part, uint16_t slot, int32_t value, uint16_t start, int8_t volume = 100);
  void clear();  // no entries, no active nodes
  void link();   // rebuilds the outputs and active lists
};

// An installed handler set over a host with a frame context and a gameplay context.
struct ScriptSoundRig {
  ScriptSoundDoubles doubles;
  ScriptHost host;
  uint64_t loader_stand_in = 0;
  ScriptHandlerSet set;
  ScriptFrameContext frame = {};
  GameplayContext* gameplay = nullptr;
  GameModule* module = nullptr;
  uint64_t sound_stand_in = 0;
  uint64_t bank_slots_stand_in = 0;
  ScriptSoundRig();
  ~ScriptSoundRig();
  ScriptSoundRig(const ScriptSoundRig&) = delete;
  ScriptSoundRig& operator=(const ScriptSoundRig&) = delete;
  AudioServices* sound() { return (AudioServices*)&sound_stand_in; }
  ScriptHandlerMember* member() { return &set.sound_member; }
  ScriptHandlerGroup* group() { return &set.sound_group; }
  int start(ScriptSoundRequest* r, int* status);
  int update(ScriptSoundRequest* r, float t, uint32_t flags, int* status);
  int tick(int* status);
  // Runs the finish until done (at most 100 calls); the result of the last call.
  StepResult finish(ScriptSoundRequest* r);
};
