// Course tracking of six riders per physics step, and the closing stages with the effect
// stage driver around modules that return at once. Targets: under 1 % of the 11.1 ms step
// (111 us) for the tracking, under 0.5 % of the 16.7 ms frame (83 us) for the stages.
#include <benchmark/benchmark.h>

#include <vector>

#include "game/loop/gameplay_blocks.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/frame/effect_stage_driver.h"
#include "game/rider/frame/rider_post_stages.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/world/types/course_path_types.h"
#include "tests/support/step_session.h"

namespace {

// The callbacks are plain function pointers without captured state, so they reach the session
// through this global. Each benchmark must point it at its own rig before the first stage call.
StepSession* g_rig = nullptr;
int ok_ctx(void*, RaceSession*, RiderStepContext* out) {
  *out = g_rig->context_of_step();
  return 0;
}
int ok_done(void*, RaceSession*, uint32_t* done) {
  *done = 1;
  return 0;
}
int ok_rider(void*, Rider*) { return 0; }
int ok_rider_step(void*, Rider*, const RiderStepContext*) { return 0; }

// A straight course along the first axis. The path points into the three vectors, so they must not
// grow after the constructor, and a copied Course would still point at the original's data.
struct Course {
  std::vector<CoursePathSegment> segments;
  std::vector<CoursePathEvent> events;
  std::vector<CoursePathKey> keys;
  CoursePath path = {};
  Course() {
    // Twenty segments of 500 units make 10000, the same value as the finish below.
    for (int i = 0; i < 20; ++i) segments.push_back({{1.0f, 0.0f, 0.0f}, 500.0f});
    // Kinds cycle through 5, 6 and 7, and each span overlaps the next by 50 units: event 4 has
    // kind 6 and runs from 1000 to 1300, while event 5 starts at 1250.
    for (int i = 0; i < 40; ++i) events.push_back({5 + (i % 3), (uint32_t)i, 250.0f * (float)i, 250.0f * (float)i + 300.0f});
    // Stored from the farthest key to the nearest, 9750 down to 250, with the key at 0 added last.
    // Each key sits at the start of the event whose index it carries.
    for (int i = 39; i > 0; --i) keys.push_back({250.0f * (float)i, i});
    keys.push_back({0.0f, 0});
    path.start[3] = 1.0f;
    path.segments = segments.data();
    path.segment_count = (uint32_t)segments.size();
    path.events = events.data();
    path.event_count = (uint32_t)events.size();
    path.finish = 10000.0f;
  }
};

Course* g_course = nullptr;

void BM_CourseTrackingSixRiders(benchmark::State& state) {
  StepSession rig;
  Course course;
  g_rig = &rig;
  g_course = &course;
  // Zeroed storage that stands behind the module pointer, so small reads through it find zeros.
  alignas(16) static uint8_t module[64] = {};
  rig.context->module = reinterpret_cast<GameModule*>(module);
  static int32_t kinds[23] = {};
  CourseTrackingOps ops = *course_tracking_ops_unbuilt();
  ops.step_context = ok_ctx;
  ops.physics_run = ok_done;
  ops.contacts_apply = [](void*, RaceSession*, Rider*, const RiderStepContext*) { return 0; };
  ops.course_info = [](void*, RaceSession*, CourseInfo* out) {
    *out = {};
    out->course_id = 3;
    out->has_game_data = 1;
    out->data_flags = 2;
    out->course_kinds = kinds;
    return 0;
  };
  ops.event_get = [](void*, RaceSession*, CourseEventInfo* out) {
    *out = {};
    return 0;
  };
  ops.data_slot_ready = [](void*, Rider*, int32_t* ready) {
    *ready = 1;
    return 0;
  };
  // Takes the keys from the global course, because a lambda with captures could not be converted
  // to the function pointer.
  ops.path_keys = [](void*, const CoursePath*, const CoursePathKey** keys, uint32_t* n) {
    *keys = g_course->keys.data();
    *n = (uint32_t)g_course->keys.size();
    return 0;
  };
  ops.path_step = ok_rider_step;
  ops.feedback_step = ok_rider;
  ops.split_record = [](void*, RaceSession*, int32_t, int32_t) { return 0; };
  const CourseTrackingOps* before = course_tracking_ops_install(&ops);
  for (int i = 0; i < 6; ++i) {
    // The first two riders are human and the other four computer riders.
    Rider* r = i < 2 ? rig.add_human() : rig.add_computer();
    r->path.course_path = &course.path;
    // No segment has index -1, so the riders start without a usable hint.
    r->path.course_hint.segment = -1;
    // Riders are 700 units apart from 1000 to 4500. With segments of 500 units they fall in
    // segments 2, 3, 4, 6, 7 and 9, so no two share one.
    r->position.bounds.position = {{1000.0f + 700.0f * (float)i, 30.0f, 0.0f, 1.0f}};
    r->ground.racing = 1;
    r->ground.contact_timer = 1.0f;
  }
  // Comes after the riders are added, because the timed loop reads them from the player frame.
  rig.frame_begin();
  for (auto _ : state) {
    // Every rider moved 60 units since the last step.
    for (int i = 0; i < 6; ++i) {
      Rider* r = rig.s->player_frame.riders[i];
      // Recreates the movement on each pass without changing the position, so the work stays the
      // same however many iterations run.
      r->path.remaining_previous = r->path.remaining + 60.0f;
    }
    uint32_t done = 0;
    benchmark::DoNotOptimize(course_tracking_run(rig.s, &done));
  }
  // ops is a local, so the earlier table must be back before the function returns.
  course_tracking_ops_install(before);
}
BENCHMARK(BM_CourseTrackingSixRiders);

void BM_ClosingStagesAndDriverSixRiders(benchmark::State& state) {
  StepSession rig;
  g_rig = &rig;
  static int32_t ids[SURFACE_TABLE_ENTRIES] = {};
  // Each entry holds its own index, so a surface looked up in the table comes back unchanged.
  for (int i = 0; i < (int)SURFACE_TABLE_ENTRIES; ++i) ids[i] = i;
  PostStageOps post = *post_stage_ops_unbuilt();
  post.step_context = ok_ctx;
  // Answers that the course work is finished, which keeps the tracking timed above out of this
  // measurement.
  post.course_run = [](void*, RaceSession*, uint32_t* done, uint32_t) {
    *done = 1;
    return 0;
  };
  post.surface_table = [](void*, RaceSession*, const int32_t** out, uint32_t* current) {
    *out = ids;
    *current = 1;
    return 0;
  };
  post.surface_effect_update = [](void*, RaceSession*, Rider*, uint32_t, int32_t* value) {
    *value = 0;
    return 0;
  };
  post.sound_system = [](void*, Rider* r, void** out) {
    *out = r;  // any non-null system
    return 0;
  };
  post.sound_step = [](void*, void*, Rider*, RiderSoundStepResult* out) {
    *out = {1, 0, 0};
    return 0;
  };
  post.alert_update = [](void*, Rider*, RaceSession*) { return 0; };
  post.wake_ready = ok_rider_step;
  post.wake_update = ok_rider_step;
  EffectDriverOps driver = *effect_driver_ops_unbuilt();
  driver.step_context = ok_ctx;
  driver.links = [](void*, RaceSession*, const RiderStepContext*) { return 0; };
  // Ten effect stages share the stub that returns at once, leaving the driver's own loop and
  // checks to be timed.
  driver.spark = driver.trail = driver.boost = driver.planes = driver.air_ribbon = driver.anger = driver.pulse =
      driver.spray = driver.glow = driver.sequence = ok_rider_step;
  const PostStageOps* post_before = post_stage_ops_install(&post);
  const EffectDriverOps* driver_before = effect_driver_ops_install(&driver);
  alignas(16) static uint8_t hub[16] = {};
  for (int i = 0; i < 6; ++i) {
    Rider* r = i < 2 ? rig.add_human() : rig.add_computer();
    // Surface, character and selection differ from rider to rider; the surface ids run from 7 to
    // 12.
    r->ground.surface_id = 7 + i;
    r->ground.character_index = i;
    r->select.selection = i;
  }
  rider_session_blocks(rig.s)->watch.hub = hub;
  rig.frame_begin();
  for (auto _ : state) {
    uint32_t done = 0;
    benchmark::DoNotOptimize(rider_effects_stage_run(rig.s, &done));
  }
  // Both tables are locals of this function and must be replaced before it returns.
  post_stage_ops_install(post_before);
  effect_driver_ops_install(driver_before);
}
BENCHMARK(BM_ClosingStagesAndDriverSixRiders);

}  // namespace
