/*
 * Places files under a test program folder and loads them back through the asset override lookups.
 * The plain read looks in mods first and then in assets. The picture loader adds rules on
 * dimensions, and the remix calls add a key to the file name. The lookups take no settings
 * argument yet follow the interface style in the fixture's loaded settings, so tests switch styles
 * by writing to settings_ between calls. A missing file gives ZARN_ENOENT, while one that is
 * present but unusable gives another code.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/assets/asset_override.h"
#include "host/common/status.h"
#include "host/crypto/digest.h"
#include "host/userdata/user_settings.h"
#include "tests/support/files.h"
#include "tests/support/media_identity.h"
#include "tests/support/png_builder.h"
#include "tests/support/user_env.h"

namespace {

class Overrides : public ::testing::Test {
 protected:
  // Settings are loaded inside the opened user environment, so teardown closes them before the
  // environment.
  void SetUp() override {
    user_env_open(&env_);
    ASSERT_EQ(user_settings_load(&settings_, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
    // Parents are listed before their children, so each folder has somewhere to go when it is
    // made.
    for (const char* d : {"/mods", "/mods/fonts", "/mods/ui", "/mods/remix", "/mods/remix/ui", "/mods/remix/fonts",
                          "/assets", "/assets/ui", "/startup"}) {
      folder_make(env_.program + d);
    }
  }
  void TearDown() override {
    user_settings_close(&settings_);
    user_env_close(&env_);
  }
  void put(const std::string& rel, const std::string& bytes) { file_put(env_.program + "/" + rel, bytes); }
  // Returns the status unchanged and fills got only on success, so after a failure got still holds
  // the previous text. The caller owns the buffer; freeing it on every path is fine because free
  // accepts null.
  int read(const char* folder, const char* name, const char* ext, std::string* got) {
    uint8_t* buf = nullptr;
    uint64_t size = 0;
    int rc = asset_override_read(folder, name, ext, &buf, &size);
    if (rc == 0) got->assign((const char*)buf, size);
    free(buf);
    return rc;
  }
  UserEnv env_;
  UserSettings settings_;
};

TEST_F(Overrides, LookupOrderStylesAndSizes) {
  std::string got;
  EXPECT_EQ(read("ui", "logo", "bin", &got), ZARN_ENOENT);
  put("assets/ui/logo.bin", "from assets");
  ASSERT_EQ(read("ui", "logo", "bin", &got), 0);
  EXPECT_EQ(got, "from assets");
  // A file under mods hides the one under assets, even a damaged (empty) one.
  put("mods/ui/logo.bin", "");
  EXPECT_EQ(read("ui", "logo", "bin", &got), ZARN_EINVAL);
  put("mods/ui/logo.bin", "from mods");
  ASSERT_EQ(read("ui", "logo", "bin", &got), 0);
  EXPECT_EQ(got, "from mods");

  put("mods/fonts/error.ffn", "font");
  // Style 1 hides both folders, style 2 hides fonts but keeps ui, and style 0 shows both. A file
  // hidden by the style reads as missing, not as damaged.
  settings_.interface_style = 1;
  EXPECT_EQ(read("fonts", "error", "ffn", &got), ZARN_ENOENT);
  EXPECT_EQ(read("ui", "logo", "bin", &got), ZARN_ENOENT);
  settings_.interface_style = 2;
  EXPECT_EQ(read("fonts", "error", "ffn", &got), ZARN_ENOENT);
  EXPECT_EQ(read("ui", "logo", "bin", &got), 0);
  settings_.interface_style = 0;
  EXPECT_EQ(read("fonts", "error", "ffn", &got), 0);

  // Over 64 MiB (a sparse file) is refused.
  int fd = open((env_.program + "/mods/ui/huge.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // One byte more than 64 * 1048576 = 67108864. Setting the length alone avoids writing that much
  // data.
  ASSERT_EQ(ftruncate(fd, 67108865), 0);
  close(fd);
  EXPECT_EQ(read("ui", "huge", "bin", &got), ZARN_EINVAL);
  // A link in an override's place is not followed.
  if (!file_symlink(env_.program + "/mods/ui/logo.bin", env_.program + "/mods/ui/link.bin")) {
    GTEST_SKIP() << "no symbolic links on this system";
  }
  EXPECT_EQ(read("ui", "link", "bin", &got), ZARN_EINVAL);
}

TEST_F(Overrides, NamesStayInsideTheirFolder) {
  // From mods/ui, the name ../../secret leads exactly to this file, so a name that got through
  // would return its bytes instead of an error.
  put("secret.bin", "outside");
  std::string got;
  // Both kinds of slash, a colon, dot names and the empty name give ZARN_EINVAL. A plain failed
  // lookup would give ZARN_ENOENT, so the code shows that the name itself was refused.
  const char* names[] = {"../../secret", "..", ".", "a/b", "a\\b", "c:x", ""};
  for (const char* n : names) EXPECT_EQ(read("ui", n, "bin", &got), ZARN_EINVAL) << n;
  // A folder may have several parts, as remix/ui does, but not a parent step, a leading slash or
  // an empty part. The extension is held to the same rule.
  EXPECT_EQ(read("..", "secret", "bin", &got), ZARN_EINVAL);
  EXPECT_EQ(read("ui/../..", "secret", "bin", &got), ZARN_EINVAL);
  EXPECT_EQ(read("/ui", "x", "bin", &got), ZARN_EINVAL);
  EXPECT_EQ(read("ui//x", "x", "bin", &got), ZARN_EINVAL);
  EXPECT_EQ(read("ui", "secret", "../bin", &got), ZARN_EINVAL);
  EXPECT_EQ(read(nullptr, "x", "bin", &got), ZARN_EINVAL);
}

TEST_F(Overrides, PngSizeRules) {
  uint8_t* px = nullptr;
  uint32_t side = 0, scale = 0;
  EXPECT_EQ(png_image_load_exact("ui", "pic", 8, 4, &px, nullptr, nullptr), ZARN_ENOENT);
  put("mods/ui/pic.png", png_build(8, 4));
  ASSERT_EQ(png_image_load_exact("ui", "pic", 8, 4, &px, nullptr, nullptr), 0);
  // Checks the pixel at x 3, y 1: in rows of 8 pixels with 4 bytes each it starts at byte 44. The
  // test picture stores x in the first channel and y in the second, so swapped axes or channels
  // would show.
  EXPECT_EQ(px[(1 * 8 + 3) * 4 + 0], 3);
  EXPECT_EQ(px[(1 * 8 + 3) * 4 + 1], 1);
  EXPECT_EQ(px[(1 * 8 + 3) * 4 + 3], 255);
  free(px);

  // Square mode wants equal sides that are a multiple of the asked size: 24 is 3 * 8 and passes,
  // 20 does not. Scale mode wants the same factor both ways: 64 / 8 and 32 / 4 both give 8, but 32
  // / 8 = 4 against 12 / 4 = 3 fails. A factor of 3 is refused even when both sides agree.
  struct Case {
    const char* label;
    std::string png;
    uint32_t w, h;
    int mode;  // 0 exact, 1 square, 2 scale
    int code;
    // Expected side or scale, depending on the mode; compared only on success.
    uint32_t out;
  } cases[] = {
      {"exact wrong", png_build(8, 5), 8, 4, 0, ZARN_EINVAL, 0},
      {"square 3x", png_build(24, 24), 8, 8, 1, 0, 24},
      {"square not square", png_build(24, 16), 8, 8, 1, ZARN_EINVAL, 0},
      {"square not a multiple", png_build(20, 20), 8, 8, 1, ZARN_EINVAL, 0},
      {"square smaller", png_build(4, 4), 8, 8, 1, ZARN_EINVAL, 0},
      {"scale 8", png_build(64, 32), 8, 4, 2, 0, 8},
      {"scale 3", png_build(24, 12), 8, 4, 2, ZARN_EINVAL, 0},
      {"scale height", png_build(32, 12), 8, 4, 2, ZARN_EINVAL, 0},
      {"zero size asked", png_build(8, 8), 0, 8, 0, ZARN_EINVAL, 0},
      {"wider than 4096", png_build(4097, 1), 4097, 1, 0, ZARN_EINVAL, 0},
      {"corrupt", std::string("\x89PNG\r\n\x1a\nnot really"), 8, 4, 0, ZARN_EBADMSG, 0},
      {"truncated data", png_build(8, 4).substr(0, 60), 8, 4, 0, ZARN_EBADMSG, 0},
      {"empty file", "", 8, 4, 0, ZARN_EINVAL, 0},
  };
  for (const Case& c : cases) {
    put("mods/ui/case.png", c.png);
    px = nullptr;
    side = scale = 0;
    testing::internal::CaptureStderr();
    // The mode follows from which output pointer is given: side for square, scale for scaled,
    // neither for an exact match.
    int rc = png_image_load_exact("ui", "case", c.w, c.h, &px, c.mode == 1 ? &side : nullptr,
                                  c.mode == 2 ? &scale : nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.code) << c.label;
    if (rc == 0) {
      EXPECT_NE(px, nullptr);
      EXPECT_EQ(c.mode == 1 ? side : scale, c.out) << c.label;
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(px, nullptr);
      // An empty file fails before decoding and is not reported; decode failures are.
      std::string want = c.png.empty() ? "" :
          "Cannot decode ui/case.png for " + std::to_string(c.w) + " x " + std::to_string(c.h) + " (" +
          std::to_string(c.code) + ")\n";
      EXPECT_EQ(err, want) << c.label;
    }
    free(px);
  }
}

TEST_F(Overrides, RemixArtwork) {
  const std::string font = "font file bytes";
  // Room for 64 hex digits, two for each of the 32 digest bytes, and the terminator.
  char key[65];
  // No name is made under the style the settings load with; the same call works once style 2 is
  // set.
  EXPECT_EQ(remix_digest_name(font.data(), font.size(), key), 0);
  settings_.interface_style = 2;
  ASSERT_EQ(remix_digest_name(font.data(), font.size(), key), 1);
  uint8_t digest[32];
  ASSERT_EQ(sha256_buffer(font.data(), font.size(), digest), 0);
  char hex[3];
  snprintf(hex, sizeof hex, "%02x", digest[0]);
  EXPECT_EQ(std::string(key, 2), hex);
  EXPECT_EQ(strlen(key), 64u);
  // Empty input gives no name. The key is used again for a file name below, so this refused call
  // must leave it intact.
  EXPECT_EQ(remix_digest_name(font.data(), 0, key), 0);

  // Font atlases: the remix picture keyed by the font's digest, 4 times the side.
  uint8_t* px = nullptr;
  // Goes in as the side of the original atlas and comes out as the side of the loaded picture. A
  // failed load leaves it at 16.
  uint32_t side = 16;
  EXPECT_EQ(remix_font_load("fefont", font.data(), font.size(), &px, &side), ZARN_ENOENT);
  EXPECT_EQ(side, 16u);
  put(std::string("mods/remix/fonts/fefont-") + key + ".png", png_build(64, 64));
  // The two pictures differ in size, so the returned side tells which was used: 64 for remix, 32
  // for fonts.
  put("mods/fonts/fefont.png", png_build(32, 32));
  ASSERT_EQ(remix_font_load("fefont", font.data(), font.size(), &px, &side), 0);
  EXPECT_EQ(side, 64u);
  free(px);
  // Without a style the square "fonts" picture is used instead; classic uses neither.
  settings_.interface_style = 0;
  // The last load overwrote side with 64, so it is set back before each new request.
  side = 16;
  ASSERT_EQ(remix_font_load("fefont", font.data(), font.size(), &px, &side), 0);
  EXPECT_EQ(side, 32u);
  free(px);
  settings_.interface_style = 1;
  side = 16;
  EXPECT_EQ(remix_font_load("fefont", font.data(), font.size(), &px, &side), ZARN_ENOENT);

  // UI pictures: scale mode in remix/ui, reported and ignored when broken.
  settings_.interface_style = 2;
  uint32_t scale = 0;
  // The file name joins name and key with a dash. For a 10 x 5 original, 80 x 40 is a factor of 8.
  put("mods/remix/ui/button-abc.png", png_build(80, 40));
  px = remix_ui_image_load("remix/ui", "button", "abc", 10, 5, &scale);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(scale, 8u);
  free(px);
  put("mods/remix/ui/button-abc.png", png_build(30, 15));
  testing::internal::CaptureStderr();
  EXPECT_EQ(remix_ui_image_load("remix/ui", "button", "abc", 10, 5, &scale), nullptr);
  // Two lines are expected: the decoder names the file and the size asked for, then the caller
  // says that it falls back. A 30 x 15 picture would be a factor of 3, which is refused with
  // ZARN_EINVAL, 22.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot decode remix/ui/button-abc.png for 10 x 5 (22)\nUsing original artwork for remix/ui/button (22)\n");
  // The scale was 8 after the good load, so a failure has to reset it.
  EXPECT_EQ(scale, 0u);
  EXPECT_EQ(remix_ui_image_load("remix/ui", "missing", "abc", 10, 5, &scale), nullptr);
  EXPECT_EQ(remix_ui_image_load("remix/ui", "button", "abc", 1025, 5, &scale), nullptr);
  EXPECT_EQ(remix_ui_image_load("remix/ui", std::string(90, 'n').c_str(), "abcdef", 10, 5, &scale), nullptr);
  settings_.interface_style = 0;
  // A good picture is back in place, so the null result comes from the style alone.
  put("mods/remix/ui/button-abc.png", png_build(80, 40));
  EXPECT_EQ(remix_ui_image_load("remix/ui", "button", "abc", 10, 5, &scale), nullptr);
}

}  // namespace
