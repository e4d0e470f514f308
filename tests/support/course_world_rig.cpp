/*
 * Doubles for the three operation tables of a course world, each answering from the CourseWorldRig
 * passed as its context. The constructor installs them and the destructor restores the tables they
 * replaced. On the test's side, create opens a world, claim puts leased entries into its rows, and
 * close_until_done repeats the close until it settles. Most doubles only count calls and return
 * scripted values, but release_step works on the lease stack itself and gives back what claim
 * took.
 */
#include "tests/support/course_world_rig.h"

#include <string.h>

#include "files/stream_reader.h"
#include "host/common/status.h"

namespace {

CourseWorldRig* g_rig = nullptr;

int run_on_owner(void* c, DrawContext*, WorldOwnerFn fn, void* data, int32_t* status) {
  CourseWorldRig* f = (CourseWorldRig*)c;
  ++f->owner_calls;
  if (f->owner_fail_before) {
    *status = f->owner_code;
    return 0;
  }
  fn(data);
  // By now the effects of fn stand, yet the caller sees the same 0 and status as for a call that
  // never ran. On success *status is left unwritten.
  if (f->owner_fail_after) {
    *status = f->owner_code;
    return 0;
  }
  return 1;
}
int patch_attach(void* c, RenderSettings*, uint32_t row, WorldSlotTable*) {
  CourseWorldRig* f = (CourseWorldRig*)c;
  f->attached_rows.push_back(row);
  return f->patch_attach_answer;
}
int patch_detach(void* c, RenderSettings*) {
  CourseWorldRig* f = (CourseWorldRig*)c;
  ++f->detach_calls;
  return f->patch_detach_answer;
}

int reader_stop(void* c, StreamReader*, StreamResult* r) {
  CourseWorldRig* f = (CourseWorldRig*)c;
  ++f->reader_stop_calls;
  r->reader_error = f->reader_stop_error;
  // With reader_stop_after = 2, calls 1 and 2 answer reader_stop_code and call 3 is done. The
  // reader error is reported on all of them, the last included.
  r->done = f->reader_stop_calls > f->reader_stop_after;
  return r->done ? 0 : f->reader_stop_code;
}
int reader_destroy(void* c, StreamReader** slot, StreamResult* r) {
  CourseWorldRig* f = (CourseWorldRig*)c;
  ++f->reader_destroy_calls;
  r->done = f->reader_destroy_calls > f->reader_destroy_after;
  // The caller's pointer is cleared only on the finishing call, and nothing is freed here, so a
  // reader object made by the test remains the test's to clean up.
  if (r->done) {
    *slot = nullptr;
    return 0;
  }
  r->busy = f->reader_destroy_busy;
  return f->reader_destroy_code;
}
int reader_wait(void* c, StreamReader*, int32_t* waited) {
  CourseWorldRig* f = (CourseWorldRig*)c;
  ++f->reader_wait_calls;
  *waited = 1;
  return f->reader_wait_code;
}

RenderSettings* sound_settings_of(void* c, void*) {
  CourseWorldRig* f = (CourseWorldRig*)c;
  return f->sound_settings ? f->sound_settings : &f->settings;
}
int sound_borrow(void* c, void*, int32_t* borrowed) {
  CourseWorldRig* f = (CourseWorldRig*)c;
  ++f->sound_borrows;
  *borrowed = f->sound_borrow_granted;
  return f->sound_borrow_code;
}
int sound_return(void* c, void*, int32_t* returned) {
  CourseWorldRig* f = (CourseWorldRig*)c;
  ++f->sound_returns;
  *returned = f->sound_returned;
  return f->sound_return_code;
}
int avalanche_retire(void* c, void*, GameStepResult* r) {
  CourseWorldRig* f = (CourseWorldRig*)c;
  ++f->avalanche_calls;
  r->error = f->avalanche_error;
  r->done = f->avalanche_calls > f->avalanche_after;
  return r->done ? 0 : f->avalanche_code;
}
int detach_session(void* c, CoursePathSet*, RaceSession*) {
  CourseWorldRig* f = (CourseWorldRig*)c;
  ++f->detach_session_calls;
  return f->detach_session_code;
}
int release_step(void* c, CourseWorld* w, WorldLeaseStack* s, WorldReleaseState*, GameStepResult* r,
                 uint64_t* released) {
  CourseWorldRig* f = (CourseWorldRig*)c;
  ++f->release_calls;
  if (f->release_refuse) return f->release_code;
  // A stack that already carries the sealed flag skips the seal, which lets later calls for the
  // same section go straight to popping.
  if (!(s->flags & WORLD_STACK_SEALED) && !world_slot_stack_seal(s)) return f->release_code;
  uint64_t n = 0;
  // Five leases with release_per_call = 2 go as 2, 2 and 1, and the third call sets done. Four
  // leases finish on the second call, because the top is looked at again after the loop.
  while (n < f->release_per_call) {
    const WorldLease* l = world_slot_lease_top(s);
    if (!l) break;
    WorldSlotTable* t = course_world_row(w, l->row);
    void* object = nullptr;
    uint32_t flag = 0;
    // The entry is released before its lease is popped, so a failure leaves that lease on top of
    // the stack and *released unwritten.
    if (!t || !world_slot_release(t, l->pool, (uint32_t)l->index, &object, &flag)) return ZARN_EIO;
    world_slot_lease_pop(s);
    ++n;
  }
  *released = n;
  if (!world_slot_lease_top(s)) {
    world_slot_stack_free(s);
    r->done = 1;
  }
  // The code is returned even when the section has just finished; r->done is what tells
  // completion.
  return f->release_code;
}

}  // namespace

void world_sizes(int16_t out[28], uint32_t pool, int16_t size) {
  memset(out, 0, 28 * sizeof(int16_t));
  out[pool] = size;
}

CourseWorldRig::CourseWorldRig() {
  g_rig = this;
  fake_draw = (DrawContext*)this;  // never dereferenced: every owner call goes to the double
  graphics = CourseWorldGraphicsOps{this, run_on_owner, patch_attach, patch_detach};
  reader = CourseWorldReaderOps{this, reader_stop, reader_destroy, reader_wait};
  service = CourseWorldServiceOps{this, sound_settings_of, sound_borrow, sound_return, avalanche_retire, detach_session,
                                  release_step};
  // The installed addresses point into the rig itself, so it must stay where it was built until
  // the destructor runs.
  graphics_before = course_world_graphics_ops_install(&graphics);
  reader_before = course_world_reader_ops_install(&reader);
  service_before = course_world_service_ops_install(&service);
}

CourseWorldRig::~CourseWorldRig() {
  course_world_graphics_ops_install(graphics_before);
  course_world_reader_ops_install(reader_before);
  course_world_service_ops_install(service_before);
  g_rig = nullptr;
}

bool CourseWorldRig::create(uint64_t rows, uint64_t sections, bool own) {
  // owner_bound takes effect here, so a test has to set it before calling create.
  if (owner_bound) settings.bound = fake_draw;
  XdbTable table{};
  table.row_count = rows;
  table.section_count = sections;
  return own ? course_world_open_table_own(&world, &settings, &table) == 1
             : course_world_open_table(&world, &settings, &table, &octree) == 1;
}

bool CourseWorldRig::claim(uint32_t row, uint32_t pool, uint32_t index, uint64_t section, void* object,
                         uint32_t flag) {
  WorldSlotTable* t = course_world_row(&world, row);
  if (!t || section >= world.section_count) return false;
  WorldLeaseStack* s = &world.sections[section];
  // The section's stack is made on its first claim and shared by later claims in that section.
  if (!s->records && !world_slot_stack_create(s, 16)) return false;
  WorldSlotClaim c{};
  const int rc = world_slot_claim(t, s, &c, pool, world_slot_word(index, row));
  // An answer of 1 needs no completion, and object and flag then go unused. An answer of 2 must be
  // queued and then completed, in that order.
  if (rc == 1) return true;
  if (rc != 2) return false;
  if (!world_slot_claim_queue(&c)) return false;
  // The flag counts only when object is null; next to an object it is passed as 0.
  return world_slot_claim_complete(&c, object, object ? 0 : flag) == 1;
}

int CourseWorldRig::close_until_done(GameStepResult* result, uint32_t calls) {
  int rc = 0;
  for (uint32_t i = 0; i < calls; ++i) {
    rc = course_world_close_keep_reader(&world, result);
    // A done result ends the loop whatever the code. If the calls run out, the last retry code
    // comes back with done unset; calls = 0 returns 0 without touching the result.
    if (result->done || (rc != ZARN_EAGAIN && rc != ZARN_EBUSY)) return rc;
  }
  return rc;
}
