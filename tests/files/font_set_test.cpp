/*
 * Drives the font set's load and unload steps over a real file service, with a scripted renderer
 * that parses font files but draws nothing. SetUp mounts an archive holding fefont, leaves hudfont
 * as a plain file of the volume and installs the script's function table, which the set then calls
 * to make, build, destroy and delete fonts. The shared g_script holds the failures a test asks for
 * and counts the live font objects. A test sets g_script, steps the set, then reads the entries'
 * loaded, building and file fields; TearDown unloads what is left and expects no live object.
 */
#include "files/font_set.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/fonts/fonts.h"
#include "host/userdata/user_settings.h"
#include "tests/files/files_fixture.h"
#include "tests/support/big_builder.h"
#include "tests/support/files.h"
#include "tests/support/font_builder.h"
#include "tests/support/media_identity.h"
#include "tests/support/user_env.h"

namespace {

// The game graphics' font calls, scripted: objects hold the parsed ".ffn" font and the name
// they were built for.
struct ScriptedFont {
  // Zeroed when the object is made, filled by a build that parses, and freed with the object.
  FfnFont ffn;
  std::string name;
  bool texture = false;  // made by a build, even one refused afterwards
};

// Valid only for pointers that game_font_new handed out, since the cast simply undoes the one made
// there.
ScriptedFont* scripted(GameFont* font) { return reinterpret_cast<ScriptedFont*>(font); }

// Assigning Script() restarts the call counters and clears the failures. It also zeroes live, so
// it belongs where no font is loaded.
struct Script {
  int fail_new_at = -1;  // the call of game_font_new (from 0) that runs out of memory
  int new_calls = 0;
  int refuse_create = 0;  // the status a refused build answers (0: it builds)
  // Counted only while refuse_create is set: with 1 here the first build goes through and the
  // second is refused.
  int builds_before_refusal = 0;
  int create_calls = 0;
  int refused_build_keeps_texture = 0;
  int refuse_destroy = 0;
  // Goes down only when an object is really freed, so a font whose pointer was lost, or whose
  // delete was ignored, leaves it above zero.
  int live = 0;
} g_script;

GameFont* game_font_new(RendererContext*) {
  // The counter moves on even when the call fails, so a retry gets a new number. With fail_new_at
  // 1, call 0 serves fefont, call 1 fails and call 2 serves the retry.
  if (g_script.new_calls++ == g_script.fail_new_at) return nullptr;
  g_script.live++;
  ScriptedFont* f = new ScriptedFont;
  // A refused build parses nothing, yet deleting its font still passes ffn to ffn_font_free, which
  // must then find zeros and not leftover heap bytes.
  memset(&f->ffn, 0, sizeof f->ffn);
  return reinterpret_cast<GameFont*>(f);
}

// Like the graphics, a font whose texture was not released keeps its object.
void game_font_delete(RendererContext*, GameFont* font) {
  if (!font || scripted(font)->texture) return;
  g_script.live--;
  ffn_font_free(&scripted(font)->ffn);
  delete scripted(font);
}

bool font_create(RendererContext*, GameFont* font, const char* name, const uint8_t* bytes, uint64_t size,
                 int32_t* status) {
  // The && keeps create_calls still until a refusal is asked for, so builds done earlier do not
  // use up builds_before_refusal.
  if (g_script.refuse_create && g_script.create_calls++ >= g_script.builds_before_refusal) {
    // With the texture kept, game_font_delete ignores this font until font_destroy has succeeded
    // on it.
    scripted(font)->texture = g_script.refused_build_keeps_texture != 0;
    *status = g_script.refuse_create;
    return false;
  }
  *status = ffn_font_parse(&scripted(font)->ffn, bytes, (size_t)size);
  scripted(font)->name = name;
  scripted(font)->texture = *status == 0;
  return *status == 0;
}

bool font_destroy(RendererContext*, GameFont* font) {
  // A refusal changes nothing: the texture stays, and so a delete that follows is ignored as well.
  if (g_script.refuse_destroy) return false;
  scripted(font)->texture = false;
  return true;
}

// Filled by position, so the order has to follow the members of FontRendererOps.
const FontRendererOps kScriptedFonts = {game_font_new, game_font_delete, font_create, font_destroy};

// A font whose first glyph code tells where it came from.
std::vector<uint8_t> font_file(uint16_t code) {
  TestFontShape shape;
  shape.glyphs = {{code, 1, 2}, {(uint16_t)(code + 1), 1, 2}};
  std::string s = font_build(shape);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Entry 0 is fefont and entry 1 is hudfont. The first glyph code tells the source: 40 is the
// archive member, 50 the plain game file, 60 the override a test writes.
class FontSetTest : public FilesTest {
 public:
  void SetUp() override {
    user_env_open(&env);
    ASSERT_EQ(user_settings_load(&settings, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
    folder_make(env.program + "/mods");
    // Both folder levels exist from here on, so put_override has only a file to write.
    folder_make(env.program + "/mods/fonts");
    // fefont lives only in an archive; hudfont both plainly and as an override.
    std::vector<uint8_t> archive = big_build({big_member("data/fonts/fefont.ffn", font_file(40))});
    start({bytes_file("data/fonts.big", archive), bytes_file("data/fonts/hudfont.ffn", font_file(50))});
    ASSERT_NE(mount("data/fonts.big", "data/fonts.big"), nullptr);
    g_script = Script();
    // The table that was installed before is kept, and TearDown puts it back for the tests that
    // follow.
    fonts_before = font_renderer_install(&kScriptedFonts);
    font_set_init(&set);
  }
  void TearDown() override {
    int32_t error = 0;
    // A test may have stopped at a failed ASSERT with references held or destroys refused. Either
    // would make the unload below stop early, so both are cleared first.
    for (uint32_t i = 0; i < FONT_SET_CAPACITY; ++i) set.entries[i].references = 0;
    g_script.refuse_destroy = 0;
    // A finished unload leaves count at 0, so tests that unloaded by themselves skip this. It has
    // to run while the scripted renderer and the service are both still there.
    if (set.count) {
      EXPECT_EQ(font_set_unload(&set, context(), service, &error), 1) << error;
    }
    EXPECT_EQ(g_script.live, 0);
    font_renderer_install(fonts_before);
    FilesTest::TearDown();
    user_settings_close(&settings);
    user_env_close(&env);
  }
  RendererContext* context() { return (RendererContext*)&settings; }  // any non-null context
  void put_override(const char* name, const std::vector<uint8_t>& bytes) {
    file_put(env.program + "/mods/fonts/" + name, std::string(bytes.begin(), bytes.end()));
  }
  // The entry must be loaded: a null font would be dereferenced here.
  uint16_t first_code(int entry) { return scripted(set.entries[entry].loaded)->ffn.glyphs[0].code; }

  UserEnv env;
  UserSettings settings;
  FontSet set;
  const FontRendererOps* fonts_before = nullptr;
};

}  // namespace

TEST_F(FontSetTest, InitNamesTheTwoGameFonts) {
  EXPECT_EQ(set.count, 2u);
  EXPECT_STREQ(set.entries[0].path, "data/fonts/fefont.ffn");
  // The hash is taken of the bare name, without folder and extension; font_create is given the
  // same bare name.
  EXPECT_EQ(set.entries[0].hash, name_hash("fefont"));
  EXPECT_STREQ(set.entries[1].path, "data/fonts/hudfont.ffn");
  EXPECT_EQ(set.entries[1].hash, name_hash("hudfont"));
}

TEST_F(FontSetTest, WithoutTheGraphicsNoFontIsBuilt) {
  // Installing null does not leave the renderer null: the unbuilt table takes its place. Its own
  // status is ZARN_ENOTSUP, which the load step reports as ZARN_EIO.
  font_renderer_install(nullptr);
  EXPECT_EQ(font_renderer(), font_renderer_unbuilt());
  int32_t error = -1;
  EXPECT_EQ(font_set_load_step(&set, context(), service, 40, &error), 0);
  EXPECT_EQ(error, ZARN_EIO);
  EXPECT_EQ(set.entries[0].loaded, nullptr);
  EXPECT_EQ(set.entries[0].building, nullptr);
  EXPECT_EQ(set.next_load, 0u);
  int32_t status = -1;
  EXPECT_FALSE(font_renderer_unbuilt()->font_create(context(), nullptr, "fefont", nullptr, 0, &status));
  EXPECT_EQ(status, ZARN_ENOTSUP);
}

TEST_F(FontSetTest, OverrideWinsWhereItExists) {
  put_override("hudfont.ffn", font_file(60));
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int32_t error = -1;
  ASSERT_EQ(font_set_load_step(&set, context(), service, 40, &error), 1) << error;
  EXPECT_EQ(error, 0);
  EXPECT_EQ(first_code(0), 40);  // from the archive member
  EXPECT_EQ(first_code(1), 60);  // from the override, not the game file
  EXPECT_EQ(scripted(set.entries[1].loaded)->name, "hudfont");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(set.entries[i].file.data, nullptr);
    EXPECT_EQ(set.entries[i].file.handle, nullptr);
  }
  // The volume's own count would also show a handle that the entry forgot without closing.
  EXPECT_EQ(volume->open_handles, 0);
}

TEST_F(FontSetTest, GameFileWithoutOverride) {
  int32_t error = -1;
  ASSERT_EQ(font_set_load_step(&set, context(), service, 40, &error), 1);
  EXPECT_EQ(first_code(1), 50);
}

TEST_F(FontSetTest, NoFontObjectMeansNotLoadedAndARetry) {
  for (int at : {0, 1}) {
    // The unload that ends a pass leaves the set empty, so the next pass has to name the fonts
    // again.
    font_set_init(&set);
    g_script = Script();
    g_script.fail_new_at = at;
    int32_t error = 0;
    EXPECT_EQ(font_set_load_step(&set, context(), service, 40, &error), 0) << at;
    EXPECT_EQ(error, ZARN_ENOMEM);
    // The step stops at the entry that failed. For 1, fefont stays loaded and the retry goes on
    // with hudfont.
    EXPECT_EQ(set.next_load, (uint32_t)at);
    EXPECT_EQ(set.entries[at].loaded, nullptr);  // never "all loaded" with it missing
    ASSERT_EQ(font_set_load_step(&set, context(), service, 40, &error), 1) << at;
    EXPECT_NE(set.entries[0].loaded, nullptr);
    EXPECT_NE(set.entries[1].loaded, nullptr);
    ASSERT_EQ(font_set_unload(&set, context(), service, &error), 1);
    EXPECT_EQ(g_script.live, 0);
  }
}

TEST_F(FontSetTest, RefusalsLeaveTheEntryRetryable) {
  // A build the quitting host cancelled says so; any other refusal is the font's (5).
  const struct {
    int32_t status, error;
  } cases[] = {{ZARN_EIO, ZARN_EIO}, {ZARN_ENOMEM, ZARN_EIO}, {ZARN_ECANCELED, ZARN_ECANCELED}};
  int32_t error = 0;
  // The rounds share one set: each starts from what the refusal before it left, so a leftover file
  // or font would show in the next round.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    g_script.refuse_create = c.status;
    EXPECT_EQ(font_set_load_step(&set, context(), service, 40, &error), 0);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(set.entries[0].file.data, nullptr);  // released again
    EXPECT_EQ(set.entries[0].building, nullptr);
  }
  g_script.refuse_create = 0;
  ASSERT_EQ(font_set_load_step(&set, context(), service, 40, &error), 1);

  // Unload waits for the text code's references, and for the renderer.
  set.entries[1].references = 1;
  EXPECT_EQ(font_set_unload(&set, context(), service, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  // Entry 0 was already unloaded when entry 1 stopped the step, and the later calls resume at
  // entry 1.
  EXPECT_EQ(set.next_unload, 1u);
  set.entries[1].references = 0;
  g_script.refuse_destroy = 1;
  EXPECT_EQ(font_set_unload(&set, context(), service, &error), 0);
  EXPECT_EQ(error, ZARN_EIO);
  g_script.refuse_destroy = 0;
  EXPECT_EQ(font_set_unload(&set, context(), service, &error), 1);
  EXPECT_EQ(set.count, 0u);
}

TEST_F(FontSetTest, AFailedBuildsFontThatCannotBeDroppedStaysTheEntrys) {
  // The quitting host cancels hudfont's build after its texture was made, and will not
  // release the texture yet. The font is kept and dropped later, by the load or the unload.
  for (bool by_unload : {false, true}) {
    SCOPED_TRACE(by_unload);
    font_set_init(&set);
    g_script = Script();
    g_script.refuse_create = ZARN_ECANCELED;
    // Lets fefont build and refuses hudfont. As the texture stays and destroy is refused, the
    // delete is ignored too, and the set must hold on to the object in building.
    g_script.builds_before_refusal = 1;
    g_script.refused_build_keeps_texture = 1;
    g_script.refuse_destroy = 1;
    int32_t error = 0;
    EXPECT_EQ(font_set_load_step(&set, context(), service, 40, &error), 0);
    EXPECT_EQ(error, ZARN_ECANCELED);
    EXPECT_EQ(set.next_load, 1u);
    EXPECT_NE(set.entries[0].loaded, nullptr);
    EXPECT_NE(set.entries[1].building, nullptr);
    EXPECT_EQ(set.entries[1].file.data, nullptr);
    EXPECT_EQ(font_set_load_step(&set, context(), service, 40, &error), 0);
    EXPECT_EQ(error, ZARN_EBUSY);
    // The kept font has to go before a new one is made: the second step ends as busy with fefont
    // and the old hudfont still the two live objects.
    EXPECT_EQ(g_script.live, 2);
    g_script.refuse_create = 0;
    g_script.refuse_destroy = 0;
    if (by_unload) {
      ASSERT_EQ(font_set_unload(&set, context(), service, &error), 1) << error;
    } else {
      ASSERT_EQ(font_set_load_step(&set, context(), service, 40, &error), 1) << error;
      EXPECT_EQ(set.entries[1].building, nullptr);
      EXPECT_EQ(first_code(1), 50);
      // The load dropped the kept font and built a fresh one, so the count is two again and not
      // three.
      EXPECT_EQ(g_script.live, 2);
      ASSERT_EQ(font_set_unload(&set, context(), service, &error), 1) << error;
    }
    EXPECT_EQ(g_script.live, 0);
  }
}

TEST_F(FontSetTest, MissingFontAndBadArguments) {
  set.entries[0].path = "data/fonts/none.ffn";
  int32_t error = 0;
  EXPECT_EQ(font_set_load_step(&set, context(), service, 40, &error), 0);
  EXPECT_EQ(error, ZARN_EIO);
  EXPECT_EQ(set.next_load, 0u);
  EXPECT_EQ(font_set_load_step(nullptr, context(), service, 40, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(font_set_load_step(&set, nullptr, service, 40, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  // A busy entry: its asset file still holds a handle.
  FileStatus opened = open("data/fonts/hudfont.ffn");
  set.entries[0].file.handle = opened.handle;
  EXPECT_EQ(font_set_load_step(&set, context(), service, 40, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  // The handle belongs to this test, so the entry must let go of it before it is closed.
  set.entries[0].file.handle = nullptr;
  close(opened.handle);
}

// A font file that cannot be read gives one line naming it; a refused call gives none.
TEST_F(FontSetTest, AFontFileThatCannotBeReadGivesOneLineNamingIt) {
  set.entries[1].path = "data/fonts/none.ffn";
  int32_t error = 0;
  // Captures both calls, so the exact match below also shows that the refused second call wrote
  // nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(font_set_load_step(&set, context(), service, 40, &error), 0);
  EXPECT_EQ(error, ZARN_EIO);
  EXPECT_EQ(set.next_load, 1u);  // fefont loaded before it
  EXPECT_EQ(font_set_load_step(&set, nullptr, service, 40, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FONT_READ_FAILURE path=data/fonts/none.ffn error=5\n");
}
