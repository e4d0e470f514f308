// The course load's world open as the product installs it: it waits (129) for the sound
// service's render settings; with them it installs the holder, opens it (the stream step
// binding a real reader and section buffer) and paces the stream by the module's steps;
// the world close gives all of it back.
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/game/audio_services.h"

#include "files/stream_reader.h"
#include "game/course/course_load.h"
#include "game/course/course_ops.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/course_world.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "game/world/section_stream.h"
#include "game/world/section_streamer.h"
#include "game/world/world_registration.h"
#include "gfx/world/slot_block_pools.h"
#include "tests/support/course_streamer_double.h"
#include "tests/support/course_world_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/section_file_builder.h"

namespace {

RenderSettings* g_settings = nullptr;
RenderSettings* sound_settings(void*, void*) { return g_settings; }

// The streamed world's loader is the game audio's and not built: behind the product's own
// binding step a stand-in gives the record its course world (not yet built: no owner) and
// database; the double stands in for the rest (its close among them).
const CourseStreamerOps* g_product_streamer = nullptr;
CourseWorld* g_unbuilt_world = nullptr;
const XdbTable* g_table = nullptr;
int bind_then_stand_in(void*, CourseSoundWorld* w, RenderSettings* s, FileService* f, int32_t mode, const void* a,
                       const void* b, RegionTable* region) {
  const int rc = g_product_streamer->init(g_product_streamer->context, w, s, f, mode, a, b, region);
  if (rc) return rc;
  w->world = g_unbuilt_world;
  w->table = g_table;
  w->initialised = 1;
  return 0;
}

// The product's close gives back what its streamer holds (the reader and buffer it took
// over), then the double closes the rest.
int (*g_double_close)(void*, CourseSoundWorld*, StepResult*) = nullptr;
int close_then_stand_in(void* c, CourseSoundWorld* w, StepResult* r) {
  StepResult mine{};
  const int rc = g_product_streamer->close_step(g_product_streamer->context, w, &mine);
  if (!mine.done) {
    *r = mine;
    return rc;
  }
  return g_double_close(c, w, r);
}

struct WorldOpenRig {
  FileServiceRig files;
  GameModule* module = (GameModule*)calloc(1, sizeof(GameModule));
  GameplayContext* context = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  WorldHolder* holder = (WorldHolder*)calloc(1, sizeof(WorldHolder));
  GameLoop* loop = (GameLoop*)calloc(1, sizeof(GameLoop));
  std::unique_ptr<CourseLoader> loader{new CourseLoader()};
  ModuleLinks links{};
  RenderSettings settings{};
  RegionTable region{};
  AudioServices sound = {};  // no renderer: no render settings to lend
  const uint32_t counts[3] = {4, 5, 6};
  const uint32_t sizes[4] = {1024, 2048, 4096, 0};  // the second record is 12 bytes of 16
  CourseWorldServiceOps service{};
  const CourseWorldServiceOps* previous = nullptr;
  bool installed = product_assembly_install() == 0;
  CourseStreamerDouble streamer;
  CourseStreamerOps streamer_ops{};
  const CourseStreamerOps* double_streamer = nullptr;
  CourseWorld* unbuilt = (CourseWorld*)calloc(1, sizeof(CourseWorld));

  explicit WorldOpenRig(const std::vector<XisoInputFile>& list = file_service_one_file()) : files(list) {
    EXPECT_TRUE(installed);
    g_product_streamer = streamer.previous;
    g_unbuilt_world = unbuilt;
    g_table = &streamer.table;
    double_streamer = course_streamer();
    streamer_ops = *double_streamer;
    streamer_ops.init = bind_then_stand_in;
    g_double_close = double_streamer->close_step;
    streamer_ops.close_step = close_then_stand_in;
    course_streamer_ops_install(&streamer_ops);
    loop->step_rate = 60;
    links.loop = loop;
    links.services.file_service = files.service;
    module->created = 1;
    module->host = &files.context;
    module->links = &links;
    module->gameplay_context = context;
    context->module = module;
    region_table_init(&region, nullptr);
    loader->link.context = context;
    loader->world_holder = holder;
    loader->region_record = &region;
    loader->sound = &sound;
    loader->identity_a = counts;
    loader->identity_b = sizes;
    service = *course_world_service();
    previous = course_world_service_ops_install(&service);
  }
  ~WorldOpenRig() {
    course_streamer_ops_install(double_streamer);
    course_world_service_ops_install(previous);
    free(unbuilt);
    g_settings = nullptr;
    free(loop);
    free(holder);
    free(context);
    free(module);
  }
  int open() {
    const CourseOps* o = course_ops();
    return o->world_open(o->context, loader.get());
  }
  void lend_settings() {
    g_settings = &settings;
    service.sound_system_settings = sound_settings;
  }
  // Closes the world until done.
  bool close() {
    StepResult r{};
    for (int i = 0; i < 32 && !r.done; ++i) world_close(holder, &r);
    return r.done == 1;
  }
};

TEST(ProductWorldOpen, WaitsForTheSoundServicesSettingsWithoutWritingAnything) {
  WorldOpenRig rig;
  EXPECT_EQ(rig.open(), ZARN_ENOTSUP);
  EXPECT_EQ(rig.context->course_slots.world, nullptr);
  EXPECT_EQ(rig.holder->open, 0u);
  EXPECT_EQ(rig.module->stream_pacer_borrows, 0u);
}

TEST(ProductWorldOpen, OpensTheHolderOverARealReaderPacedByTheModule) {
  WorldOpenRig rig;
  rig.lend_settings();
  ASSERT_EQ(rig.open(), 0);
  EXPECT_EQ(rig.context->course_slots.world, rig.holder);
  EXPECT_EQ(rig.holder->open, 1u);
  EXPECT_EQ(rig.holder->render_settings, &rig.settings);
  const CourseSoundWorld& w = rig.holder->stream.world;
  // The section streamer's holder took over the reader and buffer the binding made.
  const CourseStreamHolder* h = product_section_stream_holder(&rig.holder->stream.world);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->reader, nullptr) << "the installed binding made the reader";
  EXPECT_EQ(h->reader->ring_size, (uint64_t)COURSE_STREAM_RING);
  EXPECT_NE(h->buffer, nullptr);
  EXPECT_EQ(w.file_service, rig.files.service);
  EXPECT_EQ(w.block_counts[2], 6u);
  EXPECT_EQ(w.block_sizes[1], 2048u);
  // Paced by the module's steps: 102,400 bytes a second, 19.2 steps per 32 KiB packet at
  // 60 steps a second.
  EXPECT_EQ(w.pacing.module, rig.module);
  EXPECT_EQ(w.pacing.rate, 102400u);
  EXPECT_EQ(w.pacing.ticks_per_chunk, 19.2f);
  EXPECT_EQ(rig.module->stream_pacer_borrows, 1u);
  // A second open finds the holder open and changes nothing.
  StreamReader* reader = h->reader;
  EXPECT_EQ(rig.open(), ZARN_EINVAL);
  EXPECT_EQ(h->reader, reader);
  EXPECT_EQ(rig.module->stream_pacer_borrows, 1u);
  // The world close gives the reader, the buffer and the pacer's borrow back.
  ASSERT_TRUE(rig.close());
  EXPECT_EQ(rig.holder->stream.world.stream_reader, nullptr);
  EXPECT_EQ(rig.holder->stream.world.section_buffer, nullptr);
  EXPECT_EQ(rig.module->stream_pacer_borrows, 0u);
}

TEST(ProductWorldOpen, ARefusedPacingLeavesTheOpenHolderForTheClose) {
  WorldOpenRig rig;
  rig.lend_settings();
  rig.links.loop = nullptr;  // a module that is not running lends no pacer
  EXPECT_EQ(rig.open(), ZARN_EINVAL);
  EXPECT_EQ(rig.holder->open, 1u);
  const CourseStreamHolder* h = product_section_stream_holder(&rig.holder->stream.world);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h->reader, nullptr);
  EXPECT_EQ(rig.holder->stream.world.pacing.module, nullptr);
  ASSERT_TRUE(rig.close());
  EXPECT_EQ(rig.holder->stream.world.stream_reader, nullptr);
}

TEST(ProductWorldOpen, ABindRefusalStopsTheOpenBeforeThePacing) {
  WorldOpenRig rig;
  rig.lend_settings();
  rig.loader->identity_a = nullptr;  // no block counts
  rig.loader->identity_b = nullptr;
  EXPECT_EQ(rig.open(), ZARN_EINVAL);
  EXPECT_EQ(rig.holder->stream.world.stream_reader, nullptr);
  EXPECT_EQ(rig.module->stream_pacer_borrows, 0u);
  ASSERT_TRUE(rig.close());
}

// Records of kind 0 become objects; the payloads are kept.
struct Creator {
  static int objects[8];
  std::vector<std::vector<uint8_t>> payloads;
  WorldPropertyOps ops{};
  const WorldPropertyOps* before = nullptr;
  static int create_fn(void* c, CourseWorld*, uint32_t, uint32_t slot, const uint8_t* p, uint64_t n, uint32_t,
                       void** out, uint32_t*) {
    ((Creator*)c)->payloads.emplace_back(p, p + n);
    *out = &objects[(slot >> 8) & 7];
    return 0;
  }
  static int discard_fn(void*, CourseWorld*, uint32_t, void*) { return 0; }
  Creator() {
    ops = *world_property_ops_unbuilt();
    ops.context = this;
    ops.create = create_fn;
    ops.discard = discard_fn;
    before = world_property_ops_install(&ops);
  }
  ~Creator() { world_property_ops_install(before); }
};
int Creator::objects[8];

TEST(ProductWorldOpen, ThreeSectionsStreamThroughTheBoundReaderAndBufferAndCloseClean) {
  const char* const path = "data/worlds/course00.xsb";
  // Three sections of two records each (shared row entries 0 to 5), one after the other.
  std::vector<uint8_t> file;
  uint64_t offsets[3] = {};
  for (uint32_t s = 0; s < 3; ++s) {
    RecordStreamBuilder b;
    for (uint32_t i = 0; i < 2; ++i) b.record(0, 255, s * 2 + i, std::vector<uint8_t>(40, (uint8_t)(s * 16 + i)));
    offsets[s] = file.size();
    const std::vector<uint8_t> bytes = section_file_build(b.bytes, section_cuts_every(b.bytes.size(), 32));
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  XisoInputFile xsb;
  xsb.path = path;
  xsb.data = file;
  WorldOpenRig rig({xsb});
  rig.lend_settings();
  ASSERT_EQ(rig.open(), 0);
  CourseSoundWorld& w = rig.holder->stream.world;
  CourseStreamHolder* h = product_section_stream_holder(&w);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->reader, nullptr);

  // The world the load builds takes the reader, the buffer and the pacer over.
  Creator creator;
  CourseWorldRig f;
  ASSERT_TRUE(f.create(2, 3));
  int16_t sizes[28];
  for (int i = 0; i < 28; ++i) sizes[i] = 8;
  ASSERT_EQ(world_slot_table_destroy(f.world.shared_row), 1);
  free(f.world.shared_row);
  f.world.shared_row = nullptr;
  ASSERT_EQ(course_world_shared_row_create(&f.world, sizes), 1);
  SlotBlockPools pools{};
  ASSERT_EQ(slot_block_pools_create(&pools, w.block_counts, w.block_sizes), 0);
  ASSERT_EQ(course_world_set_block_pools(&f.world, &pools), 1);
  ASSERT_EQ(course_world_set_stream(&f.world, h->reader, h->buffer, calloc(1, sizeof(WorldPropertyStaging))), 1);
  h->reader = nullptr;
  h->buffer = nullptr;
  ASSERT_EQ(course_world_set_stream_pacer(&f.world, &w.pacing), 1);

  // Each section through the pacer: the module's steps go up by 5 a call.
  uint32_t steps = 0;
  for (uint32_t s = 0; s < 3; ++s) {
    ASSERT_EQ(course_world_section_reserve(&f.world, s, 6), 1);
    ASSERT_EQ(course_world_section_open(&f.world, s, path, offsets[s], 2, 7), 0) << s;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int rc;
    while ((rc = course_world_section_step(&f.world)) == ZARN_EAGAIN && std::chrono::steady_clock::now() < deadline) {
      ++steps;
      rig.module->tick_counter += 5;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(rc, 0) << s;
  }
  ASSERT_EQ(creator.payloads.size(), 6u);
  // The reads waited on the module's step counter.
  EXPECT_EQ(w.pacing.last_tick, rig.module->tick_counter);
  EXPECT_GE(steps * 5, 3 * 19u) << "at least a pacer period between the sections' chunks";
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(creator.payloads[i], std::vector<uint8_t>(40, (uint8_t)((i / 2) * 16 + i % 2)));

  // The world's close gives the reader and buffer back to the record; the world close
  // releases them and the pacer's borrow.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int rc;
  while ((rc = course_world_section_finish(&f.world)) == ZARN_EBUSY || rc == ZARN_EAGAIN) {
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_EQ(rc, 0);
  GameStepResult taken{};
  for (int i = 0; i < 64 && !taken.done; ++i) course_world_close_take_reader(&f.world, &h->reader, &h->buffer, &taken);
  ASSERT_EQ(taken.done, 1u);
  EXPECT_NE(h->reader, nullptr);
  for (uint32_t row = 0; row < 2; ++row) sky_pool_return(&pools, row);
  EXPECT_EQ(slot_block_pools_destroy(&pools), 0);
  ASSERT_TRUE(rig.close());
  EXPECT_EQ(w.stream_reader, nullptr);
  EXPECT_EQ(w.section_buffer, nullptr);
  EXPECT_EQ(rig.module->stream_pacer_borrows, 0u);
}

}  // namespace
