/*
 * Builds the surroundings a slot job needs and drives it through short calls. The constructor
 * wires the mesh double, module, sine table, random source and gameplay context together, then
 * creates the job if asked. Objects made by object() reach the job through add() and remove(),
 * which first turn them into handle references with ref(). Teardown retires the actors before it
 * destroys the job, and the destructor runs it while the mesh double is still installed.
 */
#include "tests/support/slot_job_rig.h"

#include <math.h>
#include <string.h>

#include "game/actors/controller_internal.h"
#include "host/common/status.h"

// Words that are not set here stay zero. Each wave takes three words in a row from 4 + 3k, so wave
// 2 has its speed in word 10, amplitude in 11 and number in 12. Wave 3 ends at word 15, just
// before calm starts at 16.
std::vector<uint8_t> WaveParams::bytes() const {
  std::vector<uint8_t> b(WAVE_PARAMETERS_SIZE, 0);
  auto word = [&](uint32_t n, uint32_t v) { memcpy(&b[4 * n], &v, 4); };
  auto real = [&](uint32_t n, float v) { memcpy(&b[4 * n], &v, 4); };
  word(0, 0xA5A5A5A5u);
  word(1, (uint32_t)attach_first);
  word(2, (uint32_t)attach_last);
  word(3, (uint32_t)pinned);
  for (uint32_t k = 0; k < 4; ++k) {
    real(4 + 3 * k, speed[k]);
    real(5 + 3 * k, amplitude[k]);
    real(6 + 3 * k, number[k]);
  }
  for (uint32_t a = 0; a < 3; ++a) {
    real(16 + a, calm[a]);
    real(19 + a, full[a]);
  }
  real(22, base);
  real(23, scroll[0]);
  real(24, scroll[1]);
  word(25, (uint32_t)key);
  return b;
}

WaveParams wave_params_lively(float variant) {
  WaveParams p;
  p.attach_first = 1;
  p.speed[0] = 0.5f, p.speed[1] = 0.7f, p.speed[2] = 1.1f, p.speed[3] = 1.3f;
  p.amplitude[0] = 4.0f + variant, p.amplitude[1] = 2.0f, p.amplitude[2] = 3.0f, p.amplitude[3] = 1.5f;
  p.number[0] = 1.0f, p.number[1] = 2.0f, p.number[2] = 1.5f, p.number[3] = 0.5f;
  p.calm[0] = 1.0f, p.full[0] = 5.0f, p.full[1] = 2.0f, p.full[2] = -1.0f;
  p.base = 0.25f;
  p.scroll[0] = 0.3f;
  return p;
}

SlotJobRig::SlotJobRig(bool create) {
  mesh_double_install(&mesh);
  GameModule* m = module();
  wave_settings_init(&m->waves);
  // A full turn is 512 entries. The extra 128 are a quarter turn, so an index below 512 can be
  // read 128 further on, as a cosine, without wrapping.
  for (int i = 0; i < 640; ++i) m->sine[i] = (float)sin(2.0 * M_PI * i / 512.0);
  m->course_id = 3;
  random_seed(&random, 777);
  actors.world.constants.draw_context = &draw_context;
  actors.world.constants.random = &random;
  record = &actors.world.constants;
  gameplay = std::make_unique<GameplayContext>();
  gameplay->initialised = 1;
  gameplay->module = m;
  m->gameplay_context = gameplay.get();
  if (create) slot_job_create(&gameplay->slot_job, gameplay.get(), &record, &effects);
}

void SlotJobRig::teardown() {
  for (ActorBucket& b : actors.registry.buckets)
    for (int guard = 0; guard < 100000; ++guard) {
      // The head is read again each round because retiring changes the list. Pending actors are
      // taken once the active list is empty, and the guard ends the loop if a list never empties.
      Actor* a = b.active_head ? b.active_head : b.pending_head;
      if (!a) break;
      SlotJob* j = job();
      if (j) j->restoring = 0;
      mesh.refuse_release = 0;
      int done = 0;
      actor_retire_now(a, &done);
      // An actor whose retirement did not complete is unlinked, so that the next round meets a
      // different head.
      if (!done) actor_unlink(a);
    }
  if (SlotJob* j = job()) {
    j->members = 0;
    j->restoring = 0;
    mesh.refuse_release = 0;
    // A pending slot is cancelled before the job is destroyed, while its object is still known.
    if (j->pending_slot >= 0) slot_job_pending_cancel(j, j->pending_object);
    j->release_slot = -1;
    slot_job_destroy(&gameplay->slot_job);
  }
}

SlotJobRig::~SlotJobRig() {
  teardown();
  // Members are destroyed in reverse order, so the gameplay context goes before the module. The
  // module's pointer to it is cleared first.
  module()->gameplay_context = nullptr;
  mesh_double_uninstall(&mesh);
}

WorldObject* SlotJobRig::object(float w, float h) {
  WorldObject* o = actors.object();
  models.push_back(flat_quad_model(w, h));
  QuadModel* q = models.back().get();
  // The double finds a quad by its model's address. Holding the quads by unique_ptr keeps that
  // address fixed when the vector grows.
  mesh.models[&q->model] = q;
  q->attach(o);
  objects.push_back(o);
  return o;
}

SlotJobObject SlotJobRig::ref(const WorldObject* o) const {
  uint32_t handle = 0;
  world_object_identity(&actors.world.context, o, &handle);
  // The middle field is the handle's low byte: 0x1203 gives 3.
  return {const_cast<WorldObject*>(o), handle & 0xFFu, handle};
}

int SlotJobRig::add(WorldObject* o, const WaveParams& p, int* out) {
  int joined = 0;
  SlotJobObject r = ref(o);
  std::vector<uint8_t> b = p.bytes();
  int rc = slot_job_object_add(job(), &r, b.data(), b.size(), &joined);
  // The flag is handed out on failure too, and is 0 if the job did not set it.
  if (out) *out = joined;
  return rc;
}

int SlotJobRig::remove(WorldObject* o, int* out) {
  int found = 0;
  SlotJobObject r = ref(o);
  int rc = slot_job_object_remove(job(), &r, &found);
  if (out) *out = found;
  return rc;
}
