/*
 * Owns the course's camera objects, from parsed definitions through placement in the world octree
 * to their release. A set is opened on a gameplay context, then loaded, which builds one object
 * per definition and counts the set as a user of the world holder; unloading undoes this in
 * reverse. Placement can change in between, by flag mask or back to the defaults, through calls
 * that resume where they stopped. Errors stored in the set bar placement changes until an unload
 * has run through.
 */
#include "scene/camera/course_camera_set.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "game/world/world_holder.h"
#include "scene/camera/camera_view.h"

namespace {

void free_object(void* arg) { free(arg); }

uint32_t* users(WorldHolder* h) { return world_holder_counter(h, WORLD_BORROW_TRIGGER); }

void free_candidates(CourseCameraSet* s) {
  for (int v = 0; v < 2; v++) {
    CourseCameraCandidate* c = s->candidates[v];
    while (c) {
      CourseCameraCandidate* next = c->next;
      free(c);
      c = next;
    }
    s->candidates[v] = nullptr;
  }
}

// Zeroing the counts is enough to empty the stacks; the ids left in recent lie beyond the count
// and are not read.
void clear_stacks(CourseCameraSet* s) {
  memset(s->recent_count, 0, sizeof s->recent_count);
  memset(s->current_id, 0, sizeof s->current_id);
}

int clear_view(CameraViewSet* views, int i) {
  if (!views->shot_controllers[i]) return 120;
  return camera_shot_clear_overrides(views->shot_controllers[i]);
}

// Inserts with the stored bounds.
int insert(CourseCamera* c, WorldHolder* h) {
  if (!world_octree_insert(&h->octree, &c->link, OCTREE_QUERY_SLOT, c->bounds)) return 5;
  // Set only after the octree accepted the object, so placed tells exactly whether there is
  // something to remove.
  c->placed = 1;
  h->octree.changes++;
  return 0;
}

// Speaks up only when lines were held back: 40 failures give lines=40 shown=32, while 32 or fewer
// were all printed already.
void report_failures(CourseCameraSet* s) {
  if (s->failure_lines > COURSE_CAMERA_FAILURE_LINES)
    fprintf(stderr, "COURSE_CAMERA_FAILURE lines=%u shown=%u\n", s->failure_lines, COURSE_CAMERA_FAILURE_LINES);
  s->failure_lines = 0;
}

}  // namespace

int course_camera_create(CourseCamera** slot, const CourseCameraDef* def, WorldHolder* holder) {
  if (!slot || !def || !holder) return 22;
  if (*slot) return 16;
  float box[8];
  // Worked out before the allocation, so a bad definition leaves the slot null.
  if (int rc = course_camera_bounds(def, box)) return rc;
  CourseCamera* c = static_cast<CourseCamera*>(calloc(1, sizeof *c));
  if (!c) return 12;
  c->kind = COURSE_CAMERA_OBJECT_KIND;
  c->refs = 1;
  c->refs_link = &c->refs;
  c->release = free_object;
  c->release_arg = c;
  c->def = *def;
  memcpy(c->bounds, box, sizeof box);
  *slot = c;
  // Bit 2 of the flags means placed from the start. If placing fails, the object already sits in
  // the slot and the caller still has to release it.
  if (def->flags & 2u) return course_camera_place(c, holder);
  return 0;
}

int course_camera_place(CourseCamera* c, WorldHolder* h) {
  if (!c || !h) return 22;
  // Returning here also protects the stored bounds: they must not change while the object is
  // linked, since removal looks it up by them.
  if (c->placed) return 0;
  if (int rc = course_camera_bounds(&c->def, c->bounds)) return rc;
  return insert(c, h);
}

int course_camera_unplace(CourseCamera* c, WorldHolder* h) {
  if (!c || !h) return 22;
  if (!c->placed) return 0;
  // counted is set before the removal is tried, so a retry after a failure does not raise the
  // change counter again.
  if (!c->counted) {
    h->octree.changes++;
    c->counted = 1;
  }
  if (!world_octree_remove(&h->octree, &c->link, OCTREE_QUERY_SLOT, c->bounds)) return 5;
  c->placed = 0;
  return 0;
}

int course_camera_release(CourseCamera** slot, WorldHolder* h) {
  if (!slot || !h) return 22;
  CourseCamera* c = *slot;
  if (!c) return 0;
  if (int rc = course_camera_unplace(c, h)) return rc;
  *slot = nullptr;
  // The object leaves the octree and the slot before its count drops, so nothing here still points
  // to it when the last reference frees it.
  if (--*c->refs_link == 0) c->release(c->release_arg);
  return 0;
}

int course_cameras_open(CourseCameraSet* s, GameplayContext* ctx) {
  if (!s || !ctx) return 22;
  // These fields are read before the memset, so the caller must hand over a zeroed or closed set.
  if (s->open || s->cameras || s->count || s->candidates[0] || s->candidates[1]) return 16;
  memset(s, 0, sizeof *s);
  s->version = COURSE_CAMERA_VERSION;
  s->context = ctx;
  s->open = 1;
  CameraViewSet* views = static_cast<CameraViewSet*>(ctx->view_set);
  // The set is already open at this point, so an error from the controller still leaves a set that
  // needs closing.
  if (views) return clear_view(views, 0);
  return 0;
}

int course_cameras_clear_shot_overrides(CourseCameraSet* s) {
  if (!s) return 22;
  if (!s->context || !s->context->view_set) return 0;
  CameraViewSet* views = static_cast<CameraViewSet*>(s->context->view_set);
  if (int rc = clear_view(views, 0)) return rc;
  if (views->view_count > 1) return clear_view(views, 1);
  return 0;
}

// Can be called again after a failure: objects already unplaced and slots already null are passed
// over with 0. Until it gets through, closing stays set and blocks loading, placement and
// evaluation.
int course_cameras_unload(CourseCameraSet* s) {
  if (!s) return 22;
  s->closing = 1;
  if (WorldHolder* h = s->holder) {
    // All objects leave the octree in a first pass, so a failed removal returns before any of them
    // has been freed.
    for (uint64_t i = 0; i < s->count; i++)
      if (s->cameras[i])
        if (int rc = course_camera_unplace(s->cameras[i], h)) return rc;
    clear_stacks(s);
    for (uint64_t i = 0; i < s->count; i++)
      if (int rc = course_camera_release(&s->cameras[i], h)) return rc;
    // Gives back the user count that the load took; zero here means the two do not match.
    uint32_t* n = users(h);
    if (*n == 0) return 22;
    --*n;
    s->holder = nullptr;
  }
  // The cameras these nodes point to may already be freed, which does no harm because only the
  // next links are read.
  free_candidates(s);
  if (int rc = course_cameras_clear_shot_overrides(s)) return rc;
  free(s->cameras);
  s->cameras = nullptr;
  s->count = s->capacity = 0;
  s->header_a = 0;
  s->version = COURSE_CAMERA_VERSION;
  s->closing = s->load_error = s->update_error = 0;
  report_failures(s);
  return 0;
}

int course_cameras_unload_if_open(CourseCameraSet* s) {
  if (!s) return 22;
  return s->open ? course_cameras_unload(s) : 0;
}

int course_cameras_reset_and_unload(CourseCameraSet* s) {
  if (!s || !s->open) return 22;
  free_candidates(s);
  clear_stacks(s);
  return course_cameras_unload(s);
}

int course_cameras_close(CourseCameraSet* s) {
  if (!s) return 22;
  if (!s->open) return 0;
  if (int rc = course_cameras_unload(s)) return rc;
  memset(s, 0, sizeof *s);
  return 0;
}

int course_cameras_load(CourseCameraSet* s, WorldHolder* h, const void* block, size_t size) {
  if (!s || !h || !block || !s->open || !h->open || h->closing) return 22;
  if (s->closing) return 16;
  free_candidates(s);
  clear_stacks(s);
  if (int rc = course_cameras_unload(s)) return rc;
  s->version = COURSE_CAMERA_VERSION;
  if (int rc = course_cameras_clear_shot_overrides(s)) return rc;
  CourseCameraData data{};
  if (int rc = course_camera_data_parse(&data, block, size)) return rc;
  int rc = 0;
  uint32_t* n = users(h);
  // One more user would wrap the counter to zero, so the load stops with 132 before taking
  // anything.
  if (*n == UINT32_MAX) {
    rc = 132;
  } else {
    CourseCamera** array = nullptr;
    if (data.count > 0) array = static_cast<CourseCamera**>(calloc((size_t)data.count, sizeof *array));
    if (data.count > 0 && !array) {
      rc = 12;
    } else {
      s->cameras = array;
      s->count = s->capacity = (uint64_t)data.count;
      s->header_a = (int32_t)data.header_a;
      s->header_b = (int32_t)data.header_b;
      // Holder and user count are recorded before the first object is made, so that an unload can
      // undo a load that failed halfway. The slots it did not reach are null from calloc.
      s->holder = h;
      ++*n;
      for (int32_t i = 0; i < data.count && !rc; i++) {
        rc = course_camera_create(&s->cameras[i], &data.defs[i], h);
        if (rc) s->load_error = rc;
      }
    }
  }
  // Each object holds its own copy of its definition, so the parsed data can go.
  course_camera_data_free(&data);
  return rc;
}

// On an error phase and index keep their values, so the next call retries the same camera instead
// of starting over. Phase 3 means done, and further calls do nothing.
int course_cameras_restore_defaults(CourseCameraSet* s, uint32_t* phase, uint64_t* index) {
  if (!s || !phase || !index || !s->open || s->closing || s->load_error || s->update_error) return 22;
  if (*phase == 0) {
    free_candidates(s);
    clear_stacks(s);
    *phase = 1;
  }
  if (*phase == 1) {
    if (int rc = course_cameras_clear_shot_overrides(s)) return rc;
    *index = 0;
    *phase = 2;
  }
  if (*phase == 2) {
    for (; *index < s->count; ++*index) {
      CourseCamera* c = s->cameras ? s->cameras[*index] : nullptr;
      if (!c || !s->holder) return 120;
      if ((c->def.flags & 2u) && !c->placed) {
        // Goes in with the bounds already stored, where course_camera_place would work them out
        // again.
        if (int rc = insert(c, s->holder)) return rc;
      } else if (!(c->def.flags & 2u) && c->placed) {
        if (int rc = course_camera_unplace(c, s->holder)) return rc;
      }
    }
    *phase = 3;
  }
  return 0;
}

int course_cameras_set_active(CourseCameraSet* s, uint32_t mask, uint64_t* index) {
  if (!s || !index || !s->open) return 22;
  if (s->load_error) return s->load_error;
  if (s->closing) return 16;
  if (*index > s->count) return 22;
  if (s->count == 0) return 0;
  if (!s->holder || s->holder->closing || !s->cameras) return 120;
  for (; *index < s->count; ++*index) {
    CourseCamera* c = s->cameras[*index];
    if (!c) return 120;
    // One shared bit is enough. With mask 2, flags 6 place the camera and flags 4 remove it; mask
    // 0 removes them all. An index kept from an earlier call resumes at the camera that failed.
    int rc = (mask & c->def.flags) ? course_camera_place(c, s->holder) : course_camera_unplace(c, s->holder);
    if (rc) return rc;
  }
  return 0;
}
