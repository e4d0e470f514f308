// The simulation's session run with the rider frame's own tables in place of the rig's
// scripted player frame: every 90 Hz step runs the physics stage over real rider records
// (preframe, input through the staging, settle, animation rate and look, the two physics
// stages, publication, contacts and the air blend) and the staged step's finish. The riders
// are held (mode 3) and unplaced until their mode bodies place them; the neighbours the
// stages read but other folders own answer from fixed doubles. The digest of each step
// folds the riders' caches, contacts and pose timelines into the simulation's.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/sim_step.h"
#include "game/loop/sim_step_staging.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/contact/rider_world.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/frame/physics_phases.h"
#include "game/rider/frame/physics_stage.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/frame/stage_chain.h"
#include "game/rider/record/rider_record.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "tests/support/recorded_digests.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sim_doubles.h"
#include "tests/support/step_digest.h"

namespace {

// Runs the whole simulation for 900 steps with real rider records under it and reduces the state
// after each step to a digest. RiderSession builds the rig, adds two human and four computer
// riders, and swaps in operation tables whose unneeded entries give fixed answers. A step then
// goes from sim_step_run through the table's physics entry into physics_stage_run, which calls
// back into the riders' controllers and the replaced entries. Those callbacks find their state
// through g_session, so one session may exist at a time. The destructor puts the earlier tables
// back, and equal seeds must lead to equal digests.
const uint64_t kPeriod = 11111112ull;
const uint32_t kActors = 2000;
const uint32_t kSteps = 900;

// Holds what one rider needs outside its record. The record, body and model are owned here, while
// sim points at the rig's entry. The rider, the simulation and the controller keep addresses of
// these members, so the object must not move once it is set up.
struct SessionRider {
  RiderHandle rider;
  std::unique_ptr<RiderBody> body{new RiderBody()};
  RiderControl control = {};
  ModelInstance* model = nullptr;
  PoseTimeline timeline = {};
  SimTestRider* sim = nullptr;
  ~SessionRider() {
    // The timeline's entries are released before the model because the timeline refers to that
    // model.
    for (PoseTimelineEntry& e : timeline.entries) pose_timeline_entry_release(&e);
    pose_timeline_entry_release(&timeline.next);
    model_instance_free(model);
  }
};

struct RiderSession;
// The table entries are plain functions or lambdas without captures, so they reach the running
// session through this pointer.
RiderSession* g_session = nullptr;

// Members are destroyed in reverse order, so the riders go before the nearby world, the module and
// the rig that they point to. The operation tables are members as well, which keeps them alive for
// as long as they are installed.
struct RiderSession {
  std::unique_ptr<SimRig, void (*)(SimRig*)> rig = sim_rig_make();
  SimStubWorld world;
  std::unique_ptr<GameModule> module{new GameModule()};
  NearbyWorld nearby = {};
  // The vector holds pointers so that its growth does not move the riders, whose addresses are
  // already stored elsewhere.
  std::vector<std::unique_ptr<SessionRider>> riders;
  // Only the address of this byte matters: it is handed out as the reference bone.
  uint8_t bone = 0;
  // Counts the lighting calls. It goes into the digest and is checked against a lower bound after
  // the run.
  uint32_t lit = 0;
  RiderStageSteps steps = {};
  PhysicsStageOps stage = {};
  RiderStepOps step_ops = {};
  RiderWorldOps world_ops = {};
  const RiderStageSteps* steps_before = nullptr;
  RiderController controller = {};
  RiderControlHandlers handlers = {};
  const RiderControlHandlers* handlers_before = nullptr;
  const PhysicsStageOps* stage_before = nullptr;
  const RiderStepOps* step_ops_before = nullptr;
  const RiderWorldOps* world_ops_before = nullptr;

  explicit RiderSession(uint32_t seed) {
    // This comes first because the callbacks depend on it.
    g_session = this;
    sim_stub_world_init(rig.get(), &world, seed, kActors);
    add(sim_rig_add_human(rig.get(), nullptr, 0, 0), RIDER_KIND_HUMAN);
    add(sim_rig_add_human(rig.get(), nullptr, 3, 1), RIDER_KIND_HUMAN);
    for (int32_t sel = 2; sel < 6; ++sel) add(sim_rig_add_computer(rig.get(), sel), RIDER_KIND_COMPUTER);
    rig->ctx->module = module.get();
    nearby.revision = (int32_t)seed;
    tables_install();
  }
  ~RiderSession() {
    rider_stage_steps_install(steps_before);
    rider_control_handlers_install(handlers_before);
    physics_stage_ops_install(stage_before);
    rider_step_ops_install(step_ops_before);
    rider_world_ops_install(world_ops_before);
    RaceSession* s = rig->session;
    StepResult out = {};
    // Stopping may take several calls, so it is repeated until it reports done, with eight tries
    // as the limit that keeps a stuck stop from hanging the test.
    for (int i = 0; i < 8 && !out.done; ++i) player_frame_physics_stop(s, &out);
    for (auto& r : riders) {
      // The caches and contacts are let go while the riders and the nearby world still exist.
      nearby_cache_release(rider_nearby_cache(r->rider.get()));
      rider_contact_clear(rider_contact_list(r->rider.get()));
    }
    // The rig's release takes the session's riders; the human slots are this test's.
    memset(s->humans, 0, sizeof s->humans);
    g_session = nullptr;
  }

  // Ties a real rider record to the rig's scripted rider with the same selection. The one
  // controller object serves all riders; its callbacks tell them apart by looking up the record
  // with of.
  void add(SimTestRider* sim, int32_t kind) {
    riders.push_back(std::make_unique<SessionRider>());
    SessionRider& r = *riders.back();
    r.sim = sim;
    r.rider = rider_build(kind);
    Rider* x = r.rider.get();
    x->links.race_session = rig->session;
    x->lifecycle.load_state = 7;
    x->select.selection = sim->info.selection;
    EXPECT_EQ(rider_control_init(&r.control, x, r.body.get()), 0);
    r.control.physics_ready = 1;
    controller.sample_input = sample;
    controller.is_computer = is_computer;
    x->links.controller = &controller;
    x->mode.mode = 3;  // held until the mode bodies place it
    x->mode.submode = 0;
    x->frame.axis_y.v[1] = 1.0f;
    x->motion.time_scale = 1.0f;
    // The rider is already in the list at this point, so the first gets 200 and the sixth 1200.
    // Different speeds keep a mix-up between riders from going unnoticed in the digest.
    x->ground.velocity.v[0] = 200.0f * (float)riders.size();
    // Human timers start at 0 and count up, while a computer rider's -1 must stay as it is. The
    // end of run_session checks both.
    x->ground.contact_timer = kind == RIDER_KIND_HUMAN ? 0.0f : -1.0f;
    EXPECT_TRUE(model_instance_create(&r.model));
    EXPECT_TRUE(model_instance_nodes_create(r.model, 4, 0));
    for (int i = 0; i < 4; ++i) r.model->scale[i] = 1.0f;
    for (uint32_t i = 0; i < 4; ++i) {
      // After the clearing, the two ones make each node an identity rotation at the origin. A
      // rotation left at all zeros would not be a valid quaternion.
      memset(&r.model->world[i], 0, sizeof r.model->world[i]);
      r.model->world[i].rotation[3] = 1.0f;
      r.model->world[i].position[3] = 1.0f;
    }
    r.timeline.instance = r.model;
    r.timeline.ready = 1;
    x->visuals.pose_timeline = &r.timeline;
    // The record and the simulation's rider info share this timeline, so poses published by the
    // physics stages are the ones the simulation sees.
    sim->info.model = &r.timeline;
    EXPECT_EQ(nearby_cache_attach(rider_nearby_cache(x), &nearby), 0);
    rig->session->riders[sim->info.selection] = x;
    if (kind == RIDER_KIND_HUMAN) rig->session->humans[sim->info.selection] = x;
  }

  // Finds the session's data for a record by address and gives null for an unknown one, which the
  // callers must handle.
  SessionRider* of(const Rider* rider) {
    for (auto& r : riders)
      if (r->rider.get() == rider) return r.get();
    return nullptr;
  }

  static RiderStepContext context_of(RaceSession* s) {
    RiderStepContext c = {};
    c.session = s;
    c.context = s->context;
    // Without a staged record the three staging fields stay zero, so a caller can tell a context
    // outside a step from one inside it.
    if (s->physics.record) {
      c.staging = s->physics.record;
      c.staging_word = (uintptr_t)s->physics.serial;
      c.session_serial = (uintptr_t)s->physics.step_token;
    }
    return c;
  }

  // The riders' controllers under the rider control's dispatch: a human one packs the
  // staged input and records its word itself, a computer one gives its own word, which the
  // dispatch records at 90.
  static int sample(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
    RiderSession* rs = g_session;
    RaceSession* s = ctx->session;
    Rider* rider = c->rider;
    SessionRider* r = rs->of(rider);
    if (!r) return ZARN_ENODATA;
    // A computer rider's word depends on the input stage alone: index 2 gives 0xC2. That keeps the
    // run repeatable without any recorded input.
    if (r->sim->info.computer) {
      *word = 0xC0u + (uint64_t)s->input_stage.index;
      return ZARN_OK;
    }
    PhysicsStagedStep staged = {};
    // The staged step supplies the deadline, and the deadline selects the input binding that
    // belongs to this step.
    int rc = physics_input_source_get(s, rider, &staged);
    if (rc != ZARN_OK) return rc;
    InputPortBinding b = {};
    rc = sim_step_rider_input_get(s, rider, staged.deadline, &b);
    const SimRiderOps& ops = rs->rig->rider_ops;
    // From here each call runs only if the one before succeeded. Input is consumed after it has
    // been packed, so a failed pack leaves it in place, and the word is recorded last.
    if (rc == ZARN_OK) rc = ops.input_actions_pack(ops.context, &b, r->sim->info.submode, word);
    if (rc == ZARN_OK) rc = sim_step_rider_input_consume(s, rider);
    if (rc == ZARN_OK) rc = sim_step_rider_input_record(s, rider, *word);
    return rc;
  }
  static uint8_t is_computer(const RiderControl* c) {
    SessionRider* r = g_session->of(c->rider);
    return r && r->sim->info.computer ? 1 : 0;
  }

  // The split frame's physics entry: a 90 Hz player frame over the riders, one physics step.
  static int physics(void*, RaceSession* s, void*, uint32_t, int32_t* ready) {
    *ready = 0;
    PlayerFrameState& f = s->player_frame;
    // The player frame is rebuilt from zero for each physics call, so nothing from the previous
    // step leaks into this one.
    f = {};
    f.active = f.split = f.step_owned = f.collected = 1;
    f.stage = 3;
    f.rate = 90;
    f.start_tick = s->tick;
    // Riders enter the frame in the order they were added, which keeps the processing order equal
    // between runs.
    for (auto& r : g_session->riders) f.riders[f.count++] = r->rider.get();
    uint32_t done = 0;
    int rc = physics_stage_run(s, &done);
    // The frame is cleared before the result is looked at, so a failed stage does not leave an
    // active frame behind in the session.
    f = {};
    if (rc != ZARN_OK) return rc;
    *ready = done ? 1 : 0;
    return ZARN_OK;
  }

  // Each table starts as a copy of the one in force, gets some entries replaced and is then
  // installed, with the earlier table remembered for the destructor. The rig's own table is
  // changed in place and needs no restoring, since it goes away with the rig.
  void tables_install() {
    SimRiderOps& ro = rig->rider_ops;
    ro.collect_riders = [](void*, RaceSession*, Rider** out, uint32_t* count) {
      *count = 0;
      for (auto& r : g_session->riders) out[(*count)++] = r->rider.get();
      return 0;
    };
    ro.rider_info = [](void*, Rider* rider, SimRiderInfo* out) {
      SessionRider* r = g_session->of(rider);
      // The cast gives both return statements the type int, which a lambda without a declared
      // return type requires.
      if (!r) return (int)ZARN_ENODATA;
      *out = r->sim->info;
      return 0;
    };
    ro.physics = physics;
    physics_frame_sim_fill(&ro);
    pose_timeline_sim_fill(&ro);

    steps = *rider_stage_steps();
    steps.step_context = [](void*, RaceSession* s, RiderStepContext* out) {
      *out = context_of(s);
      return 0;
    };
    steps_before = rider_stage_steps_install(&steps);
    // The cruise handler is the physics share's; the held riders only read their word.
    handlers = *rider_control_handlers();
    handlers.cruise = [](void*, RiderControl*, const RiderControlContext*, const uint64_t*) { return 0; };
    handlers_before = rider_control_handlers_install(&handlers);

    stage = *physics_stage_ops();
    // The physics stage shares the context function set above, so both tables describe a step in
    // the same way. This has to follow the assignment to steps.
    stage.step_context = steps.step_context;
    stage.animation_advance = [](void*, Rider*, const RiderStepContext*) { return 0; };
    // Every pose is the same fixed sample. Setting the fourth orientation component to 1 gives the
    // rider a usable rotation although no animation is evaluated.
    stage.pose_apply = [](void*, Rider* rider, const RiderStepContext*, PoseSample* sample) {
      sample->animation = 438;
      sample->reference_bone = 1;
      rider->frame.orientation.v[3] = 1.0f;
      return 0;
    };
    stage_before = physics_stage_ops_install(&stage);

    step_ops = *rider_step_ops();
    step_ops.world_frame = [](void*, RaceSession*, RiderWorldFrame* out) {
      *out = {{0, 0, 0, 0}, {0, 0, 1, 0}, {3, 3, 3, 3}, {0.5f, 0.5f, 0.5f, 0.5f}};
      return 0;
    };
    step_ops.replay_tick = [](void*, RaceSession*, int32_t* v) {
      *v = 0;
      return 0;
    };
    step_ops.reference_bone = [](void*, Rider*, const void** b) {
      *b = &g_session->bone;
      return 0;
    };
    step_ops.attributes_update = [](void*, Rider*) { return 0; };
    step_ops.controller_step = [](void*, Rider*) { return 0; };
    step_ops.wait_fade = [](void*, Rider*, const RiderStepContext*, float) { return 0; };
    // Odd selections get layer kind 21 and even ones 0, so one run covers riders with both values.
    step_ops.layer_kind = [](void*, Rider* r, const RiderStepContext*, int32_t* k) {
      *k = r->select.selection % 2 ? 21 : 0;
      return 0;
    };
    step_ops.look_rate = [](void*, Rider*, float) { return 0; };
    step_ops.look_channel = [](void*, Rider*, uint32_t, RiderLookChannel* out) {
      *out = {};
      return 0;
    };
    step_ops_before = rider_step_ops_install(&step_ops);

    world_ops = *rider_world_ops();
    world_ops.light_from_parts = [](void*, void* const*, uint32_t, const void*, void*) {
      ++g_session->lit;
      return 0;
    };
    world_ops_before = rider_world_ops_install(&world_ops);
  }

  // The simulation's digest with every rider's cache, contacts, timeline and settled values.
  uint64_t digest() {
    // The values are folded in one after another, so the order of riders and fields is part of the
    // result. Fields are hashed singly because an address stored in a record would differ from run
    // to run. Adding, dropping or moving a field here changes the recorded digests.
    uint64_t h = sim_rig_step_digest(rig.get(), &world);
    h = fnv(h, &lit, sizeof lit);
    for (auto& r : riders) {
      const Rider* x = r->rider.get();
      const NearbyActorCache* c = rider_nearby_cache(r->rider.get());
      h = fnv(h, &c->revision, sizeof c->revision);
      h = fnv(h, &c->actor_count, sizeof c->actor_count);
      h = fnv(h, &c->active, sizeof c->active);
      const RiderContactList* l = rider_contact_list(r->rider.get());
      h = fnv(h, &l->current.stamp.serial, sizeof l->current.stamp.serial);
      h = fnv(h, &l->step_open, sizeof l->step_open);
      h = fnv(h, &l->ready, sizeof l->ready);
      for (const PoseTimelineEntry& e : r->timeline.entries) {
        h = fnv(h, &e.identity.step_number, sizeof e.identity.step_number);
        h = fnv(h, &e.generation, sizeof e.generation);
        h = fnv(h, &e.position, sizeof e.position);
        h = fnv(h, &e.physics, sizeof e.physics);
      }
      h = fnv(h, &x->ground.contact_timer, sizeof x->ground.contact_timer);
      h = fnv(h, &x->ground.layer_blend, sizeof x->ground.layer_blend);
      h = fnv(h, &x->motion.damped_motion, sizeof x->motion.damped_motion);
      h = fnv(h, &x->frame.published_generation, sizeof x->frame.published_generation);
    }
    return h;
  }
};

// Returns one digest per completed step. A failed start or step ends the run early with a shorter
// list. The function returns a value, so it uses EXPECT checks and early returns, as the ASSERT
// macros need a void function.
std::vector<uint64_t> run_session(uint32_t seed) {
  RiderSession rs(seed);
  SimRig* rig = rs.rig.get();
  GameplayContext* ctx = rig->ctx;
  std::vector<uint64_t> digests;
  if (player_frame_timeline_reset(rig->session) != 0) return digests;
  ctx->session.phase = ctx->session.phase_check = RACE_PHASE_PRERACE;
  rig->now = rig->base + 1;
  // Input is fed up to the present time before the start request and before each step, so the step
  // finds its input waiting.
  sim_rig_feed(rig, rig->now);
  if (sim_step_request_start(ctx, rig->base, rig->token) != 0) return digests;
  int32_t started = 0;
  if (sim_step_start(ctx, &started) != 0 || started == 0) return digests;
  for (uint32_t step = 0; step < kSteps; ++step) {
    // The clock passes each step's due time by 1, 1001 or 2001 in turn, so a step is due while the
    // wake-up time wavers. For step 4 the offset from the base is 5 * 11111112 + 1 + 1000 =
    // 55556561. A 90th of a second is 11111111.1 nanoseconds, and the period is that value rounded
    // up.
    rig->now = rig->base + kPeriod * (step + 1) + 1 + (step % 3) * 1000;
    sim_rig_feed(rig, rig->now);
    int32_t stepped = 0;
    const int rc = sim_step_run(ctx, &stepped);
    EXPECT_EQ(rc, 0) << "step " << step;
    // Stopping at the first step that did not run keeps one fault from being reported hundreds of
    // times.
    if (rc != 0 || stepped == 0) return digests;
    digests.push_back(rs.digest());
  }
  // Every step ran the stages over every rider: published, pushed and stamped; the caches
  // lit on their selection's ticks; the human riders' contact timers grew by 1/90 a step.
  RaceSession* s = rig->session;
  EXPECT_EQ(s->physics.step_number, kSteps);
  EXPECT_EQ(s->physics.serial, kSteps);
  EXPECT_EQ(s->physics.last_finished_serial, s->physics.serial);
  EXPECT_EQ(s->sim.committed_steps, kSteps);
  for (auto& r : rs.riders) {
    EXPECT_EQ(r->timeline.entries[POSE_CURRENT].identity.step_number, kSteps);
    // The older entry lies two steps behind the current one, so after 900 steps it carries number
    // 898.
    EXPECT_EQ(r->timeline.entries[POSE_OLDER].identity.step_number, kSteps - 2);
    EXPECT_EQ(r->timeline.stamp_step, kSteps);
  }
  // 900 steps of 1/90 second add up to 10 seconds. The tolerance covers the rounding gathered over
  // that many float additions.
  EXPECT_NEAR(rs.riders[0]->rider->ground.contact_timer, kSteps / 90.0, 1e-3);
  EXPECT_EQ(rs.riders[2]->rider->ground.contact_timer, -1.0f);
  // Six riders over 900 steps, lit at least once in three steps each, give a minimum of 900 * 6 /
  // 3 = 1800 calls.
  EXPECT_GE(rs.lit, kSteps * 6 / 3);
  return digests;
}

// Every hundredth digest of the seed-1 run. Filling a mode body changes them.
const uint64_t kExpected[9] = {
    0x7b8e99642c1714c1ull, 0xab7bcfb7b14db754ull, 0xc24cd589fcd44e19ull, 0x8cbce763de96bdb1ull, 0xe018a60d887ca79dull,
    0xaa51ad5277ceec71ull, 0xd511056da682688eull, 0xa3b514c47876f509ull, 0xf8d6ba2da64e974bull,
};

TEST(RiderSession, TwoRunsAgreeWithTheRecordedDigests) {
  // Each run destroys its session before it returns, so the next one starts with the earlier
  // tables back in place. The repeat with seed 1 exposes state that survives a run, and seed 2
  // supplies a run from a different start.
  std::vector<uint64_t> first = run_session(1);
  std::vector<uint64_t> second = run_session(1);
  std::vector<uint64_t> other = run_session(2);
  expect_recorded_digests(first, second, other, kExpected, kSteps);
}

}  // namespace
