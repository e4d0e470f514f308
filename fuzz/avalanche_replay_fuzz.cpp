// Feeds arbitrary avalanche sections of a replay snapshot through the restore over a
// scripted world: three groups of two members (one with a particle trail) over installed
// data. Byte 0 of the input picks the groups running before the restore (bits 0..2) and
// byte 1 how many updates they advance; the next 128 bytes are the section (short inputs
// are padded with 0xFF, empty slots). The restore steps until done and is aborted on
// its first error. Afterwards the system must be free again and every borrow and running
// count must be exactly what the runs left running hold.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/actors/world_object.h"
#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_neighbours.h"

namespace {

// State behind the callbacks, made fresh for each input. The ints gameplay, settings, sound and
// base_state are used only for their addresses, as opaque objects, and counters, links and
// rumble_of compare the pointer they are handed with them. world_out and sound_out go up on a
// borrow and down on a return.
struct World {
  AvalancheRaceCounters counters;
  AvalancheRenderView view;
  AvalancheRumble rumble;
  int gameplay, settings, sound, base_state;
  float zone[16];
  int world_out, sound_out;
};
World* g_world = nullptr;
// Made-up trail handles: non-null, distinct and not dereferenced by the callbacks here. The count
// carries on from one input to the next.
uintptr_t g_next = 0x1000;

int trail(void*, void** out) {
  *out = (void*)g_next++;
  return 0;
}
int ok2(void*, void*) { return 0; }
int reset(void*, void*, const float*) { return 0; }
int setup(void*, void*, const AvalancheMember*, const AvalancheRenderView*) { return 0; }
int emit(void*, void*, float, const float*, const float*, const float*, float) { return 0; }
AvalancheRaceCounters* counters(void*, void* gameplay) {
  return gameplay == &g_world->gameplay ? &g_world->counters : nullptr;
}
// Hands out the view only when all four pointers are the ones in World. On a mismatch the view
// stays null and 120 goes back as the error.
int links(void*, void* gameplay, void* settings, void* sound, AvalancheRumble* rumble,
          const AvalancheRenderView** view) {
  *view = nullptr;
  if (gameplay != &g_world->gameplay || settings != &g_world->settings || sound != &g_world->sound ||
      rumble != &g_world->rumble)
    return 120;
  *view = &g_world->view;
  return 0;
}
// The comma expression changes the count and still returns 0 for success; expect_balanced later
// holds these counts against the runs.
int world_borrow(void*, void*) { return ++g_world->world_out, 0; }
int world_return(void*, void*) { return --g_world->world_out, 0; }
int sound_borrow(void*, void*) { return ++g_world->sound_out, 0; }
int sound_return(void*, void*) { return --g_world->sound_out, 0; }
int retire(void*, WorldObject*, int* done, uint32_t*, uint32_t*) { return *done = 1, 0; }
int rider(void*, AvalancheRumble*, int, float* position, float* origin) {
  memset(position, 0, 16);
  memset(origin, 0, 16);
  return 0;
}
int play(void*, AvalancheRumble*, int32_t, int32_t* id) { return *id = 7, 0; }
int volume(void*, void*, int32_t) { return 0; }
int stop(void*, AvalancheRumble*, int32_t, int* done) { return *done = 1, 0; }
int check(void*, void*, int) { return 0; }
AvalancheRumble* rumble_of(void*, void* sound) { return sound == &g_world->sound ? &g_world->rumble : nullptr; }

// Pushes the low byte first whatever the host's byte order: 0x0102 becomes 02 01 00 00.
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back((uint8_t)(v >> (8 * k)));
}

// Groups in list order (newest first), members newest first, 40 points each.
std::vector<uint8_t> data_bytes() {
  // Size worked out: 8 header bytes, then three groups of 2 x (16 + 40 x 10) + 4 = 836 bytes, 2516
  // in all.
  std::vector<uint8_t> b;
  put32(b, AVALANCHE_MAGIC);
  put32(b, 0);
  for (int g = 0; g < 3; ++g) {
    for (int m = 0; m < 2; ++m) {
      put32(b, 0xA5A5A5A5u);
      for (int k = 0; k < 3; ++k) put32(b, 0);
      for (int p = 0; p < 40; ++p) {
        const uint8_t point[10] = {1, 0, (uint8_t)-1, 128, 128, 64, 0, 127, 0, (uint8_t)(51 + p)};
        b.insert(b.end(), point, point + 10);
      }
    }
    b.push_back(0), b.push_back(0), b.push_back(0), b.push_back(0);
  }
  const uint32_t size = (uint32_t)b.size();
  // The total is known only now, so it overwrites the zero placed at offset 4. This copy uses the
  // host's byte order, which matches put32 on a little-endian host.
  memcpy(b.data() + 4, &size, 4);
  return b;
}

int running(const AvalancheSystem* s) {
  int n = 0;
  for (const AvalancheRun* r : s->runs) n += r != nullptr;
  return n;
}

// A running group holds exactly one world borrow, one sound borrow and one step of the running
// counter, so with two runs all three must be 2. A lower count means something was returned twice,
// a higher one that it was never returned.
void expect_balanced(const AvalancheSystem* s) {
  const int n = running(s);
  if (g_world->world_out != n || g_world->sound_out != n || g_world->counters.running != (uint32_t)n) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  World world = {};
  g_world = &world;
  // Steps of 5 hit elements 0, 5, 10 and 15, the diagonal, which makes base a 4 x 4 identity.
  for (int k = 0; k < 16; k += 5) world.view.base[k] = 1.0f;
  world.view.reference[3] = world.view.origin[3] = 1.0f;
  world.view.base_state = &world.base_state;
  world.view.zone12 = world.zone;
  // Filled by position, so the order here must follow the fields of the struct.
  AvalancheNeighbourOps ops = {nullptr, trail,    ok2,    reset, setup,  emit,  counters, links,
                               world_borrow, world_return, sound_borrow, sound_return, retire, rider, play,
                               volume, stop, check, rumble_of};
  const AvalancheNeighbourOps* before = avalanche_neighbours_install(&ops);
  // The control block outlives this call, so a copy is taken here and put back at the end;
  // otherwise one input could affect the next.
  const AvalancheControl control = *avalanche_control_get();
  AvalancheSystem* s = (AvalancheSystem*)calloc(1, sizeof(AvalancheSystem));
  if (!s || avalanche_system_init(s) != 0) abort();
  std::vector<uint8_t> bytes = data_bytes();
  s->data = bytes.data();
  s->data_size = bytes.size();
  WorldObject objects[6] = {};
  for (int k = 0; k < 6; ++k) {
    objects[k].lit.transform[0] = objects[k].lit.transform[5] = objects[k].lit.transform[10] = 1.0f;
    objects[k].lit.transform[15] = 1.0f;
    // k / 2 puts objects 0 to 5 into groups 0, 0, 1, 1, 2, 2, and the odd one of each pair gets
    // 1.5 instead of 1.
    if (avalanche_member_add(s, k / 2, &objects[k], 40.0f / 30.0f, 0.2f, 0.3f, k % 2 ? 1.5f : 1.0f, 0) != 0)
      abort();
  }
  AvalancheMember* trail_member = s->members[2];
  trail_member->has_particles = 1;
  trail_member->particle_params[0] = 2;
  const float rate = 3.0f, life = 1.5f, spread = 0.5f;
  // The float's bits are copied into the parameter word; a plain assignment to an integer word
  // would convert the value instead.
  memcpy(&trail_member->particle_params[2], &rate, 4);
  memcpy(&trail_member->particle_params[5], &life, 4);
  memcpy(&trail_member->particle_params[7], &spread, 4);

  const uint8_t picks = size > 0 ? input[0] : 0;
  const uint32_t updates = size > 1 ? input[1] % 64 : 0;
  uint8_t section[AVALANCHE_REPLAY_BYTES];
  memset(section, 0xFF, sizeof section);
  // An input of 10 bytes replaces the first 8 section bytes and leaves the rest 0xFF; anything
  // beyond a full section is ignored.
  if (size > 2) memcpy(section, input + 2, size - 2 < sizeof section ? size - 2 : sizeof section);

  for (int g = 0; g < 3; ++g) {
    // Only bits 0 to 2 count: a first byte of 5 starts groups 0 and 2.
    if (!(picks >> g & 1)) continue;
    uint32_t slot = 0;
    if (avalanche_run_start(s, g, &world.gameplay, &world.settings, &world.sound, &world.rumble, &slot) != 0) abort();
  }
  // Slots are tested again in every round, since some are empty from the start and a run may leave
  // its slot while it advances.
  for (uint32_t u = 0; u < updates; ++u)
    for (uint32_t k = 0; k < AVALANCHE_RUNS; ++k)
      if (s->runs[k]) avalanche_run_advance(s, k);
  expect_balanced(s);

  AvalancheRestore restore = {};
  // Taken before the restore begins, so that a refusal can be shown to have kept the number of
  // runs.
  const int before_runs = running(s);
  int rc = avalanche_replay_restore_begin(&restore, s, &world.gameplay, &world.settings, &world.sound, section);
  if (rc != 0) {
    // A refused section changes nothing.
    if (restore.system || s->restore_busy || running(s) != before_runs) abort();
  } else {
    uint32_t done = 0;
    // The bound keeps a restore that never finishes from hanging. Running out of steps is handled
    // like an error: the restore is aborted below.
    for (int k = 0; k < 256 && !done && rc == 0; ++k) rc = avalanche_replay_restore_step(&restore, &done);
    if (!done) {
      StepResult out = {};
      // Aborting also takes several calls, so it is repeated until it reports done; failing to
      // finish within 256 calls is fatal.
      for (int k = 0; k < 256 && !out.done; ++k) avalanche_replay_restore_abort(&restore, &out);
      if (!out.done) abort();
    }
  }
  // Holds on every path, whether refused, completed or aborted: the restore object is cleared and
  // the system no longer marked busy.
  if (restore.system || restore.phase || s->restore_busy) abort();
  expect_balanced(s);
  // An error from the stop is tolerated as long as the slot was emptied; an error that leaves the
  // run in place is fatal.
  for (uint32_t k = 0; k < AVALANCHE_RUNS; ++k)
    if (s->runs[k] && avalanche_run_stop(s, k) != 0 && s->runs[k]) abort();
  // The vector owns these bytes, so the system's pointer to them is dropped before the teardown.
  s->data = nullptr;
  s->data_size = 0;
  int done = 0;
  if (avalanche_retire_self(s, &done) != 0 || !done || avalanche_system_shutdown(s) != 0) abort();
  // With no run left the expected count is 0, so every borrow must have been returned. This reads
  // s, so it has to come before the free.
  expect_balanced(s);
  for (const WorldObject& o : objects)
    if (o.borrows) abort();
  free(s);
  *avalanche_control_get() = control;
  // The callbacks reach the local world through g_world, so they are replaced before that pointer
  // is cleared and world goes out of scope.
  avalanche_neighbours_install(before);
  g_world = nullptr;
  return 0;
}
