// The debug launcher's process over the loading page rig's records: its creation and owner
// checks, the load entry (debug font and textures, the track list from the course world
// database, the set-up on the owner thread) and its start, quiesce, stop and free.
#include "ui/shell/fe_module.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/font_renderer.h"
#include "game/loop/game_neighbours.h"
#include "gfx/font/font.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/font_builder.h"
#include "tests/support/loading_page_rig.h"
#include "tests/support/loop_doubles.h"
#include "tests/support/manual_clock.h"
#include "tests/support/xdb_builder.h"
#include "ui/core/ui_manager.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/fe_sound_ops.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/text/loc_text.h"

namespace {

// Row i takes names[i] and the entry order of the track list follows it: with the default names
// COURSE02 is entry 0 and COURSE15 entry 1, which is why the set-up test expects cursor 1 for
// course 15.
std::vector<uint8_t> database(const std::vector<std::string>& names) {
  XdbSpec spec = xdb_chain_spec(64 * (uint32_t)names.size());
  for (size_t i = 0; i < names.size(); ++i) spec.rows[i].name = names[i];
  return xdb_build(spec);
}

// Both entries share one block of 4 * 4 * 4 = 64 equal bytes, since the tests count the pictures
// and their textures and do not look at the pixels. The two entries are where the expected
// menu.pictures of 2 comes from.
std::vector<uint8_t> two_pictures() {
  ShpxTestImage image;
  image.data.assign(4 * 4 * 4, 9);
  ShpxTestFile file;
  for (int i = 0; i < 2; ++i) {
    ShpxTestEntry entry;
    entry.block = shpx_image_block(image);
    file.entries.push_back(entry);
  }
  return shpx_file(file);
}

// Chooses what the launcher finds on its disc. The font and the menu textures have no switch here
// because launcher_files puts them in unconditionally. The default tracks pair one course that
// cannot be selected with one that can, so a set-up that simply took entry 0 would be noticed.
struct Files {
  bool dots = true;
  bool backs = true;
  bool world = true;
  bool effects = false;  // the front end's effect textures, which its creation loads
  std::vector<std::string> tracks = {"COURSE02", "COURSE15"};
};

std::vector<XisoInputFile> launcher_files(const Files& f) {
  std::vector<XisoInputFile> files;
  const std::string font = font_build(TestFontShape{});
  files.push_back({"data/fonts/debugfnt.ffn", std::vector<uint8_t>(font.begin(), font.end())});
  files.push_back({"data/fonts/menu.xsh", picture_bytes(3)});
  if (f.dots) files.push_back({"data/textures/dot.xsh", picture_bytes(4)});
  if (f.backs) files.push_back({"data/textures/backs.xsh", two_pictures()});
  if (f.world) {
    XisoInputFile world;
    // The database is a member of the archive and not a file of its own, so the load has to mount
    // bam.big before it can read the tracks; the set-up test then checks that m->archive is null
    // again.
    world.path = "data/worlds/bam.big";
    world.data = big_build({big_member("data/worlds/bam.xdb", database(f.tracks))});
    files.push_back(world);
  }
  if (f.effects) {
    // The first file carries 13 tags: part, mist, load and env0 to env9. The tag part occurs in
    // both files, so a tag alone does not tell which file a texture came from.
    std::vector<std::string> particle = {"part", "mist", "load"};
    for (int i = 0; i < 10; i++) particle.push_back("env" + std::to_string(i));
    files.push_back({"data/textures/particle.xsh", shpx_tagged_file(particle)});
    files.push_back({"data/textures/effects.xsh", shpx_tagged_file({"ftr0", "spry", "part"})});
  }
  return files;
}

// The game data's event selection, recorded: every entry succeeds.
struct EventsDouble {
  std::vector<std::string> calls;
  int32_t slot = 0, count = 0;
  // The context is the double's own address, stored in ops when the object is built. A copy of ops
  // still records into this object, so the object has to stay in place and outlive any module that
  // was given the table.
  static EventsDouble* of(void* c) { return static_cast<EventsDouble*>(c); }
  static int type(void* c, int32_t t, int32_t* available, int*) {
    of(c)->calls.push_back("type " + std::to_string(t));
    *available = 1;
    return 1;
  }
  static int slot_of(void* c, int32_t s, int32_t* match, int*) {
    of(c)->calls.push_back("slot " + std::to_string(s));
    of(c)->slot = s;
    *match = 1;
    return 1;
  }
  // The count is stored but not added to calls. The exact call lists the tests compare therefore
  // say nothing about whether a count was set.
  static int set_count(void* c, int32_t n, int32_t* within, int*) {
    of(c)->count = n;
    *within = 1;
    return 1;
  }
  static int apply(void* c, int*) {
    of(c)->calls.push_back("apply");
    return 1;
  }
  static int current(void* c, int32_t* s, int32_t* n, int*) {
    *s = of(c)->slot;
    *n = of(c)->count;
    return 1;
  }
  static int mode(void* c, int32_t m, int*) {
    of(c)->calls.push_back("mode " + std::to_string(m));
    return 1;
  }
  // The entries are positional and must follow the field order of LauncherEventOps, with the
  // context first.
  LauncherEventOps ops = {this, type, slot_of, set_count, apply, current, mode};
};

// The sound system's playlists, recorded.
struct PlaylistsDouble {
  // Tests lower this before the load to present a sound system without playlists; the set-up reads
  // it through count_of while the load runs.
  uint32_t count = 2;
  std::vector<uint32_t> selected;
  static PlaylistsDouble* of(void* c) { return static_cast<PlaylistsDouble*>(c); }
  static int count_of(void* c, SoundSystem*, uint32_t* n) {
    *n = of(c)->count;
    return 0;
  }
  static const char* name(void* c, SoundSystem*, uint32_t i) {
    static const char* const kNames[] = {"Mellow", "Loud"};
    // Bounded by the count as well as by the two names held here, so a raised count gives null for
    // index 2 and up and does not read past the array.
    return i < of(c)->count && i < 2 ? kNames[i] : nullptr;
  }
  static int select(void* c, SoundSystem*, uint32_t i, const int32_t* priority) {
    // A missing priority is refused before anything is recorded, so an index in selected also
    // shows that the caller passed a priority.
    if (!priority) return ZARN_EINVAL;
    of(c)->selected.push_back(i);
    return 0;
  }
};

// The page rig's records with the launcher's own files.
struct LauncherRig {
  // The rig replaces two process-wide tables, the font renderer's and the sound's, and keeps the
  // previous ones to put back. The members declared further down are already initialised when the
  // constructor body runs, so the body may point sound at playlists.
  std::unique_ptr<PageRig> page = std::make_unique<PageRig>();
  FileServiceRig files;
  const FontRendererOps* old_fonts = nullptr;
  explicit LauncherRig(const Files& f = Files()) : files(launcher_files(f)) {
    page->services.file_service = files.service;
    game_course_tables_defaults(&page->module->course_tables);
    old_fonts = font_renderer_install(gfx_font_renderer_ops());
    page->events->setup_present = 1;
    // Starts from the unbuilt table and fills in just the playlist entries the set-up needs. The
    // real-loop test later fills in the front end's entries on this same member.
    sound = *fe_sound_ops_unbuilt();
    sound.context = &playlists;
    sound.playlist_count = PlaylistsDouble::count_of;
    sound.playlist_name = PlaylistsDouble::name;
    sound.playlist_select = PlaylistsDouble::select;
    old_sound = fe_sound_ops_install(&sound);
  }
  ~LauncherRig() {
    // Runs before the members are destroyed, so the installed table is replaced while sound and
    // playlists still exist.
    fe_sound_ops_install(old_sound);
    font_renderer_install(old_fonts);
  }
  PlaylistsDouble playlists;
  FeSoundOps sound = {};
  const FeSoundOps* old_sound = nullptr;
  // Casts the created process to the module, which works because header is the module's first
  // member; the tests go back the other way with &m->header. The error code is dropped, so a
  // caller sees a failed creation as null.
  FrontEndModule* make() {
    EngineProcess* p = nullptr;
    int err = -1;
    if (!fe_module_create(&p, &page->lc, &err)) return nullptr;
    return reinterpret_cast<FrontEndModule*>(p);
  }
  EventsDouble events;
  FrontEndModule* loaded() {
    FrontEndModule* m = make();
    if (!m) return nullptr;
    // The event table has to be replaced before the job runs, because the set-up inside the load
    // already calls mode, type, slot and apply through it.
    m->events = events.ops;
    // Runs the load entry directly on the calling thread, so it is finished when this returns. A
    // load that fails still gives a non-null module: the outcome is in header.job.error, which the
    // tests check separately.
    m->header.job.run(&m->header.job);
    return m;
  }
};

// Frees the module however the test ended.
struct Free {
  // Declare the guard after the rig, so that it is destroyed first and the module is freed while
  // the records it links to still exist. A test that frees the module itself must set p to null,
  // or it would be freed twice.
  EngineProcess* p;
  ~Free() {
    if (p) fe_module_free(p);
  }
};

struct FrontEndModuleTest : ::testing::Test {
  // Done for each test, and a fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_EQ(x87_environment_init(), 1); }
};

}  // namespace

TEST_F(FrontEndModuleTest, CreationNeedsTheLaunchsLinksAnEmptySlotAndTheOwnerThread) {
  LauncherRig r;
  int err = 0;
  EngineProcess* p = nullptr;
  EXPECT_FALSE(fe_module_create(nullptr, &r.page->lc, &err));
  EXPECT_EQ(err, ZARN_EINVAL);
  // A copy of the launch context with one link taken away, so that the refusal can be put down to
  // the missing render link and the rig's own context stays whole for the later creations.
  LaunchContext no_render = r.page->lc;
  no_render.render = nullptr;
  EXPECT_FALSE(fe_module_create(&p, &no_render, &err));
  EXPECT_EQ(err, ZARN_EINVAL);
  // Starts as true so that the check below passes only if the thread really ran and was refused.
  // The join comes before the result and err are read, which keeps the two threads from touching
  // them at once.
  bool made_elsewhere = true;
  std::thread([&] { made_elsewhere = fe_module_create(&p, &r.page->lc, &err); }).join();
  EXPECT_FALSE(made_elsewhere);
  EXPECT_EQ(err, ZARN_EPERM);
  ASSERT_TRUE(fe_module_create(&p, &r.page->lc, &err)) << err;
  Free guard{p};
  EXPECT_TRUE(fe_module_is(p, &r.page->shell));
  EXPECT_FALSE(fe_module_is(p, nullptr));
  EXPECT_EQ(p->ops, fe_module_ops());
  EXPECT_EQ(p->job.run, fe_module_load);
  // Hands in a slot that already holds a process. Creation must refuse it, since filling it would
  // lose the pointer to the earlier module.
  EngineProcess* again = p;
  EXPECT_FALSE(fe_module_create(&again, &r.page->lc, &err));
  EXPECT_EQ(err, ZARN_EINVAL);
  // Every slot answers 1 off the owner thread.
  uint64_t update = 0, stop = 0;
  int32_t start = 0;
  // Update and stop answer a packed result whose error is taken out with engine_result_error,
  // while start answers a plain status; the three checks after the join differ for that reason.
  std::thread other([&] {
    update = fe_module_update(p);
    stop = fe_module_stop(p);
    start = fe_module_start(p);
  });
  other.join();
  EXPECT_EQ(engine_result_error(update), ZARN_EPERM);
  EXPECT_EQ(engine_result_error(stop), ZARN_EPERM);
  EXPECT_EQ(start, ZARN_EPERM);
}

TEST_F(FrontEndModuleTest, TheLoadBuildsTheTrackListAndTheSetupStartsOnTheFirstSelectableTrack) {
  LauncherRig r;
  FrontEndModule* m = r.loaded();
  ASSERT_NE(m, nullptr);
  Free guard{&m->header};
  ASSERT_EQ(m->header.job.error, 0) << "stage " << m->stage << " step " << m->setup_step << " res " << m->resources.stage << " world " << m->world_error;
  EXPECT_EQ(m->stage, (uint32_t)LAUNCHER_STAGE_READY);
  EXPECT_EQ(m->setup_step, (uint32_t)LAUNCHER_SETUP_DONE);
  ASSERT_EQ(m->tracks.count, 2u);
  // Entry 0 is course 2 and stays in the list although it cannot be selected. The set-up passes
  // over it to entry 1, so the cursor becomes 1 and launcher_track 15.
  EXPECT_EQ(m->tracks.entries[0].course, 2);
  EXPECT_EQ(m->tracks.entries[0].selectable, 0);
  EXPECT_EQ(m->menu.selection.track_cursor, 1);
  EXPECT_EQ(r.page->module->launcher_track, 15);
  EXPECT_EQ(r.page->module->track_from_list, 1);
  EXPECT_EQ(m->menu.cursor, 4u);
  EXPECT_EQ(m->menu.calibration, -1);
  EXPECT_EQ(m->menu.pictures, 2u);
  EXPECT_EQ(m->menu.mode, 0u);
  EXPECT_EQ(m->menu.type, 4u);
  // The selection is made in this order and takes effect with a single apply at the end. Slot 12
  // also appears in the next test, where no track can be selected, so it does not depend on the
  // track found.
  EXPECT_EQ(r.events.calls, (std::vector<std::string>{"mode 0", "type 4", "slot 12", "apply"}));
  EXPECT_EQ(m->archive, nullptr);  // unmounted again
  EXPECT_GE(m->resources.dot, 0);
  EXPECT_GE(m->resources.menu, 0);
  ASSERT_NE(m->resources.style.font, nullptr);
  EXPECT_FLOAT_EQ(m->resources.style.scale[0], 1.6f);
}

TEST_F(FrontEndModuleTest, AListWithNoSelectableTrackIsTakenAsNoList) {
  Files f;
  f.tracks = {"COURSE02", "COURSE03"};
  LauncherRig r(f);
  // A value that the set-up would have to overwrite if it took a track; finding 9 again below
  // shows that it left the module's own track alone.
  r.page->module->launcher_track = 9;
  FrontEndModule* m = r.loaded();
  ASSERT_NE(m, nullptr);
  Free guard{&m->header};
  ASSERT_EQ(m->header.job.error, 0) << "stage " << m->stage << " step " << m->setup_step << " res " << m->resources.stage << " world " << m->world_error;
  EXPECT_EQ(m->tracks.present, 0u);
  EXPECT_EQ(m->menu.mode, 1u);
  EXPECT_EQ(m->menu.type, 4u);
  // The set-up begins as it does with a usable list, then changes to mode 1 and chooses type 4
  // again once no track is found. Apply still comes once, after the change, so the first choice is
  // not applied on its own.
  EXPECT_EQ(r.events.calls,
            (std::vector<std::string>{"mode 0", "type 4", "slot 12", "mode 1", "type 4", "apply"}));
  EXPECT_EQ(r.page->module->launcher_track, 9);
  EXPECT_EQ(r.page->module->track_from_list, 0);
  // The search is also called directly on a list built by hand. With two entries and neither
  // selectable it answers false; once entry 1 is marked it answers true and gives index 1, an
  // index into the entries and not a course number.
  int32_t entry = -1;
  LauncherTrackList list = {};
  list.count = 2;
  list.present = 1;
  EXPECT_FALSE(launcher_setup_track(&list, &entry));
  list.entries[1].selectable = 1;
  EXPECT_TRUE(launcher_setup_track(&list, &entry));
  EXPECT_EQ(entry, 1);
}

TEST_F(FrontEndModuleTest, MissingDotsPicturesAndWorldAreAcceptedWithAnEmptyList) {
  Files f;
  // Takes away every file that the load may do without. The missing textures show as -1 for the
  // dot and 0 pictures, the missing world as 0 tracks, and the stage still reaches ready without
  // an error.
  f.dots = f.backs = f.world = false;
  LauncherRig r(f);
  FrontEndModule* m = r.loaded();
  ASSERT_NE(m, nullptr);
  Free guard{&m->header};
  ASSERT_EQ(m->header.job.error, 0) << "stage " << m->stage << " step " << m->setup_step << " res " << m->resources.stage << " world " << m->world_error;
  EXPECT_EQ(m->resources.dot, -1);
  EXPECT_EQ(m->menu.pictures, 0u);
  EXPECT_EQ(m->tracks.count, 0u);
  EXPECT_EQ(m->stage, (uint32_t)LAUNCHER_STAGE_READY);
}

TEST_F(FrontEndModuleTest, StartCommitsOnceQuiesceWaitsForTheFadeAndStopClearsTheLauncherSlot) {
  LauncherRig r;
  FrontEndModule* m = r.loaded();
  ASSERT_NE(m, nullptr);
  Free guard{&m->header};
  // The rig creates the module without the loading module's hand-over, so the shell's link is set
  // by hand; otherwise the later check that the stop clears it would pass without proving
  // anything.
  r.page->shell.launcher = &m->header;
  EXPECT_EQ(fe_module_start(&m->header), 0);
  EXPECT_EQ(m->started, 1u);
  // A second start must answer success as well and not an error, so a caller may repeat it.
  EXPECT_EQ(fe_module_start(&m->header), 0);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(fe_module_update(&m->header), 0u);
  int quiesces = 0;
  // Quiesce does not wait by itself: it reports whether the module is ready, and the updates in
  // between are what move the fade on. The limit of 1000 turns a fade that never ends into a
  // failed check, and the count above 0 shows that the first call was not ready yet.
  while (!engine_result_flag(fe_module_quiesce(&m->header), ENGINE_RESULT_READY_SHIFT) && quiesces < 1000) {
    fe_module_update(&m->header);
    ++quiesces;
  }
  EXPECT_GT(quiesces, 0);
  EXPECT_LT(quiesces, 1000);
  // A real front end still in the shell holds the stop.
  EngineProcess other = {};
  r.page->shell.frontend = &other;
  // The refusal leaves the module usable: once the shell's front-end link is cleared, the same
  // stop call succeeds.
  EXPECT_EQ(engine_result_error(fe_module_stop(&m->header)), ZARN_EBUSY);
  r.page->shell.frontend = nullptr;
  const uint64_t stopped = fe_module_stop(&m->header);
  EXPECT_EQ(engine_result_flag(stopped, ENGINE_RESULT_STOPPED_SHIFT), 1u);
  EXPECT_EQ(r.page->shell.launcher, nullptr);
  EXPECT_EQ(m->resources.in_use, 0u);
  const uint64_t freed = fe_module_free(&m->header);
  // The module is gone after the free above, so the guard must not free it again.
  guard.p = nullptr;
  EXPECT_EQ(engine_result_flag(freed, ENGINE_RESULT_DONE_SHIFT), 1u);
}

namespace {
// Input for scripted_pad, shared by the tests that install it as pad_read. A direction of -1 means
// none, 0 is up and 3 is a sideways step. The values outlive a test, so one that changes them puts
// them back to 0 and -1 at its end.
uint32_t g_confirm = 0;
float g_direction = -1.0f;
void scripted_pad(const UiPadRecord*, uint32_t* confirm, float* direction) {
  *confirm = g_confirm;
  *direction = g_direction;
}
}  // namespace

TEST_F(FrontEndModuleTest, ConfirmOnTheRealFrontEndRowSetsTheRealfeByteAndQueuesTheMenuBoundLoadingModule) {
  LauncherRig r;
  FrontEndModule* m = r.loaded();
  ASSERT_NE(m, nullptr);
  Free guard{&m->header};
  ASSERT_EQ(m->header.job.error, 0);
  m->pad_read = scripted_pad;
  g_confirm = 0;
  g_direction = 0.0f;  // up: from row 4 to row 3
  EXPECT_EQ(fe_module_update(&m->header), 0u);
  EXPECT_EQ(m->menu.cursor, 3u);
  // Confirm on another row is refused and changes nothing.
  g_confirm = 1;
  r.page->launch.arguments.realfe = 0;
  EXPECT_EQ(engine_result_error(fe_module_update(&m->header)), ZARN_ENOTSUP);
  EXPECT_EQ(r.page->launch.arguments.realfe, 0);
  EXPECT_EQ(r.page->bridge.loop.next, nullptr);
  // The cursor is placed by hand because getting to row 12 with the pad would take many steps.
  // Confirm is still held from the refused row, so the next update acts on row 12.
  m->menu.cursor = 12;
  r.page->shell.next_screen = SHELL_NEXT_SCREEN_TITLE;
  const uint64_t result = fe_module_update(&m->header);
  EXPECT_EQ(r.page->launch.arguments.realfe, 1);
  ASSERT_NE(r.page->bridge.loop.next, nullptr) << engine_result_error(result);
  EXPECT_EQ(r.page->bridge.loop.next->ops, loading_module_menu_ops());
  // With the next process queued the input is no longer read.
  EngineProcess* next = r.page->bridge.loop.next;
  // Confirm is still 1 and the cursor still on row 12, so if the input were read a second loading
  // module would be asked for. The result of 0 and the unchanged next process show that it is not.
  EXPECT_EQ(fe_module_update(&m->header), 0u);
  EXPECT_EQ(r.page->bridge.loop.next, next);
  // No loop runs in this test to take the queued process over, so the test destroys it through its
  // own table and then clears the link.
  next->ops->destroy(next);
  r.page->bridge.loop.next = nullptr;
  g_confirm = 0;
  g_direction = -1.0f;
}

TEST_F(FrontEndModuleTest, TheDrawShowsTheDotsAndTheMenuAndTheStopReleasesEveryTexture) {
  LauncherRig r;
  FrameParts frame(r.page->draw);
  ASSERT_TRUE(frame.ok);
  // Counted after the frame's parts are built and before the load, so the difference holds the
  // launcher's textures alone: 1 font page, 1 dot, 1 menu and 2 pictures make 5.
  const uint32_t before = r.page->live_textures();
  FrontEndModule* m = r.loaded();
  ASSERT_NE(m, nullptr);
  Free guard{&m->header};
  ASSERT_EQ(m->header.job.error, 0);
  // The font page, the dot and menu textures and the two calibration pictures.
  EXPECT_EQ(r.page->live_textures(), before + 5);
  ASSERT_EQ(fe_module_start(&m->header), 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(fe_module_update(&m->header), 0u);
  const uint64_t drawn = fe_module_draw(&m->header);
  EXPECT_EQ(engine_result_error(drawn), 0);
  EXPECT_EQ(engine_result_flag(drawn, ENGINE_RESULT_DREW_SHIFT), 1u);
  // The queued drawing is finished before the stop, which releases the textures that the draw
  // used.
  ASSERT_TRUE(game_renderer_drain(r.page->draw.renderer()));
  const uint64_t stopped = fe_module_stop(&m->header);
  ASSERT_EQ(engine_result_flag(stopped, ENGINE_RESULT_STOPPED_SHIFT), 1u) << engine_result_error(stopped);
  EXPECT_EQ(r.page->live_textures(), before);
}

TEST_F(FrontEndModuleTest, TheSetupTakesTheBoardWordRaceSetupControlMapAndFirstPlaylistAndTheRowsKeepThem) {
  LauncherRig r;
  r.page->session.board_word = 5;
  r.page->session.players[0].control_scheme = 1;
  r.page->session.players[0].character = 2;
  // Filled with 9 so that what the set-up writes stands out: it must leave 0 to 5 in the first six
  // places and -1 in the seventh.
  for (int32_t& w : r.page->events->setup.order) w = 9;
  FrontEndModule* m = r.loaded();
  ASSERT_NE(m, nullptr);
  Free guard{&m->header};
  ASSERT_EQ(m->header.job.error, 0) << "step " << m->setup_step;
  EXPECT_EQ(m->board_word, &r.page->session.board_word);
  EXPECT_EQ(r.page->session.board_word, 0);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(r.page->events->setup.order[i], i);
  EXPECT_EQ(r.page->events->setup.order[6], -1);
  EXPECT_EQ(m->menu.control_map, 1);
  EXPECT_EQ(r.page->session.players[0].port, 0);  // the current player is on pad 0
  EXPECT_EQ(r.playlists.selected, (std::vector<uint32_t>{0}));
  EXPECT_EQ(m->menu.character, 2u);

  m->pad_read = scripted_pad;
  g_confirm = 0;
  struct Step {
    uint32_t row;
    float d;
  };
  // Control map toggled off, playlist 1, rider 3, first-time flag on (event mode 0).
  for (Step s : {Step{6, 3.0f}, Step{11, 3.0f}, Step{5, 3.0f}, Step{3, 3.0f}}) {
    // Each step places the cursor and runs one update with a sideways direction. From the set-up's
    // values this takes the control map from 1 to 0, the playlist from 0 to 1, the rider from 2 to
    // 3 and the first-time flag to 1.
    m->menu.cursor = s.row;
    g_direction = s.d;
    ASSERT_EQ(engine_result_error(fe_module_update(&m->header)), 0) << s.row;
  }
  EXPECT_EQ(r.page->session.players[0].control_scheme, 0);
  // The leading 0 is the choice made by the set-up during the load; the 1 is what row 11 added. A
  // step that selected the same playlist again would show up as another entry.
  EXPECT_EQ(r.playlists.selected, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(r.page->session.players[0].character, 3);
  EXPECT_EQ(m->menu.character, 3u);
  EXPECT_EQ(r.page->session.first_time_flag, 1);
  // The board word set elsewhere is read back by the next sideways step and put back to 0
  // by row 7.
  r.page->session.board_word = 4;
  // The direction is still 3 from the last step above, so this update and the one on row 7 are
  // sideways steps too.
  m->menu.cursor = 10;
  ASSERT_EQ(engine_result_error(fe_module_update(&m->header)), 0);
  EXPECT_EQ(m->menu.board, 4);
  m->menu.cursor = 7;
  ASSERT_EQ(engine_result_error(fe_module_update(&m->header)), 0);
  EXPECT_EQ(r.page->session.board_word, 0);
  g_direction = -1.0f;
}

TEST_F(FrontEndModuleTest, WithoutPlaylistsTheSetupSelectsNone) {
  LauncherRig r;
  r.playlists.count = 0;
  FrontEndModule* m = r.loaded();
  ASSERT_NE(m, nullptr);
  Free guard{&m->header};
  EXPECT_EQ(m->header.job.error, 0);
  EXPECT_TRUE(r.playlists.selected.empty());
}

TEST_F(FrontEndModuleTest, AnUnbuiltPlaylistTableStopsTheSetupAtThePlaylistStep) {
  LauncherRig unbuilt;
  // Replaces the table that the rig has just installed. Nothing has to be put back here, because
  // the rig's destructor installs the table from before the rig.
  fe_sound_ops_install(fe_sound_ops_unbuilt());
  FrontEndModule* u = unbuilt.loaded();
  ASSERT_NE(u, nullptr);
  Free guard_u{&u->header};
  EXPECT_EQ(u->header.job.error, ZARN_ENOTSUP);
  // The step counter stays at the step that failed, so together with the job's error it tells
  // where the set-up stopped. The guard then frees a module whose load did not finish.
  EXPECT_EQ(u->setup_step, 9u);
}

// ---- over the real game loop ---------------------------------------------------------------

namespace {

EngineBridge* const kLoopBridge = reinterpret_cast<EngineBridge*>(0x2000);

// The menu-bound loading module's page: once in front it asks for the front end, as the
// page module does after its load, and records the answer.
struct PageDouble {
  LoopProcess process;  // first
  LaunchContext launch = {};  // the creator's, copied: the loading module leaves before the page
  uint32_t requests = 0;
  int last_error = -1;
  // Starts at 9, which is neither of the byte's two values, so a page that never asked cannot be
  // mistaken for one that saw 0 or 1.
  uint8_t realfe_seen[2] = {9, 9};
  static uint64_t update(EngineProcess* p) {
    // The cast holds because process is the first member and the loop's pointer is to the header
    // at its start; a field placed before process would break it.
    PageDouble* d = reinterpret_cast<PageDouble*>(p);
    if (d->requests == 0) {
      // Read before the hand-over is asked for, so it records the byte the choice between launcher
      // and front end was made from. The request is made once; later updates do nothing.
      d->realfe_seen[0] = d->launch.start->arguments.realfe;
      int err = 0;
      d->last_error = loading_start_frontend(&d->launch, &err) ? 0 : err;
      d->requests = 1;
    }
    return 0;
  }
};

struct Pages {
  // The pages are owned here and not by the loop. They stay readable after the loop has destroyed
  // them as processes, which is what lets the test count their destroys at the end.
  std::vector<std::unique_ptr<PageDouble>> made;
  LoadingNeighbourOps ops = {};
  static int menu(void* c, const LaunchContext* l, EngineProcess** out, int* err) {
    Pages* p = static_cast<Pages*>(c);
    auto page = std::make_unique<PageDouble>();
    loop_process_init(&page->process, "page", false, false, false);
    page->process.ops.update = PageDouble::update;
    page->launch = *l;
    *out = &page->process.header;
    *err = 0;
    // Moving the pointer into the vector does not move the page itself, so the header address
    // already given out stays valid, also when the vector grows.
    p->made.push_back(std::move(page));
    return 1;
  }
  LauncherEventOps events = {};  // the game data's event selection, recorded
  static int launcher(void* c, const LaunchContext* l, EngineProcess** out, int* err) {
    if (!fe_module_create(out, l, err)) return 0;
    // Creates the real launcher and swaps its event table straight away, before the loop gets to
    // run the load job that uses it.
    reinterpret_cast<FrontEndModule*>(*out)->events = static_cast<Pages*>(c)->events;
    return 1;
  }
};

// The front end's screens and the services below it whose data the rig does not hold (its
// texts, layouts, rider animations and lights): doubles. The title comes in at once; the
// character set is reached only through them.
struct FrontEndDoubles {
  UiScreen* title = nullptr;
  uint32_t titles = 0, titles_freed = 0;
  int32_t anchor = 0;
  ShellCharacterSet characters = {};
  FrontScreenOps screens = *front_screen_ops_unbuilt();
  FeServiceOps services = *fe_service_ops_default();
  const FrontScreenOps* old_screens = nullptr;
  const FeServiceOps* old_services = nullptr;

  static FrontEndDoubles* of(void* c) { return static_cast<FrontEndDoubles*>(c); }
  // Two return conventions meet in these tables: some entries answer a status where 0 is success,
  // others answer 1 for success. The constructor must give each entry the matching one, as with
  // ok0 for texts_load and ok1 for lights_load.
  static int ok0(void*, ShellContext*) { return 0; }
  static int ok1(void*, ShellContext*) { return 1; }
  static int resources(void*, FrontEndProcess*, uint32_t*, int32_t*) { return 1; }
  static int resources_done(void*, FrontEndProcess*) { return 1; }
  static int attach_scene(void*, FrontEndProcess*, const void*) { return 1; }
  static int step(void*, FrontEndProcess*, const FeCharacterBinding*, uint32_t*) { return 1; }
  static int release(void*, FrontEndProcess*, DrawContext*) { return 1; }
  static int transition(void*, FrontEndProcess*, UiManager*, void*, UiScreen** screen, void** controller,
                        uint32_t*) {
    *screen = nullptr;
    *controller = nullptr;
    return 1;
  }
  static int transition_attach(void*, UiManager*, void*, uint32_t*) { return 1; }
  static int backdrop(void*, UiScreen*, void*, uint32_t*) { return 1; }
  static int title_activate(UiScreen*, uint32_t*) { return 1; }
  // Reports done on the first call, so the title reaches its running phase without any frames of
  // animation.
  static int title_show(UiScreen*, int, int* done, uint32_t*) {
    *done = 1;
    return 1;
  }
  static int title_enter(UiScreen*, uint32_t, uint32_t*) { return 1; }
  static ScreenHandlerTable title_handlers() {
    ScreenHandlerTable t = *ui_default_handlers();
    t.activate = title_activate;
    t.show_step = title_show;
    t.enter = title_enter;
    return t;
  }
  static int free_title(void* c, UiScreen* s) {
    // The screen is detached before it is freed, so that its manager is not left with a pointer to
    // freed memory. The title link is cleared for the same reason, and the test reads that null as
    // proof that the title went with its front end.
    ui_screen_detach(s);
    if (of(c)->title == s) of(c)->title = nullptr;
    ++of(c)->titles_freed;
    free(s);
    return 1;
  }
  static int create(void* c, uint32_t kind, UiScreen** slot, FrontEndProcess* process, const int32_t*, uint32_t,
                    uint32_t* err) {
    // Static, because screens keep a pointer to the table; it must outlive the call that creates
    // them.
    static const ScreenHandlerTable kTitle = title_handlers();
    if (kind != FE_SCREEN_TITLE) {
      *err = ZARN_ENOTSUP;
      return 0;
    }
    // Allocated with calloc to go with the free in free_title, which the screen reaches through
    // destroy, with this object as its data.
    UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
    ui_screen_init(s, process->ui);
    s->handlers = &kTitle;
    s->destroy = free_title;
    s->destroy_data = c;
    *slot = s;
    of(c)->title = s;
    ++of(c)->titles;
    return 1;
  }

  FrontEndDoubles() {
    // The address of anchor gives the character set pointers that are not null. The character
    // loading and unloading entries below are doubles, so no real model or bank is set up behind
    // them.
    characters.models[0] = characters.models[1] = &anchor;
    characters.bank = reinterpret_cast<AnimBankSlots*>(&anchor);
    screens.context = this;
    screens.screen_create = create;
    screens.transition_create = transition;
    screens.transition_attach = transition_attach;
    screens.backdrop_finish = backdrop;
    screens.charscene_attach = attach_scene;
    screens.charscene_step = step;
    screens.charscene_release = release;
    services.profile_refresh = ok0;
    services.texts_load = ok0;
    services.resources_open = resources;
    services.resources_unload = resources_done;
    services.resources_destroy = resources_done;
    services.characters_load = ok0;
    services.characters_unload = ok0;
    services.characters_release = ok0;
    services.lights_load = ok1;
    services.lights_unload = ok1;
    // Installed after both tables are filled in, and put back in the reverse order by the
    // destructor.
    old_screens = front_screen_ops_install(&screens);
    old_services = fe_service_ops_install(&services);
  }
  ~FrontEndDoubles() {
    fe_service_ops_install(old_services);
    front_screen_ops_install(old_screens);
  }
};

// The front end's sound over the launcher rig's playlists: idle, started and stopped at once.
int sound_ok(void*, SoundSystem*) { return 0; }
int sound_frame(void*, SoundSystem*, float) { return 0; }
int sound_idle(void*, SoundSystem*) { return 1; }
void sound_stopped(void*, SoundSystem*, GameStepResult* out) { *out = GameStepResult{1, 0, 0}; }
uint32_t sound_running(void*, SoundSystem*, uint32_t*, uint32_t*) { return 14; }

}  // namespace

// The title's choice code 1 left the realfe byte clear and the menu-bound loading module
// next: its page's hand-over opens the launcher; confirm on row 12 sets the byte again and
// queues a loading module, whose page's hand-over builds the real front-end process, which
// the loop loads and starts and which brings its title in. The final stop closes it.
TEST_F(FrontEndModuleTest, OverTheRealLoopTheTitlesChoiceOneOpensTheLauncherAndRowTwelveReturnsToTheFrontEnd) {
  ManualClock clock;
  ManualClockScope scope{&clock};
  Files with_effects;
  with_effects.effects = true;
  LauncherRig r(with_effects);
  PageRig* pr = r.page.get();
  // What the front end reaches beyond the page rig: its texts, the rider set, the game
  // data's three contexts (its start selects the menus' one), and its sound.
  FrontEndDoubles fd;
  LocTextSet texts = {};
  loct_set_init(&texts);
  pr->services.texts = &texts;
  pr->shell.characters = &fd.characters;
  // Declared before the restore guard further down, like the doubles, so these are still alive
  // when the guard closes a front end left in the shell.
  GameDataContext contexts[GAME_DATA_CONTEXTS] = {};
  contexts[0].options = &pr->options;
  pr->data.contexts = contexts;
  pr->data.active_context = &contexts[0];
  r.sound.frame = sound_frame;
  r.sound.frontend_start = sound_ok;
  r.sound.frontend_stop = sound_stopped;
  r.sound.frontend_teardown = sound_ok;
  r.sound.idle = sound_idle;
  r.sound.state = sound_running;
  FrameParts frame(pr->draw);
  ASSERT_TRUE(frame.ok);
  LoopLinksDouble links;
  loop_links_double_init(&links, &clock);
  links.worker = &pr->worker_record;
  links.frames_per_event = 1;
  MeterDouble meter;
  meter_double_init(&meter);
  int32_t quit = 0;
  GameLoop& loop = pr->bridge.loop;
  ASSERT_TRUE(game_loop_init(&loop, kLoopBridge, &pr->host));
  loop.links = &links.links;
  loop.neighbours = &meter.neighbours;
  loop.stop_request = &quit;
  ASSERT_TRUE(game_loop_bind_source(&loop));
  pr->launch.images_ready = 1;
  pr->launch.images.loaded = 0x1F;
  for (int32_t& selector : pr->launch.images.selectors) selector = -1;
  pr->module->created = 1;
  pr->module->start_complete = 1;
  ASSERT_EQ(game_module_register(pr->module), 0);
  pr->shell.next_screen = SHELL_NEXT_SCREEN_TITLE;
  Pages pages;
  pages.ops = *loading_neighbour_ops_default();
  pages.ops.context = &pages;
  // Starts from the default neighbours and replaces two creators: the page becomes a double, and
  // the launcher stays the real one with recorded events. The choice between launcher and front
  // end is still made by loading_start_frontend.
  pages.ops.page_create_menu = Pages::menu;
  pages.ops.launcher_create = Pages::launcher;
  pages.events = r.events.ops;
  const LoadingNeighbourOps* old_neighbours = loading_neighbour_ops_install(&pages.ops);
  struct Restore {
    const LoadingNeighbourOps* ops;
    GameLoop* loop;
    GameModule* module;
    ShellContext* shell;
    ~Restore() {
      // A front end the run left behind is closed before its doubles go.
      for (EngineProcess* fe : {shell->frontend, shell->failed_frontend}) {
        if (!fe) continue;
        // The loop must let go of the process before it is freed, or it would keep a pointer to
        // it.
        if (loop->current == fe) loop->current = nullptr;
        if (loop->next == fe) loop->next = nullptr;
        // One call to the free may not finish the job, so it is repeated until it reports done.
        // The limit keeps the clean-up of a failed test from hanging.
        for (int i = 0; i < 1000 && !engine_result_flag(fe_process_free(fe), ENGINE_RESULT_DONE_SHIFT); ++i) {
        }
      }
      loading_neighbour_ops_install(ops);
      loop->current = nullptr;
      game_module_unregister(module);
    }
  } restore{old_neighbours, &loop, pr->module, &pr->shell};

  // What the title's choice code 1 leaves (the front end that ran the title played the
  // start-up movies and cleared their bits).
  pr->launch.arguments.realfe = 0;
  pr->shell.movie_bits = 0;
  pr->shell.play_requested = 1;
  int err = 0;
  ASSERT_TRUE(loading_module_create(&loop.next, &pr->lc, &err)) << err;
  int status = -1;
  ASSERT_TRUE(game_loop_begin(&loop, loop.next, &status)) << status;
  auto run_until = [&](const std::function<bool()>& done) {
    // The condition is tested before each frame and once more after the last. Every frame moves
    // the clock on by 16.7 ms, so 3000 frames are about 50 seconds of the loop's time, none of it
    // really waited for.
    for (int frames = 0; frames < 3000; ++frames) {
      if (done()) return true;
      clock.now_ns += 16700000;
      loop_links_deliver(&links, 1);
      int running = 0;
      status = 0;
      // A frame that answers false with a status of 0 is not an error here; the loop is run on
      // until the condition holds or the frames are used up.
      if (!game_loop_frame(&loop, &running, &status) && status != 0) {
        ADD_FAILURE() << "the loop stopped with " << status << " at frame " << frames;
        return false;
      }
    }
    return done();
  };
  auto launcher_current = [&] {
    return loop.current && loop.current->ops == fe_module_ops();
  };
  ASSERT_TRUE(run_until(launcher_current));
  // Valid because the wait above ended on the launcher's own table. The pointer must not be used
  // after the next wait, in which the loop stops and destroys the launcher.
  FrontEndModule* m = reinterpret_cast<FrontEndModule*>(loop.current);
  EXPECT_EQ(pr->shell.launcher, loop.current);
  EXPECT_EQ(m->stage, (uint32_t)LAUNCHER_STAGE_READY);
  ASSERT_EQ(pages.made.size(), 1u);
  EXPECT_EQ(pages.made[0]->realfe_seen[0], 0);
  EXPECT_EQ(pages.made[0]->last_error, 0);

  // Confirm on row 12.
  m->pad_read = scripted_pad;
  m->menu.cursor = 12;
  g_confirm = 1;
  g_direction = -1.0f;
  // Confirm stays held through all these frames. That does not queue a second loading module,
  // since the launcher stops reading input once a next process is set.
  ASSERT_TRUE(run_until([&] { return pages.made.size() == 2 && pages.made[1]->requests == 1; }));
  g_confirm = 0;
  EXPECT_EQ(pr->launch.arguments.realfe, 1);
  EXPECT_EQ(pr->shell.launcher, nullptr);  // the launcher left through its stop and destroy
  EXPECT_EQ(pages.made[1]->realfe_seen[0], 1);
  // With the byte set (and the play request the launcher renewed) the hand-over builds the
  // real front-end process, not a launcher; the loop loads and starts it and its first
  // update brings the title in.
  EXPECT_EQ(pages.made[1]->last_error, 0);
  EXPECT_EQ(pr->shell.failed_frontend, nullptr);
  auto title_running = [&] {
    // The order of the tests matters: the current process must exist and be a front end before it
    // is cast, and a title must exist before its phase is asked for. Being first on the stack is
    // checked too, so a title that was created but not opened does not count.
    return loop.current && fe_process_is(loop.current) && fd.title &&
           reinterpret_cast<FrontEndProcess*>(loop.current)->ui->stack_first == fd.title &&
           ui_screen_phase(fd.title) == (uint32_t)SCREEN_PHASE_RUNNING;
  };
  ASSERT_TRUE(run_until(title_running)) << "front end " << pr->shell.frontend << " failed "
                                        << pr->shell.failed_frontend;
  FrontEndProcess* fe = reinterpret_cast<FrontEndProcess*>(loop.current);
  EXPECT_EQ(pr->shell.frontend, loop.current);
  EXPECT_EQ(pr->shell.failed_frontend, nullptr);
  EXPECT_EQ(pr->shell.launcher, nullptr);
  EXPECT_EQ(pr->shell.play_requested, 0);  // taken by the front end's creation
  EXPECT_EQ(fe->load_phase, 10u);
  EXPECT_EQ(fe->start_stage, 7u);
  EXPECT_EQ(fe->effects_bound, 1u);
  EXPECT_EQ(pr->draw.renderer()->loading_claim, fe);  // its effect textures loaded
  EXPECT_EQ(fd.titles, 1u);
  EXPECT_EQ(pages.made.size(), 2u);

  // The final stop closes the front end: its title goes with it, its claim on the renderer
  // is let go and the shell's link to it is cleared. Both pages were closed on the way.
  loop.state = GAME_LOOP_FINAL_STOP;
  // The process behind fe is destroyed during this wait, so what follows looks at the links to it
  // and no longer at fe.
  ASSERT_TRUE(run_until([&] { return loop.current == nullptr; }));
  EXPECT_EQ(pr->shell.frontend, nullptr);
  EXPECT_EQ(fd.title, nullptr);
  EXPECT_EQ(fd.titles_freed, 1u);
  EXPECT_EQ(pr->draw.renderer()->loading_claim, nullptr);
  // Exactly 1 rules out both a page the loop forgot and one it destroyed twice.
  for (const auto& page : pages.made) EXPECT_EQ(page->process.destroys, 1u) << page->process.name;
}
