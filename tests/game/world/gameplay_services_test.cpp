/*
 * Exercises the calls that work on a GameplayContext: the course id, the player and world borrow
 * counts, the course transport, the context's life from create to destroy, and the check a load
 * job makes on its worker. ServicesRig assembles a module, host and context by hand and installs a
 * table of logging callbacks for as long as it lives. Tests change one word or link, make a call,
 * and read the status, the context and the log. The life tests follow one order: create, bind,
 * leave, detach, destroy. StartingRig adds a real worker, because its check depends on the thread
 * and the job that ask.
 */
#include "game/world/gameplay_services.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <vector>

#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_session.h"
#include "game/world/course_sections.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "host/services/source_worker.h"
#include "host/runtime/timer_service.h"

namespace {

// A context of a module owned by this thread, with a course streaming record, and scripted
// service neighbours that log what the transport asks.
struct ServicesRig {
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  ModuleLinks links{};
  NativeActor* actor = nullptr;
  HostContext host{};
  std::unique_ptr<GameplayContext> ctx{new GameplayContext()};
  std::unique_ptr<CourseStreamingRecord> record = std::make_unique<CourseStreamingRecord>();
  // These lend their addresses to links of other types, which only need to be non-null. No object
  // of those types is there to be read.
  int data_word = 0, session_word = 0, course_word = 0;

  int32_t section0 = 1;
  // The last value, 3, is the event position that the begin callback is expected to receive.
  GameplayEventWords words{0, 4, 3};
  // The transport callback reports done once its running count reaches the needed number. The
  // count is not reset between transports, so a test that starts a second one clears it by hand.
  uint32_t transport_steps_needed = 1, transport_steps = 0;
  bool begin_done = true;
  int transition_code = 0;
  std::vector<int32_t> types, slots;
  std::vector<uint32_t> positions, lens_modes;
  uint32_t setups = 0, transitions = 0, ends = 0, destroyed = 0, contexts = 0;
  GameplayServiceOps ops{};
  const GameplayServiceOps* previous = nullptr;

  static ServicesRig* of(void* c) { return (ServicesRig*)c; }

  ServicesRig() {
    memset((void*)module.get(), 0, sizeof(GameModule));
    links.services.game_data = (GameDataService*)&data_word;
    module->links = &links;
    module->created = 1;
    int error = 0;
    native_actor_create(&actor, &error);
    host_context_init(&host, actor);
    module->host = &host;
    ctx->module = module.get();
    ctx->streaming = record.get();
    ctx->session_link = (RaceSession*)&session_word;
    ctx->course_link = &course_word;
    // A transport begin acts only in state 4; the idle case further down sets 1 and sees its
    // request dropped.
    ctx->current = 4;
    // The fatal ASSERT form returns from the function and cannot be used in a constructor, so the
    // rig uses EXPECT.
    EXPECT_EQ(gameplay_course_slots_open(ctx.get()), 0);
    // Filled by position: the context comes first, then the callbacks in member order, so a change
    // to GameplayServiceOps has to be matched here.
    ops = {this,
           [](void* c, GameplayContext*, uint32_t, int32_t* present) {
             *present = of(c)->section0;
             return 0;
           },
           [](void* c, GameplayContext*, GameplayEventWords* out) {
             *out = of(c)->words;
             return 0;
           },
           [](void* c, GameplayContext*, uint32_t) {
             of(c)->contexts++;
             return 0;
           },
           [](void* c, GameplayContext*, uint32_t*, StepResult* r) {
             // Counts before comparing: with two steps needed the first call gives 1 and is
             // unfinished, the second gives 2 and is done.
             r->done = ++of(c)->transport_steps >= of(c)->transport_steps_needed;
             return 0;
           },
           [](void*, GameplayContext*) { return 0; },
           [](void* c, GameplayContext*, int32_t type) {
             of(c)->types.push_back(type);
             return 0;
           },
           [](void* c, GameplayContext*, int32_t slot) {
             of(c)->slots.push_back(slot);
             return 0;
           },
           [](void* c, GameplayContext*) {
             of(c)->setups++;
             return 0;
           },
           [](void* c, GameplayContext*, uint32_t position, const void*, StepResult* r) {
             of(c)->positions.push_back(position);
             // With begin_done false this returns 0 and an unfinished result, the case the
             // transport has to turn into an error of its own.
             r->done = of(c)->begin_done;
             return 0;
           },
           [](void* c, GameplayContext*, const void*, StepResult* r) {
             of(c)->ends++;
             r->done = 1;
             return 0;
           },
           [](void* c, GameplayContext*, uint32_t, uint32_t) {
             of(c)->transitions++;
             return of(c)->transition_code;
           },
           [](void* c, GameplayContext*, void*) {
             of(c)->destroyed++;
             return 0;
           },
           [](void* c, LensBatch*, uint32_t mode) {
             of(c)->lens_modes.push_back(mode);
             return 0;
           }};
    // The table is shared by all contexts, so the one it replaces is kept for the destructor.
    previous = gameplay_service_ops_install(&ops);
  }
  ~ServicesRig() {
    // The installed table holds a pointer to this rig, so it has to go before the rig does. Rigs
    // in one scope are destroyed in reverse order, so each puts back the table of the one built
    // before it.
    gameplay_service_ops_install(previous);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
  GameplayContext* g() { return ctx.get(); }
};

TEST(GameplayServices, CourseIdIsWrittenAndCheckedAgainst23) {
  ServicesRig rig;
  // Opening the slots starts the row at 23, one past the last id that is accepted.
  EXPECT_EQ(rig.g()->course_slots.course_row, 23);
  struct Case {
    int32_t id;
    int rc;
  } cases[] = {{0, 0}, {22, 0}, {23, ZARN_ENOTSUP}, {40, ZARN_ENOTSUP}};
  for (const Case& c : cases) {
    rig.module->course_id = c.id;
    // No row uses -7, so the check below proves that the id is written even when it is refused: id
    // 23 gives ZARN_ENOTSUP and out is still 23.
    int32_t out = -7;
    EXPECT_EQ(gameplay_course_id_get(rig.g(), &out), c.rc) << c.id;
    EXPECT_EQ(out, c.id);
  }
  rig.section0 = 0;
  int32_t out;
  EXPECT_EQ(gameplay_course_id_get(rig.g(), &out), ZARN_ENODATA);
  // The section is still absent here, so ZARN_EINVAL rather than ZARN_ENODATA shows that the link
  // is checked first.
  rig.links.services.game_data = nullptr;
  EXPECT_EQ(gameplay_course_id_get(rig.g(), &out), ZARN_EINVAL);
  EXPECT_EQ(gameplay_course_id_get(nullptr, &out), ZARN_EINVAL);
}

TEST(GameplayServices, PlayerBorrowsAndTheParkedSurfaces) {
  ServicesRig rig;
  GameplayCourseSlots& s = rig.g()->course_slots;
  // With no borrow outstanding a return is refused, so the count cannot wrap below zero.
  EXPECT_EQ(gameplay_player_return(rig.g()), ZARN_EINVAL);
  ASSERT_EQ(gameplay_player_borrow(rig.g()), 0);
  ASSERT_EQ(gameplay_player_borrow(rig.g()), 0);
  s.parked_surfaces = malloc(16);
  // Two borrows are out. This return leaves one and the surfaces stay parked; the next brings the
  // count to zero, runs the destroy callback once and empties the slot.
  EXPECT_EQ(gameplay_player_return(rig.g()), 0);
  EXPECT_NE(s.parked_surfaces, nullptr) << "a rider still holds the context";
  EXPECT_EQ(rig.destroyed, 0u);
  EXPECT_EQ(gameplay_player_return(rig.g()), 0);
  EXPECT_EQ(s.parked_surfaces, nullptr);
  EXPECT_EQ(rig.destroyed, 1u);
  // A borrow at the maximum is refused, because adding one would wrap the count to 0 and make a
  // context in use look free.
  s.rider_borrows = UINT32_MAX;
  EXPECT_EQ(gameplay_player_borrow(rig.g()), ZARN_EOVERFLOW);
  s.rider_borrows = 0;
  // Once the players are released no new borrow is taken, and the refusal leaves the count alone.
  s.players_released = 1;
  EXPECT_EQ(gameplay_player_borrow(rig.g()), ZARN_EBUSY);
  EXPECT_EQ(s.rider_borrows, 0u);
  // Its slots were never opened, which is an invalid context and not a busy one.
  GameplayContext closed{};
  EXPECT_EQ(gameplay_player_borrow(&closed), ZARN_EINVAL);
}

TEST(GameplayServices, WorldBorrowsGoThroughTheHolder) {
  ServicesRig rig;
  EXPECT_EQ(gameplay_world_borrow(rig.g()), ZARN_EINVAL) << "no holder";
  std::unique_ptr<WorldHolder> holder = std::make_unique<WorldHolder>();
  rig.g()->course_slots.world = holder.get();
  EXPECT_EQ(gameplay_world_borrow(rig.g()), ZARN_EINVAL) << "the holder is not open";
  // The holder has to be open before it lends anything; bound and the render settings are filled
  // in along with it.
  holder->open = holder->bound = 1;
  holder->render_settings = (RenderSettings*)&rig.data_word;
  ASSERT_EQ(gameplay_world_borrow(rig.g()), 0);
  // One borrow is counted twice, in the holder's avalanche and in the context's world_borrows, and
  // the two have to move together.
  EXPECT_EQ(holder->avalanche, 1u);
  EXPECT_EQ(rig.g()->course_slots.world_borrows, 1u);
  // A closing holder takes no new borrow but still accepts a return, as otherwise its count could
  // never fall to zero.
  holder->closing = 1;
  EXPECT_EQ(gameplay_world_borrow(rig.g()), ZARN_EBUSY);
  EXPECT_EQ(rig.g()->course_slots.world_borrows, 1u);
  EXPECT_EQ(gameplay_world_return(rig.g()), 0);
  EXPECT_EQ(holder->avalanche, 0u);
  EXPECT_EQ(gameplay_world_return(rig.g()), ZARN_EINVAL);
}

// Each of these begins answers 0, the same as a successful one, so only the untouched state and
// the empty log show that nothing was started.
TEST(CourseTransport, KindOneOrATransportAreaDoesNothing) {
  ServicesRig rig;
  CourseTransport& t = rig.record->transport;
  EXPECT_EQ(course_transport_begin(rig.g(), 1), 0);
  // The area is set before the begin here, which stops it from starting at all. Set while a
  // transport is under way, area 15 changes the type and slot instead.
  for (int32_t area : {14, 15, 16}) {
    t.area = area;
    EXPECT_EQ(course_transport_begin(rig.g(), 3), 0) << area;
  }
  t.area = 0;
  rig.words.game_mode = 3;
  EXPECT_EQ(course_transport_begin(rig.g(), 3), 0);
  // Puts the other words back to the rig's values, so that the leading 1 is the one difference.
  rig.words = {1, 4, 3};
  EXPECT_EQ(course_transport_begin(rig.g(), 3), 0);
  EXPECT_EQ(t.state, 0u);
  EXPECT_EQ(rig.contexts, 0u);
  EXPECT_TRUE(rig.types.empty());
}

// Type and slot are separate mappings: kind 4 gives type 2 and slot 3, kind 5 gives type 3 and
// slot 2. Kinds 7 and 0 pick neither, yet still run the setup, the begin and the transition.
TEST(CourseTransport, KindsPickTypesAndSlots) {
  struct Case {
    uint32_t kind;
    std::vector<int32_t> types, slots;
  } cases[] = {{2, {0}, {0}}, {3, {1}, {1}}, {4, {2}, {3}}, {5, {3}, {2}}, {6, {5}, {4}}, {7, {}, {}}, {0, {}, {}}};
  for (const Case& c : cases) {
    ServicesRig rig;
    ASSERT_EQ(course_transport_begin(rig.g(), c.kind), 0) << c.kind;
    EXPECT_EQ(rig.types, c.types) << c.kind;
    EXPECT_EQ(rig.slots, c.slots) << c.kind;
    EXPECT_EQ(rig.setups, 1u);
    EXPECT_EQ(rig.positions, (std::vector<uint32_t>{3}));
    EXPECT_EQ(rig.transitions, 1u);
    EXPECT_EQ(rig.record->transport.state, 0u);
    // The finished begin is back in state 0 but keeps the event held; finish is what ends and
    // releases it.
    EXPECT_EQ(rig.record->transport.event_held, 1u);
    StepResult r;
    EXPECT_EQ(course_transport_finish(rig.g(), &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(rig.ends, 1u);
    EXPECT_EQ(rig.record->transport.event_held, 0u);
  }
}

TEST(CourseTransport, ResumesAndLatches) {
  ServicesRig rig;
  CourseTransport& t = rig.record->transport;
  // The session's step takes two calls; another kind meanwhile is refused.
  rig.transport_steps_needed = 2;
  EXPECT_EQ(course_transport_begin(rig.g(), 3), 0);
  // Begin answered 0 although the work is unfinished, so the state and not the status tells that
  // the transport is parked at 3.
  EXPECT_EQ(t.state, 3u);
  // This refusal is not latched: the next call with kind 3 carries on from where it was.
  EXPECT_EQ(course_transport_begin(rig.g(), 4), ZARN_EBUSY);
  // An unfinished begin latches 16, returned from then on.
  rig.begin_done = false;
  EXPECT_EQ(course_transport_begin(rig.g(), 3), ZARN_EBUSY);
  EXPECT_EQ(t.error, ZARN_EBUSY);
  EXPECT_EQ(t.state, 8u);
  EXPECT_EQ(course_transport_begin(rig.g(), 3), ZARN_EBUSY);
  // The last call answered from the stored error, so the begin callback still has only one entry.
  EXPECT_EQ(rig.positions.size(), 1u);
  StepResult r;
  // Finish itself succeeds and passes the latched code on in the result. It also returns the
  // transport to state 0, which lets the begin further down start afresh.
  EXPECT_EQ(course_transport_finish(rig.g(), &r), 0);
  EXPECT_EQ(r.error, ZARN_EBUSY);
  EXPECT_EQ(t.state, 0u);
  // The transport areas take type 4 and slot 12 once under way.
  rig.begin_done = true;
  rig.types.clear();
  rig.slots.clear();
  rig.transport_steps = 0;
  rig.transport_steps_needed = 2;
  EXPECT_EQ(course_transport_begin(rig.g(), 3), 0);
  // Changed between two steps of the same transport; without it kind 3 would have picked type 1
  // and slot 1.
  t.area = 15;
  EXPECT_EQ(course_transport_begin(rig.g(), 3), 0);
  EXPECT_EQ(rig.types, (std::vector<int32_t>{4}));
  EXPECT_EQ(rig.slots, (std::vector<int32_t>{12}));
}

TEST(CourseTransport, EventPositionAbove12And120WithoutFlowLinks) {
  ServicesRig rig;
  // One above the highest position allowed, 12. The refusal is latched and comes before the begin
  // callback is asked.
  rig.words.event_position = 13;
  EXPECT_EQ(course_transport_begin(rig.g(), 2), ZARN_ENOTSUP);
  EXPECT_EQ(rig.record->transport.error, ZARN_ENOTSUP);
  EXPECT_TRUE(rig.positions.empty());
  ServicesRig links;
  links.ctx->course_link = nullptr;
  EXPECT_EQ(course_transport_begin(links.g(), 2), ZARN_ENODATA);
  // Not in state 4: dropped.
  ServicesRig idle;
  idle.ctx->current = 1;
  EXPECT_EQ(course_transport_begin(idle.g(), 2), 0);
  EXPECT_EQ(idle.record->transport.state, 0u);
  EXPECT_TRUE(idle.types.empty());
}

TEST(GameplayServices, SectionRequestsNeedTheRecordAndWaitForTheInitialLoad) {
  ServicesRig rig;
  EXPECT_EQ(gameplay_course_sections_request(rig.g(), 3), ZARN_EINVAL) << "sections not set up";
  // Only this word changed, so ZARN_EBUSY shows that the initial load is looked at before the
  // sections are.
  rig.record->initial_load = 1;
  EXPECT_EQ(gameplay_course_sections_request(rig.g(), 3), ZARN_EBUSY);
  // Without the record the initial load cannot be read, so the answer is invalid and no longer
  // busy.
  rig.ctx->streaming = nullptr;
  EXPECT_EQ(gameplay_course_sections_request(rig.g(), 3), ZARN_EINVAL);
  StepResult r;
  EXPECT_EQ(gameplay_course_sections_close(rig.g(), &r), ZARN_EINVAL);
}

// Create wipes what a previous use left and writes the game flow's start values; it and
// the bind refuse an open or closed context as they should.
TEST(GameplayContextLife, CreateZeroesAndBindNeedsAnOpenContext) {
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  memset((void*)module.get(), 0, sizeof(GameModule));
  EXPECT_EQ(gameplay_context_bind(g.get(), module.get()), ZARN_EINVAL) << "not created";
  // Fills a few slots of a context that is not open, as leftovers for create to wipe. The
  // context's own address serves as a non-null value.
  g->view_set = g.get();
  g->course_slots.views[1] = (CameraView*)g.get();
  g->course_slots.rider_borrows = 3;
  EXPECT_EQ(gameplay_context_create(nullptr), ZARN_EINVAL);
  ASSERT_EQ(gameplay_context_create(g.get()), 0);
  EXPECT_EQ(g->view_set, nullptr);
  EXPECT_EQ(g->course_slots.views[1], nullptr);
  EXPECT_EQ(g->course_slots.rider_borrows, 0u);
  EXPECT_EQ(g->course_slots.course_row, 23);
  EXPECT_EQ(g->course_slots.open, 1u);
  EXPECT_EQ(g->pause_port, -1);
  EXPECT_EQ(g->results_sub_state, 2u);
  EXPECT_EQ(g->bound, 0u);
  // Create refuses an open context, so it cannot wipe one that is in use.
  EXPECT_EQ(gameplay_context_create(g.get()), ZARN_EBUSY);
  GameplayContext other{};
  module->presentation = &other;
  // A failed bind must not block a later one: the same call succeeds once presentation is null.
  EXPECT_EQ(gameplay_context_bind(g.get(), module.get()), ZARN_EBUSY) << "another gameplay is current";
  module->presentation = nullptr;
  EXPECT_EQ(gameplay_context_bind(g.get(), module.get()), 0);
  EXPECT_EQ(module->gameplay_context, g.get());
  EXPECT_EQ(g->bound, 1u);
}

// The rig's context bound to its module and being left.
void bind_leaving(ServicesRig& rig) {
  GameplayContext* g = rig.g();
  g->streaming = nullptr;
  g->session_link = nullptr;
  g->bound = 1;
  rig.module->gameplay_context = g;
  g->course_slots.leaving = 1;
}

TEST(GameplayContextLife, DetachWaitsForTheCourseAndUnlinksOnce) {
  struct Refusal {
    const char* what;
    void (*set)(GameplayContext*, GameModule*);
    int rc;
  } refusals[] = {
      {"not leaving", [](GameplayContext* g, GameModule*) { g->course_slots.leaving = 0; }, ZARN_EINVAL},
      {"not bound", [](GameplayContext* g, GameModule*) { g->bound = 0; }, ZARN_EINVAL},
      {"closed", [](GameplayContext* g, GameModule*) { g->course_slots.open = 0; }, ZARN_EINVAL},
      {"holder", [](GameplayContext* g, GameModule*) { g->course_slots.world = (WorldHolder*)g; }, ZARN_EBUSY},
      {"session", [](GameplayContext* g, GameModule*) { g->session_link = &g->session; }, ZARN_EBUSY},
      {"ui", [](GameplayContext* g, GameModule*) { g->ui_manager = g; }, ZARN_EBUSY},
      {"view set", [](GameplayContext* g, GameModule*) { g->view_set = g; }, ZARN_EBUSY},
      {"overlay", [](GameplayContext* g, GameModule*) { g->overlay_layer = g; }, ZARN_EBUSY},
      {"another's module", [](GameplayContext*, GameModule* m) { m->gameplay_context = (GameplayContext*)m; },
       ZARN_EINVAL},
  };
  for (const Refusal& r : refusals) {
    // A new rig for each row, so no row sees what another one changed.
    ServicesRig rig;
    bind_leaving(rig);
    r.set(rig.g(), rig.module.get());
    // Taken after the row's change, because the last row replaces this very link; a refused detach
    // must leave whatever it finds.
    GameplayContext* named = rig.module->gameplay_context;
    EXPECT_EQ(gameplay_context_detach(rig.g()), r.rc) << r.what;
    EXPECT_EQ(rig.module->gameplay_context, named) << r.what;
    EXPECT_EQ(rig.g()->course_slots.detached, 0u) << r.what;
  }
  ServicesRig rig;
  bind_leaving(rig);
  ASSERT_EQ(gameplay_context_detach(rig.g()), 0);
  EXPECT_EQ(rig.module->gameplay_context, nullptr);
  EXPECT_EQ(rig.g()->course_slots.detached, 1u);
  EXPECT_EQ(gameplay_context_detach(rig.g()), 0) << "repeated";
  // The context is already detached, so a module that names it once more contradicts that state
  // and the repeat is no longer answered with 0.
  rig.module->gameplay_context = rig.g();
  EXPECT_EQ(gameplay_context_detach(rig.g()), ZARN_EBUSY) << "the module names a context again";
}

// The rows carry no code because each of them has to answer ZARN_EBUSY. Only whether a slot is
// filled matters, so many of them hold the context's own address.
TEST(GameplayContextLife, DestroyWaitsForEverySlotThenUnbindsAndZeroes) {
  struct Refusal {
    const char* what;
    void (*set)(GameplayContext*);
  } refusals[] = {
      {"transition", [](GameplayContext* g) { g->transition_busy = 1; }},
      {"overlay closing", [](GameplayContext* g) { g->overlay_closing = 1; }},
      {"replay restore", [](GameplayContext* g) { g->replay_restore_hold[1] = 1; }},
      {"script host", [](GameplayContext* g) { g->script_host = (ScriptHost*)g; }},
      {"ui", [](GameplayContext* g) { g->ui_manager = g; }},
      {"holder", [](GameplayContext* g) { g->course_slots.world = (WorldHolder*)g; }},
      {"sky", [](GameplayContext* g) { g->course_slots.sky = (CourseSky*)g; }},
      {"parked surfaces", [](GameplayContext* g) { g->course_slots.parked_surfaces = g; }},
      {"rider borrow", [](GameplayContext* g) { g->course_slots.rider_borrows = 1; }},
      {"view 1", [](GameplayContext* g) { g->course_slots.views[1] = (CameraView*)g; }},
      {"loader", [](GameplayContext* g) { g->course_slots.loader = (GameplayLoaderLink*)g; }},
      {"streaming", [](GameplayContext* g) { g->streaming = g; }},
      {"slot job", [](GameplayContext* g) { g->slot_job = (SlotJob*)g; }},
  };
  for (const Refusal& r : refusals) {
    ServicesRig rig;
    bind_leaving(rig);
    r.set(rig.g());
    EXPECT_EQ(gameplay_context_destroy(rig.g()), ZARN_EBUSY) << r.what;
    // A refused destroy changes nothing: the context is still open and the module still names it,
    // so the caller can empty the slot and try again.
    EXPECT_EQ(rig.g()->course_slots.open, 1u) << r.what;
    EXPECT_EQ(rig.module->gameplay_context, rig.g()) << r.what;
  }
  EXPECT_EQ(gameplay_context_destroy(nullptr), ZARN_EINVAL);
  {
    // Bound, but the module names another context: refused, nothing changed.
    ServicesRig rig;
    bind_leaving(rig);
    GameplayContext other{};
    rig.module->gameplay_context = &other;
    EXPECT_EQ(gameplay_context_destroy(rig.g()), ZARN_EINVAL);
    rig.module->gameplay_context = rig.g();
    // The module's context link is right again, so this refusal comes from presentation alone.
    rig.module->presentation = &other;
    EXPECT_EQ(gameplay_context_destroy(rig.g()), ZARN_EINVAL);
    EXPECT_EQ(rig.g()->course_slots.open, 1u);
  }
  {
    // Detached: the module no longer names it.
    ServicesRig rig;
    bind_leaving(rig);
    ASSERT_EQ(gameplay_context_detach(rig.g()), 0);
    // Detach cleared the module's context link; presentation is set here to show that destroy
    // clears that one too.
    rig.module->presentation = rig.g();
    ASSERT_EQ(gameplay_context_destroy(rig.g()), 0);
    EXPECT_EQ(rig.module->presentation, nullptr);
    EXPECT_EQ(rig.g()->course_slots.open, 0u);
    EXPECT_EQ(rig.g()->module, nullptr);
    EXPECT_EQ(rig.g()->initialised, 0u) << "zeroed: it can be created again";
    EXPECT_EQ(gameplay_context_destroy(rig.g()), 0) << "not open";
    // The full circle: the zeroed context passes create's check that it is not open.
    EXPECT_EQ(gameplay_context_create(rig.g()), 0);
  }
}

// Each of these words is enough on its own. The contexts are neither created nor bound, so the
// answer depends on the words alone.
TEST(GameplayContextLife, BusyFollowsThePauseAndTransitionWords) {
  EXPECT_EQ(gameplay_context_busy(nullptr), 0);
  void (*sets[])(GameplayContext*) = {
      [](GameplayContext* g) { g->transition_busy = 1; }, [](GameplayContext* g) { g->overlay_closing = 1; },
      [](GameplayContext* g) { g->busy_word = 1; },       [](GameplayContext* g) { g->replay_hold[0] = 1; },
      [](GameplayContext* g) { g->replay_hold[1] = 1; },
  };
  for (auto set : sets) {
    std::unique_ptr<GameplayContext> g{new GameplayContext()};
    EXPECT_EQ(gameplay_context_busy(g.get()), 0);
    set(g.get());
    EXPECT_EQ(gameplay_context_busy(g.get()), 1);
  }
}

TEST(GameplayContextLife, FocusRecordsViewsAndExtras) {
  ServicesRig rig;
  GameplayContext* g = rig.g();
  // Both outputs start non-null, so the nulls below must have been written by the call.
  void* set = g;
  const uint32_t* replay = &rig.transport_steps;
  EXPECT_EQ(gameplay_focus_records_get(g, &set, &replay), 0);
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(replay, nullptr) << "neither record: both null";
  EXPECT_EQ(gameplay_focus_records_get(g, nullptr, &replay), ZARN_EINVAL);
  // The first word decides whether the manager is ready: 0 is refused and 2 is accepted.
  uint32_t manager[4] = {0, 0, 0, 0};
  g->replay_manager = manager;
  g->view_set = &rig.data_word;
  EXPECT_EQ(gameplay_focus_records_get(g, &set, &replay), ZARN_EINVAL) << "replay manager not ready";
  // The view set is there, but it is not handed out while the replay manager is unready: the
  // caller gets both records or an error.
  EXPECT_EQ(set, nullptr);
  manager[0] = 2;
  EXPECT_EQ(gameplay_focus_records_get(g, &set, &replay), 0);
  EXPECT_EQ(set, &rig.data_word);
  EXPECT_EQ(replay, manager);

  CameraView* v0 = (CameraView*)&rig.session_word;
  CameraView* v1 = (CameraView*)&rig.course_word;
  g->course_slots.views[0] = v0;
  g->course_slots.views[1] = v1;
  EXPECT_EQ(gameplay_view_get(g, 0), v0);
  EXPECT_EQ(gameplay_view_get(g, 1), v1);
  // Index 2 is past the two views and gives null instead of reading beyond them.
  EXPECT_EQ(gameplay_view_get(g, 2), nullptr);
  EXPECT_EQ(gameplay_view_extras_get(g), g->course_slots.view_extras);
  // The views are still stored, but once the slots are closed the lookups answer null and the
  // focus call refuses.
  g->course_slots.open = 0;
  EXPECT_EQ(gameplay_view_get(g, 0), nullptr);
  EXPECT_EQ(gameplay_view_extras_get(g), nullptr);
  EXPECT_EQ(gameplay_focus_records_get(g, &set, &replay), ZARN_EINVAL);
}

TEST(GameplayContextLife, LensViewModes) {
  ServicesRig rig;
  EXPECT_EQ(gameplay_lens_views_set(rig.g(), 1), ZARN_EINVAL) << "no batch";
  rig.g()->course_slots.lens = (LensBatch*)&rig.data_word;
  // Mode 3 is turned down before the callback, which is why the log below holds only 0, 1 and 2.
  EXPECT_EQ(gameplay_lens_views_set(rig.g(), 3), ZARN_EINVAL);
  for (uint32_t mode : {0u, 1u, 2u}) EXPECT_EQ(gameplay_lens_views_set(rig.g(), mode), 0);
  EXPECT_EQ(rig.lens_modes, (std::vector<uint32_t>{0, 1, 2}));
  // Removes the table altogether; the rig's destructor still puts the earlier one back.
  gameplay_service_ops_install(nullptr);
  EXPECT_EQ(gameplay_lens_views_set(rig.g(), 0), ZARN_ENOTSUP) << "the draw passes' batch is not landed";
}

// A job on a real worker asks the check about its own context, as the load steps do.
struct StartingJob {
  // Has to stay the first member, because the run function casts the SourceJob pointer back to the
  // whole StartingJob.
  SourceJob job = {};
  const GameplayContext* context = nullptr;
  // The check answers 0 or 1, so -1 left here means that the job never ran.
  int answer = -1;
};
void starting_job_run(SourceJob* job) {
  StartingJob* j = (StartingJob*)job;
  // Stored for the test's thread, which reads it after the worker has no current job.
  j->answer = gameplay_module_starting_check(j->context);
}
// The worker needs an accumulator with ops, but these tests have no steps to run.
void no_step(StepAccumulator*) {}
const StepAccumulatorOps kNoStep = {no_step};

struct StartingRig {
  ServicesRig rig;
  GameLoop loop{};
  TimerService* timers = nullptr;
  StepAccumulator accumulator{};
  SourceWorker* worker = nullptr;
  StartingJob job;
  GameplayLoaderLink loader{};

  StartingRig() {
    int error = 0;
    EXPECT_TRUE(timer_service_create(&timers, &error)) << error;
    accumulator.ops = &kNoStep;
    accumulator.steps_per_tick = 1.0f;
    EXPECT_TRUE(source_worker_create(&worker, timers, &accumulator, 60, &error)) << error;
    // The check finds the module's worker along module, links, loop and source, so all of these
    // are joined up here.
    loop.source = worker;
    rig.links.loop = &loop;
    job.job.run = starting_job_run;
    job.context = rig.g();
    // Filled by position as context, job, worker and retiring; the check wants the first three to
    // match and the last to be 0.
    loader = {rig.g(), &job.job, worker, 0};
    rig.g()->course_slots.loader = &loader;
  }
  ~StartingRig() {
    int error = 0;
    // The worker was created on the timer service, so it goes first.
    EXPECT_TRUE(source_worker_destroy(&worker, &error, nullptr)) << error;
    EXPECT_TRUE(timer_service_destroy(&timers, &error)) << error;
  }
  // Runs the job to its end (bounded generously) and gives its answer.
  int run() {
    job.answer = -1;
    int error = 0;
    EXPECT_TRUE(source_worker_submit(worker, &job.job, &error)) << error;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The job stays current until its events have been serviced from this thread, so the loop
    // alternates waiting and servicing.
    while (source_worker_current_job(worker) && std::chrono::steady_clock::now() < deadline) {
      EXPECT_TRUE(source_worker_wait_event(worker, &error)) << error;
      EXPECT_TRUE(source_worker_service_call(worker, &error)) << error;
    }
    return job.answer;
  }
};

TEST(GameplayContextLife, ModuleStartingCheckNeedsTheLoaderJobCurrentOnTheModulesWorker) {
  {
    StartingRig s;
    EXPECT_EQ(s.run(), 1);
    // The loader record is unchanged and still matches, but the question now comes from the test's
    // own thread and not from the job.
    EXPECT_EQ(gameplay_module_starting_check(s.rig.g()), 0) << "off the worker";
  }
  // Each row breaks one link of the chain that the first block proved complete. The loader's
  // address cast to another type is only a pointer that differs from the real one.
  struct Case {
    const char* what;
    void (*set)(StartingRig&);
  } cases[] = {
      {"no loader", [](StartingRig& s) { s.rig.g()->course_slots.loader = nullptr; }},
      {"loader of another context", [](StartingRig& s) { s.loader.context = nullptr; }},
      {"no job recorded", [](StartingRig& s) { s.loader.job = nullptr; }},
      {"another job recorded", [](StartingRig& s) { s.loader.job = (const SourceJob*)&s.loader; }},
      {"retiring", [](StartingRig& s) { s.loader.retiring = 1; }},
      {"another worker", [](StartingRig& s) { s.loader.worker = (SourceWorker*)&s.loader; }},
      {"no loading link", [](StartingRig& s) { s.rig.links.loop = nullptr; }},
  };
  for (const Case& c : cases) {
    StartingRig s;
    c.set(s);
    // Expecting 0 and not -1 also proves that the job ran: a broken link changes the answer, not
    // whether the worker accepts the job.
    EXPECT_EQ(s.run(), 0) << c.what;
  }
  EXPECT_EQ(gameplay_module_starting_check(nullptr), 0);
}

}  // namespace
