/*
 * Fixes the exact text of video.conf, the older versions that still load, the near misses that are
 * refused and the rules for a valid VideoPreferences record. The VideoConf cases load the user
 * settings first, because the file lives in the user data folder, and then write it through load()
 * or video_prefs_save. They build their text from sample(), which text_of formats for a chosen
 * version and replace alters in one place, so that a refusal traces back to that one change. The
 * VideoPrefs cases work on records in memory and need no folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "host/common/status.h"
#include "host/userdata/user_files.h"
#include "host/userdata/user_settings.h"
#include "host/video/video_prefs.h"
#include "tests/support/media_identity.h"
#include "tests/support/user_env.h"

namespace {

class VideoConf : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the cases can rely on a loaded
  // record. The portable load is what puts video.conf under the program's own userdata folder.
  void SetUp() override {
    user_env_open(&env_);
    ASSERT_EQ(user_settings_load(&settings_, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
    path_ = env_.program + "/userdata/video.conf";
  }
  void TearDown() override {
    user_settings_close(&settings_);
    user_env_close(&env_);
  }
  // Replaces the whole file and reads it back through the real path, so the status covers both the
  // form of the text and the values in it.
  int load(const std::string& text, VideoPreferences* out, uint32_t* loaded) {
    file_put(path_, text);
    return video_prefs_load(out, loaded);
  }
  UserEnv env_;
  UserSettings settings_;
  std::string path_;
};

// A valid record whose values mostly differ from the defaults, so a field lost in saving or
// loading shows up. Several sit at an edge: negative positions, a negative mip bias and the
// largest 64-bit hash.
VideoPreferences sample() {
  VideoPreferences p;
  video_prefs_defaults(&p, 1920, 1080);
  p.mode = 2;
  // Tied to the mode: mode 2 needs a refresh rate, and mode 1 is refused when it has one.
  p.refresh = 144;
  p.format = 370546692;
  p.presentation = 2;
  p.render_width = 1920;
  p.render_height = 1080;
  p.aspect = 2;
  p.anisotropy = 16;
  p.mip_bias_quarters = -3;
  p.brightness = 120;
  p.terrain_detail = 3;
  p.antialiasing = 4;
  p.physics_hz = 90;
  p.frame_limit = 144;
  // Hash, name and bounds belong together; validation refuses a record that has only some of them.
  p.hash = 18446744073709551615ull;
  strcpy(p.name, "LG");
  p.x = -1920;
  p.y = 0;
  p.bounds_width = 1920;
  p.bounds_height = 1080;
  p.ordinal = 1;
  p.window_x = -5;
  p.window_y = 40;
  p.window_width = 1280;
  p.window_height = 720;
  p.window_positioned = 1;
  return p;
}

// The version picks the layout, so an old file can be made from a current record. The check is an
// EXPECT because googletest's fatal checks only work in functions that return void.
std::string text_of(const VideoPreferences& p, uint32_t version) {
  char buf[VIDEO_CONF_TEXT_SIZE];
  size_t n = 0;
  EXPECT_EQ(video_prefs_format(&p, buf, &n, version), 0);
  return std::string(buf, n);
}

// Changes the first match only. "width 1920" also ends the render_width and bounds_width lines,
// but the plain width line comes first. A pattern that is not found fails the test instead of
// quietly returning the good text.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST_F(VideoConf, SaveWritesCanonicalTextThatReadsBackEqual) {
  VideoPreferences p = sample();
  uint32_t written = 0;
  ASSERT_EQ(video_prefs_save(&p, &written), 0);
  EXPECT_EQ(written, 1u);
  std::string text;
  ASSERT_TRUE(file_get(path_, &text));
  // The order of the lines is part of the format. The name is written as lower-case hex, two
  // digits a byte, so its two bytes become 4c47.
  EXPECT_EQ(text,
            "ZARN_VIDEO 11\nwidth 1920\nheight 1080\nmode 2\npresentation 2\nrender_width 1920\nrender_height 1080\n"
            "aspect 2\nanisotropy 16\nmip_bias_quarters -3\nbrightness 120\nterrain_detail 3\nantialiasing 4\n"
            "physics_hz 90\nframe_limit 144\nrefresh 144\nformat 370546692\nhash 18446744073709551615\nname 4c47\n"
            "x -1920\ny 0\nbounds_width 1920\nbounds_height 1080\nordinal 1\nwindow_x -5\nwindow_y 40\n"
            "window_width 1280\nwindow_height 720\nwindow_positioned 1\n");
  VideoPreferences back;
  uint32_t loaded = 0;
  ASSERT_EQ(video_prefs_load(&back, &loaded), 0);
  EXPECT_EQ(loaded, 1u);
  EXPECT_EQ(video_prefs_equal(&p, &back), 1);
  EXPECT_EQ(back.window_width, 1280u);
  // The listing also shows that the save leaves no temporary file behind.
  EXPECT_EQ(folder_names(env_.program + "/userdata"), "instance.lock saves settings.toml video.conf");

  // Missing file: defaults, not loaded.
  remove(path_.c_str());
  ASSERT_EQ(video_prefs_load(&back, &loaded), 0);
  EXPECT_EQ(loaded, 0u);
  EXPECT_EQ(back.width, 1280u);
  EXPECT_EQ(back.render_height, 960u);
}

TEST_F(VideoConf, OlderVersionsRead) {
  VideoPreferences p;
  uint32_t loaded = 0;
  // Version 1 holds a width and a height only. The window takes its size from them (800), the
  // render size keeps its default (1280), and the record in memory is version 11 whatever the file
  // said.
  ASSERT_EQ(load("ZARN_VIDEO 1\nwidth 800\nheight 600\n", &p, &loaded), 0);
  EXPECT_EQ(loaded, 1u);
  EXPECT_EQ(p.version, 11u);
  EXPECT_EQ(p.window_width, 800u);
  EXPECT_EQ(p.render_width, 1280u);
  EXPECT_EQ(load("ZARN_VIDEO 1\nwidth 4096\nheight 600\n", &p, &loaded), ZARN_ERANGE);

  VideoPreferences base = sample();
  // The most that version 8 accepts, so one base record serves the whole loop.
  base.antialiasing = 1;
  for (uint32_t v = 2; v <= 11; ++v) {
    VideoPreferences src = base;
    // The source must be a record the old version can express: below version 5 that means aspect 0
    // with its 1280 x 960 render size.
    if (v < 4) src.render_width = 1280, src.render_height = 960, src.aspect = 0;
    if (v < 5) src.aspect = 0, src.render_width = 1280, src.render_height = 960;
    VideoPreferences got;
    EXPECT_EQ(load(text_of(src, v), &got, &loaded), 0) << "version " << v;
    EXPECT_EQ(loaded, 1u);
    // A field the version does not have yet comes back as its default: presentation starts at
    // version 3, antialiasing at 8 and physics_hz at 11.
    EXPECT_EQ(got.presentation, v >= 3 ? 2u : 0u) << v;
    EXPECT_EQ(got.antialiasing, v >= 8 ? 1u : 0u) << v;
    EXPECT_EQ(got.physics_hz, v >= 11 ? 90u : 60u) << v;
  }
  // A version 4 file cannot carry 16:9, so its render size fails validation.
  VideoPreferences wide = sample();
  EXPECT_EQ(load(text_of(wide, 4), &p, &loaded), ZARN_ERANGE);
  // The sample's antialiasing of 4 does no harm here, because version 5 does not write that field.
  EXPECT_EQ(load(text_of(wide, 5), &p, &loaded), 0);
  EXPECT_EQ(p.aspect, 2u);
  // Versions 8 and 9 allow less anti-aliasing than 10.
  wide.antialiasing = 2;
  EXPECT_EQ(load(text_of(wide, 8), &p, &loaded), ZARN_EINVAL);
  EXPECT_EQ(load(text_of(wide, 9), &p, &loaded), 0);
  wide.antialiasing = 4;
  EXPECT_EQ(load(text_of(wide, 9), &p, &loaded), ZARN_EINVAL);
  EXPECT_EQ(load(text_of(wide, 10), &p, &loaded), 0);
}

TEST_F(VideoConf, NearMissesAreRefused) {
  const std::string good = text_of(sample(), 11);
  struct Miss {
    const char* label;
    std::string text;
    int code;
  };
  // The code tells the kinds of failure apart. Wrong form gives ZARN_EINVAL, a number that does
  // not fit gives ZARN_ERANGE (4294967296 is one past 32 bits unsigned, -2147483649 one below 32
  // bits signed), and an unknown version gives ZARN_ENOTSUP. A version of 99999999999 fails as a
  // number before it is compared with the known versions.
  const Miss misses[] = {
      {"leading zero", replace(good, "width 1920\n", "width 01920\n"), ZARN_EINVAL},
      {"two blanks", replace(good, "width 1920\n", "width  1920\n"), ZARN_EINVAL},
      {"plus sign", replace(good, "width 1920\n", "width +1920\n"), ZARN_EINVAL},
      {"minus on unsigned", replace(good, "ordinal 1\n", "ordinal -1\n"), ZARN_EINVAL},
      {"no final line end", good.substr(0, good.size() - 1), ZARN_EINVAL},
      {"extra line end", good + "\n", ZARN_EINVAL},
      {"trailing text", good + "x", ZARN_EINVAL},
      {"crlf", replace(good, "width 1920\n", "width 1920\r\n"), ZARN_EINVAL},
      {"fields swapped", replace(good, "x -1920\ny 0\n", "y 0\nx -1920\n"), ZARN_EINVAL},
      {"upper-case name", replace(good, "name 4c47\n", "name 4C47\n"), ZARN_EINVAL},
      {"zero byte in name", replace(good, "name 4c47\n", "name 4c0047\n"), ZARN_EINVAL},
      {"odd name", replace(good, "name 4c47\n", "name 4c4\n"), ZARN_EINVAL},
      {"u32 overflow", replace(good, "ordinal 1\n", "ordinal 4294967296\n"), ZARN_ERANGE},
      {"i32 overflow", replace(good, "window_y 40\n", "window_y -2147483649\n"), ZARN_ERANGE},
      {"hash overflow", replace(good, "hash 18446744073709551615\n", "hash 18446744073709551616\n"), ZARN_ERANGE},
      {"frame limit 241", replace(good, "frame_limit 144\n", "frame_limit 241\n"), ZARN_ERANGE},
      {"mode 2 refresh 0", replace(good, "refresh 144\n", "refresh 0\n"), ZARN_EINVAL},
      {"mode 1 refresh", replace(good, "mode 2\n", "mode 1\n"), ZARN_EINVAL},
      {"bad magic", replace(good, "ZARN_VIDEO", "ZARN_VIDEOS"), ZARN_EINVAL},
      {"version 0", replace(good, "ZARN_VIDEO 11", "ZARN_VIDEO 0"), ZARN_ENOTSUP},
      {"huge version", replace(good, "ZARN_VIDEO 11", "ZARN_VIDEO 99999999999"), ZARN_ERANGE},
      {"version 12", replace(good, "ZARN_VIDEO 11", "ZARN_VIDEO 12"), ZARN_ENOTSUP},
      {"too long", good + std::string(2100, 'x'), ZARN_EFBIG},
  };
  for (const Miss& m : misses) {
    VideoPreferences p;
    // The 7 shows that a refused load writes 0 itself and does not leave the caller's old value.
    uint32_t loaded = 7;
    EXPECT_EQ(load(m.text, &p, &loaded), m.code) << m.label;
    EXPECT_EQ(loaded, 0u) << m.label;
  }
  // frame_limit 400 in a version 11 file loads as 240 (and 300 as well).
  VideoPreferences p;
  uint32_t loaded = 0;
  // This is not a general clamp: 241 is refused above, while 400 is accepted and lowered.
  ASSERT_EQ(load(replace(good, "frame_limit 144\n", "frame_limit 400\n"), &p, &loaded), 0);
  EXPECT_EQ(p.frame_limit, 240u);
}

TEST_F(VideoConf, SaveNeverReplacesAFileItCannotRead) {
  // Only the version number differs from a good file, so nothing else can be the reason for the
  // refusal.
  const std::string future = replace(text_of(sample(), 11), "ZARN_VIDEO 11", "ZARN_VIDEO 12");
  file_put(path_, future);
  VideoPreferences p = sample();
  uint32_t written = 7;
  // The save looks at the existing file first and passes on the status of reading it. Overwriting
  // would lose settings written in a format this code does not know.
  EXPECT_EQ(video_prefs_save(&p, &written), ZARN_ENOTSUP);
  EXPECT_EQ(written, 0u);
  std::string text;
  ASSERT_TRUE(file_get(path_, &text));
  EXPECT_EQ(text, future);
  EXPECT_EQ(folder_names(env_.program + "/userdata"), "instance.lock saves settings.toml video.conf");
  // An invalid record is refused before anything is touched.
  p.brightness = 151;
  EXPECT_EQ(video_prefs_save(&p, &written), ZARN_ERANGE);
  p = sample();
  p.version = 10;
  EXPECT_EQ(video_prefs_save(&p, &written), ZARN_ENOTSUP);
}

TEST(VideoPrefs, ValidationAndRenderSize) {
  VideoPreferences p;
  video_prefs_defaults(&p, 1280, 960);
  EXPECT_EQ(video_prefs_validate(&p), 0);
  EXPECT_EQ(video_prefs_validate(nullptr), ZARN_EINVAL);
  // One change to a copy of valid defaults. Values outside a numeric range give ZARN_ERANGE;
  // unknown modes and fields that contradict each other give ZARN_EINVAL. The aspect row fails
  // because 1280 x 960 does not have the shape of aspect 1, and the doubling row because 4096 x
  // 3072 would become 8192 x 6144.
  struct Tweak {
    const char* label;
    void (*apply)(VideoPreferences*);
    int code;
  } tweaks[] = {
      {"anisotropy 3", [](VideoPreferences* v) { v->anisotropy = 3; }, ZARN_ERANGE},
      {"mip -9", [](VideoPreferences* v) { v->mip_bias_quarters = -9; }, ZARN_ERANGE},
      {"physics 120", [](VideoPreferences* v) { v->physics_hz = 120; }, ZARN_ERANGE},
      {"width 0", [](VideoPreferences* v) { v->width = 0; }, ZARN_ERANGE},
      {"area", [](VideoPreferences* v) { v->width = 8192; v->height = 2049; }, ZARN_ERANGE},
      {"window", [](VideoPreferences* v) { v->window_height = 8193; }, ZARN_ERANGE},
      {"aspect", [](VideoPreferences* v) { v->aspect = 1; }, ZARN_ERANGE},
      {"render 639", [](VideoPreferences* v) { v->render_width = 639; }, ZARN_ERANGE},
      {"aa 6", [](VideoPreferences* v) { v->antialiasing = 6; }, ZARN_ERANGE},
      {"aa doubles past limits",
       [](VideoPreferences* v) { v->render_width = 4096; v->render_height = 3072; v->antialiasing = 1; }, ZARN_ERANGE},
      {"mode 3", [](VideoPreferences* v) { v->mode = 3; }, ZARN_EINVAL},
      {"presentation 4", [](VideoPreferences* v) { v->presentation = 4; }, ZARN_EINVAL},
      {"positioned 2", [](VideoPreferences* v) { v->window_positioned = 2; }, ZARN_EINVAL},
      {"name without hash", [](VideoPreferences* v) { v->name[0] = 'A'; }, ZARN_EINVAL},
      {"hash without name", [](VideoPreferences* v) { v->hash = 5; v->bounds_width = v->bounds_height = 1; }, ZARN_EINVAL},
      {"hash without bounds", [](VideoPreferences* v) { v->hash = 5; v->name[0] = 'A'; }, ZARN_EINVAL},
      {"unterminated name", [](VideoPreferences* v) { v->hash = 5; memset(v->name, 'A', 256); v->bounds_width = v->bounds_height = 1; }, ZARN_EINVAL},
  };
  for (const Tweak& t : tweaks) {
    VideoPreferences v = p;
    t.apply(&v);
    EXPECT_EQ(video_prefs_validate(&v), t.code) << t.label;
  }
  uint32_t w = 0, h = 0;
  // Antialiasing 1 doubles both sides, so 1280 x 960 is rendered at 2560 x 1920.
  p.antialiasing = 1;
  ASSERT_EQ(video_prefs_render_size(&p, &w, &h), 0);
  EXPECT_EQ(w, 2560u);
  EXPECT_EQ(h, 1920u);
  EXPECT_EQ(video_frame_limit_valid(165), 1);
  EXPECT_EQ(video_frame_limit_valid(241), 0);
}

TEST(VideoPrefs, DesktopDefaults) {
  VideoPreferences p;
  // 2560 x 1080 matches none of the known shapes, so rendering falls back to aspect 0 at 1280 x
  // 960 while the output width stays at the desktop's 2560. The 1920 x 1200 desktop below is
  // 16:10, so it gets aspect 1 and is rendered at its own size.
  ASSERT_EQ(video_prefs_desktop_defaults(&p, 2560, 1080), 0);
  EXPECT_EQ(p.aspect, 0u);
  EXPECT_EQ(p.render_width, 1280u);
  EXPECT_EQ(p.render_height, 960u);
  EXPECT_EQ(p.mode, 1u);
  EXPECT_EQ(p.width, 2560u);
  ASSERT_EQ(video_prefs_desktop_defaults(&p, 1920, 1200), 0);
  EXPECT_EQ(p.aspect, 1u);
  EXPECT_EQ(p.render_width, 1920u);
  EXPECT_EQ(p.render_height, 1200u);
  // A refused desktop size must leave the record exactly as it was, so a caller can go on using
  // it.
  VideoPreferences keep = p;
  EXPECT_EQ(video_prefs_desktop_defaults(&p, 5120, 2880), ZARN_ERANGE);
  EXPECT_EQ(video_prefs_equal(&p, &keep), 1);
  EXPECT_EQ(video_prefs_desktop_defaults(&p, 639, 480), ZARN_ERANGE);
}

TEST_F(VideoConf, FirstRunUsesTheDesktop) {
  VideoPreferences p;
  uint32_t loaded = 0;
  // SetUp loads the settings but writes no video.conf, so this load gives defaults and a loaded
  // value of 0.
  ASSERT_EQ(video_prefs_load(&p, &loaded), 0);
  ASSERT_EQ(loaded, 0u);
  // The flag is both read and written: 0 lets the desktop size in and becomes 1. As 1024 x 768 is
  // 4:3, the aspect is 0 and the render size follows the desktop.
  video_prefs_first_run(&p, &loaded);
  // The dummy video driver reports a 1024 x 768 desktop.
  EXPECT_EQ(loaded, 1u);
  EXPECT_EQ(p.mode, 1u);
  EXPECT_EQ(p.width, 1024u);
  EXPECT_EQ(p.render_width, 1024u);
  EXPECT_EQ(p.aspect, 0u);
  // Nothing changes once a file was loaded.
  VideoPreferences q = sample();
  // The flag is still 1 from the call above, so the sample keeps its width of 1920 and does not
  // take the desktop's 1024.
  video_prefs_first_run(&q, &loaded);
  EXPECT_EQ(q.width, 1920u);
}

}  // namespace
