/*
 * Gives the avalanche system a scripted set of neighbours, so tests can run it without real
 * emitters, world or sound. Each callback gets the rig as its context, reads the rig's fields to
 * choose an answer, and leaves counts and lists for the test to inspect. The constructor installs
 * the callbacks for the whole process and the destructor restores the earlier table and control
 * values, so nested rigs must end in reverse order. The other methods make world objects, load
 * data and start groups.
 */
#include "tests/game/avalanche/avalanche_rig.h"

#include <string.h>

#include "host/common/status.h"

namespace {

AvalancheRig* of(void* c) { return (AvalancheRig*)c; }

int d_create(void* c, void** out) {
  AvalancheRig* r = of(c);
  *out = nullptr;
  // The count moves only on success. With create_fail_at 2, handles 0x1000 and 0x1001 are given
  // out and each later creation fails until the field is changed.
  if ((int)r->created == r->create_fail_at) return r->create_error;
  *out = (void*)(uintptr_t)(0x1000 + r->created++);
  return ZARN_OK;
}
int d_release(void* c, void* e) {
  AvalancheRig* r = of(c);
  // The field holds an emitter number, so 3 refuses handle 0x1003. A refused handle is not listed
  // as released.
  if (r->release_fail_at >= 0 && (uintptr_t)e == (uintptr_t)(0x1000 + r->release_fail_at)) return ZARN_EBUSY;
  r->released.push_back((uintptr_t)e);
  return ZARN_OK;
}
// Counted even when told to fail, so the total is calls made, not resets done; d_setup counts the
// same way.
int d_reset(void* c, void*, const float*) {
  ++of(c)->resets;
  return of(c)->reset_error;
}
int d_setup(void* c, void*, const AvalancheMember*, const AvalancheRenderView*) {
  ++of(c)->setups;
  return of(c)->setup_error;
}
int d_emit(void* c, void* e, float alpha, const float* position, const float* colour, const float*, float step) {
  AvalancheRig* r = of(c);
  if (r->emit_error) return r->emit_error;
  TrailPoint p = {(uintptr_t)e, alpha, {}, {}, step};
  // Copies four floats for each array, since the caller's arrays need not last beyond the call.
  memcpy(p.position, position, sizeof p.position);
  memcpy(p.colour, colour, sizeof p.colour);
  r->trail.push_back(p);
  return ZARN_OK;
}
AvalancheRaceCounters* d_counters(void* c, void* gameplay) {
  AvalancheRig* r = of(c);
  return r->counters_present && gameplay == &r->gameplay ? &r->counters : nullptr;
}
int d_links(void* c, void* gameplay, void* settings, void* sound, AvalancheRumble* rumble,
          const AvalancheRenderView** view) {
  AvalancheRig* r = of(c);
  *view = nullptr;
  if (r->links_error) return r->links_error;
  // The links are compared by address with the rig's own tokens, so a mixed-up argument gives
  // ZARN_ENODATA and a null view.
  if (gameplay != &r->gameplay || settings != &r->settings || sound != &r->sound || rumble != &r->rumble)
    return ZARN_ENODATA;
  *view = &r->view;
  return ZARN_OK;
}
int d_world_borrow(void* c, void*) {
  AvalancheRig* r = of(c);
  // Refusals are not counted, so borrows and returns come out equal once each granted borrow has
  // been given back. The sound pair works alike.
  if (r->world_borrow_error) return r->world_borrow_error;
  ++r->world_borrows;
  return ZARN_OK;
}
int d_world_return(void* c, void*) {
  AvalancheRig* r = of(c);
  if (r->world_return_error) return r->world_return_error;
  ++r->world_returns;
  return ZARN_OK;
}
int d_sound_borrow(void* c, void*) {
  AvalancheRig* r = of(c);
  if (r->sound_borrow_error) return r->sound_borrow_error;
  ++r->sound_borrows;
  return ZARN_OK;
}
int d_sound_return(void* c, void*) {
  AvalancheRig* r = of(c);
  if (r->sound_return_error) return r->sound_return_error;
  ++r->sound_returns;
  return ZARN_OK;
}
// A held retire still answers ZARN_OK; only done tells the caller to come back. The errors travel
// apart from the status.
int d_actor_retire(void* c, WorldObject*, int* done, uint32_t errors[2], uint32_t* flag) {
  AvalancheRig* r = of(c);
  ++r->retires;
  errors[0] = r->retire_errors[0];
  errors[1] = r->retire_errors[1];
  *flag = r->retire_flag;
  *done = !r->retire_hold;
  return ZARN_OK;
}
int d_rider(void* c, AvalancheRumble* rumble, int pick, float* position, float* origin) {
  AvalancheRig* r = of(c);
  if (r->rider_error) return r->rider_error;
  // A missing rider is reported as 1, and only when following: a first pick still succeeds and
  // chooses rider 0.
  if (!pick && r->rider_gone) return 1;
  if (pick) rumble->rider_index = 0;
  memcpy(position, r->rider, 16);
  memcpy(origin, r->view.origin, 16);
  return ZARN_OK;
}
// The id is written even when an error is returned, which lets a test see that a failed start
// still gets its sound stopped.
int d_play(void* c, AvalancheRumble*, int32_t volume, int32_t* id) {
  AvalancheRig* r = of(c);
  ++r->plays;
  r->played_volume = volume;
  *id = r->next_id;
  return r->play_error;
}
int d_volume_set(void* c, void*, int32_t v) {
  of(c)->slot_volume = v;
  return ZARN_OK;
}
int d_sound_check(void* c, void*, int acquire) {
  AvalancheRig* r = of(c);
  // Noted before the answer, so refused checks appear in the list too.
  r->sound_checks.push_back(acquire);
  return acquire ? r->acquire_check_error : r->release_check_error;
}
AvalancheRumble* d_rumble(void* c, void* sound) {
  AvalancheRig* r = of(c);
  return sound == &r->sound ? &r->rumble : nullptr;
}
int d_stop(void* c, AvalancheRumble*, int32_t id, int* done) {
  AvalancheRig* r = of(c);
  *done = !r->stop_hold;
  // Only finished stops are listed; a held one leaves no entry.
  if (*done) r->stops.push_back(id);
  return r->stop_error;
}

}  // namespace

AvalanchePoint slide_point(uint8_t red) {
  AvalanchePoint p = {{1, 0, -1}, {red, 128, 64}, {0, 127, 0}, 51};
  return p;
}

AvalancheRig::AvalancheRig() : system(new AvalancheSystem()) {
  // Filled by position, so this order must match the fields of AvalancheNeighbourOps.
  ops = {this, d_create, d_release, d_reset, d_setup, d_emit, d_counters, d_links, d_world_borrow, d_world_return, d_sound_borrow, d_sound_return, d_actor_retire, d_rider, d_play, d_volume_set, d_stop, d_sound_check, d_rumble};
  before = avalanche_neighbours_install(&ops);
  saved_control = *avalanche_control_get();
  // Steps of five hit elements 0, 5, 10 and 15, the diagonal of a 4x4 matrix, making it the
  // identity.
  for (int k = 0; k < 16; k += 5) view.base[k] = 1.0f;
  view.reference[3] = 1.0f;
  view.origin[3] = 1.0f;
  // load() hands out pointers into this vector. Reserving 64 places keeps earlier requests from
  // moving while later ones are added.
  requests.reserve(64);
}

AvalancheRig::~AvalancheRig() {
  *avalanche_control_get() = saved_control;
  avalanche_neighbours_install(before);
}

WorldObject* AvalancheRig::object(float x, float y, float z) {
  objects.emplace_back(new WorldObject());
  WorldObject* o = objects.back().get();
  o->lit.transform[0] = o->lit.transform[5] = o->lit.transform[10] = o->lit.transform[15] = 1.0f;
  o->lit.transform[12] = x;
  o->lit.transform[13] = y;
  o->lit.transform[14] = z;
  return o;
}

int AvalancheRig::load(std::vector<uint8_t> bytes) {
  // The moved buffer keeps its address when the outer vector grows, so installed data stays valid
  // until the rig ends.
  data.push_back(std::move(bytes));
  requests.emplace_back();
  AvalancheLoadRequest* q = &requests.back();
  int done = 0, rc = 0;
  for (int k = 0; k < 8 && !done; ++k) {
    rc = avalanche_load_request(q, s(), data.back().data(), data.back().size(), &done);
    // Busy is worth another try; any other failure ends the loop and is returned.
    if (rc != ZARN_OK && rc != ZARN_EBUSY) break;
  }
  return rc;
}

int AvalancheRig::start(int32_t group, uint32_t* slot) {
  return avalanche_run_start(s(), group, &gameplay, &settings, &sound, &rumble, slot);
}

int AvalancheRig::run_count() const {
  int n = 0;
  for (const AvalancheRun* r : system->runs) n += r != nullptr;
  return n;
}
