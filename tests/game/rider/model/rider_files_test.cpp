/*
 * Tests how the files a rider needs are named, loaded, bound to a texture table and released.
 * Parts builds the part records, rider_file_names_build turns them into a list with model names
 * first and texture names after them, and ReadRig steps rider_files_load_step against a test file
 * service until the list is done or fails. Binding comes after the load, and the rig's destructor
 * steps the release. The load reads the part view as well as the list, so view() has to run before
 * the first step.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "game/rider/model/rider_files.h"
#include "game/rider/model/rider_model.h"
#include "game/rider/record/rider_record.h"
#include "gfx/texture/texture_names.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/lz_builder.h"
#include "tests/support/model_pack_writer.h"
#include "tests/support/shpx_builder.h"

namespace {

// A one-letter prefix and a number, built by appending (GCC 12's optimiser warns, wrongly,
// about the string concatenation that inserts at the front).
std::string numbered(char prefix, long long n) {
  std::string s(1, prefix);
  s += std::to_string(n);
  return s;
}

// Zeroed because the build refuses a list that is already filled, and so that entries past the
// names have a known state when in_flight walks the whole array. Tests that build twice take a new
// list for the second build.
std::unique_ptr<RiderFileList> new_list() {
  std::unique_ptr<RiderFileList> list(new RiderFileList);
  memset(list.get(), 0, sizeof *list);
  return list;
}

// Owns everything a RiderPartList points at. The records hold raw pointers into strings, and the
// list holds pointers into records, so a Parts object has to outlive each use of its view.
struct Parts {
  std::vector<RiderPartRecord> records;
  std::vector<std::string> strings;  // kept alive
  std::vector<const RiderPartRecord*> pointers;
  RiderPartList list = {};
  // Growth past the reserve would move the std::string objects, and a short string stored inside
  // its object would leave the records with dangling pointers. The default makes room for 64
  // records and 384 strings, which is six a part: model, texture and four mesh names.
  explicit Parts(size_t reserve = 64) { strings.reserve(reserve * 6); records.reserve(reserve); }
  const char* keep(const std::string& s) {
    strings.push_back(s);
    return strings.back().c_str();
  }
  void add(const std::string& model, const std::string& texture, std::vector<std::string> meshes = {},
           uint32_t pass = 0) {
    RiderPartRecord r = {};
    r.model = keep(model);
    r.texture = keep(texture);
    // Names past RIDER_MESH_NAMES are dropped, and slots without a name stay null. An empty mesh
    // name still gives a non-null pointer to empty text.
    for (size_t i = 0; i < meshes.size() && i < RIDER_MESH_NAMES; ++i) r.meshes[i] = keep(meshes[i]);
    r.pass = pass;
    records.push_back(r);
  }
  // Rebuilds the pointers from scratch, since adding records may have moved them. The result
  // points into this object and misses parts added later, so call it again after an add. Outfit 1
  // takes texture names from the records; outfit 0 takes them from the texture_name callback.
  const RiderPartList* view(int32_t outfit = 1) {
    pointers.clear();
    for (const RiderPartRecord& r : records) pointers.push_back(&r);
    list.parts = pointers.data();
    list.count = pointers.size();
    list.outfit = outfit;
    return &list;
  }
};

std::vector<std::string> names_of(const RiderFileList& list, uint64_t first, uint64_t count) {
  std::vector<std::string> out;
  for (uint64_t i = first; i < first + count; ++i) out.push_back(list.entries[i].name);
  return out;
}

// Five parts give three models and three textures: the repeated Zed.mdl and b.xsh count once, and
// the empty names add nothing. Folding puts Zed last, where a plain byte order would put 'Z'
// before 'a'.
TEST(RiderFileNames, ModelNamesOnceSortedFoldedThenTextureNames) {
  Parts parts;
  parts.add("data/char/Zed.mdl", "b.xsh");
  parts.add("data/char/alpha.mdl", "A.xsh");
  parts.add("data/char/Zed.mdl", "b.xsh");
  parts.add("", "c.xsh");
  parts.add("data/char/beta.mdl", "");
  auto list = new_list();
  ASSERT_EQ(rider_file_names_build(list.get(), parts.view()), 0);
  EXPECT_EQ(list->model_count, 3u);
  EXPECT_EQ(list->texture_count, 3u);
  EXPECT_EQ(names_of(*list, 0, 3),
            (std::vector<std::string>{"data/char/alpha.mdl", "data/char/beta.mdl", "data/char/Zed.mdl"}));
  EXPECT_EQ(names_of(*list, 3, 3), (std::vector<std::string>{"A.xsh", "b.xsh", "c.xsh"}));
  // A list already filled is refused.
  EXPECT_EQ(rider_file_names_build(list.get(), parts.view()), 22);
}

// Models and textures share one limit of 40 names: 39 + 1 passes, while 40 + 1 and 41 + 0 both
// give 28. A name may have 255 characters, which leaves one byte of a 256-byte field for the
// terminator; 256 gives 38.
TEST(RiderFileNames, LimitsGive28And38) {
  struct Case {
    const char* what;
    uint32_t models;
    uint32_t textures;
    size_t long_name;  // a name of this many characters (0: none)
    int expect;
  };
  const Case cases[] = {
      {"40 model names and one texture", 40, 1, 0, 28},
      {"41 model names", 41, 0, 0, 28},
      {"39 model names and one texture", 39, 1, 0, 0},
      {"a name of 255 characters", 1, 0, 255, 0},
      {"a model name of 256 characters", 1, 0, 256, 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parts parts;
    for (uint32_t i = 0; i < c.models; ++i) parts.add(numbered('m', i), i < c.textures ? "t.xsh" : "");
    // Replaces the first record's model after add, so the count of names stays at one and the
    // length alone decides the result.
    if (c.long_name) parts.records[0].model = parts.keep(std::string(c.long_name, 'x'));
    auto list = new_list();
    EXPECT_EQ(rider_file_names_build(list.get(), parts.view()), c.expect);
  }
  // The length limit holds for texture names too, not just for models.
  Parts parts;
  parts.add("m", std::string(256, 't'));
  auto list = new_list();
  EXPECT_EQ(rider_file_names_build(list.get(), parts.view()), 38);
}

// With outfit 0 the record's own texture is passed over, so "ignored.xsh" must not appear. The
// callback returns 1 for a name written, 0 for no texture and a negative value for failure, which
// the build turns into 22; a missing callback gives 129.
TEST(RiderFileNames, ARiderOfItsOwnNamesTexturesThroughTheFormatter) {
  Parts parts;
  parts.add("m.mdl", "ignored.xsh");
  parts.add("m.mdl", "");
  parts.add("n.mdl", "");
  RiderPartList* list = const_cast<RiderPartList*>(parts.view(0));
  // A lambda without captures converts to the plain function pointer the list holds, so the call
  // counter has to travel through texture_name_context.
  list->texture_name = [](void* context, const RiderPartRecord* part, char* out) {
    int* calls = (int*)context;
    if ((*calls)++ == 1) return 0;  // the second part has no texture
    strcpy(out, part->model[0] == 'm' ? "Skin_M.xsh" : "skin_n.xsh");
    return 1;
  };
  int calls = 0;
  list->texture_name_context = &calls;
  auto files = new_list();
  ASSERT_EQ(rider_file_names_build(files.get(), list), 0);
  // Textures start at index 2 because m.mdl, named by two parts, takes one entry and n.mdl the
  // other.
  EXPECT_EQ(names_of(*files, 2, files->texture_count), (std::vector<std::string>{"Skin_M.xsh", "skin_n.xsh"}));
  list->texture_name = [](void*, const RiderPartRecord*, char*) { return -1; };
  files = new_list();
  EXPECT_EQ(rider_file_names_build(files.get(), list), 22);
  list->texture_name = nullptr;
  files = new_list();
  EXPECT_EQ(rider_file_names_build(files.get(), list), 129);
}

TEST(RiderFileNames, SortMatchesAFoldedOrderForEverySize) {
  // A fixed seed gives the same names on each run, so a failing size can be repeated.
  std::mt19937 random(11);
  const char alphabet[] = "abcABC_z.0";
  for (uint32_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    auto list = new_list();
    std::vector<std::string> names;
    for (uint32_t i = 0; i < n; ++i) {
      std::string s;
      // One to four characters from ten symbols make duplicates and names differing in case alone
      // likely, which is why the order check below accepts equal neighbours.
      for (uint32_t k = 0, len = 1 + random() % 4; k < len; ++k) s += alphabet[random() % 10];
      names.push_back(s);
      strcpy(list->entries[i].name, s.c_str());
      list->entries[i].size = i;  // the record moves with its name
    }
    // The bounds are inclusive, so an empty list has to be skipped: n - 1 would wrap to the
    // largest unsigned value.
    if (n) rider_file_names_sort(list->entries, 0, n - 1);
    for (uint32_t i = 0; i + 1 < n; ++i)
      EXPECT_LE(rider_file_name_compare(list->entries[i].name, list->entries[i + 1].name), 0) << i;
    // The size field carries the index from before the sort. If the sort moved a name without the
    // rest of its entry, the lookup would find a different string.
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(names[list->entries[i].size], list->entries[i].name);
  }
  EXPECT_EQ(rider_file_name_compare("ABC", "abc"), 0);
  EXPECT_LT(rider_file_name_compare("ab", "abc"), 0);
  EXPECT_LT(rider_file_name_compare("[", "Z"), 0);  // 'Z' folds to 'z', which sorts after '['
}

// ---- Reads through the file service ----

std::vector<uint8_t> texture_file(uint32_t seed) {
  ShpxTestImage image;
  image.data = shpx_test_pattern(4 * 4 * 4, seed);
  ShpxTestFile file;
  ShpxTestEntry entry;
  entry.block = shpx_image_block(image);
  file.entries = {entry};
  return shpx_file(file);
}

// Holds what one load needs. The destructor's body runs before the members are destroyed, so the
// file service is still there while the list is being released.
struct ReadRig {
  std::unique_ptr<FileServiceRig> files;
  std::unique_ptr<RiderFileList> list = new_list();
  ModelAssembly assembly = {};
  TextureNameTable* table = (TextureNameTable*)calloc(1, sizeof(TextureNameTable));
  Parts parts;
  uint32_t max_in_flight = 0;
  uint32_t passes = 0;

  // Uses EXPECT here because gtest's ASSERT macros return from the function, which a constructor
  // does not allow.
  explicit ReadRig(const std::vector<XisoInputFile>& inputs) : files(new FileServiceRig(inputs)) {
    EXPECT_TRUE(files->started);
    EXPECT_EQ(model_assembly_init(&assembly, 8, 1), 0);
  }
  // Release works in steps and may need several calls before done is set, so it is repeated for at
  // most two minutes. The table is freed last because the release takes it as an argument. This
  // also checks the release after loads that failed.
  ~ReadRig() {
    StepResult r = {};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!r.done && std::chrono::steady_clock::now() < deadline) rider_file_list_release(list.get(), table, &r);
    EXPECT_EQ(r.done, 1u);
    model_assembly_free(&assembly);
    free(table);
  }
  uint32_t in_flight() const {
    uint32_t n = 0;
    for (const RiderFileEntry& e : list->entries) n += e.state == RIDER_FILE_REQUESTED;
    return n;
  }
  // Steps until done or a failure, at most two minutes.
  int run() {
    // Code 16 means the load is still under way, so polling goes on; other non-zero codes end it.
    // A timeout returns -1. The number of reads in flight is sampled after each step, so
    // max_in_flight is the peak seen between steps.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      int32_t done = 0, waiting = 0, pending = 0, working = 0;
      int r = rider_files_load_step(list.get(), files->service, &parts.list, &assembly, &done, &waiting, &pending,
                                    &working);
      ++passes;
      max_in_flight = std::max(max_in_flight, in_flight());
      if (r && r != 16) return r;
      if (done) return 0;
      if (std::chrono::steady_clock::now() > deadline) return -1;
    }
  }
};

// Takes one model and two textures, one plain and one compressed, through the whole load. The
// parts ask for "head" and "BOARD" while the pack holds "Head" and "board", so two groups in the
// assembly show that mesh names match without regard to case.
TEST(RiderFiles, ModelFilesAreScannedAndTexturesDecodedThenBound) {
  ModelPackSpec spec;
  spec.parts = {model_pack_part("Head", 2, 3), model_pack_part("board", 1, 2)};
  std::vector<uint8_t> pack = model_pack_bytes(spec);
  std::vector<uint8_t> plain = texture_file(1);
  std::vector<uint8_t> packed_source = texture_file(2);
  std::vector<uint8_t> packed = lz_compress(packed_source);
  ReadRig rig({{"data/char/rider.mdl", pack}, {"data/char/plain.xsh", plain}, {"data/char/packed.xsh", packed}});
  rig.parts.add("data/char/rider.mdl", "data/char/plain.xsh", {"head"}, 1);
  rig.parts.add("data/char/rider.mdl", "data/char/packed.xsh", {"", "BOARD"}, 2);
  ASSERT_EQ(rider_file_names_build(rig.list.get(), rig.parts.view()), 0);
  ASSERT_EQ(rig.list->model_count, 1u);  // read once
  // Binding refuses while the textures are not decoded.
  EXPECT_EQ(rider_textures_bind(rig.list.get(), rig.table), 16);
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.assembly.group_count, 2u);
  EXPECT_EQ(rig.assembly.buffer_count, 2u);
  const RiderFileEntry& model = rig.list->entries[0];
  EXPECT_EQ(model.state, RIDER_FILE_SCANNED);
  EXPECT_EQ(model.data, nullptr);  // freed once scanned
  const RiderFileEntry& decoded = rig.list->entries[1];  // packed.xsh sorts first
  ASSERT_EQ(decoded.state, RIDER_FILE_DECODED);
  // The entry's size has become the unpacked length, not the length of the file that was read.
  ASSERT_EQ(decoded.size, packed_source.size());
  EXPECT_EQ(memcmp(decoded.data, packed_source.data(), decoded.size), 0);
  const RiderFileEntry& as_read = rig.list->entries[2];
  ASSERT_EQ(as_read.size, plain.size());
  EXPECT_EQ(memcmp(as_read.data, plain.data(), plain.size()), 0);
  ASSERT_EQ(rider_textures_bind(rig.list.get(), rig.table), 0);
  EXPECT_EQ(rig.table->directory_count, 2u);
  EXPECT_EQ(rig.table->directories[0]->count, 1u);
  // Another table is refused once bound.
  TextureNameTable other = {};
  EXPECT_EQ(rider_textures_bind(rig.list.get(), &other), 22);
}

// Twenty parts name 6 models and 20 textures, 26 files in all, well over the limit of ten reads at
// once.
TEST(RiderFiles, NeverMoreThanTenReadsInFlight) {
  std::vector<XisoInputFile> inputs;
  ModelPackSpec spec;
  spec.parts = {model_pack_part("p", 0, 1)};
  std::vector<uint8_t> pack = model_pack_bytes(spec);
  std::vector<uint8_t> texture = texture_file(3);
  Parts* parts = nullptr;
  for (uint32_t i = 0; i < 6; ++i) inputs.push_back({numbered('m', i) + ".mdl", pack});
  for (uint32_t i = 0; i < 20; ++i) inputs.push_back({numbered('t', i) + ".xsh", texture});
  ReadRig rig(inputs);
  parts = &rig.parts;
  for (uint32_t i = 0; i < 20; ++i) parts->add(i < 6 ? numbered('m', i) + ".mdl" : "", numbered('t', i) + ".xsh", {"P"});
  ASSERT_EQ(rider_file_names_build(rig.list.get(), parts->view()), 0);
  // done starts at 1 so that the 0 checked below must have been written by the step. The null
  // passed for pending shows that this count is optional.
  int32_t done = 1, waiting = 0, pending = 0, working = 0;
  ASSERT_EQ(rider_files_load_step(rig.list.get(), rig.files->service, &parts->list, &rig.assembly, &done, &waiting,
                                  nullptr, &working),
            0);
  EXPECT_EQ(done, 0);  // 26 files: sixteen not even started yet
  EXPECT_EQ(rig.in_flight(), 10u);
  (void)pending;
  ASSERT_EQ(rig.run(), 0);
  EXPECT_LE(rig.max_in_flight, 10u);
  for (uint32_t i = 0; i < 26; ++i) EXPECT_GE(rig.list->entries[i].state, RIDER_FILE_SCANNED) << i;
}

// After a failure the list keeps its error, and a further step returns the same code with done at
// 0 instead of trying again.
TEST(RiderFiles, FailuresAreStickyAndTheListReleasesEverything) {
  struct Case {
    const char* what;
    std::vector<uint8_t> texture;
    bool missing;
    int expect;
  };
  std::vector<uint8_t> bad_stream = lz_compress(texture_file(4));
  // Half of the stream is lost, so decoding runs out of input and the load ends with 22.
  bad_stream.resize(bad_stream.size() / 2);
  ModelPackSpec spec;
  spec.parts = {model_pack_part("p", 0, 1)};
  spec.part_count = 5;  // the directory runs past the file
  // An expect of -2 stands for any non-zero code, since the code for a missing file comes from the
  // file service. The equality with list->error still pins it down.
  const Case cases[] = {
      {"a missing texture file", texture_file(5), true, -2},
      {"a compressed texture cut short", bad_stream, false, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelPackSpec good;
    good.parts = {model_pack_part("p", 0, 1)};
    std::vector<XisoInputFile> inputs = {{"ok.mdl", model_pack_bytes(good)}};
    if (!c.missing) inputs.push_back({"t.xsh", c.texture});
    ReadRig rig(inputs);
    rig.parts.add("ok.mdl", "t.xsh", {"p"});
    ASSERT_EQ(rider_file_names_build(rig.list.get(), rig.parts.view()), 0);
    int r = rig.run();
    if (c.expect == -2)
      EXPECT_NE(r, 0);
    else
      EXPECT_EQ(r, c.expect);
    EXPECT_EQ(rig.list->error, r);
    int32_t done = 1;
    EXPECT_EQ(rider_files_load_step(rig.list.get(), rig.files->service, &rig.parts.list, &rig.assembly, &done, nullptr,
                                    nullptr, nullptr),
              r);
    EXPECT_EQ(done, 0);
  }
  // A model file the pack reader refuses.
  ReadRig rig({{"bad.mdl", model_pack_bytes(spec)}});
  rig.parts.add("bad.mdl", "", {"p"});
  ASSERT_EQ(rider_file_names_build(rig.list.get(), rig.parts.view()), 0);
  EXPECT_EQ(rig.run(), 22);
}

// The first argument of rider_tint_defaults selects one of two sets of colours. A draw binding
// needs a context (22 without one) and can be initialised once (16 the second time); the refused
// null call leaves it ready for the real one.
TEST(RiderFiles, TintsAndDrawBinding) {
  float a[4], b[4];
  rider_tint_defaults(1, a, b);
  EXPECT_EQ(a[1], 0.3f);
  EXPECT_EQ(b[0], 1.0f);
  EXPECT_EQ(b[3], 0.3f);
  rider_tint_defaults(0, a, b);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_EQ(a[2], 0.0f);
  RiderDrawBinding binding = {};
  int context = 0;
  EXPECT_EQ(rider_draw_binding_init(&binding, nullptr), 22);
  ASSERT_EQ(rider_draw_binding_init(&binding, &context), 0);
  EXPECT_EQ(binding.skin_texture_slot, -1);
  EXPECT_EQ(binding.skin_texture_width, 128);
  EXPECT_EQ(binding.skin_texture_height, 128);
  EXPECT_EQ(rider_draw_binding_init(&binding, &context), 16);
  const int32_t bones[6] = {5, 9, 11, 20, 22, 1};
  rider_draw_bones_set(&binding, bones);
  // Bones keep the order they are given in: index 3 is the fourth value, 20.
  EXPECT_EQ(binding.draw_bones[3], 20);
}

}  // namespace
