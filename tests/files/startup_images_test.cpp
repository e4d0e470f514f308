/*
 * Follows the five startup images from an executable's bytes to texture selectors, with a scripted
 * table in place of the real graphics calls. The fakes share the global g: tests set refusals in
 * it and read back what was made, and SetUp resets it. executable() plants two containers where
 * the loader looks for them. The fixture installs the fake table, and TearDown puts the earlier
 * one back and checks that as many directories were freed as parsed.
 */
#include "files/startup_images.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/media/xbe_image.h"
#include "host/userdata/user_settings.h"
#include "tests/support/files.h"
#include "tests/support/media_identity.h"
#include "tests/support/png_builder.h"
#include "tests/support/user_env.h"
#include "tests/support/xbe_builder.h"

// The game graphics' texture calls, a scripted table. A container here is "SHPX", its u32
// size, a u32 count and {4-byte name, u32 offset, u32 size} per image.
namespace {

struct Graphics {
  std::vector<std::string> made;  // "raw:<side>" or the container block's first bytes
  int refuse_begin = 0;
  // Compared with the number of textures made so far: 2 refuses the third, and -1 matches no call.
  int refuse_slot_at = -1;
  int next_selector = 10;
  int parsed = 0;
  int freed = 0;
} g;

// The blocks point into c and are not copied, so the executable's bytes must outlive the
// directory.
int shpx_parse(StartupShpxDirectory* d, const uint8_t* c, uint64_t size) {
  *d = StartupShpxDirectory{};
  if (size < 12) return 22;
  uint32_t count = load_le32(c + 8);
  // The product is taken in 64 bits. In 32 bits a count of 0x15555556 would give 8 and pass the
  // check.
  if (12 + (uint64_t)count * 12 > size) return 22;
  // At least one element, as calloc of zero bytes may return null.
  d->images = (StartupShpxImage*)calloc(count ? count : 1, sizeof(StartupShpxImage));
  d->count = count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = c + 12 + i * 12;
    memcpy(d->images[i].name, e, 4);
    d->images[i].block = c + load_le32(e + 4);
    d->images[i].size = load_le32(e + 8);
  }
  // Counted on success only, so a refused parse needs no matching free.
  g.parsed++;
  return 0;
}

void shpx_free(StartupShpxDirectory* d) {
  free(d->images);
  *d = StartupShpxDirectory{};
  g.freed++;
}

int texture_marks_begin(RendererContext*) { return g.refuse_begin ? ZARN_EIO : 0; }

int texture_marks_commit(RendererContext*) { return 0; }

bool texture_slot_create(RendererContext*, int32_t, int32_t, const uint8_t* block, uint64_t size, int32_t* selector,
                         TextureStatus* status) {
  // A refusal still writes a selector and a status, so the test can see that the loader passes
  // both on.
  if ((int)g.made.size() == g.refuse_slot_at) {
    *selector = 77;
    *status = {3, ZARN_ENOMEM};
    return false;
  }
  g.made.push_back(std::string((const char*)block, (size_t)size));
  *selector = g.next_selector++;
  return true;
}

bool texture_slot_create_raw(RendererContext*, int32_t, uint32_t width, uint32_t height, int32_t, int32_t, int32_t,
                             const TexturePixels* pixels, int32_t* selector, TextureStatus*) {
  EXPECT_EQ(width, height);
  EXPECT_EQ(pixels->byte_size, (uint64_t)width * height * 4);
  g.made.push_back("raw:" + std::to_string(width));
  *selector = g.next_selector++;
  return true;
}

const StartupGraphicsOps kGraphics = {shpx_parse,          shpx_free,           texture_marks_begin,
                                      texture_marks_commit, texture_slot_create, texture_slot_create_raw};

// A container of the named images, each block the image's name repeated twice.
std::vector<uint8_t> container(const std::vector<std::string>& names) {
  std::vector<uint8_t> c(12 + names.size() * 12);
  memcpy(c.data(), "SHPX", 4);
  store_le32(&c[8], (uint32_t)names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    std::string block = names[i] + names[i];
    memcpy(&c[12 + i * 12], names[i].data(), 4);
    // The offset is the size before the block is appended. Addresses into c are taken anew each
    // time, because the insert may move its storage.
    store_le32(&c[12 + i * 12 + 4], (uint32_t)c.size());
    store_le32(&c[12 + i * 12 + 8], (uint32_t)block.size());
    c.insert(c.end(), block.begin(), block.end());
  }
  // Written last, once the blocks have been added.
  store_le32(&c[4], (uint32_t)c.size());
  return c;
}

std::vector<uint8_t> executable(bool with_containers) {
  std::vector<uint8_t> x = xbe_build();
  if (with_containers) {
    std::vector<uint8_t> first = container({"load"});
    // Not in the order the loader makes them, so going by position instead of by name would show
    // in g.made.
    std::vector<uint8_t> second = container({"spa0", "eng0", "fre0", "ger0"});
    memcpy(&x[xbe_file_offset((uint32_t)XBE_RDATA_ADDRESS + (uint32_t)STARTUP_CONTAINER_FIRST)], first.data(), first.size());
    memcpy(&x[xbe_file_offset((uint32_t)XBE_RDATA_ADDRESS + (uint32_t)STARTUP_CONTAINER_SECOND)], second.data(), second.size());
  }
  return x;
}

class StartupImagesTest : public ::testing::Test {
 public:
  void SetUp() override {
    g = Graphics();
    before = startup_graphics_install(&kGraphics);
    user_env_open(&env);
    ASSERT_EQ(user_settings_load(&settings, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
  }
  // Installing returns the table it replaces, so a test that installs another one must put
  // kGraphics back before it ends.
  void TearDown() override {
    user_settings_close(&settings);
    user_env_close(&env);
    EXPECT_EQ(startup_graphics_install(before), &kGraphics);
    EXPECT_EQ(g.parsed, g.freed);
  }
  // Any non-null pointer will do for the fakes, which ignore this argument.
  RendererContext* context() { return (RendererContext*)&settings; }
  UserEnv env;
  UserSettings settings;
  StartupImages images = {};
  const StartupGraphicsOps* before = nullptr;
};

}  // namespace

TEST_F(StartupImagesTest, FromTheExecutablesContainers) {
  std::vector<uint8_t> x = executable(true);
  StartupContainer found[2];
  ASSERT_TRUE(startup_images_find_containers(x.data(), x.size(), found));
  ASSERT_EQ(startup_images_load(&images, context(), x.data(), x.size()), 0);
  EXPECT_EQ(g.made, (std::vector<std::string>{"loadload", "eng0eng0", "fre0fre0", "ger0ger0", "spa0spa0"}));
  // One bit per image, bits 0 to 4.
  EXPECT_EQ(images.loaded, 0x1Fu);
  EXPECT_EQ(images.done, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(images.selectors[i], 10 + i);
  EXPECT_EQ(g.parsed, 2);  // each container once
  EXPECT_EQ(startup_images_load(&images, context(), x.data(), x.size()), 1);  // once per object
}

TEST_F(StartupImagesTest, AnOverrideReplacesItsImageOnly) {
  folder_make(env.program + "/mods");
  folder_make(env.program + "/mods/startup");
  // Named after the image it replaces. Only this one takes the raw path, as 128 by 128 pixels of 4
  // bytes; its neighbours still come from the container.
  file_put(env.program + "/mods/startup/eng0.png", png_build(128, 128));
  std::vector<uint8_t> x = executable(true);
  ASSERT_EQ(startup_images_load(&images, context(), x.data(), x.size()), 0);
  EXPECT_EQ(g.made, (std::vector<std::string>{"loadload", "raw:128", "fre0fre0", "ger0ger0", "spa0spa0"}));
}

TEST_F(StartupImagesTest, Failures) {
  std::vector<uint8_t> plain = executable(false);
  StartupContainer found[2];
  EXPECT_FALSE(startup_images_find_containers(plain.data(), plain.size(), found));
  EXPECT_EQ(startup_images_load(&images, context(), plain.data(), plain.size()), 2);
  // The failed first try has used up the object, so the cases below each take a new one.
  EXPECT_EQ(startup_images_load(&images, context(), plain.data(), plain.size()), 1);  // not retried

  std::vector<uint8_t> x = executable(true);
  StartupImages refused = {};
  g.refuse_slot_at = 2;
  EXPECT_EQ(startup_images_load(&refused, context(), x.data(), x.size()), 4);
  EXPECT_EQ(refused.failed_selector, 77);
  EXPECT_EQ(refused.failure.code, ZARN_ENOMEM);
  // Images 0 and 1 were made before the refusal, and their bits stay set.
  EXPECT_EQ(refused.loaded, 0x3u);

  StartupImages unmarked = {};
  // The slot refusal is still armed, but a failed begin ends the load before any slot is asked
  // for.
  g.refuse_begin = 1;
  EXPECT_EQ(startup_images_load(&unmarked, context(), x.data(), x.size()), 4);
  EXPECT_EQ(unmarked.error_kind, 7);
  EXPECT_EQ(unmarked.error_code, ZARN_EIO);
  EXPECT_EQ(startup_images_load(nullptr, context(), x.data(), x.size()), 1);
}

TEST_F(StartupImagesTest, TheStandInsAnswerNotBuilt) {
  const StartupGraphicsOps* unbuilt = startup_graphics_unbuilt();
  // Null selects the unbuilt table, and the call still returns the one it replaces.
  EXPECT_EQ(startup_graphics_install(nullptr), &kGraphics);
  EXPECT_EQ(startup_graphics(), unbuilt);
  std::vector<uint8_t> x = executable(true);
  EXPECT_EQ(startup_images_load(&images, context(), x.data(), x.size()), 4);
  EXPECT_EQ(images.error_kind, 7);
  EXPECT_EQ(images.error_code, ZARN_ENOTSUP);
  // Filled in beforehand, like the selectors below, to show that a refusal overwrites what was
  // there.
  StartupShpxDirectory d = {nullptr, 3};
  EXPECT_EQ(unbuilt->shpx_parse(&d, x.data(), x.size()), ZARN_ENOTSUP);
  EXPECT_EQ(d.count, 0u);
  int32_t selector = 5;
  TextureStatus status = {};
  EXPECT_FALSE(unbuilt->texture_slot_create(context(), -1, 1, x.data(), 16, &selector, &status));
  EXPECT_EQ(selector, -1);
  EXPECT_EQ(status.code, ZARN_ENOTSUP);
  selector = 5;
  EXPECT_FALSE(unbuilt->texture_slot_create_raw(context(), -1, 4, 4, 1, 0, 4, nullptr, &selector, &status));
  EXPECT_EQ(selector, -1);
  EXPECT_EQ(unbuilt->texture_marks_commit(context()), ZARN_ENOTSUP);
  // TearDown expects to find this table installed.
  startup_graphics_install(&kGraphics);
}
