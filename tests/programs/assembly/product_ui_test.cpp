// The UI's entries through the landed callers: the boot service's fonts and language
// stages, the save job's language apply, the game data's player-name default and the
// gameplay tick's start-gate notice, over a real game-data service and file service.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "files/boot/boot_neighbours.h"
#include "files/boot/boot_service.h"
#include "files/file_service.h"
#include "files/font_renderer.h"
#include "files/font_set.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/game_module_link.h"
#include "files/saves/save_entries.h"
#include "files/saves/save_jobs.h"
#include "files/saves/save_neighbours.h"
#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/game_tick.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "gfx/font/font.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/draw_rig.h"
#include "tests/support/font_builder.h"
#include "tests/support/gamedata_builder.h"
#include "tests/support/loct_builder.h"
#include "tests/support/synthetic_volume.h"
#include "tests/support/ui_screen_doubles.h"
#include "ui/core/ui_manager.h"
#include "ui/text/loc_text.h"

namespace {

// One id shared by the common and overlay tables, so the text that comes back tells which table
// answered. The id after it is in no table.
const uint32_t kGreeting = 0x5000;

XisoInputFile disc_file(const char* path, const std::vector<uint8_t>& bytes) {
  XisoInputFile f;
  f.path = path;
  f.data = bytes;
  return f;
}

// The font builder returns a string while a disc file holds a byte vector, so the bytes are copied
// across.
std::vector<uint8_t> font_file() {
  const std::string bytes = font_build(TestFontShape{});
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A common or overlay table: the greeting, and the player-name format in the common ones.
std::vector<uint8_t> text_table(const std::string& greeting, const char* player_format) {
  LoctBuildShape s;
  s.rows = {{kGreeting, greeting}};
  // Overlay tables pass null here and get no format row, so a player name can only be formatted
  // from a common table.
  if (player_format) s.rows.push_back({name_hash("kT_MEMPlayerName"), player_format});
  s.sentinel = 0xFFFFFFFFu;
  return loct_build(s);
}

// The renderer's font calls, standing in for the graphics' own: plain fonts.
GameFont* font_new(RendererContext*) {
  // Comes from calloc because font_delete gives it back with free; a failed allocation is returned
  // as null, without the init.
  GameFont* f = (GameFont*)calloc(1, sizeof(GameFont));
  if (f) font_init(f);
  return f;
}
void font_delete(RendererContext*, GameFont* font) { free(font); }
// Succeeds for any non-empty bytes without reading them, and the return value mirrors the status,
// so both ways of reporting agree.
bool font_create(RendererContext*, GameFont*, const char*, const uint8_t* bytes, uint64_t size, int32_t* status) {
  *status = bytes && size ? 0 : ZARN_EINVAL;
  return *status == 0;
}
// Nothing is held per font, so a close over these calls is never refused for a texture. The quit
// fonts below are the opposite case.
bool font_destroy(RendererContext*, GameFont*) { return true; }
const FontRendererOps kFonts = {font_new, font_delete, font_create, font_destroy};

// The graphics where the quit cuts the fonts stage short: a build after the first is
// cancelled (105) once its texture is made, and while the host will not release textures
// a font keeps its object, as the graphics keep one. Counted, so a font let go of shows.
struct QuitFonts {
  // Equal made and freed counts at the end mean that no font object was left behind.
  int made = 0;
  int freed = 0;
  int builds = 0;
  bool release_refused = true;
} g_quit;

// Any selector other than -1 counts as a texture still held: quit_font_delete tests only for -1.
const int32_t kHeldTexture = 7;

GameFont* quit_font_new(RendererContext*) {
  GameFont* f = (GameFont*)calloc(1, sizeof(GameFont));
  if (!f) return nullptr;
  font_init(f);
  g_quit.made++;
  return f;
}
// Leaves a font with a held texture allocated and uncounted, so a delete that comes before the
// texture's release shows as a missing count in freed.
void quit_font_delete(RendererContext*, GameFont* font) {
  if (!font || font->selector != -1) return;
  g_quit.freed++;
  free(font);
}
bool quit_font_create(RendererContext*, GameFont* font, const char*, const uint8_t*, uint64_t, int32_t* status) {
  // The selector is set before the outcome is decided, so the cancelled font holds a texture just
  // like the finished one. With builds at 0 the first call succeeds; the second sees 1 and is
  // cancelled.
  font->selector = kHeldTexture;
  *status = g_quit.builds++ == 0 ? 0 : ZARN_ECANCELED;
  return *status == 0;
}
// While refused, the selector stays as it is, which in turn makes quit_font_delete keep the
// object. Once allowed, -1 marks the font as free to delete.
bool quit_font_destroy(RendererContext*, GameFont* font) {
  if (g_quit.release_refused) return false;
  font->selector = -1;
  return true;
}
const FontRendererOps kQuitFonts = {quit_font_new, quit_font_delete, quit_font_create, quit_font_destroy};

// The settings object belongs to the front end: for the load the link answers kind 1.
struct SettingsKindScope {
  // A copy of the link in force, so every entry but settings_kind keeps its behaviour. The copy
  // lives in this object, which must therefore outlast the time it is installed.
  GameModuleLink link = *game_module_link();
  const GameModuleLink* before = nullptr;
  SettingsKindScope() {
    link.settings_kind = [](GameModule*, int32_t* kind) {
      *kind = 1;
      return 1;
    };
    before = game_module_link_install(&link);
  }
  // Puts back the link that the install returned, so scopes have to end in the reverse order of
  // their start.
  ~SettingsKindScope() { game_module_link_install(before); }
};

// A registered game module over a loaded game-data service, with the fonts and the
// English and French tables on its disc, drawing through a renderer this thread owns.
struct UiRig {
  SyntheticVolume media;
  // The raw pointers start null and are filled one by one in start(); the destructor tests each,
  // so a start that stops halfway is still taken down.
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* files = nullptr;
  std::unique_ptr<GameModule> module{new GameModule{}};
  std::unique_ptr<ModuleLinks> links{new ModuleLinks{}};
  std::unique_ptr<EventMode> mode{new EventMode{}};
  std::unique_ptr<GameLoop> loop{new GameLoop{}};
  GameOptions options = {};
  SessionState session = {};
  HighScoreTables high_scores = {};
  LocationTable locations = {};
  // Handed out by address to the game data, the services and the font and text loads, so the rig
  // must stay in place while they are in use.
  int32_t priority = 10;
  GameDataService* service = nullptr;
  DrawRig draw;
  SaveServices saves = {};
  bool registered = false;
  const FontRendererOps* previous_fonts = nullptr;

  // A failed ASSERT in here only leaves this function. Each test therefore checks HasFatalFailure
  // after the call, before it uses the rig.
  void start() {
    ASSERT_EQ(product_assembly_install(), 0);
    previous_fonts = font_renderer_install(&kFonts);
    RewardFileBuilder b;
    uint32_t gold = b.str("Gold");
    b.table(0, {{gold, 0, 0}});
    ASSERT_TRUE(media.open({
        disc_file("data/char/boltxbx.dat", bolt_on_file_build(bolt_on_standard_spec())),
        disc_file("data/be/charDB.dbl", character_database_build(character_standard_names())),
        disc_file("data/be/rwrdxbx.dat", b.finish()),
        disc_file("data/fonts/fefont.ffn", font_file()),
        disc_file("data/fonts/hudfont.ffn", font_file()),
        disc_file("data/locale/cmnamer.loc", text_table("hello", "Player %d")),
        disc_file("data/locale/cmnfren.loc", text_table("bonjour", "Joueur %d")),
        disc_file("data/locale/ovfren.loc", text_table("bonjour course", nullptr)),
    }));
    // Each step feeds the next: the actor goes into the host context, and the context with the
    // disc's filesystem into the file service that the game data then loads through.
    int error = 0;
    ASSERT_TRUE(native_actor_create(&actor, &error));
    host_context_init(&context, actor);
    FileStatus status;
    ASSERT_TRUE(file_service_create(&files, media.filesystem, &context, &status));
    module->created = 1;
    module->event_mode = mode.get();
    mode->setup_present = 1;
    ASSERT_EQ(game_data_create(&service, files, &priority, module.get(), &options, &session, &high_scores,
                               &locations, &error),
              1);
    {
      // The braces end the scope right after the load, so the tests themselves run with the
      // ordinary link back in place.
      SettingsKindScope settings;
      ASSERT_EQ(game_data_ensure_loaded(service, &error), 1) << error;
    }
    loop->neighbours = &product_state()->game.neighbours;
    module->host = &context;
    module->links = links.get();
    links->loop = loop.get();
    links->services.module = module.get();
    links->services.game_data = service;
    links->services.file_service = files;
    links->services.read_priority = &priority;
    links->services.draw_context = draw.d;
    links->services.renderer = draw.renderer();
    // Makes the calling thread the renderer's owner, so the test has to go on using the rig from
    // this thread.
    draw.renderer()->owner = platform_thread_identity();
    ASSERT_EQ(game_module_register(module.get()), 0);
    // Set only once the registration succeeded; the destructor unregisters on this flag and not on
    // the module's existence.
    registered = true;
    saves.game_data = service;
    saves.file_service = files;
  }
  // Gives the service's own options object, not a copy: what a test writes through it is what the
  // language apply and the save record read. It is null, with the test marked failed, if the
  // service refuses.
  GameOptions* held() {
    GameOptions* o = nullptr;
    int error = 0;
    EXPECT_EQ(game_data_get_options(service, &o, &error), 1);
    return o;
  }
  // A failed lookup comes back as a marked string with the error in it, so a text comparison fails
  // and shows the cause in one message.
  std::string text(uint32_t id) {
    const uint16_t* t = nullptr;
    int error = 0;
    if (!game_module_link()->loct_lookup(links->services.texts, id, &t, &error)) {
      return "<fail " + std::to_string(error) + ">";
    }
    return loct_text(t);
  }
  // Takes things down against the order of start(): texts, fonts and game data go while the file
  // service still runs, then the module, then the file service, and the actor last of the three.
  ~UiRig() {
    int error = 0;
    if (LocTextSet* texts = links->services.texts) {
      int32_t e = 0;
      // The tables are unloaded through the file service before the set itself is freed; free
      // alone would drop the pointers to them.
      EXPECT_EQ(loct_unload_all(texts, files, &e), 1) << e;
      free(texts);
      links->services.texts = nullptr;
    }
    if (links->services.fonts) {
      int out = 0;
      EXPECT_EQ(module_fonts_close(links.get(), &out), 0);
    }
    if (service) {
      EXPECT_EQ(game_data_destroy(&service, &error), 1) << error;
    }
    event_mode_storage_release(mode.get());
    if (registered) {
      // The module lets go of its links before it is unregistered.
      module->links = nullptr;
      EXPECT_EQ(game_module_unregister(module.get()), 0);
    }
    FileStatus status;
    if (files) {
      EXPECT_TRUE(file_service_destroy(&files, &status));
    }
    if (actor) {
      EXPECT_TRUE(native_actor_destroy(&actor, &error));
    }
    // Comes after module_fonts_close, because the fonts must be destroyed by the same calls that
    // made them. It is null when start() ended before the install.
    if (previous_fonts) font_renderer_install(previous_fonts);
  }
};

// Runs the two boot stages in their order over one set of services, then checks what keeps the
// fonts from being closed.
TEST(ProductUi, TheBootsFontsAndLanguageStagesLoadBothFontsAndTheCommonTable) {
  UiRig rig;
  rig.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // Written straight into the held options, so the language stage finds it there. Bit 22 set comes
  // out as language 1.
  rig.held()->words[0] = 1u << 22;  // French
  const BootNeighbours* n = boot_neighbours();
  int32_t error = 0;
  // The "fonts" stage.
  ASSERT_EQ(n->module_fonts_start(n->context, &rig.links->services, &error), 1) << error;
  FontSet* fonts = rig.links->services.fonts;
  ASSERT_NE(fonts, nullptr);
  EXPECT_EQ(fonts->count, 2u);
  EXPECT_NE(fonts->entries[0].loaded, nullptr);
  EXPECT_NE(fonts->entries[1].loaded, nullptr);
  EXPECT_EQ(fonts->entries[1].hash, name_hash("hudfont"));
  // The "language" stage makes the set and loads the options' language.
  ASSERT_EQ(rig.links->services.texts, nullptr);
  ASSERT_EQ(game_options_apply_language(&rig.links->services, &error), 1) << error;
  LocTextSet* texts = rig.links->services.texts;
  ASSERT_NE(texts, nullptr);
  // The language also picks the table slot: group * 4 + language, so the common group 0 in French
  // is slot 0 * 4 + 1 = 1.
  EXPECT_EQ(texts->language, 1);
  ASSERT_NE(texts->tables[1], nullptr);
  EXPECT_EQ(texts->tables[1]->loaded, 1u);
  EXPECT_EQ(rig.text(kGreeting), "bonjour");
  // An id without a row is not an error: the lookup succeeds and gives a single blank.
  EXPECT_EQ(rig.text(kGreeting + 1), " ");
  // The fonts stay while the gameplay has its UI manager.
  const GameUiOps* ui = product_state()->game.neighbours.ui;
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext{}};
  UiManager manager;
  ui_manager_init(&manager);
  gameplay->ui_manager = &manager;
  EXPECT_EQ(ui->gameplay_ui_exists(ui->context, gameplay.get()), 1);
  // The close looks at the UI through the module's gameplay, so the manager only counts once the
  // gameplay is hung on the module.
  rig.module->gameplay_context = gameplay.get();
  int out = 0;
  // Refused with the set left whole, so the same close can be called again later.
  EXPECT_EQ(module_fonts_close(rig.links.get(), &out), ZARN_EBUSY);
  // The gameplay stays attached; dropping its manager alone is enough to let the fonts go.
  gameplay->ui_manager = nullptr;
  EXPECT_EQ(ui->gameplay_ui_exists(ui->context, gameplay.get()), 0);
  EXPECT_EQ(module_fonts_close(rig.links.get(), &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(rig.links->services.fonts, nullptr);
  // The gameplay is declared after the rig and so destroyed before it. The module must not still
  // point at it when the rig's destructor closes things.
  rig.module->gameplay_context = nullptr;
}

// Covers a load that fails partway: the fonts already made stay in the set until a close is able
// to release them all.
TEST(ProductUi, AFontsStageTheQuitCutShortLeavesNoFontBehind) {
  UiRig rig;
  rig.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // Whatever fails, the textures are let go of and the set closed before the rig ends.
  struct Scope {
    UiRig* rig;
    const FontRendererOps* before;
    // Declared after the rig, so it runs first. Releases are allowed before the close, as a
    // refused one would keep the set, and the rig's plain fonts return only when the quit fonts
    // are gone.
    ~Scope() {
      g_quit.release_refused = false;
      int out = 0;
      if (rig->links->services.fonts) module_fonts_close(rig->links.get(), &out);
      font_renderer_install(before);
    }
  };
  // The counters are global, so they start afresh here rather than from an earlier run of the
  // test.
  g_quit = QuitFonts();
  // The install returns the rig's own font calls, which the scope keeps as those to put back.
  Scope scope{&rig, font_renderer_install(&kQuitFonts)};
  const BootNeighbours* n = boot_neighbours();
  int32_t error = 0;
  // The first font builds and the second is cancelled, so the stage fails with the second one's
  // error although both objects exist.
  EXPECT_EQ(n->module_fonts_start(n->context, &rig.links->services, &error), 0);
  EXPECT_EQ(error, ZARN_ECANCELED);
  ASSERT_NE(rig.links->services.fonts, nullptr);
  EXPECT_EQ(g_quit.made, 2);
  // The retirement's close while the textures are held keeps the set for the next one.
  int out = 1;
  // The out value starts at 1 so that the 0 checked next must have been written by the refused
  // call.
  EXPECT_EQ(module_fonts_close(rig.links.get(), &out), ZARN_EBUSY);
  EXPECT_EQ(out, 0);
  EXPECT_NE(rig.links->services.fonts, nullptr);
  EXPECT_EQ(g_quit.freed, 0);
  g_quit.release_refused = false;
  // The retry finds both selectors releasable, which lets the two deletes go through: made 2,
  // freed 2.
  EXPECT_EQ(module_fonts_close(rig.links.get(), &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(rig.links->services.fonts, nullptr);
  EXPECT_EQ(g_quit.freed, 2) << "every font made is freed";
}

// Follows a language from a saved record through the apply job to the texts that the module shows.
TEST(ProductUi, ASavedLanguageSwitchesTheModulesTexts) {
  UiRig rig;
  rig.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // The module's English common table, loaded the way the module start loads it.
  int ready = 0;
  ASSERT_EQ(module_texts_load(rig.links.get(), 0, &ready), 0);
  ASSERT_EQ(ready, 1);
  EXPECT_EQ(rig.text(kGreeting), "hello");
  // The save services can only take the set now: it does not exist until the load above has made
  // it.
  rig.saves.texts = rig.links->services.texts;
  // A settings record whose options say French, applied by the save job.
  GameOptions* o = rig.held();
  // French is set just long enough to build the record, then cleared below. The switch can then
  // only come from the record, not from options that already said French.
  o->words[0] = 1u << 22;
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  int error = 0;
  ASSERT_EQ(save_options_build_owner(rig.service, &data, &length, &error), 1) << error;
  // An own copy, so the record no longer depends on the pointer that the service handed out.
  std::vector<uint8_t> record(data, data + length);
  o->words[0] = 0;
  SaveIoResult result = {};
  // Describes a read that went well: a valid signature of the expected size and as many data bytes
  // as the record has.
  result.signature_present = 1;
  result.signature_valid = 1;
  result.signature_bytes = SAVE_SIGNATURE_SIZE;
  result.data_bytes = record.size();
  SaveLoadApplyJob job = {};
  ASSERT_EQ(save_load_apply_begin(&job, &rig.saves, SAVE_APPLY_OPTIONS, 0, record.data(), record.size(), &result,
                                  &error),
            1)
      << error;
  // Steps the job until phase 4, with a limit of 8 steps so that a job that never gets there ends
  // in the outcome check and not in a hang.
  for (int i = 0; i < 8 && job.phase != 4; ++i) ASSERT_EQ(save_load_apply_step(&job, &error), 1) << error;
  EXPECT_EQ(job.outcome, SAVE_OUTCOME_APPLIED);
  LocTextSet* texts = rig.links->services.texts;
  EXPECT_EQ(texts->language, 1);
  // The switch replaces the old language: the English table's slot 0 is empty again, not kept
  // beside slot 1.
  EXPECT_EQ(texts->tables[0], nullptr);
  EXPECT_EQ(rig.text(kGreeting), "bonjour");
  EXPECT_EQ(save_load_apply_reset(&job), 0);
}

TEST(ProductUi, ThePlayerNameDefaultIsTheModulesText) {
  UiRig rig;
  rig.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  int ready = 0;
  ASSERT_EQ(module_texts_load(rig.links.get(), 0, &ready), 0);
  char name[12] = "";
  int error = 0;
  // The player index counts from 0 and the shown number from 1, so index 1 gives "Player 2". That
  // is 8 characters and the terminator, within the 12 of the buffer.
  ASSERT_EQ(game_data_format_player_name(rig.service, rig.links->services.texts, 1, name, sizeof name, &error), 1)
      << error;
  EXPECT_STREQ(name, "Player 2");
  // Without its row the default falls to the blank and fails the format check.
  int32_t e = 0;
  // Slot 0 is the English common table, the only one loaded here, so its format row goes with it.
  ASSERT_EQ(loct_table_unload(rig.links->services.texts, 0, rig.files, &e), 1);
  EXPECT_EQ(rig.text(name_hash("kT_MEMPlayerName")), " ");
}

TEST(ProductUi, TheTextEntriesRefuseWhatTheyCannotHold) {
  UiRig rig;
  rig.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const GameUiOps* ui = product_state()->game.neighbours.ui;
  LocTextSet* set = nullptr;
  ASSERT_EQ(ui->loct_set_create(ui->context, &set), 0);
  ASSERT_NE(set, nullptr);
  // An occupied pointer is refused instead of overwritten, which would lose the first set. A null
  // place to store it is a separate error.
  EXPECT_EQ(ui->loct_set_create(ui->context, &set), ZARN_EBUSY);
  EXPECT_EQ(ui->loct_set_create(ui->context, nullptr), ZARN_EINVAL);
  int status = 0;
  // The groups used here run up to 3, the overlay. Group 4 is turned down with the return value 0
  // and the reason in status.
  EXPECT_EQ(ui->loct_set_load(ui->context, set, 4, rig.files, &rig.priority, &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL);
  set->language = 1;
  // Group 3 in language 1 is slot 3 * 4 + 1 = 13, filled from the French overlay file.
  EXPECT_EQ(ui->loct_set_load(ui->context, set, 3, rig.files, &rig.priority, &status), 1) << status;
  EXPECT_NE(set->tables[13], nullptr) << "the overlay table of the set's language";
  set->language = 6;
  // Language 6 is accepted with only English and French common files on the disc, whereas language
  // 2 below fails for want of its own file.
  EXPECT_EQ(ui->loct_set_load(ui->context, set, 0, rig.files, &rig.priority, &status), 1);
  set->language = 2;
  EXPECT_EQ(ui->loct_set_load(ui->context, set, 0, rig.files, &rig.priority, &status), 0);
  EXPECT_NE(status, 0) << "no German common table on the disc";
  int32_t e = 0;
  EXPECT_EQ(loct_unload_all(set, rig.files, &e), 1) << e;
  free(set);
  // The language entry serves the current module's set only.
  const BootNeighbours* n = boot_neighbours();
  // A properly initialised set, so the refusal is about whose set it is and not about its
  // contents.
  LocTextSet stray;
  loct_set_init(&stray);
  EXPECT_EQ(n->module_texts_language(n->context, &stray, 1, &e), 0);
  EXPECT_EQ(e, ZARN_EINVAL);
  // A font set goes into an empty slot only.
  FontSet* fonts = nullptr;
  ASSERT_EQ(ui->font_set_init(ui->context, &fonts, rig.draw.d, rig.files, &rig.priority), 0);
  EXPECT_EQ(ui->font_set_init(ui->context, &fonts, rig.draw.d, rig.files, &rig.priority), ZARN_EBUSY);
  // One step is enough for both fonts with these calls and files.
  EXPECT_EQ(ui->font_set_load_step(ui->context, fonts, &status), 1) << status;
  // Takes the address of the pointer, since it also clears it; the slot could then be filled
  // again.
  ui->font_set_unload(ui->context, &fonts);
  EXPECT_EQ(fonts, nullptr);
}

// Needs no rig: the notice only travels from the gameplay through its neighbours to the manager's
// screens.
TEST(ProductUi, TheStartGateNoticeReachesTheHudScreen) {
  ASSERT_EQ(product_assembly_install(), 0);
  UiManager manager;
  ui_manager_init(&manager);
  ScreenLog log;
  ScreenDouble hud(&manager, "hud", &log);
  // The notice looks the screen up by this hash, not by the name given to the double.
  hud.base.identity = name_hash("hud");
  hud.base.flags = UI_SCREEN_ACTIVE | UI_SCREEN_SIDE | UI_SCREEN_DRAWN;
  ASSERT_EQ(ui_side_append(&manager, hud.screen()), 0);
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext{}};
  gameplay->neighbours = gameplay_neighbours();
  gameplay->ui_manager = &manager;
  StepResult out = {};
  EXPECT_EQ(hud_start_gate_notify(gameplay.get(), &out), 0);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"hud.22:6"}));
  EXPECT_EQ(hud.last_command, 6u);
  EXPECT_EQ(out.done, 1);
  // The screen's error comes back; without a "hud" screen there is nothing to tell.
  hud.command_error = ZARN_ERANGE;
  // The error goes both ways, as the return value and in the step result.
  EXPECT_EQ(hud_start_gate_notify(gameplay.get(), &out), ZARN_ERANGE);
  EXPECT_EQ(out.error, ZARN_ERANGE);
  // With another identity nothing answers to "hud". The notice treats that as done and returns 0,
  // while the plain message below it reports ZARN_ENOENT.
  hud.base.identity = 1;
  EXPECT_EQ(hud_start_gate_notify(gameplay.get(), &out), 0);
  const GameplayNeighbourOps* ops = gameplay_neighbours()->ops;
  EXPECT_EQ(ops->ui_screen_message(ops->context, gameplay.get(), name_hash("hud"), 6), ZARN_ENOENT);
  // Sent to the new identity 1, the message arrives, as last_command 4 shows; the error is the one
  // the screen was told to give above.
  EXPECT_EQ(ops->ui_screen_message(ops->context, gameplay.get(), 1, 4), ZARN_ERANGE);
  EXPECT_EQ(hud.last_command, 4u);
  // The manager's list still points at the double, so it is taken out before either leaves scope.
  ui_screen_unlink(hud.screen());
}

// The course load's overlay texts go into the module's own set, in its language; a table the
// disc lacks fails the state with the table's error.
TEST(ProductUi, TheCourseLoadsOverlayTextsAreTheModuleSetsLanguage) {
  UiRig rig;
  rig.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const CourseOps* ops = course_ops();
  // Zeroed memory, so the module pointer starts null, which is what the first refusal needs. It is
  // given back with free at the end.
  GameplayContext* g = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  ASSERT_NE(g, nullptr);
  std::unique_ptr<CourseLoader> loader{new CourseLoader()};
  loader->link.context = g;
  EXPECT_EQ(ops->overlay_load(ops->context, loader.get()), ZARN_EINVAL) << "a context without module";
  g->module = rig.module.get();
  EXPECT_EQ(ops->overlay_load(ops->context, loader.get()), ZARN_ENODATA) << "no text set yet";
  int ready = 0;
  // Makes the module's set, which the overlay load expects to find and does not make itself.
  ASSERT_EQ(module_texts_prepare(rig.links.get(), &ready), 0);
  LocTextSet* texts = rig.links->services.texts;
  ASSERT_NE(texts, nullptr);
  const int english = ops->overlay_load(ops->context, loader.get());
  EXPECT_NE(english, 0) << "the disc has no English overlay table";
  // The error must be the missing file's own, and not the answer of an entry that does nothing.
  EXPECT_NE(english, ZARN_ENOTSUP);
  int32_t e = 0;
  // Empties the set before the language changes, so only the overlay loaded next can answer the
  // greeting lookup.
  ASSERT_EQ(loct_unload_all(texts, rig.files, &e), 1) << e;
  texts->language = 1;
  EXPECT_EQ(ops->overlay_load(ops->context, loader.get()), 0);
  // The overlay group's slot for language 1, by the same group * 4 + language rule.
  EXPECT_NE(texts->tables[LOCT_GROUP_OVERLAY * 4 + 1], nullptr);
  EXPECT_EQ(rig.text(kGreeting), "bonjour course");
  free(g);
}

}  // namespace
