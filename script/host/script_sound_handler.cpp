/*
 * Plays the sound side of a script request: calls into the course's script, instruments in sound
 * slots, speech lines and other cues. Group start takes a sound user and, where the request names
 * one, a bank slot; update then acts on the request's five views, and tick frees slots whose
 * sounds ended and finishes a waiting pause cue. Group finish gives everything back in a fixed
 * order and is repeated until its result says done. All of them share the ScriptSoundState in the
 * handler set, which keeps enough progress for a half-done start or finish to be resumed or
 * undone. The sound engine and the game are reached through the installed neighbour table g_n.
 */
#include "script/host/script_sound_handler.h"

#include <inttypes.h>
#include <stddef.h>
#include <string.h>

#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/loop/weather_hold.h"
#include "host/common/bytes.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "script/host/script_handlers.h"
#include "script/host/script_host.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_interp.h"
#include "script/vm/script_value.h"

namespace {

// ---- stand-ins ----------------------------------------------------------------------------

int n_state(void*, AudioServices*, ScriptGameSoundState* out) {
  if (out) memset(out, 0, sizeof *out);
  return ZARN_ENOTSUP;
}
int n_users(void*, AudioServices*, int32_t) { return ZARN_ENOTSUP; }
int n_bank_retain(void*, SoundBankSlots*, uint32_t, void** slot) {
  if (slot) *slot = nullptr;
  return ZARN_ENOTSUP;
}
int n_bank_release(void*, void*) { return ZARN_ENOTSUP; }
// The index becomes -1, not 0, because 0 would pass as a real bank.
int n_bank(void*, void*, void** bank, int32_t* index, int32_t* state) {
  if (bank) *bank = nullptr;
  if (index) *index = -1;
  if (state) *state = 0;
  return ZARN_ENOTSUP;
}
int n_slot_stop(void*, AudioServices*, uint32_t) { return ZARN_ENOTSUP; }
int n_out32(void*, AudioServices*, int32_t* out) {
  if (out) *out = 0;
  return ZARN_ENOTSUP;
}
int n_schedule(void*, AudioServices*, uint32_t, uint32_t, uint32_t, int32_t* out) {
  if (out) *out = 0;
  return ZARN_ENOTSUP;
}
int n_rider_cue(void*, AudioServices*, Rider*, int32_t) { return ZARN_ENOTSUP; }
int n_sound(void*, AudioServices*) { return ZARN_ENOTSUP; }
int n_call_end(void*, AudioServices*, void*, uint64_t, StepResult* r) {
  if (r) step_result_clear(r);
  return ZARN_ENOTSUP;
}
int n_admit(void*, AudioServices*, uint32_t, uint32_t, uint32_t, int32_t* admitted) {
  if (admitted) *admitted = 0;
  return ZARN_ENOTSUP;
}
int n_speech(void*, AudioServices*, const ScriptSpeechRequest*) { return ZARN_ENOTSUP; }
int n_speech_state(void*, AudioServices*, uint32_t, float* value) {
  if (value) *value = 0.0f;
  return ZARN_ENOTSUP;
}
int n_voice(void*, void*, const Rider*, uint32_t, uint8_t* out) {
  if (out) *out = 0;
  return ZARN_ENOTSUP;
}
int n_u32(void*, AudioServices*, uint32_t* out) {
  if (out) *out = 0;
  return ZARN_ENOTSUP;
}
int n_volume(void*, AudioServices*, int32_t, float) { return ZARN_ENOTSUP; }
// Negative means no sound was started; 0 could be taken for a sound id.
int n_play(void*, AudioServices*, void*, int32_t, uint32_t, SoundInstanceList*, int32_t* started) {
  if (started) *started = -1;
  return ZARN_ENOTSUP;
}
int n_acquire(void*, AudioServices*, int32_t, int32_t, int32_t) { return ZARN_ENOTSUP; }
int n_find(void*, AudioServices*, int32_t, int32_t* found) {
  if (found) *found = 0;
  return ZARN_ENOTSUP;
}
int n_stop_id(void*, AudioServices*, int32_t, int32_t* done) {
  if (done) *done = 0;
  return ZARN_ENOTSUP;
}
int n_instance_stop(void*, AudioServices*, int32_t) { return ZARN_ENOTSUP; }
int n_list_stop(void*, AudioServices*, SoundInstanceList*, SoundListStop* out) {
  if (out) *out = SoundListStop{0, 0};
  return ZARN_ENOTSUP;
}
int n_course_script(void*, GameplayContext*, ScriptInstance** instance, ScriptModuleSet** modules) {
  if (instance) *instance = nullptr;
  if (modules) *modules = nullptr;
  return ZARN_ENOTSUP;
}
int n_course_module(void*, GameplayContext*, int32_t, uint32_t* module) {
  if (module) *module = 0;
  return ZARN_ENOTSUP;
}
int n_gameplay32(void*, GameplayContext*, int32_t* out) {
  if (out) *out = 0;
  return ZARN_ENOTSUP;
}
int n_course_entry(void*, GameplayContext*, uint32_t* course, int32_t* entry) {
  if (course) *course = 0;
  if (entry) *entry = 0;
  return ZARN_ENOTSUP;
}
int n_result_word(void*, GameplayContext*, uint32_t, int32_t* out) {
  if (out) *out = 0;
  return ZARN_ENOTSUP;
}
int n_section(void*, GameplayContext*, uint32_t, int32_t* present) {
  if (present) *present = 0;
  return ZARN_ENOTSUP;
}
int n_options(void*, GameplayContext*, uint32_t* flags) {
  if (flags) *flags = 0;
  return ZARN_ENOTSUP;
}
int n_marker(void*, GameplayContext*, int32_t* index, int32_t* set) {
  if (index) *index = -1;
  if (set) *set = 0;
  return ZARN_ENOTSUP;
}
int n_pause(void*, ScriptHost*, uint32_t, int32_t, int32_t) { return ZARN_ENOTSUP; }

const ScriptSoundNeighbours kUnbuilt = {
    nullptr,       n_state,        n_users,        n_bank_retain, n_bank_release, n_bank,        n_slot_stop,
    n_out32,       n_out32,        n_schedule,     n_rider_cue,   n_sound,        n_call_end,    n_admit,
    n_speech,      n_speech_state, n_voice,        n_sound,       n_sound,        n_u32,         n_u32,
    n_sound,       n_volume,       n_sound,        n_play,        n_acquire,      n_find,        n_stop_id,
    n_instance_stop, n_list_stop,  n_course_script, n_course_module, n_gameplay32, n_course_entry, n_gameplay32,
    n_gameplay32,  n_result_word,  n_section,      n_options,     n_marker,       n_pause};
// Stays non-null: the install function replaces a null table with kUnbuilt, so g_n is used without
// a check.
const ScriptSoundNeighbours* g_n = &kUnbuilt;

// ---- helpers ------------------------------------------------------------------------------

// Course tables of the speech cues, indexed by the course's entry of the module's first
// per-course table.
constexpr uint32_t kCourseBits[17] = {1,    2,    4,    8,     16,    64,    128,   256,  512,
                                      1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072};
constexpr uint32_t kCourseBytes[22] = {1, 1, 2, 2, 4, 1, 2, 4, 1, 2, 4, 1, 2, 4, 1, 2, 4, 1, 1, 2, 2, 4};
// The sound bit of a character (character_sound_mask).
constexpr uint32_t kCharacterBits[10] = {4, 16, 512, 2, 32, 256, 1, 128, 8, 64};

// The types expected in views 0 to 4. The update reads the views by index (script calls, slot
// stops, cues, instrument nodes), so a request with another order is refused before anything runs.
constexpr uint32_t kPartTypes[SCRIPT_SOUND_PARTS] = {SCRIPT_PART_TIMED, SCRIPT_PART_TIMED, SCRIPT_PART_TIMED,
                                                     SCRIPT_PART_EVENT1, SCRIPT_PART_EVENT2};

void set_status(int* status, int v) {
  if (status) *status = v;
}

// Returns 0, the refusal answer of the handler calls, so a caller can store its code and leave in
// one statement.
int fail(int* status, int code) {
  set_status(status, code);
  return 0;
}

ScriptHandlerSet* set_of_member(const ScriptHandlerMember* m) {
  return m ? (ScriptHandlerSet*)m->context : nullptr;
}

ScriptHandlerSet* set_of_group(const ScriptHandlerGroup* g) { return g ? (ScriptHandlerSet*)g->context : nullptr; }

// Null while no operation has lent the host a frame, so each user has to test it.
ScriptFrameContext* frame_of(const ScriptHandlerSet* set) { return set->host ? set->host->frame : nullptr; }

GameplayContext* gameplay_of(const ScriptHandlerSet* set) { return set->host ? set->host->gameplay : nullptr; }

const ScriptMasterElement* element_of(const ScriptTrackSet* request) {
  return request ? (const ScriptMasterElement*)request->active : nullptr;
}

// The element's sound fields: its payload begins with the sound bank id (u32) and the
// fixed-slot flag (one byte). 0 when the payload does not carry the id.
int element_bank_id(const ScriptMasterElement* e, uint32_t* id) {
  // The id takes the first four payload bytes and the flag the fifth, so a payload of exactly four
  // bytes has an id and reads as flag 0 in element_fixed.
  if (!e || !e->payload || e->payload_size < 4) return 0;
  *id = load_le32(e->payload);
  return 1;
}

int32_t element_fixed(const ScriptMasterElement* e) {
  return e && e->payload && e->payload_size >= 5 && e->payload[4] ? 1 : 0;
}

// The phases in which script_sound_handler_call lets an end call run.
int is_idle_phase(int32_t phase) { return phase == 0 || phase == 6; }

int timed_entries(const ScriptTrackView& v, const ScriptTimedEntry* const** out) {
  *out = (const ScriptTimedEntry* const*)v.pointer;
  // A null pointer counts as an empty list whatever count the view carries.
  return *out ? (int)v.value : 0;
}

// Id -1 marks a free slot. The stop mark goes with it, or the next sound in the slot would be
// stopped by the tick on account of the old one.
void slot_clear(ScriptSoundState* st, uint32_t s) {
  st->slots[s].id = -1;
  st->slots[s].instrument = -1;
  st->stop_marks[s] = 0;
}

// ---- script calls -------------------------------------------------------------------------

// The course's instance, the module of this request and its value table; 0 or the code.
int course_target(ScriptHandlerSet* set, const ScriptTrackSet* request, ScriptInstance** out_instance,
                  uint32_t* out_module) {
  GameplayContext* gameplay = gameplay_of(set);
  if (!gameplay) return ZARN_ENODATA;
  ScriptInstance* instance = nullptr;
  ScriptModuleSet* modules = nullptr;
  int rc = g_n->course_script(g_n->context, gameplay, &instance, &modules);
  if (rc) return rc;
  // The instance must belong to the very module set that came with it, since the module index is
  // used on both.
  if (!instance || !modules || instance->modules != modules || !instance->owner) return ZARN_ENODATA;
  uint32_t m = 0;
  // The element's fixed flag is handed on to choose the module.
  rc = g_n->course_module(g_n->context, gameplay, element_fixed(element_of(request)), &m);
  if (rc) return rc;
  // This check lets the later steps index module_activity with m and fetch the value table without
  // testing again.
  if (m > SCRIPT_SOUND_MODULE_MAX || !modules->values || !script_value_table_get(modules->values, m)) {
    return ZARN_ENODATA;
  }
  // A request holds one instance from its first recorded end call on. If the course has moved to
  // another instance since, the call is refused instead of mixing the two.
  if (set->sound.instance && set->sound.instance != instance) return ZARN_EBUSY;
  *out_instance = instance;
  *out_module = m;
  return 0;
}

int end_call_recorded(const ScriptSoundState* st, uint32_t end_id, uint32_t module) {
  for (uint32_t i = 0; i < st->end_count; ++i) {
    // Both halves must match: the same end function in another module is a record of its own.
    if (st->end_calls[i].end_id == end_id && st->end_calls[i].module == module) return 1;
  }
  return 0;
}

// Records the end call (E, m) and runs the start function S.
int record_and_run(ScriptHandlerSet* set, ScriptInstance* instance, uint32_t m, uint32_t start_id, uint32_t end_id) {
  ScriptSoundState* st = &set->sound;
  // The limit and the counter ceilings are tested before anything is taken, so these refusals have
  // nothing to undo.
  if (st->end_count >= SCRIPT_SOUND_END_CALLS) return ZARN_ENOTSUP;
  const int first = st->end_count == 0;
  if ((first && instance->host_marker == UINT32_MAX) || instance->module_activity[m] == UINT32_MAX) {
    return ZARN_EOVERFLOW;
  }
  ScriptTable* table = script_value_table_get(instance->modules->values, m);
  // The reference keeps the module's table alive until its end call has run; a successful start
  // passes it on to the record.
  if (!script_table_retain(table)) return ZARN_EOVERFLOW;
  // The instance is borrowed and its host marker raised once per request, with the first record,
  // while module_activity rises once per record. finish_calls lowers them in the same proportion.
  if (first) {
    int rc = script_instance_borrow(instance);
    if (rc) {
      script_table_release(&table);
      return rc;
    }
    instance->host_marker++;
    st->instance = instance;
  }
  instance->module_activity[m]++;
  int rc = script_sound_handler_call(&set->sound_member, instance, m, start_id, nullptr);
  if (rc == 0) {
    st->end_calls[st->end_count++] = ScriptSoundEndCall{end_id, m, table};
    return 0;
  }
  // A failed start leaves no record, so its counts and table reference are undone here. The
  // instance goes back only if this would have been the first record; otherwise earlier records
  // still need it.
  instance->module_activity[m]--;
  script_table_release(&table);
  if (st->end_count == 0) {
    instance->host_marker--;
    script_instance_return(instance);
    st->instance = nullptr;
  }
  return rc;
}

int script_calls(ScriptHandlerSet* set, const ScriptTrackSet* request, const ScriptTrackView& view) {
  const ScriptTimedEntry* const* entries = nullptr;
  const int count = timed_entries(view, &entries);
  // Without entries the request needs neither an owner nor an element.
  if (count == 0) return 0;
  if (!request->owner || !element_of(request)) return ZARN_ENODATA;
  ScriptSoundState* st = &set->sound;
  for (int i = 0; i < count; ++i) {
    const ScriptTimedEntry* e = entries[i];
    if (!e || !e->payload || e->payload_size < 4) return ZARN_ENODATA;
    // An entry's value is the function to call now, and the first four bytes of its payload name
    // the one to call at the finish.
    const uint32_t start_id = (uint32_t)e->value;
    const uint32_t end_id = load_le32(e->payload);
    ScriptInstance* instance = nullptr;
    uint32_t m = 0;
    int rc = course_target(set, request, &instance, &m);
    if (rc) return rc;
    // From here a failure latches: the finish runs no end call after it.
    if (end_id != SCRIPT_SOUND_NO_SCRIPT && !end_call_recorded(st, end_id, m)) {
      rc = record_and_run(set, instance, m, start_id, end_id);
    } else {
      // Taken when the entry has no end function or its end call is already recorded. Two entries
      // with start functions 10 and 11 and the same end function 20 in module 3 run both starts,
      // but 20 once at the finish.
      rc = script_sound_handler_call(&set->sound_member, instance, m, start_id, nullptr);
    }
    if (rc) {
      st->sticky = rc;
      ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SCRIPT_SOUND_CALL_FAILURE error=%d module=%u function=0x%08X", rc, m,
                      start_id);
      return rc;
    }
  }
  return 0;
}

// ---- instruments --------------------------------------------------------------------------

// Under the sound engine lock: starts the node's instrument in slot s.
int instrument_start(ScriptHandlerSet* set, AudioServices* sound, const ScriptEventNode* node, uint32_t s) {
  ScriptSoundState* st = &set->sound;
  void* bank = nullptr;
  int32_t bank_index = -1, bank_state = 0;
  // A request that started without a bank slot can run its other parts, but not instruments.
  if (!st->bank_slot) return ZARN_ENODATA;
  int rc = g_n->bank_slot_bank(g_n->context, st->bank_slot, &bank, &bank_index, &bank_state);
  if (rc) return rc;
  if (!bank || !node->payload || !node->payload_length) return ZARN_ENODATA;
  // A start that failed halfway stays pending until the group's finish undoes it, and answers its
  // own error to later nodes.
  if (st->start.pending) return st->start.error ? st->start.error : ZARN_EBUSY;
  uint32_t bank_count = 0;
  rc = g_n->sound_engine_bank_count(g_n->context, sound, &bank_count);
  if (rc) return rc;
  if (bank_index < 0 || (uint32_t)bank_index >= bank_count) return ZARN_ERANGE;
  ScriptGameSoundState gs;
  rc = g_n->game_sound_state(g_n->context, sound, &gs);
  if (rc) return rc;
  // The depth before the push is kept so that finish_pending can tell whether the pushed
  // parameters are still on the stack.
  uint32_t depth = 0;
  rc = g_n->sound_params_depth(g_n->context, sound, &depth);
  if (rc) return rc;
  rc = g_n->sound_params_push(g_n->context, sound);
  if (rc) return rc;
  // Marked pending right after the push: from here any failure leaves something for finish_pending
  // to take back.
  ScriptSoundPendingStart* p = &st->start;
  p->pending = 1;
  p->started = 0;
  p->depth = depth;
  p->sound_id = -1;
  p->error = 0;
  // The first payload byte is read as signed and negative values become 0: 0x64 gives 100, 0xF0 is
  // -16 and gives 0.
  int32_t volume = (int8_t)node->payload[0];
  if (volume < 1) volume = 0;
  rc = g_n->sound_params_volume(g_n->context, sound, volume, gs.instrument_level);
  int32_t started = -1;
  if (!rc) {
    // The bank index is passed on only in bank state 1; in other states the player gets -1 with
    // the bank pointer.
    rc = g_n->sound_instrument_play(g_n->context, sound, bank, bank_state == 1 ? bank_index : -1,
                                    (uint32_t)node->value, &p->list, &started);
    if (!rc && started < 0) rc = ZARN_EIO;
  }
  if (!rc) {
    // Noted before the slot is acquired, so that if the acquire or the pop fails the finish knows
    // which sound to stop.
    p->started = 1;
    p->sound_id = started;
    rc = g_n->sound_slot_acquire(g_n->context, sound, started, node->value, volume);
  }
  if (!rc) rc = g_n->sound_params_pop(g_n->context, sound);
  // pending stays set on purpose; clearing it here would lose the sound, the instance list and the
  // parameter level.
  if (rc) {
    p->error = rc;
    return rc;
  }
  p->pending = 0;
  p->started = 0;
  p->sound_id = -1;
  st->slots[s].id = started;
  st->slots[s].instrument = node->value;
  st->stop_marks[s] = 0;
  return 0;
}

int nodes_started(ScriptHandlerSet* set, AudioServices* sound, const ScriptTrackView& view, float t) {
  ScriptSoundState* st = &set->sound;
  for (const ScriptEventNode* n = (const ScriptEventNode*)view.pointer; n; n = n->next_active) {
    // The walk ends at the first node that began before t, so it relies on the list's order. With
    // t at 30 and starts 32, 30 and 12, the first two are handled and the third ends it.
    if (x87_compare_f32(x87_u32_to_f32(n->start), t) == X87_LESS) break;
    if (n->slot >= SCRIPT_SOUND_SLOT_COUNT) return ZARN_ERANGE;
    ScriptSoundSlot* slot = &st->slots[n->slot];
    if (slot->id != -1) {
      // The slot already plays this instrument, so it goes on sounding instead of being restarted.
      if (slot->instrument == n->value) continue;
      int32_t done = 0;
      int rc = g_n->sound_slot_stop_by_id(g_n->context, sound, slot->id, &done);
      if (rc) return rc;
      // The old sound is still stopping. The slot stays taken, and the new instrument is not
      // started over it.
      if (!done) return ZARN_EBUSY;
      slot_clear(st, n->slot);
    }
    int rc = g_n->game_sound_lock_idle(g_n->context, sound);
    if (rc) return rc;
    rc = instrument_start(set, sound, n, n->slot);
    // The lock is given back whether or not the start worked, and the start's error is answered
    // ahead of the unlock's.
    int unlock = g_n->sound_engine_unlock(g_n->context, sound);
    if (rc) return rc;
    if (unlock) return unlock;
  }
  return 0;
}

// ---- speech -------------------------------------------------------------------------------

enum Selector : uint8_t { SEL_ZERO, SEL_THREE, SEL_RIDER0, SEL_RIDER_I, SEL_BITS, SEL_BYTES, SEL_RESULT };

// One speech line: the conditions script_sound_handler_speech checks for it, and the two selectors
// that selector_value turns into the request's values.
struct SpeechCue {
  uint32_t code;
  uint32_t event;
  uint32_t priority;
  uint8_t level_b;  // level B instead of level A
  uint8_t course;   // reads the course: focus, section 0
  Selector selector1, selector2;
  uint32_t slot_count;
};

// Looked up by event, so the order of the rows is free. The row of event 8392, for example, needs
// level B above silence and a course, and sends the course's byte value with 0 as second selector.
constexpr SpeechCue kSpeech[] = {
    {1, 8385, 11, 0, 0, SEL_RIDER0, SEL_ZERO, 2},  {2, 8386, 11, 0, 0, SEL_RIDER0, SEL_ZERO, 2},
    {3, 8387, 11, 0, 1, SEL_BITS, SEL_ZERO, 2},    {8, 8392, 10, 1, 1, SEL_BYTES, SEL_ZERO, 2},
    {10, 8394, 10, 1, 1, SEL_RIDER0, SEL_BYTES, 3}, {12, 8396, 10, 1, 1, SEL_BITS, SEL_THREE, 3},
    {14, 8378, 10, 1, 1, SEL_BYTES, SEL_ZERO, 2},  {7, 8391, 11, 0, 1, SEL_RIDER_I, SEL_RESULT, 3},
    {15, 8379, 11, 0, 0, SEL_BITS, SEL_ZERO, 2},
};

const SpeechCue* speech_cue(uint32_t event) {
  for (const SpeechCue& c : kSpeech) {
    if (c.event == event) return &c;
  }
  return nullptr;
}

int character_mask(ScriptHandlerSet* set, uint32_t rider, uint32_t* out) {
  const ScriptFrameContext* frame = frame_of(set);
  const RaceSession* session = frame ? frame->session : nullptr;
  // The rider index is checked against both the session's count and the array's size before it is
  // used.
  if (!session || (int32_t)rider >= session->rider_count || rider >= RACE_MAX_RIDERS || !session->riders[rider] ||
      !frame->game_data_record) {
    return ZARN_ENODATA;
  }
  // The first query gives the character number, the second a flag that overrides it. With a 3 and
  // b 0 the mask is 2; with b set, or a at 10 or more, it is 4096, which no character uses.
  uint8_t a = 0, b = 0;
  int rc = g_n->rider_voice_select(g_n->context, frame->game_data_record, session->riders[rider], 0, &a);
  if (!rc) rc = g_n->rider_voice_select(g_n->context, frame->game_data_record, session->riders[rider], 1, &b);
  if (rc) return rc;
  *out = b || a >= 10 ? 4096u : kCharacterBits[a];
  return 0;
}

int course_tables(ScriptHandlerSet* set, uint32_t* bits, uint32_t* bytes) {
  uint32_t course = 0;
  int32_t c = 0;
  int rc = g_n->course_entry(g_n->context, gameplay_of(set), &course, &c);
  if (rc) return rc;
  // A course number out of range is an error, but a table entry out of range just gives 0. The
  // tables differ in length: entry 4 gives 16 and 4, while entry 20 gives 0 and 2.
  if (course > SCRIPT_SOUND_COURSE_MAX) return ZARN_ERANGE;
  *bits = c >= 0 && c < 17 ? kCourseBits[c] : 0;
  *bytes = c >= 0 && c < 22 ? kCourseBytes[c] : 0;
  return 0;
}

// Code 7: which rider the line is about, and the mask of its result.
int result_cue(ScriptHandlerSet* set, uint32_t* rider, uint32_t* mask) {
  GameplayContext* gameplay = gameplay_of(set);
  int32_t flow = 0;
  int rc = g_n->flow_flag(g_n->context, gameplay, &flow);
  if (rc) return rc;
  *rider = 0;
  // With flow 2 the line is about the rider with the lower result word, and a tie stays with rider
  // 0. Words 2 and 0 pick rider 1, whose word 0 then gives mask 1. Otherwise it is about rider 0
  // and needs a set marker record.
  if (flow == 2) {
    int32_t w0 = 0, w1 = 0;
    rc = g_n->event_result_word(g_n->context, gameplay, 0, &w0);
    if (!rc) rc = g_n->event_result_word(g_n->context, gameplay, 1, &w1);
    if (rc) return rc;
    if (w1 < w0) *rider = 1;
  } else {
    int32_t present = 0, index = -1, marked = 0;
    rc = g_n->game_data_has_section(g_n->context, gameplay, 13, &present);
    if (rc) return rc;
    if (!present) return ZARN_ENODATA;
    rc = g_n->game_marker_record(g_n->context, gameplay, &index, &marked);
    if (rc) return rc;
    if (!marked) return ZARN_ENODATA;
    // Marker index 0 has its own mask, 8, and the result word is not read at all.
    if (index == 0) {
      *mask = 8;
      return 0;
    }
  }
  int32_t word = 0;
  rc = g_n->event_result_word(g_n->context, gameplay, *rider, &word);
  if (rc) return rc;
  *mask = word == 0 ? 1u : word == 1 ? 2u : word == 2 ? 4u : 0u;
  return 0;
}

int selector_value(ScriptHandlerSet* set, Selector s, uint32_t rider_i, uint32_t result_mask, uint32_t bits,
                   uint32_t bytes, uint32_t* out) {
  switch (s) {
    case SEL_ZERO: *out = 0; return 0;
    case SEL_THREE: *out = 3; return 0;
    case SEL_RIDER0: return character_mask(set, 0, out);
    case SEL_RIDER_I: return character_mask(set, rider_i, out);
    case SEL_BITS: *out = bits; return 0;
    case SEL_BYTES: *out = bytes; return 0;
    case SEL_RESULT: *out = result_mask; return 0;
  }
  // Reached only by a value outside the enumeration, as each selector returns from its case.
  return ZARN_ENOTSUP;
}

uint32_t language_mask(uint32_t flags) {
  // Reads the three bits from bit 22 up. Flags 0x00800000 give 2 and so mask 4; 0 and 4 to 7 fall
  // back to mask 1.
  switch ((flags >> 22) & 7) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 8;
    default: return 1;
  }
}

// Under the lock, once admitted: fills and queues the request.
int speech_queue(ScriptHandlerSet* set, AudioServices* sound, const SpeechCue* cue) {
  GameplayContext* gameplay = gameplay_of(set);
  uint32_t flags = 0;
  int rc = g_n->game_options_flags(g_n->context, gameplay, &flags);
  if (rc) return rc;
  if (cue->code == 15) {
    int32_t present = 0;
    rc = g_n->game_data_has_section(g_n->context, gameplay, 0, &present);
    if (rc) return rc;
    // The row of code 15 uses the course tables without having its course flag set, so
    // script_sound_handler_speech has not tested the module for it.
    if (!gameplay || !gameplay->module) return ZARN_ENODATA;
  }
  uint32_t bits = 0, bytes = 0, rider_i = 0, result_mask = 0;
  // These three cases cover the rows of kSpeech, none of which has SEL_BITS as second selector; a
  // row that did would have to be added to the test, or its value would stay 0.
  const int tables = cue->selector1 == SEL_BITS || cue->selector1 == SEL_BYTES || cue->selector2 == SEL_BYTES;
  if (tables) {
    rc = course_tables(set, &bits, &bytes);
    if (rc) return rc;
  }
  // Has to come before the selectors are worked out, because SEL_RIDER_I needs the rider chosen
  // here.
  if (cue->selector2 == SEL_RESULT) {
    rc = result_cue(set, &rider_i, &result_mask);
    if (rc) return rc;
  }
  ScriptSpeechRequest r = {SCRIPT_SOUND_SPEECH_EVENT_BASE | cue->event, language_mask(flags), 0, 0,
                           cue->slot_count};
  rc = selector_value(set, cue->selector1, rider_i, result_mask, bits, bytes, &r.selector1);
  if (!rc) rc = selector_value(set, cue->selector2, rider_i, result_mask, bits, bytes, &r.selector2);
  if (rc) return rc;
  return g_n->speech_event_request(g_n->context, sound, &r);
}

// ---- finish -------------------------------------------------------------------------------

void error_keep(int32_t* slot, int code) {
  // The first error wins, and a 0 changes nothing, so results can be passed in untested.
  if (code && !*slot) *slot = code;
}

// Steps 2..5 of the finish: the end calls, the failed call's end, the calls left, the
// instance. 0 when done, else the code to return.
int finish_calls(ScriptHandlerSet* set) {
  ScriptSoundState* st = &set->sound;
  // After a latched failure no end function is called any more; the records are just released
  // further down.
  if (!st->sticky) {
    while (st->end_next < st->end_count) {
      ScriptSoundEndCall* e = &st->end_calls[st->end_next];
      int rc = script_sound_handler_call(&set->sound_member, st->instance, e->module, e->end_id, &e->table);
      if (rc) {
        // When the call was refused because the instance had stopped, that status is the main
        // error; otherwise the call's own code goes to the second one.
        if (st->stop_status) error_keep(&st->first_error, st->stop_status);
        else error_keep(&st->second_error, rc);
        // Latching keeps a repeated finish from calling this function again. end_next stays on the
        // failed record: if the second of three fails, it is 1, and the loop below releases
        // records 1 and 2.
        st->sticky = rc;
        ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SCRIPT_SOUND_END_CALL_FAILURE error=%d module=%u function=0x%08X", rc,
                        e->module, e->end_id);
        break;
      }
      if (st->instance && st->instance->module_activity[e->module]) st->instance->module_activity[e->module]--;
      script_table_release(&e->table);
      st->end_next++;
    }
  }
  // The call that failed has to be ended with the sound system too. That may take several passes;
  // each failed call has latched sticky by now, so a repeat skips the end calls and comes straight
  // back here.
  if (st->failed_call) {
    if (st->sound) {
      StepResult r;
      step_result_clear(&r);
      int rc = g_n->game_sound_script_call_end(g_n->context, st->sound, &set->sound_member, st->failed_call, &r);
      // The step's own error comes first; the return code counts as an error only once the step is
      // done, as before that it just means waiting.
      error_keep(&st->first_error, r.error ? r.error : (r.done ? rc : 0));
      if (!r.done) return rc ? rc : ZARN_EBUSY;
    }
    st->failed_call = 0;
  }
  for (uint32_t i = st->end_next; i < st->end_count; ++i) {
    ScriptSoundEndCall* e = &st->end_calls[i];
    if (st->instance) {
      // A count already at 0 is reported instead of being lowered, which would wrap it to the
      // largest value.
      if (st->instance->module_activity[e->module] == 0) error_keep(&st->first_error, ZARN_EINVAL);
      else st->instance->module_activity[e->module]--;
    }
    script_table_release(&e->table);
  }
  // Zeroed so that a repeat, when a later step of the finish still waits, passes through here
  // without releasing anything twice.
  st->end_count = 0;
  st->end_next = 0;
  if (st->instance) {
    if (st->instance->host_marker == 0) {
      error_keep(&st->first_error, ZARN_EINVAL);
    } else {
      st->instance->host_marker--;
    }
    error_keep(&st->first_error, script_instance_return(st->instance));
    st->instance = nullptr;
  }
  return 0;
}

// Step 6: undoes a pending instrument start.
int finish_pending(ScriptHandlerSet* set) {
  ScriptSoundState* st = &set->sound;
  ScriptSoundPendingStart* p = &st->start;
  if (!p->pending) return 0;
  AudioServices* sound = st->sound;
  // The sound may have been started without being entered in a slot, so finish_sounds would miss
  // it; it is stopped here by the id kept in the pending record.
  if (p->started && p->sound_id != -1) {
    int32_t done = 0;
    int rc = g_n->sound_slot_stop_by_id(g_n->context, sound, p->sound_id, &done);
    if (rc) return rc;
    if (!done) return ZARN_EBUSY;
    rc = g_n->sound_engine_lock(g_n->context, sound);
    if (!rc) {
      error_keep(&st->first_error, g_n->sound_instance_stop(g_n->context, sound, p->sound_id));
      rc = g_n->sound_engine_unlock(g_n->context, sound);
    }
    error_keep(&st->first_error, rc);
    // Forgotten even if the lock or the stop failed, so a repeat goes on to the instance list; the
    // error is kept for the result.
    p->started = 0;
    p->sound_id = -1;
  }
  SoundListStop stop = {0, 0};
  int rc = g_n->sound_instance_list_stop(g_n->context, sound, &p->list, &stop);
  if (!stop.done) return rc ? rc : ZARN_EBUSY;
  error_keep(&st->first_error, stop.error);
  uint32_t depth = 0;
  rc = g_n->sound_params_depth(g_n->context, sound, &depth);
  if (rc) return rc;
  // Takes back the one level that instrument_start pushed: with 2 saved and 3 found, a pop leads
  // back to 2. If the start had already popped, the depths agree and nothing is done.
  if (depth > p->depth) {
    rc = g_n->sound_params_pop(g_n->context, sound);
    if (rc) return rc;
    rc = g_n->sound_params_depth(g_n->context, sound, &depth);
    if (rc) return rc;
  }
  if (depth != p->depth) return ZARN_EBUSY;
  // The error of the failed start is left standing, and is cleared at the end of
  // script_sound_group_finish.
  p->pending = 0;
  return 0;
}

// Steps 7 and 8: the slots' sounds, the bank slot and the script user.
int finish_sounds(ScriptHandlerSet* set) {
  ScriptSoundState* st = &set->sound;
  for (uint32_t s = 0; s < SCRIPT_SOUND_SLOT_COUNT; ++s) {
    // Slots freed by an earlier pass are skipped, so a repeat resumes at the sound that was still
    // stopping.
    if (st->slots[s].id == -1) continue;
    if (st->sound) {
      int32_t done = 0;
      int rc = g_n->sound_slot_stop_by_id(g_n->context, st->sound, st->slots[s].id, &done);
      if (rc) return rc;
      if (!done) return ZARN_EBUSY;
    }
    slot_clear(st, s);
  }
  // The bank goes after the slots, since their sounds were started from it.
  if (st->bank_slot) {
    error_keep(&st->first_error, g_n->bank_slot_release(g_n->context, st->bank_slot));
    st->bank_slot = nullptr;
  }
  // The user count is dropped last because the steps before it still need the sound system; the
  // null pointer then keeps a repeat from dropping it twice.
  if (st->sound) {
    error_keep(&st->first_error, g_n->script_users_add(g_n->context, st->sound, -1));
    st->sound = nullptr;
  }
  return 0;
}

const ScriptHandlerMemberOps kMemberOps = {script_sound_handler_accept, script_sound_handler_update,
                                           script_sound_handler_tick, nullptr, nullptr};
// By position: start, stop, finish. The stop is a single pass of the finish, reported as done or
// not.
const ScriptHandlerGroupOps kGroupOps = {script_sound_group_start, script_sound_group_poll,
                                         script_sound_group_finish};

}  // namespace

const ScriptSoundNeighbours* script_sound_neighbours(void) { return g_n; }

// Keeps the pointer itself, so the table must stay valid while installed; the returned one can be
// installed again later.
const ScriptSoundNeighbours* script_sound_neighbours_install(const ScriptSoundNeighbours* table) {
  const ScriptSoundNeighbours* before = g_n;
  g_n = table ? table : &kUnbuilt;
  return before;
}

const ScriptSoundNeighbours* script_sound_neighbours_unbuilt(void) { return &kUnbuilt; }

void script_sound_state_init(ScriptSoundState* st) {
  if (!st) return;
  memset(st, 0, sizeof *st);
  // Zeroed memory is not enough: 0 could be a sound id, so the slots and the pending start need -1
  // to read as free.
  for (uint32_t s = 0; s < SCRIPT_SOUND_SLOT_COUNT; ++s) slot_clear(st, s);
  st->start.sound_id = -1;
}

void script_sound_handler_bind(ScriptHandlerSet* set) {
  if (!set) return;
  set->sound_member.ops = &kMemberOps;
  set->sound_group.ops = &kGroupOps;
  // Sets the group's context only. set_of_member reads the member's own context, which must point
  // to the same set before the member is used.
  set->sound_group.context = set;
}

int script_sound_handler_accept(ScriptHandlerMember*, ScriptTrackSet*, uint32_t type, int* accept, int* status) {
  set_status(status, 0);
  if (!accept) return fail(status, ZARN_EINVAL);
  *accept = type == SCRIPT_SOUND_REQUEST_TYPE ? 1 : 0;
  return 1;
}

int script_sound_group_start(ScriptHandlerGroup* group, ScriptTrackSet* request, int32_t, int* status) {
  set_status(status, 0);
  ScriptHandlerSet* set = set_of_group(group);
  if (!set) return fail(status, ZARN_EINVAL);
  ScriptFrameContext* frame = frame_of(set);
  if (!frame || !request || request->kind != SCRIPT_SOUND_SET_KIND) return fail(status, ZARN_ENOTSUP);
  ScriptSoundState* st = &set->sound;
  // Anything left from the previous request means its finish is not through, and starting now
  // would overwrite what it still has to release.
  if (st->sound || st->bank_slot || st->start.pending || st->instance || st->end_count || st->closing) {
    return fail(status, ZARN_EBUSY);
  }
  AudioServices* sound = frame->sound;
  if (!sound) return fail(status, ZARN_ENODATA);
  ScriptGameSoundState gs;
  int rc = g_n->game_sound_state(g_n->context, sound, &gs);
  if (rc) return fail(status, rc);
  // The sound system must have an owner and be neither busy nor changing before a user is added.
  if (!gs.current_owner || gs.busy || gs.changing) return fail(status, ZARN_EBUSY);
  rc = g_n->script_users_add(g_n->context, sound, 1);
  if (rc) return fail(status, rc);
  uint32_t bank_id = 0;
  void* slot = nullptr;
  SoundBankSlots* slots = set->host->targets.sound;
  // A request without bank slots or a bank id still starts, with a null bank slot; only its
  // instruments are refused later.
  if (slots && element_bank_id(element_of(request), &bank_id)) {
    rc = g_n->bank_slot_retain(g_n->context, slots, bank_id, &slot);
    if (rc) {
      // Nothing is linked yet: the user count goes back at once.
      g_n->script_users_add(g_n->context, sound, -1);
      return fail(status, rc);
    }
  }
  // The state is written once nothing can fail any more, so a refused start leaves it idle and
  // needs no finish.
  st->sound = sound;
  st->bank_slot = slot;
  for (uint32_t s = 0; s < SCRIPT_SOUND_SLOT_COUNT; ++s) slot_clear(st, s);
  st->speech_pending = 0;
  return 1;
}

int script_sound_handler_update(ScriptHandlerMember* member, ScriptTrackSet* request, float t, uint32_t d,
                                int* status) {
  set_status(status, 0);
  ScriptHandlerSet* set = set_of_member(member);
  if (!set || !request) return fail(status, ZARN_EINVAL);
  ScriptSoundState* st = &set->sound;
  ScriptTrackView views[SCRIPT_SOUND_PARTS];
  int rc = script_track_set_views_copy(request, views, SCRIPT_SOUND_PARTS);
  if (rc) return fail(status, rc);
  // All five types are checked before the first side effect.
  for (uint32_t i = 0; i < SCRIPT_SOUND_PARTS; ++i) {
    if (views[i].type != kPartTypes[i]) return fail(status, ZARN_ENOTSUP);
  }
  ScriptFrameContext* frame = frame_of(set);
  // The frame must carry the same sound system the group start took, because the slots' ids belong
  // to that one.
  if (!frame || !frame->sound || frame->sound != st->sound) return fail(status, ZARN_ENODATA);
  AudioServices* sound = st->sound;
  rc = script_calls(set, request, views[0]);
  if (rc) return fail(status, rc);
  // If the kind 2 part ended and started in the same step, the start wins and the hold is set.
  if (d & (SCRIPT_EVENT_KIND2_STARTED | SCRIPT_EVENT_KIND2_ENDED)) {
    weather_hold_set((d & SCRIPT_EVENT_KIND2_STARTED) ? 1 : 0);
  }
  const ScriptTimedEntry* const* entries = nullptr;
  int count = timed_entries(views[1], &entries);
  for (int i = 0; i < count; ++i) {
    if (!entries[i] || (uint32_t)entries[i]->value == SCRIPT_SOUND_STOP_NONE) continue;
    rc = g_n->game_sound_slot_stop(g_n->context, sound, (uint32_t)entries[i]->value);
    if (rc) return fail(status, rc);
  }
  count = timed_entries(views[2], &entries);
  int first = 0;
  for (int i = 0; i < count; ++i) {
    // A failing cue does not keep the later ones from running; the first error is answered after
    // the loop. The slot stops above end at their first error instead.
    if (!entries[i]) continue;
    rc = script_sound_handler_cue(set, (uint32_t)entries[i]->value);
    if (rc && !first) first = rc;
  }
  if (first) return fail(status, first);
  const ScriptEventNode* active = (const ScriptEventNode*)views[3].pointer;
  // Marks every playing slot, then clears the marks of slots an active node still uses. With slots
  // 0 and 2 playing and a node left in slot 2 only, slot 0 keeps its mark and the tick stops it.
  if (d & SCRIPT_EVENT_KIND1_ENDED) {
    for (uint32_t s = 0; s < SCRIPT_SOUND_SLOT_COUNT; ++s) {
      if (st->slots[s].id != -1) st->stop_marks[s] = 1;
    }
    for (const ScriptEventNode* n = active; n; n = n->next_active) {
      if (n->slot >= SCRIPT_SOUND_SLOT_COUNT) return fail(status, ZARN_ERANGE);
      st->stop_marks[n->slot] = 0;
    }
  }
  // Comes after the marking, because starting an instrument in a slot clears that slot's mark.
  if (d & SCRIPT_EVENT_KIND1_STARTED) {
    rc = nodes_started(set, sound, views[3], t);
    if (rc) return fail(status, rc);
  }
  return 1;
}

int script_sound_handler_tick(ScriptHandlerMember* member, ScriptTrackSet*, float, float, uint32_t, int* status) {
  set_status(status, 0);
  ScriptHandlerSet* set = set_of_member(member);
  if (!set) return fail(status, ZARN_EINVAL);
  ScriptSoundState* st = &set->sound;
  ScriptFrameContext* frame = frame_of(set);
  for (uint32_t s = 0; s < SCRIPT_SOUND_SLOT_COUNT; ++s) {
    if (st->slots[s].id == -1) continue;
    // A missing sound system matters only once some slot is in use or a speech check waits.
    if (!frame || !frame->sound) return fail(status, ZARN_ENODATA);
    // A marked sound is asked to stop on each tick until that is done. An unmarked one is merely
    // looked up, and its slot is freed when it has ended by itself.
    if (st->stop_marks[s]) {
      int32_t done = 0;
      int rc = g_n->sound_slot_stop_by_id(g_n->context, frame->sound, st->slots[s].id, &done);
      if (rc) return fail(status, rc);
      if (done) slot_clear(st, s);
    } else {
      int32_t found = 0;
      int rc = g_n->sound_slot_find(g_n->context, frame->sound, st->slots[s].id, &found);
      if (rc) return fail(status, rc);
      if (!found) slot_clear(st, s);
    }
  }
  // Set by cue 16; the rest of the tick serves it.
  if (!st->speech_pending) return 1;
  if (!frame || !frame->sound) return fail(status, ZARN_ENODATA);
  float value = 0.0f;
  int rc = g_n->sound_engine_lock(g_n->context, frame->sound);
  if (rc) return fail(status, rc);
  rc = g_n->speech_cue_state_get(g_n->context, frame->sound, 0, &value);
  int unlock = g_n->sound_engine_unlock(g_n->context, frame->sound);
  if (!rc) rc = unlock;
  if (rc) return fail(status, rc);
  // Cleared as soon as the state has been read, so the pause is tried once even if it is refused
  // below. A failed read leaves it set for the next tick.
  st->speech_pending = 0;
  if (x87_equal_f32(value, 0.0f)) return 1;
  const int32_t slot = set->host->active_slot.load();
  if (slot < 0 || slot > 1) return fail(status, ZARN_ENOTSUP);
  rc = g_n->player_pause(g_n->context, set->host, (uint32_t)slot, 1, 1);
  return rc ? fail(status, rc) : 1;
}

int script_sound_handler_cue(ScriptHandlerSet* set, uint32_t code) {
  if (!set) return ZARN_EINVAL;
  ScriptFrameContext* frame = frame_of(set);
  switch (code) {
    // Runs the announcement, then one playlist step, then schedules a cue. ZARN_EBUSY comes back
    // while either of the first two is unfinished, and a hold ends the cue successfully before the
    // playlist is touched.
    case 0: {
      AudioServices* sound = frame ? frame->sound : nullptr;
      int32_t handled = 0;
      int rc = g_n->game_sound_announce(g_n->context, sound, &handled);
      if (rc) return rc;
      if (!handled) return ZARN_EBUSY;
      ScriptGameSoundState gs;
      rc = g_n->game_sound_state(g_n->context, sound, &gs);
      if (rc) return rc;
      if (gs.hold) return 0;
      int32_t done = 0;
      rc = g_n->game_sound_playlist_step(g_n->context, sound, &done);
      if (rc) return rc;
      if (!done) return ZARN_EBUSY;
      int32_t scheduled = 0;
      return g_n->game_sound_cue_schedule(g_n->context, sound, 10, 3, 1, &scheduled);
    }
    // Up to code 12 the event is 8384 plus the code, as in 8392 for 8; codes 14 and 15 break the
    // pattern with 8378 and 8379.
    case 1: return script_sound_handler_speech(set, 8385);
    case 2: return script_sound_handler_speech(set, 8386);
    case 3: return script_sound_handler_speech(set, 8387);
    case 5: {
      const RaceSession* session = frame ? frame->session : nullptr;
      if (!session || session->rider_count < 1 || !session->riders[0]) return ZARN_ENODATA;
      return g_n->rider_voice_cue_play(g_n->context, frame->sound, session->riders[0], 1);
    }
    case 7: return script_sound_handler_speech(set, 8391);
    case 8: return script_sound_handler_speech(set, 8392);
    case 10: return script_sound_handler_speech(set, 8394);
    case 12: return script_sound_handler_speech(set, 8396);
    case 14: return script_sound_handler_speech(set, 8378);
    case 15: return script_sound_handler_speech(set, 8379);
    // Leaves the work to the tick, which reads the speech state and pauses the active player if it
    // is not 0.
    case 16: set->sound.speech_pending = 1; return 0;
    default: return 0;  // 4, 6, 9, 11, 13, 17 and above: nothing
  }
}

int script_sound_handler_speech(ScriptHandlerSet* set, uint32_t event) {
  if (!set) return ZARN_EINVAL;
  const SpeechCue* cue = speech_cue(event);
  if (!cue) return ZARN_ENOTSUP;
  ScriptFrameContext* frame = frame_of(set);
  AudioServices* sound = frame ? frame->sound : nullptr;
  if (!sound) return ZARN_ENODATA;
  ScriptGameSoundState gs;
  int rc = g_n->game_sound_state(g_n->context, sound, &gs);
  if (rc) return rc;
  if (!gs.system || !gs.owner_record || !gs.lock) return ZARN_ENODATA;
  if (!gs.on_owner) return ZARN_EPERM;
  // Code 15 also waits for the second change flag, which the other lines ignore.
  if (!gs.current_owner || gs.busy || gs.changing || (cue->code == 15 && gs.changing2)) return ZARN_EBUSY;
  GameplayContext* gameplay = gameplay_of(set);
  if (cue->course) {
    if (!gameplay || !gameplay->module) return ZARN_ENODEV;
    int32_t word = 0;
    rc = g_n->focus_first_word(g_n->context, gameplay, &word);
    if (rc) return rc;
    // With a focus word of 1 to 9 the line is dropped, and that counts as success, as does a level
    // of 0 below; the caller cannot tell a silent line from a queued one.
    if (word >= 1 && word <= 9) return 0;
  }
  if (x87_equal_f32(cue->level_b ? gs.level_b : gs.level_a, 0.0f)) return 0;
  if (cue->course) {
    int32_t present = 0;
    rc = g_n->game_data_has_section(g_n->context, gameplay, 0, &present);
    if (rc) return rc;
    if (!present) return ZARN_ENODATA;
  }
  // Held over both the admission and the queueing, so nothing else can take the lock in between. A
  // line not admitted is no error.
  rc = g_n->sound_engine_lock(g_n->context, sound);
  if (rc) return rc;
  int32_t admitted = 0;
  rc = g_n->speech_cue_admit(g_n->context, sound, 0, event, cue->priority, &admitted);
  if (!rc && admitted) rc = speech_queue(set, sound, cue);
  int unlock = g_n->sound_engine_unlock(g_n->context, sound);
  return rc ? rc : unlock;
}

int script_sound_handler_call(ScriptHandlerMember* member, ScriptInstance* instance, uint32_t m, uint32_t f,
                              ScriptTable** table) {
  ScriptHandlerSet* set = set_of_member(member);
  if (!set) return ZARN_EINVAL;
  ScriptSoundState* st = &set->sound;
  // Forgets the previous failure, so finish_calls must not run a further call while one is waiting
  // to be ended; its sticky test sees to that.
  st->failed_call = 0;
  st->stop_status = 0;
  if (!instance || m > SCRIPT_SOUND_MODULE_MAX || !instance->modules) return ZARN_ENODATA;
  // A table marks an end call, which runs on the table kept since the start; a start call uses the
  // module's current one.
  const int end = table != nullptr;
  // An end call into an instance that has a start status and is not idle is given up when the
  // gameplay is stopping. stop_status tells finish_calls that this was the reason.
  if (end && instance->start_status != 0 && !is_idle_phase(instance->run_phase)) {
    int32_t stop = 0;
    GameplayContext* gameplay = gameplay_of(set);
    if (gameplay && g_n->gameplay_stop_word(g_n->context, gameplay, &stop) == 0 && stop) {
      st->stop_status = instance->start_status;
      return instance->start_status;
    }
  }
  ScriptTable* values = instance->modules->values ? script_value_table_get(instance->modules->values, m) : nullptr;
  if (!values) return ZARN_ENODATA;
  if (end && (!*table || !is_idle_phase(instance->run_phase))) return ZARN_EBUSY;
  ScriptTable* self = end ? *table : values;
  // Holds the table for the length of the call, whatever the script does to it; each way out below
  // releases it.
  if (!script_table_retain(self)) return ZARN_EOVERFLOW;
  const ScriptValue nil = script_value_nil();
  const ScriptValue* v = script_table_get_id(self, f, &nil);
  // An id that is missing or does not hold a function is refused here, before a call number is
  // used up.
  if (!v || v->type != SCRIPT_VALUE_FUNCTION || !v->payload.funcref) {
    script_table_release(&self);
    return ZARN_ENODATA;
  }
  ScriptFuncRef* funcref = v->payload.funcref;
  const uint32_t function = v->aux;
  // Numbers start at 1 because failed_call uses 0 for none; the counter is stopped rather than
  // allowed to wrap to 0.
  if (st->call_counter == UINT64_MAX) {
    script_table_release(&self);
    return ZARN_EOVERFLOW;
  }
  const uint64_t n = ++st->call_counter;
  // Saved and restored around the call, so that one made from within another script call hands the
  // outer owner and number back.
  void* saved_owner = instance->outer_owner;
  const uint64_t saved_call = instance->outer_call;
  instance->outer_owner = member;
  instance->outer_call = n;
  ScriptValue result = script_value_nil();
  int rc = script_call(instance, funcref, function, self, &result);
  instance->outer_owner = saved_owner;
  instance->outer_call = saved_call;
  // The number is kept until finish_calls has ended the call with the sound system, together with
  // the same member as owner.
  if (rc) st->failed_call = n;
  script_value_clear(&result);
  script_table_release(&self);
  return rc;
}

int script_sound_group_finish(ScriptHandlerGroup* group, ScriptTrackSet* request, int32_t, StepResult* result) {
  if (!result) return ZARN_EINVAL;
  step_result_clear(result);
  ScriptHandlerSet* set = set_of_group(group);
  if (!set) return ZARN_EINVAL;
  ScriptSoundState* st = &set->sound;
  // Done on the first pass only: the earlier error seeds the result once, and repeats keep what
  // has been gathered since. closing also bars a new start until the finish is through.
  if (!st->closing) {
    st->closing = 1;
    st->first_error = st->start.error ? st->start.error : st->sticky;
  }
  // The order matters: the end functions run while the sounds and the bank are still there, then a
  // half-made start is undone, then slots, bank and user go. A step that waits ends the pass, and
  // the finished ones find nothing to do next time.
  int rc = finish_calls(set);
  if (!rc) rc = finish_pending(set);
  if (!rc) rc = finish_sounds(set);
  if (rc) return rc;
  if (request && request->part_count > 4) {
    ScriptTrackView views[SCRIPT_SOUND_PARTS];
    rc = script_track_set_views_copy(request, views, SCRIPT_SOUND_PARTS);
    if (rc) error_keep(&st->second_error, rc);
    else if (views[4].value) weather_hold_set(0);
  }
  st->sticky = 0;
  st->start.error = 0;
  result->done = 1;
  result->error = st->first_error;
  result->error2 = st->second_error;
  result->clean = 1;
  // Saved before the state is cleared. A finish that is done can still return this code, so
  // callers have to go by result->done and not by the return value.
  const int second = st->second_error;
  st->closing = 0;
  st->first_error = 0;
  st->second_error = 0;
  st->stop_status = 0;
  return second;
}

int script_sound_group_poll(ScriptHandlerGroup* group, ScriptTrackSet* request, int32_t key, int* status) {
  set_status(status, 0);
  StepResult r;
  step_result_clear(&r);
  // One pass with a result of its own. Once done, only the main error makes it a refusal; a second
  // error alone still answers 1.
  int rc = script_sound_group_finish(group, request, key, &r);
  if (r.done && r.error) return fail(status, r.error);
  if (r.done) return 1;
  return fail(status, rc ? rc : ZARN_EBUSY);
}

// ---- game data ----------------------------------------------------------------------------

namespace {

GameDataService* game_data_of(GameplayContext* gameplay) {
  const GameModule* m = gameplay ? gameplay->module : nullptr;
  // Any missing link on the way gives null, which the three queries below turn into ZARN_ENODATA.
  return m && m->links ? m->links->services.game_data : nullptr;
}

int gd_section(void*, GameplayContext* gameplay, uint32_t section, int32_t* present) {
  *present = 0;
  GameDataService* s = game_data_of(gameplay);
  if (!s) return ZARN_ENODATA;
  return game_data_has_section(s, section, present);
}

int gd_options(void*, GameplayContext* gameplay, uint32_t* flags) {
  *flags = 0;
  GameDataService* s = game_data_of(gameplay);
  if (!s) return ZARN_ENODATA;
  GameOptions* o = nullptr;
  int error = 0;
  // This getter answers 0 for failure; if it leaves no code, ZARN_EIO is used.
  if (!game_data_get_options(s, &o, &error)) return error ? error : ZARN_EIO;
  if (!o) return ZARN_ENODATA;
  *flags = o->words[0];
  return 0;
}

int gd_marker(void*, GameplayContext* gameplay, int32_t* index, int32_t* set) {
  *index = -1;
  *set = 0;
  GameDataService* s = game_data_of(gameplay);
  if (!s) return ZARN_ENODATA;
  MarkerRecord* r = nullptr;
  // Unlike the options getter, this one answers 0 for success.
  int rc = game_data_get_marker_record(s, &r);
  if (rc) return rc;
  if (!r) return ZARN_ENODATA;
  *index = r->index;
  *set = r->set;
  return 0;
}

}  // namespace

void script_sound_game_data_fill(ScriptSoundNeighbours* table) {
  if (!table) return;
  // Sets three entries and leaves the others as they are, so the caller's table must have those
  // filled already.
  table->game_data_has_section = gd_section;
  table->game_options_flags = gd_options;
  table->game_marker_record = gd_marker;
}
