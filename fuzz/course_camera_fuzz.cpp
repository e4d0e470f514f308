// Feeds arbitrary bytes to the course camera block parser; a parsed block's cameras get their
// bounds, an inside test at their centre and a corner, and their shots the special check,
// so a record the parser let through short or out of range shows.
#include <stddef.h>
#include <stdint.h>

#include <stdlib.h>

#include "game/loop/race_session.h"
#include "game/world/world_holder.h"
#include "host/float/x87_env.h"
#include "scene/camera/camera_feature_shot.h"
#include "scene/camera/course_camera.h"
#include "scene/camera/course_camera_set.h"

static void shot(const CourseCameraShot& s) {
  if (s.field[0] == COURSE_SHOT_TRACKING) camera_special_check_record(s.field, '[');
  if (s.field[0] == COURSE_SHOT_FLYBY) camera_special_check_record(s.field, '\\');
  if (s.field[0] == COURSE_SHOT_COURSE) (void)course_camera_code_map(s.field[1]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int ready = (x87_environment_init(), 1);
  (void)ready;
  static const float base[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  static const float basis[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  CourseCameraData d{};
  if (course_camera_data_parse(&d, data, size) == 0) {
    CourseCameraTriggerRef ref{};
    for (int32_t i = 0; i < d.count; ++i) {
      const CourseCameraDef& c = d.defs[i];
      float box[8];
      int inside;
      course_camera_bounds(&c, box);
      const float at[4] = {c.centre[0], c.centre[1], c.centre[2], 1.0f};
      course_camera_trigger_test(&c, base, basis, &ref, at, &inside);
      course_camera_trigger_test(&c, base, basis, &ref, box, &inside);
      shot(c.enter);
      shot(c.exit);
    }
  }
  course_camera_data_free(&d);

  // The same bytes loaded into a set over an empty world: placed, restored, unloaded.
  WorldHolder* holder = new WorldHolder();
  holder->open = 1;
  GameplayContext* ctx = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  CourseCameraSet set{};
  if (course_cameras_open(&set, ctx) == 0) {
    course_cameras_load(&set, holder, data, size);
    uint32_t phase = 0;
    uint64_t index = 0;
    course_cameras_restore_defaults(&set, &phase, &index);
    index = 0;
    course_cameras_set_active(&set, 0xFFFFFFFFu, &index);
    course_cameras_close(&set);
  }
  world_octree_destroy(&holder->octree);
  free(ctx);
  delete holder;
  return 0;
}
