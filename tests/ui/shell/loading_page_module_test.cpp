/*
 * Tests the loading page module, first entry by entry and then as part of a running game loop. The
 * direct tests set facts in a PageRig (session, profile, shell, doubles for sound and gameplay),
 * let a helper create the module and perhaps run its load entry, then check the chosen page, its
 * pictures and the error codes. Later tests call start, update, quiesce, stop and destroy by hand
 * to pin down which step does what and how a blocked retirement resumes. The last two tests swap
 * in scripted processes through installed operation tables, advance a manual clock frame by frame
 * and wait for the loop to reach the next process. The rig owns what a module points to, so a
 * module must be retired before its rig goes away.
 */
#include "ui/shell/loading_page_module.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "files/recursive_lock.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/texture_slot_table.h"
#include "gfx/renderer/render_settings.h"
#include "gfx/renderer/renderer_frame.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "host/userdata/user_settings.h"
#include "tests/support/big_builder.h"
#include "tests/support/draw_rig.h"
#include "tests/support/loading_page_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/lui_builder.h"
#include "tests/support/media_identity.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/ui_draw_rig.h"
#include "tests/support/user_env.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_page.h"
#include "ui/shell/loading_pages.h"

namespace {

// The rig's creation and load entry, which must succeed.
LoadingPageModule* made(PageRig* r, uint32_t direction) {
  // EXPECT only records a failure and lets the test run on, so a null module can still reach the
  // caller after the error has been printed.
  EXPECT_TRUE(r->ok);
  LoadingPageModule* m = r->make(direction);
  EXPECT_NE(m, nullptr) << r->last_error;
  return m;
}
// Differs from made() in that the load entry has already run when it returns. Tests that need a
// failing load, or a module not yet loaded, use made() instead, because any load error is reported
// here as a test failure.
LoadingPageModule* loaded(PageRig* r, uint32_t direction) {
  EXPECT_TRUE(r->ok);
  LoadingPageModule* m = r->loaded(direction);
  EXPECT_NE(m, nullptr) << r->last_error;
  if (m) {
    EXPECT_EQ(r->last_error, 0) << m->error;
  }
  return m;
}

// Stops and frees a module whatever the test did with it.
struct Retire {
  EngineProcess* p;
  // One destroy call may not be enough: destroy refuses while a stop step is still waiting, so it
  // is repeated up to eight times until the done flag appears. Tests declare the guard after the
  // rig, and since locals are destroyed in reverse order the module goes first. ADD_FAILURE is
  // used because a fatal assertion cannot be used in a destructor.
  ~Retire() {
    if (!p) return;
    for (int i = 0; i < 8; ++i) {
      if (engine_result_flag(p->ops->destroy(p), ENGINE_RESULT_DONE_SHIFT)) return;
    }
    ADD_FAILURE() << "the module did not retire";
  }
};

// The cast holds only when the page really is a ControllerPage, so ask for the kind only in tests
// that expect a lodge or controller page, not for hints, stats or match pages.
uint32_t controller_kind(const LoadingPageModule* m) { return reinterpret_cast<const ControllerPage*>(m->page)->kind; }

// ---- the page choices ---------------------------------------------------------------------------

TEST(LoadingPageModule, MenuBoundTowardTheLodgeShowsTheLodgeInPageWithoutPictures) {
  auto r = std::make_unique<PageRig>();
  // The next screen alone decides here: the two-player session set below would otherwise lead to
  // the hints or the stats page.
  r->shell.next_screen = SHELL_NEXT_SCREEN_LODGE;
  r->module->session = 2;  // ignored toward the lodge
  LoadingPageModule* m = loaded(r.get(), LOADING_MENU);
  Retire guard{&m->header};
  EXPECT_EQ(m->page_mode, (uint32_t)LOADING_PAGE_LODGE_IN);
  EXPECT_EQ(m->page->handlers->activate, loading_controller_activate);
  EXPECT_EQ(controller_kind(m), (uint32_t)LOADING_CONTROLLER_LODGE_IN);
  // Zero here means that picture loading was never begun, which is stronger than a count of zero
  // after an attempt.
  EXPECT_EQ(m->pictures.begun, 0u);
  EXPECT_EQ(m->pictures.count, 0u);
  EXPECT_EQ(m->page_opened, 1u);
  EXPECT_EQ(r->ui_block, 0);
}

TEST(LoadingPageModule, AQuickEventAfterARaceShowsTheHintsPageWithTheFirstPlacedRidersPortrait) {
  auto r = std::make_unique<PageRig>();
  r->module->session = 1;
  r->module->hint_counter = 11;
  // The portrait is found in two steps: the order gives the record in first place, and that record
  // gives the character. Here position 0 leads to record 2, whose character 3 yields the member
  // rider3_flat.xsh.
  r->profile.player_order[0] = 2;  // position 0 holds record 2
  r->profile.player_order[2] = 0;
  r->session.players[2].port = 0;
  r->session.players[2].character = 3;
  LoadingPageModule* m = loaded(r.get(), LOADING_MENU);
  Retire guard{&m->header};
  EXPECT_EQ(m->page_mode, (uint32_t)LOADING_PAGE_HINTS);
  EXPECT_EQ(m->page->handlers->activate, loading_hints_activate);
  EXPECT_STREQ(m->picture_names[0], "|rider3_flat.xsh");
  EXPECT_EQ(m->pictures.count, 1u);
  EXPECT_TRUE(r->live(m->pictures.selectors[0]));
  // A quick event needs one portrait, so the second selector keeps -1, the value for no texture.
  EXPECT_EQ(m->pictures.selectors[1], -1);
  EXPECT_EQ(m->pictures.archive, nullptr);  // unmounted again
  // The first frames activate the page: hint 13 for counter 11, the portrait on its image.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(engine_result_error(loading_page_update(&m->header)), 0) << i;
  EXPECT_EQ(r->module->hint_counter, 13);
  const LoadingPageBase* base = reinterpret_cast<const LoadingPageBase*>(m->page);
  ASSERT_NE(base->page, nullptr);
  // The element is looked up by the hash of its name, and it must show the very texture slot that
  // the load filled, not merely some live texture.
  UiImage* image = (UiImage*)ui_page_find_element(&base->page->table, name_hash("Bitmap0000"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->texture, m->pictures.selectors[0]);
}

TEST(LoadingPageModule, ATwoPlayerMatchWithItsResultsShowsTheStatsPageWithTwoSmallPortraits) {
  {
    auto r = std::make_unique<PageRig>();
    // With results ready, a session of two takes the stats page, and the portraits follow the
    // player index: player 0 has character 1 and fills picture 0, player 1 has character 4 and
    // fills picture 1. Both use the small variant of the picture.
    r->module->session = 2;
    r->record.results_ready = 1;
    r->session.players[0].character = 1;
    r->session.players[1].character = 4;
    LoadingPageModule* m = loaded(r.get(), LOADING_MENU);
    Retire guard{&m->header};
    EXPECT_EQ(m->page_mode, (uint32_t)LOADING_PAGE_STATS);
    EXPECT_EQ(m->page->handlers->activate, loading_stats_activate);
    EXPECT_STREQ(m->picture_names[0], "|rider1_small_flat.xsh");
    EXPECT_STREQ(m->picture_names[1], "|rider4_small_flat.xsh");
    EXPECT_TRUE(r->live(m->pictures.selectors[0]));
    EXPECT_TRUE(r->live(m->pictures.selectors[1]));
  }
  // Without the results the same match shows the hints page.
  auto h = std::make_unique<PageRig>();
  // Only results_ready differs in the choice of page: it is left as the rig made it. The port and
  // character are set because the hints page needs a placed rider to find its portrait.
  h->module->session = 2;
  h->session.players[0].port = 0;
  h->session.players[0].character = 3;
  LoadingPageModule* hints = loaded(h.get(), LOADING_MENU);
  Retire hints_guard{&hints->header};
  EXPECT_EQ(hints->page_mode, (uint32_t)LOADING_PAGE_HINTS);
}

TEST(LoadingPageModule, RaceBoundPagesFollowTheEventTypeAndTheLodgeExitByteWhichIsCleared) {
  struct Case {
    uint8_t mode;
    int8_t type;
    uint8_t lodge_exit;
    uint32_t page;
    uint32_t kind;
  } cases[] = {
      {0, 0, 0, LOADING_PAGE_CONTROLLER, LOADING_CONTROLLER_RACE},
      {0, 4, 0, LOADING_PAGE_CONTROLLER, LOADING_CONTROLLER_RACE},
      {0, 5, 0, LOADING_PAGE_LODGE_OUT, LOADING_CONTROLLER_LODGE_OUT},
      {0, 6, 0, LOADING_PAGE_LODGE_OUT, LOADING_CONTROLLER_LODGE_OUT},
      {1, 0, 1, LOADING_PAGE_LODGE_OUT, LOADING_CONTROLLER_LODGE_OUT},
      {0, 2, 1, LOADING_PAGE_LODGE_OUT, LOADING_CONTROLLER_LODGE_OUT},
  };
  // With the exit byte clear, types 0 and 4 get the race controller page and types 5 and 6 the
  // lodge-out page. With the byte set, the lodge-out page wins whatever the rest says: mode 1
  // would otherwise show the match page, and type 2 does not lead there by itself.
  for (const Case& c : cases) {
    auto r = std::make_unique<PageRig>();
    r->module->session = c.mode;
    r->module->category = (uint8_t)c.type;
    r->shell.lodge_exit = c.lodge_exit;
    LoadingPageModule* m = loaded(r.get(), LOADING_RACE);
    ASSERT_NE(m, nullptr);
    Retire guard{&m->header};
    EXPECT_EQ(m->page_mode, c.page) << (int)c.type;
    EXPECT_EQ(controller_kind(m), c.kind) << (int)c.type;
    // The byte is consumed by the load. If it stayed set, the next race-bound load would show the
    // lodge-out page again.
    EXPECT_EQ(r->shell.lodge_exit, 0);
    EXPECT_EQ(m->pictures.begun, 0u);
  }
}

TEST(LoadingPageModule, TheMatchPageLoadsItsCoursePictureAndCoursesPastTheTableAreCourseZero) {
  struct Case {
    int32_t course;
    const char* name;
  } cases[] = {{20, "|ARA1.xsh"}, {17, "|ARA1.xsh"}, {2, "|CRA3.xsh"}, {0, "|ARA1.xsh"}};
  // Course 2 has its own picture, CRA3. Courses 17 and 20 lie past the table and give ARA1, the
  // same name as course 0, so a large course number is not an error. A negative one is, as the
  // test of bad facts shows.
  for (const Case& c : cases) {
    auto r = std::make_unique<PageRig>();
    r->module->session = 1;
    r->module->course_id = c.course;
    LoadingPageModule* m = loaded(r.get(), LOADING_RACE);
    ASSERT_NE(m, nullptr);
    Retire guard{&m->header};
    EXPECT_EQ(m->page_mode, (uint32_t)LOADING_PAGE_MATCH);
    EXPECT_EQ(m->page->handlers->activate, loading_match_activate);
    EXPECT_STREQ(m->picture_names[0], c.name) << c.course;
    EXPECT_TRUE(r->live(m->pictures.selectors[0]));
    // The module keeps pointers to the rig's own profile and session rather than copies, so both
    // must outlive it.
    EXPECT_EQ(m->profile, &r->profile);
    EXPECT_EQ(m->session, &r->session);
  }
}

TEST(LoadingPageModule, AMatchOfTwoLoadsBothRidersSmallPortraits) {
  auto r = std::make_unique<PageRig>();
  r->module->session = 2;
  // The characters are in descending order so that a load which sorted them, or swapped the two
  // players, would put the wrong name in slot 0.
  r->session.players[0].character = 4;
  r->session.players[1].character = 1;
  LoadingPageModule* m = loaded(r.get(), LOADING_RACE);
  Retire guard{&m->header};
  EXPECT_STREQ(m->picture_names[0], "|rider4_small_flat.xsh");
  EXPECT_STREQ(m->picture_names[1], "|rider1_small_flat.xsh");
  EXPECT_TRUE(r->live(m->pictures.selectors[0]));
  EXPECT_TRUE(r->live(m->pictures.selectors[1]));
}

// ---- bad facts and bad pictures ------------------------------------------------------------------

TEST(LoadingPageModule, BadFactsAndPicturesFailTheLoadEntryAndTheModuleStillRetires) {
  // Each row spoils one fact and leaves the others valid for its direction. An expected value of
  // -1 means that any nonzero error will do. An order of -2 means that no player gets a port,
  // which leaves no placed rider to show.
  struct Case {
    const char* what;
    uint32_t direction;
    uint8_t mode;
    int8_t type;
    int32_t course;
    int8_t character;
    int32_t order;
    uint8_t second;
    int expected;
  } cases[] = {
      {"event type outside 0..6", LOADING_RACE, 0, 7, 0, 0, 0, 0, ZARN_ENOTSUP},
      {"event mode above 2", LOADING_RACE, 3, 0, 0, 0, 0, 0, ZARN_ENOTSUP},
      {"second setup byte", LOADING_RACE, 0, 0, 0, 0, 0, 1, ZARN_ENOTSUP},
      {"negative course", LOADING_RACE, 1, 0, -1, 0, 0, 0, ZARN_EINVAL},
      {"member not a picture", LOADING_RACE, 1, 0, 1, 0, 0, 0, 22},
      {"member missing", LOADING_RACE, 1, 0, 3, 0, 0, 0, -1},
      {"character above 9", LOADING_RACE, 2, 0, 0, 10, 0, 0, 120},
      {"portrait missing", LOADING_RACE, 2, 0, 0, 2, 0, 0, -1},
      {"result slot above 5", LOADING_MENU, 1, 0, 0, 3, 6, 0, ZARN_ERANGE},
      {"no placed rider", LOADING_MENU, 1, 0, 0, 3, -2, 0, 120},
  };
  for (const Case& c : cases) {
    auto r = std::make_unique<PageRig>();
    r->module->session = c.mode;
    r->module->category = (uint8_t)c.type;
    r->module->course_id = c.course;
    r->module->setup_second = c.second;
    r->session.players[0].character = c.character;
    // Player 1 always has a character with a portrait, so in the two-player rows the failure can
    // come only from player 0.
    r->session.players[1].character = 1;
    // An order of 6 still sets the port, so that row fails on the result slot being out of range
    // and not on a missing rider. Orders of 0 leave the rig's player order alone.
    if (c.order != -2) r->session.players[0].port = 0;
    if (c.order > 0) r->profile.player_order[0] = c.order;
    // The module is created without loading, because creation must succeed even with these facts:
    // they are judged in the load entry, which is run by hand just below on the test's own thread.
    LoadingPageModule* m = made(r.get(), c.direction);
    ASSERT_NE(m, nullptr) << c.what;
    Retire guard{&m->header};
    m->header.job.run(&m->header.job);
    if (c.expected < 0) {
      EXPECT_NE(m->header.job.error, 0) << c.what;
    } else {
      EXPECT_EQ(m->header.job.error, c.expected) << c.what;
    }
    EXPECT_EQ(m->page_opened, 0u) << c.what;  // never a half-built page on screen
  }
}

TEST(LoadingPageModule, WithoutThePortraitWordsNoPortraitIsLoadedAndThePageStillShows) {
  // The false argument builds the rig without the portrait words. The facts below would otherwise
  // load two small portraits, so the missing words must turn into zero pictures and not into a
  // failed load.
  auto r = std::make_unique<PageRig>(false);
  r->module->session = 2;
  r->record.results_ready = 1;
  LoadingPageModule* m = loaded(r.get(), LOADING_MENU);
  Retire guard{&m->header};
  EXPECT_EQ(m->page_mode, (uint32_t)LOADING_PAGE_STATS);
  EXPECT_EQ(m->picture_count, 0u);
  EXPECT_EQ(m->pictures.selectors[0], -1);
  EXPECT_EQ(m->pictures.selectors[1], -1);
  EXPECT_EQ(m->page_opened, 1u);
}

// Covers the parser's rules: exactly ten words, none empty, each at most 15 characters, with no
// upper case, slash or bar. Line ends may be LF or CRLF, and the last one may be left out.
TEST(LoadingPortraitWords, TenLowerCaseWordsOrNothing) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n", true},
      {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj", true},            // no final line end
      {"a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni\r\nj_9\r\n", true},
      {"a\nb\nc\nd\ne\nf\ng\nh\ni\n", false},            // nine
      {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\n", false},      // eleven
      {"a\nb\n\nd\ne\nf\ng\nh\ni\nj\n", false},          // an empty line
      {"a\nB\nc\nd\ne\nf\ng\nh\ni\nj\n", false},         // upper case
      {"a\nb/c\nc\nd\ne\nf\ng\nh\ni\nj\n", false},       // a path
      {"a\nb|c\nc\nd\ne\nf\ng\nh\ni\nj\n", false},       // a member separator
      {"abcdefghijklmnop\nb\nc\nd\ne\nf\ng\nh\ni\nj\n", false},  // 16 characters
      {"abcdefghijklmno\nb\nc\nd\ne\nf\ng\nh\ni\nj\n", true},    // 15
  };
  for (const Case& c : cases) {
    LoadingPortraitWords words;
    // The structure is filled with a nonzero pattern first, so a present field of 0 after a
    // refusal proves that the parser wrote it and did not just leave it alone.
    memset(&words, 0x55, sizeof words);
    const int rc = loading_portrait_words_parse((const uint8_t*)c.text.data(), c.text.size(), &words);
    EXPECT_EQ(rc == 0, c.ok) << c.text;
    EXPECT_EQ(words.present, c.ok ? 1u : 0u) << c.text;
    if (c.ok) {
      EXPECT_EQ(words.words[9][0], 'j');
      // The first word must end where the line end begins, so a carriage return may not stay in
      // the word: for the CRLF text the length is 1, not 2. For the longest accepted word it is
      // 15.
      EXPECT_EQ(strlen(words.words[0]), c.text.find_first_of("\r\n"));
    }
  }
}

// ---- the creators --------------------------------------------------------------------------------

TEST(LoadingPageModule, CreatorsRefuseMissingLinksAndMenuSetupsThePagesDoNotShow) {
  // The menu and race columns differ on purpose. A missing link is refused with 22 in both
  // directions, but a setup that no page shows is refused at creation only toward the menu, with
  // 129. Toward the race the creator accepts it, and event mode 3 or a second setup byte then
  // fails in the load entry.
  int err = 0;
  EngineProcess* p = nullptr;
  struct Case {
    const char* what;
    void (*spoil)(PageRig*);
    int menu;
    int race;
  } cases[] = {
      {"no pads", [](PageRig* x) { x->pad_count = 0; }, 22, 22},
      {"no sound holder", [](PageRig* x) { x->shell.sound = nullptr; }, 22, 22},
      {"render module not ready", [](PageRig* x) { x->draw.module.ready = 0; }, 22, 22},
      {"no game module", [](PageRig* x) { x->services.module = nullptr; }, 22, 22},
      {"another loop", [](PageRig* x) { x->shell.loop = nullptr; }, 22, 22},
      {"next screen 5", [](PageRig* x) { x->shell.next_screen = 5; }, 129, 0},
      {"event mode 3", [](PageRig* x) { x->module->session = 3; }, 129, 0},
      {"second setup byte", [](PageRig* x) { x->module->setup_second = 1; }, 129, 0},
      {"lodge with a second setup byte",
       [](PageRig* x) {
         // Toward the lodge the event setup is not looked at, so the same second setup byte that
         // was refused in the row above is accepted here.
         x->shell.next_screen = SHELL_NEXT_SCREEN_LODGE;
         x->module->setup_second = 1;
       },
       0, 0},
  };
  for (const Case& c : cases) {
    auto s = std::make_unique<PageRig>();
    c.spoil(s.get());
    // Both directions share one err variable. In the row for next screen 5 the menu creator leaves
    // 129 in it, so the race creator passes only if it writes 0 on success.
    for (uint32_t direction : {LOADING_MENU, LOADING_RACE}) {
      EngineProcess* made = nullptr;
      const bool ok = direction == LOADING_MENU ? loading_page_create_menu(&made, &s->lc, &err)
                                                : loading_page_create_race(&made, &s->lc, &err);
      const int expected = direction == LOADING_MENU ? c.menu : c.race;
      EXPECT_EQ(ok, expected == 0) << c.what << " " << direction;
      EXPECT_EQ(err, expected) << c.what << " " << direction;
      EXPECT_EQ(made != nullptr, ok) << c.what;
      if (made) {
        // The guard's scope ends at once, so the module is retired before the other direction
        // creates its own from the same rig.
        Retire guard{made};
      }
    }
  }
  auto r = std::make_unique<PageRig>();
  // Any non-null pointer serves here: the out parameter must be null on entry, so that a creator
  // cannot overwrite a process somebody still holds. The address of err is not a process and is
  // only compared, since the creator refuses.
  EngineProcess* taken = reinterpret_cast<EngineProcess*>(&err);
  EXPECT_FALSE(loading_page_create_race(&taken, &r->lc, &err));
  EXPECT_EQ(err, 22);
  EXPECT_FALSE(loading_page_create_race(&p, nullptr, &err));
  EXPECT_EQ(err, 22);
  // With nowhere to write the error, the false return is the only sign of refusal, so no code is
  // checked after this call.
  EXPECT_FALSE(loading_page_create_race(&p, &r->lc, nullptr));
  LoadingPageModule* m = made(r.get(), LOADING_RACE);
  Retire guard{&m->header};
  // The page starts covered. The value 0.2 is also where the closing fade ends, and 0 means that
  // the page is fully visible.
  EXPECT_EQ(m->fade.value, 0.2f);
  EXPECT_EQ(m->fade.fading_out, 0u);
  EXPECT_EQ(m->header.job.run, loading_page_load_race);
  EXPECT_EQ(m->input.pads, r->pads);
  EXPECT_EQ(m->pictures.selectors[0], -1);
}

// ---- start, quiesce, stop, destroy -------------------------------------------------------------------

TEST(LoadingPageModule, TheStartCreatesTheGameplayOnceAndPlaysTheSoundAndTheStopReleasesEverything) {
  auto r = std::make_unique<PageRig>();
  r->module->session = 1;
  r->module->course_id = 2;
  FrameParts frame(r->draw);
  ASSERT_TRUE(frame.ok);
  // The count is taken after the frame parts exist and before the load, so the stop must bring it
  // back to exactly this number.
  const uint32_t before = r->live_textures();
  LoadingPageModule* m = loaded(r.get(), LOADING_RACE);
  ASSERT_NE(m, nullptr);
  EngineProcess* p = &m->header;
  EXPECT_GT(r->live_textures(), before);
  // A texture the page's load made besides its pictures and layouts: its mark makes the
  // stop release it.
  const std::vector<uint8_t> bytes = picture_bytes(0x77);
  ShpxDirectory directory = {};
  ASSERT_EQ(shpx_parse(&directory, bytes.data(), bytes.size()), SHPX_OK);
  int32_t extra = -1;
  TextureCreateReport report = {};
  ASSERT_TRUE(texture_slot_create(r->draw.d, -1, 1, directory.entries[0].block, directory.entries[0].remaining, &extra,
                                  &report));
  shpx_free(&directory);
  // A nonzero colour is planted so that the later check for 0 shows that start resets the clear
  // colour.
  r->draw.d->clear_colour[1] = 0.5f;
  EXPECT_EQ(p->ops->start(p), 0);
  EXPECT_EQ(p->ops->start(p), 0);  // done: nothing again
  EXPECT_EQ(r->gameplay.calls, 1);
  EXPECT_EQ(r->sound.starts, 1);
  // The sound's handle is stored in the shared holder, 7 from this double. The stop must put -1
  // back once the sound has ended, and not before.
  EXPECT_EQ(r->holder.loading_sound, 7);
  EXPECT_EQ(r->draw.d->clear_colour[1], 0.0f);
  EXPECT_EQ(m->textures_committed, 1u);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(engine_result_error(p->ops->update(p)), 0);
  // The sound needs a second stop call: the stop answers 16 and resumes at that step.
  r->sound.stops_until_done = 2;
  uint64_t stop = p->ops->stop(p);
  EXPECT_EQ(engine_result_error(stop), 16);
  EXPECT_EQ(engine_result_flag(stop, ENGINE_RESULT_STOPPED_SHIFT), 0u);
  // The stop works through numbered steps and remembers where it waited. At step 3 the pictures
  // and the UI are already gone, which the texture count and the null shell confirm, and only the
  // sound is left. The next call must not repeat the finished steps.
  EXPECT_EQ(m->retire_step, 3u);
  EXPECT_EQ(r->live_textures(), before);  // pictures, layout textures and the marked one gone
  EXPECT_FALSE(r->live(extra));
  EXPECT_EQ(m->ui.shell, nullptr);
  stop = p->ops->stop(p);
  EXPECT_EQ(engine_result_error(stop), 0);
  EXPECT_EQ(engine_result_flag(stop, ENGINE_RESULT_STOPPED_SHIFT), 1u);
  // One stop call came from each of the two passes, so the sound step alone was repeated.
  EXPECT_EQ(r->sound.stops, 2);
  EXPECT_EQ(r->holder.loading_sound, -1);
  EXPECT_EQ(m->page, nullptr);
  EXPECT_EQ(m->pictures.begun, 0u);
  stop = p->ops->stop(p);  // after the report: the flag alone
  EXPECT_EQ(stop, engine_result(0, 1, ENGINE_RESULT_STOPPED_SHIFT));
  // The test retires the module itself and so declares no Retire guard, which would call destroy a
  // second time on a module that is already gone.
  const uint64_t destroyed = p->ops->destroy(p);
  EXPECT_EQ(engine_result_flag(destroyed, ENGINE_RESULT_DONE_SHIFT), 1u);
  EXPECT_EQ(engine_result_error(destroyed), 0);
}

TEST(LoadingPageModule, AFailedGameplayCreationIsLatchedAndReturnedByEveryLaterStart) {
  auto r = std::make_unique<PageRig>();
  r->gameplay.answer = ZARN_EBUSY;
  FrameParts frame(r->draw);
  ASSERT_TRUE(frame.ok);
  LoadingPageModule* m = loaded(r.get(), LOADING_RACE);
  Retire guard{&m->header};
  // The first call asks the gameplay double and stores its error, the second answers from the
  // stored value. That is why calls stays at 1 below, and since the sound comes after the gameplay
  // creation it never starts.
  EXPECT_EQ(m->header.ops->start(&m->header), ZARN_EBUSY);
  EXPECT_EQ(m->header.ops->start(&m->header), ZARN_EBUSY);
  EXPECT_EQ(r->gameplay.calls, 1);
  EXPECT_EQ(r->sound.starts, 0);
}

TEST(LoadingPageModule, QuiesceStartsTheFadeOnlyAtExactlyOneHundred) {
  auto r = std::make_unique<PageRig>();
  LoadingPageModule* m = loaded(r.get(), LOADING_RACE);
  Retire guard{&m->header};
  EngineProcess* p = &m->header;
  // Twenty updates are enough to bring the opening cover from 0.2 down to 0, so a later rise can
  // come only from the fade that quiesce starts.
  for (int i = 0; i < 20; ++i) p->ops->update(p);  // the cover clears
  EXPECT_EQ(m->fade.value, 0.0f);
  // The comparison is exact: 99.99 and 100.01 both leave the fade alone. This works because the
  // loop sets the meter to exactly 100 when the next process has loaded, so no rounding has to be
  // allowed for.
  for (float shown : {0.0f, 99.99f, 100.01f}) {
    r->bridge.loop.meter.shown = shown;
    EXPECT_EQ(p->ops->quiesce(p), 0u) << shown;
    EXPECT_EQ(m->fade.fading_out, 0u) << shown;
  }
  r->bridge.loop.meter.shown = 100.0f;
  // The call that starts the fade must not report ready yet. If it did, the loop could take the
  // page away before the screen is covered.
  uint64_t q = p->ops->quiesce(p);
  EXPECT_EQ(engine_result_flag(q, ENGINE_RESULT_READY_SHIFT), 0u);
  EXPECT_EQ(m->fade.fading_out, 1u);
  uint32_t updates = 0;
  // Quiesce only asks and update moves the fade, so the two must alternate. The bound of 100 turns
  // a fade that never ends into a failure instead of a hang.
  while (!engine_result_flag(p->ops->quiesce(p), ENGINE_RESULT_READY_SHIFT) && updates < 100) {
    p->ops->update(p);
    ++updates;
  }
  EXPECT_LT(updates, 100u);
  EXPECT_EQ(m->fade.value, 0.2f);
}

TEST(LoadingPageModule, AStopWhoseUiUnloadWaitsResumesAtTheSameStep) {
  auto r = std::make_unique<PageRig>();
  r->shell.next_screen = SHELL_NEXT_SCREEN_LODGE;
  LoadingPageModule* m = loaded(r.get(), LOADING_MENU);
  EngineProcess* p = &m->header;
  Retire guard{p};
  // Marking the page as busy in the UI manager makes the unload wait. Both stop calls in the loop
  // then answer 16 at step 1 with the shell link still in place, so a waiting step neither
  // advances nor tears down half of the UI.
  m->ui.manager.busy = m->page;
  for (int i = 0; i < 2; ++i) {
    const uint64_t stop = p->ops->stop(p);
    EXPECT_EQ(engine_result_error(stop), 16);
    EXPECT_EQ(m->retire_step, 1u);
    EXPECT_NE(m->ui.shell, nullptr);
  }
  // Destroy runs the stop once and refuses while it cannot complete.
  EXPECT_EQ(engine_result_flag(p->ops->destroy(p), ENGINE_RESULT_DONE_SHIFT), 0u);
  m->ui.manager.busy = nullptr;
  // With the page no longer busy, one call runs all remaining steps and reports stopped. The guard
  // then only has to destroy.
  const uint64_t stop = p->ops->stop(p);
  EXPECT_EQ(engine_result_flag(stop, ENGINE_RESULT_STOPPED_SHIFT), 1u) << engine_result_error(stop);
}

TEST(LoadingPageModule, StopAndDestroyRefuseWhileTheWorkerRunsTheModule) {
  auto r = std::make_unique<PageRig>();
  LoadingPageModule* m = made(r.get(), LOADING_RACE);
  EngineProcess* p = &m->header;
  Retire guard{p};
  // The worker's current job is read and written under its mutex, so the test takes the lock as
  // well to pretend that the worker is inside this module's load.
  platform_mutex_lock(&r->worker_record.mutex);
  r->worker_record.current = &p->job;
  platform_mutex_unlock(&r->worker_record.mutex);
  EXPECT_EQ(engine_result_error(p->ops->stop(p)), 16);
  EXPECT_EQ(engine_result_error(p->ops->destroy(p)), 16);
  platform_mutex_lock(&r->worker_record.mutex);
  // This must be undone before the guard runs, since destroy would otherwise answer 16 on all
  // eight tries and the module would never retire.
  r->worker_record.current = nullptr;
  platform_mutex_unlock(&r->worker_record.mutex);
}

TEST(LoadingPageModule, EverySlotAnswersOneOffTheOwnerThread) {
  auto r = std::make_unique<PageRig>();
  LoadingPageModule* m = loaded(r.get(), LOADING_RACE);
  EngineProcess* p = &m->header;
  Retire guard{p};
  std::vector<uint64_t> results;
  // The vector needs no lock, because the main thread touches it only after join. The module's
  // guard stays on the main thread, the only one from which destroy is accepted.
  std::thread other([&] {
    results.push_back(p->ops->destroy(p));
    results.push_back(p->ops->stop(p));
    results.push_back(p->ops->quiesce(p));
    // Start returns a plain int. Going through uint32_t keeps a negative code from being
    // sign-extended, so its bits compare like those of the other slots.
    results.push_back((uint64_t)(uint32_t)p->ops->start(p));
    results.push_back(p->ops->update(p));
    results.push_back(p->ops->draw(p));
  });
  other.join();
  // The whole 64-bit result is compared, so a refused call may not carry a ready, stopped or done
  // flag next to the error.
  for (uint64_t result : results) EXPECT_EQ(result, (uint64_t)ZARN_EPERM);
  EXPECT_EQ(m->started, 0u);
  EXPECT_EQ(r->gameplay.calls, 0);
}

}  // namespace

// ---- end to end over the game loop ---------------------------------------------------------------

#include "tests/support/loop_doubles.h"
#include "tests/support/manual_clock.h"

namespace {

// A marker address with no object behind it: it only gives game_loop_init a non-null bridge, and
// must not be read through. The loop itself lives in the rig's own bridge.
EngineBridge* const kBridge = reinterpret_cast<EngineBridge*>(0x2000);

// The race start's gameplay module: a scripted process queued as the loop's next.
struct QueuedGameplay {
  LoopProcess process;
  GameLoop* loop = nullptr;
  LoopLinksDouble* links = nullptr;
  int calls = 0;
  // The table stores this object's address as its context, so the double must not be copied or
  // moved once the table is installed.
  LoadingPageOps ops = {this, create};
  static int create(void* c, const LaunchContext*) {
    QueuedGameplay* q = static_cast<QueuedGameplay*>(c);
    q->calls++;
    // The loop has a single slot for the next process. Overwriting an occupied slot would lose
    // that process, so the double reports busy, a failure that the page's start would latch.
    if (q->loop->next) return ZARN_EBUSY;
    q->loop->next = &q->process.header;
    if (q->links) q->links->job_polls = 20;  // its load lasts twenty frames
    return 0;
  }
};

// A race-bound lead-in module on the real game loop: its update creates the page module,
// whose load entry runs when the loop submits it; the page's start queues the gameplay
// double, and once that has loaded the page fades out, stops and is destroyed.
TEST(LoadingPageLoop, ARaceBoundHandOverRunsThroughTheLoopAndReleasesEverything) {
  ManualClock clock;
  ManualClockScope scope{&clock};
  auto r = std::make_unique<PageRig>();
  r->module->session = 1;
  r->module->course_id = 2;
  FrameParts frame(r->draw);
  ASSERT_TRUE(frame.ok);
  LoopLinksDouble links;
  loop_links_double_init(&links, &clock);
  // The loop's links use the rig's worker record, the same one the module checks in stop and
  // destroy, so both agree on whether a job is running.
  links.worker = &r->worker_record;
  links.frames_per_event = 1;  // a host sampling the pads meanwhile
  MeterDouble meter;
  meter_double_init(&meter);
  int32_t quit = 0;
  GameLoop& loop = r->bridge.loop;
  ASSERT_TRUE(game_loop_init(&loop, kBridge, &r->host));
  loop.links = &links.links;
  loop.neighbours = &meter.neighbours;
  loop.stop_request = &quit;
  ASSERT_TRUE(game_loop_bind_source(&loop));
  QueuedGameplay gameplay;
  loop_process_init(&gameplay.process, "gameplay", false, false, false);
  gameplay.loop = &loop;
  gameplay.links = &links;
  // The installed table is global state shared by all tests. The previous one is kept and put back
  // at the end, because the double lives on this test's stack.
  const LoadingPageOps* old = loading_page_ops_install(&gameplay.ops);
  r->launch.images.loaded = 0x1F;  // the lead-in draws the start-up animation
  for (int32_t& selector : r->launch.images.selectors) selector = -1;
  const uint32_t textures = r->live_textures();

  int err = 0;
  ASSERT_TRUE(loading_module_create_race(&loop.next, &r->lc, &err)) << err;
  EngineProcess* lead_in = loop.next;
  int status = -1;
  ASSERT_TRUE(game_loop_begin(&loop, lead_in, &status)) << status;
  LoadingPageModule* page = nullptr;
  std::set<std::string> percents;
  int frames = 0;
  // The bound is 2000 frames of 16.7 ms, about 33 seconds of simulated time, so a hand-over that
  // gets stuck fails the check below instead of hanging.
  for (; frames < 2000 && loop.current != &gameplay.process.header; ++frames) {
    clock.now_ns += 16700000;
    loop_links_deliver(&links, 1);
    int running = 0;
    status = 0;
    // A false return with status 0 is not an error of the loop. Only a nonzero status ends the
    // test, with the state of the queued module printed to show which step failed.
    if (!game_loop_frame(&loop, &running, &status) && status != 0) {
      LoadingPageModule* queued = reinterpret_cast<LoadingPageModule*>(loop.next);
      ADD_FAILURE() << "the loop stopped with " << status << " at frame " << frames << " state " << loop.state
                    << " next " << (queued ? queued->header.job.error : -1) << " latched "
                    << (queued ? (int)queued->error : -1) << " sticky " << r->draw.d->sticky_error;
      break;
    }
    // The operation table identifies the process, and only after this match may the header be cast
    // to the page module. The lead-in and the gameplay double pass through the same slot with
    // other tables.
    if (loop.current && loop.current->ops == loading_page_race_ops()) {
      page = reinterpret_cast<LoadingPageModule*>(loop.current);
      const LoadingPageBase* base = reinterpret_cast<const LoadingPageBase*>(page->page);
      if (base && base->page) {
        UiElement* e = ui_page_find_element(&base->page->table, LOADING_PERCENT_ELEMENT);
        const UiLabel* l = (const UiLabel*)e;
        std::string shown;
        // The label holds 16-bit characters. Narrowing them is enough here, since the text
        // consists of spaces, digits and the percent sign.
        for (const uint16_t* p = l->text; p && *p; ++p) shown.push_back((char)*p);
        if (!shown.empty()) percents.insert(shown);
      }
    }
  }
  EXPECT_EQ(loop.current, &gameplay.process.header) << "after " << frames << " frames";
  // Only compared with null: by now the loop has destroyed the page module, so the pointer must
  // not be followed.
  EXPECT_NE(page, nullptr);
  // The percent followed the meter: the double's meter stays at 0 while the gameplay loads,
  // and the loop sets exactly 100 once it has.
  EXPECT_EQ(percents, (std::set<std::string>{"  0%", "100%"}));
  EXPECT_EQ(gameplay.calls, 1);
  EXPECT_EQ(gameplay.process.loads, 1u);
  EXPECT_EQ(r->sound.starts, 1);
  EXPECT_EQ(r->sound.stops, 1);
  EXPECT_EQ(r->holder.loading_sound, -1);
  EXPECT_EQ(r->live_textures(), textures);
  EXPECT_EQ(r->progress.fade, 0.0f);  // the lead-in left only once faded out
  loading_page_ops_install(old);
  // The loop belongs to the rig, which outlives the gameplay double, so its pointer to the double
  // is cleared before the double goes out of scope.
  loop.current = nullptr;
}

// The game's first processes on the real game loop: the start-up module queues the boot
// module, whose load entry starts the boot service (a double here) and whose update hands
// over to the launcher while the realfe byte is clear; each leaves only once faded out.
struct BootStart {
  uint32_t calls = 0;
  BootService* boot = nullptr;
  SourceJob* job = nullptr;
  LoadingBootOps ops = {this, start};
  // Records its arguments and reports success without loading anything. Success here is 1 with the
  // error set to 0, whereas the gameplay double's create returns 0 for success.
  static int start(void* c, BootService* boot, SourceJob* job, int32_t* error) {
    BootStart* b = static_cast<BootStart*>(c);
    b->calls++;
    b->boot = boot;
    b->job = job;
    *error = 0;
    return 1;
  }
};

struct Launcher {
  LoopProcess process;
  uint32_t calls = 0;
  LoadingNeighbourOps ops = {};
  // Hands the process back through the out parameter and leaves the queueing to the caller, unlike
  // the gameplay double, which fills the loop's next slot itself.
  static int create(void* c, const LaunchContext*, EngineProcess** out, int* err) {
    Launcher* l = static_cast<Launcher*>(c);
    l->calls++;
    *err = 0;
    *out = &l->process.header;
    return 1;
  }
};

TEST(LoadingPageLoop, AtGameStartTheBootModuleLoadsTheBootServiceAndHandsOverToTheLauncher) {
  ManualClock clock;
  ManualClockScope scope{&clock};
  auto r = std::make_unique<PageRig>();
  FrameParts frame(r->draw);
  ASSERT_TRUE(frame.ok);
  LoopLinksDouble links;
  loop_links_double_init(&links, &clock);
  links.worker = &r->worker_record;
  links.frames_per_event = 1;
  MeterDouble meter;
  meter_double_init(&meter);
  int32_t quit = 0;
  GameLoop& loop = r->bridge.loop;
  ASSERT_TRUE(game_loop_init(&loop, kBridge, &r->host));
  loop.links = &links.links;
  loop.neighbours = &meter.neighbours;
  loop.stop_request = &quit;
  ASSERT_TRUE(game_loop_bind_source(&loop));
  r->launch.images_ready = 1;
  r->launch.images.loaded = 0x1F;
  for (int32_t& selector : r->launch.images.selectors) selector = -1;
  r->launch.arguments.realfe = 0;
  // The module is marked as created and started and then registered, which is global and has to be
  // undone at the end of the test, before the rig that owns the module is freed.
  r->module->created = 1;
  r->module->start_complete = 1;
  ASSERT_EQ(game_module_register(r->module), 0);
  r->shell.play_requested = 1;
  BootStart boot;
  const LoadingBootOps* old_boot = loading_boot_ops_install(&boot.ops);
  Launcher launcher;
  loop_process_init(&launcher.process, "launcher", false, false, false);
  // The defaults are copied first so that only the launcher's creation is replaced and every other
  // entry keeps its normal function.
  launcher.ops = *loading_neighbour_ops_default();
  launcher.ops.context = &launcher;
  launcher.ops.launcher_create = Launcher::create;
  const LoadingNeighbourOps* old_neighbours = loading_neighbour_ops_install(&launcher.ops);

  int err = 0;
  ASSERT_TRUE(startup_loading_create(&loop.next, &r->lc, &err)) << err;
  int status = -1;
  // The start-up module is begun straight from the next slot. From here on the test only supplies
  // time and pad events, and the loop makes both hand-overs, to the boot module and then to the
  // launcher.
  ASSERT_TRUE(game_loop_begin(&loop, loop.next, &status)) << status;
  int frames = 0;
  for (; frames < 2000 && loop.current != &launcher.process.header; ++frames) {
    clock.now_ns += 16700000;
    loop_links_deliver(&links, 1);
    int running = 0;
    status = 0;
    if (!game_loop_frame(&loop, &running, &status) && status != 0) {
      ADD_FAILURE() << "the loop stopped with " << status << " at frame " << frames;
      break;
    }
  }
  EXPECT_EQ(loop.current, &launcher.process.header) << "after " << frames << " frames";
  // The count must be 1 although the boot module is updated over many frames, so the service is
  // started once by its load and not again by its update.
  EXPECT_EQ(boot.calls, 1u);
  EXPECT_EQ(boot.boot, r->lc.boot);
  EXPECT_NE(boot.job, nullptr);
  EXPECT_EQ(launcher.calls, 1u);
  EXPECT_EQ(launcher.process.loads, 1u);
  // The request set to 1 before the run has been used up, so it cannot trigger a second time.
  EXPECT_EQ(r->shell.play_requested, 0);
  EXPECT_EQ(r->progress.fade, 0.0f);
  // Both tables point at doubles on this stack, so they are replaced by the saved ones before the
  // function returns.
  loading_neighbour_ops_install(old_neighbours);
  loading_boot_ops_install(old_boot);
  loop.current = nullptr;
  game_module_unregister(r->module);
}

}  // namespace
