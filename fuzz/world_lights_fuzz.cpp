// Feeds arbitrary bytes to the readers of the course's light files. The first byte picks
// the reader: even a region file (then a few lookups and a light state update over each
// section it holds), odd an "irr.dat" light table (then name and index look-ups); 3 the
// same table through the course's load from a file service over a disc image, which keeps
// the table and gives the file's bytes back, and its unload, which leaves nothing behind.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "gfx/world/light_table.h"
#include "gfx/world/region_grid.h"
#include "tests/support/inf_file_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  if ((data[0] & 1) == 0) {
    RegionSet set{};
    if (region_file_parse(&set, body, n)) {
      LightRef defaults{};
      for (uint32_t i = 0; i < set.section_count; ++i) {
        const RegionSection* s = set.section_ptrs ? set.section_ptrs[i] : nullptr;
        if (!s) continue;
        const float points[][2] = {{0, 0}, {1e4f, -1e4f}, {s->grid.origin_x, s->grid.origin_y}, {-1, 3.0e38f}};
        for (const auto& p : points) region_lookup(&s->grid, p[0], p[1]);
        RegionLightState st;
        region_light_state_open(&st, &defaults);
        region_light_state_update(&st, s, &defaults, 1.0f, 2.0f, REGION_UNSET);
      }
    }
    region_set_release(&set);
    return 0;
  }
  if (data[0] == 3) {
    InfFileRig rig;
    if (!rig.start({inf_file("data/worlds/irr.dat", std::string((const char*)body, n))}, false)) abort();
    WorldLights lights{};
    int loaded = world_lights_load(&lights, rig.service, 20);
    if (loaded && !lights.table.loaded) abort();
    if (lights.file.data) abort();
    if (loaded) {
      LightRef q{};
      memcpy(q.name, "sun", 4);
      world_light_find(&lights.table, &q);
    }
    for (int i = 0; i < 64 && !world_lights_unload(&lights); ++i) {
    }
    if (lights.table.loaded || lights.table.records || lights.file.handle) abort();
    if (!rig.stop()) abort();
    return 0;
  }
  WorldLightTable t{};
  if (world_light_table_parse(&t, body, n)) {
    LightRef q{};
    memcpy(q.name, "sun", 4);
    world_light_find(&t, &q);
    LightRef i{};
    i.resolved = 1;
    i.index = (int32_t)n;
    world_light_find(&t, &i);
    LightRef empty{};
    world_light_find_or_default(&t, &empty, 3);
  }
  world_light_table_free(&t);
  return 0;
}
