// Feeds arbitrary bytes to the avalanche data parse. The input's head scripts the groups
// the course script would have registered: byte 0 the group count (0..4), then per group
// a member count (0..4) and per member its frames (0..63); the rest is the data. The
// apply's validate pass runs over the whole data first; when the apply passes, every
// member's path must lie inside the data. Everything is retired and shut down again, so a
// leak or a path outside the bytes shows.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/actors/world_object.h"
#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_neighbours.h"

namespace {

uintptr_t g_next = 0x1000;
int trail(void*, void** out) {
  *out = (void*)g_next++;
  return 0;
}
int release(void*, void*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AvalancheNeighbourOps ops = *avalanche_neighbours_unbuilt();
  ops.trail_create = trail;
  ops.emitter_release = release;
  const AvalancheNeighbourOps* before = avalanche_neighbours_install(&ops);
  AvalancheSystem* s = (AvalancheSystem*)calloc(1, sizeof(AvalancheSystem));
  if (!s || avalanche_system_init(s) != 0) abort();
  size_t at = 0;
  std::vector<WorldObject> objects(16);
  uint32_t used = 0;
  const uint32_t groups = size > at ? data[at++] % 5 : 0;
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t members = size > at ? data[at++] % 5 : 0;
    for (uint32_t m = 0; m < members && used < objects.size(); ++m) {
      const float frames = size > at ? (float)(data[at++] % 64) : 0.0f;
      if (avalanche_member_add(s, (int32_t)g, &objects[used++], 1.0f, 0, 0, 1, 0) != 0) abort();
      s->members[s->member_count - 1]->frames = frames;
    }
  }
  // The data in a buffer of its own size, so a read past it is caught.
  const size_t n = size - at;
  uint8_t* bytes = (uint8_t*)malloc(n ? n : 1);
  if (!bytes) abort();
  if (n) memcpy(bytes, data + at, n);
  s->data = bytes;
  s->data_size = n;
  if (avalanche_data_apply(s) == 0 && s->applied) {
    for (uint64_t k = 0; k < s->member_count; ++k) {
      const AvalancheMember* m = s->members[k];
      const uint64_t points = (uint64_t)m->frames;
      if (!m->path || m->path < bytes || (uint64_t)(m->path - bytes) + 10 * points > n) abort();
    }
  }
  s->data = nullptr;
  s->data_size = 0;
  int done = 0;
  if (avalanche_retire_self(s, &done) != 0 || !done || avalanche_system_shutdown(s) != 0) abort();
  for (const WorldObject& o : objects)
    if (o.borrows) abort();
  free(bytes);
  free(s);
  avalanche_neighbours_install(before);
  return 0;
}
