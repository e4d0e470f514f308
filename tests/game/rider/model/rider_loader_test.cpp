#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "game/rider/model/rider_loader.h"
#include "game/rider/record/rider_record.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/texture/texture_names.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/lz_builder.h"
#include "tests/support/model_pack_writer.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/stderr_capture.h"

namespace {

// The parts of a rider and the catalogue borrow they stand for.
struct Source {
  std::vector<RiderPartRecord> records;
  std::vector<const RiderPartRecord*> pointers;
  int borrows = 0;
  int collects = 0;
  int releases = 0;
  int fail_begin = 0;
  int fail_collect = 0;
  RiderPartSource ops = {this, begin, collect, release, end};

  static int begin(void* c) {
    Source* s = (Source*)c;
    if (s->fail_begin) return s->fail_begin;
    ++s->borrows;
    return 0;
  }
  static int collect(void* c, uint32_t, RiderPartList* out) {
    Source* s = (Source*)c;
    if (s->fail_collect) return s->fail_collect;
    ++s->collects;
    s->pointers.clear();
    for (const RiderPartRecord& r : s->records) s->pointers.push_back(&r);
    out->parts = s->pointers.data();
    out->count = s->pointers.size();
    out->outfit = 1;
    return 0;
  }
  static void release(void* c, RiderPartList* list) {
    ++((Source*)c)->releases;
    memset(list, 0, sizeof *list);
  }
  static int end(void* c) {
    Source* s = (Source*)c;
    if (s->borrows == 0) return 22;
    --s->borrows;
    return 0;
  }
};

// Texture slots recorded instead of made.
struct Slots {
  static int made, released, fail;
  static bool create(DrawContext*, int32_t, uint32_t w, uint32_t h, uint32_t, uint32_t, uint32_t usage, const ShpxMip*,
                     int32_t* out, TextureCreateReport* report) {
    if (fail) {
      report->result = 4;
      return false;
    }
    EXPECT_EQ(w, 128u);
    EXPECT_EQ(h, 128u);
    EXPECT_EQ(usage, 16u);
    *out = 40 + made++;
    return true;
  }
  static bool release(DrawContext*, int32_t) {
    ++released;
    return true;
  }
};
int Slots::made, Slots::released, Slots::fail;
const RiderLoaderGraphics kSlots = {Slots::create, Slots::release};

std::vector<uint8_t> texture_file(uint32_t seed) {
  ShpxTestImage image;
  image.data = shpx_test_pattern(64, seed);
  ShpxTestEntry entry;
  entry.block = shpx_image_block(image);
  ShpxTestFile file;
  file.entries = {entry};
  return shpx_file(file);
}

enum Fault { NONE, COLLECT, MISSING_FILE, BAD_TEXTURE, SKIN_SLOT, BAD_PART };

struct LoaderRig {
  std::unique_ptr<FileServiceRig> files;
  Source source;
  Rider* rider = (Rider*)calloc(1, sizeof(Rider));  // the loader lives in the rider's record
  RiderLoader* loader = rider_model_loader_of(rider);
  DrawContext* context = (DrawContext*)calloc(1, sizeof(DrawContext));
  TextureNameTable* table = (TextureNameTable*)calloc(1, sizeof(TextureNameTable));
  RiderDrawBinding skin = {};
  int32_t env[MODEL_ENV_SELECTORS] = {};
  float frame[4] = {0, 0, 0, 1};

  explicit LoaderRig(Fault fault = NONE) {
    Slots::made = Slots::released = 0;
    Slots::fail = fault == SKIN_SLOT;
    source.fail_collect = fault == COLLECT ? 22 : 0;
    ModelPackSpec spec;
    spec.parts = {model_pack_part("head", 2, 3, 1), model_pack_part("board", 1, 2)};
    if (fault == BAD_PART) spec.parts[1].block.vertex_count = 5000;
    std::vector<uint8_t> bad = texture_file(2);
    memcpy(bad.data(), "XXXX", 4);
    std::vector<XisoInputFile> inputs = {{"data/rider.mdl", model_pack_bytes(spec)},
                                         {"data/a.xsh", lz_compress(texture_file(1))},
                                         {"data/b.xsh", fault == BAD_TEXTURE ? bad : texture_file(3)}};
    if (fault == MISSING_FILE) inputs.pop_back();
    files.reset(new FileServiceRig(inputs));
    static const char* head[4] = {"HEAD", nullptr, nullptr, nullptr};
    static const char* board[4] = {"board", nullptr, nullptr, nullptr};
    source.records = {RiderPartRecord{"data/rider.mdl", "data/a.xsh", {head[0], head[1], head[2], head[3]}, 0, 1},
                      RiderPartRecord{"data/rider.mdl", "data/b.xsh", {board[0], board[1], board[2], board[3]}, 1, 2}};
    EXPECT_EQ(rider_draw_binding_init(&skin, context), 0);
  }
  ~LoaderRig() {
    close();
    EXPECT_EQ(source.borrows, 0);
    EXPECT_EQ(source.collects, source.releases);
    EXPECT_EQ(table->directories, nullptr);
    free(context);
    free(table);
    free(rider);
  }
  int open() {
    return rider_model_loader_open(loader, &source.ops, 0, files->service, context, table, &skin, env, frame,
                                   &kSlots);
  }
  StepResult close() {
    StepResult r = {};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!r.done && std::chrono::steady_clock::now() < deadline) rider_model_loader_close(loader, &r);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(loader->source, nullptr);
    return r;
  }
  // Steps until done or failed; the states it passed, each once.
  int run(std::vector<int32_t>* states) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      int32_t done = 0, waiting = 0;
      int r = rider_model_loader_step(loader, &done, &waiting, nullptr);
      if (states->empty() || states->back() != loader->state) states->push_back(loader->state);
      if (r && r != 16) return r;
      if (done) return 0;
      if (std::chrono::steady_clock::now() > deadline) return -1;
    }
  }
};

TEST(RiderLoader, PassesItsStatesInOrderAndHandsTheModelOver) {
  LoaderRig rig;
  ASSERT_EQ(rig.open(), 0);
  EXPECT_EQ(rig.loader->state, 1);
  EXPECT_EQ(rig.source.borrows, 1);
  ASSERT_EQ(rider_model_loader_prepare(rig.loader), 0);
  EXPECT_EQ(rig.loader->files.model_count, 1u);
  EXPECT_EQ(rig.loader->files.texture_count, 2u);
  // The first step starts the reads; a read still pending keeps the loader in state 2.
  int32_t done = 1, waiting = 0, pending = 0;
  ASSERT_EQ(rider_model_loader_step(rig.loader, &done, &waiting, &pending), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(rig.loader->state, 2);
  EXPECT_EQ(rig.table->directories, nullptr);
  std::vector<int32_t> states = {1, rig.loader->state};
  ASSERT_EQ(rig.run(&states), 0);
  EXPECT_EQ(states, (std::vector<int32_t>{1, 2, 3, 5, 4, 6}));
  EXPECT_EQ(rig.skin.skin_texture_slot, 40);
  EXPECT_EQ(Slots::made, 1);
  RiderModel* m = rig.loader->rider_model;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->built, 1u);
  EXPECT_EQ(m->node_count, 5u);
  EXPECT_EQ(m->texture_count, 2u);  // the table the build copied while the textures were bound
  EXPECT_EQ(rig.table->directories, nullptr);  // and released with the lists
  ModelHandle* handle = nullptr;
  ASSERT_EQ(rider_model_loader_handover(rig.loader, &handle), 0);
  EXPECT_EQ(rig.loader->state, 7);
  EXPECT_EQ(rig.loader->model, nullptr);
  EXPECT_EQ(rider_model_loader_handover(rig.loader, &handle), 22);
  const ModelRiderLoaderOps* before = model_rider_loader_install(rider_model_loader_ops());
  model_handle_release(&handle);
  model_rider_loader_install(before);
}

TEST(RiderLoader, ClosingALoaderThatNeverOpenedIsDoneAtOnce) {
  RiderLoader loader = {};
  StepResult r = {};
  EXPECT_EQ(rider_model_loader_close(&loader, &r), 0);
  EXPECT_EQ(r.done, 1u);
  // The one a zero-filled rider carries.
  Rider* rider = (Rider*)calloc(1, sizeof(Rider));
  RiderLoader* in_rider = rider_model_loader_of(rider);
  EXPECT_EQ((void*)in_rider, (void*)&rider->loader);
  r = {};
  EXPECT_EQ(rider_model_loader_close(in_rider, &r), 0);
  EXPECT_EQ(r.done, 1u);
  free(rider);
}

TEST(RiderLoader, OpenChecksItsArguments) {
  LoaderRig rig;
  rig.source.fail_begin = 132;
  EXPECT_EQ(rig.open(), 132);
  EXPECT_EQ(rig.loader->source, nullptr);
  rig.source.fail_begin = 0;
  ASSERT_EQ(rig.open(), 0);
  EXPECT_EQ(rig.open(), 22);  // already open
  int32_t done = 1;
  EXPECT_EQ(rider_model_loader_step(rig.loader, &done, nullptr, nullptr), 22);  // state 1 is prepare's
  EXPECT_EQ(done, 0);
}

TEST(RiderLoader, AFailureAtEachStateIsStickyAndTheCloseLeavesNothing) {
  struct Case {
    Fault fault;
    int32_t state;  // where it stops
    int error;
  };
  const Case cases[] = {
      {COLLECT, 1, 22}, {MISSING_FILE, 2, -1}, {BAD_TEXTURE, 3, 22}, {SKIN_SLOT, 5, 12}, {BAD_PART, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    LoaderRig rig(c.fault);
    StderrCapture capture;
    ASSERT_EQ(rig.open(), 0);
    int r = rider_model_loader_prepare(rig.loader);
    if (!r) {
      std::vector<int32_t> states;
      r = rig.run(&states);
    }
    if (c.error > 0)
      EXPECT_EQ(r, c.error);
    else
      EXPECT_NE(r, 0);
    EXPECT_EQ(rig.loader->state, c.state);
    EXPECT_EQ(rig.loader->error, r);
    int32_t done = 1;
    EXPECT_EQ(rider_model_loader_step(rig.loader, &done, nullptr, nullptr), r);  // sticky
    EXPECT_EQ(rider_model_loader_step(rig.loader, &done, nullptr, nullptr), r);
    std::string text = capture.text();
    size_t at = text.find("Player model load failed: result=");
    if (c.fault == BAD_PART) {
      EXPECT_NE(at, std::string::npos) << text;
      EXPECT_NE(text.find("result=3 "), std::string::npos) << text;
      EXPECT_EQ(text.find("Player model load failed", at + 1), std::string::npos) << "printed once";
    } else {
      EXPECT_EQ(at, std::string::npos) << text;
    }
    StepResult closed = rig.close();
    EXPECT_EQ(closed.error, r);
  }
}

}  // namespace
