// The roster's neighbours the product fills, reached through rider creation and teardown
// over a real gameplay context, world holder and race session; the race session's rider,
// pose, game data and course entries; the script host's rider reads.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "audio/game/sound_system.h"
#include "files/gamedata/profile_state.h"
#include "game/course/course_types.h"
#include "game/loop/event_mode.h"
#include "game/loop/event_publish.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "game/rider/model/rider_effects.h"
#include "game/rider/body/race_tracker.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/input/input_map_set.h"
#include "game/rider/model/rider_anim.h"
#include "game/rider/record/profile_slots.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/world/gameplay_services.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "script/host/script_host.h"
#include "tests/programs/assembly/anim_rider.h"
#include "tests/support/ground_rig.h"
#include "tests/support/rider_builder.h"

namespace {

// A gameplay context as the course load leaves it: open, with its module, a bound world
// holder over render settings and a created race session; the replay manager's state word
// is the test's.
struct Gameplay {
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<WorldHolder> holder{new WorldHolder()};
  std::unique_ptr<RenderSettings> settings{new RenderSettings()};
  uint32_t replay[4] = {};
  // Audio services whose live record is not this state: the riders' sound link fails.
  std::unique_ptr<AudioServices> sound_system{new AudioServices()};
  std::unique_ptr<SoundSystem> sound_state{new SoundSystem()};
  int registry = 0;
  int course = 0;
  RiderCreateParams params = {};
  Gameplay() {
    EXPECT_EQ(product_assembly_install(), 0);
    EXPECT_EQ(gameplay_context_create(g.get()), 0);
    holder->open = 1;
    holder->bound = 1;
    holder->render_settings = settings.get();
    g->course_slots.world = holder.get();
    g->module = module.get();
    g->replay_manager = replay;
    g->course = &course;
    g->race_ops = gameplay_neighbours()->race;
    EXPECT_EQ(race_session_init(&g->session, g.get()), 0);
    sound_state->services = sound_system.get();
    params.gameplay = g.get();
    params.script_registry = &registry;
    params.sound_system = sound_system.get();
    params.sound_state = sound_state.get();
  }
  ~Gameplay() { race_session_release(&g->session); }
  uint32_t borrows() const { return g->course_slots.rider_borrows + holder->player + holder->avalanche; }
};

// The product's roster table with the sound system's and the replay manager's steps (not
// built) standing in, counting the replay manager's borrows.
uint32_t g_replay_borrows = 0;
struct SoundAndReplayStandIns {
  RiderRosterOps ops = *rider_roster_ops();
  const RiderRosterOps* before = nullptr;
  SoundAndReplayStandIns() {
    g_replay_borrows = 0;
    ops.sound_link_check = [](void*, void*, void*) { return 0; };
    ops.replay_borrow = [](void*, void*) {
      g_replay_borrows++;
      return 0;
    };
    ops.replay_return = [](void*, void*) {
      g_replay_borrows--;
      return 0;
    };
    ops.sound_request_finish = [](void*, Rider*, StepResult* out) {
      out->done = 1;
      return 0;
    };
    before = rider_roster_ops_install(&ops);
    // The control shutdown's scope and sound steps belong to the control's own neighbours.
    control.scope_release = [](void*, RiderControl*) { return 0; };
    control.scope_unbind_step = [](void*, RiderControl*, StepResult* out) {
      out->done = 1;
      return 0;
    };
    control.sound_request_finish = [](void*, void*, StepResult* out) {
      out->done = 1;
      return 0;
    };
    control_before = rider_control_ops_install(&control);
  }
  ~SoundAndReplayStandIns() {
    rider_roster_ops_install(before);
    rider_control_ops_install(control_before);
  }
  RiderControlOps control = *rider_control_ops();
  const RiderControlOps* control_before = nullptr;
};

TEST(ProductRoster, CreationStopsAtTheServicesUntilAReplayManagerIsOpen) {
  Gameplay p;
  const RiderRosterOps* ops = rider_roster_ops();
  EXPECT_NE(ops, rider_roster_ops_unbuilt());
  RiderRosterServices sv = {};
  ASSERT_EQ(ops->services(ops->context, p.g.get(), &sv), ZARN_ENODATA);
  // What exists is filled all the same.
  EXPECT_EQ(sv.module, p.module.get());
  EXPECT_EQ(sv.world_holder, p.holder.get());
  EXPECT_EQ(sv.render_settings, p.settings.get());
  EXPECT_EQ(sv.race_session, &p.g->session);
  EXPECT_EQ(sv.tracker, p.g->session.tracker);
  EXPECT_EQ(sv.replay_manager, nullptr);
  EXPECT_EQ(sv.loading, 0);

  Rider* human = nullptr;
  Rider* computer = nullptr;
  EXPECT_EQ(rider_create_human(&human, &p.params), ZARN_ENODATA);
  EXPECT_EQ(rider_create_computer(&computer, &p.params, 1, 1), ZARN_ENODATA);
  EXPECT_EQ(human, nullptr);
  EXPECT_EQ(computer, nullptr);
  EXPECT_EQ(p.borrows(), 0u);

  // An open replay manager completes the services; then creation checks the sound link: a
  // state that is not its services' live record is refused.
  p.replay[0] = 1;
  ASSERT_EQ(ops->services(ops->context, p.g.get(), &sv), 0);
  EXPECT_EQ(sv.replay_manager, p.replay);
  // The visual build's settings, not the bare effect block.
  const RiderVisualSettings* visuals = static_cast<const RiderVisualSettings*>(sv.effect_params);
  ASSERT_NE(visuals, nullptr);
  EXPECT_EQ(visuals->effects, rider_effect_params_shared());
  EXPECT_EQ(rider_create_human(&human, &p.params), ZARN_EINVAL);
  EXPECT_EQ(human, nullptr);
}

TEST(ProductRoster, EachMissingServiceAnswers120) {
  struct Case {
    const char* name;
    void (*spoil)(Gameplay&);
  } cases[] = {
      {"not open", [](Gameplay& p) { p.g->course_slots.open = 0; }},
      {"no module", [](Gameplay& p) { p.g->module = nullptr; }},
      {"no world holder", [](Gameplay& p) { p.g->course_slots.world = nullptr; }},
      {"no render settings", [](Gameplay& p) { p.holder->render_settings = nullptr; }},
      {"session not created", [](Gameplay& p) { p.g->session.initialised = 0; }},
      {"session failed", [](Gameplay& p) { p.g->session.init_error = ZARN_ENOMEM; }},
      {"replay manager not ready", [](Gameplay& p) { p.replay[0] = 0; }},
      {"no replay manager", [](Gameplay& p) { p.g->replay_manager = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gameplay p;
    p.replay[0] = 1;
    const RiderRosterOps* ops = rider_roster_ops();
    RiderRosterServices sv = {};
    ASSERT_EQ(ops->services(ops->context, p.g.get(), &sv), 0);
    c.spoil(p);
    EXPECT_EQ(ops->services(ops->context, p.g.get(), &sv), ZARN_ENODATA);
    p.g->session.initialised = 1;  // the release frees what the init took
    p.g->session.init_error = 0;
  }
}

// With the sound system and the replay manager standing in, a human and a computer rider
// take the gameplay's rider borrow and the holder's player borrow (not the avalanche's),
// stop at the owner request (no draw context yet), and their teardown gives all back.
TEST(ProductRoster, CreatedRidersTakeTheGameplayAndHolderBorrowsAndGiveThemBack) {
  Gameplay p;
  p.replay[0] = 1;
  SoundAndReplayStandIns stand_ins;
  Rider* human = nullptr;
  Rider* computer = nullptr;
  EXPECT_EQ(rider_create_human(&human, &p.params), ZARN_ENODATA);
  EXPECT_EQ(rider_create_computer(&computer, &p.params, 0, 1), ZARN_ENODATA);
  ASSERT_NE(human, nullptr);
  ASSERT_NE(computer, nullptr);
  EXPECT_EQ(human->life.error, ZARN_ENODATA);
  EXPECT_EQ(p.g->course_slots.rider_borrows, 2u);
  EXPECT_EQ(p.holder->player, 2u);
  EXPECT_EQ(p.holder->avalanche, 0u) << "a rider is the holder's player borrower";
  EXPECT_EQ(g_replay_borrows, 2u);

  StepResult out = {};
  int rc = 0;
  for (int i = 0; i < 50 && human; i++) rc = rider_destroy_request(&human, &out);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(human, nullptr);
  for (int i = 0; i < 50 && computer; i++) rc = rider_destroy_computer(&computer, &out);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(computer, nullptr);
  EXPECT_EQ(p.borrows(), 0u);
  EXPECT_EQ(g_replay_borrows, 0u);
}

TEST(ProductRoster, TheHolderBorrowFollowsTheHoldersRules) {
  Gameplay p;
  const RiderRosterOps* ops = rider_roster_ops();
  EXPECT_EQ(ops->world_return(ops->context, p.holder.get()), ZARN_EINVAL) << "none held";
  p.holder->closing = 1;
  EXPECT_EQ(ops->world_borrow(ops->context, p.holder.get()), ZARN_EBUSY);
  p.holder->closing = 0;
  p.holder->bound = 0;
  EXPECT_EQ(ops->world_borrow(ops->context, p.holder.get()), ZARN_EINVAL);
  EXPECT_EQ(ops->world_borrow(ops->context, nullptr), ZARN_EINVAL);
  p.g->course_slots.players_released = 1;
  EXPECT_EQ(ops->gameplay_borrow(ops->context, p.g.get()), ZARN_EBUSY);
  EXPECT_EQ(p.borrows(), 0u);
}

// A replay rider's flush empties the gameplay's replay source into the session's count.
TEST(ProductRoster, ReplayFlushEmptiesTheGameplaysSource) {
  Gameplay p;
  const RiderRosterOps* ops = rider_roster_ops();
  RiderHandle r = rider_build(RIDER_KIND_REPLAY);
  ReplaySourceNode nodes[2] = {};
  nodes[0].next = &nodes[1];
  ReplaySource source = {};
  source.head = &nodes[0];
  source.tail = &nodes[1].next;
  source.initial_tail = &source.head;
  source.session = &p.g->session;
  p.g->session_link = &p.g->session;
  EXPECT_EQ(ops->replay_flush(ops->context, p.g.get(), r.get()), ZARN_EINVAL) << "the gameplay has no source";
  p.g->replay_source = &source;
  ASSERT_EQ(ops->replay_flush(ops->context, p.g.get(), r.get()), 0);
  EXPECT_EQ(source.head, nullptr);
  EXPECT_EQ(source.consumed, 2u);
  EXPECT_EQ(p.g->session.replay_consumed, 2u);
  EXPECT_EQ(ops->replay_flush(ops->context, nullptr, r.get()), ZARN_EINVAL);
  p.g->replay_source = nullptr;
  p.g->session_link = nullptr;
}

// A rider goes only while its session runs no frame and no reset.
TEST(ProductRoster, SessionQuietRefusesWhileAFrameOrResetRuns) {
  Gameplay p;
  const RiderRosterOps* ops = rider_roster_ops();
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  EXPECT_EQ(ops->session_quiet(ops->context, p.g.get(), r.get()), 0) << "no session";
  r->links.race_session = &p.g->session;
  EXPECT_EQ(ops->session_quiet(ops->context, p.g.get(), r.get()), 0);
  int frame = 0;
  p.g->session.frame.frame_in_progress = &frame;
  EXPECT_EQ(ops->session_quiet(ops->context, p.g.get(), r.get()), ZARN_EBUSY);
  p.g->session.frame.frame_in_progress = nullptr;
  p.g->session.reset.stage = 2;
  EXPECT_EQ(ops->session_quiet(ops->context, p.g.get(), r.get()), ZARN_EBUSY);
  p.g->session.reset.stage = 0;
  EXPECT_EQ(ops->session_quiet(ops->context, p.g.get(), nullptr), ZARN_EINVAL);
}

TEST(ProductRoster, PoseInitClearsThePoseVectors) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderRosterOps* ops = rider_roster_ops();
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  for (RiderVec4& v : r->frame.pose) v.v[0] = v.v[3] = 7.0f;
  r->frame.air_up.v[0] = 3.0f;
  ASSERT_EQ(ops->pose_init(ops->context, r.get()), 0);
  for (const RiderVec4& v : r->frame.pose) {
    EXPECT_EQ(v.v[0], 0.0f);
    EXPECT_EQ(v.v[3], 0.0f);
  }
  EXPECT_EQ(r->frame.air_up.v[0], 3.0f) << "only the pose";
  EXPECT_EQ(ops->pose_init(ops->context, nullptr), ZARN_EINVAL);
}

// The course's class is the event tables' entry of the module's course.
TEST(ProductRoster, CourseClassReadsTheModulesCourse) {
  Gameplay p;
  const RiderRosterOps* ops = rider_roster_ops();
  EventMode mode = {};
  mode.events.course_class[5] = 2;
  mode.events.course_class[6] = 1;
  p.module->event_mode = &mode;
  p.module->course_id = 5;
  int course = 0;
  CourseModuleRecord* record = reinterpret_cast<CourseModuleRecord*>(p.module->course_record);
  record->initialised = 1;
  record->course = reinterpret_cast<Course*>(&course);
  int32_t cls = -1;
  // No game data service: its sections are missing.
  EXPECT_EQ(ops->course_class(ops->context, &p.g->session, nullptr, &cls), ZARN_ENODATA);
  EXPECT_EQ(ops->course_class(ops->context, nullptr, nullptr, &cls), ZARN_EINVAL);
  EXPECT_EQ(ops->course_class(ops->context, &p.g->session, nullptr, nullptr), ZARN_EINVAL);
  // Loaded game data of this thread with sections 0 and 3.
  GameDataService data = {};
  GameDataContext data_context = {};
  data.owner = platform_thread_identity();
  data.loaded = 1;
  data.active_context = &data_context;
  data.game_module = p.module.get();
  uint8_t section_bytes[2] = {1, 1};
  data.sections[0] = &section_bytes[0];
  EXPECT_EQ(ops->course_class(ops->context, &p.g->session, &data, &cls), ZARN_ENODATA) << "no section 3";
  data.sections[3] = &section_bytes[1];
  ASSERT_EQ(ops->course_class(ops->context, &p.g->session, &data, &cls), 0);
  EXPECT_EQ(cls, 2);
  // The computer rider's attribute row takes level 7 from class 2.
  RiderProfileFixture f = rider_profile_build();
  f.player(1, {.port = 1, .character = 4});
  RiderCreateParams params = {};
  params.profile = f.profile.get();
  params.session_state = f.session.get();
  RiderHandle computer = rider_build(RIDER_KIND_COMPUTER, params);
  computer->select.selection = 1;
  ASSERT_EQ(rider_computer_attributes_set(&p.g->session, computer.get(), &data), 0);
  EXPECT_EQ(f.session->loadout[0][4][0], 35);
  EXPECT_EQ(f.session->loadout[0][4][6], 35);
  p.module->course_id = 6;
  ASSERT_EQ(ops->course_class(ops->context, &p.g->session, &data, &cls), 0);
  EXPECT_EQ(cls, 1);
  p.module->course_id = 23;
  EXPECT_EQ(ops->course_class(ops->context, &p.g->session, &data, &cls), ZARN_ENODATA) << "no such course";
  p.module->course_id = 6;
  record->course = nullptr;
  EXPECT_EQ(ops->course_class(ops->context, &p.g->session, &data, &cls), ZARN_ENODATA) << "course not loaded";
  record->course = reinterpret_cast<Course*>(&course);
  data.sections[0] = nullptr;
  EXPECT_EQ(ops->course_class(ops->context, &p.g->session, &data, &cls), ZARN_ENODATA) << "no section 0";
  p.g->module = nullptr;
  EXPECT_EQ(ops->course_class(ops->context, &p.g->session, &data, &cls), ZARN_EINVAL);
  record->course = nullptr;
}

// The engine's actor from the module's host link and the loop's step rate.
TEST(ProductRoster, LoadWaitLinkReadsTheModulesHostAndLoop) {
  Gameplay p;
  const RiderRosterOps* ops = rider_roster_ops();
  NativeActor* actor = nullptr;
  int32_t rate = -1;
  EXPECT_EQ(ops->load_wait_link(ops->context, p.g.get(), &actor, &rate), ZARN_ENODATA) << "no links";
  ModuleLinks links = {};
  HostContext host = {};
  GameLoop loop = {};
  p.module->links = &links;
  links.host = &host;
  EXPECT_EQ(ops->load_wait_link(ops->context, p.g.get(), &actor, &rate), ZARN_ENODATA) << "no actor";
  int error = 0;
  ASSERT_EQ(native_actor_create(&host.actor, &error), 1);
  EXPECT_EQ(ops->load_wait_link(ops->context, p.g.get(), &actor, &rate), ZARN_ENODATA) << "no loop";
  EXPECT_EQ(actor, nullptr);
  links.loop = &loop;
  loop.step_rate = 90;
  p.module->created = 1;
  ASSERT_EQ(ops->load_wait_link(ops->context, p.g.get(), &actor, &rate), 0);
  EXPECT_EQ(actor, host.actor);
  EXPECT_EQ(rate, 90);
  p.module->created = 0;
  native_actor_destroy(&host.actor, &error);
}

// The session's attach puts the rider body's entry into the session's own tracker record:
// six at most, none twice, and the entry the body publishes its position through.
TEST(ProductRoster, TrackerAttachUsesTheSessionsTrackerRecord) {
  Gameplay p;
  const RaceSessionOps* race = gameplay_neighbours()->race;
  RacePositionTracker* tracker = p.g->session.tracker;
  ASSERT_NE(tracker, nullptr);
  std::unique_ptr<GroundRider> riders[7];
  for (auto& r : riders) r = ground_rider_build(0);
  for (int i = 0; i < 6; i++) {
    ASSERT_EQ(race->rider_position_tracker_attach(race->context, riders[i]->rider.get(), tracker), 0) << i;
  }
  const TrackerBlock* block = race_tracker_block(tracker);
  EXPECT_EQ(block->query.count, 6u);
  EXPECT_EQ(block->query.entries[0].record, riders[0]->body->tracker_entry);
  EXPECT_EQ(race->rider_position_tracker_attach(race->context, riders[0]->rider.get(), tracker), ZARN_EINVAL)
      << "held";
  EXPECT_EQ(race->rider_position_tracker_attach(race->context, riders[6]->rider.get(), tracker), ZARN_ENOSPC);
  riders[2]->body->position[0] = 42.0f;
  rider_position_publish(riders[2]->body.get());
  EXPECT_EQ(block->query.entries[2].record->position[0], 42.0f);
  EXPECT_EQ(block->query.entries[2].record->fresh, 1u);
  EXPECT_EQ(tracker->leader, -1) << "the session's own words stay";
  for (int i = 0; i < 6; i++) EXPECT_EQ(rider_race_tracker_detach(riders[i]->body.get(), tracker), 0);
  EXPECT_EQ(block->query.count, 0u);
}

// A human rider's port bind stops at the module's refusal word before the slot checks.
TEST(ProductRoster, PortBindAsksTheModulesRefusalWord) {
  Gameplay p;
  p.replay[0] = 1;
  const RiderRosterOps* ops = rider_roster_ops();
  EXPECT_EQ(ops->bindings_refused(ops->context, p.module.get()), 0);
  EXPECT_EQ(ops->bindings_refused(ops->context, nullptr), ZARN_ENODATA);
  RiderCreateParams params = {};
  params.gameplay = p.g.get();
  RiderHandle r = rider_build(RIDER_KIND_HUMAN, params);
  InputMapSet set = {};
  p.module->bindings_refused = 1;
  EXPECT_EQ(ops->bindings_refused(ops->context, p.module.get()), 1);
  EXPECT_EQ(rider_port_bind(r.get(), &set, 0, 0), ZARN_ENOTSUP);
  p.module->bindings_refused = 0;
  EXPECT_EQ(rider_port_bind(r.get(), &set, 0, 0), ZARN_EINVAL) << "on to the selection check";
}

// ---- the race session ---------------------------------------------------------------------------

TEST(ProductRoster, RaceSessionRiderEntriesReachTheRidersRecords) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RaceSessionOps* race = gameplay_neighbours()->race;
  ASSERT_NE(race, nullptr);
  std::unique_ptr<GroundRider> gr = ground_rider_build(0);
  RiderPairEntry* table = nullptr;
  ASSERT_EQ(race->rider_pair_table(race->context, gr->rider.get(), &table), 0);
  EXPECT_EQ(table, &gr->rider->nearby.pair[0]);
  RiderHandle bare = rider_build(RIDER_KIND_HUMAN);
  EXPECT_EQ(race->rider_pair_table(race->context, bare.get(), &table), ZARN_EINVAL);
  EXPECT_EQ(table, nullptr);

  // The model's publish: refused for a model without a pose, with its error.
  int32_t error = -1;
  EXPECT_EQ(race->model_instance_publish_pose(race->context, nullptr, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  ModelInstance* instance = nullptr;
  ASSERT_TRUE(model_instance_create(&instance));
  error = -1;
  const int accepted = race->model_instance_publish_pose(race->context, instance, &error);
  EXPECT_EQ(accepted, model_instance_publish_pose(instance) ? 1 : 0);
  if (!accepted) {
    EXPECT_EQ(error, (int32_t)instance->last_pose_error);
  }
  model_instance_release(&instance, nullptr);

  // Pose apply and the idle play need the rider's model and player.
  EXPECT_EQ(race->rider_pose_apply(race->context, bare.get()), ZARN_EINVAL);
  EXPECT_EQ(race->rider_pose_apply(race->context, gr->rider.get()), ZARN_ENODATA);
  EXPECT_EQ(race->anim_player_play_idle(race->context, gr->rider.get(), &gr->step, 0.5f), ZARN_EINVAL);
}

// The roster's pose reset plays the idle group on the rider's player with the step's
// clips and sets (the rider's own) and the module's random.
TEST(ProductRoster, IdlePlayStartsTheIdleGroupsClip) {
  AnimRider ar;
  ar.index[RIDER_ANIM_IDLE] = {0, 1};
  const RaceSessionOps* race = gameplay_neighbours()->race;
  Gameplay p;
  RiderStepContext step = {};
  step.context = p.g.get();
  step.session = &p.g->session;
  ASSERT_EQ(race->anim_player_play_idle(race->context, ar.rider.get(), &step, 1.0f), 0);
  EXPECT_EQ(ar.rider->skeleton.anim.clip, kBodyClip);
  EXPECT_EQ(race->anim_player_play_idle(race->context, ar.rider.get(), nullptr, 1.0f), ZARN_EINVAL);
  ar.index[RIDER_ANIM_IDLE] = {0, 0};
  EXPECT_EQ(race->anim_player_play_idle(race->context, ar.rider.get(), &step, 1.0f), 33) << "no idle clip";
}

// The roster's pose reset lays the rider body's pose onto the model of its pose timeline,
// with the default constants for a rider whose own context has none.
TEST(ProductRoster, PoseApplyPosesThePoseTimelinesModel) {
  AnimRider a;
  const RaceSessionOps* race = gameplay_neighbours()->race;
  ModelInstance* instance = nullptr;
  ASSERT_TRUE(model_instance_create(&instance));
  ASSERT_TRUE(model_instance_nodes_create(instance, 3, 0));
  PoseTimeline timeline = {};
  timeline.instance = instance;
  EXPECT_EQ(race->rider_pose_apply(race->context, a.rider.get()), ZARN_ENODATA) << "no pose timeline";
  a.rider->visuals.pose_timeline = &timeline;
  int spheres = 0;
  a.body->sphere_binding = &spheres;
  a.body->root_bone = 0;
  a.body->link_bone = 3;
  a.body->orientation[3] = 1.0f;
  a.load_reset();
  RiderBodyOps body_ops = *rider_body_ops();
  body_ops.spheres_pose = [](void*, RiderBody*, ModelInstance*) { return 0; };
  const RiderBodyOps* body_before = rider_body_ops_install(&body_ops);
  ASSERT_TRUE(a.rig.start(kBodyId, kBodyClip));
  ASSERT_EQ(a.c.own_context, nullptr);
  EXPECT_EQ(race->rider_pose_apply(race->context, a.rider.get()), 120) << "the body's bone is not the model's";
  a.body->link_bone = 1;
  EXPECT_EQ(race->rider_pose_apply(race->context, a.rider.get()), 0);
  a.rider->visuals.pose_timeline = nullptr;
  rider_body_ops_install(body_before);
  model_instance_free(instance);
}

TEST(ProductRoster, GameDataEntriesAnswer120WithoutTheModulesService) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RaceSessionOps* race = gameplay_neighbours()->race;
  ASSERT_EQ(game_module_current_get(), nullptr);
  int32_t have = 7;
  EXPECT_EQ(race->game_data_has_section(race->context, 0, &have), ZARN_ENODATA);
  EXPECT_EQ(have, 0);
  int error = 0;
  EXPECT_EQ(race->game_data_apply_event_setup(race->context, &error), 0);
  EXPECT_EQ(error, ZARN_ENODATA);
  error = 0;
  EXPECT_EQ(race->game_data_store_players(race->context, &error), 0);
  EXPECT_EQ(error, ZARN_ENODATA);
}

// The current game module, owned by this thread, over a gameplay, with its game data
// service's profile.
struct CurrentModule {
  NativeActor* actor = nullptr;
  HostContext host = {};
  ModuleLinks links = {};
  std::unique_ptr<GameDataService> data{new GameDataService()};
  GameModule* module;
  explicit CurrentModule(GameModule* m, ProfileState* profile) : module(m) {
    int error = 0;
    EXPECT_EQ(native_actor_create(&actor, &error), 1);
    host_context_init(&host, actor);
    module->created = 1;
    module->host = &host;
    module->links = &links;
    links.services.game_data = data.get();
    data->profile = profile;
    EXPECT_EQ(game_module_register(module), 0);
  }
  ~CurrentModule() {
    EXPECT_EQ(game_module_unregister(module), 0);
    module->created = 0;
    module->links = nullptr;
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
};

// A rider's run statistics reach the career block of its slot's player; the profile's
// no-results flag, read through the current module's game data, keeps them out.
TEST(ProductRoster, ResultPublishWritesTheSlotsCareerRecords) {
  Gameplay p;
  const RaceSessionOps* race = gameplay_neighbours()->race;
  RiderProfileFixture f = rider_profile_build();
  f.player(1, {.character = 3});
  f.player(3, {.character = 5});  // the next slot's player is another character
  ProfileState* profile = f.profile.get();
  profile->player_order[2] = 1;
  profile->player_order[17] = 4;  // the selection's course
  profile->player_order[18] = 0;  // mode, no-results, event kind, option
  EventMode mode = {};
  mode.events.course_ids[4] = 9;
  p.module->event_mode = &mode;
  RiderCreateParams params = {};
  params.gameplay = p.g.get();
  params.profile = profile;
  RiderHandle r = rider_build(RIDER_KIND_HUMAN, params);
  std::unique_ptr<TrickFeedback> tf{new TrickFeedback()};
  int32_t best = 500;
  memcpy(reinterpret_cast<uint8_t*>(&tf->stats) + 92, &best, sizeof best);
  EXPECT_EQ(race->result_publish(race->context, r.get(), 2), ZARN_ENODATA) << "no trick feedback";
  r->attached.trick_feedback = tf.get();
  int32_t kind = 2;
  ASSERT_EQ(profile_get_player_kind(profile, 2, &kind), 1);
  ASSERT_GE(kind, 0);
  ASSERT_LE(kind, 2);
  CareerBlock* block = &profile->careers[kind][3];
  ASSERT_EQ(race->result_publish(race->context, r.get(), 2), 0);
  EXPECT_EQ(*career_record(block, 11), 500);
  EXPECT_EQ(race->result_publish(race->context, r.get(), 19), ZARN_EINVAL) << "a slot above 18";

  int32_t blocked = -1;
  EXPECT_EQ(race->profile_no_results(race->context, &blocked), ZARN_ENODATA) << "no current module";
  CurrentModule current(p.module.get(), profile);
  ASSERT_EQ(race->profile_no_results(race->context, &blocked), 0);
  EXPECT_EQ(blocked, 0);
  profile->player_order[18] = 1 << 8;
  ASSERT_EQ(race->profile_no_results(race->context, &blocked), 0);
  EXPECT_EQ(blocked, 1);
  best = 900;
  memcpy(reinterpret_cast<uint8_t*>(&tf->stats) + 92, &best, sizeof best);
  ASSERT_EQ(race->result_publish(race->context, r.get(), 2), 0);
  EXPECT_EQ(*career_record(block, 11), 500) << "the selection blocks results";
  p.module->event_mode = nullptr;
}

// The session's game data questions go to the current module's service.
TEST(ProductRoster, GameDataEntriesAskTheCurrentModulesService) {
  Gameplay p;
  const RaceSessionOps* race = gameplay_neighbours()->race;
  RiderProfileFixture f = rider_profile_build();
  CurrentModule current(p.module.get(), f.profile.get());
  GameDataService* data = current.data.get();
  GameDataContext data_context = {};
  uint8_t enable = 1;
  data->owner = platform_thread_identity();
  data->loaded = 1;
  data->active_context = &data_context;
  data->game_module = p.module.get();
  data->sections[7] = &enable;
  int32_t have = -1;
  ASSERT_EQ(race->game_data_has_section(race->context, 7, &have), 0);
  EXPECT_EQ(have, 1);
  ASSERT_EQ(race->game_data_has_section(race->context, 1, &have), 0);
  EXPECT_EQ(have, 0);
  data->active_context = nullptr;
  data->sections[7] = nullptr;
}

// Rider index and selection slot are linked both ways in the module's map.
TEST(ProductRoster, PlayerMapLinksRiderAndSlot) {
  Gameplay p;
  const RaceSessionOps* race = gameplay_neighbours()->race;
  ASSERT_EQ(race->module_player_map_set(race->context, p.module.get(), 1, 4), 0);
  const RiderSlotMap* map = reinterpret_cast<const RiderSlotMap*>(p.module->player_map);
  EXPECT_EQ(map->slot_to_player[4], 1u);
  EXPECT_EQ(map->player_to_slot[1], 4u);
  EXPECT_EQ(race->module_player_map_set(race->context, p.module.get(), 6, 0), ZARN_EINVAL);
  EXPECT_EQ(race->module_player_map_set(race->context, p.module.get(), 0, 6), ZARN_EINVAL);
  EXPECT_EQ(race->module_player_map_set(race->context, nullptr, 0, 0), ZARN_EINVAL);
}

// ---- the script host ------------------------------------------------------------------------------

// The frame context hands the session's set-up as its state and the profile as its record.
TEST(ProductRoster, ScriptHostReadsTheRidersSlotAndTheSlotsCharacter) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptHostNeighbours* n = script_host_neighbours();
  EXPECT_NE(n, script_host_neighbours_unbuilt());
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  r->select.selection = 3;
  int32_t slot = -9;
  ASSERT_EQ(n->rider_slot(n->context, r.get(), &slot), 0);
  EXPECT_EQ(slot, 3);
  EXPECT_EQ(n->rider_slot(n->context, nullptr, &slot), ZARN_EINVAL);

  RiderProfileFixture f = rider_profile_build();
  f.map(3, 4);
  f.player(4, {.port = 1, .character = 8});
  int32_t character = -1;
  ASSERT_EQ(n->profile_slot_character(n->context, f.session.get(), f.profile.get(), 3, &character), 0);
  EXPECT_EQ(character, 8);
  EXPECT_EQ(n->profile_slot_character(n->context, f.session.get(), f.profile.get(), 6, &character), ZARN_EINVAL);
}

}  // namespace
