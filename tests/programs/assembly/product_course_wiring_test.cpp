// The course phase record, run on the table the product installs, reaches the real script
// host and the real course script control.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/course_phase.h"
#include "game/loop/gameplay_load.h"
#include "game/world/menu_skin.h"
#include "game/rider/frame/course_tracking.h"
#include "game/worldjobs/world_jobs.h"
#include "game/loop/course_phase_neighbours.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/course_world.h"
#include "game/world/script_modules.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/course/course_script_control.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_sound_handler.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_value.h"

namespace {

// A game module holding a script host, with a gameplay context; the host is open, its
// slots are set up and its master table has one entry.
struct PhaseRig {
  // Both blocks come zeroed from calloc, so a pointer that the constructor does not set reads as
  // null. No C++ constructor or destructor runs for them, which is why the rig gives them back
  // with free.
  GameModule* module = (GameModule*)calloc(1, sizeof(GameModule));
  GameplayContext* context = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  ModuleLinks links{};
  ScriptHost host;
  CoursePhase record;
  PhaseRig() {
    // The product's tables go in before anything else, because the tests fetch their entries
    // through calls such as course_phase_neighbours() and expect the product's table there.
    EXPECT_EQ(product_assembly_install(), 0);
    EXPECT_EQ(platform_mutex_init(&module->mutex), 0);
    script_host_init(&host);
    // These three words are what the phase record's entries look at: a closed host or a master
    // count of 0 refuses the borrow, and slots that are not set up make the host read as not
    // ready. Tests clear one at a time to get each refusal.
    host.open = 1;
    host.slots_open = 1;
    host.master.count = 1;
    for (uint32_t i = 0; i < SCRIPT_HOST_SLOTS; ++i) host.slots.slots[i].host = &host;
    // The module keeps the addresses of the rig's own members, and the slots keep the host's, so a
    // rig must stay where it was built and not be copied or moved.
    module->links = &links;
    module->script_host = &host;
    context->module = module;
    course_phase_init(&record);
  }
  ~PhaseRig() {
    // The count was raised by hand in the constructor, so it goes back to zero before the host
    // member is destroyed.
    host.master.count = 0;
    // The mutex lives inside the module's block and has to be destroyed before that block is
    // freed. The links and the host are members, so they outlive this body and the module's
    // pointers to them stay good until the module is gone.
    platform_mutex_destroy(&module->mutex);
    free(context);
    free(module);
  }
};

// A course script control over an instance with no module rows, attached to the context.
struct ControlRig {
  ScriptInstance in = {};
  ScriptValueTable values = {};
  std::unique_ptr<CourseWorld> world{new CourseWorld()};
  WorldScriptModuleSet set = {};
  CourseScriptControl c = {};
  // Borrowed from a PhaseRig. The tests declare the control after that rig, so it is destroyed
  // first and can still detach from a context that has not been freed.
  GameplayContext* context;
  explicit ControlRig(GameplayContext* g) : context(g) {
    script_instance_reset(&in);
    in.initialised = 1;
    in.waiting_id = -1;
    // The module set reaches the world through this pointer, so a test that sets the world's
    // closed word changes what the script run sees.
    set.world = world.get();
    set.values = &values;
    c.instance = &in;
    c.modules = &set;
    c.values = &values;
    // Attaching comes last, once the instance, the modules and the values are linked, so the
    // context does not get a half-filled control.
    EXPECT_EQ(product_course_script_attach(g, &c), ZARN_OK);
  }
  ~ControlRig() {
    // The context holds a plain pointer to this rig's control. It is detached first, and only then
    // are the values cleared and the members destroyed, so no entry can reach them through the
    // context meanwhile.
    EXPECT_EQ(product_course_script_attach(context, nullptr), ZARN_OK);
    script_value_table_clear(&values);
  }
};

TEST(ProductCourseWiring, EveryRecordWithoutItsOwnTableTakesTheProductsAndTheDefaultKeepsItsOwn) {
  PhaseRig rig;
  const CoursePhaseNeighbours* n = course_phase_neighbours();
  const CoursePhaseNeighbours* d = course_phase_neighbours_default();
  ASSERT_NE(n, d);
  // Comparing addresses shows which table is installed and whose functions it holds without
  // running any of them. Equal entries were kept from the default table, and a differing one was
  // replaced by the product.
  EXPECT_EQ(n, &product_state()->course_phase);
  EXPECT_EQ(n->event_begin, d->event_begin) << "the game loop's own entries stay";
  EXPECT_EQ(n->run_on_owner, d->run_on_owner);
  EXPECT_NE(n->host_words, d->host_words);
}

TEST(ProductCourseWiring, TheRecordBorrowsAndReturnsTheModulesRealHost) {
  PhaseRig rig;
  struct Case {
    const char* name;
    int32_t open;
    uint32_t masters;
    uint32_t borrows;
    int want;
  };
  // The ready row has to stay last, because its borrow is left in place for the checks after the
  // loop. In the row before it the count is UINT32_MAX, where one more borrow would wrap to 0, so
  // it is refused instead.
  const Case cases[] = {
      {"closed host", 0, 1, 0, ZARN_ENODATA},
      {"no script table", 1, 0, 0, ZARN_ENODATA},
      {"borrow count full", 1, 1, UINT32_MAX, ZARN_EOVERFLOW},
      {"ready", 1, 1, 0, ZARN_OK},
  };
  for (const Case& k : cases) {
    rig.host.open = k.open;
    rig.host.master.count = k.masters;
    // The count is written afresh for each row, so the full count of the third row does not carry
    // over and the ready row goes from 0 to 1.
    rig.host.borrows = k.borrows;
    EXPECT_EQ(course_phase_borrow_host(rig.context, &rig.record), k.want) << k.name;
  }
  EXPECT_EQ(rig.record.host, &rig.host);
  EXPECT_EQ(rig.host.borrows, 1u) << "the host's own count went up";
  // A return undoes both halves of the borrow: the record's pointer is cleared and the host's
  // count goes from 1 back to 0.
  ASSERT_EQ(course_phase_return_host(rig.context, &rig.record), ZARN_OK);
  EXPECT_EQ(rig.record.host, nullptr);
  EXPECT_EQ(rig.host.borrows, 0u);
  // A count of zero on the host refuses the return.
  rig.record.host = &rig.host;
  EXPECT_EQ(course_phase_return_host(rig.context, &rig.record), ZARN_EINVAL);
  // This pointer was planted without a borrow, so it is cleared by hand and not through a return.
  rig.record.host = nullptr;
}

TEST(ProductCourseWiring, TheHostWordsAreTheHostsOwn) {
  PhaseRig rig;
  const CoursePhaseNeighbours* n = course_phase_neighbours();
  CoursePhaseHostWords w{};
  rig.host.borrows = 7;
  rig.host.active_slot.store(1);
  // The phases 3 and 1 differ on purpose. The player word comes out as 2, so it counts the slots
  // whose phase is not zero and does not copy a phase; with slot 1 back at 0 it reads 1 while slot
  // 0 is still in phase 3.
  rig.host.slots.slots[0].command_phase = 3;
  rig.host.slots.slots[1].command_phase = 1;
  ASSERT_EQ(n->host_words(n->context, &rig.host, &w), ZARN_OK);
  EXPECT_EQ(w.ready, 1u);
  EXPECT_EQ(w.has_script_table, 1u);
  EXPECT_EQ(w.borrow_count, 7u);
  EXPECT_EQ(w.active_player, 1);
  EXPECT_EQ(w.player_word, 2u) << "both players run commands";
  EXPECT_EQ(w.player_mode, 0u) << "no phase table: no refresh is asked for";
  // The host's marker for no active slot has to come out as player -1, since 0 and 1 are real
  // players.
  rig.host.active_slot.store(SCRIPT_HOST_NO_SLOT);
  rig.host.slots.slots[1].command_phase = 0;
  // The host's open word is still 1 here, so the ready word falling to 0 shows that it needs the
  // slots set up as well.
  rig.host.slots_open = 0;
  ASSERT_EQ(n->host_words(n->context, &rig.host, &w), ZARN_OK);
  EXPECT_EQ(w.active_player, -1);
  EXPECT_EQ(w.player_word, 1u);
  EXPECT_EQ(w.ready, 0u) << "slots not set up";
  EXPECT_EQ(n->host_words(n->context, nullptr, &w), ZARN_EINVAL);
}

// The host's statuses as the record reads them: its finished (5) is the record's 3, its
// paused (3) a playing command.
TEST(ProductCourseWiring, TheSlotStatusMapsTheHostsFinishedAndPausedCommands) {
  PhaseRig rig;
  const CoursePhaseNeighbours* n = course_phase_neighbours();
  ScriptHostSlot& s = rig.host.slots.slots[1];
  struct Case {
    const char* name;
    int32_t phase, pause, skip, result_word;
    int32_t want;
  };
  // The second and third rows differ only in the result word. With phase 3 and a skip countdown of
  // 1, a result word of -1 gives status 3 and a result word of 0 gives 4. In the last row a pause
  // count of 1 gives status 1.
  const Case cases[] = {
      {"idle", 0, 0, 0, 0, 0},
      {"finished", 3, 0, 1, -1, 3},
      {"at its end with a next command", 3, 0, 1, 0, 4},
      {"paused", 3, 1, 0, 0, 1},
  };
  for (const Case& k : cases) {
    s.command_phase = k.phase;
    s.pause_count = k.pause;
    s.skip_countdown = k.skip;
    s.result_word = k.result_word;
    // Starting from -1 keeps an entry that writes nothing from passing the idle row, whose
    // expected status is 0.
    int32_t status = -1;
    ASSERT_EQ(n->player_status(n->context, &rig.host, 1, &status), ZARN_OK) << k.name;
    EXPECT_EQ(status, k.want) << k.name;
  }
  int32_t status = -1;
  EXPECT_EQ(n->player_status(n->context, &rig.host, 2, &status), ZARN_EINVAL) << "players are slots 0 and 1";
  rig.host.slots_open = 0;
  // Player 0 is in range, so this refusal comes from the slots not being set up.
  EXPECT_EQ(n->player_status(n->context, &rig.host, 0, &status), ZARN_EINVAL);
}

// The end-of-event commands of one player go into slot 0's ring: its two sequence commands.
TEST(ProductCourseWiring, TheEndCommandsAndThePlayerStepReachTheHostsSlots) {
  PhaseRig rig;
  const CoursePhaseNeighbours* n = course_phase_neighbours();
  // The last argument is the number of players. One player puts kind 4 at position 0 and kind 5 at
  // position 1 of slot 0's ring; a count of 3 is refused below.
  ASSERT_EQ(n->queue_end_commands(n->context, &rig.host, 1), ZARN_OK);
  int32_t kind = -1;
  ASSERT_EQ(script_host_player_command_kind_get(&rig.host, 0, 0, &kind), ZARN_OK);
  EXPECT_EQ(kind, 4);
  ASSERT_EQ(script_host_player_command_kind_get(&rig.host, 0, 1, &kind), ZARN_OK);
  EXPECT_EQ(kind, 5);
  EXPECT_EQ(n->queue_end_commands(n->context, &rig.host, 3), ZARN_ENOTSUP);
  // The step lends the host the game data's state: none here.
  EXPECT_EQ(n->player_step(n->context, rig.context, &rig.host, 0, 0), ZARN_ENODATA);
  // The game data's state is missing here too, yet the code is ZARN_EINVAL and not ZARN_ENODATA,
  // so the player index is checked first.
  EXPECT_EQ(n->player_step(n->context, rig.context, &rig.host, 2, 0), ZARN_EINVAL);
  // Both words start at -1, so the zeros below show that a refused start still writes them.
  int32_t owned = -1, retry = -1;
  EXPECT_EQ(n->player_command_start(n->context, rig.context, &rig.host, 0, 0, 1, &owned, &retry), ZARN_ENODATA);
  EXPECT_EQ(owned, 0);
  EXPECT_EQ(retry, 0);
}

TEST(ProductCourseWiring, TheCourseScriptEntriesReachTheControlTheContextAttached) {
  PhaseRig rig;
  const CoursePhaseNeighbours* n = course_phase_neighbours();
  GameplayContext* g = rig.context;
  EXPECT_EQ(n->course_script_begin(n->context, g), ZARN_ENODATA) << "no control attached";
  EXPECT_EQ(n->course_script_run(n->context, g), ZARN_ENODATA);
  ControlRig control(g);
  CourseScriptControl& c = control.c;

  // Begin only starts the table rebuild and leaves the stage at 1. The end is refused as busy
  // until the build call below has finished it, so the order is begin, build, end.
  ASSERT_EQ(n->course_script_begin(n->context, g), ZARN_OK);
  EXPECT_EQ(c.table_stage, 1u);
  EXPECT_EQ(n->course_script_end(n->context, g), ZARN_EBUSY) << "the rebuild runs";
  ASSERT_EQ(course_script_tables_build(&c), ZARN_OK);
  // A mode other than zero is planted so that the end's reset to 0 can be seen.
  c.mode = 6;
  ASSERT_EQ(n->course_script_end(n->context, g), ZARN_OK);
  EXPECT_EQ(c.mode, 0);

  // The step is the record's own request; its flag says the request is the record's.
  StepResult r = {};
  int32_t word = -1;
  // The restart records its caller's address as the control's owner and answers with word 1.
  // Another address then gets ZARN_EBUSY and word 0, while the owner itself is still refused a
  // type outside the range.
  ASSERT_EQ(n->course_script_step(n->context, g, &rig.record, COURSE_SCRIPT_RESTART, &word, &r), ZARN_OK);
  EXPECT_EQ(word, 1);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(c.owner, &rig.record);
  int stranger = 0;
  EXPECT_EQ(n->course_script_step(n->context, g, &stranger, COURSE_SCRIPT_RESTART, &word, &r), ZARN_EBUSY);
  EXPECT_EQ(word, 0);
  EXPECT_EQ(n->course_script_step(n->context, g, &rig.record, 3, &word, &r), ZARN_EINVAL) << "types 0..2";
  // The finish names the same address that made the request, since the control tells its requests
  // apart by owner.
  ASSERT_EQ(course_script_restore_finish_for(&c, &rig.record), ZARN_OK);

  EXPECT_EQ(n->course_script_single_player_step(n->context, g, &rig.record), ZARN_OK);
  // The run dispatches the instance under the control's busy word.
  EXPECT_EQ(n->course_script_run(n->context, g), ZARN_OK);
  // The busy word has to be back at 0 after the run. Left at 1 it would refuse later runs and
  // single player steps, as the planted value below shows.
  EXPECT_EQ(c.busy, 0u);
  control.world->closed = 1;
  EXPECT_EQ(n->course_script_run(n->context, g), ZARN_EINVAL) << "the module set's world is closing";
  control.world->closed = 0;
  c.busy = 1;
  EXPECT_EQ(n->course_script_single_player_step(n->context, g, &rig.record), ZARN_EBUSY);
  EXPECT_EQ(n->course_script_run(n->context, g), ZARN_EBUSY);
  c.busy = 0;
}

// The end of an event begins the course script through the installed table, closes the
// replay control (none in this rig), then stops at the section check, whose game data this
// rig does not have.
TEST(ProductCourseWiring, TheEventsEndBeginsTheRealCourseScriptRun) {
  PhaseRig rig;
  ControlRig control(rig.context);
  // The record is put by hand into the state of a phase that is set up and about to end. No borrow
  // was made, so the pointer is simply cleared again afterwards and the host's count is not
  // touched.
  rig.record.host = &rig.host;
  rig.record.setup_state = COURSE_PHASE_SET_UP;
  rig.record.end_state = 0;
  // The record's own table: the course words are the world's, still unbuilt.
  CoursePhaseNeighbours own = *course_phase_neighbours();
  // Only this entry of the copied table is replaced. It reports an event that is not special and
  // has a script, so the end goes on to begin the course script.
  own.course_words = [](void*, GameplayContext*, uint32_t* special, uint32_t* has_script) {
    *special = 0;
    *has_script = 1;
    return 0;
  };
  // A table set on the record itself is used in place of the installed one, so the change reaches
  // this record alone and the product's table stays as it was.
  rig.record.neighbours = &own;
  EXPECT_EQ(course_phase_end(rig.context, &rig.record), ZARN_EINVAL);
  EXPECT_EQ(rig.record.end_state, 2u) << "the begin and the close ran";
  EXPECT_EQ(control.c.table_stage, 1u) << "the real control's rebuild started";
  rig.record.host = nullptr;
}

// A module registered as current on this thread, reaching the product's game neighbours
// through its loop.
struct ModuleRig {
  NativeActor* actor = nullptr;
  HostContext host = {};
  std::unique_ptr<GameModule> module{new GameModule{}};
  std::unique_ptr<ModuleLinks> links{new ModuleLinks{}};
  std::unique_ptr<EventMode> mode{new EventMode{}};
  GameLoop loop = {};
  bool registered = false;
  // This is a void method and not the constructor because the ASSERT macros return from the
  // function they stand in. A failed step leaves the later ones undone, and the destructor takes
  // back only what was reached.
  void start() {
    ASSERT_EQ(product_assembly_install(), 0);
    int error = 0;
    ASSERT_TRUE(native_actor_create(&actor, &error));
    host_context_init(&host, actor);
    // The loop points straight at the product's neighbour table, so the event mode calls made on
    // the module run the product's event entries.
    loop.neighbours = &product_state()->game.neighbours;
    links->loop = &loop;
    module->created = 1;
    module->host = &host;
    module->links = links.get();
    module->event_mode = mode.get();
    ASSERT_EQ(game_module_register(module.get()), 0);
    // Set only after the registration succeeded, so the destructor does not unregister a module
    // that was never registered.
    registered = true;
  }
  ~ModuleRig() {
    // The event mode's storage is released while the module is still registered. The module is
    // unregistered next, and the actor goes last because the host context was set up over it.
    event_mode_storage_release(mode.get());
    if (registered) {
      EXPECT_EQ(game_module_unregister(module.get()), 0);
    }
    int error = 0;
    if (actor) {
      EXPECT_TRUE(native_actor_destroy(&actor, &error));
    }
  }
};

TEST(ProductCourseWiring, TheModulesEventModeIsSetUpOnceAndRetiredUnlessAnEventHoldsIt) {
  ModuleRig rig;
  rig.start();
  const GameEventOps* e = product_state()->game.neighbours.events;
  EventMode* mode = rig.mode.get();
  EXPECT_EQ(e->event_mode_active(e->context, mode), 0);
  ASSERT_EQ(game_module_event_mode_reset(rig.module.get()), ZARN_OK);
  ASSERT_NE(mode->setup_record, nullptr);
  // The address is kept to show that a second reset finds the existing record and makes no new
  // one, and that a refused retire leaves it alone.
  EventRecord* record = mode->setup_record;
  EXPECT_EQ(record->position, -1);
  EXPECT_EQ(e->event_mode_active(e->context, mode), 1);
  ASSERT_EQ(game_module_event_mode_reset(rig.module.get()), ZARN_OK);
  EXPECT_EQ(mode->setup_record, record) << "a second start keeps the record";

  int owner = 0;
  // The lock's owner is written directly, without taking the lock, so it also has to be cleared by
  // hand before the retire can succeed.
  mode->lock.owner = &owner;
  EXPECT_EQ(game_module_event_mode_retire(rig.module.get()), ZARN_EBUSY) << "an event holds the mode";
  EXPECT_EQ(mode->setup_record, record);
  mode->lock.owner = nullptr;
  ASSERT_EQ(game_module_event_mode_retire(rig.module.get()), ZARN_OK);
  EXPECT_EQ(mode->setup_record, nullptr);
  EXPECT_EQ(e->event_mode_active(e->context, mode), 0);
  EXPECT_EQ(game_module_event_mode_retire(rig.module.get()), ZARN_OK) << "nothing left to retire";
  EXPECT_EQ(e->event_mode_reset(e->context, nullptr), ZARN_EINVAL);
}

// The players load's reset starts only once the presentation has reached its state 5 and
// the menu skin is closed.
TEST(ProductCourseWiring, TheResetWaitsForThePresentationAndTheMenuSkin) {
  PhaseRig rig;
  PlayersLoad players = {};
  players.context = rig.context;
  PresentationRecord presentation = {};
  MenuSkin skin = {};
  GameplayMenuSkin menu = {};
  menu.skin = &skin;
  const CourseOps* ops = course_ops();
  struct Case {
    const char* name;
    bool presentation;
    uint32_t state;
    bool menu;
    uint32_t closed;
    int want;
  };
  // A missing presentation or menu skin counts as nothing to wait for. The last row has both
  // present and both satisfied, so the two conditions are also tried together.
  const Case cases[] = {
      {"nothing open", false, 0, false, 0, ZARN_OK},
      {"presentation in state 4", true, 4, false, 0, ZARN_EBUSY},
      {"presentation in state 5", true, 5, false, 0, ZARN_OK},
      {"menu skin open", false, 0, true, 0, ZARN_EBUSY},
      {"menu skin closed", true, 5, true, 1, ZARN_OK},
  };
  for (const Case& k : cases) {
    presentation.state = k.state;
    skin.closed = k.closed;
    // A row without a presentation or a menu passes null here, and its state or closed value is
    // then not looked at.
    rig.context->presentation_record = k.presentation ? &presentation : nullptr;
    rig.context->course_slots.menu_skin = k.menu ? &menu : nullptr;
    int32_t done = 0;
    EXPECT_EQ(ops->reset_step(ops->context, &players, 0, &done), k.want) << k.name;
  }
  // The presentation and the menu are locals declared after the rig, so they are gone before its
  // destructor runs. The context must not keep their addresses.
  rig.context->presentation_record = nullptr;
  rig.context->course_slots.menu_skin = nullptr;
}

// The avalanche reload's source is the current module's course and its world name, once
// the module has its file service.
TEST(ProductCourseWiring, TheAvalancheReloadReadsTheCurrentModulesCourseWorld) {
  ModuleRig rig;
  rig.start();
  game_course_tables_defaults(&rig.module->course_tables);
  rig.module->course_id = 7;
  const WorldJobNeighbours* w = world_job_neighbours();
  // Both outputs start with values the entry would not give, so the null name after the refusal is
  // the entry's own write and not a leftover.
  uint32_t course = 99;
  const char* name = "stale";
  EXPECT_EQ(w->reload_source(w->context, &course, &name), ZARN_ENODATA) << "no file service";
  EXPECT_EQ(name, nullptr);
  int service_marker = 0;
  // Only the address of an int stands behind this pointer. It serves to show that a service is
  // present, must not be used as a real FileService, and is taken out again before the rig is torn
  // down.
  rig.links->services.file_service = reinterpret_cast<FileService*>(&service_marker);
  ASSERT_EQ(w->reload_source(w->context, &course, &name), ZARN_OK);
  EXPECT_EQ(course, 7u);
  EXPECT_STREQ(name, "course07");
  rig.module->course_id = 22;
  // A course without a world is still answered with ZARN_OK, so a caller has to check the name for
  // null as well as the code.
  ASSERT_EQ(w->reload_source(w->context, &course, &name), ZARN_OK);
  EXPECT_EQ(name, nullptr) << "no world for the last course: the job answers 120";
  rig.links->services.file_service = nullptr;
}

// The sound handler's course script is the context's open course instance with its modules.
TEST(ProductCourseWiring, TheSoundHandlerReadsTheCoursesOpenScriptInstance) {
  PhaseRig rig;
  const ScriptSoundNeighbours* n = script_sound_neighbours();
  ScriptInstance in = {};
  ScriptModuleSet set = {};
  in.modules = &set;
  ScriptInstance* got = nullptr;
  ScriptModuleSet* modules = nullptr;
  EXPECT_EQ(n->course_script(n->context, rig.context, &got, &modules), ZARN_ENODATA);
  // The pointer alone is not enough: the entry answers only when the open flag is set too, so an
  // instance that is still being set up is not handed out.
  rig.context->course_slots.script = &in;
  EXPECT_EQ(n->course_script(n->context, rig.context, &got, &modules), ZARN_ENODATA) << "not marked open";
  rig.context->course_slots.script_open = 1;
  ASSERT_EQ(n->course_script(n->context, rig.context, &got, &modules), ZARN_OK);
  EXPECT_EQ(got, &in);
  EXPECT_EQ(modules, &set);
  // The output still holds the instance from the call before, so the null checked next shows that
  // a refusal clears it.
  EXPECT_EQ(n->course_script(n->context, nullptr, &got, &modules), ZARN_EINVAL);
  EXPECT_EQ(got, nullptr);
  rig.context->course_slots.script = nullptr;
  rig.context->course_slots.script_open = 0;
}

// The players load's rider step is the race session's own load step.
TEST(ProductCourseWiring, ThePlayersLoadsRiderStepRunsTheSessionsLoad) {
  PhaseRig rig;
  int course_marker = 0;
  rig.context->course = &course_marker;
  ASSERT_EQ(race_session_init(&rig.context->session, rig.context), ZARN_OK);
  PlayersLoad players = {};
  players.context = rig.context;
  const CourseOps* ops = course_ops();
  // It starts at 1, so the 0 checked after the refusals shows that the step itself cleared it.
  int32_t done = 1;
  EXPECT_EQ(ops->riders_setup_step(ops->context, &players, &done), ZARN_EINVAL) << "no session linked";
  rig.context->session_link = &rig.context->session;
  EXPECT_EQ(ops->riders_setup_step(ops->context, &players, &done), ZARN_ENOTSUP) << "the load has not begun";
  // A reference into the session, so the words written here are the ones the load step reads.
  // State 1 marks the load as begun, the busy word then holds it, and an error stored in it comes
  // back as the step's code.
  RacePlayersLoadOp& op = rig.context->session.players_load;
  op.state = 1;
  op.busy = 1;
  EXPECT_EQ(ops->riders_setup_step(ops->context, &players, &done), ZARN_EBUSY);
  op.busy = 0;
  op.error = ZARN_EIO;
  EXPECT_EQ(ops->riders_setup_step(ops->context, &players, &done), ZARN_EIO) << "the load's latched error";
  EXPECT_EQ(done, 0);
  // The planted state is wiped before the session is released, so the release meets a load that
  // was never begun.
  op = RacePlayersLoadOp{};
  rig.context->session_link = nullptr;
  EXPECT_EQ(race_session_release(&rig.context->session), ZARN_OK);
  rig.context->course = nullptr;
}

// The course's filter load reaches the host's filter open, whose refusals come back as the
// record's code.
TEST(ProductCourseWiring, TheCourseFilterLoadAnswersWithTheHostsFilterOpen) {
  PhaseRig rig;
  const CoursePhaseNeighbours* n = course_phase_neighbours();
  char name[16] = "course03";
  int code = -1;
  rig.host.load_busy = 1;
  // Two results come back: the entry itself returns 0, and the host's answer is in the code. A
  // caller that looked only at the return value would miss each refusal below.
  EXPECT_EQ(n->course_filter_load(n->context, rig.context, &rig.host, name, &code), 0);
  EXPECT_EQ(code, ZARN_EBUSY) << "the host's load service is busy";
  // Each planted condition is removed before the next is set, so every code has a single cause.
  rig.host.load_busy = 0;
  rig.host.filter_error = ZARN_ENOMEM;
  EXPECT_EQ(n->course_filter_load(n->context, rig.context, &rig.host, name, &code), 0);
  EXPECT_EQ(code, ZARN_ENOMEM) << "the host's latched filter error";
  rig.host.filter_error = 0;
  // The host takes the open but its earlier loads are still closing: not done yet.
  int loader_marker = 0;
  rig.host.loader = reinterpret_cast<ScriptPackageQueue*>(&loader_marker);
  rig.host.load_busy2 = 1;
  EXPECT_EQ(n->course_filter_load(n->context, rig.context, &rig.host, name, &code), 0);
  EXPECT_EQ(code, ZARN_EBUSY) << "the previous loads still close";
  // The same code as for a busy load service, but here the host has taken the request and its
  // filter phase has moved to 1. The code alone does not tell the two apart.
  EXPECT_EQ(rig.host.filter.phase, 1);
  rig.host.loader = nullptr;
  rig.host.load_busy2 = 0;
  rig.host.filter.phase = 0;
  char unterminated[16];
  // All 16 bytes are filled and no terminating zero is left, so the entry has to stop at the end
  // of the buffer and refuse the name.
  memset(unterminated, 'a', sizeof unterminated);
  EXPECT_EQ(n->course_filter_load(n->context, rig.context, &rig.host, unterminated, &code), 0);
  EXPECT_EQ(code, ZARN_EINVAL);
  rig.host.open = 0;
  EXPECT_EQ(n->course_filter_load(n->context, rig.context, &rig.host, name, &code), 0);
  EXPECT_EQ(code, ZARN_EIO) << "a closed host";
}

// Course tracking's sound system is the module's own, null until game audio gives one.
TEST(ProductCourseWiring, CourseTrackingReadsTheModulesSoundSystem) {
  PhaseRig rig;
  const CourseTrackingOps* t = course_tracking_ops();
  EXPECT_EQ(t, &product_state()->course_tracking);
  RaceSession* session = &rig.context->session;
  // It starts with an address that is not null, so the null after the refusal is the entry's own
  // write.
  void* sound = &rig;
  EXPECT_EQ(t->module_sound(t->context, session, &sound), ZARN_ENODATA) << "no context";
  EXPECT_EQ(sound, nullptr);
  session->context = rig.context;
  // A module without a sound system answers ZARN_OK with a null pointer, unlike a session without
  // a context, which is refused. Callers have to test the pointer too.
  ASSERT_EQ(t->module_sound(t->context, session, &sound), ZARN_OK);
  EXPECT_EQ(sound, nullptr);
  int sound_marker = 0;
  // The marker's address is only compared, which shows that the entry passes on the module's
  // pointer unchanged.
  rig.links.sound_system = reinterpret_cast<AudioServices*>(&sound_marker);
  ASSERT_EQ(t->module_sound(t->context, session, &sound), ZARN_OK);
  EXPECT_EQ(sound, &sound_marker);
  rig.links.sound_system = nullptr;
  session->context = nullptr;
}

}  // namespace
