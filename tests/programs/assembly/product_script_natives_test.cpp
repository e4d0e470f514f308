// The script natives' and the contact filter's entries of the game, reached from the
// natives and the filter over a real game module, gameplay, race session and riders.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "files/file_service.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/game_module_link.h"
#include "files/gamedata/profile_state.h"
#include "game/actors/actor_contacts.h"
#include "game/actors/basic_actor.h"
#include "game/actors/generic_actor.h"
#include "game/actors/sway_strip.h"
#include "game/actors/world_object.h"
#include "game/loop/game_loop.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_objects.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "game/world/course_world.h"
#include "game/world/script_modules.h"
#include "game/world/types/world_types.h"
#include "gfx/world/world_slots.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "script/natives/script_natives.h"
#include "script/vm/script_contact.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"
#include "tests/programs/assembly/object_world_rig.h"
#include "tests/support/gamedata_builder.h"
#include "tests/support/impulse_sway_rig.h"
#include "tests/support/script_actor_rig.h"
#include "tests/support/synthetic_volume.h"

namespace {

static_assert(kObjectWorldPool == WORLD_POOL_OBJECTS, "the rig fills the world's object pool");

// A rider of the session at its index, human or computer, with a control body.
struct SessionRider {
  std::unique_ptr<Rider> rider{new Rider()};
  std::unique_ptr<RiderBody> body{new RiderBody()};
  RiderControl control = {};
  void join(RaceSession* s, uint32_t index, bool human) {
    Rider* r = rider.get();
    r->links.self = r;
    r->links.race_session = s;
    r->life.active = 1;
    r->embedded.kind = human ? (int32_t)RIDER_KIND_HUMAN : 1;
    control.rider = r;
    control.body = body.get();
    r->attached.control = &control;
    if (human) rider_set_human(body.get());
    s->riders[index] = r;
  }
};

// The current game module, owned by this thread, over a ready gameplay with two riders:
// 0 human, 1 computer.
struct Game {
  NativeActor* actor = nullptr;
  HostContext host = {};
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  std::unique_ptr<ModuleLinks> links{new ModuleLinks()};
  std::unique_ptr<GameLoop> loop{new GameLoop()};
  std::unique_ptr<CourseStreamingRecord> streaming{new CourseStreamingRecord()};
  SessionRider riders[2];
  ScriptOwnerBinding binding = {};
  std::unique_ptr<ScriptInstance> instance{new ScriptInstance()};
  Game() {
    int error = 0;
    EXPECT_EQ(native_actor_create(&actor, &error), 1);
    host_context_init(&host, actor);
    module->created = 1;
    module->host = &host;
    module->links = links.get();
    links->loop = loop.get();
    loop->step_rate = 60;
    module->gameplay_context = gameplay.get();
    gameplay->module = module.get();
    gameplay->ready = 1;
    gameplay->streaming = streaming.get();
    streaming->sections.groups = &streaming->groups;
    RaceSession* s = &gameplay->session;
    riders[0].join(s, 0, true);
    riders[1].join(s, 1, false);
    s->rider_count = 2;
    s->humans[0] = riders[0].rider.get();
    s->human_count = 1;
    EXPECT_EQ(game_module_register(module.get()), 0);
    binding.game_module = module.get();
    binding.instance = instance.get();
    instance->owner = &binding;
  }
  ~Game() {
    module->gameplay_context = nullptr;
    EXPECT_EQ(game_module_unregister(module.get()), 0);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
  Rider* rider(uint32_t i) { return riders[i].rider.get(); }
  // Runs a native with integer arguments under keys 0, 1, 2, ...
  int native(uint32_t id, std::initializer_list<uint32_t> words) {
    ScriptNativeArg args[8] = {};
    uint32_t n = 0;
    for (uint32_t w : words) {
      args[n].tag = n;
      args[n].value = script_value_of(SCRIPT_VALUE_INT, w);
      ++n;
    }
    ScriptValue result = {};
    const ScriptNativeTable* t = script_natives_table();
    return t->entries[id](t->context, instance.get(), args, n, &result);
  }
};

const ScriptNativeNeighbourOps* natives() { return script_native_neighbours(); }

}  // namespace

// Native 68: modes 0 and 2 load the mapped row's sections on side 0 and 1 with the mapped
// kind over the gameplay's course streaming; 4 and 3 request transition 14 with argument
// 0 and 2; 5 asks for a refresh. A computer rider, or no streaming, changes nothing.
TEST(ProductScriptNatives, CourseControlReachesTheStreamingAndTheTransitions) {
  ASSERT_EQ(product_assembly_install(), 0);
  Game g;
  CourseStreaming* s = &g.streaming->sections;
  s->walking = 1;  // a walk holds every load back before it takes its words
  EXPECT_EQ(g.native(68, {7, 0, 1}), ZARN_EBUSY);
  EXPECT_EQ(s->load_stage, 0u);
  s->walking = 0;
  // A running load of row 6, side 0, kind 3 refuses another row, side or kind.
  s->load_stage = 1;
  s->load_row = 6;
  s->load_side = 0;
  s->load_mode = 3;
  EXPECT_EQ(g.native(68, {7, 2, 1}), ZARN_EBUSY) << "another side than the running load's";
  EXPECT_EQ(g.native(68, {8, 0, 1}), ZARN_EBUSY) << "another row than the running load's";
  EXPECT_EQ(g.native(68, {7, 0, 2}), ZARN_EBUSY) << "another kind than the running load's";
  EXPECT_EQ(g.native(68, {0, 5, 0}), ZARN_EBUSY) << "no refresh while a load runs";
  s->load_stage = 0;
  // Refresh: only while no load runs.
  EXPECT_EQ(g.native(68, {0, 5, 0}), ZARN_OK);
  EXPECT_EQ(s->refresh_wanted, 1u);
  s->refresh_wanted = 0;
  // Transitions.
  EXPECT_EQ(g.native(68, {0, 4, 0}), ZARN_OK);
  EXPECT_EQ(g.gameplay->pending, 14u);
  EXPECT_EQ(g.gameplay->pending_arg, 0u);
  g.gameplay->pending = 0;
  g.native(68, {0, 3, 0});  // the sound side is not this table's
  EXPECT_EQ(g.gameplay->pending, 14u);
  EXPECT_EQ(g.gameplay->pending_arg, 2u);
  g.gameplay->pending = g.gameplay->pending_arg = 0;
  // A computer player does nothing; without streaming the load and refresh are 120.
  g.instance->player = 1;
  EXPECT_EQ(g.native(68, {0, 4, 0}), ZARN_OK);
  EXPECT_EQ(g.gameplay->pending, 0u);
  g.instance->player = 0;
  g.gameplay->streaming = nullptr;
  EXPECT_EQ(g.native(68, {0, 0, 0}), ZARN_ENODATA);
  EXPECT_EQ(g.native(68, {0, 5, 0}), ZARN_ENODATA);
  // A player past the riders is not found.
  g.instance->player = 2;
  EXPECT_EQ(g.native(68, {0, 4, 0}), ZARN_ENODATA);
}

// Native 68 mode 0 on an idle streaming: the mapped row (7 -> 6), side 0 and kind index 1
// (3) become the load's request words.
TEST(ProductScriptNatives, ASectionLoadTakesTheMappedRowSideAndKind) {
  ASSERT_EQ(product_assembly_install(), 0);
  Game g;
  CourseStreaming* s = &g.streaming->sections;
  g.native(68, {7, 2, 1});
  EXPECT_EQ(s->load_row, 6u);
  EXPECT_EQ(s->load_side, 1u);
  EXPECT_EQ(s->load_mode, 3);
  EXPECT_EQ(g.streaming->groups.row, 6);
}

// Native 67: the outcome of the human player finishes the race (state 5 with the kind);
// while the module's flow byte is set the game data is asked instead; a computer player
// does nothing.
TEST(ProductScriptNatives, RaceOutcomeRequestsTheGameplaysFinish) {
  ASSERT_EQ(product_assembly_install(), 0);
  Game g;
  EXPECT_EQ(g.native(67, {4, 0}), ZARN_OK);
  EXPECT_EQ(g.gameplay->pending, 5u);
  EXPECT_EQ(g.gameplay->pending_arg, 1u);
  g.gameplay->pending = g.gameplay->pending_arg = 0;
  g.instance->player = 1;
  EXPECT_EQ(g.native(67, {4, 0}), ZARN_OK);
  EXPECT_EQ(g.gameplay->pending, 0u);
  g.instance->player = 0;
  g.module->session = 1;
  EXPECT_EQ(g.native(67, {4, 0}), ZARN_ENODATA) << "no game data service";
  EXPECT_EQ(g.gameplay->pending, 0u);
  EXPECT_EQ(g.instance->outcome_error, ZARN_ENODATA);
}

// The finish request itself: off the owner thread 1, missing links or a negative kind 22,
// a busy gameplay 16.
TEST(ProductScriptNatives, TheFinishRequestsRefusals) {
  ASSERT_EQ(product_assembly_install(), 0);
  Game g;
  const ScriptNativeNeighbourOps* n = natives();
  EXPECT_EQ(n->finish_request(n->context, g.module.get(), -1), ZARN_EINVAL);
  g.gameplay->entry = 1;
  EXPECT_EQ(n->finish_request(n->context, g.module.get(), 2), ZARN_EBUSY);
  g.gameplay->entry = 0;
  int rc = -1;
  std::thread other([&] { rc = n->finish_request(n->context, g.module.get(), 2); });
  other.join();
  EXPECT_EQ(rc, ZARN_EPERM);
  EXPECT_EQ(g.gameplay->pending, 0u);
  EXPECT_EQ(n->finish_request(n->context, g.module.get(), 60), ZARN_OK);
  EXPECT_EQ(g.gameplay->pending_arg, 60u);
  g.module->gameplay_context = nullptr;
  EXPECT_EQ(n->finish_request(n->context, g.module.get(), 2), ZARN_ENODATA);
}

// The collectible's score and award land on the player's rider; the rider's checks and
// the table's bounds.
TEST(ProductScriptNatives, ScoreAndCollectibleAwardOfThePlayersRider) {
  ASSERT_EQ(product_assembly_install(), 0);
  Game g;
  const ScriptNativeNeighbourOps* n = natives();
  void* gm = g.module.get();
  EXPECT_EQ(n->rider_score_add(n->context, gm, 0, 3, 1000), ZARN_OK);
  EXPECT_EQ(n->rider_score_add(n->context, gm, 0, 3, 500), ZARN_OK);
  EXPECT_EQ(g.rider(0)->score.points[3], 1500u);
  EXPECT_EQ(g.rider(1)->score.points[3], 0u);
  EXPECT_EQ(n->rider_collectible_award(n->context, gm, 1, 2), ZARN_OK);
  EXPECT_EQ(g.rider(1)->score.collected[2], 1u);
  EXPECT_EQ(g.rider(0)->score.collected[2], 0u);
  struct Case {
    const char* name;
    uint32_t player, kind, difficulty;
    int score, award;
  } cases[] = {
      {"past the riders", 2, 3, 0, ZARN_ERANGE, ZARN_ERANGE},
      {"past six", 6, 3, 0, ZARN_ERANGE, ZARN_ERANGE},
      {"a kind past the table", 0, RIDER_SCORE_KINDS, 0, ZARN_EINVAL, ZARN_OK},
      {"difficulty 3", 0, 0, 3, ZARN_OK, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(n->rider_score_add(n->context, gm, c.player, c.kind, 1), c.score) << c.name;
    EXPECT_EQ(n->rider_collectible_award(n->context, gm, c.player, c.difficulty), c.award) << c.name;
  }
  g.rider(0)->life.active = 0;
  EXPECT_EQ(n->rider_score_add(n->context, gm, 0, 3, 1), ZARN_ECANCELED);
  EXPECT_EQ(n->rider_collectible_award(n->context, gm, 0, 0), ZARN_ECANCELED);
  g.rider(0)->life.active = 1;
  g.rider(0)->score.points[1] = UINT32_MAX - 1;
  EXPECT_EQ(n->rider_score_add(n->context, gm, 0, 1, 2), ZARN_EOVERFLOW);
  EXPECT_EQ(g.rider(0)->score.points[1], UINT32_MAX - 1);
  // A rider the session lists but does not own.
  RaceSession other = {};
  g.rider(0)->links.race_session = &other;
  EXPECT_EQ(n->rider_score_add(n->context, gm, 0, 3, 1), ZARN_EINVAL);
}

// The rider facts of the natives: the human flag (120 for a missing rider), the state
// natives' rider (34, 22, 120), and the human riders' body positions for the nearby test.
TEST(ProductScriptNatives, RiderFactsFromTheRaceSession) {
  ASSERT_EQ(product_assembly_install(), 0);
  Game g;
  const ScriptNativeNeighbourOps* n = natives();
  void* gm = g.module.get();
  int human = -1;
  EXPECT_EQ(n->player_rider_human(n->context, gm, 0, &human), ZARN_OK);
  EXPECT_EQ(human, 1);
  EXPECT_EQ(n->player_rider_human(n->context, gm, 1, &human), ZARN_OK);
  EXPECT_EQ(human, 0);
  EXPECT_EQ(n->player_rider_human(n->context, gm, 2, &human), ZARN_ENODATA);
  ScriptRiderState st = {};
  g.rider(1)->links.controller = &st;
  g.rider(1)->mode.mode = 2;
  g.rider(1)->mode.submode = 9;
  ASSERT_EQ(n->rider_state(n->context, gm, 1, &st), ZARN_OK);
  EXPECT_EQ(st.has_controller, 1u);
  EXPECT_EQ(st.computer, 1u);
  EXPECT_EQ(st.mode, 2u);
  EXPECT_EQ(st.submode, 9u);
  ASSERT_EQ(n->rider_state(n->context, gm, 0, &st), ZARN_OK);
  EXPECT_EQ(st.has_controller, 0u);
  EXPECT_EQ(st.computer, 0u);
  EXPECT_EQ(n->rider_state(n->context, gm, 2, &st), ZARN_ERANGE);
  EXPECT_EQ(n->rider_state(n->context, gm, 6, &st), ZARN_ERANGE);
  RaceSession other = {};
  g.rider(1)->links.race_session = &other;
  EXPECT_EQ(n->rider_state(n->context, gm, 1, &st), ZARN_EINVAL);
  g.gameplay->session.riders[1] = nullptr;
  EXPECT_EQ(n->rider_state(n->context, gm, 1, &st), ZARN_ENODATA);
  // Positions: the human's body position, all four words.
  const float at[4] = {1.0f, -2.0f, 3.5f, 1.0f};
  memcpy(g.riders[0].body->position, at, sizeof at);
  float positions[4][4] = {};
  uint32_t count = 9;
  ASSERT_EQ(n->race_rider_positions(n->context, gm, positions, 4, &count), ZARN_OK);
  ASSERT_EQ(count, 1u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(positions[0][k], at[k]);
  g.gameplay->session.human_count = 3;
  EXPECT_EQ(n->race_rider_positions(n->context, gm, positions, 4, &count), ZARN_ENODATA);
  g.gameplay->session.human_count = 1;
  EXPECT_EQ(n->race_rider_positions(n->context, gm, positions, 0, &count), ZARN_ENODATA) << "past the capacity";
  g.rider(0)->links.race_session = &other;
  EXPECT_EQ(n->race_rider_positions(n->context, gm, positions, 4, &count), ZARN_ENODATA);
  g.rider(0)->links.race_session = &g.gameplay->session;
  g.gameplay->ready = 0;
  EXPECT_EQ(n->race_rider_positions(n->context, gm, positions, 4, &count), ZARN_ENODATA);
  EXPECT_EQ(count, 0u);
}

// The module's event bytes are its course, category, flow (session) and event bytes.
TEST(ProductScriptNatives, TheModulesEventBytes) {
  ASSERT_EQ(product_assembly_install(), 0);
  Game g;
  g.module->course_id = 17;
  g.module->category = 4;
  g.module->session = 1;
  g.module->event = 9;
  const ScriptNativeNeighbourOps* n = natives();
  ScriptModuleEventBytes b = {};
  ASSERT_EQ(n->module_event_bytes(n->context, g.module.get(), &b), ZARN_OK);
  EXPECT_EQ(b.course, 17u);
  EXPECT_EQ(b.category, 4u);
  EXPECT_EQ(b.flow, 1u);
  EXPECT_EQ(b.event, 9u);
}

// The contact filter over the real module and session: the cooldown takes the game's step
// rate; an unbound player trigger binds to the first human rider that touches it, not to a
// computer rider, and a rider of another session is 22.
TEST(ProductScriptNatives, TheContactFilterReadsTheGameAndItsRiders) {
  ASSERT_EQ(product_assembly_install(), 0);
  Game g;
  const ScriptContactOps* c = script_contact_ops();
  ScriptContactRecord record = {};
  record.game_module = g.module.get();
  ScriptContactObject object = {};
  object.kind = 2;
  object.active = 1;
  object.record = &record;
  ASSERT_EQ(script_object_cooldown_set(&object, 0.5f), ZARN_OK);
  EXPECT_EQ(record.cooldown, 30);
  g.loop->step_rate = 30;
  ASSERT_EQ(script_object_cooldown_set(&object, 2.0f), ZARN_OK);
  EXPECT_EQ(record.cooldown, 60);
  g.loop->step_rate = -1;
  EXPECT_EQ(script_object_cooldown_set(&object, 2.0f), ZARN_EINVAL);
  g.module->links = nullptr;
  EXPECT_EQ(script_object_cooldown_set(&object, 2.0f), ZARN_ENODATA);
  g.module->links = g.links.get();
  // Player triggers.
  ScriptTriggerState trigger = {SCRIPT_TRIGGER_PLAYER_BOUND, -1, 1};
  const ScriptContactRider computer = {1, 0, 0}, human = {0, 1, 0}, missing = {3, 0, 0};
  int match = 9;
  EXPECT_EQ(script_contact_player_match(&trigger, &computer, g.gameplay.get(), &match), ZARN_OK);
  EXPECT_EQ(trigger.player, -1);
  EXPECT_EQ(script_contact_player_match(&trigger, &missing, g.gameplay.get(), &match), ZARN_ENODATA);
  EXPECT_EQ(script_contact_player_match(&trigger, &human, g.gameplay.get(), &match), ZARN_OK);
  EXPECT_EQ(trigger.player, 0);
  trigger.player = -1;
  RaceSession other = {};
  g.rider(0)->links.race_session = &other;
  EXPECT_EQ(script_contact_player_match(&trigger, &human, g.gameplay.get(), &match), ZARN_EINVAL);
  g.rider(0)->links.race_session = &g.gameplay->session;
  // The module's gameplay, its state word and its readiness for human contacts.
  void* gameplay = nullptr;
  ASSERT_EQ(c->gameplay_get(c->context, g.module.get(), &gameplay), ZARN_OK);
  EXPECT_EQ(gameplay, g.gameplay.get());
  g.gameplay->current = 4;
  uint32_t state = 0;
  ASSERT_EQ(c->gameplay_state(c->context, gameplay, &state), ZARN_OK);
  EXPECT_EQ(state, 4u);
  EXPECT_EQ(c->gameplay_contacts_ready(c->context, gameplay), ZARN_ENODATA) << "no course yet";
  CourseWorld world = {};
  g.gameplay->course = &world;
  EXPECT_EQ(c->gameplay_contacts_ready(c->context, gameplay), ZARN_OK);
  g.gameplay->course_stage = 1;
  EXPECT_EQ(c->gameplay_contacts_ready(c->context, gameplay), ZARN_ENODATA);
  g.gameplay->course = nullptr;
}

namespace {

}  // namespace

// World handles over the course world's pools: the natives' object lookup by handle and
// the handle of the event object that native 39 asks for.
TEST(ProductScriptNatives, WorldTablesAndHandlesOverTheCourseWorld) {
  ASSERT_EQ(product_assembly_install(), 0);
  Game g;
  ObjectWorld w;
  WorldObject a = {}, b = {}, stray = {};
  w.put(1, 2, &a);
  w.put(WORLD_ROW_SHARED, 3, &b);
  EXPECT_EQ(script_world_object_get(w.world.get(), 1u | 2u << 8), &a);
  EXPECT_EQ(script_world_object_get(w.world.get(), 0xFFu | 3u << 8), &b);
  EXPECT_EQ(script_world_object_get(w.world.get(), 0u | 2u << 8), nullptr);
  EXPECT_EQ(script_world_object_get(w.world.get(), 1u | 4u << 8), nullptr) << "past the pool";
  EXPECT_EQ(script_world_object_get(w.world.get(), 2u | 2u << 8), nullptr) << "past the rows";
  const ScriptNativeNeighbourOps* n = natives();
  uint32_t handle = 0;
  EXPECT_EQ(n->object_handle(n->context, &a, &handle), ZARN_ENODATA) << "no course world yet";
  g.gameplay->course = w.world.get();
  ASSERT_EQ(n->object_handle(n->context, &a, &handle), ZARN_OK);
  EXPECT_EQ(handle, 1u | 2u << 8);
  ASSERT_EQ(n->object_handle(n->context, &b, &handle), ZARN_OK);
  EXPECT_EQ(handle, 0xFFu | 3u << 8);
  EXPECT_EQ(n->object_handle(n->context, &stray, &handle), ZARN_ENODATA);
  g.gameplay->course = nullptr;
}

// The registry's links are the module set's world, its object context and the effect groups
// of the gameplay whose course it is.
TEST(ProductScriptNatives, TheRegistryLinksOfTheModuleSet) {
  ASSERT_EQ(product_assembly_install(), 0);
  Game g;
  ObjectWorld w;
  int object_context = 0, effects = 0;
  w.world->object_context = &object_context;
  w.world->paths.module = g.module.get();
  g.gameplay->effect_groups = &effects;
  WorldScriptModuleSet set = {};
  const ScriptInstanceNeighbourOps* n = script_instance_neighbours();
  ScriptRegistryLinks links = {};
  const ScriptModuleRegistry* registry = reinterpret_cast<const ScriptModuleRegistry*>(&set);
  EXPECT_EQ(n->registry_links(n->context, registry, &links), ZARN_ENODATA);
  set.world = w.world.get();
  ASSERT_EQ(n->registry_links(n->context, registry, &links), ZARN_OK);
  EXPECT_EQ(links.world, w.world.get());
  EXPECT_EQ(links.world_link, &object_context);
  EXPECT_EQ(links.effects, nullptr) << "the gameplay's course is another";
  g.gameplay->course = w.world.get();
  ASSERT_EQ(n->registry_links(n->context, registry, &links), ZARN_OK);
  EXPECT_EQ(links.effects, &effects);
  g.gameplay->course = nullptr;
}

// The actors' side: the owner fact of the target check, the attachment payload of a
// controlled actor, and the passive marker that replaces an object's actor.
TEST(ProductScriptNatives, ActorFactsAttachmentsAndThePassiveMarker) {
  ASSERT_EQ(product_assembly_install(), 0);
  ScriptActorRig rig;
  ASSERT_TRUE(rig.ok);
  const ScriptNativeNeighbourOps* n = natives();
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  BasicTakeoverParams p = {WORLD_HANDLE_SELF, -1.0f, 0, 2};
  ASSERT_EQ(basic_actor_take_over(&a, &rig.context, o, &p), ZARN_OK);
  BasicActor* b = reinterpret_cast<BasicActor*>(a);
  ScriptActorFacts f = {};
  ASSERT_EQ(n->actor_facts(n->context, a, &f), ZARN_OK);
  EXPECT_EQ(f.has_owner, 1u);
  EXPECT_EQ(f.members, nullptr);
  TestActor* t = rig.source(rig.object(), 2, 4);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(n->actor_facts(n->context, &t->actor, &f), ZARN_OK);
  EXPECT_EQ(f.has_owner, 0u) << "a kind-2 record that is not a prop's";
  // The attachment slot: the owner's set, then its busy, latched and pending words.
  void* slot = nullptr;
  ASSERT_EQ(script_native_attachment_slot_get(a, &slot), ZARN_OK);
  EXPECT_EQ(slot, (void*)&b->owner.attachments);
  b->owner.step.busy = 1;
  EXPECT_EQ(script_native_attachment_slot_get(a, &slot), ZARN_EBUSY);
  b->owner.step.busy = 0;
  b->owner.error = ZARN_EIO;
  EXPECT_EQ(script_native_attachment_slot_get(a, &slot), ZARN_EIO);
  b->owner.error = 0;
  b->owner.retiring = 1;
  EXPECT_EQ(script_native_attachment_slot_get(a, &slot), ZARN_EBUSY);
  b->owner.retiring = 0;
  EXPECT_EQ(script_native_attachment_slot_get(&t->actor, &slot), ZARN_ENOTSUP) << "no payload";
  // Passive: the actor retired, a class-6 marker in its place; a marker stays.
  ASSERT_EQ(n->object_make_passive(n->context, &rig.registry, o), ZARN_OK);
  ASSERT_NE(o->actor, nullptr);
  EXPECT_EQ(o->actor->klass, (uint32_t)GENERIC_CLASS_MARKER);
  const Actor* marker = o->actor;
  ASSERT_EQ(n->object_make_passive(n->context, &rig.registry, o), ZARN_OK);
  EXPECT_EQ(o->actor, marker);
  EXPECT_EQ(n->object_make_passive(n->context, nullptr, o), ZARN_EINVAL);
}

// A contact delivered to a kind-2 object whose trigger is a world trigger reaches the
// trigger's record (not the script); one to a sway strip reaches the strip.
TEST(ProductScriptNatives, ContactsReachTheWorldTriggerAndTheSwayStrip) {
  ASSERT_EQ(product_assembly_install(), 0);
  WorldTrigger trigger = {WORLD_TRIGGER_TYPE, -1, 1, 0, nullptr};
  ScriptContactRecord record = {};
  record.trigger = reinterpret_cast<ScriptTriggerState*>(&trigger);
  record.cooldown = 5;  // a world trigger takes the contact before any cooldown
  ScriptContactObject object = {};
  object.kind = 2;
  object.active = 1;
  object.record = &record;
  const ScriptContactRider rider = {0, 1, 0};
  ScriptRiderContact touched = {};
  int contact = 0;
  ASSERT_EQ(script_contact_object_deliver(&object, &rider, &touched, &contact), ZARN_OK);
  EXPECT_EQ(trigger.contacts, 1u);
  EXPECT_EQ(trigger.last_contact, &contact);
  EXPECT_EQ(record.cooldown, 5);
  trigger.enabled = 0;
  ASSERT_EQ(script_contact_object_deliver(&object, &rider, &touched, &contact), ZARN_OK);
  EXPECT_EQ(trigger.contacts, 1u) << "a disabled trigger takes nothing";
  record.trigger = nullptr;
  ImpulseSwayRig rig;
  ASSERT_TRUE(rig.ok);
  WorldObject* o = rig.strip_object();
  Actor* a = nullptr;
  const SwayStripSetup setup = {7, 1, 1.0f, 0};
  ASSERT_EQ(sway_strip_create(&a, &rig.context, o, rig.handle_of(o), &setup), ZARN_OK);
  SwayStrip* s = sway_strip_of(a);
  ASSERT_NE(s, nullptr);
  ScriptContactObject strip = {};
  strip.kind = 9;
  strip.active = 1;
  strip.payload = a;
  ASSERT_EQ(script_contact_object_deliver(&strip, &rider, &touched, &contact), ZARN_OK);
  EXPECT_EQ(s->contacts, 1u);
  EXPECT_EQ(s->last_contact, &contact);
  s->error = ZARN_EIO;
  EXPECT_EQ(script_contact_object_deliver(&strip, &rider, &touched, &contact), ZARN_EIO);
  s->error = 0;
  s->retiring = 1;
  EXPECT_EQ(script_contact_object_deliver(&strip, &rider, &touched, &contact), ZARN_EBUSY);
  s->retiring = 0;
  strip.payload = nullptr;
  EXPECT_EQ(script_contact_object_deliver(&strip, &rider, &touched, &contact), ZARN_EINVAL);
  EXPECT_EQ(s->contacts, 1u);
}

// A handle whose tag is the gameplay object table's names its entry while in use; other
// tags go to the world tables.
TEST(ProductScriptNatives, HandlesOfTheGameplayObjectTable) {
  ASSERT_EQ(product_assembly_install(), 0);
  ObjectWorld w;
  WorldObject a = {}, b = {}, in_world = {};
  GameplayObjectEntry entries[2] = {{&a, 1}, {&b, 0}};
  GameplayObjectTable table = {7, 2, entries};
  w.put(0, 1, &in_world);
  ScriptOwnerBinding binding = {};
  binding.world = w.world.get();
  binding.gameplay_objects = &table;
  EXPECT_EQ(script_native_object_resolve(&binding, 7u | 0u << 8), &a);
  EXPECT_EQ(script_native_object_resolve(&binding, 7u | 1u << 8), nullptr) << "not in use";
  EXPECT_EQ(script_native_object_resolve(&binding, 7u | 2u << 8), nullptr) << "past the count";
  EXPECT_EQ(script_native_object_resolve(&binding, 0u | 1u << 8), &in_world);
  table.tag = 0;
  EXPECT_EQ(script_native_object_resolve(&binding, 0u | 1u << 8), nullptr) << "tag 0 is the table's now";
  EXPECT_EQ(script_native_object_resolve(&binding, 0u | 0u << 8), &a);
  const ScriptNativeNeighbourOps* n = natives();
  WorldObject* o = nullptr;
  uint32_t in_use = 0;
  EXPECT_EQ(n->gameplay_entry(n->context, &table, 2, &o, &in_use), ZARN_ERANGE);
  table.entries = nullptr;
  uint32_t tag = 9, count = 9;
  EXPECT_EQ(n->gameplay_table(n->context, &table, &tag, &count), ZARN_ENODATA);
  EXPECT_EQ(n->gameplay_entry(n->context, &table, 0, &o, &in_use), ZARN_ENODATA);
}

// The tracked distance: the player's rider's height above the tracked object, from the
// object's transform and the rider's body, on the gameplay's owner thread.
TEST(ProductScriptNatives, TheTrackedDistanceOverTheObjectAndTheRider) {
  ASSERT_EQ(product_assembly_install(), 0);
  Game g;
  ObjectWorld w;
  WorldObject target = {};
  target.lit.transform[14] = 40.0f;
  target.lit.transform[15] = 1.0f;
  w.put(1, 0, &target);
  g.binding.world = w.world.get();
  g.riders[0].body->position[2] = 100.0f;
  ScriptInstance* in = g.instance.get();
  in->tracking = 1;
  in->tracked_handle = 1u;
  in->tracked_player = 0;
  float d = -1.0f;
  ASSERT_EQ(script_instance_tracked_distance_get(in, g.gameplay.get(), &d), ZARN_OK);
  EXPECT_EQ(d, 60.0f);
  g.riders[0].body->position[2] = 10.0f;
  ASSERT_EQ(script_instance_tracked_distance_get(in, g.gameplay.get(), &d), ZARN_OK);
  EXPECT_EQ(d, 0.0f) << "below the object";
  target.retired = 1;
  EXPECT_EQ(script_instance_tracked_distance_get(in, g.gameplay.get(), &d), ZARN_ENODATA);
  target.retired = 0;
  in->tracked_handle = 1u | 1u << 8;
  EXPECT_EQ(script_instance_tracked_distance_get(in, g.gameplay.get(), &d), ZARN_ENODATA) << "an empty slot";
  in->tracked_handle = 1u;
  in->tracked_player = 3;
  EXPECT_EQ(script_instance_tracked_distance_get(in, g.gameplay.get(), &d), ZARN_ENODATA);
  in->tracked_player = 0;
  RaceSession other = {};
  g.rider(0)->links.race_session = &other;
  EXPECT_EQ(script_instance_tracked_distance_get(in, g.gameplay.get(), &d), ZARN_EINVAL);
  g.rider(0)->links.race_session = &g.gameplay->session;
  // Off the owner thread the call waits for the owner: counted, not timed.
  std::atomic<int> rc{-1};
  float far_d = -1.0f;
  g.riders[0].body->position[2] = 100.0f;
  std::thread other_thread([&] { rc = script_instance_tracked_distance_get(in, g.gameplay.get(), &far_d); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int error = 0;
  while (rc.load() == -1 && std::chrono::steady_clock::now() < deadline) native_actor_pump_1ms(g.actor, &error);
  other_thread.join();
  EXPECT_EQ(rc.load(), ZARN_OK);
  EXPECT_EQ(far_d, 60.0f);
}

// An object is in use while it is the contact being delivered to the instance, or one a
// rider of the instance's race holds in its contact list; a rider of another race does not
// count.
TEST(ProductScriptNatives, AnObjectInUseByTheContactOrARider) {
  ASSERT_EQ(product_assembly_install(), 0);
  Game g;
  const ScriptNativeNeighbourOps* n = natives();
  WorldObject held = {}, free_object = {}, touched = {};
  int in_use = 9;
  ASSERT_EQ(n->object_in_use(n->context, g.instance.get(), &held, &in_use), ZARN_OK);
  EXPECT_EQ(in_use, 0);
  RiderContactList* list = rider_contact_list(g.rider(1));
  list->current.borrowed = 1;
  list->current.hit.object = &held;
  ASSERT_EQ(n->object_in_use(n->context, g.instance.get(), &held, &in_use), ZARN_OK);
  EXPECT_EQ(in_use, 1) << "the computer rider's current contact";
  ASSERT_EQ(n->object_in_use(n->context, g.instance.get(), &free_object, &in_use), ZARN_OK);
  EXPECT_EQ(in_use, 0);
  RaceSession other = {};
  g.rider(1)->links.race_session = &other;
  ASSERT_EQ(n->object_in_use(n->context, g.instance.get(), &held, &in_use), ZARN_OK);
  EXPECT_EQ(in_use, 0) << "a rider of another race";
  g.rider(1)->links.race_session = &g.gameplay->session;
  list->current.borrowed = 0;
  ScriptRiderContact contact = {&touched, 5};
  g.instance->rider_contact = &contact;
  ASSERT_EQ(n->object_in_use(n->context, g.instance.get(), &touched, &in_use), ZARN_OK);
  EXPECT_EQ(in_use, 1) << "the contact being delivered";
  g.instance->rider_contact = nullptr;
  list->current.hit.object = nullptr;
}

namespace {

XisoInputFile data_file(const char* path, const std::vector<uint8_t>& bytes) {
  XisoInputFile f;
  f.path = path;
  f.data = bytes;
  return f;
}

// A loaded game data service of the module over a small volume.
struct LoadedGameData {
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* files = nullptr;
  GameModuleLink link = *game_module_link();
  const GameModuleLink* before = nullptr;
  std::unique_ptr<EventMode> mode = std::make_unique<EventMode>();
  GameOptions options = {};
  SessionState session = {};
  HighScoreTables high_scores = {};
  LocationTable locations = {};
  int32_t priority = 10;
  GameDataService* service = nullptr;
  bool start(GameModule* module) {
    RewardFileBuilder b;
    const uint32_t gold = b.str("Gold"), board = b.str("Board");
    b.table(0, {{gold, board, 0}});
    b.table(3, {{board, 0, gold, 250}});
    if (!media.open({data_file("data/char/boltxbx.dat", bolt_on_file_build(bolt_on_standard_spec())),
                     data_file("data/be/charDB.dbl", character_database_build(character_standard_names())),
                     data_file("data/be/rwrdxbx.dat", b.finish())}))
      return false;
    int error = 0;
    if (!native_actor_create(&actor, &error)) return false;
    host_context_init(&context, actor);
    FileStatus status;
    if (!file_service_create(&files, media.filesystem, &context, &status)) return false;
    link.settings_kind = [](GameModule*, int32_t* kind) {
      *kind = 1;
      return 1;
    };
    before = game_module_link_install(&link);
    module->event_mode = mode.get();
    mode->setup_present = 1;
    if (game_data_create(&service, files, &priority, module, &options, &session, &high_scores, &locations,
                         &error) != 1)
      return false;
    return game_data_ensure_loaded(service, &error) == 1;
  }
  ~LoadedGameData() {
    int error = 0;
    if (service) {
      EXPECT_TRUE(game_data_destroy(&service, &error)) << error;
    }
    event_mode_storage_release(mode.get());
    if (before) game_module_link_install(before);
    FileStatus status;
    if (files) {
      EXPECT_TRUE(file_service_destroy(&files, &status)) << status.kind;
    }
    if (actor) {
      EXPECT_TRUE(native_actor_destroy(&actor, &error)) << error;
    }
  }
};

}  // namespace

// The game state's character slot with its player record's flag byte, and the difficulty
// the module keeps for the course the profile's offset names.
TEST(ProductScriptNatives, TheCharacterSlotAndTheCoursesDifficultyFromTheGameData) {
  ASSERT_EQ(product_assembly_install(), 0);
  Game g;
  const ScriptNativeNeighbourOps* n = natives();
  void* gm = g.module.get();
  uint32_t slot = 9, d = 9;
  uint8_t flags = 9;
  EXPECT_EQ(n->character_slot(n->context, gm, &slot, &flags), ZARN_ENODATA) << "no game data yet";
  EXPECT_EQ(n->course_difficulty(n->context, gm, &d), ZARN_ENODATA);
  LoadedGameData data;
  ASSERT_TRUE(data.start(g.module.get()));
  g.links->services.game_data = data.service;
  ProfileState* p = data.service->profile;
  p->character_slot = 3;
  p->players[3].flags = 0x108u;
  p->players[2].flags = 0;
  ASSERT_EQ(n->character_slot(n->context, gm, &slot, &flags), ZARN_OK);
  EXPECT_EQ(slot, 3u);
  EXPECT_EQ(flags, 0x08u);
  p->character_slot = 6;
  EXPECT_EQ(n->character_slot(n->context, gm, &slot, &flags), ZARN_ERANGE);
  p->course_offset = 12;
  g.module->course_difficulty[12] = 2;
  g.module->course_difficulty[11] = 1;
  ASSERT_EQ(n->course_difficulty(n->context, gm, &d), ZARN_OK);
  EXPECT_EQ(d, 2u);
  g.module->course_difficulty[12] = 3;
  EXPECT_EQ(n->course_difficulty(n->context, gm, &d), ZARN_ERANGE);
  p->course_offset = 23;
  EXPECT_EQ(n->course_difficulty(n->context, gm, &d), ZARN_ERANGE);
  g.links->services.game_data = nullptr;
  g.module->gameplay_context = nullptr;  // the service is not let go while a gameplay runs
}

// Native 38 while the module's flow byte is set: every listed object is made passive, its
// actor replaced by a class-6 marker through the binding's registry.
TEST(ProductScriptNatives, CollectibleSpawnMakesTheObjectsPassive) {
  ASSERT_EQ(product_assembly_install(), 0);
  Game g;
  LoadedGameData data;
  ASSERT_TRUE(data.start(g.module.get()));
  g.links->services.game_data = data.service;
  ScriptActorRig rig;
  ASSERT_TRUE(rig.ok);
  WorldObject* o = rig.object();
  Actor* a = nullptr;
  BasicTakeoverParams p = {WORLD_HANDLE_SELF, -1.0f, 0, 2};
  ASSERT_EQ(basic_actor_take_over(&a, &rig.context, o, &p), ZARN_OK);
  ObjectWorld w;
  w.put(0, 2, o);
  g.binding.world = w.world.get();
  g.binding.actor_registry = &rig.registry;
  g.module->session = 1;
  ScriptInstance* in = g.instance.get();
  in->run_phase = 5;
  in->native_ids_header[0] = 40;
  EXPECT_EQ(g.native(38, {40, 0u | 2u << 8}), ZARN_OK);
  EXPECT_TRUE(o->actor && o->actor->klass == GENERIC_CLASS_MARKER);
  EXPECT_EQ(in->native_id_count, 1u);
  EXPECT_EQ(in->native_ids[0], 0u | 2u << 8);
  w.put(0, 2, nullptr);
  g.links->services.game_data = nullptr;
  g.module->gameplay_context = nullptr;
}

// Native 39 with key 1 left out collects the event object by its handle in the gameplay's
// course world: an object outside it stops the native with 120 and latches it; one inside
// goes on to the rider's cue (the sound side, not built here).
TEST(ProductScriptNatives, CollectTakesTheEventObjectsHandle) {
  ASSERT_EQ(product_assembly_install(), 0);
  Game g;
  ObjectWorld w;
  WorldObject listed = {}, stray = {};
  w.put(1, 3, &listed);
  g.gameplay->course = w.world.get();
  int controller = 0;
  g.rider(0)->links.controller = &controller;
  ScriptInstance* in = g.instance.get();
  in->native_ids_header[0] = 40;
  in->event_object = &stray;
  EXPECT_EQ(g.native(39, {40}), ZARN_ENODATA);
  EXPECT_EQ(in->contact_error, 0) << "the handle comes before the collecting step";
  in->event_object = &listed;
  EXPECT_EQ(g.native(39, {40}), ZARN_ENOTSUP);
  EXPECT_EQ(in->contact_error, ZARN_ENOTSUP);
  in->event_object = nullptr;
  g.gameplay->course = nullptr;
}
