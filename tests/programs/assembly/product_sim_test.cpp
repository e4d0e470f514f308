// The product's gameplay modules and their simulation: the module the product's request
// makes keeps the product's simulation tables in its context, and the simulation's own
// callers reach the riders' player frame, frame order, input maps, contacts and pose
// timelines, the running game's engine bridge and the course's actor registry through them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "enginehost/bridge/engine_bridge.h"
#include "files/gamedata/game_data.h"
#include "game/actors/actor.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/race_session.h"
#include "game/loop/race_session_ops.h"
#include "game/loop/sim_neighbours.h"
#include "game/loop/sim_step.h"
#include "game/loop/sim_step_staging.h"
#include "game/rider/input/input_map.h"
#include "game/rider/input/packed_input.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/record/profile_slots.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/fixed_clock.h"
#include "host/runtime/native_actor.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/bridge_rig.h"
#include "tests/support/rider_builder.h"

namespace {

// A game module on this thread, current, and the gameplay module the product's request
// makes for it (its course load cannot begin: the loader's begin words are not built).
struct ProductSimRig {
  NativeActor* actor = nullptr;
  HostContext host{};
  GameLoop loop{};
  ModuleLinks links{};
  GameModule* game = nullptr;
  GameplayModuleRequest request{};
  GameplayModule* module = nullptr;
  int create_rc = -1;
  int course_word = 0;

  ProductSimRig() {
    EXPECT_EQ(product_assembly_install(), 0);
    int error = 0;
    native_actor_create(&actor, &error);
    host_context_init(&host, actor);
    loop.host = &host;
    loop.neighbours = &product_state()->game.neighbours;
    links.loop = &loop;
    game = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    game->created = 1;
    game->host = &host;
    game->links = &links;
    EXPECT_EQ(game_module_register(game), 0);
  }
  // The request the product makes now, and the module it creates.
  void create() {
    ASSERT_EQ(product_gameplay_request(game, &links, nullptr, &request), 0);
    create_rc = gameplay_module_create(&request, &module);
    ASSERT_NE(module, nullptr) << create_rc;
  }
  GameplayContext* context() { return &module->context; }
  ~ProductSimRig() {
    if (module != nullptr) {
      game->gameplay_process = nullptr;
      game->gameplay_context = nullptr;
      game->presentation = nullptr;
      loop.next = nullptr;
      free(module);
    }
    product_world_actors_bind(nullptr, nullptr);
    game_module_unregister(game);
    free(game);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
};

TEST(ProductSim, TheProductsGameplayModuleKeepsTheSimulationTables) {
  ProductSimRig rig;
  rig.create();
  const SimNeighbours* sim = product_sim_neighbours();
  EXPECT_EQ(rig.request.sim, sim);
  EXPECT_EQ(rig.request.module, rig.game);
  EXPECT_EQ(rig.request.links, &rig.links);
  EXPECT_EQ(rig.context()->sim_ops, sim);
  EXPECT_EQ(rig.game->gameplay_context, rig.context());
  // The replays' entries are the replay manager's, the scene's its view history and rider
  // snapshots.
  const SimNeighbours* unbuilt = sim_neighbours_unbuilt();
  EXPECT_NE(sim->replay, unbuilt->replay);
  EXPECT_NE(sim->scene, unbuilt->scene);
  EXPECT_NE(sim->scene->pose_sampling_offer, unbuilt->scene->pose_sampling_offer);
  EXPECT_NE(sim->scene->pose_snapshots_take, unbuilt->scene->pose_snapshots_take);
  // A gameplay without the scene's record: nothing to reset, no step covered.
  int32_t covered = 5;
  EXPECT_EQ(sim->scene->pose_sampling_reset(sim->scene->context, rig.context()), 0);
  EXPECT_EQ(sim->scene->pose_sampling_offer(sim->scene->context, rig.context(), 3, 0, 3, &covered), 0);
  EXPECT_EQ(covered, 0);
  EXPECT_NE(sim->riders, unbuilt->riders);
  EXPECT_NE(sim->bridge, unbuilt->bridge);
  EXPECT_NE(sim->world, unbuilt->world);
}

// Two human riders on the bridge's ports 0 and 1 with a map whose held jump reads button 0.
struct TwoRiders {
  InputMap map{};
  RiderHandle riders[2];
  InputPortBinding bindings[2] = {};
  uint8_t streams[2][64] = {};

  TwoRiders(RaceSession* s, EngineBridge* bridge) {
    std::string text;
    for (uint32_t a = 0; a <= ACTION_RESET_PATH; ++a)
      text += std::string(input_map_action_name(a)) + (a == ACTION_JUMP_HELD ? " = button0;\n" : " = 0;\n");
    EXPECT_TRUE(input_map_compile_text(&map, text.data(), text.size(), 0));
    for (uint32_t i = 0; i < 2; ++i) {
      riders[i] = rider_build(RIDER_KIND_HUMAN);
      Rider* r = riders[i].get();
      r->links.race_session = s;
      r->select.selection = (int32_t)i;
      bindings[i] = InputPortBinding{&map, nullptr, nullptr, bridge, i};
      r->select.port_binding = &bindings[i];
      r->driving.input.input_stream = streams[i];
      s->humans[s->human_count++] = r;
    }
  }
  ~TwoRiders() { input_map_free(&map); }
};

struct SimRace {
  ProductSimRig rig;
  BridgeRig bridge;
  EngineBridge* before = nullptr;
  ActorRegistryContext registry_context{};
  ActorRegistry registry{};
  int step_context = 0, module_step = 0;
  std::unique_ptr<TwoRiders> riders;

  explicit SimRace(bool world = true) {
    EXPECT_EQ(bridge_rig_open(&bridge), 0);
    EXPECT_EQ(bridge_rig_publish(&bridge, 1000000, 2000000, 0x1, 200, 1), 0);  // port 0 holds button 0
    uint32_t consumed = 0;
    EXPECT_EQ(engine_bridge_sample_step(bridge.bridge, &consumed), 0);
    before = product_state()->game.bridge.loop.bridge;
    product_state()->game.bridge.loop.bridge = bridge.bridge;
    rig.create();
    if (testing::Test::HasFatalFailure()) return;
    GameplayContext* ctx = rig.context();
    ctx->course = &rig.course_word;
    EXPECT_EQ(race_session_init(&ctx->session, ctx), 0);
    ctx->session.phase = ctx->session.phase_check = RACE_PHASE_PRERACE;
    registry_context = {rig.actor, &step_context, &module_step, nullptr};
    EXPECT_EQ(actor_registry_open(&registry, &registry_context), 0);
    if (world) {
      EXPECT_EQ(product_world_actors_bind(&rig.course_word, &registry), 0);
    }
    riders.reset(new TwoRiders(&ctx->session, bridge.bridge));
  }
  ~SimRace() {
    GameplayContext* ctx = rig.module != nullptr ? rig.context() : nullptr;
    if (ctx != nullptr && ctx->session.initialised) {
      RaceSession* s = &ctx->session;
      s->split_frame_active = 0;
      s->frame_owner = nullptr;
      StepResult out{};
      for (int i = 0; i < 8 && out.done == 0; ++i) sim_step_release(s, &ctx->sim, &out);
      EXPECT_EQ(out.done, 1u);
      memset(s->humans, 0, sizeof(s->humans));
      s->human_count = 0;
      race_session_release(s);
    }
    riders.reset();
    product_world_actors_bind(nullptr, nullptr);
    actor_registry_close(&registry);
    bridge_rig_close(&bridge);
    product_state()->game.bridge.loop.bridge = before;
  }
};

uint32_t first_rc(GameplayContext* ctx, int32_t* started) {
  int rc = 0;
  for (int i = 0; i < 8; ++i) {
    rc = sim_step_start(ctx, started);
    if (rc != ZARN_EBUSY && rc != ZARN_EAGAIN) break;
  }
  return (uint32_t)rc;
}

// A race's start over the product's tables: the bridge's binding is the one asked for, both
// riders are collected in frame order and valid, their contacts and pose timelines pass,
// and the player frame's split entry runs (and refuses: the session has no step context
// without the course's world holder and record).
TEST(ProductSim, ARaceStartReachesTheRidersTheBridgeAndThePlayerFrame) {
  SimRace race;
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  GameplayContext* ctx = race.rig.context();
  RaceSession* s = &ctx->session;
  const SimNeighbours* sim = ctx->sim_ops;
  Rider* riders[2] = {s->humans[0], s->humans[1]};
  int32_t bits = 0;
  ASSERT_EQ(sim_step_player_bits(sim, riders, 2, s->humans, 2, &bits), 0);
  EXPECT_EQ(bits, 1 | (2 << 3)) << "selections 0 and 1 in frame order";
  Rider* swapped[2] = {s->humans[1], s->humans[0]};
  ASSERT_EQ(sim_step_player_bits(sim, swapped, 2, s->humans, 2, &bits), 0);
  EXPECT_EQ(bits, 2 | (1 << 3));
  EXPECT_EQ(sim_step_player_bits(sim, riders, 2, swapped, 2, &bits), ZARN_NOT_NOW) << "a rider off its slot";
  uint64_t base = 0, token = 0;
  ASSERT_EQ(engine_bridge_query_binding(race.bridge.bridge, &base, &token), 0);
  // A binding other than the running game's is refused before any rider is read.
  ASSERT_EQ(sim_step_request_start(ctx, base, token + 1), 0);
  int32_t started = 0;
  EXPECT_EQ(first_rc(ctx, &started), (uint32_t)ZARN_NOT_NOW);
  EXPECT_EQ(ctx->sim.start_phase, 0u);
  ctx->sim = SimStepBlock{};
  ctx->sim.rate = 60;
  ASSERT_EQ(sim_step_request_start(ctx, base, token), 0);
  uint32_t rc = first_rc(ctx, &started);
  EXPECT_EQ(ctx->sim.start_phase, 1u) << "the riders, contacts and timelines passed";
  EXPECT_EQ(rc, (uint32_t)ZARN_ENODATA);
  EXPECT_EQ(started, 0);
  // The player frame's own error reached the failure record through frame_errors.
  int32_t player = 0, physics = 0;
  ASSERT_EQ(sim->riders->frame_errors(sim->riders->context, s, &player, &physics), 0);
  EXPECT_EQ((uint32_t)player, rc);
}

// The step clock's start inside the split frame's entry (the frame call on top of the
// engine thread's actor, as the player frame pushes it): the player frame's lock check
// passes, both riders are collected in frame order, and each bound port's record of the
// running bridge is staged and packed through the input maps.
TEST(ProductSim, TheClockStartStagesAndPacksTheBoundPorts) {
  SimRace race;
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  GameplayContext* ctx = race.rig.context();
  RaceSession* s = &ctx->session;
  const void* owner = &ctx->sim;
  int32_t started = 0;
  s->split_frame_active = 1;
  s->frame_owner = const_cast<void*>(owner);
  EXPECT_EQ(sim_step_clock_start(s, owner, &started), ZARN_EBUSY) << "no frame call holds the lock";
  NativeActorFrame frame{};
  ASSERT_EQ(native_actor_frame_push(race.rig.actor, &frame, s), 0);
  s->frame_call = &frame;
  int rc = sim_step_clock_start(s, owner, &started);
  s->frame_call = nullptr;
  EXPECT_EQ(native_actor_frame_pop(&frame), 0);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(started, 1);
  uint64_t base = 0, token = 0;
  ASSERT_EQ(engine_bridge_query_binding(race.bridge.bridge, &base, &token), 0);
  EXPECT_EQ(s->staging.base_time, base);
  EXPECT_EQ(s->staging.binding_token, token);
  const InputStagingRecord* rec = s->staging.input;
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->rider_count, 2u);
  EXPECT_EQ(rec->riders[0], s->humans[0]);
  EXPECT_EQ(rec->riders[1], s->humans[1]);
  const SimRiderOps* r = ctx->sim_ops->riders;
  uint64_t packed[2] = {};
  for (uint32_t i = 0; i < 2; ++i) {
    const SimRiderInput& in = rec->inputs[i];
    EXPECT_EQ(in.port, i);
    EXPECT_EQ(in.channel, race.bridge.bridge);
    ASSERT_NE(in.live, nullptr);
    InputPortBinding view = *in.binding;
    view.frame = in.frame;
    ASSERT_EQ(r->input_actions_pack(r->context, &view, 0, &packed[i]), 0);
  }
  EXPECT_NE(packed[0] & (1ull << 15), 0u) << "port 0 holds the jump";
  EXPECT_EQ(packed[1] & (1ull << 15), 0u);
  // The release closes the bridge's lease of the staged channel.
  StepResult out{};
  for (int i = 0; i < 8 && out.done == 0; ++i) sim_step_release(s, owner, &out);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, 0);
  EXPECT_EQ(s->staging.input, nullptr);
  // A binding without a map is refused by the input maps before any lease is taken.
  race.riders->bindings[1].map = nullptr;
  ASSERT_EQ(native_actor_frame_push(race.rig.actor, &frame, s), 0);
  s->frame_call = &frame;
  rc = sim_step_clock_start(s, owner, &started);
  s->frame_call = nullptr;
  EXPECT_EQ(native_actor_frame_pop(&frame), 0);
  EXPECT_EQ(rc, ZARN_ENODATA);
  EXPECT_EQ(s->staging.first_error, ZARN_ENODATA) << "latched for the step";
}

// A failed start is stopped: the player frame quiesces, no stepping period of the
// registry is left to close, and the start's error is the stop's.
TEST(ProductSim, TheStopQuiescesThePlayerFrame) {
  SimRace race;
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  GameplayContext* ctx = race.rig.context();
  const SimWorldOps* w = ctx->sim_ops->world;
  uint64_t base = 0, token = 0;
  ASSERT_EQ(engine_bridge_query_binding(race.bridge.bridge, &base, &token), 0);
  ASSERT_EQ(sim_step_request_start(ctx, base, token), 0);
  int32_t started = 0;
  ASSERT_EQ(first_rc(ctx, &started), (uint32_t)ZARN_ENODATA);
  StepResult out{};
  int stop = ZARN_EBUSY;
  for (int i = 0; i < 16 && out.done == 0 && (stop == 0 || stop == ZARN_EBUSY || stop == ZARN_EAGAIN); ++i)
    stop = sim_step_stop(ctx, &out);
  EXPECT_EQ(stop, 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, ZARN_ENODATA);
  SimWorldState st{};
  ASSERT_EQ(w->state(w->context, &race.registry, &st), 0);
  EXPECT_EQ(st.owner, nullptr);
  EXPECT_EQ(ctx->sim.start_phase, 0u);
  EXPECT_EQ(ctx->sim.first_error, 0);
}

// The game tick's half of a split frame is the player frame's: it refuses where the step's
// start does, and leaves no half marked.
TEST(ProductSim, TheTickHalfReachesThePlayerFrame) {
  SimRace race;
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  GameplayContext* ctx = race.rig.context();
  int32_t done = 0;
  EXPECT_EQ(sim_step_tick_half(ctx, &done), ZARN_ENODATA);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(ctx->sim.tick_half, 0u);
}

// The riders' model poses are reset through their pose timelines, a timeline two riders
// share once.
TEST(ProductSim, TheRidersModelPosesResetThroughTheirTimelines) {
  SimRace race;
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  RaceSession* s = &race.rig.context()->session;
  std::unique_ptr<PoseTimeline> shared(new PoseTimeline()), own(new PoseTimeline());
  s->humans[0]->visuals.pose_timeline = shared.get();
  s->humans[1]->visuals.pose_timeline = shared.get();
  ASSERT_EQ(sim_step_rider_models_reset(s, &race.rig.context()->sim), 0);
  EXPECT_EQ(shared->generation, 1u);
  s->humans[1]->visuals.pose_timeline = own.get();
  own->generation = UINT64_MAX;
  EXPECT_EQ(sim_step_rider_models_reset(s, &race.rig.context()->sim), ZARN_EOVERFLOW);
  EXPECT_EQ(shared->generation, 2u);
  s->humans[0]->visuals.pose_timeline = nullptr;
  s->humans[1]->visuals.pose_timeline = nullptr;
}

// Under the split frame's lock, the first due step after the clock's start reads the time
// from the bridge's clock and claims the step with the live frame the bridge published
// for its deadline. The rig's frames end milliseconds after the monotonic clock's origin,
// so the step is due however soon the test runs.
TEST(ProductSim, TheNextStepClaimsTheLiveFrameOfItsDeadline) {
  SimRace race;
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  GameplayContext* ctx = race.rig.context();
  RaceSession* s = &ctx->session;
  const void* owner = &ctx->sim;
  s->split_frame_active = 1;
  s->frame_owner = const_cast<void*>(owner);
  NativeActorFrame frame{};
  ASSERT_EQ(native_actor_frame_push(race.rig.actor, &frame, s), 0);
  s->frame_call = &frame;
  int32_t started = 0;
  int rc = sim_step_clock_start(s, owner, &started);
  uint64_t next = 0;
  if (rc == 0) rc = fixed_clock_next_deadline(&s->staging.clock, &next);
  uint64_t deadline = 0;
  int32_t ready = 0;
  int step = -1;
  if (rc == 0 && bridge_rig_publish(&race.bridge, 2000000, next, 0x1, 0, 2) == 0) {
    uint32_t consumed = 0;
    engine_bridge_sample_step(race.bridge.bridge, &consumed);
    step = sim_step_next(s, owner, &deadline, &ready);
  }
  s->frame_call = nullptr;
  EXPECT_EQ(native_actor_frame_pop(&frame), 0);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(step, 0);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(deadline, next);
  EXPECT_EQ(s->staging.claimed, 1u);
  EXPECT_EQ(s->staging.step_number, 1u);
  const InputStagingRecord* rec = s->staging.input;
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->staged_deadline, next);
  EXPECT_EQ(rec->channels[0].lease.kind, (uint32_t)INPUT_LEASE_NEXT);
  // The rider reads the staged frame of the claimed step.
  InputPortBinding got{};
  ASSERT_EQ(sim_step_rider_input_get(s, s->humans[0], next, &got), 0);
  EXPECT_EQ(got.port, 0u);
  EXPECT_EQ(got.frame, rec->inputs[0].live);
  EXPECT_EQ(sim_step_rider_input_get(s, s->humans[0], next + 1, &got), ZARN_EBUSY);
  s->staging.claimed = 0;
}

// A rider the player frame does not take stops the start before its contacts are checked.
TEST(ProductSim, AnInvalidRiderStopsTheStart) {
  SimRace race;
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  GameplayContext* ctx = race.rig.context();
  RaceSession* s = &ctx->session;
  s->humans[1]->links.race_session = nullptr;
  uint64_t base = 0, token = 0;
  ASSERT_EQ(engine_bridge_query_binding(race.bridge.bridge, &base, &token), 0);
  ASSERT_EQ(sim_step_request_start(ctx, base, token), 0);
  int32_t started = 0;
  EXPECT_EQ(first_rc(ctx, &started), (uint32_t)ZARN_ENODATA);
  EXPECT_EQ(ctx->sim.start_phase, 0u);
}

// Without the course's world-actors record the world table has no registry: the start and
// the step are refused as bad contexts, the world entries refuse the missing registry, and
// none answers as unbuilt.
TEST(ProductSim, WithoutTheCoursesWorldRecordTheWorldRefuses) {
  SimRace race(false);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  GameplayContext* ctx = race.rig.context();
  const SimWorldOps* w = ctx->sim_ops->world;
  EXPECT_EQ(w->registry(w->context, ctx), nullptr);
  int32_t started = 0;
  EXPECT_EQ(sim_step_start(ctx, &started), ZARN_EINVAL);
  int32_t stepped = 0;
  EXPECT_EQ(sim_step_run(ctx, &stepped), ZARN_EINVAL);
  SimWorldState st{};
  EXPECT_EQ(w->state(w->context, nullptr, &st), ZARN_EINVAL);
  EXPECT_EQ(w->stepping_begin(w->context, nullptr, &ctx->sim, 90), ZARN_EINVAL);
  int done = 0;
  EXPECT_EQ(w->world_step(w->context, nullptr, &ctx->sim, ctx, 'Z', &done), ZARN_EINVAL);
  SimActorReport report{};
  EXPECT_EQ(w->actor_report(w->context, nullptr, 0, &report), ZARN_ENODATA);
  // Bound for another course, the record is not this context's.
  int other = 0;
  ASSERT_EQ(product_world_actors_bind(&other, &race.registry), 0);
  EXPECT_EQ(w->registry(w->context, ctx), nullptr);
  ASSERT_EQ(product_world_actors_bind(&race.rig.course_word, &race.registry), 0);
  EXPECT_EQ(w->registry(w->context, ctx), &race.registry);
  ASSERT_EQ(w->state(w->context, &race.registry, &st), 0);
  EXPECT_EQ(st.owner, nullptr);
  EXPECT_EQ(st.count, 0u);
}

// The race table's selection slots read the game module's profile and session set-up as
// the request found them, through their own context: the rest of the table has none.
TEST(ProductSim, TheSelectionSlotsReadTheGameDatasProfile) {
  ProductSimRig rig;
  RiderProfileFixture f = rider_profile_build();
  f.player(1, {.port = 2, .flags = 0, .character = 3, .option = 0, .scheme = 1});
  f.player(2, {.port = -1});
  std::unique_ptr<GameDataService> data(new GameDataService());
  data->owner = platform_thread_identity();
  data->loaded = 1;
  data->profile = f.profile.get();
  data->session = f.session.get();
  rig.links.services.game_data = data.get();
  rig.create();
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  const RaceSessionOps* ops = rig.context()->race_ops;
  ASSERT_NE(ops, nullptr);
  void* slots = race_session_ops_slot_context(ops);
  ASSERT_NE(slots, nullptr);
  EXPECT_NE(slots, ops->context);
  int32_t v = -1;
  ASSERT_EQ(ops->profile_slot_pad(slots, 1, &v), 0);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(ops->profile_slot_scheme(slots, 1, &v), 0);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(ops->profile_slot_character(slots, 1, &v), 0);
  EXPECT_EQ(v, 3);
  ASSERT_EQ(ops->profile_slot_set_character(slots, 1, 5), 0);
  EXPECT_EQ(f.session->players[1].character, 5);
  EXPECT_EQ(f.session->players[1].port, -1) << "a new character clears the pad";
  ASSERT_EQ(ops->profile_slot_set_option(slots, 1, 7), 0);
  EXPECT_EQ(f.session->players[1].option, 7);
  ASSERT_EQ(ops->profile_player_kind(slots, 2, &v), 0);
  EXPECT_EQ(v, 2);
  // The race session's results publish asks the kind through the slots: a slot that is not
  // a career one publishes nothing.
  GameplayContext* ctx = rig.context();
  ctx->course = &rig.course_word;
  ASSERT_EQ(race_session_init(&ctx->session, ctx), 0);
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  EXPECT_EQ(race_session_rider_result_publish(&ctx->session, rig.game, 2, rider.get()), 0);
  // While the gameplay lives a new request changes nothing of what it took.
  data->loaded = 0;
  GameplayModuleRequest again{};
  EXPECT_EQ(product_gameplay_request(rig.game, &rig.links, nullptr, &again), ZARN_EBUSY);
  ASSERT_EQ(ops->profile_slot_scheme(slots, 1, &v), 0);
  EXPECT_EQ(v, 1);
  // A request made while the game data has no state leaves the slots without a profile.
  GameplayModule* module = rig.module;
  rig.game->gameplay_process = nullptr;
  rig.game->gameplay_context = nullptr;
  ASSERT_EQ(product_gameplay_request(rig.game, &rig.links, nullptr, &again), 0);
  rig.game->gameplay_process = &module->header;
  rig.game->gameplay_context = &module->context;
  EXPECT_EQ(ops->profile_slot_pad(slots, 1, &v), ZARN_EINVAL);
  EXPECT_EQ(race_session_rider_result_publish(&ctx->session, rig.game, 2, rider.get()), ZARN_EINVAL);
  EXPECT_EQ(race_session_release(&ctx->session), 0);
}

TEST(ProductSim, TheRequestRefusesMissingParts) {
  ProductSimRig rig;
  GameplayModuleRequest r{};
  EXPECT_EQ(product_gameplay_request(nullptr, &rig.links, nullptr, &r), ZARN_EINVAL);
  EXPECT_EQ(product_gameplay_request(rig.game, nullptr, nullptr, &r), ZARN_EINVAL);
  EXPECT_EQ(r.sim, nullptr);
  EXPECT_EQ(product_gameplay_request(rig.game, &rig.links, nullptr, nullptr), ZARN_EINVAL);
  int course = 0;
  EXPECT_EQ(product_world_actors_bind(nullptr, reinterpret_cast<ActorRegistry*>(&course)), ZARN_EINVAL);
  ActorRegistry a{}, b{};
  ASSERT_EQ(product_world_actors_bind(&course, &a), 0);
  EXPECT_EQ(product_world_actors_bind(&course, &b), ZARN_EBUSY);
  EXPECT_EQ(product_world_actors_bind(nullptr, nullptr), 0);
  EXPECT_EQ(product_world_actors_bind(&course, &b), 0);
}

}  // namespace
