#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "game/rider/model/rider_loader.h"

#include "game/rider/contact/nearby_cache.h"
#include "game/rider/model/rider_load.h"
#include "game/loop/gameplay_blocks.h"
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
  // The collected list points into these records, so they must not be added to or replaced while a
  // list is out.
  std::vector<RiderPartRecord> records;
  std::vector<const RiderPartRecord*> pointers;
  // Goes up on begin and down on end, so it is the number of borrows still open; collects and
  // releases below only rise and must end equal.
  int borrows = 0;
  int collects = 0;
  int releases = 0;
  int fail_begin = 0;
  int fail_collect = 0;
  // Holds the address of this object as its context, so a copied or moved Source would still call
  // back into the old one.
  RiderPartSource ops = {this, begin, collect, release, end};

  static int begin(void* c) {
    Source* s = (Source*)c;
    // A refused begin leaves the count alone, because no end is owed for it.
    if (s->fail_begin) return s->fail_begin;
    ++s->borrows;
    return 0;
  }
  static int collect(void* c, uint32_t, RiderPartList* out) {
    Source* s = (Source*)c;
    // Likewise a failed collect is not counted, so no release is expected to match it.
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
    // Zeroing the list after counting means that a later read finds no parts instead of stale
    // pointers.
    ++((Source*)c)->releases;
    memset(list, 0, sizeof *list);
  }
  static int end(void* c) {
    Source* s = (Source*)c;
    // Keeps the count from going below zero, where an extra end could hide a missing one
    // elsewhere.
    if (s->borrows == 0) return 22;
    --s->borrows;
    return 0;
  }
};

// Texture slots recorded instead of made.
struct Slots {
  // Static because the callbacks are given no pointer back to the rig.
  static int made, released, fail;
  // Slots are numbered from 40: with made at 0 the first call gives 40 and leaves made at 1. A
  // failing call makes no slot and reports 4, which the loader is expected to turn into 12.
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

// Different seeds give the two texture files different pixel patterns.
std::vector<uint8_t> texture_file(uint32_t seed) {
  ShpxTestImage image;
  image.data = shpx_test_pattern(64, seed);
  ShpxTestEntry entry;
  entry.block = shpx_image_block(image);
  ShpxTestFile file;
  file.entries = {entry};
  return shpx_file(file);
}

// Names the one thing a rig breaks, in roughly the order the loader meets it; NONE leaves the
// whole path working.
enum Fault { NONE, COLLECT, MISSING_FILE, BAD_TEXTURE, SKIN_SLOT, BAD_PART };

// Owns what the loader is given by address, so it must outlive the loader's open period; the
// destructor therefore closes before it frees.
struct LoaderRig {
  // Filled at the end of the input setup in the constructor. As a member it is destroyed after the
  // destructor's body, so the service is still there for the final close.
  std::unique_ptr<FileServiceRig> files;
  Source source;
  Rider* rider = (Rider*)calloc(1, sizeof(Rider));  // the loader lives in the rider's record
  // Must be declared after rider, since members are initialised in declaration order and this
  // reads that pointer.
  RiderLoader* loader = rider_model_loader_of(rider);
  DrawContext* context = (DrawContext*)calloc(1, sizeof(DrawContext));
  TextureNameTable* table = (TextureNameTable*)calloc(1, sizeof(TextureNameTable));
  RiderDrawBinding skin = {};
  int32_t env[MODEL_ENV_SELECTORS] = {};
  float frame[4] = {0, 0, 0, 1};

  explicit LoaderRig(Fault fault = NONE) {
    // Without this reset the first slot of a second rig would not be 40.
    Slots::made = Slots::released = 0;
    Slots::fail = fault == SKIN_SLOT;
    source.fail_collect = fault == COLLECT ? 22 : 0;
    ModelPackSpec spec;
    spec.parts = {model_pack_part("head", 2, 3, 1), model_pack_part("board", 1, 2)};
    // Changes just the count in the second part's block. The file still reads, and the load is
    // expected to stop later, in state 5, with code 5.
    if (fault == BAD_PART) spec.parts[1].block.vertex_count = 5000;
    std::vector<uint8_t> bad = texture_file(2);
    // Overwrites the first four bytes, so the file can be read but is refused when its textures
    // are taken up in state 3.
    memcpy(bad.data(), "XXXX", 4);
    // The first texture is packed with lz_compress and the second is stored plain, so one
    // successful load covers both forms.
    std::vector<XisoInputFile> inputs = {{"data/rider.mdl", model_pack_bytes(spec)},
                                         {"data/a.xsh", lz_compress(texture_file(1))},
                                         {"data/b.xsh", fault == BAD_TEXTURE ? bad : texture_file(3)}};
    // Drops data/b.xsh, the last input, while the second record below still names it.
    if (fault == MISSING_FILE) inputs.pop_back();
    files.reset(new FileServiceRig(inputs));
    // Upper case here against "head" in the pack, so the part's name differs from the record's in
    // case.
    static const char* head[4] = {"HEAD", nullptr, nullptr, nullptr};
    static const char* board[4] = {"board", nullptr, nullptr, nullptr};
    // Both records share one model file but have their own texture, which is why the first test
    // expects one model and two textures.
    source.records = {RiderPartRecord{"data/rider.mdl", "data/a.xsh", {head[0], head[1], head[2], head[3]}, 0, 1},
                      RiderPartRecord{"data/rider.mdl", "data/b.xsh", {board[0], board[1], board[2], board[3]}, 1, 2}};
    EXPECT_EQ(rider_draw_binding_init(&skin, context), 0);
  }
  ~LoaderRig() {
    // Has to come first: the close still uses the table, the context and the loader inside rider,
    // which are freed below. A test that has already closed simply closes again.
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
    // A step that returns 0 or 16 without done is tried again, since 16 means busy here.
    for (;;) {
      int32_t done = 0, waiting = 0;
      int r = rider_model_loader_step(loader, &done, &waiting, nullptr);
      // Recorded before the return code is looked at, so the state a failure stops in is included.
      // Just consecutive repeats are folded: 2, 2, 3 becomes 2, 3.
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
  // The catalogue is borrowed by the open itself, before any part is collected.
  EXPECT_EQ(rig.source.borrows, 1);
  ASSERT_EQ(rider_model_loader_prepare(rig.loader), 0);
  EXPECT_EQ(rig.loader->files.model_count, 1u);
  EXPECT_EQ(rig.loader->files.texture_count, 2u);
  // The first step starts the reads; a read still pending keeps the loader in state 2.
  int32_t done = 1, waiting = 0, pending = 0;
  ASSERT_EQ(rider_model_loader_step(rig.loader, &done, &waiting, &pending), 0);
  // done was set to 1 beforehand, so a 0 shows that the step wrote it.
  EXPECT_EQ(done, 0);
  EXPECT_EQ(rig.loader->state, 2);
  EXPECT_EQ(rig.table->directories, nullptr);
  // run records a state after its own step, so the two states already passed are put in by hand; a
  // further 2 is folded into the last entry.
  std::vector<int32_t> states = {1, rig.loader->state};
  ASSERT_EQ(rig.run(&states), 0);
  // State 5 is passed before 4, so the numbers do not give the order of the work.
  EXPECT_EQ(states, (std::vector<int32_t>{1, 2, 3, 5, 4, 6}));
  EXPECT_EQ(rig.skin.skin_texture_slot, 40);
  // Two texture files were loaded, yet one slot is made through the graphics calls: the skin's.
  EXPECT_EQ(Slots::made, 1);
  RiderModel* m = rig.loader->rider_model;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->built, 1u);
  EXPECT_EQ(m->node_count, 5u);
  EXPECT_EQ(m->texture_count, 2u);  // the table the build copied while the textures were bound
  EXPECT_EQ(rig.table->directories, nullptr);  // and released with the lists
  ModelHandle* handle = nullptr;
  // Moves the model out of the loader into the handle. The loader's pointer is then null, and a
  // second handover is refused with 22.
  ASSERT_EQ(rider_model_loader_handover(rig.loader, &handle), 0);
  EXPECT_EQ(rig.loader->state, 7);
  EXPECT_EQ(rig.loader->model, nullptr);
  EXPECT_EQ(rider_model_loader_handover(rig.loader, &handle), 22);
  // The loader's ops are installed just around the release. The earlier set is put back because
  // the installation is shared by the whole process.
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
  // The loader is a field of the rider and not an allocation of its own, so freeing the rider
  // frees it too.
  EXPECT_EQ((void*)in_rider, (void*)&rider->loader);
  // Cleared so that the done left by the first close cannot pass for the second.
  r = {};
  EXPECT_EQ(rider_model_loader_close(in_rider, &r), 0);
  EXPECT_EQ(r.done, 1u);
  free(rider);
}

TEST(RiderLoader, OpenChecksItsArguments) {
  LoaderRig rig;
  rig.source.fail_begin = 132;
  EXPECT_EQ(rig.open(), 132);
  // The catalogue's refusal leaves the loader closed, which is what lets the same loader be opened
  // two lines further on.
  EXPECT_EQ(rig.loader->source, nullptr);
  rig.source.fail_begin = 0;
  ASSERT_EQ(rig.open(), 0);
  // Must not borrow again: one close gives back one borrow, so a second would leave the count at 1
  // and fail the check in the rig's destructor.
  EXPECT_EQ(rig.open(), 22);  // already open
  int32_t done = 1;
  EXPECT_EQ(rider_model_loader_step(rig.loader, &done, nullptr, nullptr), 22);  // state 1 is prepare's
  EXPECT_EQ(done, 0);
}

TEST(RiderLoader, AFailureAtEachStateIsStickyAndTheCloseLeavesNothing) {
  struct Case {
    Fault fault;
    int32_t state;  // where it stops
    // A value of -1 means that any nonzero code will do; positive values must match exactly.
    int error;
  };
  const Case cases[] = {
      {COLLECT, 1, 22}, {MISSING_FILE, 2, -1}, {BAD_TEXTURE, 3, 22}, {SKIN_SLOT, 5, 12}, {BAD_PART, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    LoaderRig rig(c.fault);
    // Started before the open so that no message of the load is missed.
    StderrCapture capture;
    ASSERT_EQ(rig.open(), 0);
    int r = rider_model_loader_prepare(rig.loader);
    // A failed prepare leaves nothing to run, as the part list case shows by stopping in state 1.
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
    // Read after the two repeated steps, so a message printed again by a sticky failure would be
    // caught by the second search below.
    std::string text = capture.text();
    size_t at = text.find("Player model load failed: result=");
    if (c.fault == BAD_PART) {
      EXPECT_NE(at, std::string::npos) << text;
      // The printed result is 3 while the loader returns 5: the message carries a different code
      // from the caller's.
      EXPECT_NE(text.find("result=3 "), std::string::npos) << text;
      EXPECT_EQ(text.find("Player model load failed", at + 1), std::string::npos) << "printed once";
    } else {
      EXPECT_EQ(at, std::string::npos) << text;
    }
    StepResult closed = rig.close();
    // The close finishes its work and still hands back the failure that stopped the load.
    EXPECT_EQ(closed.error, r);
  }
}

// ---- The rider's load ----

// The neighbours above the model library, recorded.
struct LoadNeighbours {
  static int motion_made, motion_code, use_calls, use_answer, take_calls, take_answer;
  static int reset_calls, reset_passes, reset_code, reset_error, reset_error2;
  // Set by the LoadRig constructor, so with several rigs alive it names the rider of the newest
  // one.
  static Rider* expected;
  static int motion(Rider* r, const float* const vectors[3]) {
    EXPECT_EQ(r, expected);
    EXPECT_NE(vectors[0], nullptr);
    // A refused call is not counted, so motion_made is the number of motion bodies really made.
    if (motion_code) return motion_code;
    ++motion_made;
    return 0;
  }
  static int use(Rider* r) {
    ++use_calls;
    // Checks the order: the loader must be open and still own its model when the effect set is
    // asked to use it.
    EXPECT_NE(rider_model_loader_of(r)->model, nullptr) << "the set follows the loader's model";
    return use_answer;
  }
  static int take(Rider* r) {
    ++take_calls;
    EXPECT_NE(r->visuals.model, nullptr) << "the handle is made before the set takes it";
    // By now the handover has emptied the loader, so the model is reachable through the rider's
    // handle alone.
    EXPECT_EQ(rider_model_loader_of(r)->model, nullptr);
    return take_answer;
  }
  static int reset(Rider* r, const RiderStepContext*, StepResult* out) {
    ++reset_calls;
    EXPECT_EQ(r->select.frame_busy, 1) << "the reset runs inside the rider's frame";
    out->error = reset_error;
    out->error2 = reset_error2;
    // A failure leaves before the pass count is touched, but after both errors have been written
    // to the result.
    if (reset_code) return reset_code;
    // With reset_passes at 2 the first call counts down to 1 and returns 16, and the second
    // reaches 0, sets done and returns 0.
    out->done = --reset_passes <= 0;
    return out->done ? 0 : 16;
  }
  LoadNeighbours() {
    motion_made = motion_code = use_calls = take_calls = reset_calls = 0;
    reset_code = reset_error = reset_error2 = 0;
    // 1 means the effect set accepts; a test sets 0 to make it refuse.
    use_answer = take_answer = 1;
    reset_passes = 2;
    static const RiderLoadOps ops = {motion, use, take, reset};
    rider_load_ops_install(&ops);
  }
  ~LoadNeighbours() { rider_load_ops_install(nullptr); }
};
int LoadNeighbours::motion_made, LoadNeighbours::motion_code, LoadNeighbours::use_calls, LoadNeighbours::use_answer,
    LoadNeighbours::take_calls, LoadNeighbours::take_answer, LoadNeighbours::reset_calls, LoadNeighbours::reset_passes,
    LoadNeighbours::reset_code, LoadNeighbours::reset_error, LoadNeighbours::reset_error2;
Rider* LoadNeighbours::expected;

// The assembly's steps stand in: each is counted, one may fail.
struct AssemblyStandIn {
  static int steps, fail_code;
  static int step(const RiderAssembleArgs* a) {
    EXPECT_EQ(a->binding, &a->rider->skeleton);
    EXPECT_NE(a->model, nullptr);
    ++steps;
    // Just the first step can fail, so an arranged failure hits the assembly at its start.
    return steps == 1 ? fail_code : 0;
  }
  AssemblyStandIn() {
    steps = fail_code = 0;
    // The same function fills all thirteen entries, so a count of 13 stands for one full pass.
    static const RiderAssemblyOps ops = {step, step, step, step, step, step, step, step, step, step, step, step, step};
    rider_assembly_ops_install(&ops);
  }
  ~AssemblyStandIn() { rider_assembly_ops_install(nullptr); }
};
int AssemblyStandIn::steps, AssemblyStandIn::fail_code;

struct LoadRig : LoaderRig {
  LoadNeighbours neighbours;
  AssemblyStandIn assembly;
  // Its address stands in for the profile, the renderer, the world and other records, which works
  // while the code under test checks or compares those pointers without using what they point to.
  int cell = 0;
  float vec[4] = {0, 0, 1, 0};
  AnimModel anim_model = {};
  AnimDirectory directory = {};
  AnimSet set = {};
  GameRandom random = {};
  RiderCaptureFrame frame_record = {};
  ProfileState* profile = reinterpret_cast<ProfileState*>(&cell);
  RiderStepContext step = {};
  RiderLoadInputs in = {};

  explicit LoadRig(Fault fault = NONE) : LoaderRig(fault) {
    LoadNeighbours::expected = rider;
    // From here on the fields are set so that the load accepts the rider; the refusal tests spoil
    // them one at a time.
    rider->links.self = rider;
    rider->embedded.kind = RIDER_KIND_COMPUTER;
    rider->select.player_index = -1;
    rider->select.selection = 0;
    rider->lifecycle.graphics_present = 1;
    rider->attach.owner_effects = &cell;
    rider->open.visual_open = 1;
    rider->attached.trick_feedback = &cell;
    rider->position.collision_spheres = &cell;
    reinterpret_cast<NearbyActorCache*>(rider->nearby.cache)->world = reinterpret_cast<NearbyWorld*>(&cell);
    context->renderer = reinterpret_cast<GameRenderer*>(&cell);
    EXPECT_EQ(rider_draw_binding_init(&rider->draw, context), 0);
    // Must be the same pointer that load passes as the profile, or the step is refused with 22.
    step.profile = profile;
    in.source = &source.ops;
    in.textures = table;
    in.skin_bind = env;
    in.reference_frame = frame;
    in.graphics = &kSlots;
    in.motion_vectors[0] = in.motion_vectors[1] = in.motion_vectors[2] = vec;
    in.assembly.anim_model = &anim_model;
    in.assembly.directory = &directory;
    in.assembly.set = &set;
    in.assembly.random = &random;
    in.assembly.frame = &frame_record;
    in.assembly.attachment_bone = -1;
  }
  // Runs before the base destructor frees the rider, which holds the handle; as above, the
  // loader's ops are installed just for the release.
  ~LoadRig() {
    const ModelRiderLoaderOps* before = model_rider_loader_install(rider_model_loader_ops());
    model_handle_release(reinterpret_cast<ModelHandle**>(&rider->visuals.model));
    model_rider_loader_install(before);
  }
  int load(int32_t* done, StepResult* result = nullptr) {
    return rider_load_step(rider, profile, files->service, &step, &in, done, nullptr, result);
  }
  // Steps until done or failed; the load states passed, each once.
  int run(std::vector<int32_t>* states) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      int32_t done = 0;
      const int r = load(&done);
      if (states->empty() || states->back() != rider->lifecycle.load_state) states->push_back(rider->lifecycle.load_state);
      // Without a result an unfinished pass returns 0 and not 16, so here a nonzero code ends the
      // run.
      if (r || done) return r;
      if (std::chrono::steady_clock::now() > deadline) return -1;
    }
  }
};

TEST(RiderLoad, RunsTheLoaderThenAssemblesHandsOverAndResets) {
  LoadRig rig;
  std::vector<int32_t> states = {0};
  ASSERT_EQ(rig.run(&states), 0);
  // The loader's own states lie between 0, before it is opened, and 7, where the reset runs.
  EXPECT_EQ(states, (std::vector<int32_t>{0, 1, 2, 3, 5, 4, 6, 7}));
  EXPECT_EQ(LoadNeighbours::motion_made, 1);
  EXPECT_EQ(LoadNeighbours::use_calls, 1);
  EXPECT_EQ(LoadNeighbours::take_calls, 1);
  EXPECT_EQ(LoadNeighbours::reset_calls, 2);  // the first pass did not finish
  EXPECT_EQ(AssemblyStandIn::steps, 13);
  EXPECT_EQ(rig.rider->skeleton.assembled, 1);
  ASSERT_NE(rig.rider->visuals.model, nullptr);
  EXPECT_NE(rider_model_of(model_handle_instance((ModelHandle*)rig.rider->visuals.model)), nullptr);
  EXPECT_EQ(rig.loader->state, 7);
  EXPECT_EQ(rig.rider->select.reset_pending, 0);
  EXPECT_EQ(rig.rider->select.frame_busy, 0);
  EXPECT_EQ(rig.rider->lifecycle.load_error, 0);
  EXPECT_EQ(rig.rider->attach.attachments_dirty, 1) << "the outfit's attachments are built next";
  // Done stays done; a second finish is refused off state 6.
  int32_t done = 0;
  EXPECT_EQ(rig.load(&done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(LoadNeighbours::reset_calls, 2);
  EXPECT_EQ(rider_model_finish(rig.rider), 22);
}

TEST(RiderLoad, WithAResultAnUnfinishedPassReportsBusyAndTheResultCarriesDone) {
  LoadRig rig;
  StepResult result = {};
  int rc = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int busy = 0;
  do {
    // No done pointer is passed, so completion can be seen in the result alone.
    rc = rider_load_step_result(rig.rider, rig.profile, rig.files->service, &rig.step, &rig.in, nullptr, &result);
    busy += rc == 16;
  } while ((rc == 0 || rc == 16) && !result.done && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_GE(busy, 1);  // at least the first reset pass
  EXPECT_EQ(rig.rider->lifecycle.load_error, 0);
  // A reset failing with only a second error marks it as such.
  LoadRig second;
  // Set after the second rig was built, because its constructor clears these fields.
  LoadNeighbours::reset_code = 5;
  LoadNeighbours::reset_error2 = 7;
  // Does not look at result.done, which is still 1 from the load above; the failure code ends the
  // loop.
  do {
    rc = rider_load_step_result(second.rider, second.profile, second.files->service, &second.step, &second.in, nullptr,
                                &result);
  } while ((rc == 0 || rc == 16) && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(rc, 5);
  EXPECT_EQ(second.rider->lifecycle.load_error, 5);
  // The reset gave error 0 and error2 7, so the rider keeps code 5, marks it as coming from the
  // second and stores the 7.
  EXPECT_EQ(second.rider->lifecycle.load_error_from_second, 1);
  EXPECT_EQ(second.rider->lifecycle.load_error2, 7);
  // With a first error beside it the failure is the rider's own.
  LoadRig both;
  LoadNeighbours::reset_code = 5;
  LoadNeighbours::reset_error = 9;
  LoadNeighbours::reset_error2 = 7;
  do {
    rc = rider_load_step_result(both.rider, both.profile, both.files->service, &both.step, &both.in, nullptr, &result);
  } while ((rc == 0 || rc == 16) && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(rc, 5);
  // With error 9 present the result still shows it, while the rider neither sets the mark nor
  // stores the 7.
  EXPECT_EQ(result.error, 9);
  EXPECT_EQ(both.rider->lifecycle.load_error_from_second, 0);
  EXPECT_EQ(both.rider->lifecycle.load_error2, 0);
}

TEST(RiderLoad, RefusesARiderOrStepThatCannotLoadAndChangesNothing) {
  struct Case {
    const char* what;
    void (*spoil)(LoadRig*);
    int code;
  };
  // Seven cases are plain refusals with 22. A frame already running gives 16, the busy code.
  const Case cases[] = {
      {"no graphics part", [](LoadRig* g) { g->rider->lifecycle.graphics_present = 0; }, 22},
      {"no selection", [](LoadRig* g) { g->rider->select.selection = -1; }, 22},
      {"no renderer", [](LoadRig* g) { g->context->renderer = nullptr; }, 22},
      {"no effect set", [](LoadRig* g) { g->rider->attach.owner_effects = nullptr; }, 22},
      {"not the rider", [](LoadRig* g) { g->rider->links.self = nullptr; }, 22},
      {"another profile", [](LoadRig* g) { g->step.profile = &g->vec; }, 22},
      {"a state past 7", [](LoadRig* g) { g->rider->lifecycle.load_state = 8; }, 22},
      {"its frame runs", [](LoadRig* g) { g->rider->select.frame_busy = 1; }, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadRig rig;
    c.spoil(&rig);
    // Read after the spoiling, since one case sets the state to 8 itself.
    const int32_t state = rig.rider->lifecycle.load_state;
    int32_t done = 1;
    EXPECT_EQ(rig.load(&done), c.code);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(rig.rider->lifecycle.load_state, state);
    EXPECT_EQ(rig.rider->lifecycle.load_error, 0);
    // The motion body is the first thing a load makes, so a count of 0 shows that the checks come
    // before any work.
    EXPECT_EQ(LoadNeighbours::motion_made, 0);
    EXPECT_EQ(rig.loader->source, nullptr);
  }
}

TEST(RiderLoad, AFailureAtEachLevelIsStickyAtTheRiderAndTheCloseLeavesNothing) {
  struct Case {
    const char* what;
    Fault fault;
    void (*arrange)(LoadRig*);
    int32_t state;  // where it stops
    int code;
  };
  // The first three all stop in state 0, though by the third the loader is already open with a
  // model; the rig's final close then has a borrow to give back.
  const Case cases[] = {
      {"motion body", NONE, [](LoadRig*) { LoadNeighbours::motion_code = 12; }, 0, 12},
      {"catalogue borrow", NONE, [](LoadRig* g) { g->source.fail_begin = 132; }, 0, 132},
      {"effect set refuses the loader's model", NONE, [](LoadRig*) { LoadNeighbours::use_answer = 0; }, 0, 5},
      {"part list", COLLECT, [](LoadRig*) {}, 1, 22},
      {"texture", BAD_TEXTURE, [](LoadRig*) {}, 3, 22},
      {"build", BAD_PART, [](LoadRig*) {}, 5, 5},
      {"assembly", NONE, [](LoadRig*) { AssemblyStandIn::fail_code = 120; }, 6, 120},
      {"effect set refuses the handle", NONE, [](LoadRig*) { LoadNeighbours::take_answer = 0; }, 6, 5},
      {"reset", NONE, [](LoadRig*) { LoadNeighbours::reset_code = 33; }, 7, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadRig rig(c.fault);
    StderrCapture capture;
    // Has to follow the rig's construction, which would otherwise reset the arranged failure.
    c.arrange(&rig);
    std::vector<int32_t> states;
    EXPECT_EQ(rig.run(&states), c.code);
    EXPECT_EQ(rig.rider->lifecycle.load_state, c.state);
    EXPECT_EQ(rig.rider->lifecycle.load_error, c.code);
    // The frame mark is dropped on failure too; left at 1 it would make later loads answer 16
    // instead of the failure.
    EXPECT_EQ(rig.rider->select.frame_busy, 0);
    // Taken after the failure, so that the repeated calls below can be shown to add nothing.
    const int motions = LoadNeighbours::motion_made, resets = LoadNeighbours::reset_calls;
    int32_t done = 1;
    EXPECT_EQ(rig.load(&done), c.code);  // sticky, nothing runs again
    EXPECT_EQ(done, 0);
    if (c.state < 6) {
      EXPECT_EQ(rider_load_step_states(rig.rider, rig.profile, rig.files->service, &rig.in, &done, nullptr, nullptr),
                c.code);
    }
    EXPECT_EQ(LoadNeighbours::motion_made, motions);
    EXPECT_EQ(LoadNeighbours::reset_calls, resets);
    // The state is checked before the latched error: in state 6 the stored code comes back, and in
    // any other state the answer is 22.
    EXPECT_EQ(rider_model_finish(rig.rider), c.state == 6 ? c.code : 22);
  }
}

TEST(RiderLoad, AssemblyWaitsForTheRidersRecordsAndRunsOnce) {
  struct Case {
    const char* what;
    void (*spoil)(LoadRig*);
    int code;
  };
  const Case cases[] = {
      {"visual part closed", [](LoadRig* g) { g->rider->open.visual_open = 0; }, 22},
      {"no trick feedback", [](LoadRig* g) { g->rider->attached.trick_feedback = nullptr; }, 22},
      {"local player without its position record",
       [](LoadRig* g) {
         g->rider->embedded.kind = RIDER_KIND_HUMAN;
         g->rider->select.player_index = 0;
       },
       22},
      {"assembled before", [](LoadRig* g) { g->rider->skeleton.assembled = 1; }, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadRig rig;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int32_t done = 0;
    // Reaching state 6 and assembling are separate steps, so the loop can stop between them with
    // the model built and nothing assembled.
    while (rig.rider->lifecycle.load_state != 6 && std::chrono::steady_clock::now() < deadline)
      ASSERT_EQ(rig.load(&done), 0);
    c.spoil(&rig);
    EXPECT_EQ(rig.load(&done), c.code);
    // The same code twice with load_error still 0 means the condition is checked anew on each
    // call, unlike the sticky failures above.
    EXPECT_EQ(rig.load(&done), c.code);
    EXPECT_EQ(rig.rider->lifecycle.load_state, 6);
    EXPECT_EQ(rig.rider->lifecycle.load_error, 0) << "a check latches nothing";
    // The checks come before the first assembly step, and no handle has been made for the rider
    // either.
    EXPECT_EQ(AssemblyStandIn::steps, 0);
    EXPECT_EQ(rig.rider->visuals.model, nullptr);
  }
}

}  // namespace
