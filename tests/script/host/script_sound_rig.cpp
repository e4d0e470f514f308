/*
 * Replaces the neighbour table of the script sound handler with functions that answer from plain
 * fields and record what they were asked. Each function gets the ScriptSoundDoubles object back
 * through the table's context pointer, so a test steers replies by setting fields and then reads
 * the counters and logs. The course supplies callable script functions, and the request supplies
 * the track data that names them. The rig installs the handler set over a host and drives start,
 * update, tick and finish against one request. References, locks and frames are counted up and
 * down, so a test can compare the counts with zero at the end.
 */
#include "tests/script/host/script_sound_rig.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/vm/script_chunk.h"
#include "script/vm/script_value.h"
#include "tests/support/lun_assembler.h"

namespace {

// The context is the pointer the constructor stores in table.context; the cast is valid only for
// that object.
ScriptSoundDoubles* of(void* c) { return (ScriptSoundDoubles*)c; }

// Returns from the enclosing function, which must name its context parameter c. Its place in a
// body matters: outputs written above it are already cleared when a forced status comes back, and
// counts or logs below it stay unchanged.
#define FAILING(name)                        \
  do {                                       \
    int f_ = of(c)->failing(name);           \
    if (f_) return f_;                       \
  } while (0)

// Removes every copy of the id; an id that is absent leaves the vector as it was.
void erase(std::vector<int32_t>* v, int32_t id) { v->erase(std::remove(v->begin(), v->end(), id), v->end()); }

int d_state(void* c, AudioServices*, ScriptGameSoundState* out) {
  FAILING("game_sound_state");
  *out = of(c)->state;
  return 0;
}
// Serves both directions through one table entry, and only the sign of delta counts: +5 still adds
// one user, and 0 takes the remove branch.
int d_users(void* c, AudioServices*, int32_t delta) {
  FAILING(delta > 0 ? "script_users_add" : "script_users_remove");
  ScriptSoundDoubles* d = of(c);
  if (delta > 0) {
    // Checked before the increment, so a refused add leaves the count alone. With users_max at 0
    // even the first add is refused.
    if (d->users >= d->users_max) return ZARN_EOVERFLOW;
    d->users++;
    return 0;
  }
  if (d->users == 0) {
    d->underflows++;
    return ZARN_EINVAL;
  }
  d->users--;
  return 0;
}
// An unknown or unused bank is not an error: the call returns 0 with a null slot, so the caller
// has to test the slot as well as the status. A found slot points into the banks array and lives
// as long as the doubles.
int d_bank_retain(void* c, SoundBankSlots*, uint32_t id, void** slot) {
  *slot = nullptr;
  FAILING("bank_slot_retain");
  for (ScriptSoundBankDouble& b : of(c)->banks) {
    if (!b.in_use || b.id != (int32_t)id) continue;
    // One more reference would wrap the counter to 0 and make a held bank look released.
    if (b.refs == UINT64_MAX) return ZARN_EOVERFLOW;
    b.refs++;
    *slot = &b;
    return 0;
  }
  return 0;
}
// Takes the pointer d_bank_retain handed out. It consults no forced status; a release at 0 is
// refused and counted in underflows.
int d_bank_release(void* c, void* slot) {
  ScriptSoundBankDouble* b = (ScriptSoundBankDouble*)slot;
  if (b->refs == 0) {
    of(c)->underflows++;
    return ZARN_EINVAL;
  }
  b->refs--;
  return 0;
}
// The slot address doubles as the bank handle, so only its being null or not carries meaning. On a
// forced failure the outputs keep whatever the caller had in them.
int d_bank(void* c, void* slot, void** bank, int32_t* index, int32_t* state) {
  FAILING("bank_slot_bank");
  ScriptSoundBankDouble* b = (ScriptSoundBankDouble*)slot;
  *bank = b->loaded ? (void*)b : nullptr;
  *index = b->bank_index;
  *state = b->state;
  return 0;
}
int d_slot_stop(void* c, AudioServices*, uint32_t slot) {
  FAILING("game_sound_slot_stop");
  of(c)->log.push_back("slot-stop " + std::to_string(slot));
  return 0;
}
// The log entry shows the call arrived; whether it was handled is a separate answer taken from the
// test's field.
int d_announce(void* c, AudioServices*, int32_t* handled) {
  *handled = 0;
  FAILING("game_sound_announce");
  of(c)->log.push_back("announce");
  *handled = of(c)->handled;
  return 0;
}
int d_playlist(void* c, AudioServices*, int32_t* done) {
  *done = 0;
  FAILING("game_sound_playlist_step");
  of(c)->log.push_back("playlist");
  *done = of(c)->playlist_done;
  return 0;
}
int d_schedule(void* c, AudioServices*, uint32_t countdown, uint32_t a, uint32_t b, int32_t* scheduled) {
  *scheduled = 0;
  FAILING("game_sound_cue_schedule");
  of(c)->log.push_back("schedule " + std::to_string(countdown) + " " + std::to_string(a) + " " + std::to_string(b));
  *scheduled = 1;
  return 0;
}
int d_rider_cue(void* c, AudioServices*, Rider*, int32_t flag) {
  FAILING("rider_voice_cue_play");
  of(c)->log.push_back("rider-cue " + std::to_string(flag));
  return 0;
}
int d_lock_idle(void* c, AudioServices*) {
  FAILING("game_sound_lock_idle");
  of(c)->locks++;
  return 0;
}
// Models an end call that needs several tries. With call_end_waits at 2, two calls answer
// ZARN_EBUSY with done clear, and the third records the number and sets done, so a number is
// recorded once per completed call.
int d_call_end(void* c, AudioServices*, void*, uint64_t number, StepResult* r) {
  step_result_clear(r);
  FAILING("game_sound_script_call_end");
  ScriptSoundDoubles* d = of(c);
  if (d->call_end_waits > 0) {
    d->call_end_waits--;
    return ZARN_EBUSY;
  }
  d->call_ends.push_back(number);
  r->done = 1;
  return 0;
}
// Event and priority go into one flat vector, so entry 2n is an event and 2n + 1 its priority. A
// missing lock fails the test but the call still answers.
int d_admit(void* c, AudioServices*, uint32_t, uint32_t event, uint32_t priority, int32_t* admitted) {
  *admitted = 0;
  FAILING("speech_cue_admit");
  EXPECT_GT(of(c)->locks, 0) << "the gate is asked under the sound engine lock";
  of(c)->admits.push_back(event);
  of(c)->admits.push_back(priority);
  *admitted = of(c)->admitted;
  return 0;
}
int d_speech(void* c, AudioServices*, const ScriptSpeechRequest* r) {
  FAILING("speech_event_request");
  of(c)->speech.push_back(*r);
  return 0;
}
int d_speech_state(void* c, AudioServices*, uint32_t, float* value) {
  *value = 0.0f;
  FAILING("speech_cue_state_get");
  EXPECT_GT(of(c)->locks, 0);
  *value = of(c)->speech_state;
  return 0;
}
// The mask keeps the index inside the two-element array: 0 reads voice[0], 3 reads voice[1].
int d_voice(void* c, void*, const Rider*, uint32_t which, uint8_t* out) {
  *out = 0;
  FAILING("rider_voice_select");
  *out = of(c)->voice[which & 1];
  return 0;
}
// A forced failure returns before the count rises, so a failed lock must not be paired with an
// unlock.
int d_lock(void* c, AudioServices*) {
  FAILING("sound_engine_lock");
  of(c)->locks++;
  return 0;
}
// The count drops before the forced status is looked up, so an unlock told to fail has still given
// the lock back.
int d_unlock(void* c, AudioServices*) {
  ScriptSoundDoubles* d = of(c);
  if (d->locks == 0) {
    d->underflows++;
    return ZARN_EINVAL;
  }
  d->locks--;
  return d->failing("sound_engine_unlock");
}
int d_bank_count(void* c, AudioServices*, uint32_t* count) {
  *count = 0;
  FAILING("sound_engine_bank_count");
  *count = of(c)->bank_count;
  return 0;
}
int d_depth(void* c, AudioServices*, uint32_t* depth) {
  *depth = of(c)->depth;
  return 0;
}
int d_push(void* c, AudioServices*) {
  FAILING("sound_params_push");
  EXPECT_GT(of(c)->locks, 0) << "parameter frames are pushed under the lock";
  // At most four frames may be open; a fifth push is refused and leaves the depth at 4.
  if (of(c)->depth >= 4) return ZARN_EINVAL;
  of(c)->depth++;
  return 0;
}
// Volume and scale are single values, not one pair per frame. Push and pop neither save nor
// restore them, so d_play records whatever was set last.
int d_volume(void* c, AudioServices*, int32_t volume, float scale) {
  FAILING("sound_params_volume");
  of(c)->volume = volume;
  of(c)->scale = scale;
  return 0;
}
int d_pop(void* c, AudioServices*) {
  FAILING("sound_params_pop");
  if (of(c)->depth == 0) {
    of(c)->underflows++;
    return ZARN_EINVAL;
  }
  of(c)->depth--;
  return 0;
}
// Ids count up from next_id and are used up only by successful starts; a forced failure leaves
// started at -1. The start record copies volume and scale at this moment, so later changes do not
// alter it.
int d_play(void* c, AudioServices*, void*, int32_t bank_slot, uint32_t instrument, SoundInstanceList*,
           int32_t* started) {
  *started = -1;
  FAILING("sound_instrument_play");
  ScriptSoundDoubles* d = of(c);
  const int32_t id = d->next_id++;
  d->playing.push_back(id);
  d->starts.push_back({bank_slot, instrument, d->volume, d->scale, id});
  *started = id;
  return 0;
}
int d_acquire(void* c, AudioServices*, int32_t id, int32_t, int32_t) {
  FAILING("sound_slot_acquire");
  of(c)->slotted.push_back(id);
  return 0;
}
// Everything counts as found unless the test lists it in gone; neither playing nor slotted is
// consulted.
int d_find(void* c, AudioServices*, int32_t id, int32_t* found) {
  *found = 0;
  FAILING("sound_slot_find");
  const std::vector<int32_t>& g = of(c)->gone;
  *found = std::find(g.begin(), g.end(), id) == g.end() ? 1 : 0;
  return 0;
}
// With stop_waits at 2, two calls return 0 with done at 0 and change nothing; the third logs the
// stop and drops the id from both lists. Status 0 alone therefore does not mean the sound has
// stopped.
int d_stop_id(void* c, AudioServices*, int32_t id, int32_t* done) {
  *done = 0;
  FAILING("sound_slot_stop_by_id");
  ScriptSoundDoubles* d = of(c);
  if (d->stop_waits > 0) {
    d->stop_waits--;
    return 0;
  }
  d->log.push_back("stop " + std::to_string(id));
  erase(&d->playing, id);
  erase(&d->slotted, id);
  *done = 1;
  return 0;
}
// Drops the id from playing only; an entry in slotted stays until d_stop_id removes it.
int d_instance_stop(void* c, AudioServices*, int32_t id) {
  FAILING("sound_instance_stop");
  EXPECT_GT(of(c)->locks, 0);
  erase(&of(c)->playing, id);
  return 0;
}
// Counts down list_waits like the stop by id, but leaves playing untouched even when it reports
// done.
int d_list_stop(void* c, AudioServices*, SoundInstanceList*, SoundListStop* out) {
  *out = SoundListStop{0, 0};
  FAILING("sound_instance_list_stop");
  if (of(c)->list_waits > 0) {
    of(c)->list_waits--;
    return 0;
  }
  out->done = 1;
  return 0;
}
// Both pointers are null until the test points the doubles at a course.
int d_course_script(void* c, GameplayContext*, ScriptInstance** instance, ScriptModuleSet** modules) {
  *instance = nullptr;
  *modules = nullptr;
  FAILING("course_script");
  *instance = of(c)->instance;
  *modules = of(c)->modules;
  return 0;
}
// Any nonzero fixed flag selects fixed_module; with the default fields that gives 7 instead of 3.
int d_course_module(void* c, GameplayContext*, int32_t fixed, uint32_t* module) {
  *module = 0;
  FAILING("course_module");
  *module = fixed ? of(c)->fixed_module : of(c)->module;
  return 0;
}
int d_stop_word(void* c, GameplayContext*, int32_t* set) {
  *set = of(c)->stop_word;
  return 0;
}
int d_course_entry(void* c, GameplayContext*, uint32_t* course, int32_t* entry) {
  *course = of(c)->course;
  *entry = of(c)->entry;
  return 0;
}
int d_focus(void* c, GameplayContext*, int32_t* word) {
  *word = 0;
  FAILING("focus_first_word");
  *word = of(c)->focus;
  return 0;
}
int d_flow(void* c, GameplayContext*, int32_t* flag) {
  *flag = of(c)->flow;
  return 0;
}
int d_result(void* c, GameplayContext*, uint32_t rider, int32_t* word) {
  *word = of(c)->results[rider & 1];
  return 0;
}
// The bound of 32 is tested before the shift, because shifting a 32-bit value by 32 or more is
// undefined. The default mask has bits 0, 1 and 13 set, so section 13 is present and section 2 is
// not.
int d_section(void* c, GameplayContext*, uint32_t section, int32_t* present) {
  *present = 0;
  FAILING("game_data_has_section");
  *present = section < 32 && (of(c)->sections >> section) & 1 ? 1 : 0;
  return 0;
}
int d_options(void* c, GameplayContext*, uint32_t* flags) {
  *flags = 0;
  FAILING("game_options_flags");
  *flags = of(c)->options;
  return 0;
}
int d_marker(void* c, GameplayContext*, int32_t* index, int32_t* set) {
  *index = of(c)->marker_index;
  *set = of(c)->marker_set;
  return 0;
}
int d_pause(void* c, ScriptHost*, uint32_t slot, int32_t on, int32_t exclusive) {
  FAILING("player_pause");
  of(c)->log.push_back("pause " + std::to_string(slot) + " " + std::to_string(on) + " " + std::to_string(exclusive));
  return 0;
}

}  // namespace

// The table stores this object's address as its context, so the object must stay in place while
// installed.
ScriptSoundDoubles::ScriptSoundDoubles() {
  table.context = this;
  table.game_sound_state = d_state;
  table.script_users_add = d_users;
  table.bank_slot_retain = d_bank_retain;
  table.bank_slot_release = d_bank_release;
  table.bank_slot_bank = d_bank;
  table.game_sound_slot_stop = d_slot_stop;
  table.game_sound_announce = d_announce;
  table.game_sound_playlist_step = d_playlist;
  table.game_sound_cue_schedule = d_schedule;
  table.rider_voice_cue_play = d_rider_cue;
  table.game_sound_lock_idle = d_lock_idle;
  table.game_sound_script_call_end = d_call_end;
  table.speech_cue_admit = d_admit;
  table.speech_event_request = d_speech;
  table.speech_cue_state_get = d_speech_state;
  table.rider_voice_select = d_voice;
  table.sound_engine_lock = d_lock;
  table.sound_engine_unlock = d_unlock;
  table.sound_engine_bank_count = d_bank_count;
  table.sound_params_depth = d_depth;
  table.sound_params_push = d_push;
  table.sound_params_volume = d_volume;
  table.sound_params_pop = d_pop;
  table.sound_instrument_play = d_play;
  table.sound_slot_acquire = d_acquire;
  table.sound_slot_find = d_find;
  table.sound_slot_stop_by_id = d_stop_id;
  table.sound_instance_stop = d_instance_stop;
  table.sound_instance_list_stop = d_list_stop;
  table.course_script = d_course_script;
  table.course_module = d_course_module;
  table.gameplay_stop_word = d_stop_word;
  table.course_entry = d_course_entry;
  table.focus_first_word = d_focus;
  table.flow_flag = d_flow;
  table.event_result_word = d_result;
  table.game_data_has_section = d_section;
  table.game_options_flags = d_options;
  table.game_marker_record = d_marker;
  table.player_pause = d_pause;
  state.system = state.owner_record = state.lock = state.on_owner = state.current_owner = 1;
  state.level_a = state.level_b = 1.0f;
  state.instrument_level = 0.5f;
  // Banks get ids 10 to 13 with indices 0 to 3, so a request built with the default bank id 10
  // resolves to index 0.
  for (uint32_t i = 0; i < 4; ++i) {
    banks[i].id = (int32_t)(10 + i);
    banks[i].bank_index = (int32_t)i;
  }
  // Keeps the table that was installed before, which the destructor puts back. Nested doubles must
  // therefore be destroyed in reverse order of creation.
  before = script_sound_neighbours_install(&table);
}

ScriptSoundDoubles::~ScriptSoundDoubles() { script_sound_neighbours_install(before); }

// A name without an entry gives 0, which FAILING reads as "carry on"; an entry holding 0 behaves
// the same.
int ScriptSoundDoubles::failing(const char* name) const {
  auto it = fail.find(name);
  return it == fail.end() ? 0 : it->second;
}

// Sums the references still held over all banks; 0 means each retain was matched by a release.
uint64_t ScriptSoundDoubles::bank_refs() const {
  uint64_t n = 0;
  for (const ScriptSoundBankDouble& b : banks) n += b.refs;
  return n;
}

// Assembles eight one-call functions into a single chunk. The listed modules get their own table
// of the eight, and all those entries share the one decoded funcref.
ScriptSoundCourse::ScriptSoundCourse(std::vector<uint32_t> modules_used, std::vector<uint32_t> failing) {
  vm.install();
  script_instance_vm_init(&instance);
  instance.natives = &natives.table;
  // Makes native 6 answer 33, the status a function listed in failing runs into.
  natives.status[6] = 33;
  LunAsm as;
  for (uint32_t k = 0; k < 8; ++k) {
    const bool fails = std::find(failing.begin(), failing.end(), k) != failing.end();
    as.function(1).op("pushb", 0, k).op("native", 2, fails ? 6 : 5, 1).op("retnil");
  }
  const std::vector<uint8_t> bytes = as.bytes();
  EXPECT_EQ(script_chunk_decode(&funcref, bytes.data(), bytes.size()), 0);
  modules.values = &values;
  instance.modules = &modules;
  // Instance and binding point at each other, so both must stay at their addresses; the destructor
  // cuts the link from the instance first.
  binding.instance = &instance;
  instance.owner = &binding;
  for (uint32_t m : modules_used) {
    EXPECT_EQ(script_value_table_slot_reset(&values, m), 0);
    ScriptTable* t = script_value_table_get(&values, m);
    for (uint32_t k = 0; k < 8; ++k) {
      ScriptValue key = script_value_id(script_sound_fn(k));
      ScriptValue fn = script_value_nil();
      fn.payload.funcref = &funcref;
      // All eight values carry the same funcref, so this index is what tells function k from the
      // others.
      fn.aux = k;
      fn.type = SCRIPT_VALUE_FUNCTION;
      EXPECT_EQ(script_table_set(t, &key, &fn), 0);
    }
  }
}

// The table values point at funcref, so the table is cleared before the chunk they refer to is
// freed.
ScriptSoundCourse::~ScriptSoundCourse() {
  instance.owner = nullptr;
  script_value_table_clear(&values);
  script_chunk_free(&funcref);
}

// Collects only native 5 calls, so a function listed in failing, which calls native 6, leaves no
// marker.
std::vector<uint32_t> ScriptSoundCourse::markers() const {
  std::vector<uint32_t> out;
  for (const RecordedNativeCall& c : natives.calls) {
    if (c.id == 5 && !c.args.empty()) out.push_back(script_value_low(&c.args[0]));
  }
  return out;
}

// A module without a table also gives 0, the same as a table with no references.
uint64_t ScriptSoundCourse::table_refs(uint32_t module) const {
  const ScriptTable* t = script_value_table_get(&values, module);
  return t ? t->references : 0;
}

// The payload is the bank id in four bytes, lowest first, then the fixed flag: id 0x0102 gives 02
// 01 00 00 and the flag. The set keeps pointers into this object, which is why copying is
// disabled.
ScriptSoundRequest::ScriptSoundRequest(uint32_t bank_id, uint8_t fixed) {
  payload = {(uint8_t)bank_id, (uint8_t)(bank_id >> 8), (uint8_t)(bank_id >> 16), (uint8_t)(bank_id >> 24), fixed};
  element.payload = payload.data();
  element.payload_size = (uint32_t)payload.size();
  element.length = 100;
  for (uint32_t i = 0; i < 3; ++i) {
    parts[i].kind = SCRIPT_PART_TIMED;
    parts[i].cursor = &cursors[i];
  }
  parts[3].kind = SCRIPT_PART_EVENT1;
  parts[3].event_player = &players[0];
  parts[4].kind = SCRIPT_PART_EVENT2;
  parts[4].event_player = &players[1];
  set.active = &element;
  set.owner = &owner;
  set.parts = parts;
  set.part_count = 5;
  set.kind = SCRIPT_SOUND_SET_KIND;
  set.loaded = 1;
  set.request_index = -1;
  // Keeps node addresses stable for the first 16 nodes per track, as appending within the reserved
  // capacity does not move them.
  for (auto& n : nodes) n.reserve(16);
  link();
}

// The start function travels as the entry's value and the end function as its four-byte payload,
// lowest byte first: end 0x1002 becomes 02 10 00 00. The entry's payload pointer stays null until
// link() fills it.
void ScriptSoundRequest::call(uint32_t start, uint32_t end) {
  std::vector<uint8_t> p = {(uint8_t)end, (uint8_t)(end >> 8), (uint8_t)(end >> 16), (uint8_t)(end >> 24)};
  payloads[0].push_back(p);
  entries[0].push_back({0, (int32_t)start, nullptr, 4});
  link();
}

// The empty payload keeps both vectors the same length, since link() pairs entry j with payload j;
// an empty one becomes a null pointer.
void ScriptSoundRequest::stop(uint32_t slot) {
  entries[1].push_back({0, (int32_t)slot, nullptr, 0});
  payloads[1].push_back({});
  link();
}

void ScriptSoundRequest::cue(uint32_t code) {
  entries[2].push_back({0, (int32_t)code, nullptr, 0});
  payloads[2].push_back({});
  link();
}

// Part 3 fills the first event track and any other number the second.
void ScriptSoundRequest::node(uint32_t part, uint16_t slot, int32_t value, uint16_t start, int8_t volume) {
  const uint32_t k = part == 3 ? 0 : 1;
  ScriptEventNode n = {};
  n.value = value;
  n.slot = slot;
  n.start = start;
  // The end is cut to 16 bits, so a start of 65530 gives an end of 4.
  n.end = (uint16_t)(start + 10);
  n.duration = 10;
  n.active = 1;
  node_payloads[k].push_back({(uint8_t)volume});
  nodes[k].push_back(n);
  link();
}

// Goes through link() so the cursors and players drop their pointers too: outputs and active lists
// become null with counts of 0.
void ScriptSoundRequest::clear() {
  for (uint32_t i = 0; i < 3; ++i) {
    entries[i].clear();
    payloads[i].clear();
  }
  for (uint32_t k = 0; k < 2; ++k) {
    nodes[k].clear();
    node_payloads[k].clear();
  }
  link();
}

// Appending can move vector storage and leave old pointers dangling, so every pointer is derived
// afresh from the current contents. Any direct edit of entries, nodes or payloads needs this call
// before the handler reads the set.
void ScriptSoundRequest::link() {
  for (uint32_t i = 0; i < 3; ++i) {
    output[i].clear();
    for (size_t j = 0; j < entries[i].size(); ++j) {
      ScriptTimedEntry& e = entries[i][j];
      e.payload = payloads[i][j].empty() ? nullptr : payloads[i][j].data();
      e.payload_size = (uint32_t)payloads[i][j].size();
      output[i].push_back(&e);
    }
    cursors[i].output = output[i].empty() ? nullptr : output[i].data();
    cursors[i].output_count = (uint32_t)output[i].size();
  }
  for (uint32_t k = 0; k < 2; ++k) {
    ScriptEventNode* newest = nullptr;
    // Each node links to the one before it, and the last becomes the head: nodes added as A, B, C
    // are walked C, B, A.
    for (size_t j = 0; j < nodes[k].size(); ++j) {
      nodes[k][j].payload = node_payloads[k][j].data();
      nodes[k][j].payload_length = (uint32_t)node_payloads[k][j].size();
      nodes[k][j].next_active = newest;
      newest = &nodes[k][j];
    }
    players[k].active = newest;
    players[k].active_count = (uint32_t)nodes[k].size();
  }
}

// The doubles are the first member, so their table is in place before the handlers are installed
// here and is taken back only after the destructor body has uninstalled them.
ScriptSoundRig::ScriptSoundRig() {
  script_host_init(&host);
  // Loader, bank slots and sound are just non-null addresses of integers. The doubles ignore these
  // arguments; nothing may read through them as the real types.
  host.loader = (ScriptPackageQueue*)&loader_stand_in;
  host.targets.sound = (SoundBankSlots*)&bank_slots_stand_in;
  script_handler_set_init(&set);
  int status = -1;
  EXPECT_EQ(script_handlers_install(&set, &host, &status), 1) << status;
  gameplay = new GameplayContext();
  module = new GameModule();
  gameplay->module = module;
  host.gameplay = gameplay;
  frame.sound = sound();
  host.frame = &frame;
}

// The host drops its frame and gameplay pointers before the objects go, so the uninstall below
// cannot reach freed memory through them.
ScriptSoundRig::~ScriptSoundRig() {
  host.frame = nullptr;
  host.gameplay = nullptr;
  delete module;
  delete gameplay;
  StepResult result;
  // Without a registry owner the uninstall is skipped, so a test may uninstall the set itself
  // beforehand.
  if (host.registry.owner) {
    EXPECT_EQ(script_handlers_uninstall(&set, &host, &result), 0);
  }
}

// Passes the request as a group of one set.
int ScriptSoundRig::start(ScriptSoundRequest* r, int* status) {
  return script_sound_group_start(group(), &r->set, 1, status);
}

int ScriptSoundRig::update(ScriptSoundRequest* r, float t, uint32_t flags, int* status) {
  return script_sound_handler_update(member(), &r->set, t, flags, status);
}

int ScriptSoundRig::tick(int* status) { return script_sound_handler_tick(member(), nullptr, 0.0f, 0.0f, 0, status); }

// Calls that answer "not yet" are repeated, so the wait counters in the doubles can run down. Only
// result.done ends the loop early; the returned status is not looked at. A null request passes a
// null set, still with a count of 1.
StepResult ScriptSoundRig::finish(ScriptSoundRequest* r) {
  StepResult result;
  step_result_clear(&result);
  for (int i = 0; i < 100 && !result.done; ++i) script_sound_group_finish(group(), r ? &r->set : nullptr, 1, &result);
  // If 100 calls were not enough the test fails here instead of hanging.
  EXPECT_EQ(result.done, 1u) << "the finish ends";
  return result;
}
