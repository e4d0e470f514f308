/*
 * Exercises the loading pages through the calls a host makes: bind a LoadingUi, attach or load
 * layouts, create a page into an empty slot, open it on the manager's stack, then drive its
 * handlers. Two rigs hold the shared state: ScreensRig serves page creation, hints and file
 * loading, and MatchRig adds the game module, profile, session and texts that the match and
 * statistics pages read. Small builders produce layout files in memory, so element names and
 * starting visibility are fixed by the tests. Failures are checked as a false or zero result
 * together with an exact code, mostly by spoiling one fact in an otherwise working rig.
 */
#include "ui/shell/loading_page_screens.h"

#include <gtest/gtest.h>

#include <vector>

#include "files/boot/boot_neighbours.h"
#include "game/loop/game_loop.h"
#include "host/common/name_hash.h"
#include "gfx/draw/texture_slot_table.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/lui_builder.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/ui_draw_rig.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_layout.h"
#include "ui/shell/loading_pages.h"

namespace {

// Narrows each 16-bit character to one byte, so it is only meaningful for plain ASCII text. A
// label whose text pointer is null reads as an empty string. The cast is unchecked: the caller
// must pass a label element.
std::string label_text(UiElement* e) {
  UiLabel* l = (UiLabel*)e;
  std::string out;
  for (const uint16_t* p = l->text; p && *p; ++p) out.push_back((char)*p);
  return out;
}

// A LoadingUi bound to a shell of stand-in links whose manager holds a built layout file,
// as loading_ui_load leaves it.
struct ScreensRig {
  int32_t priority = 10;
  // Only the address matters: it gives the service links a non-null value without a real object
  // behind them. Tests that read files or create textures must replace file_service and
  // draw_context before loading.
  int fake = 0;
  ModuleServices services = {};
  ShellContext shell = {};
  GameLoop loop = {};
  UiTextStyle style = {};
  LoadingPageFacts facts = {};
  LoadingUi ui = {};
  // Kept as a member so that the bytes handed to the manager outlive the attachment. Members are
  // destroyed after the destructor body, which has detached the layouts by then.
  lui::Bytes file;
  int32_t selectors[2] = {5, -1};
  uint8_t hint_counter = 0;

  ScreensRig() {
    services.file_service = reinterpret_cast<FileService*>(&fake);
    services.draw_context = reinterpret_cast<DrawContext*>(&fake);
    services.read_priority = &priority;
    services.module = reinterpret_cast<GameModule*>(&fake);
    shell.services = &services;
    shell.loop = &loop;
    shell.ui_data = &fake;
    style.break_char = '|';
    facts.style = &style;
  }
  ~ScreensRig() {
    // Releases from the head until the stack is empty. A refused release that leaves the same head
    // ends the loop, because trying again would spin forever; if the head changed, the loop goes
    // on with the new one.
    while (UiScreen* s = ui.manager.stack_first) {
      if (!ui_screen_release(s) && ui.manager.stack_first == s) break;
    }
    ui_manager_detach_layouts(&ui.manager);
  }
  // Goes through the real init and then sets by hand the fields a finished load would leave, so
  // pages can be created without reading files. False means that init refused or that the layout
  // bytes did not attach.
  bool bind(uint32_t kind) {
    int err = 0;
    if (!loading_ui_init(&ui, &shell, &facts, &err)) return false;
    ui.kind = kind;
    ui.loaded = 1;
    ui.manager.text_style = &style;
    ui.manager.resources = &ui.loader;  // as the loader's open leaves it
    std::vector<lui::Layout> layouts;
    // All five layouts are attached whatever the kind, and each holds the same four elements. A
    // creator refused for the wrong kind therefore cannot be failing because its layout is absent.
    for (const char* name : {"101QPMPHints", "117loadinlodge", "118loadoutlodge", "99QPEvent", "100QPStat"}) {
      std::vector<lui::Bytes> nodes = {lui::node(23, LOADING_PERCENT_ELEMENT, 0x200, uirig::label_data()),
                                       lui::node(23, name_hash("hint title"), 0x200, uirig::label_data(3)),
                                       lui::node(23, name_hash("hint body"), 0x200, uirig::label_data(4)),
                                       lui::node(17, name_hash("Bitmap0000"), 0x200, uirig::image_data(1))};
      layouts.push_back({name_hash(name), lui::block(lui::node_list(nodes), lui::sequence_table({})), false});
    }
    file = lui::file(layouts);
    return ui_manager_attach_layouts(&ui.manager, file.data(), file.size()) != 0;
  }
};

TEST(LoadingPageScreens, TheHintsPageShowsTheNextHintAndThePercentFollowsTheMeter) {
  // The counter holds the last hint and activation moves it on. From 11 the page shows 13, so 12
  // is passed over; from 14 it shows 15 and the counter wraps to 0; from 0 it shows 1.
  struct Case {
    uint8_t counter;
    uint32_t hint;
    uint8_t next;
  } cases[] = {{11, 13, 13}, {14, 15, 0}, {0, 1, 1}};
  for (const Case& c : cases) {
    ScreensRig r;
    ASSERT_TRUE(r.bind(LOADING_UI_MENU));
    r.hint_counter = c.counter;
    UiScreen* screen = nullptr;
    int err = -1;
    ASSERT_TRUE(loading_hints_page_create(&r.ui, &r.hint_counter, r.selectors, &screen, &err)) << err;
    ASSERT_NE(screen, nullptr);
    // The success values differ between these calls: opening returns 0 when it works, while
    // activation returns 1 and uses code for the reason when it fails.
    EXPECT_EQ(0, ui_screen_open_next(&r.ui.manager, screen));
    uint32_t code = 0;
    ASSERT_EQ(1, screen->handlers->activate(screen, &code)) << code;
    EXPECT_EQ(c.next, r.hint_counter);
    // Valid only while UiScreen sits at the very start of LoadingPageBase, since the cast keeps
    // the address unchanged. The page is looked at after activation, once its elements can be
    // searched.
    LoadingPageBase* base = reinterpret_cast<LoadingPageBase*>(screen);
    ASSERT_NE(base->page, nullptr);
    char title[40];
    snprintf(title, sizeof title, "kT_FEHINTTitle%u", c.hint);
    UiLabel* t = (UiLabel*)ui_page_find_element(&base->page->table, name_hash("hint title"));
    // The title is bound by the hash of a numbered text key, so for hint 13 the expected id is the
    // hash of "kT_FEHINTTitle13". No text table is needed to check it.
    EXPECT_EQ(name_hash(title), t->text_id);
    EXPECT_FALSE(t->base.flags & UI_ELEMENT_TEXT_KEPT);
    UiImage* image = (UiImage*)ui_page_find_element(&base->page->table, name_hash("Bitmap0000"));
    // 5 is selectors[0], which the page puts straight into the image as its texture.
    EXPECT_EQ(5, image->texture);
    EXPECT_EQ(nullptr, image->record);
    // The show step never finishes and rewrites the percent on every pass.
    for (float shown : {99.9f, 100.0f}) {
      r.loop.meter.shown = shown;
      // Seeded with 1 so that reading 0 afterwards proves the handler wrote it; hide_done below is
      // seeded for the same reason.
      int done = 1;
      ASSERT_EQ(1, screen->handlers->show_step(screen, 0, &done, &code));
      EXPECT_EQ(0, done);
    }
    // Read after the second pass, so this is the text for a meter at 100.0.
    EXPECT_EQ("100%", label_text(ui_page_find_element(&base->page->table, LOADING_PERCENT_ELEMENT)));
    int hide_done = 1;
    EXPECT_EQ(1, screen->handlers->hide_step(screen, &hide_done, &code));
    EXPECT_EQ(0, hide_done);
  }
  ScreensRig r;
  ASSERT_TRUE(r.bind(LOADING_UI_MENU));
  // Showing hint 15 stores 0, so 15 is outside what activation leaves in the counter. The creator
  // itself refuses it with 22, before there is a screen to open.
  r.hint_counter = 15;
  UiScreen* screen = nullptr;
  int err = 0;
  EXPECT_FALSE(loading_hints_page_create(&r.ui, &r.hint_counter, r.selectors, &screen, &err));
  EXPECT_EQ(22, err);
}

TEST(LoadingPageScreens, CreatorsKeepToTheirLayoutKindAndAnEmptySlot) {
  ScreensRig race;
  ASSERT_TRUE(race.bind(LOADING_UI_RACE));
  ScreensRig menu;
  ASSERT_TRUE(menu.bind(LOADING_UI_MENU));
  int err = 0;
  // Controller kind 0 belongs to the menu layouts, and kinds 1 and 2 to the race layouts. Kind 3
  // is refused even on the race side, where its neighbours are accepted.
  struct Case {
    LoadingUi* ui;
    uint32_t kind;
    bool ok;
  } controllers[] = {{&menu.ui, 0, true},  {&menu.ui, 1, false}, {&menu.ui, 2, false},
                     {&race.ui, 0, false}, {&race.ui, 1, true},  {&race.ui, 2, true}, {&race.ui, 3, false}};
  for (const Case& c : controllers) {
    UiScreen* screen = nullptr;
    EXPECT_EQ(c.ok, loading_controller_page_create(c.ui, c.kind, &screen, &err)) << c.kind;
    if (!c.ok) {
      EXPECT_EQ(22, err);
      continue;
    }
    EXPECT_EQ(1, ui_screen_release(screen));  // never opened: freed at once
  }
  // Any non-null value makes the slot count as taken, and the address of err is simply one at
  // hand. The kind is right for this ui, so only the occupied slot can cause the refusal.
  UiScreen* taken = reinterpret_cast<UiScreen*>(&err);
  EXPECT_FALSE(loading_controller_page_create(&menu.ui, 0, &taken, &err));
  EXPECT_EQ(22, err);
  UiScreen* screen = nullptr;
  EXPECT_FALSE(loading_stats_page_create(&race.ui, race.selectors, &screen, &err));
  EXPECT_EQ(22, err);
  EXPECT_FALSE(loading_hints_page_create(&race.ui, &race.hint_counter, race.selectors, &screen, &err));
  EXPECT_EQ(22, err);
  // Kind 2 on the race ui was accepted in the table above, which leaves the missing loop as the
  // one difference here.
  race.shell.loop = nullptr;
  EXPECT_FALSE(loading_controller_page_create(&race.ui, 2, &screen, &err));
  EXPECT_EQ(22, err);
  // Reusing the variable works because the refused calls left it null; a pointer written by one of
  // them would make this creation fail as a taken slot.
  ASSERT_TRUE(loading_stats_page_create(&menu.ui, menu.selectors, &screen, &err)) << err;
  // The destroy callback takes only the screen's own token and an unlinked screen.
  EXPECT_EQ(0, loading_page_screen_free(nullptr, screen));
  // The screen was created but never opened, so it is on no stack and the rig's destructor will
  // not meet it again. The pointer is dead after this call.
  EXPECT_EQ(1, loading_page_screen_free(screen, screen));
}

TEST(LoadingPageScreens, InitRefusesABoundUiOrMissingLinks) {
  ScreensRig r;
  int err = 0;
  // Zero initialisation leaves the style pointer null, and that alone is enough for init to refuse
  // the facts.
  LoadingPageFacts no_style = {};
  EXPECT_FALSE(loading_ui_init(&r.ui, &r.shell, &no_style, &err));
  EXPECT_EQ(22, err);
  r.services.read_priority = nullptr;
  EXPECT_FALSE(loading_ui_init(&r.ui, &r.shell, &r.facts, &err));
  EXPECT_EQ(22, err);
  r.services.read_priority = &r.priority;
  // Success here also shows that the two refusals above left the ui unbound. The identical call
  // that follows fails only because the ui is now bound.
  ASSERT_TRUE(loading_ui_init(&r.ui, &r.shell, &r.facts, &err));
  EXPECT_FALSE(loading_ui_init(&r.ui, &r.shell, &r.facts, &err));
  EXPECT_EQ(22, err);
  // The rig's file service is just the address of an int, so an unknown kind has to be turned down
  // before any read is tried.
  EXPECT_FALSE(loading_ui_load(&r.ui, 2, &err));
  EXPECT_EQ(22, err);
}

}  // namespace

namespace {

// One entry gives one texture, which is what the texture count of 1 after the load relies on.
lui::Bytes one_texture() {
  ShpxTestFile f;
  ShpxTestEntry a;
  a.block = shpx_image_block(ShpxTestImage{});
  f.entries = {a};
  return shpx_file(f);
}

// A smaller hints layout than the one in ScreensRig: it has the percent, title and no image node,
// and the activation below still succeeds without the image.
lui::Bytes hints_layout_file() {
  std::vector<lui::Bytes> nodes = {lui::node(23, LOADING_PERCENT_ELEMENT, 0x200, uirig::label_data()),
                                   lui::node(23, name_hash("hint title"), 0x200, uirig::label_data(3))};
  return lui::file({{name_hash("101QPMPHints"), lui::block(lui::node_list(nodes), lui::sequence_table({})), false}},
                   lui::animation_table({}), {{50, 0, 0, 0, 1, 1}});
}

// The menu-bound layouts through the real file service into the recording draw context:
// the page is built and opened, and the unload releases it, the layouts and the textures.
TEST(LoadingUiFiles, LoadsTheMenuLayoutsAndTheUnloadResumesAtTheStepThatWaited) {
  FileServiceRig files({{"data/ui/fl.lui", hints_layout_file()}, {"data/ui/fl_1.xsh", one_texture()}});
  ASSERT_TRUE(files.started);
  DrawRig draw;
  // Declared after the file service and the draw context so that it is destroyed before them. Its
  // destructor may still release screens and layouts, which needs both services alive.
  ScreensRig r;
  r.services.file_service = files.service;
  r.services.draw_context = draw.d;
  int err = -1;
  ASSERT_TRUE(loading_ui_init(&r.ui, &r.shell, &r.facts, &err)) << err;
  ASSERT_TRUE(loading_ui_load(&r.ui, LOADING_UI_MENU, &err)) << err;
  EXPECT_FALSE(loading_ui_load(&r.ui, LOADING_UI_MENU, &err));  // loaded once
  EXPECT_EQ(22, err);
  ASSERT_NE(r.ui.manager.layout_data, nullptr);
  ASSERT_EQ(1u, r.ui.loader.texture_count);
  // Remembered now because the same slot is inspected again after the unload, when the loader's
  // own list can no longer be relied on.
  int32_t texture = r.ui.loader.textures[0];
  UiScreen* screen = nullptr;
  r.hint_counter = 3;
  ASSERT_TRUE(loading_hints_page_create(&r.ui, &r.hint_counter, r.selectors, &screen, &err)) << err;
  ASSERT_EQ(0, ui_screen_open_next(&r.ui.manager, screen));
  uint32_t code = 0;
  ASSERT_EQ(1, screen->handlers->activate(screen, &code)) << code;
  EXPECT_EQ(4, r.hint_counter);
  // A busy screen owns the manager: nothing is unloaded yet.
  r.ui.manager.busy = screen;
  EXPECT_FALSE(loading_ui_unload(&r.ui, &err));
  EXPECT_EQ(16, err);
  // Step 0 with the layout data still present shows that the busy check comes before any unloading
  // work, so the refused call changed nothing that has to be resumed.
  EXPECT_EQ(0u, r.ui.unload_step);
  EXPECT_NE(nullptr, r.ui.loader.lui.data);
  r.ui.manager.busy = nullptr;
  // A reader on the layout texture holds the destroy step: 16, and the next call resumes.
  TextureSlot* slot = draw.d->textures.slots[texture];
  ASSERT_NE(slot, nullptr);
  slot->readers = 1;
  EXPECT_FALSE(loading_ui_unload(&r.ui, &err));
  EXPECT_EQ(16, err);
  // The step number is the resume point: it has moved from 0 to 1, so the next call continues at
  // the waiting texture instead of repeating what is done.
  EXPECT_EQ(1u, r.ui.unload_step);
  EXPECT_NE(nullptr, r.ui.manager.stack_first);  // the page goes at the last step
  slot->readers = 0;
  ASSERT_TRUE(loading_ui_unload(&r.ui, &err)) << err;
  // A cleared shell is what marks the ui as unbound, and it is the reason the extra unload at the
  // end gets 22 instead of running again.
  EXPECT_EQ(nullptr, r.ui.shell);
  EXPECT_EQ(nullptr, r.ui.manager.stack_first);
  EXPECT_EQ(nullptr, r.ui.manager.layout_data);
  // The slot found occupied before the unload is now empty, so the texture itself was destroyed
  // and not merely dropped from the loader's list.
  EXPECT_EQ(nullptr, draw.d->textures.slots[texture]);
  EXPECT_FALSE(loading_ui_unload(&r.ui, &err));  // unbound
  EXPECT_EQ(22, err);
}

TEST(LoadingUiFiles, AMissingLayoutFileFailsTheLoadAndTheUnloadStillRuns) {
  FileServiceRig files(file_service_one_file());
  ASSERT_TRUE(files.started);
  DrawRig draw;
  ScreensRig r;
  r.services.file_service = files.service;
  r.services.draw_context = draw.d;
  int err = 0;
  ASSERT_TRUE(loading_ui_init(&r.ui, &r.shell, &r.facts, &err));
  EXPECT_FALSE(loading_ui_load(&r.ui, LOADING_UI_RACE, &err));
  EXPECT_NE(0, err);
  // The failure is reported twice, through err and in the ui, and the two must agree. The ui also
  // counts as loaded after a failed load.
  EXPECT_EQ((uint32_t)err, r.ui.error);
  EXPECT_EQ(1u, r.ui.loaded);
  UiScreen* screen = nullptr;
  // Kind 2 is a valid page for the race layouts, so the refusal comes from the absent layout data
  // and not from the kind.
  EXPECT_FALSE(loading_controller_page_create(&r.ui, 2, &screen, &err));  // no layout data
  EXPECT_EQ(22, err);
  // The return value is left unchecked; what counts is that the ui ends up unbound even though its
  // load had failed.
  loading_ui_unload(&r.ui, &err);
  EXPECT_EQ(nullptr, r.ui.shell);
}

}  // namespace

// ---- the match page ---------------------------------------------------------------------

#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "host/platform/thread.h"
#include "tests/support/loct_builder.h"
#include "ui/core/ui_parts.h"
#include "ui/text/loc_text.h"
#include "game/loop/event_publish.h"
#include "ui/shell/front_screen_ops.h"

namespace {

// Builds the two rider panels. The numbering is uneven: level labels count riders from 1 and bars
// from 0, so rider 0 has labels "100" to "106" but bars "00pb" to "06pb", and rider 1 has "200" to
// "206" with "10pb" to "16pb". The level labels start hidden, so a visible one was switched on by
// the page.
std::vector<lui::Bytes> panel_nodes() {
  std::vector<lui::Bytes> nodes = {lui::node(23, LOADING_PERCENT_ELEMENT, 0x200, uirig::label_data())};
  char name[32];
  for (uint32_t n = 0; n < 2; ++n) {
    snprintf(name, sizeof name, "ranking0%u", n);
    nodes.push_back(lui::node(23, name_hash(name), 0x200, uirig::label_data()));
    for (uint32_t i = 0; i < 7; ++i) {
      snprintf(name, sizeof name, "%u0%u", n + 1, i);
      nodes.push_back(lui::node(23, name_hash(name), 0, uirig::label_data()));
      snprintf(name, sizeof name, "%u%upb", n, i);
      nodes.push_back(lui::node(25, name_hash(name), 0x200, lui::Bytes(8, 0)));
    }
    snprintf(name, sizeof name, "%u", n);
    nodes.push_back(lui::node(17, name_hash(name), 0x200, uirig::image_data(1)));
  }
  return nodes;
}

// Every label starts hidden, which lets the test tell what the page chose to show. The map image
// starts with flags 0x200 like the other images.
std::vector<lui::Bytes> quick_nodes() {
  std::vector<lui::Bytes> nodes;
  for (const char* label : {"Location", "rider name", "player rank num", "vert drop percent", "cou leng percent",
                            "et_SS", "et_race", "Title Quick SS", "Title Multi SS", "ec_inter", "ec_beg"}) {
    nodes.push_back(lui::node(23, name_hash(label), 0, uirig::label_data()));  // hidden
  }
  nodes.push_back(lui::node(17, name_hash("map box"), 0x200, uirig::image_data(1)));
  return nodes;
}

std::vector<lui::Bytes> stats_nodes() {
  std::vector<lui::Bytes> nodes = {lui::node(23, name_hash("Time"), 0, uirig::label_data()),
                                   lui::node(23, name_hash("Score"), 0, uirig::label_data())};
  char name[48];
  for (uint32_t k = 1; k <= 2; ++k) {
    // The leading space belongs to the element name in the first three suffixes only, giving "1
    // rank" but "1knockdowns". Names are looked up by hash, so a single space more or less finds
    // nothing.
    for (const char* suffix : {" Player rank numb", " rank", " time", "knockdowns", "wipeouts", "tricks", "handplants",
                               "ubertricks", "ubergrinds"}) {
      snprintf(name, sizeof name, "%u%s", k, suffix);
      nodes.push_back(lui::node(23, name_hash(name), 0x200, uirig::label_data()));
    }
    // Portraits count from 0 while the column labels count from 1, so column 1 goes with image
    // "0".
    snprintf(name, sizeof name, "%u", k - 1);
    nodes.push_back(lui::node(17, name_hash(name), 0x200, uirig::image_data(1)));
  }
  return nodes;
}

std::vector<lui::Bytes> results_nodes() {
  std::vector<lui::Bytes> nodes;
  for (const char* label : {"results_rider", "results_ranking", "results_knockdown", "results_wipeouts",
                            "results_ubertricks", "results_ubergrinds", "results_handplants", "results_best combo",
                            "results_grabtime"}) {
    nodes.push_back(lui::node(23, name_hash(label), 0x200, uirig::label_data()));
  }
  return nodes;
}

// Replaces the game's time formatter with one that exposes the seconds it was given, so a test can
// see rounding done before the call. Returning 0 means success; another value is taken as the
// error code.
int format_time_double(void*, const void*, const void*, float seconds, char* text, uint32_t size) {
  snprintf(text, size, "t%.1f", (double)seconds);
  return 0;
}

// A race-bound LoadingUi over the two match layouts, a game module, a loaded game data
// service with its profile and session, and the texts the pages format.
struct MatchRig {
  int32_t priority = 10;
  int fake = 0;
  ModuleServices services = {};
  ShellContext shell = {};
  GameLoop loop = {};
  UiTextStyle style = {};
  LoadingPageFacts facts = {};
  LoadingUi ui = {};
  GameModule* module = nullptr;
  GameOptions options = {};
  GameDataContext context = {};
  GameDataService data = {};
  ProfileState profile = {};
  SessionState session = {};
  LocTextSet texts = {};
  lui::Bytes file;
  int32_t selectors[2] = {5, 6};
  UiScreen* screen = nullptr;
  EventMode* events = nullptr;
  EventRecord record = {};
  // One byte per section provides a distinct non-null address, which is enough for a section to
  // count as present. A test makes a section missing by setting its pointer to null.
  uint8_t section_bytes[GAME_DATA_SECTIONS] = {};
  // Starts from the unbuilt operations table and replaces just the time formatter. The table is
  // installed globally, so the previous one is kept and put back by the destructor.
  FrontScreenOps front = *front_screen_ops_unbuilt();
  const FrontScreenOps* old_front = nullptr;

  explicit MatchRig(uint32_t kind = LOADING_UI_RACE) {
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    events = static_cast<EventMode*>(calloc(1, sizeof(EventMode)));
    events->setup_record = events->current = &record;
    module->event_mode = events;
    for (uint32_t i = 0; i < GAME_DATA_SECTIONS; ++i) data.sections[i] = &section_bytes[i];
    front.fe_format_time = format_time_double;
    old_front = front_screen_ops_install(&front);
    // Makes the thread running the test the owner of the game data service.
    data.owner = platform_thread_identity();
    data.loaded = 1;
    context.options = &options;
    data.active_context = &context;
    data.profile = &profile;
    data.session = &session;
    // Starts with every position holding the player of the same number and every session port at
    // -1, meaning no rider. The next loop then seats players 0 and 1 with characters 2 and 3.
    for (int i = 0; i < 6; ++i) {
      profile.player_order[i] = i;
      session.players[i].port = -1;
    }
    for (uint32_t i = 0; i < 2; ++i) {
      profile.players[i].port = session.players[i].port = (int32_t)i;
      profile.players[i].character = session.players[i].character = (int8_t)(2 + i);
    }
    // Fills by bytes, so each stored value is 20. The pages count five per level: 20 / 5 = 4, and
    // the average of seven fours is again 4.
    memset(session.loadout, 20, sizeof session.loadout);  // seven values of 20: level 4
    // Character 2 belongs to player 0, so this is the name expected for the first placed rider.
    strcpy(profile.riders[2].name, "Ann");
    services.file_service = reinterpret_cast<FileService*>(&fake);
    services.draw_context = reinterpret_cast<DrawContext*>(&fake);
    services.read_priority = &priority;
    services.module = module;
    services.game_data = &data;
    shell.services = &services;
    shell.loop = &loop;
    shell.ui_data = &fake;
    style.break_char = '|';
    facts.style = &style;
    loct_set_init(&texts);
    LoctBuildShape shape;
    shape.rows = {{name_hash("kT_CMNLvNum"), "%d"},
                  {name_hash("kT_OVRCMNLevelNum"), "Lv %d"},
                  {name_hash("kT_OVRCMNNumberOfFeet"), "%d ft"},
                  {name_hash("kT_Peak2name"), "Peak"}};
    std::vector<uint8_t> bytes = loct_build(shape);
    int32_t e = 0;
    EXPECT_EQ(1, loct_table_load_bytes(&texts, 0, bytes.data(), bytes.size(), &e));
    int err = 0;
    // EXPECT is used throughout because the ASSERT macros return from the function, which a
    // constructor does not allow. A failed step is reported, but construction continues.
    EXPECT_TRUE(loading_ui_init(&ui, &shell, &facts, &err));
    ui.kind = kind;
    ui.loaded = 1;
    ui.manager.text_style = &style;
    ui.manager.texts = &texts;
    ui.manager.resources = &ui.loader;
    // The match page draws on the first two layouts and the statistics page on the last two, one
    // for two riders and one for a single rider. All are attached for either kind.
    std::vector<lui::Layout> layouts = {
        {name_hash("102MPMatch"), lui::block(lui::node_list(panel_nodes()), lui::sequence_table({})), false},
        {name_hash("99QPEvent"), lui::block(lui::node_list(quick_nodes()), lui::sequence_table({})), false},
        {name_hash("103MPStat"), lui::block(lui::node_list(stats_nodes()), lui::sequence_table({})), false},
        {name_hash("100QPStat"), lui::block(lui::node_list(results_nodes()), lui::sequence_table({})), false}};
    file = lui::file(layouts);
    EXPECT_NE(0, ui_manager_attach_layouts(&ui.manager, file.data(), file.size()));
  }
  ~MatchRig() {
    while (UiScreen* s = ui.manager.stack_first) {
      if (!ui_screen_release(s) && ui.manager.stack_first == s) break;
    }
    ui_manager_detach_layouts(&ui.manager);
    int32_t unload = 0;
    loct_table_unload(&texts, 0, nullptr, &unload);
    // Must happen while front still exists, or the global table would point into a destroyed rig.
    // The module and its events are freed last, after the screens that read them.
    front_screen_ops_install(old_front);
    free(events);
    free(module);
  }
  // The statistics page built and activated: 1, or 0 with *code.
  int activate_stats(uint32_t* code) {
    // The statistics creator accepts only a menu-bound ui, so callers build the rig with
    // LOADING_UI_MENU instead of the default. If activation fails, the screen stays on the stack
    // and the destructor releases it.
    int err = 0;
    EXPECT_TRUE(loading_stats_page_create(&ui, selectors, &screen, &err)) << err;
    EXPECT_EQ(0, ui_screen_open_next(&ui.manager, screen));
    return screen->handlers->activate(screen, code);
  }
  // The page built and activated: 1, or 0 with *code.
  int activate(uint32_t* code) {
    int err = 0;
    EXPECT_TRUE(loading_match_page_create(&ui, selectors, &profile, &session, &screen, &err)) << err;
    EXPECT_EQ(0, ui_screen_open_next(&ui.manager, screen));
    return screen->handlers->activate(screen, code);
  }
  // Needs a screen whose page has been built by activation. visible() dereferences the result at
  // once, so the name must exist in the active layout.
  UiElement* find(const char* name) {
    const LoadingPageBase* base = reinterpret_cast<const LoadingPageBase*>(screen);
    return ui_page_find_element(&base->page->table, name_hash(name));
  }
  bool visible(const char* name) { return (find(name)->flags & UI_ELEMENT_VISIBLE) != 0; }
};

TEST(LoadingMatchPage, TheTwoPlayerPanelsShowLevelsBarsAndPortraitsAndAForcedOptionShowsOnes) {
  MatchRig r;
  // The session value selects the page form: 2 fills the two rider panels, while 1 gives the
  // single rider's event page.
  r.module->session = 2;
  r.facts.player_options[1][0] = 2;  // the second placed rider's levels show as 1
  uint32_t code = 0;
  ASSERT_EQ(1, r.activate(&code)) << code;
  EXPECT_EQ("4", label_text(r.find("ranking00")));
  EXPECT_EQ("1", label_text(r.find("ranking01")));
  char name[32];
  for (uint32_t i = 0; i < 7; ++i) {
    snprintf(name, sizeof name, "10%u", i);
    EXPECT_EQ("4", label_text(r.find(name))) << i;
    EXPECT_TRUE(r.visible(name));
    snprintf(name, sizeof name, "20%u", i);
    EXPECT_EQ("1", label_text(r.find(name))) << i;
    snprintf(name, sizeof name, "0%upb", i);
    UiMeter* first = (UiMeter*)r.find(name);
    // Both bars run to 55 and hold five per level: level 4 gives 20, and the forced level 1 gives
    // 5. The option therefore changes the bar as well as the number.
    EXPECT_EQ(55, first->maximum);
    EXPECT_EQ(20, first->value);
    snprintf(name, sizeof name, "1%upb", i);
    UiMeter* second = (UiMeter*)r.find(name);
    EXPECT_EQ(55, second->maximum);
    EXPECT_EQ(5, second->value);
  }
  EXPECT_EQ(5, ((UiImage*)r.find("0"))->texture);
  EXPECT_EQ(6, ((UiImage*)r.find("1"))->texture);
  // A second placed rider at position 3 has no option record.
  const int32_t order[6] = {0, 2, 3, 1, 4, 5};
  memcpy(r.profile.player_order, order, sizeof order);
  EXPECT_EQ(0, loading_rider_panel_fill(r.screen, 1, &code));
  EXPECT_EQ(129u, code);
  // Position 0 is unchanged by the new order, so only the character number 10 can cause this 22.
  r.profile.players[0].character = 10;
  EXPECT_EQ(0, loading_rider_panel_fill(r.screen, 0, &code));
  EXPECT_EQ(22u, code);
}

TEST(LoadingMatchPage, TheQuickEventPageShowsTheCourseEventAndRiderFacts) {
  MatchRig r;
  r.module->session = 1;
  r.module->category = 1;  // SS
  r.module->course_id = 1;
  // Peak 1 is looked up under the key with the number 2, one higher than the stored value. It is
  // joined to the course name with a dash, giving "Peak-North".
  r.module->course_peak[1] = 1;
  r.module->course_difficulty[1] = 1;
  strcpy(r.module->course_display_names[1], "North");
  uint32_t code = 0;
  ASSERT_EQ(1, r.activate(&code)) << code;
  EXPECT_EQ("Peak-North", label_text(r.find("Location")));
  EXPECT_EQ("Ann", label_text(r.find("rider name")));
  EXPECT_EQ("Lv 4", label_text(r.find("player rank num")));
  // Neither distance is set by the test: both follow from course number 1 alone.
  EXPECT_EQ("7755 ft", label_text(r.find("vert drop percent")));
  EXPECT_EQ("11450 ft", label_text(r.find("cou leng percent")));
  for (const char* shown : {"et_SS", "Title Quick SS", "ec_inter"}) EXPECT_TRUE(r.visible(shown)) << shown;
  for (const char* hidden : {"et_race", "Title Multi SS", "ec_beg"}) EXPECT_FALSE(r.visible(hidden)) << hidden;
  EXPECT_EQ(5, ((UiImage*)r.find("map box"))->texture);
  // The page's facts as they go bad, element by element.
  struct Case {
    const char* element;
    void (*spoil)(MatchRig*);
    uint32_t code;
  } cases[] = {
      {"et_race", [](MatchRig* x) { x->module->course_id = 17; }, 129},
      {"map box", [](MatchRig* x) { x->module->course_id = 40; }, 129},
      {"Location", [](MatchRig* x) { x->module->course_peak[1] = 3; }, 129},
      {"rider name", [](MatchRig* x) { x->profile.players[0].character = 10; }, 120},
      {"player rank num", [](MatchRig* x) { x->facts.player_options[0][0] = 2; }, 0},
      {"player rank num", [](MatchRig* x) { x->session.players[0].character = 10; }, 22},
      {"player rank num", [](MatchRig* x) { x->profile.player_order[0] = 6; }, 22},
  };
  for (const Case& c : cases) {
    // A fresh rig for every row keeps one spoiled fact from leaking into the next.
    MatchRig s;
    s.module->session = 1;
    s.module->course_id = 1;
    s.module->course_peak[1] = 1;
    ASSERT_EQ(1, s.activate(&code)) << code;
    c.spoil(&s);
    code = 0;
    const int ok = s.screen->handlers->element_config(s.screen, s.find(c.element), &code);
    EXPECT_EQ(ok, c.code == 0 ? 1 : 0) << c.element;
    EXPECT_EQ(code, c.code) << c.element;
  }
}

// The two riders' results: the rider at result position 0 is local player 1's, the one at
// position 1 local player 0's, each run's record found by its player.
void two_results(MatchRig* r) {
  r->module->session = 2;
  r->module->category = 0;  // a race: times
  r->profile.players[0].flags = 1;  // the winner is local player 1
  // Run records are indexed by player, so the winner's figures go into slot 1 although they appear
  // in the first column. The standings below differ: their slot 0 is the winner's.
  RunResultSession* scores = &r->module->event_results.scores;
  scores->stats[1].wipeouts = 3;
  scores->stats[1].tricks_landed = 12;
  scores->stats[1].handplants = 2;
  scores->stats[1].uber_tricks = 1;
  scores->knockdowns[1] = 4;
  scores->uber_grinds[1] = 5;
  scores->stats[0].tricks_landed = 7;
  r->events->standings.rank[0] = 0;
  r->events->standings.rank[1] = 1;
  r->events->standings.value[0] = 3659;  // 60.98 s
  r->events->standings.value[1] = 4000;
}

TEST(LoadingStatsPage, TheTwoPlayerPageShowsEachRidersRankLevelTimeCountersAndPortrait) {
  MatchRig r(LOADING_UI_MENU);
  two_results(&r);
  // 60 / 5 = 12, and with the six untouched fours the sum is 36; 36 / 7 drops its fraction to give
  // 5. The other rider stays at 4.
  r.session.loadout[1][2][0] = 60;  // the winner rides mode 1: its level from (12 + 6 x 4) / 7
  uint32_t code = 0;
  ASSERT_EQ(1, r.activate_stats(&code)) << code;
  const LoadingPageBase* base = reinterpret_cast<const LoadingPageBase*>(r.screen);
  ASSERT_NE(base->page, nullptr);
  EXPECT_EQ("1", label_text(r.find("1 Player rank numb")));
  EXPECT_EQ("2", label_text(r.find("2 Player rank numb")));
  EXPECT_EQ("Lv 5", label_text(r.find("1 rank")));
  EXPECT_EQ("Lv 4", label_text(r.find("2 rank")));
  // Standings count sixtieths of a second, and the fraction is dropped before formatting: 3659 /
  // 60 gives 60 and 4000 / 60 gives 66. Rounding would have produced 61 and 67.
  EXPECT_EQ("t60.0", label_text(r.find("1 time")));
  EXPECT_EQ("t66.0", label_text(r.find("2 time")));
  EXPECT_TRUE(r.visible("Time"));
  EXPECT_FALSE(r.visible("Score"));
  const struct {
    const char* element;
    const char* text;
  } counters[] = {{"1knockdowns", "4"}, {"1wipeouts", "3"},  {"1tricks", "12"},     {"1handplants", "2"},
                  {"1ubertricks", "1"}, {"1ubergrinds", "5"}, {"2tricks", "7"},     {"2knockdowns", "0"}};
  for (const auto& c : counters) EXPECT_EQ(c.text, label_text(r.find(c.element))) << c.element;
  EXPECT_EQ(5, ((UiImage*)r.find("0"))->texture);
  EXPECT_EQ(6, ((UiImage*)r.find("1"))->texture);

  // Event type 5 is timed too; outside the timed types the word is a score.
  for (int8_t type : {5, 2, 6}) {
    MatchRig other(LOADING_UI_MENU);
    two_results(&other);
    other.module->category = (uint8_t)type;
    ASSERT_EQ(1, other.activate_stats(&code)) << code;
    // The same stored 3659 is read in two ways: divided into seconds for type 5, or printed
    // unchanged as a score for types 2 and 6. Exactly one of the two headings is visible.
    const bool timed = type == 5;
    EXPECT_EQ(timed ? "t60.0" : "3659", label_text(other.find("1 time"))) << (int)type;
    EXPECT_EQ(!timed, other.visible("Score")) << (int)type;
    EXPECT_EQ(timed, other.visible("Time")) << (int)type;
  }
}

TEST(LoadingStatsPage, TheTwoPlayerColumnsFailOnMissingSectionsRecordsAndPositions) {
  struct Case {
    const char* what;
    void (*spoil)(MatchRig*);
    uint32_t code;
  } cases[] = {
      {"section 1", [](MatchRig* x) { x->data.sections[1] = nullptr; }, 120},
      {"section 0", [](MatchRig* x) { x->data.sections[0] = nullptr; }, 120},
      {"section 3", [](MatchRig* x) { x->data.sections[3] = nullptr; }, 120},
      {"section 8", [](MatchRig* x) { x->data.sections[8] = nullptr; }, 120},
      {"a set-up running", [](MatchRig* x) { x->events->lock.setup_running = 1; }, 16},
      {"a stored slot above 5", [](MatchRig* x) { x->profile.player_order[0] = 6; }, 22},
      {"one rider only", [](MatchRig* x) { x->session.players[1].port = -1; }, 120},
      {"second rider at position 2", [](MatchRig* x) {
         // Moves player 1 from position 1 to position 2, with the portless player 2 in between.
         // The rider is still found, but lies outside the two positions that can be used here.
         const int32_t order[6] = {0, 2, 1, 3, 4, 5};
         memcpy(x->profile.player_order, order, sizeof order);
       }, 129},
      {"a character above 9", [](MatchRig* x) { x->profile.players[1].character = 10; }, 22},
      {"a time that does not format", [](MatchRig* x) {
         // The rig's table is already installed at this point, so the expected 132 depends on the
         // table being read through its address at call time. The formatter's code is passed on
         // unchanged.
         x->front.fe_format_time = [](void*, const void*, const void*, float, char*, uint32_t) { return 132; };
       }, 132},
  };
  for (const Case& c : cases) {
    MatchRig r(LOADING_UI_MENU);
    two_results(&r);
    c.spoil(&r);
    uint32_t code = 0;
    EXPECT_EQ(0, r.activate_stats(&code)) << c.what;
    EXPECT_EQ(c.code, code) << c.what;
  }
  // Section 2 is not asked for in a match of two.
  MatchRig r(LOADING_UI_MENU);
  two_results(&r);
  // The counterpart to the failing rows: the same section missing in a single rider's session
  // makes the wipeouts element fail with 120.
  r.data.sections[2] = nullptr;
  uint32_t code = 0;
  EXPECT_EQ(1, r.activate_stats(&code)) << code;
}

TEST(LoadingStatsPage, TheQuickEventResultsShowTheFirstPlacedRidersFacts) {
  MatchRig r(LOADING_UI_MENU);
  r.module->session = 1;
  RunResultSession* scores = &r.module->event_results.scores;
  scores->stats[0].wipeouts = 2;
  scores->stats[0].uber_tricks = 3;
  scores->stats[0].handplants = 9;
  scores->stats[0].best_combo_count = 6;
  // The fraction is dropped, not rounded: 125 seconds is 2 x 60 + 5, so the page shows "02:05".
  scores->stats[0].hold_time_total = 125.9f;  // 2 minutes 5 seconds
  scores->knockdowns[0] = 1;
  scores->uber_grinds[0] = 8;
  uint32_t code = 0;
  ASSERT_EQ(1, r.activate_stats(&code)) << code;
  const struct {
    const char* element;
    const char* text;
  } shown[] = {{"results_rider", "Ann"},        {"results_ranking", "Lv 4"},    {"results_knockdown", "1"},
               {"results_wipeouts", "2"},       {"results_ubertricks", "3"},    {"results_ubergrinds", "8"},
               {"results_handplants", "9"},     {"results_best combo", "6"},    {"results_grabtime", "02:05"}};
  for (const auto& c : shown) EXPECT_EQ(c.text, label_text(r.find(c.element))) << c.element;
  // The element configuration as the facts go bad.
  struct Case {
    const char* element;
    void (*spoil)(MatchRig*);
    uint32_t code;
  } cases[] = {
      {"results_rider", [](MatchRig* x) { x->profile.players[0].character = 10; }, 120},
      {"results_ranking", [](MatchRig* x) { x->profile.players[0].character = 10; }, 22},
      {"results_wipeouts", [](MatchRig* x) { x->data.sections[2] = nullptr; }, 120},
      {"results_grabtime", [](MatchRig* x) {
         // Players 2 and 3 have no port, so the search passes positions 0 and 1 and finds player 0
         // at position 2, which is outside the accepted range.
         const int32_t order[6] = {2, 3, 0, 1, 4, 5};  // the first placed rider at position 2
         memcpy(x->profile.player_order, order, sizeof order);
       }, 129},
      // A match of two fills its columns in the activation: the configuration reads nothing.
      {"results_wipeouts", [](MatchRig* x) {
         // Switching the session to 2 after activation makes the configuration return success
         // early, so the missing section 1 goes unnoticed here, although it fails the activation
         // of a two-rider page.
         x->module->session = 2;
         x->data.sections[1] = nullptr;
       }, 0},
  };
  for (const Case& c : cases) {
    MatchRig s(LOADING_UI_MENU);
    s.module->session = 1;
    ASSERT_EQ(1, s.activate_stats(&code)) << code;
    c.spoil(&s);
    code = 0;
    const int ok = s.screen->handlers->element_config(s.screen, s.find(c.element), &code);
    EXPECT_EQ(ok, c.code == 0 ? 1 : 0) << c.element;
    EXPECT_EQ(code, c.code) << c.element;
  }
}

}  // namespace
