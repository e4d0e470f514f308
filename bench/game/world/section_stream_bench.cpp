/*
 * Times course_world_chunk_decode followed by course_world_records_parse on one prebuilt chunk,
 * with object creation and release replaced by stub hooks. The setup installs the hooks, builds
 * the chunk once and opens a one-row world with its slot table, block pools and section buffer.
 * Each pass prepares the lease stack, pool and record state untimed, runs the two calls timed,
 * then releases the leases and returns the pool so that the next pass can start afresh. The
 * earlier hook tables go back last, after the world has been closed.
 */
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <vector>

#include "game/world/section_release.h"
#include "game/world/section_stream.h"
#include "game/world/world_registration.h"
#include "gfx/draw/draw_context.h"
#include "gfx/world/slot_block_pools.h"
#include "host/common/status.h"
#include "tests/support/section_file_builder.h"
#include "bench/support/alloc_count.h"

static double allocations() { return bench_allocations(); }

namespace {

int g_object;

// The neighbours' creation is not what is measured: every record becomes one static object.
int create(void*, CourseWorld*, uint32_t, uint32_t, const uint8_t*, uint64_t, uint32_t, void** out, uint32_t*) {
  *out = &g_object;
  return 0;
}
int discard(void*, CourseWorld*, uint32_t, void*) { return 0; }
int pending(void*, CourseWorld*, int32_t* p) {
  *p = 0;
  return 0;
}
int in_use(void*, CourseWorld*, uint32_t, uint32_t, void*, int32_t* u) {
  *u = 0;
  return 0;
}
int dispose(void*, CourseWorld*, uint32_t, uint32_t, uint32_t, void*, uint32_t) { return 0; }

constexpr uint32_t kPayload = 64;
// Integer division gives 81,920 / (64 + 8) = 1,137 records. They take 81,864 bytes, which leaves
// 56 bytes of zero padding. The count also has to fit the int16_t slot size used for the row.
constexpr uint32_t kRecords = WORLD_SECTION_BUFFER_SIZE / (kPayload + 8);

// Decoding and parsing one full 81,920-byte chunk of ordinary-row records as it streams
// during a race: under 10% of the 16.7 ms frame (1.67 ms), with no heap allocation (the
// allocations counter, per chunk; payloads go to the row's pool blocks).
void BM_SectionChunkDecodeAndParse(benchmark::State& state) {
  WorldPropertyOps ops = *world_property_ops_unbuilt();
  ops.create = create;
  ops.discard = discard;
  const WorldPropertyOps* ops_before = world_property_ops_install(&ops);
  const CourseWorldReleaseOps release = {nullptr, pending, in_use, dispose};
  const CourseWorldReleaseOps* release_before = course_world_release_ops_install(&release);

  RecordStreamBuilder b;
  std::vector<uint8_t> payload(kPayload);
  for (uint32_t i = 0; i < kRecords; ++i) {
    for (uint32_t j = 0; j < kPayload; ++j) payload[j] = (uint8_t)(i * 31 + j);
    b.record(0, 0, i, payload);
  }
  while (b.bytes.size() < WORLD_SECTION_BUFFER_SIZE) b.bytes.push_back(0);  // behind the last record
  const std::vector<uint8_t> file = section_file_build(b.bytes, {});

  RenderSettings settings{};
  WorldOctree octree{};
  CourseWorld world{};
  XdbTable table{};
  table.row_count = 1;
  table.section_count = 1;
  int16_t sizes[WORLD_SLOT_POOLS] = {};
  sizes[0] = (int16_t)kRecords;
  SlotBlockPools pools{};
  const uint32_t counts[3] = {0, 0, 2};
  // The 1,137 payloads of 64 bytes come to 72,768 bytes, which is less than one 131,072-byte block
  // before any overhead per payload.
  const uint32_t block_sizes[3] = {0, 0, 128 * 1024};
  static int fake_reader;
  if (course_world_open_table(&world, &settings, &table, &octree) != 1 ||
      course_world_row_create(&world, 0, sizes) != 1 || slot_block_pools_create(&pools, counts, block_sizes) != 0 ||
      course_world_set_block_pools(&world, &pools) != 1 ||
      course_world_set_stream(&world, (StreamReader*)&fake_reader, (uint8_t*)malloc(WORLD_SECTION_BUFFER_SIZE),
                              calloc(1, sizeof(WorldPropertyStaging))) != 1) {
    state.SkipWithError("world refused");
    return;
  }
  double counted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    slot_block_pool_select(&pools, 0, "ROW0");
    world_slot_stack_create(&world.sections[0], kRecords);
    world.record = WorldStreamRecord{};
    world.record.remaining = kRecords;
    // Read after the per-pass setup, so that what the lease stack allocates is not charged to the
    // decode and parse.
    const double before = allocations();
    state.ResumeTiming();
    if (course_world_chunk_decode(&world, file.data(), file.size()) != 0 || course_world_records_parse(&world) != 0) {
      state.SkipWithError("chunk refused");
      break;
    }
    state.PauseTiming();
    counted += allocations() - before;
    int32_t error = 0;
    course_world_section_release_step(&world, &world.sections[0], &error);
    sky_pool_return(&pools, 0);
    state.ResumeTiming();
  }
  // A negative reading means that no allocation counter is available. Setting the sum to minus the
  // iteration count makes the average come out as -1: with 500 passes, -500 / 500.
  if (allocations() < 0) counted = -(double)state.iterations();
  state.counters["allocations"] = benchmark::Counter(counted, benchmark::Counter::kAvgIterations);
  world.reader = nullptr;  // the stand-in: nothing to stop
  StreamReader* reader = nullptr;
  uint8_t* buffer = nullptr;
  GameStepResult res{};
  // The close works in steps and may need several calls before it sets done. It also hands back
  // the malloc'd section buffer, which is freed here.
  for (int i = 0; i < 16 && !res.done; ++i) course_world_close_take_reader(&world, &reader, &buffer, &res);
  free(buffer);
  slot_block_pools_destroy(&pools);
  world_property_ops_install(ops_before);
  course_world_release_ops_install(release_before);
}
BENCHMARK(BM_SectionChunkDecodeAndParse)->Unit(benchmark::kMicrosecond);

}  // namespace

// The allocation count for the other benchmarks of this program.
double bench_world_allocations() { return bench_allocations(); }
