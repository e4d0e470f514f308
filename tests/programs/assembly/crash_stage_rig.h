// The control tests' rider rigs (tests/game/rider/control: control_rig.h and crash_rig.h),
// kept here for the product tests that run the crash code between the product's entries:
// one rider ready for the control operations with a recording stand-in for every control
// and crash neighbour.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "game/loop/race_session.h"
#include "game/rider/control/rider_control.h"
#include "game/tuning/rider_tuning.h"
#include "game/world/types/rider_tuning.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/float/float_math.h"

// Stands in for the neighbours of the rider's control and crash code, so a test can run that code
// alone and read back what it asked for. Two recorders hold the answers a test sets and the calls
// received; two functions build operation tables whose entries reach their recorder through the
// table's context pointer. The rigs fill in a rider, body, session and context, install the tables
// on construction and put the previous ones back on destruction. The crash rig extends the control
// rig, so the control table goes in first and comes out last.
struct ControlDouble {
  // Holds calls in the order made, with their key arguments in the text. Some entries that just
  // hand back a value, such as the clip kind or game mode, leave no line here.
  std::vector<std::string> log;
  // Indexed by the caller's layer number without a range check, as are head_weight and head_speed,
  // so a layer must be 0 to 5.
  int32_t layer_clip[6] = {438, 438, 438, 438, 438, 438};
  int32_t clip_kind = 0;
  int32_t layer_kind = 0;
  int queued = 1;
  float head_weight[6] = {};
  float head_speed[6] = {};
  // Stays -1 until anim_play runs, then holds the latest clip; earlier ones can still be found in
  // log as "play N".
  int32_t played = -1;
  // Returned after the entry has logged or stored its arguments, so a test of a failing neighbour
  // still sees the call. Plain getters such as anim_clip_kind and game_mode_get return 0 whatever
  // this holds.
  int answer = 0;           // every entry's answer unless named below
  int accent_answer = 0;    // boost gain accent
  int hold_answer = 0;      // replay hold
  float attribute = 0.0f;   // speed and boost attributes, stat 1
  int32_t section_loaded = 1;
  int32_t game_mode = 0;
  int32_t level = 0;
  uint32_t count[2] = {0, 0};  // trick count before and after a scoring call
  float totals[2][2] = {};
  int counts_calls = 0;
  float trick_points = 0.0f;
  std::vector<int32_t> trick_types;
  float impact_value = 0.0f;
  int32_t gate_submode = 6;
  std::vector<uint64_t> layer_words;
  float feedback_points = 0.0f;
  std::vector<uint32_t> random = {0};  // drawn in turn, the last one repeating
  size_t random_drawn = 0;
  float wipeout_impact[9] = {};  // the last impact noted
  int pass_answer = 0;
  int replayed = 0;
  int new_best = 0;
  uint32_t hud_slots = 5;
  float points_factor = 1.0f;
  int second_flag = 0;
  int busy = 0;
  // Separate from log, so the order between a line here and a line there is not recorded. The
  // entries that write here ignore answer: they return 0, except race_stop, which returns 3.
  std::vector<std::string> calls;  // script, award and result entries with their values
};

// The table entries are lambdas without captures, as plain function pointers require, so the
// recorder arrives as a void pointer. The cast is right only while the table's context was set
// from a ControlDouble.
inline ControlDouble* dbl(void* c) { return (ControlDouble*)c; }

// Returns the table by value but keeps the address of d in it, so d must outlive the use of the
// table.
inline RiderControlOps control_double_ops(ControlDouble* d) {
  // Starting from a complete table means an operation not replaced below keeps the entry it has
  // there, and no pointer is left uninitialised.
  RiderControlOps o = *rider_control_ops_unbuilt();
  o.context = d;
  o.anim_layer_clip = [](void* c, void*, uint32_t layer, int32_t* clip) {
    *clip = dbl(c)->layer_clip[layer];
    return 0;
  };
  o.anim_layer_queued = [](void* c, void*, uint32_t, int* q) {
    *q = dbl(c)->queued;
    return 0;
  };
  o.anim_layer_clear = [](void* c, void*, uint32_t layer, float rate) {
    // The rate is cut to four characters of its six-decimal text, so 0.25 logs as "0.25" from
    // "0.250000", while -0.25 becomes "-0.2". Expected strings in tests must be cut the same way.
    dbl(c)->log.push_back("clear " + std::to_string(layer) + " " + std::to_string(rate).substr(0, 4));
    return dbl(c)->answer;
  };
  o.anim_head_weight_set = [](void* c, void*, uint32_t layer, float w) {
    dbl(c)->head_weight[layer] = w;
    dbl(c)->log.push_back("weight " + std::to_string(layer));
    return dbl(c)->answer;
  };
  o.anim_head_speed_set = [](void* c, void*, uint32_t layer, float s) {
    dbl(c)->head_speed[layer] = s;
    dbl(c)->log.push_back("speed " + std::to_string(layer));
    return dbl(c)->answer;
  };
  o.anim_clip_kind = [](void* c, void*, int32_t, int32_t* k) {
    *k = dbl(c)->clip_kind;
    return 0;
  };
  o.anim_layer_kind = [](void* c, void*, uint32_t, int32_t* k) {
    *k = dbl(c)->layer_kind;
    return 0;
  };
  o.anim_play = [](void* c, RiderControl*, const RiderControlContext*, int32_t clip) {
    dbl(c)->played = clip;
    dbl(c)->log.push_back("play " + std::to_string(clip));
    return dbl(c)->answer;
  };
  o.scope_set_pose = [](void* c, RiderControl*, const RiderControlContext*, float) {
    dbl(c)->log.push_back("scope pose");
    return dbl(c)->answer;
  };
  // Changes the rider as well as the log: the submode becomes gate_submode, even when answer
  // reports a failure. A test that checks the submode after the gate must set that field first.
  o.pose_start_gate = [](void* c, RiderControl* rc, const RiderControlContext*) {
    rc->rider->mode.submode = dbl(c)->gate_submode;
    dbl(c)->log.push_back("gate");
    return dbl(c)->answer;
  };
  o.spheres_list_create = [](void* c, RiderControl* rc) {
    // Gives the control record a non-null address to hold. Being static, it stays valid after the
    // rig is gone and is the same for every rig, so nothing needs freeing.
    static int list;
    rc->collision_spheres = &list;
    return dbl(c)->answer;
  };
  o.stat1_value = [](void* c, RiderControl*, const RiderControlContext*, float* out) {
    *out = dbl(c)->attribute;
    return 0;
  };
  // Speed, boost and stat 1 share one entry and so one value, attribute; a test cannot give them
  // different results through this table.
  o.speed_attribute = o.stat1_value;
  o.boost_attribute = o.stat1_value;
  // The float the caller passes is ignored; the level reported is the one the test set, whatever
  // was asked.
  o.level_reached = [](void* c, RiderControl*, const RiderControlContext*, float, int32_t* out) {
    *out = dbl(c)->level;
    dbl(c)->log.push_back("level");
    return 0;
  };
  o.sound_wipeout_start = [](void* c, RiderControl*, void*) {
    dbl(c)->log.push_back("wipeout start");
    return dbl(c)->answer;
  };
  o.sound_wipeout_end = [](void* c, RiderControl*, void*) {
    dbl(c)->log.push_back("wipeout end");
    return dbl(c)->answer;
  };
  o.charge_cue_start = [](void* c, RiderControl*, int) {
    dbl(c)->log.push_back("cue start");
    return dbl(c)->answer;
  };
  o.charge_cue_end = [](void* c, RiderControl*) {
    dbl(c)->log.push_back("cue end");
    return dbl(c)->answer;
  };
  o.empty_boost_cue = [](void* c, RiderControl*) {
    dbl(c)->log.push_back("empty");
    return dbl(c)->answer;
  };
  o.boost_gain_accent = [](void* c, RiderControl*, void*) {
    dbl(c)->log.push_back("accent");
    return dbl(c)->accent_answer;
  };
  o.sound_land = [](void* c, RiderControl*, float) {
    dbl(c)->log.push_back("land");
    return dbl(c)->answer;
  };
  o.script_post_wipeout = [](void* c, void*) {
    dbl(c)->log.push_back("script wipeout");
    return dbl(c)->answer;
  };
  o.script_post_launch = [](void* c, void*) {
    dbl(c)->log.push_back("script launch");
    return dbl(c)->answer;
  };
  o.trick_commit = [](void* c, void*, int32_t) {
    dbl(c)->log.push_back("commit");
    return dbl(c)->answer;
  };
  o.trick_uber_grind_begin = [](void* c, void*, int32_t, int32_t, float* p) {
    *p = 0.0f;
    dbl(c)->log.push_back("uber");
    return dbl(c)->answer;
  };
  // Writes the value but no log line, so a test sees this call only through its effect on the code
  // under test.
  o.trick_impact = [](void* c, void*, int32_t, float* v) {
    *v = dbl(c)->impact_value;
    return dbl(c)->answer;
  };
  // Records the type twice, as a number in trick_types and as text in log. The points are written
  // even when answer is nonzero.
  o.trick_value = [](void* c, RiderControl*, const RiderControlContext*, int32_t type, const float*, float* out) {
    dbl(c)->trick_types.push_back(type);
    dbl(c)->log.push_back("trick " + std::to_string(type));
    *out = dbl(c)->trick_points;
    return dbl(c)->answer;
  };
  o.trick_counts = [](void* c, void*, uint32_t* count, float totals[2]) {
    ControlDouble* d = dbl(c);
    // The first call reads slot 0 and later calls read slot 1, so code that samples before and
    // after scoring sees a change. With count {2, 3} the calls give 2, 3, 3. A test that scores
    // twice must set counts_calls back to 0 in between.
    const int i = d->counts_calls++ == 0 ? 0 : 1;
    *count = d->count[i];
    totals[0] = d->totals[i][0];
    totals[1] = d->totals[i][1];
    return 0;
  };
  o.replay_score_event = [](void* c, void*, int32_t, int32_t kind) {
    dbl(c)->log.push_back("score " + std::to_string(kind));
    return dbl(c)->answer;
  };
  o.replay_hold_set = [](void* c, RiderControl*, const RiderControlContext*) {
    dbl(c)->log.push_back("hold");
    return dbl(c)->hold_answer;
  };
  o.game_data_has_section = [](void* c, void*, uint32_t, int32_t* loaded) {
    *loaded = dbl(c)->section_loaded;
    return 0;
  };
  o.game_mode_get = [](void* c, void*, int32_t* mode) {
    *mode = dbl(c)->game_mode;
    return 0;
  };
  o.effects_step = [](void* c, RiderControl*, const RiderControlContext*) {
    dbl(c)->log.push_back("effects");
    return dbl(c)->answer;
  };
  o.effect_impact_note = [](void* c, RiderControl*, const void* impact) {
    // A null impact leaves the earlier values in place. Otherwise nine floats are copied, so the
    // caller's record must be at least that long.
    if (impact) memcpy(dbl(c)->wipeout_impact, impact, sizeof dbl(c)->wipeout_impact);
    return dbl(c)->answer;
  };
  o.stop_fade = [](void* c, RiderControl*, const RiderControlContext*) {
    dbl(c)->log.push_back("fade");
    return dbl(c)->answer;
  };
  o.rumble_pulse = [](void* c, RiderControl*, float) {
    dbl(c)->log.push_back("rumble");
    return dbl(c)->answer;
  };
  o.anim_layer_word_set = [](void* c, void*, uint64_t word) {
    dbl(c)->layer_words.push_back(word);
    return 0;
  };
  o.scope_apply_pose = [](void* c, RiderControl*, const RiderControlContext*, float) {
    dbl(c)->log.push_back("scope apply");
    return dbl(c)->answer;
  };
  o.trick_press_begin = [](void* c, void*, int32_t side, float* p) {
    *p = dbl(c)->feedback_points;
    dbl(c)->log.push_back("press record " + std::to_string(side));
    return dbl(c)->answer;
  };
  o.trick_pivot = [](void* c, void*, int32_t side, float* p) {
    *p = dbl(c)->feedback_points;
    dbl(c)->log.push_back("pivot record " + std::to_string(side));
    return dbl(c)->answer;
  };
  o.sound_press_creak = [](void* c, RiderControl*, void*) {
    dbl(c)->log.push_back("creak");
    return dbl(c)->answer;
  };
  o.sound_board_update = [](void* c, RiderControl*, void*) {
    dbl(c)->log.push_back("board sound");
    return dbl(c)->answer;
  };
  o.sound_attack = [](void* c, RiderControl*, int flag) {
    dbl(c)->log.push_back("attack " + std::to_string(flag));
    return dbl(c)->answer;
  };
  o.effect_request = [](void* c, RiderControl*, uint32_t e) {
    dbl(c)->log.push_back("effect " + std::to_string(e));
    return dbl(c)->answer;
  };
  o.ai_jump_taken = [](void* c, RiderControl*) {
    dbl(c)->log.push_back("jump taken");
    return dbl(c)->answer;
  };
  o.object_grind_start = [](void* c, RiderControl*, int32_t) {
    dbl(c)->log.push_back("object grind");
    return dbl(c)->answer;
  };
  o.grind_enter = [](void* c, RiderControl*, const RiderControlContext*) {
    dbl(c)->log.push_back("grind enter");
    return dbl(c)->answer;
  };
  o.random_value = [](void* c, void*, uint32_t* out) {
    ControlDouble* d = dbl(c);
    // Once the list runs out, the last value repeats: {5, 9} gives 5, 9, 9. The list must hold at
    // least one value, because size() - 1 wraps round on an empty one.
    const size_t i = d->random_drawn < d->random.size() ? d->random_drawn : d->random.size() - 1;
    d->random_drawn++;
    *out = d->random[i];
    return 0;
  };
  o.visual_parts_reset = [](void* c, RiderControl*, const RiderControlContext*) {
    dbl(c)->log.push_back("visual parts");
    return dbl(c)->answer;
  };
  o.camera_restart = [](void* c, RiderControl*, const RiderControlContext*) {
    dbl(c)->log.push_back("camera restart");
    return dbl(c)->answer;
  };
  o.script_post_restart = [](void* c, void*) {
    dbl(c)->log.push_back("script restart");
    return dbl(c)->answer;
  };
  // Uses pass_answer rather than answer, so this check can return its own result while the other
  // neighbours still return 0.
  o.rider_pass_check = [](void* c, RiderControl*, const RiderControlContext*, int* replayed) {
    *replayed = dbl(c)->replayed;
    return dbl(c)->pass_answer;
  };
  o.trick_script_count = [](void* c, void*, float, int* best, uint32_t* slots) {
    *best = dbl(c)->new_best;
    *slots = dbl(c)->hud_slots;
    dbl(c)->calls.push_back("count");
    return 0;
  };
  o.hud_best_set = [](void* c, void*, int32_t m, int32_t n) {
    dbl(c)->calls.push_back("best " + std::to_string(m) + " " + std::to_string(n));
    return 0;
  };
  o.hud_message_show = [](void* c, RiderControl*, int32_t m, float, int32_t v) {
    dbl(c)->calls.push_back("hud " + std::to_string(m) + " " + std::to_string(v));
    return 0;
  };
  o.trick_points_factor = [](void* c, void*, float* out) {
    *out = dbl(c)->points_factor;
    return 0;
  };
  o.trick_total_add = [](void* c, void*, int32_t p) {
    dbl(c)->calls.push_back("total " + std::to_string(p));
    return 0;
  };
  o.race_stop = [](void* c, RiderControl*, const RiderControlContext*, int32_t, int32_t) {
    dbl(c)->calls.push_back("stop");
    // A fixed nonzero result, which a test can tell apart from the 0 of the entries around it.
    return 3;
  };
  o.sound_rider_event = [](void* c, RiderControl*, int32_t cue, float) {
    dbl(c)->calls.push_back("cue " + std::to_string(cue));
    return 0;
  };
  o.sound_event = [](void* c, RiderControl*, int32_t kind) {
    dbl(c)->calls.push_back("sound " + std::to_string(kind));
    return 0;
  };
  o.game_mode_second_flag = [](void* c, void*, int* set) {
    *set = dbl(c)->second_flag;
    return 0;
  };
  o.gameplay_busy = [](void* c, GameplayContext*, int* busy) {
    *busy = dbl(c)->busy;
    return 0;
  };
  o.career_award = [](void* c, RiderControl*, const RiderControlContext*, void*, int32_t a, int32_t b) {
    dbl(c)->calls.push_back("award " + std::to_string(a) + " " + std::to_string(b));
    return 0;
  };
  o.result_record = [](void* c, RiderControl*) {
    dbl(c)->calls.push_back("result");
    return 0;
  };
  return o;
}

// The context and tables point at members of this same object, so it must stay where it was built.
// The unique_ptr members rule out copying, and the declared destructor means no move is generated.
struct ControlRig {
  std::unique_ptr<Rider> rider{new Rider()};
  std::unique_ptr<RiderBody> body{new RiderBody()};
  std::unique_ptr<RaceSession> session{new RaceSession()};
  std::unique_ptr<RiderTuning> tuning{new RiderTuning()};
  RiderControlTuning control_tuning;
  RiderBodyConstants k;
  RiderControl c;
  RiderControlContext ctx;
  ControlDouble d;
  RiderControlOps ops;
  // The table that was in force before this rig, needed to undo the install; rigs that overlap
  // must therefore be destroyed in reverse order.
  const RiderControlOps* before;
  ModelInstance* model = nullptr;
  AirborneMotion flight = {};
  uint8_t surfaces[RIDER_SURFACE_ROWS * RIDER_SURFACE_ROW_BYTES] = {};
  // Only the addresses of these matter: they fill pointers that must not be null. They are plain
  // ints, so code that read real data through them would run past their end.
  int gameplay = 0, anim_player = 0, bank = 0, feedback = 0, script = 0, replay = 0, sound = 0;

  // Sets up the rider record first, since the control record is then initialised from the rider
  // and body, and installs the operations last, once everything they may be handed is filled in.
  ControlRig() {
    RiderCreateParams params = {};
    params.sound_system = &sound;
    EXPECT_EQ(rider_record_init(rider.get(), RIDER_KIND_HUMAN, &params), 0);
    rider->life.active = 1;
    rider->lifecycle.load_state = 7;
    rider->select.player_index = 0;
    rider->select.selection = 2;
    rider->attached.trick_feedback = &feedback;
    rider_body_constants_default(&k);
    rider_tuning_defaults(tuning.get());
    rider_control_tuning_default(&control_tuning);
    EXPECT_EQ(rider_control_init(&c, rider.get(), body.get()), 0);
    // These go in after rider_control_init because c has no initialiser of its own; set earlier,
    // they could be overwritten by it.
    c.physics_open = c.physics_ready = 1;
    c.sound_bound = 1;
    c.anim_player = &anim_player;
    c.airborne_motion = &flight;
    EXPECT_TRUE(model_instance_create(&model));
    EXPECT_TRUE(model_instance_nodes_create(model, 4, 0));
    // Unit scale on each of the four nodes just created, so the model's size does not alter the
    // results.
    for (int i = 0; i < 4; ++i) model->scale[i] = 1.0f;
    c.model = model;
    // The identity rotation, with its real part last. With the lines below it puts the rider at
    // the origin, facing along y with the ground normal along z.
    body->orientation[3] = 1.0f;
    body->position[3] = 1.0f;
    body->ground_normal[2] = 1.0f;
    body->forward_axis[1] = 1.0f;
    body->world_matrix[10] = 1.0f;
    body->human = 1;
    // The context is a plain local record without an initialiser, so this makes the pointers not
    // set below null rather than random.
    memset(&ctx, 0, sizeof ctx);
    ctx.settings = &k;
    ctx.gameplay = (GameplayContext*)&gameplay;
    ctx.tuning = tuning.get();
    ctx.control = &control_tuning;
    ctx.session = session.get();
    ctx.anim_bank = reinterpret_cast<AnimDirectory*>(&bank);
    ctx.anim_sets = reinterpret_cast<const AnimSet*>(&bank);
    ctx.random = &bank;
    ctx.surface_table = surfaces;
    ctx.script_instance = &script;
    ctx.replay_manager = &replay;
    // Points into control_tuning rather than holding a copy, so a test can change the tuning after
    // construction and the context shows the new value.
    ctx.air_speed_kmh = &control_tuning.air_speed_kmh;
    ctx.landing_keep = &control_tuning.landing_keep;
    ctx.step_rate = 60;
    ops = control_double_ops(&d);
    before = rider_control_ops_install(&ops);
  }
  // The previous table goes back before ops and d are destroyed, so the installed table does not
  // point at dead members. The rig owns the model; c.model is only a borrowed pointer to it.
  ~ControlRig() {
    rider_control_ops_install(before);
    model_instance_free(model);
  }
  void tick(uint32_t t) { session->tick = t; }
  // Writes by byte offset, using memcpy because the offset need not be aligned for a float. Row 3,
  // byte 8 lands at 3 * RIDER_SURFACE_ROW_BYTES + 8. Nothing checks the range: row must be below
  // RIDER_SURFACE_ROWS and the four bytes must fit in the row.
  void surface_float(uint32_t row, uint32_t byte, float v) {
    memcpy(surfaces + row * RIDER_SURFACE_ROW_BYTES + byte, &v, 4);
  }
  void state(int32_t mode, int32_t submode) {
    rider->mode.mode = mode;
    rider->mode.submode = submode;
  }
  int32_t mode() const { return rider->mode.mode; }
  int32_t submode() const { return rider->mode.submode; }
};

#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_crash.h"

// The crash side's recorder, with its own log. Lines here and in ControlDouble's log cannot be put
// in order against each other.
struct CrashDouble {
  std::vector<std::string> log;
  int reset_surface = 0;
  int32_t picked = 100;
  // Shared state rather than a fixed answer: the rate and position setters write into it, and
  // anim_clip reads the result back.
  RiderClipState clip = {0.0f, 1.0f, 1.0f, 0};
  bool has_clip = true;
  float next_speed = 1.0f;
  int movable = 0;
  int found = 0, caught = 1;
  RiderCatchObject object = {};
  float stuck = 0.0f;
  int stop_done = 0;
  int answer = 0;
  // Starts negative so that a test can tell no shake at all from a shake of strength 0.
  float shake = -1.0f;
};

inline CrashDouble* crd(void* c) { return (CrashDouble*)c; }

// Works like control_double_ops, but most entries return a plain 0; answer is not read here, so
// setting it on this recorder has no effect.
inline RiderCrashOps crash_double_ops(CrashDouble* d) {
  RiderCrashOps o = *rider_crash_ops_unbuilt();
  o.context = d;
  o.surface_resets = [](void* c, const RiderControlContext*, int32_t, int* reset) {
    *reset = crd(c)->reset_surface;
    return 0;
  };
  o.sound_stumble = [](void* c, RiderControl*, int hard) {
    crd(c)->log.push_back("stumble sound " + std::to_string(hard));
    return 0;
  };
  o.sound_grunt = [](void* c, RiderControl*) {
    crd(c)->log.push_back("grunt");
    return 0;
  };
  o.sound_board_hit = [](void* c, RiderControl*, int a, int b) {
    crd(c)->log.push_back("board hit " + std::to_string(a) + " " + std::to_string(b));
    return 0;
  };
  o.sound_impact_voice = [](void* c, RiderControl*, float) {
    crd(c)->log.push_back("voice");
    return 0;
  };
  o.sound_wipeout_land = [](void* c, RiderControl*, int hard) {
    crd(c)->log.push_back("land " + std::to_string(hard));
    return 0;
  };
  o.sound_recover_cue = [](void* c, RiderControl*, int full, float) {
    crd(c)->log.push_back(full ? "full cue" : "mash cue");
    return 0;
  };
  o.sound_loop_stop = [](void* c, RiderControl*, uint32_t slot) {
    crd(c)->log.push_back("loop stop " + std::to_string(slot));
    return 0;
  };
  o.sound_surface_record = [](void* c, RiderControl*, int32_t) {
    crd(c)->log.push_back("surface sound");
    return 0;
  };
  o.anim_pick = [](void* c, RiderControl*, const RiderControlContext*, int32_t, int32_t* index) {
    *index = crd(c)->picked;
    return 0;
  };
  // Gives an identity pose, no rotation and no offset, so whatever the code under test derives
  // from the clip's root adds nothing of its own.
  o.anim_root_pose = [](void*, RiderControl*, const RiderControlContext*, int32_t, Transform* out) {
    *out = Transform{{0, 0, 0, 1}, {0, 0, 0, 1}};
    return 0;
  };
  o.anim_pivot_rest = [](void*, RiderControl*, Transform* out) {
    *out = Transform{{0, 0, 0, 1}, {0, 0, 0, 1}};
    return 0;
  };
  o.anim_rebase = [](void*, RiderControl*, const Transform*) { return 0; };
  o.anim_clip = [](void* c, RiderControl*, RiderClipState* out) {
    // With has_clip false the output is left untouched, so the caller must look at the result
    // first. The cast keeps both returns int, since a lambda without a stated return type needs
    // them to agree.
    if (!crd(c)->has_clip) return (int)ZARN_ENODATA;
    *out = crd(c)->clip;
    return 0;
  };
  o.anim_clip_rate_set = [](void* c, RiderControl*, float rate) {
    crd(c)->clip.rate = rate;
    return 0;
  };
  o.anim_clip_position_set = [](void* c, RiderControl*, float p) {
    crd(c)->clip.position = p;
    return 0;
  };
  o.anim_next_speed = [](void* c, RiderControl*, float* out) {
    *out = crd(c)->next_speed;
    return 0;
  };
  o.anim_play_at = [](void* c, RiderControl*, const RiderControlContext*, int32_t clip) {
    crd(c)->log.push_back("play at " + std::to_string(clip));
    return 0;
  };
  o.scope_target_reset = [](void* c, RiderControl*, const RiderControlContext*) {
    crd(c)->log.push_back("scope target");
    return 0;
  };
  // The outcome travels through done, not the return value, unlike the control table's race_stop,
  // which returns 3 and logs to calls.
  o.race_stop = [](void* c, RiderControl*, const RiderControlContext*, int32_t a, int32_t b, int* done) {
    crd(c)->log.push_back("race stop " + std::to_string(a) + " " + std::to_string(b));
    *done = crd(c)->stop_done;
    return 0;
  };
  o.view_shake = [](void* c, const RiderControlContext*, int32_t, uint32_t, float s) {
    crd(c)->shake = s;
    return 0;
  };
  o.object_movable = [](void* c, void*, int* m) {
    *m = crd(c)->movable;
    return 0;
  };
  o.spheres_translate = [](void* c, RiderControl*, const float*) {
    crd(c)->log.push_back("spheres");
    return 0;
  };
  o.surface_hint_update = [](void*, RiderControl*) { return 0; };
  o.stuck_add = [](void* c, RiderControl*, float v) {
    // Adds up over calls, so a test reads the total and must clear it to measure one step.
    crd(c)->stuck += v;
    return 0;
  };
  // The object is written even when found is 0, so found alone tells the caller whether to use it.
  o.catch_query = [](void* c, RiderControl*, const RiderControlContext*, const float*, RiderCatchObject* out,
                     int* found) {
    *out = crd(c)->object;
    *found = crd(c)->found;
    return 0;
  };
  o.catch_test = [](void* c, RiderControl*, const RiderControlContext*, const RiderCatchObject*, const float*,
                    int* caught) {
    *caught = crd(c)->caught;
    return 0;
  };
  o.actor_push = [](void* c, void*, const float*, uint32_t) {
    crd(c)->log.push_back("push");
    return 0;
  };
  o.mode4_setup = [](void* c, RiderControl*, const RiderControlContext*) {
    crd(c)->log.push_back("mode4 setup");
    return 0;
  };
  o.mode4_state_start = [](void* c, RiderControl*, const RiderControlContext*) {
    crd(c)->log.push_back("mode4 state");
    return 0;
  };
  return o;
}

// Compares whole strings: "land" does not match "land 1". It takes any log, so it serves both
// recorders.
inline bool crash_logged(const std::vector<std::string>& log, const std::string& s) {
  for (const std::string& l : log)
    if (l == s) return true;
  return false;
}

struct CrashRig : ControlRig {
  CrashDouble cr;
  RiderCrashOps cops;
  const RiderCrashOps* cbefore;
  // The base constructor has already run, so the controller is installed on a control record that
  // is initialised and has its neighbours replaced.
  CrashRig() {
    cops = crash_double_ops(&cr);
    cbefore = rider_crash_ops_install(&cops);
    EXPECT_EQ(rider_controller_install_human(&c), 0);
    // Three different indices, each below the four nodes that ControlRig gave the model.
    body->root_bone = 0;
    body->pivot_bone = 1;
    body->link_bone = 2;
    for (int i = 0; i < 4; ++i) {
      // Steps of 5 reach elements 0, 5, 10 and 15, the diagonal of a 4 by 4 matrix, making both
      // matrices identity if the rest is zero.
      body->model_matrix[i * 5] = 1.0f;  // the board's rows: side x, forward y, up z
      body->world_matrix[i * 5] = 1.0f;
    }
    // The mode-4 body and the grind exit of the physics share.
    ops.mode4_body_enter = [](void*, RiderControl*, const RiderControlContext*) { return 0; };
    ops.mode4_body_exit = [](void*, RiderControl*, float) { return 0; };
    ops.grind_exit = [](void*, RiderControl*, const RiderControlContext*) { return 0; };
    c.top_speed = 3000.0f;
    c.sound_bound = 1;
  }
  // Runs before the base destructor, so the crash table is withdrawn while the control table and
  // model are still there.
  ~CrashRig() { rider_crash_ops_install(cbefore); }
  // Returns a reference, so a test can both set the rumble strength and read what the crash code
  // left in it.
  float& strength() { return rider->driving.input.rumble_strength; }
};
