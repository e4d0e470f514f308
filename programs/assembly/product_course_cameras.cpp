// The course cameras of a gameplay: the set and the box test's block, made when the course
// load opens them and kept per gameplay until the course closes; the rider step's triggers,
// the course reset's defaults and the course close's reset, unload and close over it.
#include <stdlib.h>

#include "game/course/course_ops.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/course_reset.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/record/rider_record.h"
#include "game/world/world_holder.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/course_camera_set.h"

namespace {

struct CameraStore {
  GameplayContext* gameplay;
  CourseCameraStore* store;
  uint32_t reset_phase;
  uint64_t reset_index;
};

CameraStore g_stores[4];

CameraStore* store_of(const GameplayContext* g) {
  for (CameraStore& s : g_stores)
    if (g && s.gameplay == g) return &s;
  return nullptr;
}

int cameras_open(void*, CourseLoader* loader) {
  GameplayContext* g = loader ? loader->link.context : nullptr;
  if (!g) return 22;
  CameraStore* s = store_of(g);
  if (!s) {
    for (CameraStore& free_slot : g_stores)
      if (!free_slot.gameplay) {
        s = &free_slot;
        break;
      }
    if (!s) return 28;
    s->store = static_cast<CourseCameraStore*>(calloc(1, sizeof(CourseCameraStore)));
    if (!s->store) return 12;
    s->gameplay = g;
  }
  // A set the last course left open is closed before this course's opens.
  if (int rc = course_cameras_close(&s->store->set)) return rc;
  s->reset_phase = 0;
  s->reset_index = 0;
  return course_cameras_open(&s->store->set, g);
}

int camera_triggers(void*, Rider* rider, const RiderStepContext*) {
  if (!rider) return 22;
  const RaceSession* race = rider->links.race_session;
  CameraStore* s = store_of(race ? race->context : nullptr);
  // No course cameras loaded for this gameplay (none open, or the course's block not read
  // yet): nothing to trigger.
  if (!s || !s->store->set.open || !s->store->set.holder) return 0;
  CourseCameraRider r{};
  if (int rc = course_camera_rider_of(rider, &r)) return rc;
  return course_cameras_rider_update(&s->store->set, static_cast<WorldHolder*>(race->context->world_holder_link), &r,
                                     &s->store->ref);
}

int cameras_reset(void*, GameplayContext* g) {
  CameraStore* s = store_of(g);
  if (!s || !s->store->set.open) return 0;
  const int rc = course_cameras_restore_defaults(&s->store->set, &s->reset_phase, &s->reset_index);
  if (rc == 0) {
    s->reset_phase = 0;
    s->reset_index = 0;
  }
  return rc;
}

GameplayContext* ctx_of(GameplayLoader* l) { return l ? l->load.link.context : nullptr; }

int triggers_close(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (!out) return 22;
  *out = StepResult{};
  CameraStore* s = store_of(ctx_of(l));
  if (s) {
    if (s->store->set.open)
      if (int rc = course_cameras_reset_and_unload(&s->store->set)) return rc;
    // The course's close is the set's last use: the next course load opens a new one.
    if (int rc = course_cameras_close(&s->store->set)) return rc;
    free(s->store);
    *s = CameraStore{};
  }
  out->done = 1;
  return 0;
}

uintptr_t cameras_bound(void*, GameplayLoader* l, GameplayWord) {
  const GameplayContext* g = ctx_of(l);
  const CameraStore* s = store_of(g);
  return s && s->store->set.open && s->store->set.context == g ? 1 : 0;
}

RiderContactNeighbours g_contacts;

}  // namespace

void product_course_cameras_install(ProductState* p) {
  p->course.cameras_open = cameras_open;
  p->course_reset.course_cameras_reset = cameras_reset;
  // Onto the table in force: the other owners' entries of it are already filled.
  p->contact_neighbours.camera_triggers = camera_triggers;
  g_contacts = *rider_contact_neighbours();
  g_contacts.camera_triggers = camera_triggers;
  rider_contact_neighbours_install(&g_contacts);
}

void product_course_cameras_load_fill(GameplayLoadOps* o) {
  o->camera_triggers_close = triggers_close;
  // The module retire closes the cameras whether or not the course opened: a load that
  // failed after opening them never reaches the course's close.
  o->course_cameras_close = triggers_close;
  o->word_cameras_bound = cameras_bound;
}
