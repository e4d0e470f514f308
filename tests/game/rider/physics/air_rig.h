// One active rider with its control record, body, a small posed model, the surface
// table, a race session, the random generator and the tuning blocks, for the air stages
// and the submode handlers; every neighbour they reach is a double that records its calls
// into one log and answers what the test sets.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/loop/game_random.h"
#include "game/loop/race_session.h"
#include "game/rider/body/airborne_motion_ops.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/air_physics.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/physics/rider_reset.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/rider_tuning.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"

// The state shared by the three ops tables of the rig. Each callback gets its address as context,
// reads the answer a test has set and writes down what it was called with. The fields start at
// values for a quiet step, so a test sets just what it cares about.
struct AirDouble {
  // Call names in order, each followed by one space, such as "surface probe ". Air, block and
  // control ops share it, so the order between tables can be checked too.
  std::string log;
  // A name that is missing here answers 0. Some names are shared between tables: "settle" and
  // "posecheck" come from the air and block ops, "play" from the air and control ops. A failing
  // answer under such a name fails both, and count() adds both together.
  std::map<std::string, int> answer;  // a failing answer by call name
  // Filled by the anim_play of both the air table and the control table, in call order.
  std::vector<int32_t> played;
  std::vector<float> pose_angles;
  // Ground probe.
  AirGroundHit hit = {};
  AirSurfaceValues surface = {0, 0.0f, 0.0f, 100000.0f};
  // Layer 2.
  int32_t kind = 0;
  uint32_t flags = 0;
  float rating = 0.0f;
  // What the air table's pose check reports. The block table's check reports turned instead,
  // though both log "posecheck".
  int pose_fits = 1;
  int turned = 0;
  // The turn.
  int orient_calls = 0;
  // These values belong to the latest orient call. With orient_calls above 1 the earlier ones have
  // been overwritten.
  float orient_rate = 0, orient_max = 0, orient_dt = 0;
  bool orient_forward = false;
  // Written only when the caller passes a forward vector. After a call without one it still holds
  // the older vector, so look at orient_forward first.
  float orient_forward_v[4] = {};
  // Stays -1 until a crash starts, which tells "no crash" apart from a crash with clip 0.
  int32_t crash_clip = -1;
  // The rider's air_sphere_mask as it stood when the wall step was called, not as it stands at the
  // end of the step.
  int32_t wall_mask = 0;
  int32_t score_submode = -1;
  // Respawn paths: {length, has points, projected distance, projected x, respawn point x}.
  struct Path {
    float length;
    int has_points;
    float distance;
    float projected_x;
    float point_x;
  };
  // paths_near hands out pointers into this vector, so fill it before the call under test. Growing
  // it later could move the elements and leave those pointers dangling.
  std::vector<Path> paths;
  int events = 0;
  // Handlers.
  SubmodeAnimState anim = {438, 0, 0, 0, 1};
  float lean[6] = {};
  int32_t surface_class = 0;
  // The first number and the last float of each target_pair_set call. The float between them is
  // dropped.
  std::vector<std::pair<uint32_t, float>> pairs;
  float blend = 0.0f;
  int32_t layer1_kind = 0;
  int ready = 0;
  CruiseStageKey key = {};
  // The trick values the commit, rail spin and rail trick give, and the values awarded.
  float commit_value = 0.0f, spin_value = 0.0f, rail_value = 0.0f;
  std::vector<float> awarded;
  uint64_t phase_word = 0;  // the packed word a phase step got
  int32_t rail_style = -1;  // the style a rail trick landed with
  // Logs before it looks up the answer, so a call that is made to fail still shows in the log.
  int take(const char* name) {
    log += name;
    log += ' ';
    auto it = answer.find(name);
    return it == answer.end() ? 0 : it->second;
  }
  // Counts whole names. The space added to the name fixes its end and the check of the character
  // before it fixes its start. For the log "spinscore score ", count("score") meets a match at 4,
  // rejects it because 'n' comes before it, then accepts the one at 10 and returns 1.
  int count(const std::string& name) const {
    int n = 0;
    for (size_t p = log.find(name + " "); p != std::string::npos; p = log.find(name + " ", p + 1))
      if (p == 0 || log[p - 1] == ' ') ++n;
    return n;
  }
};

// The context must be the AirDouble that install() puts into each table. The callbacks are lambdas
// without captures, so this pointer is their one way to the rig's state.
inline AirDouble* air_double(void* c) { return static_cast<AirDouble*>(c); }

// Build one per test, change its fields, then call the code under test. The ops tables are global:
// a second rig takes over the calls of the first while it lives, and rigs have to end in reverse
// order of construction so that each puts back the right tables. The contexts and tables point at
// members of the rig, so it must stay where it was built.
struct AirRig {
  std::unique_ptr<Rider> rider{new Rider()};
  std::unique_ptr<RiderBody> body{new RiderBody()};
  std::unique_ptr<RaceSession> session{new RaceSession()};
  std::unique_ptr<RiderTuning> tuning{new RiderTuning()};
  // This member, k and control_tuning have no initializer here. The constructor fills them through
  // their own init functions before their addresses are used by a step.
  RiderControl c;
  RiderBodyConstants k;
  RiderControlTuning control_tuning;
  RiderControlContext cctx = {};
  RiderStepContext step = {};
  RiderPhysicsContext pctx = {};
  GameRandom random = {};
  ModelPose nodes[4] = {};
  float local_position[4][4] = {};
  // Quaternions with w last, so each node starts with no rotation.
  float local_rotation[4][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
  ModelInstance model = {};
  uint8_t surfaces[RIDER_SURFACE_ROWS * RIDER_SURFACE_ROW_BYTES] = {};
  AirborneMotion* motion = nullptr;
  // The control context holds the addresses of these two, so a test can change them between steps
  // without wiring anything again.
  float landing_keep = 1.0f, air_speed = 60.0f;
  // Only the addresses of these ints matter. They serve as distinct non-null handles cast to the
  // real pointer types, and reading a gameplay or world field through them would read past a plain
  // int.
  int world = 0, gameplay = 0, anim_player = 0, anim_bank = 0, feedback = 0, path_set = 0;
  AirDouble d;
  AirPhysicsOps air_ops;
  SubmodeBlockOps block_ops;
  RiderControlOps control_ops;
  // The tables that were in force before this rig, kept for the destructor.
  const AirPhysicsOps* air_before;
  const SubmodeBlockOps* block_before;
  const RiderControlOps* control_before;

  // The order matters: the record is set up before the control binds to it, the constants and pose
  // are written before the transform is built from them, and the doubles go in last.
  AirRig() {
    RiderCreateParams params = {};
    // EXPECT is used since ASSERT returns from the function and does not compile in a constructor.
    // A failed setup marks the test as failed but still runs on.
    EXPECT_EQ(rider_record_init(rider.get(), RIDER_KIND_HUMAN, &params), 0);
    rider->life.active = 1;
    rider->lifecycle.load_state = 7;
    // With this at 0 the physics stages refuse the rider with ZARN_EINVAL.
    rider->open.usable = 1;
    rider->select.selection = 2;
    rider->select.player_index = 0;
    rider->motion.time_scale = 1.0f;
    rider->visuals.model = &model;
    rider->skeleton.bones[0] = 1;
    rider->attached.trick_feedback = &feedback;
    rider_body_constants_default(&k);
    EXPECT_EQ(rider_control_init(&c, rider.get(), body.get()), 0);
    rider->attached.control = &c;
    c.physics_open = c.physics_ready = 1;
    c.anim_player = &anim_player;
    c.model = &model;
    c.recovery_trigger = -1.0f;
    rider->ground.contact_timer = -1.0f;
    // The identity quaternion, w last. An orientation of all zeros would have no length and
    // describe no rotation.
    body->orientation[3] = 1.0f;
    body->position[3] = 1.0f;
    EXPECT_EQ(rider_update_transform(body.get(), k.rsqrt_three, k.rsqrt_half), 0);
    // Up is +z. The same vector goes to the rider's air_up and to the airborne motion, so the two
    // start in agreement.
    const float up[4] = {0, 0, 1, 0};
    memcpy(rider->frame.air_up.v, up, sizeof up);
    // The model borrows the rig's arrays. Each has four entries, so node_count cannot go above 4
    // without enlarging all three.
    model.world = nodes;
    model.local_position = local_position;
    model.local_rotation = local_rotation;
    model.node_count = 4;
    body->pivot_bone = 0;
    model.scale[0] = 1.0f;
    const float zero[4] = {0, 0, 0, 0};
    float cell[2] = {0, 0};
    // The rig owns this motion and frees it in the destructor. The control gets a borrowed pointer
    // to it.
    EXPECT_EQ(airborne_motion_create(&motion, zero, up, cell), 0);
    c.airborne_motion = motion;
    rider_control_tuning_default(&control_tuning);
    // The context takes addresses, not copies, so a later change to k, control_tuning or surfaces
    // reaches the next step.
    cctx.settings = &k;
    cctx.gameplay = reinterpret_cast<GameplayContext*>(&gameplay);
    cctx.tuning = tuning.get();
    cctx.control = &control_tuning;
    cctx.session = session.get();
    cctx.anim_bank = reinterpret_cast<AnimDirectory*>(&anim_bank);
    cctx.random = &random;
    cctx.surface_table = surfaces;
    cctx.world = reinterpret_cast<PlayerWorld*>(&world);
    cctx.landing_keep = &landing_keep;
    cctx.air_speed_kmh = &air_speed;
    cctx.path_set = reinterpret_cast<const CoursePathSet*>(&path_set);
    cctx.step_rate = 60;
    // A fixed seed gives each new rig the same sequence of draws. A test can copy the generator
    // beforehand and repeat the draws to work out the expected values.
    random_seed(&random, 12345u);
    pctx.step = &step;
    pctx.control = &cctx;
    // Comes last, so any op called by the setup above still goes to the tables that were there
    // before.
    install();
  }
  // Puts the old tables back while d still exists. Without this the global tables would keep a
  // context inside a dead rig and the next test would write through it.
  ~AirRig() {
    air_physics_ops_install(air_before);
    submode_block_ops_install(block_before);
    rider_control_ops_install(control_before);
    airborne_motion_free(&motion);
  }
  // The mode is held by both the rider record and the body, so both are written to keep them in
  // step. This sets plain values and runs no enter or exit handler.
  void set_mode(int32_t mode, int32_t submode) {
    rider->mode.mode = mode;
    rider->mode.submode = submode;
    body->mode = mode;
    body->submode = submode;
  }
  void install();
};

// Each table starts as a copy of the unbuilt one, so an op that is not replaced here keeps the
// unbuilt behaviour. The replacements change almost nothing on the rider: they record and answer,
// and the code under test has to make its own state changes.
inline void AirRig::install() {
  air_ops = *air_physics_ops_unbuilt();
  air_ops.context = &d;
  // The output is written before the status is returned, here and in the other doubles that have
  // one, so a failing answer still leaves the output filled.
  air_ops.surface_values = [](void* x, const RiderPhysicsContext*, int32_t, AirSurfaceValues* out) {
    *out = air_double(x)->surface;
    return air_double(x)->take("surface");
  };
  air_ops.orient_toward = [](void* x, Rider*, const RiderPhysicsContext*, const float*, const float* f, float rate,
                             float max_rate, float dt) {
    AirDouble* a = air_double(x);
    a->orient_calls++;
    a->orient_rate = rate;
    a->orient_max = max_rate;
    a->orient_dt = dt;
    a->orient_forward = f != nullptr;
    // The forward vector may be null, and copying from null is undefined. When given, it must have
    // four floats, because all 16 bytes are copied.
    if (f) memcpy(a->orient_forward_v, f, sizeof a->orient_forward_v);
    return a->take("orient");
  };
  // Ignores the segment it is asked about and returns the hit the test set. Several probes in one
  // step all get that same hit until the test changes it.
  air_ops.ground_probe = [](void* x, Rider*, const RiderPhysicsContext*, const float*, const float*, float,
                            AirGroundHit* out) {
    *out = air_double(x)->hit;
    return air_double(x)->take("probe");
  };
  air_ops.spheres_move = [](void* x, Rider*, const float*) { return air_double(x)->take("spheres"); };
  air_ops.object_contact = [](void* x, Rider*, const RiderPhysicsContext*, const AirGroundHit*, const float*) {
    return air_double(x)->take("object");
  };
  air_ops.layer_kind = [](void* x, Rider*, const RiderPhysicsContext*, int32_t* kind, uint32_t* flags) {
    *kind = air_double(x)->kind;
    *flags = air_double(x)->flags;
    return air_double(x)->take("kind");
  };
  air_ops.rating = [](void* x, Rider*, const RiderPhysicsContext*, uint32_t, float* out) {
    *out = air_double(x)->rating;
    return air_double(x)->take("rating");
  };
  air_ops.crash_start = [](void* x, Rider*, const RiderPhysicsContext*, int32_t clip, int32_t, int32_t,
                           const AirLandingRecord*) {
    air_double(x)->crash_clip = clip;
    return air_double(x)->take("crash");
  };
  // Keeps the submode seen at the moment of scoring, which shows whether the score came before or
  // after a change of submode.
  air_ops.landing_score = [](void* x, Rider* r, const RiderPhysicsContext*, int, int32_t, const AirLandingRecord*,
                             float) {
    air_double(x)->score_submode = r->mode.submode;
    return air_double(x)->take("score");
  };
  air_ops.landing_settle = [](void* x, Rider*, const RiderPhysicsContext*) { return air_double(x)->take("settle"); };
  air_ops.pose_ground_check = [](void* x, Rider*, const RiderPhysicsContext*, int* flag) {
    *flag = air_double(x)->pose_fits;
    return air_double(x)->take("posecheck");
  };
  air_ops.anim_play = [](void* x, Rider*, const RiderPhysicsContext*, int32_t entry) {
    air_double(x)->played.push_back(entry);
    return air_double(x)->take("play");
  };
  air_ops.landing_event_push = [](void* x, Rider*, const RiderPhysicsContext*) {
    air_double(x)->events++;
    return air_double(x)->take("event");
  };
  air_ops.wall_step = [](void* x, Rider* r, const RiderPhysicsContext*) {
    air_double(x)->wall_mask = r->ground.air_sphere_mask;
    return air_double(x)->take("wall");
  };
  air_ops.world_impacts = [](void* x, Rider*, const RiderPhysicsContext*) { return air_double(x)->take("impacts"); };
  air_ops.pair_contacts = [](void* x, Rider*, const RiderPhysicsContext*) { return air_double(x)->take("pairs"); };
  air_before = air_physics_ops_install(&air_ops);

  block_ops = *submode_block_ops_unbuilt();
  block_ops.context = &d;
  // The out flag is cleared on every call, so the caller does not read an old value. The jump,
  // cruise press, board press and air control doubles do the same.
  block_ops.rail_grab = [](void* x, RiderControl*, const RiderControlContext*, int* t) {
    *t = 0;
    return air_double(x)->take("railgrab");
  };
  block_ops.jump = [](void* x, RiderControl*, const RiderControlContext*, int, int, int* t) {
    *t = 0;
    return air_double(x)->take("jump");
  };
  block_ops.cruise_press = [](void* x, RiderControl*, const RiderControlContext*, float, int* t) {
    *t = 0;
    return air_double(x)->take("cruisepress");
  };
  block_ops.press_layer = [](void* x, RiderControl*, const RiderControlContext*, int, int, int* a, int* m) {
    *a = *m = 0;
    return air_double(x)->take("presslayer");
  };
  block_ops.press_stage_commit = [](void* x, RiderControl*, const RiderControlContext*) {
    return air_double(x)->take("presscommit");
  };
  block_ops.board_press = [](void* x, RiderControl*, const RiderControlContext*, float, int* t) {
    *t = 0;
    return air_double(x)->take("boardpress");
  };
  block_ops.balance_apply = [](void* x, RiderControl*, const RiderControlContext*, float) {
    return air_double(x)->take("balance");
  };
  block_ops.anim_upkeep = [](void* x, RiderControl*, const RiderControlContext*) {
    return air_double(x)->take("animupkeep");
  };
  block_ops.motion_upkeep = [](void* x, RiderControl*, const RiderControlContext*) {
    return air_double(x)->take("motionupkeep");
  };
  // The one double here that writes to the rider. A handler that needs the grind style after the
  // settle has to read it beforehand, otherwise it passes 0 on and rail_style shows it.
  block_ops.landing_settle = [](void* x, RiderControl* c, const RiderControlContext*) {
    c->rider->motion.grind_style = 0;  // as the settle ends the grind's style
    return air_double(x)->take("settle");
  };
  block_ops.pose_ground_check = [](void* x, RiderControl*, const RiderControlContext*, int* t) {
    *t = air_double(x)->turned;
    return air_double(x)->take("posecheck");
  };
  block_ops.anim_state = [](void* x, RiderControl*, const RiderControlContext*, SubmodeAnimState* out) {
    *out = air_double(x)->anim;
    return air_double(x)->take("state");
  };
  block_ops.anim_blend_set = [](void* x, RiderControl*, float blend) {
    air_double(x)->blend = blend;
    return air_double(x)->take("blend");
  };
  block_ops.target_pair_set = [](void* x, RiderControl*, uint32_t n, float, float v) {
    air_double(x)->pairs.push_back({n, v});
    return air_double(x)->take("pair");
  };
  block_ops.lean_values = [](void* x, RiderControl*, float out[6], int32_t* surface_class) {
    // The size is taken from the AirDouble field because out, as a parameter, is a pointer. sizeof
    // out would give the size of a pointer, not of six floats.
    memcpy(out, air_double(x)->lean, sizeof air_double(x)->lean);
    *surface_class = air_double(x)->surface_class;
    return air_double(x)->take("lean");
  };
  block_ops.grind_anim_play = [](void* x, RiderControl*, const RiderControlContext*, int32_t) {
    return air_double(x)->take("grindanim");
  };
  block_ops.place_on_path = [](void* x, RiderControl*, const RiderControlContext*, float, int32_t) {
    return air_double(x)->take("place");
  };
  block_ops.reset_state = [](void* x, RiderControl*, const RiderControlContext*, int) {
    return air_double(x)->take("resetstate");
  };
  block_ops.trick_commit = [](void* x, RiderControl*, const RiderControlContext*, int, float* value) {
    *value = air_double(x)->commit_value;
    return air_double(x)->take("commit");
  };
  // Zero awards are pushed too, so the length of the list is the number of award calls.
  block_ops.trick_award = [](void* x, RiderControl*, const RiderControlContext*, float value, int) {
    air_double(x)->awarded.push_back(value);
    return air_double(x)->take("award");
  };
  block_ops.screen_fade_update = [](void* x, RiderControl*, const RiderControlContext*) {
    return air_double(x)->take("fade");
  };
  block_ops.trick_takeoff = [](void* x, RiderControl*, const RiderControlContext*, float, float, float* value) {
    *value = 0.0f;
    return air_double(x)->take("takeoff");
  };
  block_ops.paths_near = [](void* x, RiderControl*, const RiderControlContext*, const void* out[6], uint32_t* n) {
    AirDouble* a = air_double(x);
    *n = (uint32_t)a->paths.size();
    // The caller's array has six places, so the loop stops at six pointers. The count in n is the
    // size of the vector.
    for (uint32_t i = 0; i < *n && i < 6; ++i) out[i] = &a->paths[i];
    return a->take("paths");
  };
  // Answers from the path itself, so x is not used, the call is not logged and it cannot be made
  // to fail. The position is ignored too: the projected point stays the same wherever the rider
  // is.
  block_ops.path_project = [](void*, const void* path, const float*, float* d, float* length, int* has_points,
                              float projected[4]) {
    const AirDouble::Path* p = static_cast<const AirDouble::Path*>(path);
    *d = p->distance;
    *length = p->length;
    *has_points = p->has_points;
    projected[0] = p->projected_x;
    projected[1] = projected[2] = projected[3] = 0.0f;
    return 0;
  };
  block_ops.path_respawn_point = [](void*, const void* path, float, float out[4]) {
    // Tests tell respawn points apart by x, since the other components are 0 for each path.
    out[0] = static_cast<const AirDouble::Path*>(path)->point_x;
    out[1] = out[2] = out[3] = 0.0f;
    return 0;
  };
  block_ops.path_nearest_find = [](void* x, RiderControl*, const RiderControlContext*) {
    return air_double(x)->take("nearest");
  };
  block_ops.event_mark = [](void* x, RiderControl*, const RiderControlContext*, int32_t) {
    return air_double(x)->take("mark");
  };
  block_ops.rail_spin_score = [](void* x, RiderControl*, const RiderControlContext*, int32_t, float, float* value) {
    *value = air_double(x)->spin_value;
    return air_double(x)->take("spinscore");
  };
  block_ops.rail_trick_land = [](void* x, RiderControl*, const RiderControlContext*, int32_t style, float* value) {
    air_double(x)->rail_style = style;
    *value = air_double(x)->rail_value;
    return air_double(x)->take("railtrick");
  };
  block_ops.uber_grind_sound = [](void* x, RiderControl*, const RiderControlContext*, int32_t) {
    return air_double(x)->take("ubersound");
  };
  block_ops.uber_grind_ready = [](void* x, RiderControl*, const RiderControlContext*, int* ready) {
    *ready = air_double(x)->ready;
    return air_double(x)->take("uberready");
  };
  block_ops.cruise_stage_key = [](void* x, RiderControl*, const RiderControlContext*, CruiseStageKey* out) {
    *out = air_double(x)->key;
    return air_double(x)->take("stagekey");
  };
  block_ops.air_control = [](void* x, RiderControl*, const RiderControlContext*, int* t) {
    *t = 0;
    return air_double(x)->take("aircontrol");
  };
  // The packed word is copied out through the pointer, as the caller's word may not outlive the
  // call. A later phase step overwrites it.
  block_ops.submode1_phase = [](void* x, RiderControl*, const RiderControlContext*, uint32_t phase,
                               const uint64_t* w) {
    air_double(x)->phase_word = *w;
    // Phases 0 and 1 have their own names. Any other value is logged as "phase3".
    return air_double(x)->take(phase == 0 ? "phase0" : phase == 1 ? "phase1" : "phase3");
  };
  block_ops.carve_value = [](void* x, RiderControl*, float* out) {
    *out = 0.2f;
    return air_double(x)->take("carve");
  };
  block_ops.press_simple = [](void* x, RiderControl*, const RiderControlContext*, int, int) {
    return air_double(x)->take("presssimple");
  };
  block_ops.prewind_pose = [](void* x, RiderControl*, const RiderControlContext*, int hold) {
    // The hold argument becomes part of the name, so holding and releasing the pose can be counted
    // separately.
    return air_double(x)->take(hold ? "posehold" : "poserelease");
  };
  block_ops.board_sound = [](void* x, RiderControl*, const RiderControlContext*) {
    return air_double(x)->take("boardsound");
  };
  block_before = submode_block_ops_install(&block_ops);

  control_ops = *rider_control_ops_unbuilt();
  control_ops.context = &d;
  // Reports that no clip is playing, whichever layer is asked about. Like the kind query and the
  // head weight below, it leaves no trace in the log.
  control_ops.anim_layer_clip = [](void*, void*, uint32_t, int32_t* clip) {
    *clip = (int32_t)RIDER_ANIM_NONE;
    return 0;
  };
  // Answers layer1_kind for any layer. The air table's layer_kind answers from kind, so a test
  // that uses both paths sets both fields.
  control_ops.anim_layer_kind = [](void* x, void*, uint32_t, int32_t* kind) {
    *kind = air_double(x)->layer1_kind;
    return 0;
  };
  control_ops.anim_head_weight_set = [](void*, void*, uint32_t, float) { return 0; };
  control_ops.anim_layer_clear = [](void* x, void*, uint32_t, float) { return air_double(x)->take("layerclear"); };
  control_ops.anim_head_speed_set = [](void* x, void*, uint32_t, float) { return air_double(x)->take("speed"); };
  control_ops.anim_play = [](void* x, RiderControl*, const RiderControlContext*, int32_t clip) {
    air_double(x)->played.push_back(clip);
    return air_double(x)->take("play");
  };
  control_ops.scope_set_pose = [](void* x, RiderControl*, const RiderControlContext*, float angle) {
    air_double(x)->pose_angles.push_back(angle);
    return air_double(x)->take("scopepose");
  };
  control_ops.grind_enter = [](void* x, RiderControl*, const RiderControlContext*) {
    return air_double(x)->take("grindenter");
  };
  control_ops.grind_exit = [](void* x, RiderControl*, const RiderControlContext*) {
    return air_double(x)->take("grindexit");
  };
  control_ops.mode4_body_exit = [](void* x, RiderControl*, float) { return air_double(x)->take("mode4exit"); };
  control_before = rider_control_ops_install(&control_ops);
}
