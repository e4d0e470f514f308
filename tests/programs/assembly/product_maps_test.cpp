// The product's input maps over a bridge host with a real file service and worker: the
// boot's bind loads both map files of the disc inside the worker's job and binds the four
// pads; a broken or missing map fails the bind with that map's error and binds nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "enginehost/bridge/engine_bridge_host.h"
#include "enginehost/input/pad_state.h"
#include "files/boot/boot_neighbours.h"
#include "files/engine_files.h"
#include "game/rider/input/input_map_set.h"
#include "game/rider/input/packed_input.h"
#include "host/common/status.h"
#include "host/services/engine_services.h"
#include "host/services/source_worker.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/check_media.h"
#include "tests/support/synthetic_volume.h"

namespace {

struct MapsRig {
  SyntheticVolume media;
  EngineServices* services = nullptr;
  StepAccumulator accumulator = {};
  SourceWorker* worker = nullptr;
  int bridge_object = 0;
  EngineBridgeNeighbours table = {};
  EngineBridgeHost holder = {};
  InputPortFrame frames[INPUT_MAP_SET_PORTS] = {};
  PadState pads[INPUT_MAP_SET_PORTS] = {};
  int frames_bound = 0;
  int32_t priority = 20;
  SourceJob job = {};
  int bind_ok = -1;
  int32_t bind_error = -1;
};
MapsRig* g_rig = nullptr;

void no_step(StepAccumulator*) {}
const StepAccumulatorOps kSteps = {no_step};

SourceWorker* rig_worker(void*, EngineBridge*) { return g_rig->worker; }
void rig_bind_frames(void*, EngineBridge*, SourceJob*, BridgeCallResult* r) {
  g_rig->frames_bound++;
  *r = BridgeCallResult{1, 0};
}
const InputPortFrame* rig_frame(EngineBridge*, uint32_t port) { return &g_rig->frames[port]; }
PadState* rig_rumble(EngineBridge*, uint32_t port) { return &g_rig->pads[port]; }
int rig_count(EngineBridge*) { return 0; }
const InputMapBridgeOps kPorts = {rig_frame, rig_rumble, rig_count, rig_count};

void bind_job(SourceJob* job) {
  const BootNeighbours* boot = boot_neighbours();
  g_rig->bind_ok = boot->engine_bridge_bind_input(boot->context, &g_rig->holder, job, &g_rig->priority,
                                                  &g_rig->bind_error);
}

// A bridge host past its input start: the product's map entries, the bridge's own calls
// stood in for, and the set's ports over the rig's records.
bool rig_open(MapsRig* r, const std::vector<XisoInputFile>& files) {
  g_rig = r;
  if (!r->media.open(files)) return false;
  int error = 0;
  FileStatus fs = {};
  if (!engine_services_create(&r->services, &error) || !engine_services_start_clock(r->services, &error) ||
      !engine_services_start_files(r->services, r->media.filesystem, &fs)) {
    return false;
  }
  r->accumulator.ops = &kSteps;
  r->accumulator.steps_per_tick = 1.0f;
  if (!source_worker_create(&r->worker, engine_services_timer_service(r->services), &r->accumulator, 60, &error)) {
    return false;
  }
  r->table = *product_engine_neighbours()->bridge;
  r->table.bridge_source_worker = rig_worker;
  r->table.bridge_bind_frames = rig_bind_frames;
  r->holder.neighbours = &r->table;
  r->holder.services = r->services;
  r->holder.bridge = (EngineBridge*)&r->bridge_object;
  r->holder.loop_worker = r->worker;
  r->holder.input_started = 1;
  r->holder.input_confirmed = 1;
  product_state()->game.input_maps.ops = &kPorts;
  return true;
}

// Runs the bind as the game loop's first job and serves the worker until it is done.
bool rig_bind(MapsRig* r) {
  r->job.run = bind_job;
  int error = 0;
  if (!source_worker_submit(r->worker, &r->job, &error)) return false;
  auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (source_worker_current_job(r->worker) && std::chrono::steady_clock::now() < limit) {
    if (!source_worker_wait_event(r->worker, &error) || !source_worker_service_call(r->worker, &error)) return false;
  }
  return source_worker_current_job(r->worker) == nullptr;
}

void rig_close(MapsRig* r) {
  InputMapSet* set = &product_state()->game.input_maps;
  EXPECT_TRUE(input_map_set_release(set));
  set->ops = nullptr;
  int error = 0;
  SourceWorkerErrors errors = {};
  if (r->worker) {
    EXPECT_TRUE(source_worker_destroy(&r->worker, &error, &errors)) << error;
  }
  FileStatus fs = {};
  int done = 0;
  if (r->services) {
    EXPECT_TRUE(engine_services_stop_files(r->services, &fs)) << fs.kind;
    EXPECT_TRUE(engine_services_stop(r->services, &error, &done)) << error;
    EXPECT_TRUE(engine_services_destroy(&r->services, &error)) << error;
  }
  g_rig = nullptr;
}

std::vector<XisoInputFile> disc_with(const char* path, const char* text) {
  std::vector<XisoInputFile> files;
  for (XisoInputFile& f : check_media_files()) {
    if (f.path != path) files.push_back(f);
  }
  if (text) files.push_back(synthetic_text_file(path, text));
  return files;
}

// The standard disc's maps load at the bind and the pads are bound to map 0: a rider's
// borrow of port 1 packs the jump button of its scheme. Maps an earlier engine run left
// in the set (here ones that jump on button 5) give way to this run's.
TEST(ProductMaps, TheBindLoadsTheDiscsMapsAndBindsThePads) {
  MapsRig r;
  ASSERT_TRUE(rig_open(&r, check_media_files()));
  const char stale[] = "JumpHeld = button5.held;\n";
  for (InputMap& m : product_state()->game.input_maps.maps) {
    ASSERT_TRUE(input_map_compile_text(&m, stale, sizeof stale - 1, 0));
  }
  ASSERT_TRUE(rig_bind(&r));
  EXPECT_EQ(r.bind_ok, 1) << r.bind_error;
  EXPECT_EQ(r.bind_error, 0);
  EXPECT_EQ(r.frames_bound, 1);
  InputMapSet* set = &product_state()->game.input_maps;
  EXPECT_EQ(set->bound, 1);
  EXPECT_EQ(set->maps[0].files, engine_services_file_service(r.services));
  for (uint32_t scheme = 0; scheme < INPUT_MAP_SET_MAPS; ++scheme) {
    InputPortBinding* b = nullptr;
    ASSERT_EQ(input_map_set_acquire_rider_port(set, 1, scheme, &b), 0);
    r.frames[1] = InputPortFrame{};
    r.frames[1].count = 24;
    r.frames[1].entries[8 + scheme].held = 1;  // scheme 0 jumps on A (value 8), scheme 1 on B
    uint64_t word = 0;
    EXPECT_EQ(packed_input_build(b, 1, &word), 0);
    EXPECT_EQ(word, 1ull << 15) << "scheme " << scheme;
    EXPECT_EQ(input_map_set_release_rider_port(set), 0);
  }
  rig_close(&r);
}

// A map the disc holds broken, or not at all, fails the bind with that map's error before
// anything is bound.
TEST(ProductMaps, ABrokenOrMissingMapFailsTheBindWithItsError) {
  struct Case {
    const char* name;
    const char* path;
    const char* text;  // null: the file is missing
    uint32_t failing;
    int32_t error;
    int32_t kind;
  };
  const Case cases[] = {
      {"a syntax error in map 0", "data/config/input.map", "JumpHeld = = button0;\n", 0, ZARN_EINVAL, 0},
      {"map 1 missing", "data/config/input2.map", nullptr, 1, ZARN_ENOENT, FILE_STATUS_NOT_FOUND},
      {"map 0 includes a missing file", "data/config/input.map", "#include \"gone.map\"\nJumpHeld = 0;\n", 0,
       ZARN_ENOENT, FILE_STATUS_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapsRig r;
    ASSERT_TRUE(rig_open(&r, disc_with(c.path, c.text)));
    ASSERT_TRUE(rig_bind(&r));
    EXPECT_EQ(r.bind_ok, 0);
    EXPECT_EQ(r.bind_error, c.error);
    EXPECT_EQ(r.frames_bound, 0);
    const InputMapSet* set = &product_state()->game.input_maps;
    EXPECT_EQ(set->bound, 0);
    BridgeInputMapError e = {};
    EXPECT_EQ(r.table.input_maps_ready(r.table.context, &e), 0);
    EXPECT_EQ(e.map, &set->maps[c.failing]);
    EXPECT_EQ(e.error, c.error);
    EXPECT_EQ(e.detail, c.kind);
    rig_close(&r);
  }
}

}  // namespace
