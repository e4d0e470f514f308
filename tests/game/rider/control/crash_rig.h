// A rider ready for the crash code: the control rig with the human controller installed
// (its rumble pulses land in the rider's strength) and a recording stand-in for every
// crash neighbour, with the body clip record, the catch probe's object and the answers
// the tests set.
#pragma once

#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_crash.h"
#include "tests/game/rider/control/control_rig.h"

// The fields are partly answers that a test sets before a call and partly records of what the
// crash code did. The log keeps the calls in order, as texts that carry their arguments where
// these matter.
struct CrashDouble {
  std::vector<std::string> log;
  int reset_surface = 0;
  int32_t picked = 100;
  RiderClipState clip = {0.0f, 1.0f, 1.0f, 0};
  bool has_clip = true;
  float next_speed = 1.0f;
  int movable = 0;
  // An object is caught only if it is found first. With these defaults nothing is found, and
  // setting found alone is enough for a successful catch.
  int found = 0, caught = 1;
  RiderCatchObject object = {};
  float stuck = 0.0f;
  int stop_done = 0;
  int answer = 0;
  // The negative start value shows that no shake was asked for, since a shake of strength 0 would
  // otherwise look the same.
  float shake = -1.0f;
};

inline CrashDouble* crd(void* c) { return (CrashDouble*)c; }

// Begins with the unbuilt table and replaces the entries that the crash code needs here. The
// returned table keeps d as its context, so the double must outlive the time the table is
// installed.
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
    // Without a clip the output is not touched. The cast gives both returns of the lambda the type
    // int, which the deduced return type needs.
    if (!crd(c)->has_clip) return (int)ZARN_ENODATA;
    *out = crd(c)->clip;
    return 0;
  };
  // The new rate is written into the same record that anim_clip hands out, so the crash code reads
  // back its own change on the next query. The position below works the same way.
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
  // Playing a clip is only logged. The clip record does not change, so a test that needs another
  // clip state must set it itself.
  o.anim_play_at = [](void* c, RiderControl*, const RiderControlContext*, int32_t clip) {
    crd(c)->log.push_back("play at " + std::to_string(clip));
    return 0;
  };
  o.scope_target_reset = [](void* c, RiderControl*, const RiderControlContext*) {
    crd(c)->log.push_back("scope target");
    return 0;
  };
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
  // The amounts add up over the calls, so a test sees the total and not the last value.
  o.stuck_add = [](void* c, RiderControl*, float v) {
    crd(c)->stuck += v;
    return 0;
  };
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

// Looks for an exact text anywhere in the log: "land 1" does not match "land 0", and the order of
// the calls is not checked.
inline bool crash_logged(const std::vector<std::string>& log, const std::string& s) {
  for (const std::string& l : log)
    if (l == s) return true;
  return false;
}

// Ties the double's table to its own member as context and keeps the previous table for the
// destructor. A copy would still point at the first rig's double, so a rig is used where it was
// made.
struct CrashRig : ControlRig {
  CrashDouble cr;
  RiderCrashOps cops;
  const RiderCrashOps* cbefore;
  CrashRig() {
    cops = crash_double_ops(&cr);
    // The crash table goes in before the human controller is installed, so any crash call made
    // from then on reaches the double.
    cbefore = rider_crash_ops_install(&cops);
    EXPECT_EQ(rider_controller_install_human(&c), 0);
    body->root_bone = 0;
    body->pivot_bone = 1;
    body->link_bone = 2;
    // Steps of five walk the diagonal of a 4x4 matrix, elements 0, 5, 10 and 15. That makes
    // identity matrices, provided the other elements are zero.
    for (int i = 0; i < 4; ++i) {
      body->model_matrix[i * 5] = 1.0f;  // the board's rows: side x, forward y, up z
      body->world_matrix[i * 5] = 1.0f;
    }
    // The mode-4 body and the grind exit of the physics share.
    ops.mode4_body_enter = [](void*, RiderControl*, const RiderControlContext*) { return 0; };
    // These entries are changed in the rig's own table, after the base constructor has run. They
    // do nothing and report success, so a crash test can pass through these transitions without
    // further setup.
    ops.mode4_body_exit = [](void*, RiderControl*, float) { return 0; };
    ops.grind_exit = [](void*, RiderControl*, const RiderControlContext*) { return 0; };
    c.top_speed = 3000.0f;
    c.sound_bound = 1;
  }
  // Puts the earlier table back before the members go, because the installed table and its context
  // both live in this object.
  ~CrashRig() { rider_crash_ops_install(cbefore); }
  // Returns a reference, so a test can clear the strength before a step and read the pulse after
  // it.
  float& strength() { return rider->driving.input.rumble_strength; }
};
