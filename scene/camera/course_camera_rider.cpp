/*
 * Builds the small copy of a rider's state that the course camera triggers work on, and feeds it
 * to the evaluation only while both of its eligibility flags are set.
 */
#include <string.h>

#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "scene/camera/course_camera_set.h"

int course_camera_rider_of(const Rider* rider, CourseCameraRider* out) {
  if (!rider || !out) return 22;
  memset(out, 0, sizeof *out);
  out->view_index = rider->select.player_index;
  // Stays -1 when the rider has no session or is not in the session's rider table.
  out->rider_index = -1;
  const RaceSession* s = rider->links.race_session;
  if (s) {
    for (int32_t i = 0; i < (int32_t)RACE_MAX_RIDERS; i++)
      if (s->riders[i] == rider) out->rider_index = i;
    const int32_t p = rider->select.player_index;
    // The range test has to come first, because p is used as a subscript into humans. Both flags
    // get this one answer.
    const uint8_t local = p >= 0 && p < (int32_t)RACE_MAX_HUMANS && s->humans[p] == rider;
    out->eligible[0] = out->eligible[1] = local;
  }
  memcpy(out->position, rider->position.bounds.position.v, sizeof out->position);
  return 0;
}

int course_cameras_rider_update(CourseCameraSet* set, WorldHolder* holder, const CourseCameraRider* rider,
                                CourseCameraTriggerRef* ref) {
  if (!rider) return 22;
  // Tested before the set and holder, so a rider without a local view gets 0 even when no course
  // is open.
  if (!rider->eligible[0] || !rider->eligible[1]) return 0;
  if (!set || !holder || !set->open || !set->context) return 120;
  if (set->context->world_holder_link != holder) return 120;
  return course_cameras_rider_evaluate(set, set->context, rider, ref);
}

int course_cameras_rider_evaluate(CourseCameraSet* set, GameplayContext* context, const CourseCameraRider* rider,
                                  CourseCameraTriggerRef* ref) {
  if (!rider) return 22;
  if (!rider->eligible[0] || !rider->eligible[1]) return 0;
  return course_cameras_evaluate_at(set, context, ref, rider->view_index, rider->rider_index, rider->position);
}
