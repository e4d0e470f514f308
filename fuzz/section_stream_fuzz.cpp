// Feeds a section's chunks to the course world's section stream: the input is a run of
// chunks as the section file stores them (tag, size, compressed records), each decoded
// and parsed into a world of two rows and the shared row whose creators only record what
// they were given. After each input the staging record is cleared and the section released
// last-first, and every entry must be idle again: a claim kept or given back twice shows.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "files/stream_reader.h"
#include "game/world/course_world.h"
#include "game/world/section_release.h"
#include "game/world/section_stream.h"
#include "game/world/world_records.h"
#include "game/world/world_registration.h"
#include "gfx/draw/draw_context.h"
#include "gfx/world/slot_block_pools.h"
#include "host/common/status.h"

namespace {

int g_objects[8];

int create(void*, CourseWorld*, uint32_t kind, uint32_t slot, const uint8_t* p, uint64_t n, uint32_t, void** out,
           uint32_t* flag) {
  // Touch every payload byte so a buffer shorter than its size shows.
  volatile uint8_t sum = 0;
  for (uint64_t i = 0; i < n; ++i) sum = (uint8_t)(sum + p[i]);
  if ((slot >> 8) % 5 == 4) return ZARN_EINVAL;  // some creations fail
  // Data blocks and script modules are released as the world's own records: a stand-in
  // object would be freed as one, so these complete without an object here.
  if (n == 0 || kind == 15 || kind == 12 || kind == 16) {
    *flag = 1;
    return 0;
  }
  *out = &g_objects[slot & 7];
  return 0;
}
int discard(void*, CourseWorld*, uint32_t, void*) { return 0; }
int busy(void*, CourseWorld*, int32_t* b) {
  *b = 0;
  return 0;
}
int applies(void*, CourseWorld*, uint32_t slot, uint32_t* count) {
  *count = slot & 1;
  return 0;
}
int parse(void*, CourseWorld*, const uint8_t*, uint64_t size) { return size % 7 == 3 ? ZARN_EINVAL : 0; }
int wait(void*, CourseWorld*) { return 0; }
const WorldPropertyOps kCreators = {nullptr, create, discard, busy, applies, parse, wait};

int pending(void*, CourseWorld*, int32_t* p) {
  *p = 0;
  return 0;
}
int in_use(void*, CourseWorld*, uint32_t, uint32_t, void*, int32_t* u) {
  *u = 0;
  return 0;
}
int dispose(void*, CourseWorld*, uint32_t, uint32_t, uint32_t, void*, uint32_t) { return 0; }
const CourseWorldReleaseOps kRelease = {nullptr, pending, in_use, dispose};

struct World {
  RenderSettings settings{};
  WorldOctree octree{};
  CourseWorld world{};
  SlotBlockPools pools{};
  WorldParameterRecord parameters{};
  bool ready = false;
  World() {
    world_property_ops_install(&kCreators);
    course_world_release_ops_install(&kRelease);
    XdbTable table{};
    table.row_count = 2;
    table.section_count = 1;
    for (int i = 0; i < 28; ++i) table.shared_sizes[i] = 4;
    if (course_world_open_table(&world, &settings, &table, &octree) != 1) return;
    int16_t sizes[28];
    for (int i = 0; i < 28; ++i) sizes[i] = 4;
    const uint32_t counts[3] = {0, 0, 4};
    const uint32_t block_sizes[3] = {0, 0, 4096};
    static int fake_reader;
    ready = course_world_row_create(&world, 0, sizes) == 1 && course_world_row_create(&world, 1, sizes) == 1 &&
            slot_block_pools_create(&pools, counts, block_sizes) == 0 && slot_block_pool_select(&pools, 0, "R0") == 0 &&
            course_world_set_block_pools(&world, &pools) == 1 &&
            course_world_set_parameter_record(&world, &parameters) == 1 &&
            course_world_set_stream(&world, (StreamReader*)&fake_reader,
                                    (uint8_t*)malloc(WORLD_SECTION_BUFFER_SIZE),
                                    calloc(1, sizeof(WorldPropertyStaging))) == 1;
  }
};

bool idle(CourseWorld* w) {
  for (uint32_t row : {0u, 1u, 255u}) {
    WorldSlotTable* t = course_world_row(w, row);
    for (uint32_t p = 0; p < 28; ++p)
      for (int32_t i = 0; i < t->counts[p]; ++i) {
        const WorldSlotEntry& e = t->entries[p][i];
        if (e.claims || e.object || (e.flags & WORLD_SLOT_RESOLVED)) return false;
      }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World g;
  if (!g.ready) return 0;
  CourseWorld* w = &g.world;
  if (!world_slot_stack_create(&w->sections[0], 64)) abort();
  // The first byte is the record count; then the chunks.
  const uint64_t records = size ? data[0] : 0;
  w->record = WorldStreamRecord{};
  w->record.remaining = records;
  uint64_t at = size ? 1 : 0;
  int rc = 0;
  while (at < size && rc == 0) {
    int32_t tag = 0;
    uint64_t length = 0;
    if (stream_chunk_header(data + at, size - at, (int32_t)WORLD_CHUNK_END_TAG, &tag, &length) != 1) break;
    if (length > size - at) length = size - at;
    rc = course_world_chunk_decode(w, data + at, length);
    if (rc == 0) rc = course_world_records_parse(w);
    at += length;
    if (tag == (int32_t)WORLD_CHUNK_END_TAG) break;
  }
  if (w->owned_payload) free(w->payload_buffer);
  w->payload_buffer = nullptr;
  w->owned_payload = 0;
  w->record = WorldStreamRecord{};
  if (!world_staging_clear(w, (WorldPropertyStaging*)w->staging)) abort();
  if (!world_staging_idle((const WorldPropertyStaging*)w->staging)) abort();
  int32_t error = 0;
  if (!course_world_section_release_step(w, &w->sections[0], &error)) abort();
  if (g.parameters.table) abort();
  if (!idle(w)) abort();
  w->first_error = 0;
  w->first_release_error = w->fatal_release_error = w->release_error = 0;
  sky_pool_return(&g.pools, 0);
  slot_block_pool_select(&g.pools, 0, "R0");
  return 0;
}
