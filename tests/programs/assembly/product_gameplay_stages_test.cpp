// The gameplay module's stages the product answers itself and the race session's session,
// module, animation-request and world-object entries: each reads the record the product
// holds and not a lookalike, a refusal touches nothing, and a busy stage answers "not yet"
// and goes on once its owner is free.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "game/loop/event_setup.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "game/world/course_world.h"
#include "game/world/world_holder.h"
#include "gfx/renderer/screen_fades.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "audio/engine/bank/sound_bank_slots.h"
#include "script/host/script_host.h"

namespace {

const GameplayModuleNeighbours* module_table() {
  EXPECT_EQ(product_assembly_install(), 0);
  return &product_state()->gameplay_module;
}

int stage(GameplayModule* m, uint32_t s, int32_t* flag) {
  const GameplayModuleNeighbours* n = module_table();
  return n->stage_run(n->context, m, s, flag);
}

ModuleFade fade_of(const GameplayModule* m) {
  ModuleFade f;
  memcpy(&f, m->fade, sizeof f);
  return f;
}

// ---- the stages ----

// The stages the machine does in place answer 0 on a module that holds nothing, and the
// next-module flag is the loop's next process, not the module's own next-seen word.
TEST(ProductGameplayStages, InPlaceStagesAnswerAndNextModuleReadsTheLoop) {
  auto m = std::make_unique<GameplayModule>();
  for (uint32_t s : {GAMEPLAY_STAGE_ADMISSION, GAMEPLAY_STAGE_NEXT_MODULE, GAMEPLAY_STAGE_TIMER}) {
    int32_t flag = -1;
    EXPECT_EQ(stage(m.get(), s, &flag), 0) << s;
    EXPECT_EQ(flag, 0) << s;
  }
  ModuleLinks links = {};
  GameLoop loop = {};
  EngineProcess next = {};
  links.loop = &loop;
  m->links = &links;
  m->next_seen = 1;
  struct Case {
    EngineProcess* next;
    int32_t flag;
  } cases[] = {{nullptr, 0}, {&next, 1}};
  for (const Case& c : cases) {
    loop.next = c.next;
    int32_t flag = -1;
    ASSERT_EQ(stage(m.get(), GAMEPLAY_STAGE_NEXT_MODULE, &flag), 0);
    EXPECT_EQ(flag, c.flag);
  }
  EXPECT_EQ(m->next_seen, 1u) << "the machine sets its own word";
  EXPECT_EQ(stage(m.get(), GAMEPLAY_STAGE_TIMER, nullptr), ZARN_EINVAL);
  int32_t flag = 0;
  EXPECT_EQ(stage(nullptr, GAMEPLAY_STAGE_FADE, &flag), ZARN_EINVAL);
}

// The fade stage steps the module's own fade: covered it falls by 1/60 of its range per
// frame down to 0; fading out it rises.
TEST(ProductGameplayStages, FadeStepsTheModulesFade) {
  auto m = std::make_unique<GameplayModule>();
  ModuleFade f;
  module_fade_init(&f);
  memcpy(m->fade, &f, sizeof f);
  int32_t flag = 0;
  ASSERT_EQ(stage(m.get(), GAMEPLAY_STAGE_FADE, &flag), 0);
  ModuleFade stepped = f;
  module_fade_step(&stepped);
  EXPECT_EQ(fade_of(m.get()).value, stepped.value);
  EXPECT_LT(fade_of(m.get()).value, f.value);
  f = fade_of(m.get());
  f.fading_out = 1;
  memcpy(m->fade, &f, sizeof f);
  ASSERT_EQ(stage(m.get(), GAMEPLAY_STAGE_FADE, &flag), 0);
  EXPECT_GT(fade_of(m.get()).value, f.value);
  // A zeroed module's fade stays uncovered.
  auto z = std::make_unique<GameplayModule>();
  ASSERT_EQ(stage(z.get(), GAMEPLAY_STAGE_FADE, &flag), 0);
  EXPECT_EQ(fade_of(z.get()).value, 0.0f);
}

// The script stage publishes through the context's own host: none is 120; a host whose load
// service is busy answers 16 and keeps what waits; once free the stage goes on.
TEST(ProductGameplayStages, ScriptStagePublishesThroughTheContextsHost) {
  auto m = std::make_unique<GameplayModule>();
  int32_t flag = 0;
  EXPECT_EQ(stage(m.get(), GAMEPLAY_STAGE_SCRIPT, &flag), ZARN_ENODATA);
  auto host = std::make_unique<ScriptHost>();
  script_host_init(host.get());
  auto other = std::make_unique<ScriptHost>();
  script_host_init(other.get());
  other->load_busy = 1;
  other->filter.channel_mask = 1;  // the lookalike would answer busy
  m->context.script_host = host.get();
  EXPECT_EQ(stage(m.get(), GAMEPLAY_STAGE_SCRIPT, &flag), 0) << "nothing waits in the context's host";

  AnimBankSlots animation = {};
  SoundBankSlots sound = {};
  int32_t channel = SCRIPT_HOST_NO_CHANNEL;
  ScriptPackageQueue queue = {};
  host->package_animation = &animation;
  host->package_sound = &sound;
  host->current_channel = &channel;
  host->filter.channel_mask = 2;
  host->load_busy = 1;
  EXPECT_EQ(stage(m.get(), GAMEPLAY_STAGE_SCRIPT, &flag), ZARN_ENODATA) << "no package loader";
  host->loader = &queue;
  EXPECT_EQ(stage(m.get(), GAMEPLAY_STAGE_SCRIPT, &flag), ZARN_EBUSY);
  EXPECT_EQ(host->filter.channel_mask, 2u);
  EXPECT_EQ(host->load_busy, 1);
  host->load_busy = 0;
  host->filter.channel_mask = 0;
  EXPECT_EQ(stage(m.get(), GAMEPLAY_STAGE_SCRIPT, &flag), 0);
  host->loader = nullptr;
}

// Stages the product does not answer still go to the table it chained to.
TEST(ProductGameplayStages, OtherStagesKeepTheirEntries) {
  auto m = std::make_unique<GameplayModule>();
  int32_t flag = 0;
  EXPECT_EQ(stage(m.get(), 11, &flag), ZARN_ENOTSUP);
  EXPECT_EQ(stage(m.get(), GAMEPLAY_STAGE_VIBRATION, &flag), race_session_rumble_apply(&m->context.session));
}

// ---- the race session ----

const RaceSessionOps* race_table() {
  EXPECT_EQ(product_assembly_install(), 0);
  return gameplay_neighbours()->race;
}

struct CurrentModule {
  NativeActor* actor = nullptr;
  HostContext host = {};
  ModuleLinks links = {};
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<EventMode> mode{new EventMode()};
  std::unique_ptr<GameDataService> data{new GameDataService()};
  std::unique_ptr<ProfileState> profile{new ProfileState()};
  SessionState session = {};
  CurrentModule() {
    int error = 0;
    EXPECT_EQ(native_actor_create(&actor, &error), 1);
    host_context_init(&host, actor);
    module->created = 1;
    module->host = &host;
    module->links = &links;
    module->event_mode = mode.get();
    mode->setup_present = 1;
    links.services.game_data = data.get();
    data->owner = platform_thread_identity();
    data->loaded = 1;
    data->profile = profile.get();
    data->session = &session;
    session.event_setup = &mode->setup;
    EXPECT_EQ(game_module_register(module.get()), 0);
  }
  ~CurrentModule() {
    EXPECT_EQ(game_module_unregister(module.get()), 0);
    module->created = 0;
    module->links = nullptr;
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
};

// The player count and the single-player test are the session set-up's mode (2 seats two
// players); the module's own session byte is not read.
TEST(ProductRaceSession, SessionWordsAreTheSetUpsMode) {
  const RaceSessionOps* race = race_table();
  int32_t count = -1, single = -1;
  EXPECT_EQ(race->session_player_count(race->context, &count), ZARN_ENODATA) << "no current module";
  EXPECT_EQ(count, 0);
  CurrentModule c;
  c.module->session = 2;
  struct Case {
    uint8_t mode;
    int rc;
    int32_t count;
    int32_t single;
  } cases[] = {{0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 2, 0}, {3, ZARN_ENOTSUP, 0, 0}};
  for (const Case& k : cases) {
    c.mode->setup.mode = k.mode;
    EXPECT_EQ(race->session_player_count(race->context, &count), k.rc) << int(k.mode);
    EXPECT_EQ(count, k.count) << int(k.mode);
    EXPECT_EQ(race->session_single_player(race->context, &single), k.rc) << int(k.mode);
    EXPECT_EQ(single, k.single) << int(k.mode);
  }
  c.session.event_setup = nullptr;
  EXPECT_EQ(race->session_player_count(race->context, &count), ZARN_ENODATA);
  c.data->busy = 1;
  EXPECT_EQ(race->session_single_player(race->context, &single), ZARN_EBUSY);
  c.data->busy = 0;
  EXPECT_EQ(race->session_player_count(race->context, nullptr), ZARN_EINVAL);
}

// The module's words come from the module given: the opponents its event set-up chose, its
// second set-up byte, its blocks.
TEST(ProductRaceSession, ModuleWordsReadTheModuleGiven) {
  const RaceSessionOps* race = race_table();
  auto module = std::make_unique<GameModule>();
  auto lookalike = std::make_unique<GameModule>();
  EventMode mode = {};
  EventMode other = {};
  module->event_mode = &mode;
  lookalike->event_mode = &other;
  other.setup_present = 1;
  other.setup.extra = 4;
  lookalike->setup_second = 1;
  int32_t out = -1;
  EXPECT_EQ(race->module_opponent_count(race->context, module.get(), &out), ZARN_ENODATA) << "no set-up";
  mode.setup_present = 1;
  struct Case {
    int32_t extra;
    int rc;
    int32_t out;
  } cases[] = {{0, 0, 0}, {3, 0, 3}, {5, 0, 5}, {6, ZARN_ERANGE, 0}, {-1, ZARN_ERANGE, 0}};
  for (const Case& k : cases) {
    mode.setup.extra = k.extra;
    mode.setup.count = 2;
    EXPECT_EQ(race->module_opponent_count(race->context, module.get(), &out), k.rc) << k.extra;
    EXPECT_EQ(out, k.out) << k.extra;
  }
  EXPECT_EQ(race->module_opponent_count(race->context, nullptr, &out), ZARN_EINVAL);

  ASSERT_EQ(race->module_second_start_mode(race->context, module.get(), &out), 0);
  EXPECT_EQ(out, 0);
  module->setup_second = 1;
  ASSERT_EQ(race->module_second_start_mode(race->context, module.get(), &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(race->module_second_start_mode(race->context, nullptr, &out), ZARN_EINVAL);

  RaceModuleBlocks blocks = {};
  ASSERT_EQ(race->module_blocks(race->context, module.get(), &blocks), 0);
  EXPECT_EQ(blocks.gameplay, &module->paths);
  EXPECT_EQ(blocks.rider_defaults, nullptr) << "no gameplay course world";
  EXPECT_EQ(blocks.control_table, nullptr);
  EXPECT_EQ(blocks.timing, nullptr);
  auto g = std::make_unique<GameplayContext>();
  WorldHolder holder = {};
  CourseWorld world = {};
  int parameters = 0;
  world.parameter_record = &parameters;
  holder.stream.world.world = &world;
  g->course_slots.world = &holder;
  module->gameplay_context = g.get();
  ASSERT_EQ(race->module_blocks(race->context, module.get(), &blocks), 0);
  EXPECT_EQ(blocks.rider_defaults, &parameters);
  EXPECT_EQ(race->module_blocks(race->context, nullptr, &blocks), ZARN_EINVAL);
  EXPECT_EQ(blocks.gameplay, nullptr);
}

// An empty animation-bank request starts and releases at once; one naming files fails with
// the request's own 129 and leaves the record as it was.
TEST(ProductRaceSession, AnimationRequestIsEmptyOrRefused) {
  const RaceSessionOps* race = race_table();
  uint8_t request[616];
  memset(request, 0xA5, sizeof request);
  int32_t error = -1;
  const int file = 1;
  struct Case {
    const void* list;
    const void* archive;
    uint32_t count;
  } refused[] = {{&file, nullptr, 0}, {nullptr, &file, 0}, {nullptr, nullptr, 2}};
  for (const Case& k : refused) {
    EXPECT_EQ(race->anim_request_start(race->context, request, k.list, k.archive, k.count, &error), 6);
    EXPECT_EQ(error, ZARN_ENOTSUP);
    EXPECT_EQ(request[0], 0xA5);
  }
  EXPECT_EQ(race->anim_request_start(race->context, nullptr, nullptr, nullptr, 0, &error), 1);
  ASSERT_EQ(race->anim_request_start(race->context, request, nullptr, nullptr, 0, &error), 0);
  EXPECT_EQ(error, 0);
  uint32_t started = 0;
  memcpy(&started, request, sizeof started);
  EXPECT_EQ(started, 1u);
  StepResult r = {};
  ASSERT_EQ(race->anim_request_release(race->context, request, &r), 0);
  EXPECT_EQ(r.done, 1u);
  memcpy(&started, request, sizeof started);
  EXPECT_EQ(started, 0u);
  EXPECT_EQ(race->anim_request_release(race->context, nullptr, &r), ZARN_EINVAL);
}

// The PreRace start's world objects: the set is the session's only for the gameplay's own
// session and tracker; a gameplay whose actor world is not open holds none to clear.
TEST(ProductRaceSession, WorldObjectsBelongToTheGameplaysOwnSession) {
  const RaceSessionOps* race = race_table();
  auto g = std::make_unique<GameplayContext>();
  auto other = std::make_unique<GameplayContext>();
  RacePositionTracker tracker = {};
  RacePositionTracker stray = {};
  g->session.context = g.get();
  g->session.tracker = &tracker;
  other->session.context = g.get();
  other->session.tracker = &tracker;
  EXPECT_EQ(race->world_objects_owned(race->context, g.get(), &g->session, &tracker), 0);
  EXPECT_EQ(race->world_objects_owned(race->context, g.get(), &g->session, &stray), ZARN_ENODATA);
  EXPECT_EQ(race->world_objects_owned(race->context, g.get(), &other->session, &tracker), ZARN_ENODATA);
  EXPECT_EQ(race->world_objects_owned(race->context, other.get(), &g->session, &tracker), ZARN_ENODATA);
  EXPECT_EQ(race->world_objects_owned(race->context, nullptr, &g->session, &tracker), ZARN_EINVAL);
  EXPECT_EQ(race->world_objects_clear(race->context, g.get()), 0);
  EXPECT_EQ(race->world_objects_clear(race->context, nullptr), ZARN_EINVAL);
}

}  // namespace

namespace {

// The PreRace start of a real session over the product's table gets past its world-object
// test and clear: the phase becomes PreRace.
TEST(ProductRaceSession, PreRaceStartPassesTheWorldObjects) {
  ASSERT_EQ(product_assembly_install(), 0);
  auto g = std::make_unique<GameplayContext>();
  auto module = std::make_unique<GameModule>();
  ASSERT_EQ(gameplay_context_create(g.get()), 0);
  int course = 0;
  WorldHolder holder = {};
  g->course_slots.world = &holder;
  g->module = module.get();
  g->course = &course;
  g->race_ops = gameplay_neighbours()->race;
  ASSERT_EQ(race_session_init(&g->session, g.get()), 0);
  int owner = 0;
  int32_t is_owner = -1;
  const int rc = race_session_prerace_start(&g->session, module.get(), &owner, &is_owner);
  EXPECT_NE(rc, ZARN_ENODATA);
  EXPECT_NE(rc, ZARN_ENOTSUP);
  EXPECT_EQ(g->session.phase, (uint32_t)RACE_PHASE_PRERACE);
  StepResult r = {};
  if (is_owner) race_session_reset_commit(&g->session, &owner, &r);
  EXPECT_EQ(race_session_release(&g->session), 0);
}

}  // namespace
