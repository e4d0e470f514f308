// The task, collectible, record, mode-test and course-control natives, called through the
// native table as the interpreter calls them.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "game/actors/world_object.h"
#include "script/natives/script_natives.h"
#include "tests/support/script_instance_doubles.h"

namespace {

// The all-ones word stands for "no id" in native_ids, and it is the default that natives 98 and 76
// store in b.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// The tag, not the position, says which parameter this is. The value is signed, so -1 can be
// passed where a native reads all ones.
ScriptNativeArg key(uint32_t tag, int32_t v) {
  ScriptNativeArg a = {};
  a.tag = tag;
  a.value = script_value_int(v);
  return a;
}

// Stands in for the game side the natives call into. The lambdas capture nothing so that they fit
// plain function pointers, and they get back to this object through the context pointer. The
// installed table lives inside the object, so a GameDoubles must not be copied or moved while it
// is installed.
struct GameDoubles {
  // Starting from a copy of the unbuilt table keeps its entries for every call that the
  // constructor does not replace.
  ScriptNativeNeighbourOps ops = *script_native_neighbours_unbuilt();
  const ScriptNativeNeighbourOps* before = nullptr;
  ScriptModuleEventBytes bytes = {};
  uint32_t options = 0;
  int human = 1;
  // Returned as the status of player_rider_human, apart from the answer in human, so a test can
  // make the lookup itself fail.
  int human_status = 0;
  std::vector<std::string> log;
  GameDoubles() {
    ops.context = this;
    ops.module_event_bytes = [](void* c, void*, ScriptModuleEventBytes* out) {
      *out = ((GameDoubles*)c)->bytes;
      return 0;
    };
    ops.game_options = [](void* c, void*, uint32_t* out) {
      *out = ((GameDoubles*)c)->options;
      return 0;
    };
    ops.player_rider_human = [](void* c, void*, uint32_t, int* out) {
      auto* d = (GameDoubles*)c;
      *out = d->human;
      return d->human_status;
    };
    ops.course_sections_load = [](void* c, void*, uint32_t row, uint32_t side, int32_t kind) {
      ((GameDoubles*)c)->log.push_back("load " + std::to_string(row) + " " + std::to_string(side) + " " +
                                       std::to_string(kind));
      return 0;
    };
    ops.course_sections_refresh = [](void* c, void*) {
      ((GameDoubles*)c)->log.push_back("refresh");
      return 0;
    };
    ops.transition_request = [](void* c, void*, uint32_t state, uint32_t arg) {
      ((GameDoubles*)c)->log.push_back("transition " + std::to_string(state) + " " + std::to_string(arg));
      return 0;
    };
    ops.sound_transition_begin = [](void* c, void*) {
      ((GameDoubles*)c)->log.push_back("sound");
      return 0;
    };
    before = script_native_neighbours_install(&ops);
  }
  // Puts the previous table back, since the installed pointer would otherwise outlive the ops
  // member it points to.
  ~GameDoubles() { script_native_neighbours_install(before); }
};

// One interpreter instance wired to the doubles. The instance points at binding, and binding
// points at world and module, so the rig has to stay at one address while natives run.
struct NativeRig {
  ScriptInstanceDoubles d;
  GameDoubles g;
  ScriptInstance in = {};
  ScriptOwnerBinding binding = {};
  int world = 0, module = 0;
  WorldObject objects[2] = {};
  NativeRig() {
    d.install();
    script_instance_vm_init(&in);
    script_instance_reset(&in);
    // Set after the reset, so nothing the reset writes can replace the table or the owner below.
    in.natives = script_natives_table();
    binding.world = &world;
    binding.game_module = &module;
    in.owner = &binding;
    // The low byte of a handle picks the table and the rest is the index, so these two objects are
    // 0x0FF and 0x1FF.
    d.tables[255] = {&objects[0], &objects[1]};
  }
  // The result starts as nil, so a native that writes no answer is seen as nil, whatever out held
  // before the call.
  int call(uint32_t id, std::vector<ScriptNativeArg> args, ScriptValue* out = nullptr) {
    ScriptValue r = script_value_nil();
    const int rc = script_native_call(&in, id, args.data(), (uint32_t)args.size(), &r);
    if (out) *out = r;
    return rc;
  }
  // Uses EXPECT because the ASSERT macros cannot return from a function with a result. The low 32
  // bits are read as signed, so an answer of -1 stays -1.
  int answer(uint32_t id, std::vector<ScriptNativeArg> args) {
    ScriptValue r = script_value_nil();
    const int rc = call(id, std::move(args), &r);
    EXPECT_EQ(rc, 0) << id;
    EXPECT_EQ(r.type, SCRIPT_VALUE_INT) << id;
    return (int)(int32_t)r.payload.bits;
  }
};

TEST(ScriptNativeCollectibles, TheFirstSetStaysAndWaitsForTheRunPhase) {
  NativeRig r;
  EXPECT_EQ(r.in.native_ids_header[0], kNone);
  EXPECT_EQ(r.in.native_ids[63], kNone);
  r.in.run_phase = 4;
  EXPECT_EQ(r.call(37, {key(0, 3)}), 120);
  EXPECT_EQ(r.in.native_ids_header[0], kNone);
  r.in.run_phase = 5;
  // An id of -1 is accepted but sets nothing, and the 9 in key 1 is dropped with it.
  EXPECT_EQ(r.call(37, {key(0, -1), key(1, 9)}), 0);
  EXPECT_EQ(r.in.native_ids_header[0], kNone);
  // Key 0 alone would have been stored here. The unknown tag 3 refuses the whole call before
  // anything is written.
  EXPECT_EQ(r.call(37, {key(0, 3), key(3, 1)}), 34);
  EXPECT_EQ(r.in.native_ids_header[0], kNone);
  ASSERT_EQ(r.call(37, {key(0, 3)}), 0);
  EXPECT_EQ(r.in.native_ids_header[0], 3u);
  EXPECT_EQ(r.in.native_ids_header[1], 1u);  // the default value
  // Filled by hand so that the next call would show if a repeated set cleared the list. It returns
  // 0 but leaves header, count and ids alone.
  r.in.native_id_count = 2;
  r.in.native_ids[0] = 77;
  ASSERT_EQ(r.call(37, {key(0, 4), key(1, 8)}), 0);
  EXPECT_EQ(r.in.native_ids_header[0], 3u);
  EXPECT_EQ(r.in.native_ids_header[1], 1u);
  EXPECT_EQ(r.in.native_id_count, 2u);
  EXPECT_EQ(r.in.native_ids[0], 77u);
}

TEST(ScriptNativeRecords, RecordsTakeTheirKeysAndDefaults) {
  NativeRig r;
  struct Case {
    // record is the index into watches that the native writes, and a and b are its defaults when
    // no key is given.
    uint32_t id, record, a, b;
  } cases[] = {{98, 0, 0, kNone}, {75, 1, 0, 0}, {76, 2, 0, kNone}};
  for (const Case& c : cases) {
    ASSERT_EQ(r.call(c.id, {}), 0) << c.id;
    EXPECT_EQ(r.in.watches[c.record].flag, 1) << c.id;
    EXPECT_EQ(r.in.watches[c.record].a, c.a) << c.id;
    EXPECT_EQ(r.in.watches[c.record].b, c.b) << c.id;
    // The keys come in reverse order on purpose: 5 must land in a and 6 in b by tag.
    ASSERT_EQ(r.call(c.id, {key(1, 6), key(0, 5)}), 0);
    EXPECT_EQ(r.in.watches[c.record].a, 5u);
    EXPECT_EQ(r.in.watches[c.record].b, 6u);
    EXPECT_EQ(r.call(c.id, {key(3, 6)}), 34);
  }
  // Tracking: only an object of the world tables.
  r.in.player = 4;
  // 0x5FF is index 5 of table 255, which holds two objects. The call still returns 0, but neither
  // the watch nor the tracking is set.
  ASSERT_EQ(r.call(81, {key(0, 0x5FF)}), 0);
  EXPECT_EQ(r.in.watches[3].flag, 0);
  EXPECT_EQ(r.in.tracking, 0);
  // 0x1FF is index 1 of that table. The watch and the tracking fields both take the handle and the
  // current player, 4.
  ASSERT_EQ(r.call(81, {key(0, 0x1FF)}), 0);
  EXPECT_EQ(r.in.watches[3].flag, 1);
  EXPECT_EQ(r.in.watches[3].a, 0x1FFu);
  EXPECT_EQ(r.in.watches[3].b, 4u);
  EXPECT_EQ(r.in.tracking, 1);
  EXPECT_EQ(r.in.tracked_handle, 0x1FFu);
  EXPECT_EQ(r.in.tracked_player, 4u);
}

TEST(ScriptNativeTrickIds, FieldsPackAndUnpackByTheirTable) {
  NativeRig r;
  ASSERT_EQ(r.call(83, {}), 0);
  EXPECT_EQ(r.in.watches[4].flag, 1);
  EXPECT_EQ(r.in.watches[4].a, 0u);
  EXPECT_EQ(r.in.watches[4].b, 0u);
  // 70 is 64 + 6 and does not fit field 7, so only the low bits, 6, are stored at bit 22. Tag 16
  // is accepted but stores nothing, while tag 17 is refused.
  ASSERT_EQ(r.call(83, {key(7, 70), key(16, -1)}), 0);
  EXPECT_EQ(r.in.watches[4].a, 6u << 22);
  EXPECT_EQ(r.in.watches[4].b, 0u);
  EXPECT_EQ(r.call(83, {key(17, 1)}), 34);
  // Every field at its all-ones value lands on its own bits and reads back.
  for (uint32_t f = 0; f < SCRIPT_TRICK_FIELDS; ++f) {
    // -1 has every bit set, so masking to the width gives the field's largest value. Each call
    // also replaces both words, so no bits of the previous field remain.
    ASSERT_EQ(r.call(83, {key(f, -1)}), 0);
    const ScriptTrickField& d = kScriptTrickFields[f];
    // For field 12, 7 bits wide at bit 11, this is 127 << 11. The shift needs a width below 32.
    const uint32_t want = ((1u << d.width) - 1u) << d.bit;
    EXPECT_EQ(d.word == 0 ? r.in.watches[4].a : r.in.watches[4].b, want) << f;
    EXPECT_EQ(d.word == 0 ? r.in.watches[4].b : r.in.watches[4].a, 0u) << f;
    // The payload is word a followed by word b, the layout from which native 78 reads a field
    // back.
    uint8_t payload[8];
    memcpy(payload, &r.in.watches[4].a, 4);
    memcpy(payload + 4, &r.in.watches[4].b, 4);
    r.in.event_payload = payload;
    EXPECT_EQ(r.answer(78, {key(0, (int32_t)f)}), (int)((1u << d.width) - 1u)) << f;
    // payload ends with this pass of the loop, so the instance must not keep pointing at it.
    r.in.event_payload = nullptr;
  }
  // Field 12 is bits 11..17 of word 1; no payload or another field gives 0.
  const uint32_t words[2] = {0xFFFFFFFFu, 0x5Au << 11 | 1u << 10 | 1u << 18};
  // Bits 10 and 18, the neighbours of field 12, are set as well, and so is all of word 0. A read
  // one bit too low would give 0x35 and not 0x5A.
  r.in.event_payload = (const uint8_t*)words;
  EXPECT_EQ(r.answer(78, {key(0, 12)}), 0x5A);
  EXPECT_EQ(r.answer(78, {key(0, 16)}), 0);
  EXPECT_EQ(r.answer(78, {}), 0);
  r.in.event_payload = nullptr;
  EXPECT_EQ(r.answer(78, {key(0, 12)}), 0);
}

TEST(ScriptNativeModeTests, EachTestMapsItsValue) {
  NativeRig r;
  struct Case {
    uint32_t id;
    int32_t value;
    // Native 42 compares the third byte, 43 the second and 108 the fourth. Value 3 of 42 and value
    // 7 of 43 match a byte of 0 and not their own number, and the larger values tried give 0.
    ScriptModuleEventBytes bytes;
    int want;
  } cases[] = {
      {42, 0, {0, 0, 0, 0}, 1}, {42, 1, {0, 0, 1, 0}, 1}, {42, 2, {0, 0, 2, 0}, 1}, {42, 3, {0, 0, 0, 0}, 1},
      {42, 3, {0, 0, 3, 0}, 0}, {42, 4, {0, 0, 4, 0}, 0}, {42, 1, {0, 0, 2, 0}, 0},
      {43, 0, {0, 0, 0, 0}, 1}, {43, 6, {0, 6, 0, 0}, 1}, {43, 7, {0, 0, 0, 0}, 1}, {43, 7, {0, 7, 0, 0}, 0},
      {43, 8, {0, 8, 0, 0}, 0}, {43, 2, {0, 3, 0, 0}, 0},
      {108, 0, {0, 0, 0, 0}, 1}, {108, 13, {0, 0, 0, 13}, 1}, {108, 14, {0, 0, 0, 14}, 0},
      {108, 5, {0, 0, 0, 6}, 0},
  };
  for (const Case& c : cases) {
    r.g.bytes = c.bytes;
    EXPECT_EQ(r.answer(c.id, {key(0, c.value)}), c.want) << c.id << " " << c.value;
  }
  // 43 takes tag 0 only and its last value.
  r.g.bytes = {0, 2, 0, 0};
  // Both entries have tag 0. The byte is 2, so the answer 1 shows that the later value replaced
  // the 5.
  EXPECT_EQ(r.answer(43, {key(0, 5), key(0, 2)}), 1);
  EXPECT_EQ(r.call(43, {key(1, 2)}), 34);
  EXPECT_EQ(r.call(42, {key(2, 2)}), 34);
  // 99: bits 6, 8 and 7 for values 0, 1 and 2; above 2 always 1.
  struct Option {
    int32_t value;
    uint32_t options;
    // The answer is inverted: a set bit gives 0 and a clear bit gives 1. Value 1 with only bit 6
    // set gives 1, since bit 6 belongs to value 0.
    int want;
  } options[] = {{0, 0, 1}, {0, 1u << 6, 0}, {1, 1u << 6, 1}, {1, 1u << 8, 0}, {2, 1u << 8, 1},
                 {2, 1u << 7, 0}, {3, 0xFFFFFFFFu, 1}, {-1, 0xFFFFFFFFu, 1}};
  for (const Option& o : options) {
    r.g.options = o.options;
    EXPECT_EQ(r.answer(99, {key(0, o.value)}), o.want) << o.value;
  }
  r.binding.game_module = nullptr;
  EXPECT_EQ(r.call(42, {}), 120);
  EXPECT_EQ(r.call(99, {}), 120);
}

TEST(ScriptNativeCourseControl, RowsKindsAndModes) {
  for (uint32_t row = 0; row <= 4; ++row) EXPECT_EQ(script_native_course_row(row), row);
  // Row 5 has no place of its own, so the rows after it move down by one: 6 becomes 5 and 22
  // becomes 21. Row 5 and anything above 22 share 22.
  for (uint32_t row = 6; row <= 22; ++row) EXPECT_EQ(script_native_course_row(row), row - 1);
  for (uint32_t row : {5u, 23u, 100u, kNone}) EXPECT_EQ(script_native_course_row(row), 22u) << row;
  NativeRig r;
  r.in.player = 0;
  // Key 1 is the mode: 0 loads side 0 and 2 loads side 1. Row 7 becomes 6, and kind 3 is passed on
  // as 5, kind 7 as 60 and kind 8 as 0.
  ASSERT_EQ(r.call(68, {key(0, 7), key(1, 0), key(2, 3)}), 0);
  ASSERT_EQ(r.call(68, {key(0, 5), key(1, 2), key(2, 7)}), 0);
  ASSERT_EQ(r.call(68, {key(0, 1), key(1, 2), key(2, 8)}), 0);
  // The calls with modes 3, 4, 5 and 1 give no row or kind. Together they leave the last four log
  // entries, in this order.
  ASSERT_EQ(r.call(68, {key(1, 3)}), 0);
  ASSERT_EQ(r.call(68, {key(1, 4)}), 0);
  ASSERT_EQ(r.call(68, {key(1, 5)}), 0);
  ASSERT_EQ(r.call(68, {key(1, 1)}), 0);
  EXPECT_EQ(r.g.log, (std::vector<std::string>{"load 6 0 5", "load 22 1 60", "load 1 1 0", "transition 14 2", "sound",
                                               "transition 14 0", "refresh"}));
  r.g.log.clear();
  r.g.human = 0;
  ASSERT_EQ(r.call(68, {key(1, 0)}), 0);
  // The rider is human again, so the empty log below can only come from the missing player.
  r.g.human = 1;
  r.in.player = 0xFFFFFFFFu;
  ASSERT_EQ(r.call(68, {key(1, 0)}), 0);
  EXPECT_TRUE(r.g.log.empty());
  r.in.player = 1;
  r.g.human_status = 120;
  EXPECT_EQ(r.call(68, {key(1, 0)}), 120);
  // human_status is still 120, so the 34 shows that the keys are checked before the rider is
  // looked up.
  EXPECT_EQ(r.call(68, {key(4, 0)}), 34);
}

TEST(ScriptNativeNoOps, AcceptTheirKeysOnly) {
  NativeRig r;
  // These two take tag 2, and the pair below already refuses it.
  for (uint32_t id : {41u, 89u}) {
    EXPECT_EQ(r.call(id, {key(0, 1), key(2, 1)}), 0) << id;
    EXPECT_EQ(r.call(id, {key(3, 1)}), 34) << id;
  }
  for (uint32_t id : {66u, 82u}) {
    EXPECT_EQ(r.call(id, {key(1, 1)}), 0) << id;
    EXPECT_EQ(r.call(id, {key(2, 1)}), 34) << id;
  }
}

TEST(ScriptNativeItems, SwitchingTheCurrentItem) {
  NativeRig r;
  ScriptTaskItem items[3] = {};
  ScriptTask task = {};
  items[0].id = 10;
  items[1].id = 11;
  items[2].id = 12;
  // Each item points back to its task, as the task points to its items.
  for (ScriptTaskItem& i : items) i.task = &task;
  task.items = items;
  task.item_count = 3;
  task.item_index = 0;
  items[0].state = SCRIPT_TASK_STARTED;
  ScriptValue v = script_value_nil();
  // No current task, or no such item: 0 and nothing changes.
  ASSERT_EQ(r.call(56, {key(0, 11)}, &v), 0);
  EXPECT_EQ(v.type, SCRIPT_VALUE_INT);
  r.in.current_task = &task;
  // An unknown id returns 0 like a successful switch, so only the unchanged index tells them
  // apart.
  ASSERT_EQ(r.call(56, {key(0, 99)}), 0);
  EXPECT_EQ(task.item_index, 0);
  ASSERT_EQ(r.call(62, {}, &v), 0);
  EXPECT_EQ(v.type, SCRIPT_VALUE_ID);
  EXPECT_EQ(v.payload.bits & 0xFFFFFFFFu, 10u);
  // The switch ends item 0, starts item 1 and moves both the index and the instance's current
  // item.
  ASSERT_EQ(r.call(56, {key(0, 11)}), 0);
  EXPECT_EQ(task.item_index, 1);
  EXPECT_EQ(items[0].state, SCRIPT_TASK_ENDED);
  EXPECT_EQ(items[1].state, SCRIPT_TASK_STARTED);
  EXPECT_EQ(r.in.current_item, &items[1]);
  items[2].state = SCRIPT_TASK_UPDATING;  // already entered: stays as it is
  ASSERT_EQ(r.call(57, {key(0, 12)}), 0);
  EXPECT_EQ(task.item_index, 2);
  EXPECT_EQ(items[1].state, SCRIPT_TASK_ENDED);
  EXPECT_EQ(items[2].state, SCRIPT_TASK_UPDATING);
  ASSERT_EQ(r.call(62, {}, &v), 0);
  EXPECT_EQ(v.payload.bits & 0xFFFFFFFFu, 12u);
  r.in.current_task = nullptr;
  // Without a current task native 62 still succeeds and answers id 0.
  ASSERT_EQ(r.call(62, {}, &v), 0);
  EXPECT_EQ(v.payload.bits & 0xFFFFFFFFu, 0u);
  EXPECT_EQ(r.call(56, {key(2, 1)}), 34);
}

}  // namespace

namespace {

TEST(ScriptNativeTasks, KeysAreCheckedBeforeTheTaskCalls) {
  NativeRig r;
  struct Case {
    uint32_t id, first_bad_key;
  } cases[] = {{45, 3}, {46, 2}, {40, 3}, {51, 2}, {47, 1}};
  // No task is set up here, so the 34 has to come from the key check alone.
  for (const Case& c : cases) EXPECT_EQ(r.call(c.id, {key(c.first_bad_key, 1)}), 34) << c.id;
  // 40 without a value does nothing, even with the game out of reach.
  r.binding.game_module = nullptr;
  // The 5 is a marker that call() overwrites with the native's result, so nil means that native 40
  // gave no answer.
  ScriptValue v = script_value_int(5);
  ASSERT_EQ(r.call(40, {key(1, 5)}, &v), 0);
  EXPECT_EQ(v.type, SCRIPT_VALUE_NIL);
  EXPECT_EQ(r.call(40, {key(0, 2), key(1, 4)}), 22);  // the request reaches the challenge side
}

}  // namespace
