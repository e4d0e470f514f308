#include "game/world/gameplay_services.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/course_sections.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"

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
  int data_word = 0, session_word = 0, course_word = 0;

  int32_t section0 = 1;
  GameplayEventWords words{0, 4, 3};
  uint32_t transport_steps_needed = 1, transport_steps = 0;
  bool begin_done = true;
  int transition_code = 0;
  std::vector<int32_t> types, slots;
  std::vector<uint32_t> positions;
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
    ctx->current = 4;
    EXPECT_EQ(gameplay_course_slots_open(ctx.get()), 0);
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
           }};
    previous = gameplay_service_ops_install(&ops);
  }
  ~ServicesRig() {
    gameplay_service_ops_install(previous);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
  GameplayContext* g() { return ctx.get(); }
};

TEST(GameplayServices, CourseIdIsWrittenAndCheckedAgainst23) {
  ServicesRig rig;
  EXPECT_EQ(rig.g()->course_slots.course_row, 23);
  struct Case {
    int32_t id;
    int rc;
  } cases[] = {{0, 0}, {22, 0}, {23, ZARN_ENOTSUP}, {40, ZARN_ENOTSUP}};
  for (const Case& c : cases) {
    rig.module->course_id = c.id;
    int32_t out = -7;
    EXPECT_EQ(gameplay_course_id_get(rig.g(), &out), c.rc) << c.id;
    EXPECT_EQ(out, c.id);
  }
  rig.section0 = 0;
  int32_t out;
  EXPECT_EQ(gameplay_course_id_get(rig.g(), &out), ZARN_ENODATA);
  rig.links.services.game_data = nullptr;
  EXPECT_EQ(gameplay_course_id_get(rig.g(), &out), ZARN_EINVAL);
  EXPECT_EQ(gameplay_course_id_get(nullptr, &out), ZARN_EINVAL);
}

TEST(GameplayServices, PlayerBorrowsAndTheParkedSurfaces) {
  ServicesRig rig;
  GameplayCourseSlots& s = rig.g()->course_slots;
  EXPECT_EQ(gameplay_player_return(rig.g()), ZARN_EINVAL);
  ASSERT_EQ(gameplay_player_borrow(rig.g()), 0);
  ASSERT_EQ(gameplay_player_borrow(rig.g()), 0);
  s.parked_surfaces = malloc(16);
  EXPECT_EQ(gameplay_player_return(rig.g()), 0);
  EXPECT_NE(s.parked_surfaces, nullptr) << "a rider still holds the context";
  EXPECT_EQ(rig.destroyed, 0u);
  EXPECT_EQ(gameplay_player_return(rig.g()), 0);
  EXPECT_EQ(s.parked_surfaces, nullptr);
  EXPECT_EQ(rig.destroyed, 1u);
  s.rider_borrows = UINT32_MAX;
  EXPECT_EQ(gameplay_player_borrow(rig.g()), ZARN_EOVERFLOW);
  s.rider_borrows = 0;
  s.players_released = 1;
  EXPECT_EQ(gameplay_player_borrow(rig.g()), ZARN_EBUSY);
  EXPECT_EQ(s.rider_borrows, 0u);
  GameplayContext closed{};
  EXPECT_EQ(gameplay_player_borrow(&closed), ZARN_EINVAL);
}

TEST(GameplayServices, WorldBorrowsGoThroughTheHolder) {
  ServicesRig rig;
  EXPECT_EQ(gameplay_world_borrow(rig.g()), ZARN_EINVAL) << "no holder";
  std::unique_ptr<WorldHolder> holder = std::make_unique<WorldHolder>();
  rig.g()->course_slots.world = holder.get();
  EXPECT_EQ(gameplay_world_borrow(rig.g()), ZARN_EINVAL) << "the holder is not open";
  holder->open = holder->bound = 1;
  holder->render_settings = (RenderSettings*)&rig.data_word;
  ASSERT_EQ(gameplay_world_borrow(rig.g()), 0);
  EXPECT_EQ(holder->avalanche, 1u);
  EXPECT_EQ(rig.g()->course_slots.world_borrows, 1u);
  holder->closing = 1;
  EXPECT_EQ(gameplay_world_borrow(rig.g()), ZARN_EBUSY);
  EXPECT_EQ(rig.g()->course_slots.world_borrows, 1u);
  EXPECT_EQ(gameplay_world_return(rig.g()), 0);
  EXPECT_EQ(holder->avalanche, 0u);
  EXPECT_EQ(gameplay_world_return(rig.g()), ZARN_EINVAL);
}

TEST(CourseTransport, KindOneOrATransportAreaDoesNothing) {
  ServicesRig rig;
  CourseTransport& t = rig.record->transport;
  EXPECT_EQ(course_transport_begin(rig.g(), 1), 0);
  for (int32_t area : {14, 15, 16}) {
    t.area = area;
    EXPECT_EQ(course_transport_begin(rig.g(), 3), 0) << area;
  }
  t.area = 0;
  rig.words.game_mode = 3;
  EXPECT_EQ(course_transport_begin(rig.g(), 3), 0);
  rig.words = {1, 4, 3};
  EXPECT_EQ(course_transport_begin(rig.g(), 3), 0);
  EXPECT_EQ(t.state, 0u);
  EXPECT_EQ(rig.contexts, 0u);
  EXPECT_TRUE(rig.types.empty());
}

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
  EXPECT_EQ(t.state, 3u);
  EXPECT_EQ(course_transport_begin(rig.g(), 4), ZARN_EBUSY);
  // An unfinished begin latches 16, returned from then on.
  rig.begin_done = false;
  EXPECT_EQ(course_transport_begin(rig.g(), 3), ZARN_EBUSY);
  EXPECT_EQ(t.error, ZARN_EBUSY);
  EXPECT_EQ(t.state, 8u);
  EXPECT_EQ(course_transport_begin(rig.g(), 3), ZARN_EBUSY);
  EXPECT_EQ(rig.positions.size(), 1u);
  StepResult r;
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
  t.area = 15;
  EXPECT_EQ(course_transport_begin(rig.g(), 3), 0);
  EXPECT_EQ(rig.types, (std::vector<int32_t>{4}));
  EXPECT_EQ(rig.slots, (std::vector<int32_t>{12}));
}

TEST(CourseTransport, EventPositionAbove12And120WithoutFlowLinks) {
  ServicesRig rig;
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
  rig.record->initial_load = 1;
  EXPECT_EQ(gameplay_course_sections_request(rig.g(), 3), ZARN_EBUSY);
  rig.ctx->streaming = nullptr;
  EXPECT_EQ(gameplay_course_sections_request(rig.g(), 3), ZARN_EINVAL);
  StepResult r;
  EXPECT_EQ(gameplay_course_sections_close(rig.g(), &r), ZARN_EINVAL);
}

}  // namespace
