// The script host's and world natives' entries the product answers over landed code.
#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "files/gamedata/game_data.h"
#include "game/actors/basic_actor.h"
#include "game/actors/controller.h"
#include "game/actors/attachments.h"
#include "game/actors/world_object.h"
#include "game/loop/game_loop.h"
#include "game/rider/input/input_map.h"
#include "game/rider/record/rider_record.h"
#include "host/services/host_context.h"
#include "script/vm/script_interp.h"
#include "game/loop/game_module.h"
#include "game/loop/module_state.h"
#include "game/rider/control/race_presentation.h"
#include "game/world/course_world.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_handlers.h"
#include "script/host/script_presentation.h"
#include "script/host/script_sound_handler.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_challenge.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_master.h"

namespace {

// Takes a course world's actor context back however the test ends.
struct CourseActorsGuard {
  // The pointer is only borrowed, so a guard must be declared after the world it names. Locals are
  // destroyed in reverse order, and the entry is then cleared while the world still exists.
  const CourseWorld* world;
  // A null context clears the world's entry. The entries are kept by the product and not by the
  // test, so one left behind would still hold a place when the next test runs.
  ~CourseActorsGuard() { product_course_actors_set(world, nullptr); }
};

// A script host whose slot 0 runs a group command played in visible slot 3 through one
// node of two groups, with a gameplay link.
struct SlotHost {
  // This allocation leaves plain members unset, unlike the two below it, so script_host_init has
  // to run before any field of the host is set or read.
  std::unique_ptr<ScriptHost> host{new ScriptHost};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext{}};
  std::unique_ptr<ScriptMasterObject> master{new ScriptMasterObject{}};
  ScriptNodeItem items[2] = {};
  ScriptObjectNode node = {};

  // The checks here are EXPECT because a gtest ASSERT returns from its function and cannot be used
  // in a constructor. A failed slot setup is therefore reported, but the test goes on.
  SlotHost() {
    script_host_init(host.get());
    host->open = 1;
    host->slots.host_open = 1;
    EXPECT_EQ(script_host_slots_init(&host->slots), 0);
    host->slots_open = 1;
    host->gameplay = gameplay.get();
    host->gameplay_enabled = 1;
    // The link runs both ways: the host points at the gameplay and the gameplay back at the host.
    // A test that drops only host->gameplay breaks the direction the host's own steps follow.
    gameplay->ready = 1;
    gameplay->script_host = host.get();
    // The pushed command becomes entry 0, the head of slot 0's ring. Its handle 3 is the index of
    // the visible slot filled in below, and the two must agree for the node to count as the one
    // playing the head command.
    script_host_ring_push(&slot().ring, 0, 0, nullptr);
    script_host_ring_at(&slot().ring, 0)->handle = 3;
    slot().command_phase = 3;
    host->active_slot.store(0);
    node.items = items;
    node.item_count = 2;
    node.master = master.get();
    host->visible[3].in_use = 1;
    host->visible[3].node = &node;
  }
  ScriptHostSlot& slot(uint32_t i = 0) { return host->slots.slots[i]; }
};

// The pause of a player slot is the command presentation's: exclusive is the one waiting
// pause, counted pauses count; a busy slot, a slot past 1 or a host without gameplay fail.
TEST(ProductScriptHost, ThePauseOfAPlayerSlotReachesTheCommandPresentation) {
  // Each test installs the product's tables itself, so it can run alone under a filter. When the
  // tests share a process the install is repeated, and it has to return 0 each time.
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptSoundNeighbours* n = script_sound_neighbours();
  SlotHost h;
  h.slot().pause_count = 1;  // a counted pause holds the presentation already
  // The last two arguments are on and exclusive. On with exclusive sets waiting_pause and leaves
  // pause_count alone; the same call with on 0 clears it again.
  EXPECT_EQ(n->player_pause(n->context, h.host.get(), 0, 1, 1), 0);
  EXPECT_EQ(h.slot().waiting_pause, 1);
  EXPECT_EQ(h.slot().pause_phase, 0) << "nothing more to pause";
  EXPECT_EQ(n->player_pause(n->context, h.host.get(), 0, 0, 1), 0);
  EXPECT_EQ(h.slot().waiting_pause, 0);
  // Without exclusive the call moves the counter: it goes from the 1 set above to 2, and the
  // matching release brings it back to 1 and not to 0.
  EXPECT_EQ(n->player_pause(n->context, h.host.get(), 0, 1, 0), 0);
  EXPECT_EQ(h.slot().pause_count, 2);
  EXPECT_EQ(n->player_pause(n->context, h.host.get(), 0, 0, 0), 0);
  EXPECT_EQ(h.slot().pause_count, 1);

  EXPECT_EQ(n->player_pause(n->context, h.host.get(), 2, 1, 0), ZARN_EINVAL) << "not a player slot";
  EXPECT_EQ(n->player_pause(n->context, nullptr, 0, 1, 0), ZARN_EINVAL);
  // The slot is marked busy for this one call and put back before the gameplay is removed, so each
  // refusal below has a single cause and its own status.
  h.slot().running = 1;
  EXPECT_EQ(n->player_pause(n->context, h.host.get(), 0, 1, 0), ZARN_EBUSY);
  h.slot().running = 0;
  h.host->gameplay = nullptr;
  EXPECT_EQ(n->player_pause(n->context, h.host.get(), 0, 1, 0), ZARN_ENODATA);
  // The count is still 1 after four refused pauses, so a call that fails must not have touched the
  // counter first.
  EXPECT_EQ(h.slot().pause_count, 1);
}

// The owner of a request is a node's group owner: current while that node plays the
// active slot's head command.
TEST(ProductScriptHost, ARequestsOwnerIsCurrentWhileItsNodePlaysTheHeadCommand) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptHandlerNeighbours* n = script_handler_neighbours();
  SlotHost h;
  // Both groups of the node qualify, not just the first. The lookup goes from the active slot to
  // its head command, to visible slot 3 and then through the node's items.
  for (const ScriptNodeItem& item : h.items) EXPECT_EQ(n->node_is_current(n->context, h.host.get(), &item.owner), 1);
  // This owner is zero-filled just like those inside the items, so its contents cannot set it
  // apart. The owner's address within a node's item is what identifies it.
  ScriptTrackOwner stranger = {};
  EXPECT_EQ(n->node_is_current(n->context, h.host.get(), &stranger), 0) << "no node's group";
  EXPECT_EQ(n->node_is_current(n->context, h.host.get(), nullptr), 0);
  // Another node's group in another visible slot: a node that is not the head's.
  ScriptNodeItem other_items[1] = {};
  ScriptObjectNode other = {};
  other.items = other_items;
  other.item_count = 1;
  // Slot 5 is in use and its node is complete, yet the head command's handle is still 3. Being
  // visible is not enough to be current.
  h.host->visible[5].in_use = 1;
  h.host->visible[5].node = &other;
  EXPECT_EQ(n->node_is_current(n->context, h.host.get(), &other_items[0].owner), 0);
  // The player slots are 0 and 1, so 2 selects none of them. Even an owner that was current a
  // moment ago is then refused, without an error.
  h.host->active_slot.store(2);
  EXPECT_EQ(n->node_is_current(n->context, h.host.get(), &h.items[1].owner), 0) << "no active slot";
}

// The presentation switches the gameplay's record off through the slots' state step; the
// transparency mode is stored while its node is current.
TEST(ProductScriptHost, ThePresentationStateRecordIsTheGameplays) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptPresentationOps* o = script_presentation_ops();
  SlotHost h;
  // The record is looked up once and the pointer kept, so every later check also shows that the
  // host's steps write to this same record and not to a copy.
  PresentationState* state = product_presentation_state(h.gameplay.get());
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(o->active_set(o->context, h.gameplay.get(), 1), 0);
  EXPECT_EQ(state->on, 1);
  EXPECT_EQ(state->active, 1u);

  h.master->transparent = 1;
  // The host finds the record through its gameplay link. Setting stores the mode's name and raises
  // has_mode; clearing must reset both, so that no old name stays in the text.
  EXPECT_EQ(script_host_node_transp_set(h.host.get(), &h.node, 1), 0);
  EXPECT_EQ(state->has_mode, 1);
  EXPECT_STREQ(state->mode, "TRANSP");
  EXPECT_EQ(script_host_node_transp_set(h.host.get(), &h.node, 0), 0);
  EXPECT_EQ(state->has_mode, 0);
  EXPECT_EQ(state->mode[0], 0);

  // This call is given only the host, while the record was switched on through the gameplay
  // directly. Both routes have to end at the same record, and both on and active must drop.
  EXPECT_EQ(script_presentation_state_off(h.host.get()), 0);
  EXPECT_EQ(state->on, 0);
  EXPECT_EQ(state->active, 0u);
  // Another gameplay context has a record of its own.
  std::unique_ptr<GameplayContext> other{new GameplayContext{}};
  EXPECT_NE(product_presentation_state(other.get()), state);
  EXPECT_EQ(o->active_set(o->context, nullptr, 1), ZARN_ENODATA);
  EXPECT_EQ(o->mode_set(o->context, nullptr, "TRANSP"), ZARN_ENODATA);
}

TEST(ProductScriptHost, TheRacesViewAnchorsAreHeldPerGameplay) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptHandlerNeighbours* n = script_handler_neighbours();
  std::unique_ptr<GameplayContext> g{new GameplayContext{}}, h{new GameplayContext{}};
  // Rows 0 to 5 fill the first list, row 6 is the one too many and later goes to the second list,
  // and row 7 takes a freed place. All rows hold zeros, so an anchor is known by its address and
  // not by its values.
  float anchors[8][4] = {};
  void* list = nullptr;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(n->race_view_anchor_add(n->context, g.get(), anchors[i], &list), 0) << i;
  ASSERT_NE(list, nullptr);
  // The pointer starts out non-null so that the failed add can be seen to clear it. A caller must
  // not be left with a list that does not hold its anchor.
  void* full = &list;
  EXPECT_EQ(n->race_view_anchor_add(n->context, g.get(), anchors[6], &full), ZARN_ENOSPC);
  EXPECT_EQ(full, nullptr) << "no list when the anchor was not added";
  void* other = nullptr;
  EXPECT_EQ(n->race_view_anchor_add(n->context, h.get(), anchors[6], &other), 0) << "another race's list";
  EXPECT_NE(other, list);
  // The refused seventh anchor left the count at 6, and the add for the other gameplay did not
  // change this list either.
  EXPECT_EQ(static_cast<RaceViewAnchorList*>(list)->count, 6u);
  // Removing from the middle must free a place that can be used again: the list goes from 6 to 5,
  // and the add of row 7 below fills it back to 6.
  EXPECT_EQ(n->race_view_anchor_remove(n->context, list, anchors[2]), 0);
  EXPECT_EQ(n->race_view_anchor_remove(n->context, list, anchors[6]), ZARN_EINVAL) << "held by the other list";
  EXPECT_EQ(n->race_view_anchor_add(n->context, g.get(), anchors[7], &list), 0);
  // Rows 2 and 6 are left out, since 2 is already gone and 6 is in the other list. Both lists are
  // emptied before the local anchors go out of scope.
  for (int i : {0, 1, 3, 4, 5, 7}) EXPECT_EQ(n->race_view_anchor_remove(n->context, list, anchors[i]), 0) << i;
  EXPECT_EQ(n->race_view_anchor_remove(n->context, other, anchors[6]), 0);
  EXPECT_EQ(n->race_view_anchor_add(n->context, nullptr, anchors[0], &list), ZARN_ENODATA);
}

TEST(ProductScriptChallenges, TheSectionQueryIsTheInstanceModulesGameData) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptChallengeGameOps* c = script_challenge_game();
  std::unique_ptr<GameDataService> data{new GameDataService{}};
  GameDataContext context = {};
  uint8_t section = 0;
  // The service is given to the thread that runs the test, because the query below is made from
  // that same thread.
  data->owner = platform_thread_identity();
  data->loaded = 1;
  data->active_context = &context;
  // Only entry 5 has a pointer. Whether a section exists is read from its entry, so 5 answers 1
  // and the empty entry 4 answers 0, both with success.
  data->sections[5] = &section;
  ModuleLinks links = {};
  links.services.game_data = data.get();
  std::unique_ptr<GameModule> module{new GameModule{}};
  module->links = &links;
  ScriptOwnerBinding owner = {};
  // The query walks from the instance to its owner, the module, the module's links and the game
  // data service. The end of the test cuts this chain at the links and then at the owner.
  owner.game_module = module.get();
  std::unique_ptr<ScriptInstance> in{new ScriptInstance{}};
  in->owner = &owner;
  int32_t have = -1;
  EXPECT_EQ(c->has_section(c->context, in.get(), 5, &have), 0);
  EXPECT_EQ(have, 1);
  EXPECT_EQ(c->has_section(c->context, in.get(), 4, &have), 0);
  EXPECT_EQ(have, 0);
  module->links = nullptr;
  // The answer is reset to -1 so that the 0 checked below must come from the failing call. A
  // caller that ignores the status then reads the section as absent.
  have = -1;
  EXPECT_EQ(c->has_section(c->context, in.get(), 5, &have), ZARN_ENODATA);
  EXPECT_EQ(have, 0);
  in->owner = nullptr;
  EXPECT_EQ(c->has_section(c->context, in.get(), 5, &have), ZARN_ENODATA);
}

TEST(ProductScriptWorld, TheCourseIsStoppingOnceItsWorldIsClosed) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptWorldNativeOps* w = script_world_natives();
  std::unique_ptr<CourseWorld> world{new CourseWorld{}};
  ScriptOwnerBinding owner = {};
  // The course is reached from the instance through its owner. The world needs no other setup, as
  // the answer follows its closed flag.
  owner.world = world.get();
  std::unique_ptr<ScriptInstance> in{new ScriptInstance{}};
  in->owner = &owner;
  int stopping = -1;
  EXPECT_EQ(w->course_stopping(w->context, in.get(), &stopping), 0);
  EXPECT_EQ(stopping, 0);
  world->closed = 1;
  EXPECT_EQ(w->course_stopping(w->context, in.get(), &stopping), 0);
  EXPECT_EQ(stopping, 1);
  // The last answer was 1, so reading 0 after this failure shows that the output is cleared and
  // not just left alone.
  owner.world = nullptr;
  EXPECT_EQ(w->course_stopping(w->context, in.get(), &stopping), ZARN_ENODATA);
  EXPECT_EQ(stopping, 0);
}

// Native 61 over the course world's actor context: the event object's handle in the
// context's tables, -1 for an object no table holds; without the context it fails.
TEST(ProductScriptWorld, TheEventObjectsIdIsItsHandleInTheCoursesActorContext) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::unique_ptr<WorldObject> objects[3];
  for (auto& o : objects) o.reset(new WorldObject{});
  // The third object is deliberately kept out of the tables. It exists but has no handle, which
  // gives the -1 case below.
  WorldObject* slots[2] = {objects[0].get(), objects[1].get()};
  // The first two tables stay empty and the objects sit in the last one, so a handle that dropped
  // the table's index would come out wrong.
  WorldObjectTable tables[3] = {};
  tables[2].objects = slots;
  tables[2].object_count = 2;
  ActorSpawnContext spawn = {};
  spawn.tables = tables;
  spawn.table_count = 3;
  ActorScriptContext actors = {};
  actors.spawn = &spawn;
  std::unique_ptr<CourseWorld> world{new CourseWorld{}};
  // The guard is made before the context is set, so a failed ASSERT anywhere below still takes the
  // entry back.
  CourseActorsGuard guard{world.get()};
  ASSERT_EQ(product_course_actors_set(world.get(), &actors), 0);
  ScriptOwnerBinding owner = {};
  owner.world = world.get();
  std::unique_ptr<ScriptInstance> in{new ScriptInstance{}};
  in->owner = &owner;

  const ActorScriptContext* got = nullptr;
  const ScriptWorldNativeOps* w = script_world_natives();
  ASSERT_EQ(w->actor_context(w->context, in.get(), &got), 0);
  EXPECT_EQ(got, &actors);

  struct Case {
    WorldObject* object;
    int32_t id;
  };
  // A handle has the table's index in its low byte and the object's place from bit 8 up. Place 1
  // of table 2 gives 2 + 256 = 258, and place 0 of the same table gives plain 2.
  const Case cases[] = {{objects[1].get(), (int32_t)(2u | 1u << 8)}, {objects[0].get(), 2}, {objects[2].get(), -1},
                        {nullptr, -1}};
  for (const Case& c : cases) {
    in->event_object = c.object;
    ScriptValue v = {};
    // The call succeeds in all four cases. An object without a handle, or no event object at all,
    // is reported as the integer -1 and not as a failed native.
    ASSERT_EQ(script_native_call(in.get(), 61, nullptr, 0, &v), 0);
    EXPECT_EQ(v.type, (uint32_t)SCRIPT_VALUE_INT);
    EXPECT_EQ((int32_t)v.payload.bits, c.id) << (c.object ? "an object" : "none");
  }
  uint32_t id = 0;
  WorldObject* registered = nullptr;
  ASSERT_EQ(w->object_identity(w->context, in.get(), objects[1].get(), &id, &registered), 0);
  EXPECT_EQ(registered, objects[1].get()) << "the tables hold it under its handle";

  // Four course worlds hold a context at a time; one taken back frees its place.
  std::unique_ptr<CourseWorld> others[4];
  for (auto& o : others) o.reset(new CourseWorld{});
  CourseActorsGuard guards[3] = {{others[0].get()}, {others[1].get()}, {others[2].get()}};
  // The first world already holds a context, so these three bring the total to four and the next
  // world is refused with ZARN_ENOSPC.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(product_course_actors_set(others[i].get(), &actors), 0);
  EXPECT_EQ(product_course_actors_set(others[3].get(), &actors), ZARN_ENOSPC);
  // Giving up one place is enough for the refused world to get in. That world has no guard, so the
  // last of these calls takes its context back by hand.
  ASSERT_EQ(product_course_actors_set(others[0].get(), nullptr), 0);
  EXPECT_EQ(product_course_actors_set(others[3].get(), &actors), 0);
  EXPECT_EQ(product_course_actors_set(others[3].get(), nullptr), 0);

  // The event object is one that had the id 2 above, so the failure below can only come from the
  // missing context. Here the native fails instead of answering -1.
  in->event_object = objects[0].get();
  ASSERT_EQ(product_course_actors_set(world.get(), nullptr), 0);
  ScriptValue v = {};
  EXPECT_EQ(script_native_call(in.get(), 61, nullptr, 0, &v), ZARN_ENODATA);
  EXPECT_EQ(w->actor_context(w->context, in.get(), &got), ZARN_ENODATA);
  EXPECT_EQ(got, nullptr);
}

// The skip input is action 111 of the human rider's port binding over its live frame.
TEST(ProductScriptHost, TheSkipInputIsActionOneElevenOfTheHumansBinding) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptPresentationOps* o = script_presentation_ops();
  // Action 111 copies channel 0's value.
  InputMapInstruction code[2] = {{INPUT_OP_COPY, 0, INPUT_OPERAND_CHANNEL_BASE, 0, 0.0f, nullptr},
                                 {INPUT_OP_RETURN, 0, 0, 0, 0.0f, nullptr}};
  std::unique_ptr<InputMap> map{new InputMap{}};
  // The map's entries are indexed by action number, so the skip action must be put at 111 exactly.
  map->program.entries[111] = code;
  map->loaded = 1;
  InputPortFrame frame = {};
  frame.count = 1;
  InputPortBinding binding = {};
  binding.map = map.get();
  binding.frame = &frame;
  std::unique_ptr<Rider> rider{new Rider{}};
  rider->select.port_binding = &binding;
  std::unique_ptr<GameplayContext> g{new GameplayContext{}};
  RaceSession* s = &g->session;
  s->human_count = 1;
  s->humans[0] = rider.get();

  int32_t down = -1;
  EXPECT_EQ(o->skip_down(o->context, s, 0, &down), 0);
  EXPECT_EQ(down, 0);
  // The same program gave 0 while the channel was at 0.0. Only the live frame changes here, so the
  // input is evaluated anew on each call.
  frame.entries[0].value = 1.0f;
  EXPECT_EQ(o->skip_down(o->context, s, 0, &down), 0);
  EXPECT_EQ(down, 1);
  map->program.entries[111] = nullptr;
  EXPECT_EQ(o->skip_down(o->context, s, 0, &down), 0);
  EXPECT_EQ(down, 0) << "a map without the action never skips";
  map->program.entries[111] = code;
  // The program is put back first, so the missing frame is the only cause. A port without a frame
  // counts as not pressed and is no error.
  binding.frame = nullptr;
  EXPECT_EQ(o->skip_down(o->context, s, 0, &down), 0);
  EXPECT_EQ(down, 0) << "not live";
  binding.frame = &frame;
  // An unloaded map or a missing binding is a failure, unlike a missing action or frame, which
  // answers 0 with success. Callers can tell "not pressed" from "nothing to ask".
  map->loaded = 0;
  EXPECT_EQ(o->skip_down(o->context, s, 0, &down), ZARN_ENODATA) << "no mapped state";
  map->loaded = 1;
  rider->select.port_binding = nullptr;
  EXPECT_EQ(o->skip_down(o->context, s, 0, &down), ZARN_ENODATA);
  EXPECT_EQ(o->skip_down(o->context, s, 1, &down), ZARN_EINVAL) << "no second human";
}

TEST(ProductScriptChallenges, TheGameViewIsTheModulesGameplayAndServices) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptChallengeGameOps* c = script_challenge_game();
  std::unique_ptr<GameModule> module{new GameModule{}};
  std::unique_ptr<GameplayContext> g{new GameplayContext{}};
  ModuleLinks links = {};
  // Only the addresses of these two matter. The view has to pass the pointers on without reading
  // through them, since each points at a single int and not at a full service.
  int data = 0, sound = 0;
  links.services.game_data = reinterpret_cast<GameDataService*>(&data);
  links.sound_system = reinterpret_cast<AudioServices*>(&sound);
  module->links = &links;
  module->gameplay_context = g.get();
  module->modes[0] = 1;
  module->modes[1] = SCRIPT_GAME_MODE_CHALLENGES;
  // The depth is the index of the top entry and not a count: with 1 the current mode is modes[1],
  // the challenges mode, and modes[0] lies beneath it.
  module->mode_depth = 1;
  g->session.rider_count = 3;
  // The replay state is the first word of what the manager pointer refers to, so the view must
  // report 7.
  const uint32_t replay[2] = {7, 0};
  g->replay_manager = replay;
  ScriptOwnerBinding owner = {};
  owner.game_module = module.get();
  std::unique_ptr<ScriptInstance> in{new ScriptInstance{}};
  in->owner = &owner;

  ScriptGameView v;
  // The view is filled with a non-zero pattern first, so a field that game_view forgets to write
  // cannot pass as null or zero.
  memset(&v, 0xAB, sizeof v);
  ASSERT_EQ(c->game_view(c->context, in.get(), &v), 0);
  EXPECT_EQ(v.owner_thread, 0) << "the module has no host";
  EXPECT_EQ(v.gameplay, g.get());
  EXPECT_EQ(v.session, &g->session);
  EXPECT_EQ(v.services, &links.services);
  EXPECT_EQ(v.game_data, &data);
  EXPECT_EQ(v.sound, &sound);
  EXPECT_EQ(v.replay_manager, replay);
  EXPECT_EQ(v.game_mode, SCRIPT_GAME_MODE_CHALLENGES) << "the mode on top of the stack";
  EXPECT_EQ(v.rider_count, 3u);
  EXPECT_EQ(v.replay_state, 7u);
  // The view still holds the last answer, so the nulls below must be written by this call. A
  // module without a race still gives a view; only a missing module is an error.
  module->gameplay_context = nullptr;
  ASSERT_EQ(c->game_view(c->context, in.get(), &v), 0);
  EXPECT_EQ(v.gameplay, nullptr);
  EXPECT_EQ(v.session, nullptr);
  EXPECT_EQ(v.rider_count, 0u);
  owner.game_module = nullptr;
  EXPECT_EQ(c->game_view(c->context, in.get(), &v), ZARN_ENODATA);
}

// The rider natives read the module's race: native 60 the player's speed; the rider's
// position, touched objects and view as the natives get them.
TEST(ProductScriptWorld, TheRiderNativesReadTheModulesRace) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptWorldNativeOps* w = script_world_natives();
  std::unique_ptr<GameModule> module{new GameModule{}};
  std::unique_ptr<GameplayContext> g{new GameplayContext{}};
  module->gameplay_context = g.get();
  std::unique_ptr<Rider> rider{new Rider{}};
  // The rider has to point back at the session of the module's gameplay. The end of the test
  // breaks this link and the rider is then refused.
  rider->links.race_session = &g->session;
  // The velocity is 3 along one axis and 4 along another, so the speed is the square root of 9 +
  // 16, exactly 5.
  const float position[4] = {1.0f, 2.0f, 3.0f, 1.0f}, velocity[4] = {3.0f, 0.0f, 4.0f, 0.0f};
  memcpy(rider->position.bounds.position.v, position, sizeof position);
  memcpy(rider->ground.velocity.v, velocity, sizeof velocity);
  // All bits set marks the end of the contact ids. Filling the array first leaves the two ids
  // below followed by end marks.
  memset(rider->select.contact_ids, 0xFF, sizeof rider->select.contact_ids);
  rider->select.contact_ids[0] = 0x205;
  rider->select.contact_ids[1] = 0x102;
  // The rider sits in race slot 2 but is player 1, and the view is found by the player index.
  // Different numbers make a mix-up of the two visible.
  rider->select.player_index = 1;
  int view = 0;
  g->course_slots.views[1] = reinterpret_cast<CameraView*>(&view);
  g->session.riders[2] = rider.get();
  ScriptOwnerBinding owner = {};
  owner.game_module = module.get();
  std::unique_ptr<ScriptInstance> in{new ScriptInstance{}};
  in->owner = &owner;
  in->player = 2;

  ScriptValue v = {};
  ASSERT_EQ(script_native_call(in.get(), 60, nullptr, 0, &v), 0);
  float speed = 0.0f;
  // A float result travels as its bit pattern in the low 32 bits of the payload, so it is copied
  // back by bytes and not converted as a number.
  const uint32_t bits = (uint32_t)v.payload.bits;
  memcpy(&speed, &bits, sizeof speed);
  EXPECT_EQ(speed, 5.0f);

  ScriptNativeRider r;
  ASSERT_EQ(w->rider_get(w->context, in.get(), 2, &r), 0);
  EXPECT_EQ(memcmp(r.position, position, sizeof position), 0);
  EXPECT_EQ(memcmp(r.velocity, velocity, sizeof velocity), 0);
  // Each contact takes a pair of words, with the id in the first. Two contacts and the closing
  // pair make 6 words, so the ids are at 0 and 2 and the end mark at 4.
  ASSERT_EQ(r.touched_count, 6u);
  EXPECT_EQ(r.touched[0], 0x205u);
  EXPECT_EQ(r.touched[2], 0x102u);
  EXPECT_EQ(r.touched[4], UINT32_MAX) << "the end of the pairs";
  for (uint32_t i = 0; i < r.touched_count; ++i) EXPECT_NE(r.touched[i], 0u) << "id 0 is not touched";
  EXPECT_EQ(r.view, &view);
  rider->select.player_index = -1;
  ASSERT_EQ(w->rider_get(w->context, in.get(), 2, &r), 0);
  EXPECT_EQ(r.view, nullptr) << "a computer rider has no view";

  // A full touched list keeps its end mark inside the 64 words.
  for (uint32_t i = 0; i < RIDER_CONTACT_IDS - 1; ++i) rider->select.contact_ids[i] = i + 1;
  ASSERT_EQ(w->rider_get(w->context, in.get(), 2, &r), 0);
  ASSERT_LE(r.touched_count, (uint32_t)SCRIPT_TOUCHED_MAX);
  EXPECT_EQ(r.touched[r.touched_count - 1], UINT32_MAX);

  EXPECT_EQ(w->rider_get(w->context, in.get(), 1, &r), ZARN_ERANGE) << "no rider in the slot";
  EXPECT_EQ(w->rider_get(w->context, in.get(), 6, &r), ZARN_ERANGE);
  std::unique_ptr<GameplayContext> other{new GameplayContext{}};
  // The rider is still in slot 2 of the module's race, but its own link now names another session.
  // That mismatch gets its own status, and native 60 passes it on unchanged.
  rider->links.race_session = &other->session;
  EXPECT_EQ(w->rider_get(w->context, in.get(), 2, &r), ZARN_EINVAL) << "a rider of another race";
  EXPECT_EQ(script_native_call(in.get(), 60, nullptr, 0, &v), ZARN_EINVAL);
  module->gameplay_context = nullptr;
  EXPECT_EQ(w->rider_get(w->context, in.get(), 2, &r), ZARN_ERANGE) << "no race";
}

// The natives' attachments by kind over the course's actor context: the record follows
// the object word; each kind is freed as it was made (the impulse gives its borrow back).
TEST(ProductScriptWorld, AttachmentsAreMadeFromTheirRecordAndFreedByKind) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptWorldNativeOps* w = script_world_natives();
  std::unique_ptr<GameLoop> loop{new GameLoop{}};
  // Times and speeds in the records are per second, while the attachments work in steps. At 60
  // steps a second, 0.5 seconds becomes 30 steps.
  loop->step_rate = 60;
  ModuleLinks links = {};
  links.loop = loop.get();
  std::unique_ptr<GameModule> module{new GameModule{}};
  module->created = 1;
  module->links = &links;
  std::unique_ptr<WorldObject> object{new WorldObject{}};
  WorldObject* slots[1] = {object.get()};
  WorldObjectTable table = {};
  table.objects = slots;
  table.object_count = 1;
  ActorSpawnContext spawn = {};
  spawn.tables = &table;
  spawn.table_count = 1;
  spawn.module = module.get();
  ActorScriptContext actors = {};
  actors.spawn = &spawn;
  std::unique_ptr<CourseWorld> world{new CourseWorld{}};
  CourseActorsGuard guard{world.get()};
  ASSERT_EQ(product_course_actors_set(world.get(), &actors), 0);
  ScriptOwnerBinding owner = {};
  owner.world = world.get();
  owner.game_module = module.get();
  std::unique_ptr<ScriptInstance> in{new ScriptInstance{}};
  in->owner = &owner;
  // Record words are 32-bit integers, so a float is stored as its bits. Copying the bytes avoids
  // both a numeric conversion and an invalid pointer cast.
  auto f = [](float v) {
    uint32_t b;
    memcpy(&b, &v, sizeof b);
    return b;
  };

  // A UV scroll: the object word, then mode, u, v, the two rates, the active and pause
  // times, the rotation speed and the axis.
  const uint32_t uv[13] = {0,      5,         f(0.25f), f(0.5f), f(0.0166667f), f(0.02f), f(1.0f),
                           f(2.0f), f(6.0f), f(0.0f), f(0.0f), f(1.0f),        0};
  void* made = nullptr;
  ASSERT_EQ(w->attachment_create(w->context, in.get(), SCRIPT_ATTACH_UV_SCROLL, object.get(), uv, 13, &made), 0);
  const UvScroll* u = static_cast<const UvScroll*>(made);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->mode, 5u);
  EXPECT_EQ(u->u, 0.25f);
  EXPECT_EQ(u->v, 0.5f);
  EXPECT_EQ(u->v_rate, 0.02f);
  EXPECT_EQ(u->active_time, 1.0f);
  EXPECT_EQ(u->pause_time, 2.0f);
  // The record asks for 6 radians per second, and 6 / 60 is 0.1 for each step.
  EXPECT_EQ(u->angle_step, 0.1f) << "radians per second over the step rate";
  EXPECT_EQ(u->axis[2], 1.0f);
  w->attachment_free(w->context, SCRIPT_ATTACH_UV_SCROLL, made);

  // An impulse zone on the object: mode, duration, gain, target and direction.
  const uint32_t impulse[9] = {0, 1, f(0.5f), f(0.1f), f(20.0f), f(0.0f), f(1.0f), f(0.0f), 0};
  made = nullptr;
  ASSERT_EQ(w->attachment_create(w->context, in.get(), SCRIPT_ATTACH_IMPULSE, object.get(), impulse, 9, &made), 0);
  const ImpulseZone* z = static_cast<const ImpulseZone*>(made);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->mode, 1);
  EXPECT_EQ(z->duration, 30) << "half a second of steps";
  EXPECT_EQ(z->gain, 0.1f);
  // The target is scaled by 100 on the way in, so 20 in the record becomes 2000, while the gain of
  // 0.1 is taken as it is.
  EXPECT_EQ(z->target, 2000.0f);
  EXPECT_EQ(z->direction[1], 1.0f);
  EXPECT_EQ(object->borrows, 1u);
  w->attachment_free(w->context, SCRIPT_ATTACH_IMPULSE, made);
  EXPECT_EQ(object->borrows, 0u) << "freed as an impulse zone";

  // A property on the set reaches each of its attachments by kind.
  ASSERT_EQ(w->attachment_create(w->context, in.get(), SCRIPT_ATTACH_UV_SCROLL, object.get(), uv, 13, &made), 0);
  ScriptAttachmentSet set = {};
  set.uv_scroll = made;
  ASSERT_EQ(w->attachment_create(w->context, in.get(), SCRIPT_ATTACH_IMPULSE, object.get(), impulse, 9, &made), 0);
  set.impulse = made;
  // The countdown is set away from the duration of 30, so a restart can be told from a property
  // that left the zone alone.
  static_cast<ImpulseZone*>(set.impulse)->countdown = 3;
  EXPECT_EQ(w->attachment_property(w->context, &set, 201, f(0.5f)), 0);
  EXPECT_EQ(static_cast<UvScroll*>(set.uv_scroll)->u_rate, 0.5f);
  EXPECT_EQ(static_cast<ImpulseZone*>(set.impulse)->countdown, 3) << "not an impulse property";
  EXPECT_EQ(w->attachment_property(w->context, &set, 600, 0), 0);
  EXPECT_EQ(static_cast<ImpulseZone*>(set.impulse)->countdown, 30) << "restarted";
  EXPECT_EQ(static_cast<UvScroll*>(set.uv_scroll)->u_rate, 0.5f);
  // A property meant for a kind that the set does not have is ignored with success; only a missing
  // set is an error.
  EXPECT_EQ(w->attachment_property(w->context, &set, 300, f(2.0f)), 0) << "no texture animation in the set";
  EXPECT_EQ(w->attachment_property(w->context, nullptr, 201, 0), ZARN_EINVAL);
  w->attachment_free(w->context, SCRIPT_ATTACH_UV_SCROLL, set.uv_scroll);
  w->attachment_free(w->context, SCRIPT_ATTACH_IMPULSE, set.impulse);
  EXPECT_EQ(object->borrows, 0u);

  // Too short a record, an unknown kind and a course without its actor context.
  made = &made;
  // Seven words end at index 6, but the direction's third component is at index 7, so the record
  // is one word short of complete.
  EXPECT_EQ(w->attachment_create(w->context, in.get(), SCRIPT_ATTACH_IMPULSE, object.get(), impulse, 7, &made),
            ZARN_EINVAL);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(w->attachment_create(w->context, in.get(), 4, object.get(), impulse, 9, &made), ZARN_EINVAL);
  w->attachment_free(w->context, 4, nullptr);
  ASSERT_EQ(product_course_actors_set(world.get(), nullptr), 0);
  EXPECT_EQ(w->attachment_create(w->context, in.get(), SCRIPT_ATTACH_UV_SCROLL, object.get(), uv, 13, &made),
            ZARN_ENODATA);
}

}  // namespace
