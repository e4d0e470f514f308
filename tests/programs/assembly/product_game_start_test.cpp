// The game module's start as the engine thread calls it: the configuration filled from the
// engine's start record, and the start refused before it begins when the record cannot
// key or feed it.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "enginehost/engine/engine_neighbours.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_module_start.h"
#include "host/console/console_clock.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/media/game_tables.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/xbe_builder.h"

namespace {

struct ProductGameStart : ::testing::Test {
  std::vector<uint8_t> exe = xbe_build();
  ConsoleSettings console{};
  HighScoreTables scores{};
  int files_word = 0;
  EngineBridgeHost* bridge = reinterpret_cast<EngineBridgeHost*>(0x5A10);
  char arg0[8] = "game";
  char* argv[1] = {arg0};
  uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  GameStartRecord record{};
  uint32_t audio_word = 0;

  uint32_t launch_was_ready = 0;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(product_assembly_install(), 0);
    launch_was_ready = product_state()->game.launch.ready;
    record.bridge = bridge;
    record.console = &console;
    record.files = reinterpret_cast<FileService*>(&files_word);
    record.high_scores = &scores;
    record.table_blob = exe.data();
    record.table_blob_size = exe.size();
    record.image_value = 0x1234ABCDu;
    record.save_key = key;
    record.save_key_length = sizeof key;
    record.game_argc = 1;
    record.game_argv = argv;
    record.window_focused = 1;
    record.input_first_limit = 3;
    record.input_second_limit = 7;
    record.audio = &audio_word;
  }
  // The product's state lives on for the other tests: what a refused start set goes back.
  void TearDown() override {
    ProductGame* g = &product_state()->game;
    if (g->bridge.host == bridge) g->bridge.host = nullptr;
    if (!launch_was_ready && g->launch.ready) {
      EXPECT_EQ(game_launch_destroy(&g->launch), 0);
    }
  }
};

}  // namespace

TEST_F(ProductGameStart, TheConfigurationComesFromTheRecordAndTheProductsObjects) {
  ProductGame* g = &product_state()->game;
  GameModuleStartConfig c;
  memset(&c, 0x5A, sizeof c);
  ASSERT_EQ(product_game_start_config(g, &record, &c), 0);
  EXPECT_EQ(c.module, &g->module);
  EXPECT_EQ(c.links, &g->links);
  EXPECT_EQ(c.bridge, &g->bridge);
  EXPECT_EQ(c.launch, &g->launch);
  EXPECT_EQ(c.console, &console);
  EXPECT_EQ(c.file_service, record.files);
  EXPECT_EQ(c.high_scores, &scores);
  EXPECT_EQ(c.image, exe.data());
  EXPECT_EQ(c.image_size, exe.size());
  EXPECT_EQ(c.key_word, 0x1234ABCDu);
  EXPECT_EQ(c.save_key, key);
  EXPECT_EQ(c.save_key_length, 16u);
  EXPECT_EQ(c.console_key, nullptr);
  EXPECT_EQ(c.console_key_length, 0u);
  EXPECT_EQ(c.argument_count, 1);
  EXPECT_EQ(c.arguments[0], arg0);
  EXPECT_EQ(c.identity, nullptr);
  // The bridge's input opens with the window's focus and the record's two limits.
  EXPECT_EQ(c.title_parameters[0], 1u);
  EXPECT_EQ(c.title_parameters[1], 3u);
  EXPECT_EQ(c.title_parameters[2], 7u);
  // The product's own objects, so that the start's completeness check holds.
  EXPECT_NE(c.render, nullptr);
  // The synchronous reads of the start (the script master table, the fonts, the sound
  // configuration) refuse a priority outside 1..255.
  ASSERT_NE(c.read_priority, nullptr);
  EXPECT_GE(*c.read_priority, 1);
  EXPECT_LE(*c.read_priority, 255);
  EXPECT_NE(c.options, nullptr);
  EXPECT_NE(c.session, nullptr);
  EXPECT_NE(c.animation, nullptr);
  EXPECT_NE(c.light_table, nullptr);
  EXPECT_NE(c.sound.system, nullptr);
  EXPECT_NE(c.sound.world, nullptr);
  // The sound system's start refuses (22) without the hook table, generator and DSP
  // settings, so the three further sound objects come from the module and the record.
  EXPECT_EQ(c.sound.others[0], &g->module);
  EXPECT_EQ(c.sound.others[1], &g->random);
  EXPECT_EQ(c.sound.others[2], &audio_word);
  // The location table is the one the table block holds, the map graphics' name record.
  LocationTable expected;
  ASSERT_EQ(location_table_read(&expected, exe.data(), exe.size()), 0);
  ASSERT_NE(c.locations, nullptr);
  EXPECT_EQ(memcmp(c.locations, &expected, sizeof expected), 0);
}

TEST_F(ProductGameStart, AnIncompleteRecordOrABrokenTableBlockIsRefusedBeforeTheStart) {
  ProductGame* g = &product_state()->game;
  struct Case {
    const char* name;
    void (*edit)(GameStartRecord* r);
  };
  const Case cases[] = {
      {"no bridge", [](GameStartRecord* r) { r->bridge = nullptr; }},
      {"no console", [](GameStartRecord* r) { r->console = nullptr; }},
      {"no files", [](GameStartRecord* r) { r->files = nullptr; }},
      {"no high scores", [](GameStartRecord* r) { r->high_scores = nullptr; }},
      {"no table block", [](GameStartRecord* r) { r->table_blob = nullptr; }},
      {"empty table block", [](GameStartRecord* r) { r->table_blob_size = 0; }},
  };
  for (const Case& k : cases) {
    GameStartRecord r = record;
    k.edit(&r);
    GameModuleStartConfig c{};
    EXPECT_EQ(product_game_start_config(g, &r, &c), ZARN_EINVAL) << k.name;
    EXPECT_EQ(c.module, nullptr) << k.name;
  }
  // A table block cut before its location table: the reader's own code, nothing filled.
  std::vector<uint8_t> cut(exe.begin(), exe.begin() + 64);
  GameStartRecord r = record;
  r.table_blob = cut.data();
  r.table_blob_size = cut.size();
  GameModuleStartConfig c{};
  EXPECT_NE(product_game_start_config(g, &r, &c), 0);
  EXPECT_EQ(c.module, nullptr);
  EXPECT_EQ(product_game_start_config(nullptr, &record, &c), ZARN_EINVAL);
  EXPECT_EQ(product_game_start_config(g, nullptr, &c), ZARN_EINVAL);
}

// The start itself refuses a key word of 0 or all ones (22) without beginning: nothing to
// retire afterwards.
TEST_F(ProductGameStart, TheStartRefusesABadKeyWordWithoutBeginning) {
  ProductState* p = product_state();
  const GameOps* ops = p->engine.game;
  for (uint32_t word : {0u, 0xFFFFFFFFu}) {
    record.image_value = word;
    EXPECT_EQ(product_game_start(&p->game, &record), ZARN_EINVAL) << word;
    EXPECT_EQ(p->game.start.started, 0u) << word;
    EXPECT_EQ(ops->game_module_retire(ops->context), 0) << word;
  }
  // Before anything else the start is handed the loop's worker and a ready launch.
  EXPECT_EQ(p->game.launch.ready, 1u);
  EXPECT_EQ(p->game.bridge.host, bridge);
  EXPECT_EQ(product_game_start(nullptr, &record), ZARN_EINVAL);
  EXPECT_EQ(product_game_start(&p->game, nullptr), ZARN_EINVAL);
}

namespace {

int g_open_answer = 0;
int g_close_answer = 0;
GameRenderer* const kRenderer = reinterpret_cast<GameRenderer*>(0x7E10);
DrawContext* const kDraw = reinterpret_cast<DrawContext*>(0x7E20);

int open_stub(void*, ModuleLinks*, GameRenderer** renderer, DrawContext** draw) {
  if (g_open_answer) return g_open_answer;
  *renderer = kRenderer;
  *draw = kDraw;
  return 0;
}
int close_stub(void*, ModuleLinks*) { return g_close_answer; }

}  // namespace

// The launch draws its start-up images in the render record's context and checks its owner:
// the record holds what the render module's open gave until its close succeeds.
TEST_F(ProductGameStart, TheRenderRecordHoldsTheOpenRenderModuleUntilItsClose) {
  ProductState* p = product_state();
  ProductGame* g = &p->game;
  GameModuleStartConfig c{};
  ASSERT_EQ(product_game_start_config(g, &record, &c), 0);
  ASSERT_EQ(c.render, product_game_render_record());
  int context_word = 0;
  GameGraphicsOps t{};
  t.context = &context_word;
  t.render_module_open = open_stub;
  t.render_module_close = close_stub;
  product_game_render_fill(&t);
  product_game_render_fill(&t);  // a second fill keeps the first's entries
  ModuleLinks links{};
  links.host = reinterpret_cast<HostContext*>(0x7E30);
  GameRenderer* renderer = nullptr;
  DrawContext* draw = nullptr;
  g_open_answer = 16;
  EXPECT_EQ(t.render_module_open(t.context, &links, &renderer, &draw), 16);
  EXPECT_EQ(c.render->renderer, nullptr);
  EXPECT_EQ(c.render->owner, nullptr);
  g_open_answer = 0;
  ASSERT_EQ(t.render_module_open(t.context, &links, &renderer, &draw), 0);
  EXPECT_EQ(renderer, kRenderer);
  EXPECT_EQ(c.render->owner, links.host);
  EXPECT_EQ(c.render->renderer, kRenderer);
  EXPECT_EQ(c.render->context, reinterpret_cast<RendererContext*>(kDraw));
  // A close that is refused keeps the record: the launch must not go while it holds one.
  g_close_answer = 11;
  EXPECT_EQ(t.render_module_close(t.context, &links), 11);
  EXPECT_EQ(c.render->renderer, kRenderer);
  g_close_answer = 0;
  EXPECT_EQ(t.render_module_close(t.context, &links), 0);
  EXPECT_EQ(c.render->renderer, nullptr);
  EXPECT_EQ(c.render->context, nullptr);
  EXPECT_EQ(c.render->owner, nullptr);
  // The product's own table goes back over the real render module.
  GameGraphicsOps real{};
  gfx_fill_game_render_module(&real, &p->gfx_engine);
  product_game_render_fill(&real);
}
