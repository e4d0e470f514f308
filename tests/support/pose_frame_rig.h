// A scripted race for the rider pose sampling: riders moving along x at a constant speed,
// one view whose eye follows them and a 90 Hz clock stepped by hand. Each step publishes
// every rider's pose, records the view and captures the snapshot frame of its row (the
// frame's row in each entry's air value). Shared by the sampling's tests and benchmark.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "game/rider/frame/pose_timeline.h"
#include "gfx/draw/draw_context.h"
#include "gfx/model/model_pose.h"
#include "gfx/texture/effect_textures.h"
#include "host/float/x87_env.h"
#include "scene/camera/camera_view.h"
#include "tests/support/scene_lens.h"
#include "scene/rider/rider_pose_frame.h"

namespace pose_frame_rig {

constexpr uint64_t kStart = 1000000000ull;
// Its address, not its value, marks the epoch shared by the gameplay source, the poses and the
// snapshot frames.
const int kToken = 0;
const float kRigIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Rounds up to whole nanoseconds so a step is never placed before its exact time: step 1 gives
// 11111112 and step 90 exactly 1000000000.
inline uint64_t step_time(uint64_t g) { return (g * 1000000000ull + 89) / 90; }

// The owned blocks come from calloc, so they have to go back through free and not delete.
struct Freed {
  void operator()(void* p) const { free(p); }
};

// Declared ahead of FrameRig because its constructor stores this function's address, while the
// body needs the complete type.
inline const PoseTimeline* rig_timeline(void* context, const RiderDrawRider* r);

// src, views and snapshot_source point at members and timeline_context holds the rig's own
// address, so a rig has to stay where it was constructed.
struct FrameRig {
  SceneLensGuard lens;  // the view history's blends build matrices with the front end's camera
  uint32_t n;
  int owner = 0;
  std::unique_ptr<CameraView, Freed> view{(CameraView*)calloc(1, sizeof(CameraView))};
  CameraViewSet views{};
  std::unique_ptr<DrawContext, Freed> context{(DrawContext*)calloc(1, sizeof(DrawContext))};
  int8_t table[EFFECT_TEXTURE_TABLE_SIZE] = {};
  // handles, tl and riders share one index: entry i of each belongs to rider i.
  ModelHandle* handles[RIDER_DRAW_MAX] = {};
  PoseTimeline tl[RIDER_DRAW_MAX] = {};
  RiderDrawRider riders[RIDER_DRAW_MAX] = {};
  RiderRosterSource roster{};
  CameraViewHistory history{};
  RiderSnapshotSet* snaps = (RiderSnapshotSet*)calloc(1, sizeof(RiderSnapshotSet));
  RiderEffectSettings settings{};
  RiderSnapshotSource snapshot_source{};
  FixedClock clock{};
  SceneWakeRecord wake_record{};
  void* pose_history = nullptr;
  RiderPoseFrameSource src{};
  // The last step run; 0 until the first step() call.
  uint64_t g = 0;
  // Distance along x per step, so 0.25 at 90 steps a second is 22.5 units a second.
  float speed = 0.25f;
  bool ok = true;  // every set-up and step call succeeded

  // A failure sticks: ok stays false whatever later calls return. The checked call is an argument,
  // so it still runs after an earlier failure.
  void check(bool v) { ok = ok && v; }

  // riders_count has to be from 1 to RIDER_DRAW_MAX, since rider 0 is always the human. bones has
  // to be at least 2, because step() moves world[1].
  explicit FrameRig(uint32_t riders_count = 2, uint32_t display = 144, uint32_t bones = 4) : n(riders_count) {
    x87_environment_init();
    CameraView* cv = view.get();
    cv->owner = &owner;
    cv->initialised = cv->ready = 1;
    cv->params.orientation[3] = 1.0f;
    cv->params.fov = 1.0f;
    cv->params.near_distance = 0.1f;
    cv->params.far_distance = 100.0f;
    views.views[0] = cv;
    views.params[0] = &cv->params;
    views.viewport[0][2] = 320.0f;
    views.owner = &owner;
    views.view_count = views.active_count = 1;
    effect_texture_choice_set(table, RIDER_TRAIL_CHOICE_ENTRY, 3);
    context->effect_textures = table;
    for (uint32_t i = 0; i < n; i++) {
      ModelInstance* m = nullptr;
      check(model_instance_create(&m));
      check(model_instance_nodes_create(m, bones, 0));
      for (int k = 0; k < 4; ++k) m->scale[k] = 1.0f;
      for (uint32_t b = 0; b < bones; ++b) {
        memset(&m->world[b], 0, sizeof m->world[b]);
        m->world[b].rotation[3] = 1.0f;
        m->world[b].position[3] = 1.0f;
      }
      m->loaded = 1;
      check(model_handle_create(&handles[i], m, context.get(), nullptr, 0));
      // step() reaches the model through this pointer, the same instance the handle was created
      // with.
      tl[i].instance = m;
      tl[i].ready = 1;
      tl[i].generation = 1;
      RiderDrawRider& r = riders[i];
      r.model = handles[i];
      r.state = RIDER_STATE_ACTIVE;
      r.enabled = 1;
      r.generation = 7;
      r.orientation[3] = 1.0f;
      r.board_node = 2;
    }
    roster.humans[0] = &riders[0];
    roster.human_count = 1;
    // Riders after the first become computers, shifted down by one: with n = 2, computers[0] is
    // riders[1] and the count is 1.
    for (uint32_t i = 1; i < n; i++) roster.computers[i - 1] = &riders[i];
    roster.computer_count = (int32_t)n - 1;
    roster.computers_drawn = 1;
    snapshot_source.roster = &roster;
    snapshot_source.context = context.get();
    snapshot_source.settings = &settings;
    check(fixed_clock_init(&clock, kStart, 90, 1) == 0);
    RiderSampleGameplay& gp = src.gameplay;
    gp.wake_record = &wake_record;
    gp.epoch = &kToken;
    gp.epoch_count = 1;
    gp.clock_start = kStart;
    gp.step_rate = 90;
    gp.display_rate = display;
    gp.live_step = 1;
    gp.clock_linked = 1;
    src.owner = &owner;
    src.owner_thread = 1;
    src.session_ready = 1;
    src.packet_prepared = 1;
    src.packet_epoch = &kToken;
    src.packet_epoch_count = 1;
    src.phase = 5;
    src.clock = &clock;
    src.now = kStart;
    src.roster = &roster;
    src.history = &history;
    src.views = &views;
    src.snapshots = snaps;
    src.snapshot_source = &snapshot_source;
    src.context = context.get();
    src.pose_history = &pose_history;
    src.timeline = rig_timeline;
    // Comes back as the context argument of rig_timeline, which casts it to FrameRig.
    src.timeline_context = this;
  }
  // Pose history and timeline entries are released before the model handles. The view and the
  // context are freed only after this body, so the context outlives the handles created with it.
  ~FrameRig() {
    rider_pose_history_clear(&pose_history);
    for (uint32_t i = 0; i < n; i++) {
      for (PoseTimelineEntry& e : tl[i].entries) pose_timeline_entry_release(&e);
      model_handle_release(&handles[i]);
    }
    free(snaps);
  }
  // With the default speed, rider 1 at step 4 stands at 0.25 * 4 + 1 = 2.
  float x_at(uint64_t step, uint32_t i) const { return speed * (float)step + (float)i; }
  // g is raised first, so the first step is number 1 and everything recorded below carries the
  // same number.
  void step() {
    g++;
    for (uint32_t i = 0; i < n; i++) {
      ModelInstance* m = tl[i].instance;
      // Has to come before the publish, which would otherwise see the position of the previous
      // step.
      m->world[1].position[0] = x_at(g, i);
      check(model_instance_publish_pose(m));
      const StepIdentity id{&kToken, 1, g, 90, (uint32_t)g};
      PoseTimelineEntry e = {};
      check(rider_model_timeline_take(&tl[i], &id, &e) == 0);
      e.sampled = 1;
      e.position[0] = x_at(g, i);
      e.position[3] = 1.0f;
      e.orientation[3] = 1.0f;
      e.bounds[1][0] = e.bounds[1][1] = e.bounds[1][2] = 1.0f;
      e.state[3] = 2.0f;
      rider_model_timeline_push(&tl[i], &e);
      tl[i].stamped = 1;
      tl[i].stamp_token = &kToken;
      tl[i].stamp_count = 1;
      tl[i].stamp_step = g;
    }
    // Keeps the eye 5 units behind rider 0: at step 4 and the default speed it is 1 - 5 = -4.
    view->params.eye[0] = x_at(g, 0) - 5.0f;
    CameraViewSnapshot snap;
    check(camera_view_set_capture(&views, &snap) == 0);
    check(camera_view_history_push_tick(&history, &snap, g, 90, kRigIdentity) == 0);
    // The frames form a ring, so a new row overwrites the one RIDER_SNAPSHOT_FRAMES steps older;
    // row tells which step a slot holds.
    RiderSnapshotFrame* f = &snaps->frames[g % RIDER_SNAPSHOT_FRAMES];
    memset(f, 0, sizeof *f);
    f->row = g;
    f->epoch = &kToken;
    f->epoch_count = 1;
    f->count = n;
    for (uint32_t i = 0; i < n; i++) {
      RiderSnapshotEntry& e = f->entries[i];
      e.rider = &riders[i];
      e.model = riders[i].model;
      e.generation = riders[i].generation;
      e.second_box = riders[i].second_box;
      e.effects.air_value = (float)g;
    }
    uint64_t pending = 0;
    // The clock is shown the time of this very step and then told that one step is complete, which
    // keeps its count level with g.
    check(fixed_clock_observe(&clock, kStart + step_time(g), &pending) == 0);
    check(fixed_clock_complete(&clock, 1) == 0);
    src.gameplay.step = g;
    src.gameplay.row = g;
    // Grows 1, 2, 3 over the first three steps and stays at 3 from then on.
    src.gameplay.history_count = g < 3 ? (uint32_t)(g ? g : 1) : 3;
    src.session_step = g;
  }
  // Runs every step due by t (ns since the clock's start) and sets the frame's time.
  void run_to(uint64_t t) {
    while (step_time(g + 1) <= t) step();
    // Set even when no step was due, so several frames can fall between two steps. From a new rig,
    // t = 20000000 runs step 1 but not step 2, due at 22222223.
    src.now = kStart + t;
  }
  int sample(uint32_t source, RiderDrawSet** set, uint64_t* wake) {
    return rider_pose_sample(&src, src.gameplay.display_rate, 1, source, set, wake);
  }
  // What the draw of the set's last view records.
  void drawn(const RiderDrawSet* set) {
    // This is the record inside the set src.snapshots points to, so later sample() calls are
    // handed it.
    RiderLastDraw* last = &snaps->last_draw;
    last->epoch = set->epoch;
    last->epoch_count = set->epoch_count;
    last->rate_a = set->rate_a;
    last->rate_b = set->rate_b;
    last->slot = set->clock_slot;
    last->pair_time = set->pair_time;
  }
};

// Turns the rider pointer back into its index, so r has to point into the rig's riders array; an
// index outside 0 to n - 1 gives null.
inline const PoseTimeline* rig_timeline(void* context, const RiderDrawRider* r) {
  FrameRig* rig = static_cast<FrameRig*>(context);
  const ptrdiff_t i = r - rig->riders;
  return i >= 0 && i < (ptrdiff_t)rig->n ? &rig->tl[i] : nullptr;
}


}  // namespace pose_frame_rig
