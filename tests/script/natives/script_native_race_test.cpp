// The rider-state natives with their code table, and the race outcome with its kinds,
// wait cancelling and latched failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/actors/world_object.h"
#include "script/natives/script_natives.h"
#include "tests/support/script_instance_doubles.h"

namespace {

// Calls the race, collecting, spawning and message natives by id and checks their results and side
// effects. RaceDoubles installs scripted callbacks that write each request to a log, so a test can
// compare which requests were made and in what order. RaceRig joins them to an instance and a call
// helper, and the later rigs build on it by replacing more callbacks. Several callbacks share one
// status field or borrow spare rider words, so a field set for one of them can also change
// another's answer.
ScriptNativeArg key(uint32_t tag, int32_t v) {
  ScriptNativeArg a = {};
  a.tag = tag;
  a.value = script_value_int(v);
  return a;
}

struct RaceDoubles {
  ScriptNativeNeighbourOps ops = *script_native_neighbours_unbuilt();
  const ScriptNativeNeighbourOps* before = nullptr;
  // Returned whole to the natives. The later rigs also keep a difficulty, collected bits and slot
  // flags in words of it that their natives do not otherwise need.
  ScriptRiderState rider = {};
  int rider_status = 0;
  ScriptModuleEventBytes bytes = {};
  // Shared by the finish request, the collectible entry and the message contact, so one field
  // makes whichever of them is called fail.
  int finish_status = 0;
  int section_status = 0;
  std::vector<std::string> log;
  RaceDoubles() {
    ops.context = this;
    ops.rider_state = [](void* c, void*, uint32_t, ScriptRiderState* out) {
      auto* d = (RaceDoubles*)c;
      *out = d->rider;
      return d->rider_status;
    };
    ops.module_event_bytes = [](void* c, void*, ScriptModuleEventBytes* out) {
      *out = ((RaceDoubles*)c)->bytes;
      return 0;
    };
    ops.finish_request = [](void* c, void*, int32_t kind) {
      auto* d = (RaceDoubles*)c;
      // Logged before the status is returned, so a failing request shows in the log too.
      d->log.push_back("finish " + std::to_string(kind));
      return d->finish_status;
    };
    ops.game_data_section = [](void* c, void*, uint32_t s) {
      auto* d = (RaceDoubles*)c;
      d->log.push_back("section " + std::to_string(s));
      return d->section_status;
    };
    // The later rigs change entries of ops after this point and rely on the installed table being
    // this very object.
    before = script_native_neighbours_install(&ops);
  }
  ~RaceDoubles() { script_native_neighbours_install(before); }
};

struct RaceRig {
  ScriptInstanceDoubles d;
  RaceDoubles g;
  ScriptInstance in = {};
  ScriptOwnerBinding binding = {};
  int world = 0, module = 0;
  RaceRig() {
    d.install();
    script_instance_vm_init(&in);
    // Natives and owner are set after the reset, the same order the latch test follows when it
    // resets the instance again.
    script_instance_reset(&in);
    in.natives = script_natives_table();
    binding.world = &world;
    binding.game_module = &module;
    in.owner = &binding;
    in.player = 0;
    // Collecting without a controller fails, so the default rider has one.
    g.rider.has_controller = 1;
  }
  int call(uint32_t id, std::vector<ScriptNativeArg> args, ScriptValue* out = nullptr) {
    // Starts as nil, so a native that sets no result reads as nil. It is copied out even when the
    // call fails.
    ScriptValue r = script_value_nil();
    const int rc = script_native_call(&in, id, args.data(), (uint32_t)args.size(), &r);
    if (out) *out = r;
    return rc;
  }
};

TEST(ScriptNativeRiderCodes, EveryCodeOfTheTable) {
  ScriptRiderState base = {};
  base.has_animation = 1;
  base.has_trick_record = 1;
  // Mode 7 and submode 1 match none of the codes, so a case yields 1 just because of what its own
  // setter changed.
  base.mode = 7;
  base.submode = 1;
  // Most codes answer 0 or 1, but 8, 9, 16 and 17 return a trick word as it is. Code 12 tests raw
  // bits: 0x80000000 is negative zero, equal to 0.0f as a float, and still gives 1. For code 18,
  // clip flags 5 (binary 101) pass and 3 (binary 011) do not.
  struct Case {
    uint32_t code;
    void (*set)(ScriptRiderState*);
    int32_t want;
  } cases[] = {
      {0, [](ScriptRiderState* r) { r->mode = 0; }, 1},
      {1, [](ScriptRiderState* r) { r->mode = 1; }, 1},
      {1, [](ScriptRiderState* r) { r->mode = 2, r->board_state = 1; }, 1},
      {1, [](ScriptRiderState* r) { r->mode = 2; }, 0},
      {2, [](ScriptRiderState* r) { r->mode = 4; }, 1},
      {3, [](ScriptRiderState* r) { r->mode = 2; }, 1},
      {4, [](ScriptRiderState* r) { r->submode = 9; }, 1},
      {5, [](ScriptRiderState* r) { r->submode = 5, r->air_phase = 2, r->layer_kind[2] = 18; }, 1},
      {5, [](ScriptRiderState* r) { r->submode = 5, r->air_phase = 4, r->layer_kind[2] = 18; }, 0},
      {6, [](ScriptRiderState* r) { r->submode = 5, r->air_phase = 4, r->layer_kind[2] = 20; }, 1},
      {7, [](ScriptRiderState* r) { r->submode = 5, r->air_phase = 4, r->layer_kind[2] = 19; }, 1},
      {7, [](ScriptRiderState* r) { r->submode = 5, r->air_phase = 4, r->layer_kind[2] = 21; }, 0},
      {7, [](ScriptRiderState* r) { r->submode = 4, r->air_phase = 4, r->layer_kind[2] = 19; }, 0},
      {8, [](ScriptRiderState* r) { r->trick_words[35] = 77; }, 77},
      {9, [](ScriptRiderState* r) { r->trick_words[34] = 5; }, 5},
      {10, [](ScriptRiderState* r) { r->status = 1; }, 1},
      {11, [](ScriptRiderState* r) { r->status = 2; }, 1},
      {11, [](ScriptRiderState* r) { r->status = 1; }, 0},
      {12, [](ScriptRiderState* r) { r->float_bits = 0x80000000u; }, 1},
      {12, [](ScriptRiderState*) {}, 0},
      {13, [](ScriptRiderState* r) { r->mode = 0, r->status = 1; }, 0},
      {15, [](ScriptRiderState* r) { r->mode = 0, r->status = 1; }, 0},
      {16, [](ScriptRiderState* r) { r->trick_words[27] = 3; }, 3},
      {17, [](ScriptRiderState* r) { r->trick_words[28] = 4; }, 4},
      {18, [](ScriptRiderState* r) { r->layer_kind[1] = 13, r->layer_clip_flags[1] = 5; }, 1},
      {18, [](ScriptRiderState* r) { r->layer_kind[1] = 13, r->layer_clip_flags[1] = 3; }, 0},
      {19, [](ScriptRiderState* r) { r->mode = 0; }, 0},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so one setter's changes do not reach the next.
    ScriptRiderState r = base;
    c.set(&r);
    // No case expects -5, so a code that succeeds without writing its output is caught.
    int32_t out = -5;
    ASSERT_EQ(script_native_rider_code(&r, c.code, &out), 0) << c.code;
    EXPECT_EQ(out, c.want) << c.code;
  }
  // Codes with animation or tricks need them.
  ScriptRiderState r = base;
  r.has_animation = 0;
  int32_t out = 0;
  for (uint32_t code : {5u, 6u, 7u, 18u}) EXPECT_EQ(script_native_rider_code(&r, code, &out), 120) << code;
  EXPECT_EQ(script_native_rider_code(&r, 8, &out), 0);
  // The animation is still absent, which alone gives 120, so 16 shows that the step context's
  // error is looked at first.
  r.step_context_error = 16;
  EXPECT_EQ(script_native_rider_code(&r, 18, &out), 16);
  r = base;
  r.has_trick_record = 0;
  for (uint32_t code : {8u, 9u, 16u, 17u}) EXPECT_EQ(script_native_rider_code(&r, code, &out), 120) << code;
}

TEST(ScriptNativeRiderCodes, NativesAskTheInstancePlayersRider) {
  RaceRig r;
  r.g.rider.mode = 0;
  ScriptValue v;
  ASSERT_EQ(r.call(50, {}, &v), 0);  // code 0 by default
  EXPECT_EQ(v.type, SCRIPT_VALUE_INT);
  EXPECT_EQ(v.payload.bits & 0xFFFFFFFFu, 1u);
  // Mode 0 would satisfy code 0, so the 0 here shows that the default of this native is a
  // different code.
  ASSERT_EQ(r.call(79, {}, &v), 0);  // -1 by default: 0
  EXPECT_EQ(v.payload.bits & 0xFFFFFFFFu, 0u);
  ASSERT_EQ(r.call(79, {key(0, 0)}, &v), 0);
  EXPECT_EQ(v.payload.bits & 0xFFFFFFFFu, 1u);
  // In mode 0 there is no value to report, hence -1. Mode 4 below returns mode4_value.
  ASSERT_EQ(r.call(63, {}, &v), 0);
  EXPECT_EQ((int32_t)v.payload.bits, -1);
  r.g.rider.mode = 4;
  r.g.rider.mode4_value = 9;
  ASSERT_EQ(r.call(63, {key(5, 1)}, &v), 0);  // arguments not read
  EXPECT_EQ((int32_t)v.payload.bits, 9);
  // 72: 1 for a human controller, nil otherwise.
  ASSERT_EQ(r.call(72, {}, &v), 0);
  EXPECT_EQ(v.type, SCRIPT_VALUE_INT);
  r.g.rider.computer = 1;
  ASSERT_EQ(r.call(72, {}, &v), 0);
  EXPECT_EQ(v.type, SCRIPT_VALUE_NIL);
  // This player number means no player, and the answer is nil even though the rider is human
  // again.
  r.in.player = 0xFFFFFFFFu;
  r.g.rider.computer = 0;
  ASSERT_EQ(r.call(72, {}, &v), 0);
  EXPECT_EQ(v.type, SCRIPT_VALUE_NIL);
  r.g.rider_status = 34;
  EXPECT_EQ(r.call(50, {}), 34);
  EXPECT_EQ(r.call(50, {key(2, 0)}), 34);
}

TEST(ScriptNativeOutcome, KindsAndTheFlowFlag) {
  RaceRig r;
  EXPECT_EQ(r.call(67, {key(0, 1)}), 0);  // key 1 defaults to -1
  EXPECT_TRUE(r.g.log.empty());
  // Indexed by the script's outcome number: 3 asks for finish kind 5, outcomes 4 to 6 share kind
  // 1, and 7 gives 60.
  const int32_t kinds[] = {2, 3, 4, 5, 1, 1, 1, 60, 0};
  for (int32_t c = 0; c <= 8; ++c) {
    r.g.log.clear();
    ASSERT_EQ(r.call(67, {key(0, c), key(1, 0)}), 0) << c;
    EXPECT_EQ(r.g.log, std::vector<std::string>{"finish " + std::to_string(kinds[c])}) << c;
  }
  r.g.log.clear();
  r.g.rider.computer = 1;
  // For a computer rider the call succeeds but no finish is requested.
  ASSERT_EQ(r.call(67, {key(0, 0), key(1, 0)}), 0);
  EXPECT_TRUE(r.g.log.empty());
  r.g.rider.computer = 0;
  r.g.bytes.flow = 1;
  // With the flow flag set the native asks for section 0 and does not request a finish.
  ASSERT_EQ(r.call(67, {key(0, 0), key(1, 0)}), 0);
  EXPECT_EQ(r.g.log, std::vector<std::string>{"section 0"});
  // A failure latches until the instance is reset.
  r.g.bytes.flow = 0;
  r.g.finish_status = 16;
  EXPECT_EQ(r.call(67, {key(0, 0), key(1, 0)}), 16);
  r.g.finish_status = 0;
  r.g.log.clear();
  // The finish request would succeed now, yet 16 comes back and the log stays empty: the stored
  // failure is returned before anything is asked.
  EXPECT_EQ(r.call(67, {key(0, 0), key(1, 0)}), 16);
  EXPECT_TRUE(r.g.log.empty());
  script_instance_reset(&r.in);
  r.in.natives = script_natives_table();
  r.in.owner = &r.binding;
  EXPECT_EQ(r.call(67, {key(0, 0), key(1, 0)}), 0);
}

}  // namespace

namespace {

struct CollectRig : RaceRig {
  uint32_t difficulty = 0;
  int set_status = 0;
  std::vector<std::string>* log = &g.log;
  CollectRig() {
    // The context is the RaceDoubles, not this rig, so these callbacks can reach just its fields.
    // That is why extra values travel in spare rider words.
    g.ops.collectible_set = [](void* c, void*, uint32_t set, uint32_t index) {
      auto* d = (RaceDoubles*)c;
      d->log.push_back("collected " + std::to_string(set) + " " + std::to_string(index));
      return d->finish_status;
    };
    // Any object gets the handle 0x3FF, which is the second id stored below, so the instance's own
    // object counts as index 1.
    g.ops.object_handle = [](void*, const WorldObject*, uint32_t* h) {
      *h = 0x3FF;
      return 0;
    };
    g.ops.rider_event_cue = [](void* c, void*, uint32_t, uint32_t cue, uint32_t flag) {
      ((RaceDoubles*)c)->log.push_back("cue " + std::to_string(cue) + " " + std::to_string(flag));
      return 0;
    };
    g.ops.course_difficulty = [](void* c, void*, uint32_t* d) {
      *d = (uint32_t)((RaceDoubles*)c)->rider.mode4_value;  // the difficulty rides on a spare word
      return 0;
    };
    g.ops.rider_score_add = [](void* c, void*, uint32_t, uint32_t kind, uint32_t points) {
      ((RaceDoubles*)c)->log.push_back("score " + std::to_string(kind) + " " + std::to_string(points));
      return 0;
    };
    g.ops.rider_collectible_award = [](void* c, void*, uint32_t, uint32_t d) {
      ((RaceDoubles*)c)->log.push_back("award " + std::to_string(d));
      return 0;
    };
    g.ops.collected_entry = [](void*, void*, uint32_t, uint8_t* count, uint32_t bits[2]) {
      *count = 3;
      bits[0] = 7;
      return 0;
    };
    // Set 4 is the current one, with two stored handles. A handle's position in native_ids is the
    // index passed on when it is collected.
    in.native_ids_header[0] = 4;
    in.native_id_count = 2;
    in.native_ids[0] = 0x1FF;
    in.native_ids[1] = 0x3FF;
  }
  // Folds status and result into one number: a failure comes back negated, so -34 cannot be
  // mistaken for the results 0 and 1.
  int collect(std::vector<ScriptNativeArg> args) {
    ScriptValue v = script_value_nil();
    const int rc = call(39, std::move(args), &v);
    return rc != 0 ? -rc : (int)(v.payload.bits & 0xFFFFFFFFu);
  }
};

TEST(ScriptNativeCollect, AHumanCollectsAndIsAwardedByDifficulty) {
  const uint32_t points[] = {500, 1000, 2000};
  for (uint32_t d = 0; d < 3; ++d) {
    CollectRig r;
    r.g.rider.mode4_value = d;
    ASSERT_EQ(r.collect({key(0, 4), key(1, 0x1FF)}), 1) << d;
    // The whole sequence is compared, so order counts: the entry is stored before the cue, and
    // score and award come last. Handle 0x1FF is the first stored id, hence index 0.
    EXPECT_EQ(r.g.log, (std::vector<std::string>{"section 10", "collected 4 0", "cue 5 1", "section 0", "section 11",
                                                 "score 3 " + std::to_string(points[d]), "award " + std::to_string(d)}));
  }
  CollectRig r;
  // The own object by its handle; an object outside the set is awarded all the same.
  r.in.event_object = (WorldObject*)&r.world;
  // Without key 1 the own object is used; its handle 0x3FF is the second stored id, hence index 1.
  ASSERT_EQ(r.collect({key(0, 4)}), 1);
  EXPECT_EQ(r.g.log.at(1), "collected 4 1");
  r.g.log.clear();
  // Handle 0x7FF is not stored, so the section 10 and collected steps are skipped and the log
  // starts with the cue.
  ASSERT_EQ(r.collect({key(0, 4), key(1, 0x7FF)}), 1);
  EXPECT_EQ(r.g.log.front(), "cue 5 1");
  // Another set: 1, nothing done.
  r.g.log.clear();
  ASSERT_EQ(r.collect({key(0, 5), key(1, 0x1FF)}), 1);
  EXPECT_TRUE(r.g.log.empty());
  // Without a set number nothing is collected and the result is 0, unlike the 1 given for a set
  // that is not current.
  ASSERT_EQ(r.collect({key(1, 0x1FF)}), 0);
  EXPECT_TRUE(r.g.log.empty());
  ScriptValue v;
  ASSERT_EQ(r.call(53, {key(0, 4)}, &v), 0);
  EXPECT_EQ(v.payload.bits & 0xFFFFFFFFu, 3u);
  // Set 5 is not the current set, so the count of 3 that the callback would report is not used.
  ASSERT_EQ(r.call(53, {key(0, 5)}, &v), 0);
  EXPECT_EQ(v.payload.bits & 0xFFFFFFFFu, 0u);
}

TEST(ScriptNativeCollect, AComputerRiderGetsNothingAndFailuresLatch) {
  CollectRig r;
  r.g.rider.computer = 1;
  ASSERT_EQ(r.collect({key(0, 4), key(1, 0x1FF)}), 0);
  EXPECT_TRUE(r.g.log.empty());
  r.g.rider.computer = 0;
  // Difficulties 0 to 2 have points; 3 is the first without any and fails with 34.
  r.g.rider.mode4_value = 3;
  EXPECT_EQ(r.collect({key(0, 4), key(1, 0x7FF)}), -34);
  r.g.rider.mode4_value = 0;
  r.g.log.clear();
  EXPECT_EQ(r.collect({key(0, 4), key(1, 0x7FF)}), -34);  // latched
  EXPECT_TRUE(r.g.log.empty());
  // A new rig is needed because the failure above stays latched in the first instance.
  CollectRig busy;
  busy.g.finish_status = 16;
  EXPECT_EQ(busy.collect({key(0, 4), key(1, 0x3FF)}), -16);
  // The latch is this field of the instance. Status 16 came from storing the collectible.
  EXPECT_EQ(busy.in.contact_error, 16);
  CollectRig none;
  // No player is a quiet 0 and latches nothing, so the same instance goes on to report 120 below.
  none.in.player = 0xFFFFFFFFu;
  EXPECT_EQ(none.collect({key(0, 4), key(1, 0x3FF)}), 0);
  none.in.player = 0;
  EXPECT_EQ(none.collect({key(0, 4)}), -120);  // no own object
  none.g.rider.has_controller = 0;
  EXPECT_EQ(none.collect({key(0, 4), key(1, 0x3FF)}), -120);
}

}  // namespace

namespace {

struct SpawnRig : CollectRig {
  std::vector<const WorldObject*> passive;
  uint32_t bits0 = 0;
  WorldObject objects[4] = {};
  int registry = 0;
  SpawnRig() {
    // Writes a mark into the object itself, so a test can tell which ones were made passive.
    g.ops.object_make_passive = [](void*, void*, WorldObject* o) {
      o->word9c = 6;  // marks the class-6 actor
      return 0;
    };
    // Replaces the callback set by CollectRig. The collected bits now come from the first trick
    // word, so a test can choose them.
    g.ops.collected_entry = [](void* c, void*, uint32_t, uint8_t* count, uint32_t bits[2]) {
      *count = 1;
      bits[0] = (uint32_t)((RaceDoubles*)c)->rider.trick_words[0];
      bits[1] = 0;
      return 0;
    };
    // Handles 0x0FF, 0x1FF, 0x2FF and 0x3FF name these four in order.
    d.tables[255] = {&objects[0], &objects[1], &objects[2], &objects[3]};
    binding.actor_registry = &registry;
    // Drops the two ids stored by CollectRig, so spawning fills the list from the start.
    in.native_id_count = 0;
    // The native accepts phase 5 and refuses 4 with 120.
    in.run_phase = 5;
  }
};

TEST(ScriptNativeSpawn, StoresHandlesAndPacifiesCollectedObjects) {
  SpawnRig r;
  r.g.rider.trick_words[0] = 1u << 1;  // the set's second object is collected
  // Key 0 is the set and the higher keys carry handles. In key order 0x1FF is stored at index 1,
  // which matches collected bit 1, so object 1 alone becomes passive.
  ASSERT_EQ(r.call(38, {key(0, 4), key(3, 0x2FF), key(1, 0x0FF), key(2, 0x1FF)}), 0);
  EXPECT_EQ(r.in.native_id_count, 3u);
  EXPECT_EQ(r.in.native_ids[0], 0x0FFu);  // key order, not argument order
  EXPECT_EQ(r.in.native_ids[1], 0x1FFu);
  EXPECT_EQ(r.in.native_ids[2], 0x2FFu);
  EXPECT_EQ(r.objects[0].word9c, 0u);
  EXPECT_EQ(r.objects[1].word9c, 6u);
  EXPECT_EQ(r.objects[2].word9c, 0u);
  // While the flow flag is set every object is made passive.
  r.g.bytes.flow = 1;
  // The handle is appended as the fourth id. Bit 3 is not among the collected ones, so the flag is
  // what makes this object passive.
  ASSERT_EQ(r.call(38, {key(0, 4), key(20, 0x3FF)}), 0);
  EXPECT_EQ(r.objects[3].word9c, 6u);
  EXPECT_EQ(r.in.native_id_count, 4u);
  // Another set, no handle, or an early run phase.
  ASSERT_EQ(r.call(38, {key(0, 5), key(1, 0x3FF)}), 0);
  ASSERT_EQ(r.call(38, {}), 0);
  EXPECT_EQ(r.in.native_id_count, 4u);
  r.in.run_phase = 4;
  EXPECT_EQ(r.call(38, {key(0, 4), key(1, 0x3FF)}), 120);
  r.in.run_phase = 5;
  // Key 22 is over the bound, whereas key 20 was accepted above.
  EXPECT_EQ(r.call(38, {key(22, 1)}), 34);
  // 64 stored ids and one more handle.
  r.in.native_id_count = 64;
  // The list is full at 64; the handle is refused and the count stays as it was.
  EXPECT_EQ(r.call(38, {key(0, 4), key(1, 0x3FF)}), 34);
  EXPECT_EQ(r.in.native_id_count, 64u);
  // A passive object that is not in the world tables.
  r.in.native_id_count = 0;
  // The flow flag is still set, so the object has to be made passive, but slot 9 is past the four
  // entries of table 255.
  EXPECT_EQ(r.call(38, {key(0, 4), key(1, 0x9FF)}), 120);
}

}  // namespace

namespace {

struct MarkerRig : RaceRig {
  uint32_t slot = 0;
  uint8_t flags = 0;
  int contact_status = 0;
  MarkerRig() {
    // Status is cut to eight bits for the flags, and submode gives the slot number.
    g.ops.character_slot = [](void* c, void*, uint32_t* s, uint8_t* f) {
      auto* d = (RaceDoubles*)c;
      *s = d->rider.submode;  // spare words of the double carry the slot and its flags
      *f = (uint8_t)d->rider.status;
      return 0;
    };
    g.ops.message_contact = [](void* c, void*, int32_t* request) {
      auto* d = (RaceDoubles*)c;
      *request = 3;
      d->log.push_back("contact");
      return d->finish_status;
    };
  }
  // Like collect, returns a failure negated. Key 2 is the highest the native takes; key 3 is
  // refused below.
  int marker() {
    ScriptValue v = script_value_nil();
    const int rc = call(110, {key(2, 9)}, &v);
    return rc != 0 ? -rc : (int)(v.payload.bits & 0xFFFFFFFFu);
  }
};

TEST(ScriptNativeMessages, MarkersFollowTheFlowEventAndSlotFlags) {
  MarkerRig r;
  EXPECT_EQ(r.marker(), 1);
  r.g.rider.status = 1u << 3;
  EXPECT_EQ(r.marker(), 0);
  // 0xF7 is all eight bits but bit 3, so the marker shows again and the other flags are seen not
  // to matter.
  r.g.rider.status = 0xF7;
  EXPECT_EQ(r.marker(), 1);
  r.g.rider.submode = 6;
  EXPECT_EQ(r.marker(), -34);
  // The slot is still the invalid 6, so 0 instead of -34 shows that the event is looked at before
  // the slot.
  for (uint8_t event : {6, 9}) {
    r.g.bytes.event = event;
    EXPECT_EQ(r.marker(), 0) << (int)event;
  }
  r.g.bytes.event = 0;
  r.g.bytes.flow = 1;
  EXPECT_EQ(r.marker(), 0);
  // The flow flag is still set and alone gives 0, so a failed section query takes precedence over
  // it.
  r.g.section_status = 16;
  EXPECT_EQ(r.marker(), -16);
  // The section query would still fail with 16, so 34 shows that the keys are checked first.
  EXPECT_EQ(r.call(110, {key(3, 0)}), 34);
  // 100 hands the request over and returns its failure.
  ASSERT_EQ(r.call(100, {key(0, 1), key(2, 5)}), 0);
  EXPECT_EQ(r.g.log.back(), "contact");
  // Message contact returns this shared status, and native 100 passes it on unchanged.
  r.g.finish_status = 12;
  EXPECT_EQ(r.call(100, {}), 12);
  EXPECT_EQ(r.call(100, {key(3, 0)}), 34);
}

}  // namespace
