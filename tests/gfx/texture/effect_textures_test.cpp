// The effect texture set: both containers read in chained chunks, tags found in either,
// the environment copies, release, and each failure's state with the handle closed.
#include "gfx/texture/effect_textures.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slot_table.h"
#include "host/common/status.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/shpx_builder.h"

namespace {

// Builds the bytes of a container with one image entry for each tag, in the order given. The entry
// named by broken gets a cut image, which the loader reports as EFFECT_LOAD_TEXTURE_FAILED while
// the container around it still parses.
std::vector<uint8_t> container(const std::vector<std::string>& tags, const std::string& broken = "") {
  ShpxTestFile f;
  for (const std::string& tag : tags) {
    ShpxTestEntry e;
    e.tag = tag;
    ShpxTestImage image;
    if (tag == "mist") image.width = image.height = 64;  // 16 KiB: more than one chunk
    if (tag == broken) image.cut = 8;
    e.block = shpx_image_block(image);
    f.entries.push_back(e);
  }
  return shpx_file(f);
}

// Thirteen tags: three single ones and env0 to env9, the ten that the loader also enters as
// environment copies.
std::vector<std::string> particle_tags() {
  std::vector<std::string> tags = {"part", "mist", "load"};
  for (int i = 0; i < 10; i++) tags.push_back("env" + std::to_string(i));
  return tags;
}

XisoInputFile file(const char* path, const std::vector<uint8_t>& bytes) {
  XisoInputFile f;
  f.path = path;
  f.data = bytes;
  return f;
}

// The loader is given no paths, so the test files must be stored under exactly these two names;
// leaving one out is how the missing-file cases are made.
const char* kParticle = "data/textures/particle.xsh";
const char* kEffects = "data/textures/effects.xsh";

// Joins a draw context, a file service holding the given files, and the status that load and close
// share. Every test using it also gets the closing and release checks of the destructor, after
// failed loads as well.
struct Set {
  DrawRig rig;
  FileServiceRig files;
  EffectTextureLoadStatus status = {};
  explicit Set(const std::vector<XisoInputFile>& f) : files(f) {
    EXPECT_TRUE(rig.started);
    EXPECT_TRUE(files.started);
  }
  // The close comes first and must leave no open handle, whatever state the load ended in. The
  // failure cases leave the sticky error latched, so it is cleared before the release is expected
  // to succeed.
  ~Set() {
    EXPECT_EQ(effect_textures_files_close(files.service, 10, &status), 1);
    EXPECT_EQ(status.open_handle, nullptr);
    rig.d->sticky_error = 0;
    EXPECT_EQ(effect_textures_release(rig.d), 1);
  }
  int load(bool particles_only = false) {
    return effect_textures_load(rig.d, files.service, 10, particles_only, &status);
  }
  int32_t at(uint32_t i) { return effect_texture_selector(rig.d, i); }
  // Counts the tag entries only. The environment copies lie after them and would otherwise add ten
  // to the result.
  uint32_t loaded() {
    uint32_t n = 0;
    for (uint32_t i = 0; i < EFFECT_TEXTURE_TAGS; i++) n += at(i) != -1;
    return n;
  }
};

// Gives -1 for a tag that is not in the table. at() takes an unsigned index, so that result would
// arrive there as 4294967295; check the tag before passing it on.
int32_t index_of(const char* tag) {
  for (uint32_t i = 0; i < EFFECT_TEXTURE_TAGS; i++)
    if (std::string(effect_texture_tags[i]) == tag) return (int32_t)i;
  return -1;
}

TEST(EffectTextures, TheTagTableInIndexOrder) {
  EXPECT_EQ(index_of("part"), 0);
  EXPECT_EQ(index_of("ftr3"), 9);
  EXPECT_EQ(index_of("ftr7"), 34);  // the ftr sequence skips 6
  EXPECT_EQ(index_of("ftr6"), -1);
  EXPECT_EQ(index_of("mist"), (int32_t)EFFECT_TEXTURE_MIST);
  EXPECT_EQ(index_of("env0"), (int32_t)EFFECT_TEXTURE_ENV_FIRST);
  EXPECT_EQ(index_of("env9"), 80);
  // Each selector takes four bytes, and -1 in all four of them reads back as the 32-bit value -1,
  // the mark of an empty entry.
  int8_t table[EFFECT_TEXTURE_ENTRIES * 4] = {};
  effect_textures_reset(table);
  for (int8_t b : table) EXPECT_EQ(b, -1);
}

// A table is free while every selector entry 0..90 is -1, whatever its choice entries
// after them hold: a freshly reset table with a trail texture chosen is free, one loaded
// selector at either end is not.
TEST(EffectTextures, ATableIsFreeByItsSelectorsAlone) {
  const struct Case {
    const char* what;
    uint32_t entry;  // set to 0, or the choice entry set to 3 when EFFECT_TEXTURE_TRAIL_CHOICE
    int free;
  } cases[] = {
      {"reset", UINT32_MAX, 1},
      {"a trail texture chosen", EFFECT_TEXTURE_TRAIL_CHOICE, 1},
      {"entry 0 loaded", 0, 0},
      {"the last environment copy loaded", EFFECT_TEXTURE_ENTRIES - 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int8_t table[EFFECT_TEXTURE_TABLE_SIZE];
    // Zeroing first gives every byte a known value, so the -1 entries can only come from the
    // reset.
    memset(table, 0, sizeof table);
    effect_textures_reset(table);
    if (k.entry == EFFECT_TEXTURE_TRAIL_CHOICE) {
      effect_texture_choice_set(table, k.entry, 3);
      EXPECT_EQ(effect_texture_choice(table, k.entry), 3);
    } else if (k.entry != UINT32_MAX) {
      // Selector 0 is a real selector, as only -1 means empty. For the last entry, 90, this writes
      // bytes 360 to 363.
      memset(table + 4 * k.entry, 0, 4);  // selector 0
    }
    EXPECT_EQ(effect_textures_free(table), k.free);
  }
  EXPECT_EQ(effect_textures_free(nullptr), 0);
}

// The choice entries are 91..95, right after the selectors and up to the table's end: a read
// elsewhere answers -1 and a write elsewhere leaves every byte alone, the selector below and
// the word past the table included. Each word starts as 1000 + its index, so a read of a
// neighbour shows.
TEST(EffectTextures, ChoiceEntriesAreReadAndWrittenOnlyAt91To95) {
  const struct Case {
    uint32_t index;
    bool valid;
  } cases[] = {
      {0, false}, {89, false}, {90, false}, {91, true}, {93, true},
      {95, true}, {96, false}, {97, false}, {UINT32_MAX, false},
  };
  // The table ends with entry 95, so it has 96 words and the array 97, with indices 0 to 96.
  // Indices 97 and UINT32_MAX lie outside even the array and must be refused before any access.
  constexpr uint32_t kWords = EFFECT_TEXTURE_TABLE_SIZE / 4 + 1;  // the table and one word past it
  for (const Case& k : cases) {
    SCOPED_TRACE(k.index);
    int32_t words[kWords];
    for (uint32_t i = 0; i < kWords; ++i) words[i] = 1000 + (int32_t)i;
    int32_t expected[kWords];
    memcpy(expected, words, sizeof words);
    int8_t* table = reinterpret_cast<int8_t*>(words);
    EXPECT_EQ(effect_texture_choice(table, k.index), k.valid ? 1000 + (int32_t)k.index : -1);
    effect_texture_choice_set(table, k.index, 42);
    // A valid write changes this one word and no other; for an invalid index the expected words
    // stay as they were.
    if (k.valid) expected[k.index] = 42;
    for (uint32_t i = 0; i < kWords; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;
    EXPECT_EQ(effect_texture_choice(table, k.index), k.valid ? 42 : -1);
  }
  EXPECT_EQ(effect_texture_choice(nullptr, EFFECT_TEXTURE_TRAIL_CHOICE), -1);
  effect_texture_choice_set(nullptr, EFFECT_TEXTURE_TRAIL_CHOICE, 42);  // ignored, no crash
}

TEST(EffectTextures, BothContainersFillTheirTagsAndTheEnvironmentCopies) {
  const std::vector<uint8_t> particle = container(particle_tags()), effects = container({"ftr0", "spry", "part"});
  Set s({file(kParticle, particle), file(kEffects, effects)});
  ASSERT_EQ(s.load(), 1) << s.status.state << " " << s.status.error;
  EXPECT_EQ(s.status.state, (uint32_t)EFFECT_LOAD_DONE);
  EXPECT_EQ(s.status.bytes_read, particle.size() + effects.size());
  // Thirteen particle tags plus "ftr0" and "spry". "part" is in both containers but fills a single
  // entry.
  EXPECT_EQ(s.loaded(), 15u);
  for (const char* tag : {"part", "mist", "load", "ftr0", "spry", "env3"}) EXPECT_NE(s.at(index_of(tag)), -1) << tag;
  for (const char* tag : {"ftr1", "halo", "gltr"}) EXPECT_EQ(s.at(index_of(tag)), -1) << tag;
  for (uint32_t i = 0; i < EFFECT_TEXTURE_ENV_COUNT; i++)
    EXPECT_EQ(s.at(EFFECT_TEXTURE_ENV_COPY + i), s.at(EFFECT_TEXTURE_ENV_FIRST + i)) << i;
  // The particle container is searched first.
  const int32_t part = s.at(0);
  TextureSlot* slot = texture_slot_at(&s.rig.d->textures, part);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->width, 4u);
  EXPECT_EQ(texture_slot_at(&s.rig.d->textures, s.at(EFFECT_TEXTURE_MIST))->width, 64u);
  ASSERT_EQ(effect_textures_release(s.rig.d), 1);
  EXPECT_EQ(s.loaded(), 0u);
  EXPECT_EQ(s.at(EFFECT_TEXTURE_ENV_COPY), -1);
  EXPECT_EQ(texture_slot_at(&s.rig.d->textures, part), nullptr);
  // A second release must succeed without a single call to the host. The destructor relies on this
  // when it releases once more.
  const size_t calls = s.rig.producer.calls().size();
  ASSERT_EQ(effect_textures_release(s.rig.d), 1);
  EXPECT_EQ(s.rig.producer.calls().size(), calls);  // nothing left to release
}

TEST(EffectTextures, ParticlesOnlyReadsOneFile) {
  const std::vector<uint8_t> particle = container(particle_tags());
  Set s({file(kParticle, particle), file(kEffects, container({"ftr0", "spry"}))});
  ASSERT_EQ(s.load(true), 1) << s.status.state << " " << s.status.error << " " << s.status.file.kind << " " << s.status.file.code;
  // The effects file is present and readable, so a byte count equal to the particle file alone
  // shows that it was left unread.
  EXPECT_EQ(s.status.bytes_read, particle.size());
  EXPECT_EQ(s.at(index_of("ftr0")), -1);
  EXPECT_EQ(s.at(index_of("spry")), -1);
  EXPECT_NE(s.at(index_of("mist")), -1);
}

TEST(EffectTextures, EachFailureGivesItsStateAndLatches) {
  // tag_index names the tag whose texture failed and stays -1 when the trouble is with a file or
  // container. An empty file and 100 bytes of 7 can both be opened, so they end as a bad file and
  // not as a failed one.
  struct Case {
    const char* name;
    std::vector<XisoInputFile> files;
    uint32_t state;
    int32_t tag_index;
  } cases[] = {
      {"empty file", {file(kParticle, {})}, EFFECT_LOAD_BAD_FILE, -1},
      {"missing file", {file(kEffects, container({"ftr0"}))}, EFFECT_LOAD_FILE_FAILED, -1},
      {"missing second file", {file(kParticle, container({"part"}))}, EFFECT_LOAD_FILE_FAILED, -1},
      {"not a container", {file(kParticle, std::vector<uint8_t>(100, 7)), file(kEffects, container({"ftr0"}))},
       EFFECT_LOAD_BAD_FILE, -1},
      {"broken image", {file(kParticle, container({"part", "halo"}, "halo")), file(kEffects, container({"ftr0"}))},
       EFFECT_LOAD_TEXTURE_FAILED, index_of("halo")},
  };
  for (const Case& c : cases) {
    // Each case needs its own Set, because a failure latches the sticky error of the draw context.
    Set s(c.files);
    EXPECT_EQ(s.load(), 0) << c.name;
    EXPECT_EQ(s.status.state, c.state) << c.name;
    EXPECT_NE(s.status.error, 0) << c.name;
    EXPECT_EQ(s.status.tag_index, c.tag_index) << c.name;
    EXPECT_EQ(s.rig.d->sticky_error, 1) << c.name;
    if (std::string(c.name) == "empty file") {
      EXPECT_EQ(s.status.bytes_read, 0u);
    }
  }
}

TEST(EffectTextures, AFailingChunkLeavesNoHandleAfterTheClose) {
  Set s({file(kParticle, container(particle_tags())), file(kEffects, container({"ftr0"}))});
  // Changing the image under the running service makes a later read fail while the open still
  // succeeds. Where the image cannot be changed there is nothing to test, so the test is skipped.
  if (!s.files.media.touch_image()) GTEST_SKIP() << "the image cannot be changed here";
  EXPECT_EQ(s.load(), 0);
  EXPECT_EQ(s.status.state, (uint32_t)EFFECT_LOAD_FILE_FAILED);
  EXPECT_EQ(s.status.file.kind, FILE_STATUS_READ_FAILED);  // the open and size went through
  EXPECT_NE(s.status.error, 0);
  EXPECT_EQ(s.rig.d->sticky_error, 1);
}

TEST(EffectTextures, OffTheOwnerThreadTheFirstOwnerCallFails) {
  // Tag 0 is missing, so the first step on the owner is clearing its entry.
  Set s({file(kParticle, container({"mist"})), file(kEffects, container({"ftr0"}))});
  int rc = -1;
  // Reading and parsing the container work on this thread; the failure comes at the first call
  // that needs the owner. The join must come before rc and the status are read.
  std::thread other([&] { rc = s.load(); });
  other.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(s.status.state, (uint32_t)EFFECT_LOAD_SYNC_FAILED);
  EXPECT_NE(s.status.error, 0);
  // "mist" was present in the container, yet nothing is stored once the owner step for tag 0 has
  // failed.
  EXPECT_EQ(s.at(EFFECT_TEXTURE_MIST), -1);
}

}  // namespace
