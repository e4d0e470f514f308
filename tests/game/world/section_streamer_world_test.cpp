// The section streamer over the landed CourseWorld: the open hands the world its pools,
// object link, parameter block and stream, the region's row is made in the world, and the
// close gives the reader back before the final close destroys it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "files/stream_reader.h"
#include "game/world/section_streamer.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "tests/support/course_world_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/xdb_builder.h"

namespace {

// The world's file held in memory. A load raises out and a release lowers it, so 0 after the close
// shows that loads and releases balanced.
struct MemoryAsset {
  std::vector<uint8_t> bytes;
  int out = 0;
};

// Each load hands out a fresh malloc copy instead of the vector's own storage, because
// memory_release passes the pointer to free.
bool memory_load(void* c, AssetFile* f, FileService*, const char*, int32_t) {
  MemoryAsset* m = (MemoryAsset*)c;
  f->data = (uint8_t*)malloc(m->bytes.size());
  memcpy(f->data, m->bytes.data(), m->bytes.size());
  f->size = m->bytes.size();
  m->out++;
  return true;
}

bool memory_release(void* c, AssetFile* f, FileService*) {
  free(f->data);
  f->data = nullptr;
  ((MemoryAsset*)c)->out--;
  return true;
}

TEST(SectionStreamerWorld, OpensARealCourseWorldAndClosesIt) {
  CourseWorldRig rig;
  FileServiceRig files{file_service_one_file()};
  ASSERT_TRUE(files.started);
  XdbSpec spec;
  XdbRowSpec row;
  row.section = 0;
  row.root = 0;
  for (int16_t& s : row.sizes) s = 2;
  spec.rows = {row};
  XdbNodeSpec node;
  node.box = {0, 0, 0, 10, 10, 10};
  node.section = 1;
  spec.nodes = {node};
  spec.sections = {XdbSectionSpec{1, 0, 0}, XdbSectionSpec{1, 1, 128}, XdbSectionSpec{1, 2, 256}};
  MemoryAsset asset{xdb_build(spec)};
  // A copy of the landed table with two functions replaced, so the real world code runs while the
  // asset bytes come from memory. The new context also reaches the landed functions, since the
  // direct calls below pass o->context to them.
  SectionWorldOps ops = *section_world_ops_landed();
  ops.context = &asset;
  ops.asset_load = memory_load;
  ops.asset_release = memory_release;

  CourseStreamHolder h{};
  StreamChannelSpec all{};
  all.target = 1;
  ASSERT_EQ(stream_reader_create(&h.reader, files.service, COURSE_STREAM_RING, 2, &all, 1, 1), 0);
  h.world_link = &rig.settings;
  h.loader = files.service;
  h.buffer = (uint8_t*)malloc(WORLD_SECTION_BUFFER_SIZE);
  h.extra = calloc(1, 16);
  h.priority = 3;
  for (uint32_t i = 0; i < SLOT_BLOCK_POOLS; i++) {
    h.pool_counts[i] = 2;
    h.pool_sizes[i] = 1024;
  }
  h.ops = &ops;
  StreamLinkMain main{};
  StreamLinkSet links{&main, nullptr, 0};
  WorldParams params{};
  int object = 0;
  ASSERT_EQ(course_world_stream_open(&h, "C", 10, &object, &links, &params), 0);
  ASSERT_NE(h.world, nullptr);
  EXPECT_EQ(h.world->section_count, 3u);
  EXPECT_EQ(h.world->row_count, 1u);
  EXPECT_EQ(h.world->block_pools, &h.pools);
  EXPECT_EQ(h.world->object_context, &object);
  EXPECT_EQ(h.world->parameter_record, &params);
  EXPECT_NE(h.world->staging, nullptr);
  // The open took the reader out of the holder. It comes back once the close is done, ready for
  // the release.
  EXPECT_EQ(h.reader, nullptr);

  // The region's row slot is made in the world from its pool sizes.
  ASSERT_EQ(region_request(&h.streamer, 0, 0.5f), 0);
  // Set by hand, because the test calls the world operations itself instead of letting the
  // streamer advance the region. It returns to REGION_IDLE after the row is released and before
  // the close begins.
  h.streamer.regions[0].state = REGION_REQUESTED;
  const SectionWorldOps* o = &ops;
  EXPECT_EQ(o->row_exists(o->context, h.world, 0), 0);
  EXPECT_EQ(o->row_create(o->context, h.world, 0, h.table.rows[0].pool_sizes), 0);
  EXPECT_EQ(o->row_exists(o->context, h.world, 0), 1);
  // Starts at 9 so that the check for 2, the size the row gives to each pool, cannot pass on an
  // untouched value.
  uint32_t held = 9;
  EXPECT_EQ(o->pool_held(o->context, h.world, 0, 1, &held), 0);
  EXPECT_EQ(held, 2u);
  EXPECT_EQ(o->object_flag_set(o->context, h.world, 0, 1, 0, STREAM_OBJECT_ACTIVE), ZARN_ENODATA);  // empty slot
  EXPECT_EQ(o->pool_held(o->context, h.world, 0, 1, &held), 0);
  EXPECT_EQ(o->row_release(o->context, h.world, 0), 0);
  EXPECT_EQ(o->row_exists(o->context, h.world, 0), 0);
  h.streamer.regions[0].state = REGION_IDLE;
  EXPECT_EQ(o->loading(o->context, h.world), 0);
  EXPECT_EQ(o->holds_sections(o->context, h.world), 0);

  StepResult r{};
  int rc = 0;
  // The close works in steps and is called until it reports done. The bound of 16 keeps a close
  // that makes no progress from hanging the test.
  for (int i = 0; i < 16 && !r.done; i++) rc = course_world_stream_close(&h, &r);
  ASSERT_EQ(r.done, 1u) << rc;
  EXPECT_NE(h.reader, nullptr);  // given back
  EXPECT_NE(h.buffer, nullptr);
  EXPECT_EQ(h.world, nullptr);
  EXPECT_EQ(asset.out, 0);
  // r.done is still 1 from the close at this point. Testing it in the loop condition, as the loop
  // above does, would skip the release, so it is read after the call.
  for (int i = 0; i < 16; i++) {
    rc = course_world_stream_release(&h, &r);
    if (r.done) break;
  }
  ASSERT_EQ(r.done, 1u) << rc;
  EXPECT_EQ(h.reader, nullptr);
  EXPECT_EQ(h.world_link, nullptr);
}

}  // namespace
