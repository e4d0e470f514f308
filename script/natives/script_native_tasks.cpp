// Natives of tasks and items, the collectible set, the native records, the game mode
// tests and the course control of the human rider.
#include <string.h>

#include "host/float/x87.h"
#include "script/natives/script_natives.h"
#include "script/vm/script_challenge.h"

namespace {

// Each native here sets up an array of default words, lets script_native_params lay the script's
// arguments over it, and then changes the instance or passes the request on to the task code or
// the neighbour operations. Answers go out through the ScriptValue, while the int returned is an
// error code with 0 for success. The natives share state through the ScriptInstance: its current
// task and item, its numbered watches records and its tracked handle. Where one function serves
// several ids, thin wrappers supply the id or the record number. script_natives_tasks_fill enters
// them in the table.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// The mask has one bit per key that holds a float; with none set, the arguments in this file are
// read as plain words.
constexpr uint64_t kNoFloats = 0;

// Fills the record; the defaults come in words already.
#define PARAMS(words, max_key)                                                          \
  do {                                                                                  \
    const int params_rc = script_native_params(args, count, words, max_key, kNoFloats); \
    if (params_rc != 0) return params_rc;                                               \
  } while (0)

// The value of the last argument of a tag-0-only native (34 for any other tag).
int last_value(const ScriptNativeArg* args, uint32_t count, uint32_t* word) {
  // A highest key of 0 leaves one word to fill, so a pointer to a single word is enough.
  return script_native_params(args, count, word, 0, kNoFloats);
}

// If the default stays in place, the task code receives -1, the signed reading of kNone.
int native_task_advance(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t id = kNone;
  const int rc = last_value(args, count, &id);
  if (rc != 0) return rc;
  return script_task_advance(in, (int32_t)id);
}

// 45 requests key 1 of the task; 46 ends it.
int native_task_request(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*,
                        uint32_t id) {
  uint32_t w[3] = {kNone, 0, 0};
  // PARAMS leaves the enclosing function on a bad argument, so no request is made then. Its second
  // value is the highest key accepted, so the array must hold at least one word more than that.
  PARAMS(w, id == 45 ? 2u : 1u);
  // 46 sends key 0 whatever its argument 1 says. 45 without an argument 1 sends the default 0 and
  // so makes the same call.
  return script_task_request(in, (int32_t)w[0], id == 45 ? w[1] : 0);
}
int native_45(void* c, ScriptInstance* in, ScriptNativeArg* a, uint32_t n, ScriptValue* r) {
  return native_task_request(c, in, a, n, r, 45);
}
int native_46(void* c, ScriptInstance* in, ScriptNativeArg* a, uint32_t n, ScriptValue* r) {
  return native_task_request(c, in, a, n, r, 46);
}

// 56 and 57 switch the current task's item; 57 runs the old item's exit handler first.
int native_item_switch(ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result, uint32_t id) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u);
  // Written before the lookups, so a call that finds no task or no matching item still leaves a
  // result of 0.
  script_native_result_int(result, 0);
  ScriptTask* task = in->current_task;
  if (!task || !task->items) return 0;
  ScriptTaskItem* next = nullptr;
  // The first item with the id wins if the list holds duplicates.
  for (int32_t i = 0; i < task->item_count; ++i)
    if (task->items[i].id == w[0]) {
      next = &task->items[i];
      break;
    }
  if (!next) return 0;
  // An item_index outside the list means that no item is current, so there is nothing to end.
  ScriptTaskItem* old = task->item_index >= 0 && task->item_index < task->item_count ? &task->items[task->item_index]
                                                                                      : nullptr;
  if (old) {
    // 56 ends the old item without running anything. An item that has already ended does not run
    // its exit handler again under 57 either.
    if (id == 57 && old->state != SCRIPT_TASK_ENDED) {
      // The handler runs before the index moves and before the state changes. If it fails, the
      // switch is abandoned with item_index still on the old item.
      const int rc = script_task_item_handler_run(in, old, &old->handlers[2]);
      if (rc != 0) return rc;
    }
    old->state = SCRIPT_TASK_ENDED;
  }
  task->item_index = (int32_t)(next - task->items);
  // Both the index and the pointer move before the entry handler runs, so the handler works with
  // the new item as the current one.
  in->current_item = next;
  // Only an item still in the created state is started. Going back to one that was started or
  // ended makes it current without running its entry handler.
  if (next->state == SCRIPT_TASK_CREATED) {
    // The state changes before the handler runs, so code reached from the handler finds the item
    // already started.
    next->state = SCRIPT_TASK_STARTED;
    return script_task_item_handler_run(in, next, &next->handlers[0]);
  }
  return 0;
}
int native_56(void*, ScriptInstance* in, ScriptNativeArg* a, uint32_t n, ScriptValue* r) {
  return native_item_switch(in, a, n, r, 56);
}
int native_57(void*, ScriptInstance* in, ScriptNativeArg* a, uint32_t n, ScriptValue* r) {
  return native_item_switch(in, a, n, r, 57);
}

// Uses the same range test as the item switch; 0 stands for no current item.
int native_62(void*, ScriptInstance* in, ScriptNativeArg*, uint32_t, ScriptValue* result) {
  const ScriptTask* t = in->current_task;
  const bool has = t && t->items && t->item_index >= 0 && t->item_index < t->item_count;
  script_native_result_id(result, has ? t->items[t->item_index].id : 0);
  return 0;
}

// Argument 1 is passed ahead of argument 0 in the call below. Without an argument 0 the native
// succeeds and leaves the result untouched.
int native_40(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  uint32_t w[3] = {kNone, kNone, 0};
  PARAMS(w, 2u);
  if (w[0] == kNone) return 0;
  int32_t out = 0;
  const int rc = script_task_request_full(in, w[1], (int32_t)w[0], &out);
  if (rc != 0) return rc;
  // The integer goes back as a float, so values beyond 2^24 can lose their lowest bits.
  script_native_result_float(result, x87_i32_to_f32(out));
  return 0;
}

// Makes the same request as 40 with 0 in place of argument 1, and drops the output value.
int native_51(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u);
  int32_t out = 0;
  return script_task_request_full(in, 0, (int32_t)w[0], &out);
}

int native_37(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[3] = {kNone, 1, 0};
  PARAMS(w, 2u);
  if (w[0] == kNone) return 0;
  // The argument is tested first, so a call without an id succeeds in any phase, while one with an
  // id is refused before phase 5.
  if (in->run_phase < 5) return 120;
  if (in->native_ids_header[0] != kNone) return 0;  // the first set stays
  // The list is emptied before the header is written, so ids gathered earlier do not count towards
  // the new set.
  in->native_id_count = 0;
  for (uint32_t& id : in->native_ids) id = kNone;
  in->native_ids_header[0] = w[0];
  in->native_ids_header[1] = w[1];
  return 0;
}

// Native records 0, 1 and 2.
int native_record(ScriptInstance* in, ScriptNativeArg* args, uint32_t count, uint32_t record, uint32_t second) {
  uint32_t w[3] = {0, second, 0};
  PARAMS(w, 2u);
  in->watches[record].flag = 1;
  in->watches[record].a = w[0];
  in->watches[record].b = w[1];
  return 0;
}
int native_98(void*, ScriptInstance* in, ScriptNativeArg* a, uint32_t n, ScriptValue*) {
  return native_record(in, a, n, 0, kNone);
}
int native_75(void*, ScriptInstance* in, ScriptNativeArg* a, uint32_t n, ScriptValue*) {
  return native_record(in, a, n, 1, 0);
}
int native_76(void*, ScriptInstance* in, ScriptNativeArg* a, uint32_t n, ScriptValue*) {
  return native_record(in, a, n, 2, kNone);
}

int native_81(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u);
  // A handle that resolves to no object changes nothing, so an earlier tracked handle stays in
  // force.
  if (!in->owner || !script_world_object_get(in->owner->world, w[0])) return 0;
  in->watches[3].flag = 1;
  in->watches[3].a = w[0];
  in->watches[3].b = in->player;
  in->tracking = 1;
  in->tracked_handle = w[0];
  in->tracked_player = in->player;
  return 0;
}

// Packs the arguments into two words by the layout in kScriptTrickFields and stores them in record
// 4. Native 78 reads the same layout back from an event payload.
int native_83(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[17] = {};
  PARAMS(w, 16u);
  uint32_t packed[2] = {};
  for (uint32_t f = 0; f < SCRIPT_TRICK_FIELDS; ++f) {
    const ScriptTrickField& d = kScriptTrickFields[f];
    // Values too wide for their field lose the high bits instead of spilling into the next one.
    // Field 1 has 4 bits at bit 3: 5 is stored as 40, and 18 is cut to 2 and stored as 16.
    const uint32_t mask = (1u << d.width) - 1u;
    packed[d.word] |= (w[f] & mask) << d.bit;
  }
  in->watches[4].flag = 1;
  in->watches[4].a = packed[0];
  in->watches[4].b = packed[1];
  return 0;
}

int native_78(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u);
  uint32_t value = 0;
  // A missing payload or a field number past the table reads as 0, which a script cannot tell from
  // a stored 0.
  if (in->event_payload && w[0] < SCRIPT_TRICK_FIELDS) {
    uint32_t packed[2];
    memcpy(packed, in->event_payload, sizeof packed);
    value = script_trick_field_get(packed, w[0]);
  }
  script_native_result_int(result, (int32_t)value);
  return 0;
}

// Game mode tests over the module's event bytes.
int event_bytes(ScriptInstance* in, ScriptModuleEventBytes* out) {
  // Without a module the tests fail with 120 instead of answering no.
  if (!in->owner || !in->owner->game_module) return 120;
  const ScriptNativeNeighbourOps* n = script_native_neighbours();
  return n->module_event_bytes(n->context, in->owner->game_module, out);
}

int native_mode_test(ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result, uint32_t id) {
  uint32_t w[2] = {0, 0};
  // 43 accepts argument 0 alone, whereas 42 and 108 also let an argument 1 through and ignore it.
  if (id == 43) {
    const int rc = last_value(args, count, &w[0]);
    if (rc != 0) return rc;
  } else {
    PARAMS(w, 1u);
  }
  ScriptModuleEventBytes b = {};
  const int rc = event_bytes(in, &b);
  if (rc != 0) return rc;
  int hit = 0;
  if (id == 42) {
    // Arguments 0 and 3 both ask for flow 0. The range test comes first in the condition below, so
    // a larger argument never indexes this array.
    static const uint8_t kFlow[4] = {0, 1, 2, 0};
    hit = w[0] <= 3 && b.flow == kFlow[w[0]];
  } else if (id == 43) {
    // Arguments 0 and 7 both ask for category 0; 1 to 6 are compared as they are.
    hit = w[0] <= 7 && b.category == (w[0] == 7 ? 0 : w[0]);
  } else {
    hit = w[0] <= 13 && b.event == w[0];
  }
  script_native_result_int(result, hit);
  return 0;
}
int native_42(void*, ScriptInstance* in, ScriptNativeArg* a, uint32_t n, ScriptValue* r) {
  return native_mode_test(in, a, n, r, 42);
}
int native_43(void*, ScriptInstance* in, ScriptNativeArg* a, uint32_t n, ScriptValue* r) {
  return native_mode_test(in, a, n, r, 43);
}
int native_108(void*, ScriptInstance* in, ScriptNativeArg* a, uint32_t n, ScriptValue* r) {
  return native_mode_test(in, a, n, r, 108);
}

int native_99(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  uint32_t w[2] = {0, 0};
  PARAMS(w, 1u);
  if (!in->owner || !in->owner->game_module) return 120;
  // Arguments above 2 answer 1 without reading the options, but the module must be present even
  // for them.
  if (w[0] > 2) {
    script_native_result_int(result, 1);
    return 0;
  }
  const ScriptNativeNeighbourOps* n = script_native_neighbours();
  uint32_t options = 0;
  const int rc = n->game_options(n->context, in->owner->game_module, &options);
  if (rc != 0) return rc;
  static const uint32_t kBit[3] = {6, 8, 7};
  // The answer is 1 when the option bit is clear. With only bit 8 set, argument 1 gives 0 while
  // arguments 0 and 2 give 1.
  script_native_result_int(result, (options >> kBit[w[0]] & 1) == 0);
  return 0;
}

int native_68(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[4] = {kNone, kNone, kNone, 0};
  PARAMS(w, 3u);
  // Tested before the module, so an instance without a usable player gets a quiet success and not
  // 120.
  if (in->player > 5) return 0;
  if (!in->owner || !in->owner->game_module) return 120;
  const ScriptNativeNeighbourOps* n = script_native_neighbours();
  void* gm = in->owner->game_module;
  int human = 0;
  int rc = n->player_rider_human(n->context, gm, in->player, &human);
  if (rc != 0) return rc;
  if (!human) return 0;
  static const int32_t kKinds[8] = {2, 3, 4, 5, 1, 1, 1, 60};
  // An omitted argument 2 is kNone, which is above 7 and so gives kind 0.
  const int32_t kind = w[2] <= 7 ? kKinds[w[2]] : 0;
  const uint32_t row = script_native_course_row(w[0]);
  switch (w[1]) {
    // Actions 0 and 2 differ only in the flag after the row. Action 1 and unknown actions fall
    // through to the default and do nothing.
    case 0:
      return n->course_sections_load(n->context, gm, row, 0, kind);
    case 2:
      return n->course_sections_load(n->context, gm, row, 1, kind);
    case 3:
      // The sound transition begins only once the transition request has been accepted.
      rc = n->transition_request(n->context, gm, 14, 2);
      if (rc != 0) return rc;
      return n->sound_transition_begin(n->context, gm);
    case 4:
      return n->transition_request(n->context, gm, 14, 0);
    case 5:
      return n->course_sections_refresh(n->context, gm);
    default:
      return 0;
  }
}

// 41 and 89 take keys 0..2, 66 and 82 keys 0..1, and do nothing.
int native_nothing3(void*, ScriptInstance*, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[3] = {};
  // The arguments are still checked, so a bad one returns an error although the native has no
  // effect.
  PARAMS(w, 2u);
  return 0;
}
int native_nothing2(void*, ScriptInstance*, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[2] = {};
  PARAMS(w, 1u);
  return 0;
}

}  // namespace

// Each entry holds word, first bit and width, and its position is the field number that scripts
// use. Fields 0 to 8 fill word 0 completely. In word 1 the last two are out of bit order: field 14
// lies at bits 24 to 26 and field 15 at bits 20 to 23. Changing an entry changes both packing and
// reading.
const ScriptTrickField kScriptTrickFields[SCRIPT_TRICK_FIELDS] = {
    {0, 0, 3}, {0, 3, 4}, {0, 7, 3},  {0, 10, 2}, {0, 12, 4}, {0, 16, 3}, {0, 19, 3}, {0, 22, 6},
    {0, 28, 4}, {1, 0, 3}, {1, 3, 7}, {1, 10, 1}, {1, 11, 7}, {1, 18, 2}, {1, 24, 3}, {1, 20, 4},
};

// Undoes the packing of native 83: a word 0 of 40 gives field 1 as 40 >> 3 = 5, masked with 15.
uint32_t script_trick_field_get(const uint32_t packed[2], uint32_t field) {
  if (field >= SCRIPT_TRICK_FIELDS) return 0;
  const ScriptTrickField& d = kScriptTrickFields[field];
  return packed[d.word] >> d.bit & ((1u << d.width) - 1u);
}

// Closes the gap at 5: rows 0 to 4 stay, 6 becomes 5 and 22 becomes 21. Row 5 and anything above
// 22, kNone included, become 22.
uint32_t script_native_course_row(uint32_t row) {
  if (row <= 4) return row;
  if (row >= 6 && row <= 22) return row - 1;
  return 22;
}

// Writes just the ids named here and leaves the other entries as they came. The pairs 41/89 and
// 66/82 share handlers that only check arguments.
void script_natives_tasks_fill(ScriptNativeTable* t) {
  t->entries[47] = native_task_advance;
  t->entries[45] = native_45;
  t->entries[46] = native_46;
  t->entries[56] = native_56;
  t->entries[57] = native_57;
  t->entries[62] = native_62;
  t->entries[40] = native_40;
  t->entries[51] = native_51;
  t->entries[37] = native_37;
  t->entries[98] = native_98;
  t->entries[75] = native_75;
  t->entries[76] = native_76;
  t->entries[81] = native_81;
  t->entries[83] = native_83;
  t->entries[78] = native_78;
  t->entries[42] = native_42;
  t->entries[43] = native_43;
  t->entries[108] = native_108;
  t->entries[99] = native_99;
  t->entries[68] = native_68;
  t->entries[41] = native_nothing3;
  t->entries[89] = native_nothing3;
  t->entries[66] = native_nothing2;
  t->entries[82] = native_nothing2;
}
