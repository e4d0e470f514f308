/*
 * Drives the front-end process through its life: start-up movies, load, start, quiesce, stop,
 * close, retirement and destroy, then the menus' frame, the effect textures, the character poses
 * and the default services. A Rig installs three tables of doubles, which log their calls and
 * answer from the rig's fields; a test scripts those fields, steps the process and then checks the
 * log, the counters and the process's stage fields. Tests of one group swap real parts in for the
 * doubles, such as a file service, a draw rig or loaded game data. The tables and the rig pointer
 * are global, so two rigs cannot be alive at once, and the rig's destructor puts the former tables
 * back. Many tests set a stage, a phase or the movie bits by hand to enter the sequence at the
 * step they are about.
 */
#include "ui/shell/fe_process.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "files/boot/boot_neighbours.h"
#include "game/rider/anim/anim_loader.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "gfx/draw/draw_context.h"
#include "gfx/texture/effect_textures.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "files/gamedata/profile_state.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "ui/core/ui_manager.h"
#include "ui/dialogs/osk.h"
#include "ui/shell/fe_dialogs.h"
#include "ui/settings/settings_page.h"
#include "enginehost/present/presenter.h"
#include "enginehost/session/video_settings.h"
#include "host/userdata/user_settings.h"
#include "tests/support/manual_clock.h"
#include "tests/support/media_identity.h"
#include "tests/support/ui_screen_doubles.h"
#include "tests/support/user_env.h"
#include "ui/shell/fe_sound_ops.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"
#include "tests/support/test_env.h"
#include "tests/support/anim_bank_writer.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/loaded_game_data.h"
#include "tests/support/video_host_double.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_snapshot.h"
#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/renderer/renderer_frame.h"

namespace {

using Log = std::vector<std::string>;

// The doubles of the players, pads, sound and screens below and above the process; one rig
// at a time installs them.
struct Rig;
// The doubles are static functions that ignore their context argument, so this pointer is their
// way to the rig. It is set before the tables go in and cleared after they come out; a double
// called outside that span would read through null.
Rig* g_rig = nullptr;

// Owns the actor, the module, the draw context, the renderer and the profile, and frees them in
// its destructor. Pointers made from small numbers, such as 0x10 or 0x40, are non-null identities
// with no memory behind them: the doubles pass them on or ignore them, and a test may compare
// them, but reading through one would crash.
struct Rig {
  NativeActor* actor = nullptr;
  HostContext host = {};
  GameModule* module = nullptr;
  GameLoop loop = {};
  ModuleServices services = {};
  DrawContext* draw = nullptr;
  GameRenderer* renderer = nullptr;
  FileService* files = reinterpret_cast<FileService*>(0x10);
  int32_t priority = 0;
  ShellSceneRecord scene = {};
  ShellSoundHolder sound = {};
  ShellCharacterSet characters = {};
  UiPadRecord pads[4] = {};
  uint32_t pad_count = 1;
  ShellContext ctx = {};
  FrontEndProcess* p = nullptr;
  Log log;
  // Scripted answers.
  int32_t movie_finished = 0;
  // The pads have indices 0 to 3, so 99 matches none of them and a rig starts with no skip action
  // active.
  uint32_t active_pad = 99;     // the pad whose action is active
  uint32_t active_action = 0;
  uint32_t connected_pads = 4;  // pads 0..n-1 are connected
  uint32_t options_word = 0;
  int second_intro = 0;
  // An entry is used up by the failure it causes. Listing a name three times makes the next three
  // calls of that name fail, and the fourth one succeeds.
  std::vector<std::string> fail;  // names that fail once each
  uint32_t screens_made = 0, screens_freed = 0;
  uint32_t movies_made = 0, movies_released = 0;
  // Written on both paths of the release double: with a release that is done it is an error
  // reported on the way, with one that is not done it is the reason. Zero with a release that is
  // not done leaves the process to choose the code.
  int32_t release_error = 0;  // what the movie release reports
  int open_error = ZARN_ENOENT;  // what a failing movie open answers
  // The sound stop reports done on the call that brings stop_calls up to stop_done_after; calls
  // scripted to fail are not counted in stop_calls.
  int32_t stop_done_after = 1, stop_calls = 0;
  // What a created movie looks like to the process: a non-null slot. Nothing is allocated for it,
  // so dropping the pointer leaks nothing.
  MoviePlayer* movie_token = reinterpret_cast<MoviePlayer*>(0x40);
  ProfileState* profile = nullptr;
  uint32_t rate = 60;
  // The tick the clock double reports. A test moves it on by hand to let the capture see a new
  // tick.
  uint64_t tick_index = 0;

  const FeServiceOps* old_services = nullptr;
  const FeSoundOps* old_sound = nullptr;
  const FrontScreenOps* old_screens = nullptr;

  // Tells whether this call has to fail, and removes the first matching entry when it does. The
  // removal is what lets a test show a retry: the same step asked again then succeeds unless the
  // name was listed twice.
  bool fails(const char* name) {
    for (size_t i = 0; i < fail.size(); ++i) {
      if (fail[i] == name) {
        fail.erase(fail.begin() + (long)i);
        return true;
      }
    }
    return false;
  }

  // Builds the smallest set of records a shell context accepts, then makes the rig current. The
  // process itself is not made here, because the tests of fe_process_create need a context without
  // one; alloc() adds it.
  Rig() {
    int error = 0;
    EXPECT_TRUE(native_actor_create(&actor, &error));
    host_context_init(&host, actor);
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    platform_mutex_init(&module->mutex);
    module->host = &host;
    module->created = 1;
    module->start_complete = 1;
    EXPECT_EQ(game_module_register(module), 0);
    draw = static_cast<DrawContext*>(calloc(1, sizeof(DrawContext)));
    profile = static_cast<ProfileState*>(calloc(1, sizeof(ProfileState)));
    profile->catalogue = reinterpret_cast<BoltOnCatalogue*>(0x70);
    // The models need some non-null address to look loaded, and the address of priority serves for
    // that. The same trick is used below for the scene's UI data.
    characters.models[0] = characters.models[1] = &priority;
    renderer = static_cast<GameRenderer*>(calloc(1, sizeof(GameRenderer)));
    services.module = module;
    services.draw_context = draw;
    services.renderer = renderer;
    services.file_service = files;
    services.read_priority = &priority;
    services.game_data = reinterpret_cast<GameDataService*>(0x20);
    services.texts = reinterpret_cast<LocTextSet*>(0x30);
    sound.system = reinterpret_cast<SoundSystem*>(0x50);
    sound.music = reinterpret_cast<MusicPlayer*>(0x60);
    ctx.services = &services;
    ctx.loop = &loop;
    ctx.sound = &sound;
    ctx.characters = &characters;
    ctx.pads = pads;
    ctx.pad_count = &pad_count;
    scene.ui_data = &priority;
    EXPECT_EQ(shell_context_init(&ctx, &scene), 0);
    // Has to come before the three installs, since a double may run as soon as its table is in
    // place. Each install returns the table it replaces, which is kept for the destructor.
    g_rig = this;
    old_services = fe_service_ops_install(&kServices);
    old_sound = fe_sound_ops_install(&kSound);
    old_screens = front_screen_ops_install(&kScreens);
  }
  // Takes things down in the reverse of their dependence: the process first, while its context,
  // its module and the doubles still exist, then the tables, then the records the process pointed
  // to. Tests that destroy the process themselves set p to null, or it would be freed twice.
  ~Rig() {
    if (p) {
      // The destroy refuses while a movie is open, so a test that ends with one open would leak
      // the process. The token has no memory behind it, so clearing the slot is enough.
      p->movie = nullptr;
      fe_process_free(&p->header);
    }
    fe_service_ops_install(old_services);
    fe_sound_ops_install(old_sound);
    front_screen_ops_install(old_screens);
    ui_menu_memory_free(&ctx.menu_memory);
    // The module leaves the registry before its mutex and its memory go, so that the registry is
    // not left naming freed memory.
    game_module_unregister(module);
    platform_mutex_destroy(&module->mutex);
    free(module);
    free(draw);
    free(renderer);
    free(profile);
    int error = 0;
    native_actor_destroy(&actor, &error);
    g_rig = nullptr;
  }
  // Makes a process that looks as if its load were over: UI manager, asset table and input binding
  // are present and marked as open, so a test can update, start or stop it directly. An ASSERT
  // here leaves just this helper and not the calling test, so after a failure the test goes on
  // with whatever p holds.
  void alloc() {
    int err = 0;
    ASSERT_TRUE(fe_process_alloc(&p, &ctx, &err));
    p->header.ops = fe_process_ops();
    // Handed over to the process: the rig keeps no pointer to it, and the close leaves p->ui null.
    p->ui = static_cast<UiManager*>(calloc(1, sizeof(UiManager)));
    ui_manager_init(p->ui);
    p->ui_bound = 1;
    scene_asset_table_init(&p->assets);
    p->assets_open = 1;
    p->charscene_bound = 1;
    p->input = static_cast<FeInputBinding*>(calloc(1, sizeof(FeInputBinding)));
    p->input->pads = pads;
    p->input->pad_count = &pad_count;
  }
  // One update and the draw's share of it: the draw counts the hold down.
  uint64_t frame() {
    // A movie's release sets the hold to 1, and an update that finds a hold opens nothing. No menu
    // frame is drawn here, so the count down is done by hand: with it, the frame after a release
    // already opens the next movie; without it, the process would stay held for good.
    uint64_t r = fe_process_update(&p->header);
    if (p->hold) --p->hold;
    return r;
  }

  // ---- the doubles ----
  static int movie_create(void*, MoviePlayer** slot, ShellContext*) {
    g_rig->log.push_back("movie.create");
    // The failure comes before the slot is written, so the process is left without a movie and
    // movies_made stays as it was.
    if (g_rig->fails("movie.create")) return ZARN_ENOMEM;
    *slot = g_rig->movie_token;
    ++g_rig->movies_made;
    // A new movie starts unfinished; otherwise the flag set to end the last one would end this one
    // at its first update.
    g_rig->movie_finished = 0;
    return 0;
  }
  // The path goes into the log behind the call's name, which is how opened() later lists the
  // movies in order. The movie already exists at this point, so after a failed open the process
  // still has one to release.
  static int movie_open(void*, MoviePlayer*, ShellContext*, const char* path) {
    g_rig->log.push_back(std::string("movie.open ") + path);
    return g_rig->fails("movie.open") ? g_rig->open_error : 0;
  }
  static int movie_update(void*, MoviePlayer*, int32_t* finished) {
    *finished = g_rig->movie_finished;
    return 0;
  }
  // Answers 1 and empties the slot when the release is done, or 0 and keeps the slot when it is
  // not. A release that is not done leaves no log entry and does not count as released, so
  // movies_released equals the number of slots really emptied.
  static int movie_release(void*, MoviePlayer** slot, int32_t* error) {
    *error = g_rig->release_error;
    if (g_rig->fails("movie.release")) return 0;
    g_rig->log.push_back("movie.release");
    *slot = nullptr;
    ++g_rig->movies_released;
    return 1;
  }
  static int32_t movie_done(void*, const MoviePlayer*) { return g_rig->movie_finished; }
  static int music(void*, MusicPlayer*, int paused) {
    g_rig->log.push_back(paused ? "music.pause" : "music.resume");
    return 0;
  }
  // Finds the pad's index from the record's place in the rig's array, so the record must be one of
  // g_rig->pads. The active answer does not look at the connection: a loose pad can report an
  // action, and the process has to reject it by the connected flag.
  static int pad(void*, const UiPadRecord* record, uint32_t action, uint32_t* connected, uint32_t* active) {
    uint32_t index = (uint32_t)(record - g_rig->pads);
    *connected = index < g_rig->connected_pads;
    *active = index == g_rig->active_pad && action == g_rig->active_action;  // a loose pad too
    return 1;
  }
  static int options(void*, ShellContext*, uint32_t* word) {
    *word = g_rig->options_word;
    return 0;
  }
  // Logs first and fails afterwards, so a step that failed once and was then repeated appears
  // twice in the log. The retry tests count on this: two entries for the failing step and one for
  // each of the others.
  static int step(const char* name) {
    g_rig->log.push_back(name);
    return g_rig->fails(name) ? ZARN_EIO : 0;
  }
  // The services use two ways of answering. Some return 0 for success, as step() does; others
  // return 1 for done, and for those the doubles compare step() with 0. A failure of the second
  // kind carries no error code here, so the code a test then sees was chosen by the process.
  static int drain(void*, ShellContext*) { return step("drain") == 0; }
  static int chars_unload(void*, ShellContext*) { return step("chars.unload"); }
  static int chars_release(void*, ShellContext*) { return step("chars.release"); }
  static int lights(void*, ShellContext*) { return step("lights.unload") == 0; }
  static int profile_refresh(void*, ShellContext*) { return step("profile"); }
  static int texts(void*, ShellContext*) { return step("texts"); }
  // Ends in three ways: loaded, cancelled and failed. The call is logged once, under the same
  // name, whichever way it ends, so the phase tests can count it like the other steps.
  static int resources(void*, FrontEndProcess*, uint32_t* state, int32_t* error) {
    g_rig->log.push_back("resources");
    if (g_rig->fails("resources.cancelled")) {
      *state = 2;
      *error = ZARN_ECANCELED;
      return 0;
    }
    if (g_rig->fails("resources")) {
      *state = 3;
      *error = ZARN_ENOENT;
      return 0;
    }
    return 1;
  }
  static int chars_load(void*, ShellContext*) { return step("chars.load"); }
  static int res_unload(void*, FrontEndProcess*) { return step("resources.unload") == 0; }
  static int res_destroy(void*, FrontEndProcess*) { return step("resources.destroy") == 0; }
  static int lights_load(void*, ShellContext*) { return step("lights.load") == 0; }
  static int rate_of(void*, ShellContext*, uint32_t* rate) {
    *rate = g_rig->rate;
    return 0;
  }
  // The deadline is a constant; what matters to the capture tests is whether the index has moved
  // since the last frame.
  static int tick(void*, uint32_t, uint64_t* index, uint64_t* deadline) {
    *index = g_rig->tick_index;
    *deadline = 1000;
    return 0;
  }
  static int profile_get(void*, ShellContext*, ProfileState** out) {
    *out = g_rig->profile;
    return 0;
  }
  // Runs the function at once on the calling thread and reports it as done, so work meant for the
  // owner's thread has finished when the process goes on.
  static int owner(void*, ShellContext*, void (*fn)(void*), void* data, int32_t*) {
    fn(data);
    return 1;
  }
  // Filled by position, so the order must follow the fields of FeServiceOps. Entries of the same
  // signature, such as the unload and release of the characters, could be exchanged without an
  // error from the compiler. The leading null is the context, which the doubles ignore.
  static constexpr FeServiceOps kServices = {nullptr, movie_create, movie_open,  movie_update, movie_release,
                                             movie_done, music,      pad,         options,      drain,
                                             chars_unload, chars_release, lights, profile_refresh, texts, resources,
                                             res_unload, res_destroy, chars_load, lights_load, rate_of, tick, profile_get, owner};

  static int sframe(void*, SoundSystem*, float) { return 0; }
  static int sstart(void*, SoundSystem*) { return step("sound.start"); }
  // Reports through the result record. A scripted failure sets the error and leaves stop_calls
  // alone, so with stop_done_after at 3 and one failure the sound is stopped on the fourth call.
  static void sstop(void*, SoundSystem*, GameStepResult* out) {
    g_rig->log.push_back("sound.stop");
    *out = GameStepResult{0, 0, 0};
    if (g_rig->fails("sound.stop")) {
      out->error = ZARN_EIO;
      return;
    }
    out->done = ++g_rig->stop_calls >= g_rig->stop_done_after;
  }
  static int steardown(void*, SoundSystem*) { return step("sound.teardown"); }
  static int sidle(void*, SoundSystem*) { return 1; }
  static uint32_t sstate(void*, SoundSystem*, uint32_t*, uint32_t*) { return 14; }
  // Reading the second-intro mark also clears it, so it picks the other intro once. A test sees
  // from second_intro whether the process asked at all.
  static int sintro(void*, SoundSystem*) {
    int was = g_rig->second_intro;
    g_rig->second_intro = 0;
    return was;
  }
  static constexpr FeSoundOps kSound = {nullptr, sframe, sstart,  sstop,   steardown, sidle,
                                        sstate,  sintro, nullptr, nullptr, nullptr};  // no playlists used

  // The destroy hook of the screens made by create(): detaches the screen from its manager before
  // freeing it, so that the manager keeps no pointer to freed memory, and answers 1 for released.
  static int free_screen(void*, UiScreen* s) {
    ui_screen_detach(s);
    free(s);
    ++g_rig->screens_freed;
    return 1;
  }
  // The screen factory. It logs by kind, so a test can tell the lodge from the title, and gives a
  // zeroed screen a destroy hook, through which the process can free it later. On a failure the
  // slot is left untouched and just the error is written.
  static int create(void*, uint32_t kind, UiScreen** slot, FrontEndProcess* process, const int32_t*, uint32_t,
                    uint32_t* err) {
    g_rig->log.push_back(kind == FE_SCREEN_LODGE ? "create.lodge" : kind == FE_SCREEN_TITLE ? "create.title" : "create");
    if (g_rig->fails("create")) {
      *err = ZARN_ENOMEM;
      return 0;
    }
    UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
    ui_screen_init(s, process->ui);
    s->destroy = free_screen;
    s->destroy_data = process;
    *slot = s;
    ++g_rig->screens_made;
    return 1;
  }
  static int backdrop(void*, UiScreen*, void*, uint32_t*) { return step("backdrop") == 0; }
  // Succeeds with neither a screen nor a controller, which the load has to accept as a transition
  // with nothing to show.
  static int transition(void*, FrontEndProcess*, UiManager*, void*, UiScreen** screen, void** controller,
                        uint32_t*) {
    if (step("transition") != 0) return 0;
    *screen = nullptr;
    *controller = nullptr;
    return 1;
  }
  static int attach(void*, UiManager*, void*, uint32_t*) { return 1; }
  // Tells the two character slots apart by address, and an address other than that of slot 0
  // counts as slot 1.
  static int cdraw(void*, void* slot, DrawContext*, DrawCommandList*, const void*, MatrixStack*, int32_t extra,
                   uint32_t* err) {
    uint32_t index = slot == &g_rig->p->characters[0] ? 0 : 1;
    // The longest line is "draw 1 extra=" with an eleven-character number such as -2147483648: 13
    // + 11 characters and the ending zero make 25, within the 32.
    char line[32];
    snprintf(line, sizeof line, "draw %u extra=%d", index, extra);
    g_rig->log.push_back(line);
    if (g_rig->fails(index == 0 ? "draw0" : "draw1")) {
      *err = ZARN_EIO;
      return 0;
    }
    return 1;
  }
  // A binding with a profile means a slot needs work and was bound; one without means both slots
  // were idle. The log keeps that difference for the pose test.
  static int cstep(void*, FrontEndProcess*, const FeCharacterBinding* binding, uint32_t* err) {
    g_rig->log.push_back(binding->profile ? "charscene.step bound" : "charscene.step empty");
    if (g_rig->fails("charscene.step")) {
      *err = ZARN_EBUSY;
      return 0;
    }
    return 1;
  }
  static int release(void*, FrontEndProcess*, DrawContext*) { return step("charscene.release") == 0; }
  // Starts from the table of the unbuilt screens and replaces the seven entries these tests go
  // through, so a call to another screen operation still finds whatever that table answers.
  static FrontScreenOps screens_table() {
    FrontScreenOps t = *front_screen_ops_unbuilt();
    t.screen_create = create;
    t.backdrop_finish = backdrop;
    t.transition_create = transition;
    t.transition_attach = attach;
    t.charscene_step = cstep;
    t.charscene_draw = cdraw;
    t.charscene_release = release;
    return t;
  }
  // A member rather than a constant, since its start values come from a call at run time. Members
  // are ready before the constructor's body installs the table, and the destructor's body puts the
  // old table back before this one goes.
  FrontScreenOps kScreens = screens_table();
};

// The movie paths opened, in order.
std::vector<std::string> opened(const Log& log) {
  std::vector<std::string> out;
  for (const std::string& line : log) {
    // Searching backwards from position 0 can match at the start of the line alone, so this is a
    // prefix test. The prefix "movie.open " has 11 characters, and the rest of the line is the
    // path.
    if (line.rfind("movie.open ", 0) == 0) out.push_back(line.substr(11));
  }
  return out;
}
// Compares whole lines. Entries with something after the name, such as those of movie.open, are
// not found by the bare name; opened() serves for them.
size_t count(const Log& log, const char* name) {
  size_t n = 0;
  for (const std::string& line : log) n += line == name;
  return n;
}

// Plays the whole run of three movies. With frame() counting the hold down, a movie takes two
// updates: one opens it and the next sees it finished and releases it, after which the following
// frame opens the next one.
TEST(FeStartupMovies, BitsSevenPlayFirstSecondIntroOneUpdateAfterEachReleaseThenResumeMusicOnce) {
  Rig r;
  r.alloc();
  r.options_word = 1u << 22;  // French: no second intro
  r.second_intro = 1;
  // Ends once no bits are left and no movie is open. The limit of 40 stops a process that makes no
  // progress from hanging the test; the checks after the loop then fail.
  for (int i = 0; i < 40 && (r.ctx.movie_bits || r.p->movie); ++i) {
    EXPECT_EQ(r.frame(), 0u);
    if (r.p->movie) r.movie_finished = 1;  // each movie plays for one update
  }
  EXPECT_EQ(opened(r.log), (std::vector<std::string>{kFeMovieFirst, kFeMovieSecond, kFeMovieIntro}));
  // The mark is still set: with a language other than zero the process does not consume the second
  // intro.
  EXPECT_EQ(r.second_intro, 1);
  EXPECT_EQ(count(r.log, "music.resume"), 1u);
  EXPECT_EQ(r.movies_made, 3u);
  EXPECT_EQ(r.movies_released, 3u);
  EXPECT_EQ(r.ctx.last_movie, SHELL_MOVIE_INTRO);
  // Menus from then on: no more movies, no second resume.
  r.frame();
  r.frame();
  EXPECT_EQ(count(r.log, "music.resume"), 1u);
  EXPECT_EQ(r.movies_made, 3u);
}

// Calls the update itself instead of frame(), so the hold is not counted down behind the test's
// back and the held update can be seen.
TEST(FeStartupMovies, HoldCounterDelaysTheNextOpenByOneUpdate) {
  Rig r;
  r.alloc();
  EXPECT_EQ(fe_process_update(&r.p->header), 0u);  // opens qvbig
  r.movie_finished = 1;
  EXPECT_EQ(fe_process_update(&r.p->header), 0u);  // releases it
  EXPECT_EQ(r.p->hold, 1u);
  r.log.clear();
  EXPECT_EQ(fe_process_update(&r.p->header), 0u);  // held: nothing opens
  EXPECT_TRUE(r.log.empty());
  // Does the draw's part by hand. The same call that opened nothing a moment ago now opens the
  // second movie.
  r.p->hold = 0;
  EXPECT_EQ(fe_process_update(&r.p->header), 0u);
  EXPECT_EQ(opened(r.log), std::vector<std::string>{kFeMovieSecond});
}

// The language occupies bits 22 to 24 of the options word. The mask has just those three cleared,
// so the test also shows that none of the other bits is mistaken for the language.
TEST(FeStartupMovies, LanguageZeroWithSecondIntroPlaysTheDjIntroOnceAndClearsTheByte) {
  Rig r;
  r.alloc();
  // Leaves the intro as the one movie still to play, so its choice shows at the first update.
  r.ctx.movie_bits = SHELL_MOVIE_INTRO;
  r.options_word = 0xFE3FFFFFu;  // every bit but the language's
  r.second_intro = 1;
  r.frame();
  EXPECT_EQ(opened(r.log), std::vector<std::string>{kFeMovieIntroDj});
  EXPECT_EQ(r.second_intro, 0);
  r.movie_finished = 1;
  r.frame();
  // Asks for the intro a second time. The mark was used up by the first showing, so the plain
  // intro plays although the language is still zero.
  r.ctx.movie_bits = SHELL_MOVIE_INTRO;
  r.frame();
  EXPECT_EQ(opened(r.log), (std::vector<std::string>{kFeMovieIntroDj, kFeMovieIntro}));
}

TEST(FeStartupMovies, SkipActionOnAnyConnectedPadEndsTheMovieAndTracesSkipped) {
  // Actions 122 and 112 skip and 111 does not. The third case uses pad 3 with three pads
  // connected: pads 0 to 2 count, so pad 3 is loose and its action must be ignored even though the
  // double reports it as active.
  struct Case {
    uint32_t pad, action, connected;
    bool skipped;
  } cases[] = {{2, 122, 4, true}, {0, 112, 4, true}, {3, 112, 3, false}, {1, 111, 4, false}};
  for (const Case& c : cases) {
    std::string err;
    bool skipped = false;
    // The time-series switch is read once per thread: each case runs on a thread of its own.
    std::thread t([&] {
      // Set before the first update of this thread, because the value read then holds for the rest
      // of the thread. It is taken away again before the thread ends, so later tests do not trace.
      test_env_set("ZARN_PROFILE_TIMESERIES", "1");
      Rig r;
      r.alloc();
      r.frame();  // opens qvbig
      r.active_pad = c.pad;
      r.active_action = c.action;
      r.connected_pads = c.connected;
      // Starts after the update that opened the movie, so the text holds just what the skipping
      // update wrote.
      testing::internal::CaptureStderr();
      r.frame();
      err = testing::internal::GetCapturedStderr();
      skipped = r.p->movie == nullptr;
      test_env_unset("ZARN_PROFILE_TIMESERIES");
    });
    // err and skipped are written by the thread through references. After the join they can be
    // read without a race, and they outlive the thread because they are declared outside it.
    t.join();
    EXPECT_EQ(skipped, c.skipped) << c.pad << " " << c.action;
    EXPECT_EQ(err.find("NATIVE_STARTUP_MOVIE id=1 skipped=1") != std::string::npos, c.skipped) << err;
  }
}

// The counterpart of the skip: the movie ends because its player says so, with no pad involved. A
// thread of its own is needed here too, for the trace switch.
TEST(FeStartupMovies, AMovieThatEndsByItselfTracesSkippedZeroOnTheNextUpdate) {
  std::string err;
  std::thread t([&] {
    test_env_set("ZARN_PROFILE_TIMESERIES", "1");
    Rig r;
    r.alloc();
    r.frame();
    r.movie_finished = 1;
    testing::internal::CaptureStderr();
    r.frame();
    err = testing::internal::GetCapturedStderr();
    test_env_unset("ZARN_PROFILE_TIMESERIES");
  });
  t.join();
  // The line break belongs to the search, so the value has to be 0 and the line has to end there.
  EXPECT_NE(err.find("NATIVE_STARTUP_MOVIE id=1 skipped=0\n"), std::string::npos) << err;
}

TEST(FeStartupMovies, AFailedOpenIsLatchedAsTheUpdateErrorWithItsStageLine) {
  Rig r;
  r.alloc();
  // Creating the player fails, which leaves no movie to go past: unlike a file that does not open,
  // this ends the run.
  r.fail = {"movie.create"};
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine_result_error(r.frame()), ZARN_ENOMEM);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("first-state update failed: stage=movie open error=12"), std::string::npos) << err;
  // The scripted failure was used up by the first frame, so the double would succeed now. The same
  // error again, with no movie made, shows that the process stopped trying.
  EXPECT_EQ(engine_result_error(r.frame()), ZARN_ENOMEM);
  EXPECT_EQ(r.movies_made, 0u);
}

// A movie whose file is missing or damaged is skipped with its line and the next one plays;
// a quit, a busy or misused player end the run as before.
TEST(FeStartupMovies, AnOpenThatFailsOnItsFileSkipsTheMovieOtherFailuresAreLatched) {
  // The first five errors speak of the file and let the run go on. The other five speak of the
  // run, the player or the memory, and stay as the update's error.
  struct Case {
    int error;
    bool skipped;
  } cases[] = {{ZARN_ENOENT, true},     {ZARN_EIO, true},     {ZARN_EILSEQ, true}, {ZARN_EPIPE, true},
               {ZARN_EBADMSG, true},    {ZARN_ECANCELED, false}, {ZARN_EBUSY, false}, {ZARN_EAGAIN, false},
               {ZARN_EINVAL, false},    {ZARN_ENOMEM, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Rig r;
    r.alloc();
    r.fail = {"movie.open"};
    r.open_error = c.error;
    testing::internal::CaptureStderr();
    uint64_t result = r.frame();
    std::string err = testing::internal::GetCapturedStderr();
    if (c.skipped) {
      EXPECT_EQ(result, 0u);
      // Compared as a whole and not searched, so a further line, for instance a failure line,
      // would fail the check as well.
      EXPECT_EQ(err, "first-state movie skipped: path=" + std::string(kFeMovieFirst) +
                         " error=" + std::to_string(c.error) + "\n");
      EXPECT_EQ(r.p->movie, nullptr);
      EXPECT_EQ(r.movies_released, 1u);
      // The phase is back where an opening starts, so the movies go on as if the skipped one had
      // played.
      EXPECT_EQ(r.p->movie_phase, 0u);
      EXPECT_EQ(r.p->update_error, 0);
      // The next movie opens on the update after the hold and plays.
      r.frame();
      ASSERT_NE(r.p->movie, nullptr);
      EXPECT_EQ(opened(r.log), (std::vector<std::string>{kFeMovieFirst, kFeMovieSecond}));
      EXPECT_EQ(r.movies_made, 2u);
    } else {
      // (The stage line itself is capped over the whole run: the latch is what shows here.)
      EXPECT_EQ(engine_result_error(result), c.error);
      EXPECT_EQ(r.p->update_error, c.error);
      EXPECT_EQ(err.find("skipped"), std::string::npos) << err;
      // The player made for the failed open is kept in its slot. After a latched error the update
      // releases nothing more, and the stop or the rig takes care of it.
      EXPECT_EQ(r.movies_released, 0u);
      EXPECT_EQ(engine_result_error(r.frame()), c.error);
      EXPECT_EQ(r.movies_made, 1u);
    }
  }
}

// With every movie unopenable the run still reaches the menus, with the music playing again
// once; a release that fails after a skip ends the run with its error.
TEST(FeStartupMovies, AllMoviesSkippedResumesTheMusicOnceAndAFailedReleaseIsLatched) {
  {
    Rig r;
    r.alloc();
    r.options_word = 1u << 22;
    // One entry for each movie. The default open_error applies to all three, which is why the
    // expected lines end with error=2, the value of ZARN_ENOENT.
    r.fail = {"movie.open", "movie.open", "movie.open"};
    testing::internal::CaptureStderr();
    // No movie stays open here, so the movie bits alone tell when the run is over: an open that
    // fails is released in the same update.
    for (int i = 0; i < 20 && r.ctx.movie_bits; ++i) EXPECT_EQ(r.frame(), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.ctx.movie_bits, 0u);
    EXPECT_EQ(r.p->movie, nullptr);
    EXPECT_EQ(opened(r.log), (std::vector<std::string>{kFeMovieFirst, kFeMovieSecond, kFeMovieIntro}));
    EXPECT_EQ(r.movies_made, 3u);
    EXPECT_EQ(r.movies_released, 3u);
    EXPECT_EQ(count(r.log, "music.resume"), 1u);
    EXPECT_EQ(err, "first-state movie skipped: path=" + std::string(kFeMovieFirst) + " error=2\n" +
                       "first-state movie skipped: path=" + std::string(kFeMovieSecond) + " error=2\n" +
                       "first-state movie skipped: path=" + std::string(kFeMovieIntro) + " error=2\n");
  }
  {
    Rig r;
    r.alloc();
    r.fail = {"movie.open"};
    // The release is done but reports an error. A skip would have hidden the failed open, yet the
    // release's error takes its place and is latched.
    r.release_error = ZARN_EIO;
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine_result_error(r.frame()), ZARN_EIO);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.p->update_error, ZARN_EIO);
    // The music comes back at the end of the run of movies; a run broken off by an error does not
    // get there.
    EXPECT_EQ(count(r.log, "music.resume"), 0u);
  }
}

// A movie whose release the player's quit cut short (its renderer drain ends as 105 once
// the host is asked to stop) ends the update as that quit, with no failure line; the same
// 105 without the stop is still a failure to report, and so is another error met during the
// quit, whatever the draw context latched.
TEST(FeStartupMovies, AReleaseTheQuitCutShortEndsTheUpdateWithoutALine) {
  // The quit is taken from the batcher's latched failure and not from the sticky error. The second
  // and fourth cases set the sticky error to the quit's code, and just the one whose release
  // failed with that code stays silent.
  struct Case {
    const char* name;
    int quitting;
    int32_t release_error;
    int32_t sticky;
    bool line;
  } cases[] = {{"the quit's 105", 1, ZARN_ECANCELED, 0, false},
               {"the quit's 105 with the frame's", 1, ZARN_ECANCELED, ZARN_ECANCELED, false},
               {"a 105 without the quit", 0, ZARN_ECANCELED, 0, true},
               {"another error during the quit", 1, ZARN_EIO, ZARN_ECANCELED, true}};
  for (const Case& c : cases) {
    Rig r;
    r.alloc();
    GraphicsBatcher batcher = {};
    // The failure code is the same in all four cases. The latch decides whether it counts, so the
    // third case has the code but no quit under way.
    batcher.failure_latched = (uint32_t)c.quitting;
    batcher.failure.code = TITLE_STOPPED;
    r.draw->batcher = &batcher;
    r.frame();
    ASSERT_NE(r.p->movie, nullptr) << c.name;
    r.movie_finished = 1;
    // The release is not done and answers with the case's error, as a player does whose wait was
    // cut short.
    r.fail = {"movie.release"};
    r.release_error = c.release_error;
    r.draw->sticky_error = c.sticky;
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine_result_error(r.frame()), c.release_error) << c.name;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.p->update_error, c.release_error) << c.name;
    if (!c.line) {
      EXPECT_EQ(err, "") << c.name << ": " << err;
    } else {
      const std::string line = "first-state update failed: stage=movie retirement error=" + std::to_string(c.release_error);
      EXPECT_NE(err.find(line), std::string::npos) << c.name << ": " << err;
    }
    // The batcher is a local declared after the rig and is gone before the rig's destructor runs.
    // Without this line the draw context would point to a dead object while the process is being
    // freed.
    r.draw->batcher = nullptr;
  }
}

// A load from a fresh process: the UI input binding is the load's to make.
void fresh_load(Rig& r) {
  // Turns the process made by alloc() back into one whose load has yet to run. The UI manager and
  // the asset table stay; the character set gets a non-null bank and the context names the process
  // as its front end.
  r.alloc();
  free(r.p->input);
  r.p->input = nullptr;
  r.ctx.frontend = &r.p->header;
  r.characters.models[1] = &r.priority;
  r.characters.bank = reinterpret_cast<AnimBankSlots*>(&r.priority);
}

// Nothing has to be waited for in this rig, so one step runs through all the phases. The log then
// gives their fixed order, and the phase number ends at 10.
TEST(FeProcessLoad, RunsEveryPhaseWithTheMeterTargetsAndEndsDone) {
  Rig r;
  fresh_load(r);
  std::vector<float> targets;
  EXPECT_EQ(fe_process_load_step(r.p), 0);
  EXPECT_EQ(r.p->load_phase, 10u);
  EXPECT_EQ(r.loop.meter.target, 99.0f);
  EXPECT_EQ(r.p->camera.position[2], -195.0f);
  ASSERT_NE(r.p->input, nullptr);
  EXPECT_EQ(r.p->input->pads, r.pads);
  EXPECT_NE(r.p->ui->sound, nullptr);
  EXPECT_EQ(r.p->sound_started, 1u);
  EXPECT_EQ(r.log, (Log{"profile", "texts", "resources", "chars.load", "transition", "lights.load", "sound.start"}));
  EXPECT_EQ(r.p->characters[1].player, 1u);
  // The job's entry writes the status word.
  r.p->header.job.error = -1;
  fe_process_load(&r.p->header.job);
  EXPECT_EQ(r.p->header.job.error, 0);
}

// Fails one phase at a time. A failing step must come back with an error, and the second call must
// take up the same phase and finish.
TEST(FeProcessLoad, AFailureAtEachPhaseReturnsItsCodeAndIsRetriedThere) {
  const char* phases[] = {"profile", "texts", "resources", "chars.load", "transition", "lights.load", "sound.start"};
  for (const char* phase : phases) {
    Rig r;
    fresh_load(r);
    r.fail = {phase};
    int rc = fe_process_load_step(r.p);
    EXPECT_NE(rc, 0) << phase;
    // Busy means that the loader should simply be called again, so a real failure must not look
    // like a wait.
    EXPECT_NE(rc, ZARN_EBUSY) << phase;
    EXPECT_EQ(fe_process_load_step(r.p), 0) << phase;
    for (const char* other : phases) {
      // Two runs for the failed phase and one for each other: the earlier ones are not repeated on
      // the retry, and the later ones did not run before the failure.
      EXPECT_EQ(count(r.log, other), strcmp(other, phase) == 0 ? 2u : 1u) << phase << " " << other;
    }
  }
}

// A cancelled resource load is told apart from a failed one. It gives its own code and marks the
// process, and the phase and the meter stay where the load stopped.
TEST(FeProcessLoad, ACancelledUiLoadIsTheOrderlyStopAndMarksTheProcess) {
  Rig r;
  fresh_load(r);
  r.fail = {"resources.cancelled"};
  EXPECT_EQ(fe_process_load_step(r.p), ZARN_ECANCELED);
  EXPECT_EQ(r.p->load_cancelled, 1u);
  EXPECT_EQ(r.p->load_phase, 3u);
  EXPECT_EQ(r.loop.meter.target, 50.0f);
}

TEST(FeProcessLoad, TheAssetWaitDoesNotLoadTheAnimationsTwice) {
  Rig r;
  fresh_load(r);
  // An asset with a file handle counts as still being read, so the load has to wait in phase 4.
  // The address is just a non-null value, which is why the test clears the field itself before it
  // goes on.
  r.p->assets.groups[3][7].handle = reinterpret_cast<FileHandle*>(&r.priority);
  EXPECT_EQ(fe_process_load_step(r.p), ZARN_EBUSY);
  EXPECT_EQ(fe_process_load_step(r.p), ZARN_EBUSY);
  EXPECT_EQ(r.p->load_phase, 4u);
  r.p->assets.groups[3][7].handle = nullptr;
  EXPECT_EQ(fe_process_load_step(r.p), 0);
  // The animations are loaded ahead of the wait. Three calls passed through here, two of them
  // busy, and the load ran once.
  EXPECT_EQ(count(r.log, "chars.load"), 1u);
}

// Leaving the front end with a movie open. The remaining movie bits are dropped together with the
// movie, so a later front end in the same run goes straight to its menus.
TEST(FeQuiesce, WaitsForTheFadeThenClearsTheMovieBitsSoTheMoviesPlayOncePerRun) {
  Rig r;
  r.alloc();
  r.frame();  // a movie is open
  ASSERT_NE(r.p->movie, nullptr);
  int waits = 0;
  uint64_t q = 0;
  // Repeats the quiesce until its ready flag is set, and steps the fade by hand since no frames
  // are drawn. The limit of 100 keeps a fade that does not end from hanging the test.
  while (!engine_result_flag(q = fe_process_quiesce(&r.p->header), ENGINE_RESULT_READY_SHIFT) && waits < 100) {
    module_fade_step(&r.p->fade);
    ++waits;
  }
  EXPECT_GT(waits, 0);
  EXPECT_EQ(engine_result_error(q), 0);
  EXPECT_EQ(r.p->movie, nullptr);
  EXPECT_EQ(r.ctx.movie_bits, 0u);
  EXPECT_EQ(r.p->hold, 0u);
  EXPECT_EQ(r.movies_released, 1u);
}

TEST(FeQuiesce, AMovieReleaseThatIsNotDoneIsNotReady) {
  Rig r;
  r.alloc();
  r.frame();
  // Puts the fade where the quiesce no longer waits for it, so the first call already reaches the
  // movie's release.
  r.p->fade.value = 0.2f;
  r.fail = {"movie.release"};
  uint64_t q = fe_process_quiesce(&r.p->header);
  EXPECT_FALSE(engine_result_flag(q, ENGINE_RESULT_READY_SHIFT));
  // The double reports no error with its refusal, as release_error is 0. The code is the one the
  // process gives to a release that is not done.
  EXPECT_EQ(engine_result_error(q), ZARN_EIO);
  // The first movie's bit went when that movie opened. The other two are still there, since the
  // bits are cleared after the release and not before it.
  EXPECT_EQ(r.ctx.movie_bits, SHELL_MOVIE_ALL & ~SHELL_MOVIE_FIRST);
  q = fe_process_quiesce(&r.p->header);
  EXPECT_TRUE(engine_result_flag(q, ENGINE_RESULT_READY_SHIFT));
  EXPECT_EQ(r.ctx.movie_bits, 0u);
}

// Covers two refusals that differ in what they leave behind. A next slot already taken changes
// nothing, so the play request stays valid for another try; a call without play uses the request
// up and leaves it at 0.
TEST(FeProcessCreate, RefusesATakenNextSlotAndNoPlayWithoutChangingTheLoop) {
  Rig r;
  EngineProcess other = {};
  r.loop.next = &other;
  int err = 0;
  EXPECT_FALSE(fe_process_create(&r.ctx, 1, &err));
  EXPECT_EQ(err, ZARN_EINVAL);
  EXPECT_EQ(r.loop.next, &other);
  EXPECT_EQ(r.ctx.play_requested, 1);
  EXPECT_EQ(r.ctx.frontend, nullptr);
  r.loop.next = nullptr;
  EXPECT_FALSE(fe_process_create(&r.ctx, 0, &err));
  EXPECT_EQ(err, ZARN_ENOTSUP);
  EXPECT_EQ(r.ctx.play_requested, 0);
  EXPECT_EQ(r.loop.next, nullptr);
  // The play request is spent: a second call is refused.
  EXPECT_FALSE(fe_process_create(&r.ctx, 1, &err));
  EXPECT_EQ(err, ZARN_EINVAL);
}

TEST(FeProcessStart, TheNextScreenRequestChoosesLodgeTitleOrNothing) {
  // The request after the start is 0 when the start acted on it. A request it does not know, 7
  // here, opens no screen and stays in the context for somebody else to read.
  struct Case {
    uint32_t request;
    const char* made;
    uint8_t career;
    uint32_t request_after;
  } cases[] = {{39, "create.lodge", 1, 0}, {0, "create.title", 0, 0}, {7, nullptr, 0, 7}};
  for (const Case& c : cases) {
    Rig r;
    r.alloc();
    r.ctx.next_screen = c.request;
    // Starts from the opposite of what the first two cases expect: 0 for the lodge, which must set
    // it to 1, and 1 for the title, which must clear it. A start that left the mode alone would
    // fail both.
    r.ctx.career_mode = c.request == 0 ? 1 : 0;
    // Goes in behind the stages that need real game data and a real draw context, at the one where
    // the screens are made.
    r.p->start_stage = 4;
    EXPECT_EQ(fe_process_start(&r.p->header), 0) << c.request;
    EXPECT_EQ(r.p->start_stage, 7u);
    EXPECT_EQ(count(r.log, "create.lodge") + count(r.log, "create.title"), c.made ? 1u : 0u) << c.request;
    if (c.made) {
      EXPECT_EQ(count(r.log, c.made), 1u);
    }
    EXPECT_EQ(r.ctx.career_mode, c.career) << c.request;
    EXPECT_EQ(r.ctx.next_screen, c.request_after) << c.request;
    // The screen asked for goes on the manager's main stack while the backdrop is kept on the side
    // list, so even a start that opens no screen leaves a backdrop.
    EXPECT_EQ(r.p->ui->stack_first != nullptr, c.made != nullptr) << c.request;
    EXPECT_NE(r.p->ui->side_first, nullptr);  // the backdrop
  }
}

// Walks through the answers of the title's opening: 0 for opened, 1 when something it needs is not
// there or its slot is taken, and 2 when the screen's factory fails.
TEST(FeProcessStart, TheTitleNeedsTheMenuMemoryEntryAndRefusesAnUnlinkedTitleInItsSlot) {
  Rig r;
  r.alloc();
  EXPECT_EQ(fe_title_open(r.p, nullptr), 1);  // no menu memory yet
  uint32_t err = 0;
  ASSERT_TRUE(ui_menu_memory_create(&r.ctx.menu_memory, &err));
  // The menu memory is there now, so the missing sound holder alone causes the refusal.
  r.ctx.sound = nullptr;
  EXPECT_EQ(fe_title_open(r.p, nullptr), 1);
  r.ctx.sound = &r.sound;
  EXPECT_EQ(fe_title_open(r.p, nullptr), 0);
  ASSERT_NE(r.p->title, nullptr);
  EXPECT_EQ(r.p->ui->stack_first, r.p->title);
  UiScreen* title = r.p->title;
  // Off the stack but still in the title slot. Opening another title now would overwrite the one
  // pointer through which this screen can be freed.
  ui_screen_unlink(title);
  EXPECT_EQ(fe_title_open(r.p, nullptr), 1);  // its screen still waits to be freed
  r.fail = {"create"};
  // Empties the slot so that the opening gets as far as the factory. The first title is now the
  // test's to free, which the last line does.
  r.p->title = nullptr;
  EXPECT_EQ(fe_title_open(r.p, nullptr), 2);
  Rig::free_screen(nullptr, title);
}

TEST(FeProcessStart, AFailedStageIsLatched) {
  Rig r;
  r.alloc();
  r.p->start_stage = 5;
  r.fail = {"backdrop"};
  // The backdrop double gives no error code of its own, so this code comes from the start.
  EXPECT_EQ(fe_process_start(&r.p->header), ZARN_EIO);
  // The backdrop would succeed this time, but the start keeps its first error and does not try
  // again. The stop below behaves the other way round and repeats the failed stage.
  EXPECT_EQ(fe_process_start(&r.p->header), ZARN_EIO);
  EXPECT_EQ(r.p->start_stage, 5u);
}

// A failed stage of the stop is repeated by the next call, which must then reach the end with no
// error left over.
TEST(FeProcessStop, AFailureAtEachStageReturnsItsCodeAndIsRetriedThere) {
  const char* stages[] = {"drain", "chars.unload", "charscene.release", "lights.unload"};
  for (const char* stage : stages) {
    Rig r;
    r.alloc();
    // Marks the lights as loaded, so that their unload has work to do and appears in the log.
    r.p->lights_loaded = 1;
    r.fail = {stage};
    uint64_t s = fe_process_stop(&r.p->header);
    EXPECT_FALSE(engine_result_flag(s, ENGINE_RESULT_STOPPED_SHIFT)) << stage;
    EXPECT_NE(engine_result_error(s), 0) << stage;
    s = fe_process_stop(&r.p->header);
    EXPECT_TRUE(engine_result_flag(s, ENGINE_RESULT_STOPPED_SHIFT)) << stage;
    EXPECT_EQ(engine_result_error(s), 0) << stage;
    // Once for the failure and once for the retry. The other stages show one entry each, so the
    // second call did not start again from the top.
    EXPECT_EQ(count(r.log, stage), 2u) << stage;
    for (const char* other : stages) {
      if (strcmp(other, stage) != 0) {
        EXPECT_EQ(count(r.log, other), 1u) << stage << " " << other;
      }
    }
  }
}

// The sound differs from the stages before it: an error does not hold the stop back, yet it is
// remembered and still reported when everything has stopped.
TEST(FeProcessStop, TheSoundStopRunsUntilDoneAndItsFirstErrorIsLatched) {
  Rig r;
  r.alloc();
  r.stop_done_after = 3;
  r.fail = {"sound.stop"};
  EXPECT_EQ(engine_result_error(fe_process_stop(&r.p->header)), ZARN_EIO);
  uint64_t s = 0;
  int calls = 0;
  while (!engine_result_flag(s = fe_process_stop(&r.p->header), ENGINE_RESULT_STOPPED_SHIFT) && calls < 10) ++calls;
  // The failing call was not counted, so three counted calls and the failed one make the four log
  // entries checked below.
  EXPECT_EQ(r.stop_calls, 3);
  EXPECT_EQ(engine_result_error(s), ZARN_EIO);
  // Stage 7: later calls answer the same without stepping again.
  s = fe_process_stop(&r.p->header);
  EXPECT_TRUE(engine_result_flag(s, ENGINE_RESULT_STOPPED_SHIFT));
  EXPECT_EQ(engine_result_error(s), ZARN_EIO);
  EXPECT_EQ(count(r.log, "sound.stop"), 4u);
  // Six or more calls of the stop, one drain: a finished stage is left behind for good.
  EXPECT_EQ(count(r.log, "drain"), 1u);
}

// The quit's retirement stops the current process without the quiesce: a start-up movie
// still open is released by the stop, so that the destroy (which refuses while one is open)
// frees the process; what the release reports is the stop's error.
TEST(FeProcessStop, AStartUpMovieStillOpenIsReleasedSoTheDestroyFreesTheProcess) {
  // A release without an error and one with the quit's code. Both are done, so both must let the
  // stop finish, the second with its code beside the stopped flag.
  const int32_t errors[] = {0, ZARN_ECANCELED};
  for (int32_t error : errors) {
    SCOPED_TRACE(error);
    Rig r;
    r.alloc();
    r.frame();  // a movie is open
    ASSERT_NE(r.p->movie, nullptr);
    r.release_error = error;
    uint64_t s = 0;
    for (int i = 0; i < 10 && !engine_result_flag(s, ENGINE_RESULT_STOPPED_SHIFT); ++i) s = fe_process_stop(&r.p->header);
    ASSERT_TRUE(engine_result_flag(s, ENGINE_RESULT_STOPPED_SHIFT));
    EXPECT_EQ(engine_result_error(s), error);
    EXPECT_EQ(r.p->movie, nullptr);
    EXPECT_EQ(r.movies_released, 1u);
    // Goes through the table the loop uses and not through the free function the rig calls.
    uint64_t freed = fe_process_ops()->destroy(&r.p->header);
    EXPECT_EQ(engine_result_error(freed), 0);
    ASSERT_TRUE(engine_result_flag(freed, ENGINE_RESULT_DONE_SHIFT));
    // The process is freed, and without this the rig's destructor would free it again.
    r.p = nullptr;
  }
}

// A release that is not done fails the stop with its error, and the next stop releases it.
TEST(FeProcessStop, AMovieReleaseThatIsNotDoneFailsTheStopAndIsRetried) {
  Rig r;
  r.alloc();
  r.frame();
  ASSERT_NE(r.p->movie, nullptr);
  r.fail = {"movie.release"};
  uint64_t s = fe_process_stop(&r.p->header);
  EXPECT_FALSE(engine_result_flag(s, ENGINE_RESULT_STOPPED_SHIFT));
  EXPECT_EQ(engine_result_error(s), ZARN_EIO);
  // The movie goes before anything else of the stop, since a player still open may use what the
  // later stages take down.
  EXPECT_EQ(count(r.log, "drain"), 0u) << "nothing after it ran";
  s = fe_process_stop(&r.p->header);
  EXPECT_TRUE(engine_result_flag(s, ENGINE_RESULT_STOPPED_SHIFT));
  EXPECT_EQ(r.p->movie, nullptr);
  EXPECT_EQ(r.movies_released, 1u);
}

TEST(FeProcessClose, TheResourceSetsStepsAreRetriedAtTheirStage) {
  Rig r;
  r.alloc();
  // Both failures are set up together, and each close uses up one. The first call stops at the
  // unload, the second gets past it and stops at the destroy, and the third finishes.
  r.fail = {"resources.unload", "resources.destroy"};
  int err = 0;
  EXPECT_FALSE(fe_process_close(r.p, &err));
  EXPECT_EQ(err, ZARN_EIO);
  EXPECT_EQ(r.p->ui_close_stage, 1u);
  EXPECT_FALSE(fe_process_close(r.p, &err));
  // The two steps report differently: an unload that fails is an error, while a destroy that is
  // not done counts as a wait.
  EXPECT_EQ(err, ZARN_EBUSY);
  EXPECT_EQ(r.p->ui_close_stage, 4u);
  EXPECT_TRUE(fe_process_close(r.p, &err));
  EXPECT_EQ(count(r.log, "resources.unload"), 2u);
  EXPECT_EQ(count(r.log, "resources.destroy"), 2u);
}

// A screen with no owner able to release it keeps the UI from closing. The close reports a wait at
// the step where it stands and goes on from there once the screen is gone.
TEST(FeProcessClose, TheUiCloseWaitsWhileTheManagerHoldsAScreen) {
  Rig r;
  r.alloc();
  // Made without a destroy hook, so the manager has no means of releasing it and the test has to
  // take it away itself.
  UiScreen* held = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  ui_screen_init(held, r.p->ui);
  ASSERT_EQ(ui_screen_open_next(r.p->ui, held), 0);
  int err = 0;
  EXPECT_FALSE(fe_process_close(r.p, &err));
  EXPECT_EQ(err, ZARN_EBUSY);
  // The outer close is still at its first stage although the UI's own close has got to stage 5:
  // the outer count moves on when the whole UI is closed.
  EXPECT_EQ(r.p->close_stage, 0u);
  EXPECT_EQ(r.p->ui_close_stage, 5u);
  ui_screen_unlink(held);
  ui_screen_detach(held);
  free(held);
  EXPECT_TRUE(fe_process_close(r.p, &err)) << err;
  EXPECT_EQ(r.p->close_stage, 5u);
  EXPECT_EQ(r.p->ui, nullptr);
  // Counted over both calls, so the waiting close did not release the character scene a second
  // time.
  EXPECT_EQ(count(r.log, "charscene.release"), 1u);
}

// A screen a factory made and left open in its slot (the title's START opens the start-up
// autoload over it): the UI close releases it through its destroy, retried while the destroy
// refuses, and goes on once it is gone.
static int g_refusals_left = 0;
// Counts the screens really freed, which the test compares with 1 to rule out both a leak and a
// second free.
static int g_factory_freed = 0;
// Refuses as often as g_refusals_left says, without touching the screen, and then frees it. The
// slot must go on naming the screen through the refusals, as it is the way back to it.
static int refusing_free(void*, UiScreen* s) {
  if (g_refusals_left > 0) {
    --g_refusals_left;
    return 0;
  }
  ui_screen_detach(s);
  free(s);
  ++g_factory_freed;
  return 1;
}

TEST(FeProcessClose, TheUiCloseReleasesTheFactoryScreensLeftInTheirSlots) {
  // The options menu has a field of its own beside the array of screens, so a slot is described by
  // a function that returns its address in a given process.
  struct Slot {
    const char* name;
    UiScreen** (*of)(FrontEndProcess* p);
  } slots[] = {{"memcard", [](FrontEndProcess* p) { return &p->screens[FE_SCREEN_MEMCARD]; }},
               {"main menu", [](FrontEndProcess* p) { return &p->screens[FE_SCREEN_MAINMENU]; }},
               {"title kind", [](FrontEndProcess* p) { return &p->screens[FE_SCREEN_TITLE]; }},
               {"options menu", [](FrontEndProcess* p) { return &p->options; }}};
  for (const Slot& slot : slots) {
    // A screen may sit in its slot without being on the manager's stack. The close has to find it
    // through the slot then, since walking the stack would miss it.
    for (bool linked : {true, false}) {
      Rig r;
      r.alloc();
      UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
      ui_screen_init(s, r.p->ui);
      s->destroy = refusing_free;
      s->destroy_data = r.p;
      *slot.of(r.p) = s;
      if (linked) {
        ASSERT_EQ(ui_screen_open_next(r.p->ui, s), 0);
      }
      // A linked screen's refused release is retried once more by the retire flush.
      g_refusals_left = linked ? 2 : 1;
      g_factory_freed = 0;
      int err = 0;
      EXPECT_FALSE(fe_process_close(r.p, &err)) << slot.name;
      EXPECT_EQ(err, ZARN_EBUSY) << slot.name;
      EXPECT_EQ(r.p->ui_close_stage, 5u) << slot.name;
      // Still named after the refusal. Had the close cleared the slot here, the screen could not
      // be released by the next call.
      EXPECT_EQ(*slot.of(r.p), s) << slot.name;
      EXPECT_TRUE(fe_process_close(r.p, &err)) << slot.name << " linked=" << linked << " err=" << err;
      EXPECT_EQ(g_factory_freed, 1) << slot.name;
      EXPECT_EQ(*slot.of(r.p), nullptr) << slot.name;
      EXPECT_EQ(r.p->close_stage, 5u) << slot.name;
      EXPECT_EQ(r.p->ui, nullptr) << slot.name;
    }
  }
}

// The options menu as its factory makes it, at a quit while the screens it holds are open
// over it (the save question, a keyboard): they go first, then the menu, and the close goes
// on; without the UI close's release the destroy waited with 16 for ever.
static int g_child_freed = 0;
// Frees a child screen and first takes it out of its parent's menu record, where it would
// otherwise stay as a pointer to freed memory that the menu's own release would then follow.
static int child_free(void*, UiScreen* s) {
  OptionsMenu* m = optionsmenu_of(s->parent);
  if (m && m->child == s) m->child = nullptr;
  ui_screen_detach(s);
  free(s);
  ++g_child_freed;
  return 1;
}

TEST(FeProcessClose, TheUiCloseReleasesTheOptionsMenuAndTheScreensOpenOverIt) {
  // Three states of the menu at the quit: alone, with a question open over it, and with a
  // keyboard. The last two hang on different links of the menu record, so both have to be tried.
  enum Held { NONE, QUESTION, KEYBOARD };
  for (Held held : {NONE, QUESTION, KEYBOARD}) {
    Rig r;
    r.alloc();
    uint32_t uerr = 0;
    // Created here because the rig's context starts without menu memory. The rig's destructor
    // frees it if the close has not.
    ASSERT_TRUE(ui_menu_memory_create(&r.ctx.menu_memory, &uerr));
    ASSERT_EQ(optionsmenu_create(&r.p->options, r.p, 0, &uerr), 1) << uerr;
    UiScreen* menu = r.p->options;
    OptionsMenu* m = optionsmenu_of(menu);
    ASSERT_EQ(ui_screen_open_next(r.p->ui, menu), 0);
    g_child_freed = 0;
    if (held == QUESTION) {
      UiScreen* child = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
      ui_screen_init(child, r.p->ui);
      child->parent = menu;
      child->destroy = child_free;
      child->destroy_data = menu->destroy_data;
      m->child = child;
      ASSERT_EQ(ui_screen_open_child(r.p->ui, child), 0);
    } else if (held == KEYBOARD) {
      // The keyboard is created straight into the menu's own link, so that the menu finds and
      // releases it as it would one it had opened.
      OnScreenKeyboard** keyboard = reinterpret_cast<OnScreenKeyboard**>(&m->keyboard);
      ASSERT_EQ(osk_create(keyboard, r.p, menu, &uerr), 1) << uerr;
      ASSERT_EQ(ui_screen_open_child(r.p->ui, &(*keyboard)->base), 0);
    }
    int err = 0;
    // One call is enough, since nothing here refuses: the child is released first, then the menu,
    // and the close runs to its end.
    EXPECT_TRUE(fe_process_close(r.p, &err)) << "held=" << held << " err=" << err;
    EXPECT_EQ(r.p->options, nullptr) << held;
    EXPECT_EQ(g_child_freed, held == QUESTION ? 1 : 0);
    EXPECT_EQ(r.p->close_stage, 5u) << held;
  }
}

// The main menu's video page while a display change waits for its confirmation: the UI
// close asks the page, which cancels the change and keeps the close waiting until the
// controller has gone back; the page is then released and the close goes on.
TEST(FeProcessClose, TheUiCloseWaitsOnTheMainMenusVideoPage) {
  UserEnv env;
  user_env_open(&env);
  UserSettings settings;
  ASSERT_EQ(user_settings_load(&settings, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
  ManualClock clock;
  // The video settings read their time from this clock for as long as the scope lives, so the
  // confirmation cannot run out while the test is busy.
  ManualClockScope scope(&clock);
  SettledVideoHost host;
  DisplayList& l = host.displays;
  ASSERT_EQ(settled_video_one_panel(&host), 0);
  VideoSettingsHost callbacks = settled_video_callbacks(&host);
  VideoSettings* vs = nullptr;
  ASSERT_EQ(video_settings_create(&vs, &callbacks), 0);
  // Cleans up on each way out of the test, a failed ASSERT included. It is declared before the rig
  // and the page guard and is therefore destroyed after them: the page and the process go while
  // the video settings still exist.
  struct Teardown {
    VideoSettings** vs;
    UserSettings* settings;
    UserEnv* env;
    DisplayList* displays;
    ~Teardown() {
      video_settings_stop(*vs);
      video_settings_destroy(vs);
      display_list_clear(displays);
      user_settings_close(settings);
      user_env_close(env);
    }
  } teardown{&vs, &settings, &env, &l};
  // Reads the controller's state afresh at each call, so it can stand in the conditions of the
  // loops below.
  auto state = [&] {
    VideoSettingsSnapshot s;
    EXPECT_EQ(video_settings_snapshot(vs, &s), 0);
    return s.state;
  };

  Rig r;
  r.alloc();
  ScreenLog log;
  ScreenDouble menu(r.p->ui, "menu", &log);
  ASSERT_EQ(ui_screen_open(r.p->ui, menu.screen(), 1, 0), 0);
  r.p->screens[FE_SCREEN_MAINMENU] = menu.screen();
  // A menu the close cannot release (no destroy hook) stays held, so each wait below is seen.
  menu.base.destroy = nullptr;
  // Two pointers to one page. The route clears link when the page is released, while page keeps
  // the address for comparisons and must not be read through after that.
  VideoSettingsPage* link = nullptr;
  VideoSettingsPage* page = nullptr;
  SettingsPageRoute route = {vs, nullptr, nullptr, &link};
  uint32_t uerr = 0;
  ASSERT_EQ(settings_page_create(menu.screen(), &route, &page, &uerr), 1) << uerr;
  // Whatever failed: the change cancelled, the page freed once idle, the menu off the stack.
  struct PageGuard {
    // Used when a check fails half way. A link still set means the page is alive: the change is
    // cancelled and the controller ticked to idle before the page is destroyed.
    VideoSettings* vs;
    VideoSettingsPage** link;
    UiScreen* menu;
    ~PageGuard() {
      VideoSettingsSnapshot s;
      if (*link && video_settings_snapshot(vs, &s) == 0) {
        video_settings_cancel(vs, s.request);
        for (int i = 0; i < 8; ++i) video_settings_tick(vs);
        settings_page_destroy(*link, &(*link)->base);
      }
      if (menu->linked) ui_screen_unlink(menu);
    }
  } page_guard{vs, &link, menu.screen()};
  // A copy of the current preferences with another size, so the size is all that the request
  // changes.
  VideoPreferences wider = host.st.prefs;
  wider.render_width = 1600;
  wider.render_height = 1200;
  ASSERT_EQ(video_settings_set_pending(vs, &wider), 0);
  uint64_t request = 0;
  ASSERT_EQ(video_settings_request(vs, &request), 0);
  // The controller moves on by ticks. Eight are the limit, and the check below fails if it has not
  // come to the confirmation by then.
  for (int i = 0; i < 8 && state() != VIDEO_SETTINGS_CONFIRMING; ++i) ASSERT_EQ(video_settings_tick(vs), 0);
  ASSERT_EQ(state(), (uint32_t)VIDEO_SETTINGS_CONFIRMING);

  int err = 0;
  // The close cannot finish, but it asks the page to give the change up. The ticks that follow
  // carry the cancel out, and the next call of the close finds the page ready to go.
  EXPECT_FALSE(fe_process_close(r.p, &err));
  EXPECT_EQ(err, ZARN_EBUSY);
  EXPECT_EQ(r.p->ui_close_stage, 0u) << "nothing of the UI was closed";
  EXPECT_EQ(link, page) << "the page is kept while the change is pending";
  EXPECT_TRUE(page->base.linked) << "and stays on the stack, not handed to the manager's release";
  EXPECT_EQ(r.p->ui->retire_first, nullptr);
  for (int i = 0; i < 8 && state() != VIDEO_SETTINGS_IDLE; ++i) ASSERT_EQ(video_settings_tick(vs), 0);
  ASSERT_EQ(state(), (uint32_t)VIDEO_SETTINGS_IDLE) << "the close asked for the cancel";
  // The width is back at 1280 from the 1600 asked for: the change was taken back and not merely
  // forgotten.
  EXPECT_EQ(host.st.prefs.render_width, 1280u) << "the previous mode is back";

  // Holds the page by another cause. The controller is idle now, so the mark for a running close
  // step is all that keeps the page from being released.
  page->base.close_running = 1;  // its close step is still being stepped
  EXPECT_FALSE(fe_process_close(r.p, &err));
  EXPECT_EQ(err, ZARN_EBUSY) << "a page the manager will not release keeps the close waiting";
  EXPECT_EQ(link, page);
  EXPECT_EQ(r.p->ui_close_stage, 0u);
  page->base.close_running = 0;
  EXPECT_FALSE(fe_process_close(r.p, &err));
  EXPECT_EQ(link, nullptr) << "released once the controller is idle";
  EXPECT_EQ(err, ZARN_EBUSY) << "the main menu itself is still held";
  // Puts a different kind of screen over the menu. The close has to recognise that it is not the
  // video page and wait as for any held screen, without treating its memory as a page.
  ScreenDouble other(r.p->ui, "child", &log);
  other.base.parent = menu.screen();
  ASSERT_EQ(ui_screen_open_next(r.p->ui, other.screen()), 0);
  EXPECT_FALSE(fe_process_close(r.p, &err));
  EXPECT_EQ(err, ZARN_EBUSY) << "another child of the menu is no video page to ask";
  ui_screen_unlink(other.screen());
  ui_screen_unlink(menu.screen());
  // The menu double belongs to the test and not to the process, so it is taken out of its slot
  // before the last close looks there.
  r.p->screens[FE_SCREEN_MAINMENU] = nullptr;
  EXPECT_TRUE(fe_process_close(r.p, &err)) << err;
}

// Runs the whole retirement of a process in full use, with a movie, screens, characters, lights
// and sound, and checks that nothing is released twice in spite of four failures on the way.
TEST(FeProcessRetire, FreesTheProcessReleasingEveryDoubleOnceAndClearsTheMovieBits) {
  Rig r;
  r.alloc();
  r.ctx.frontend = &r.p->header;
  r.frame();  // a movie open
  r.p->start_stage = 4;
  ASSERT_EQ(fe_process_start(&r.p->header), 0);
  // These marks tell the retirement what there is to take down. The doubles loaded nothing, so
  // they are set by hand.
  r.p->character_set_bound = 1;
  r.p->lights_loaded = 1;
  r.p->sound_started = 1;
  // Four steps that fail once each. A call of the retirement ends at the failure it meets, so four
  // calls come back unfinished and the fifth is done.
  r.fail = {"drain", "chars.release", "lights.unload", "sound.teardown"};
  uint64_t result = 0;
  int calls = 0;
  while (!engine_result_flag(result = fe_process_retire(r.p), ENGINE_RESULT_DONE_SHIFT) && calls < 20) ++calls;
  ASSERT_TRUE(engine_result_flag(result, ENGINE_RESULT_DONE_SHIFT));
  r.p = nullptr;
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(r.ctx.frontend, nullptr);
  EXPECT_EQ(r.ctx.movie_bits, 0u);
  EXPECT_EQ(r.movies_released, 1u);
  // Compares the two counters with each other, so the check holds however many screens the start
  // made.
  EXPECT_EQ(r.screens_made, r.screens_freed);
  EXPECT_EQ(count(r.log, "chars.unload"), 2u);  // the unload runs again with the failed release
  EXPECT_EQ(count(r.log, "chars.release"), 2u);
  EXPECT_EQ(count(r.log, "lights.unload"), 2u);
  EXPECT_EQ(count(r.log, "sound.teardown"), 2u);
  EXPECT_EQ(count(r.log, "charscene.release"), 1u);
  EXPECT_EQ(count(r.log, "resources.unload"), 1u);
  EXPECT_EQ(count(r.log, "resources.destroy"), 1u);
  EXPECT_EQ(r.ctx.menu_memory.bytes, nullptr);
}

}  // namespace

namespace {

// The table of selectors and the loading claim are tested apart. First the table refuses, then a
// free table with a foreign claim, and in neither case is a set made.
TEST(FeEffectTextures, TheOpenIsRefusedUnlessEverySelectorIsFreeAndNoOtherLoadHoldsTheRenderer) {
  Rig r;
  r.alloc();
  int err = 0;
  EXPECT_FALSE(fe_effect_textures_open(r.p, &err));  // the zeroed table names selector 0
  EXPECT_EQ(err, ZARN_EINVAL);
  // All bits set makes each 32-bit entry read as -1, the value of a free selector, where a zeroed
  // entry would name selector 0.
  memset(r.renderer->effect_texture_table, 0xFF, sizeof r.renderer->effect_texture_table);
  int other = 0;
  // The claim is the address of whoever is loading. Any address other than the process's own
  // stands for another load.
  r.renderer->loading_claim = &other;
  EXPECT_FALSE(fe_effect_textures_open(r.p, &err));
  EXPECT_EQ(err, ZARN_EINVAL);
  EXPECT_EQ(r.p->effect_set, nullptr);
  // The close waits while another load holds the renderer.
  EXPECT_EQ(fe_effect_textures_close(r.p), ZARN_EBUSY);
  r.renderer->loading_claim = nullptr;
  EXPECT_EQ(fe_effect_textures_close(r.p), 0);
}

// A renderer as its creation leaves it is free for the front end's set: its trail choice
// entries name a texture by index, which no loaded selector is. A set still loaded into
// any selector entry, the last environment copy included, refuses the open.
TEST(FeEffectTextures, ARendererJustCreatedIsFreeButALoadedSelectorRefusesTheOpen) {
  // Marks that no selector entry is touched. No index of the table can have this value.
  constexpr uint32_t kNone = UINT32_MAX;
  // Marks that the trail choice stays as the renderer's creation left it; a separate value is
  // needed because 7 and other numbers are real choices.
  constexpr int32_t kAsCreated = INT32_MIN;
  const struct Case {
    const char* what;
    uint32_t entry;  // the selector entry set to 5
    int32_t choice;  // the trail choice entry's value
    bool refused;
  } cases[] = {
      {"as created", kNone, kAsCreated, false},
      {"a trail texture chosen", kNone, 7, false},
      {"the first selector loaded", 0, kAsCreated, true},
      {"the last environment copy loaded", EFFECT_TEXTURE_ENTRIES - 1, kAsCreated, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Rig r;
    r.alloc();
    DrawRig draw;
    FileServiceRig files(file_service_one_file());
    ASSERT_NE(draw.renderer(), nullptr);
    ASSERT_TRUE(files.started);
    int8_t* table = draw.renderer()->effect_texture_table;
    // Sets an entry that does hold a number but must not count as a loaded selector.
    if (k.choice != kAsCreated) effect_texture_choice_set(table, EFFECT_TEXTURE_TRAIL_CHOICE, k.choice);
    if (k.entry != kNone) {
      const int32_t selector = 5;
      // The table is an array of bytes with four to an entry, so entry k begins at byte 4 * k.
      // Copying avoids assumptions about its alignment.
      memcpy(table + 4 * k.entry, &selector, 4);
    }
    // The rig's own services come back before the renderer and files go, whatever failed.
    struct Restore {
      // Declared after the draw rig and the file service and so run before they are destroyed. The
      // rig, which outlives this block's other objects, would otherwise free its process over
      // services that no longer exist.
      Rig& r;
      ~Restore() {
        r.services.renderer = r.renderer;
        r.services.draw_context = r.draw;
        r.services.file_service = r.files;
      }
    } restore{r};
    r.services.renderer = draw.renderer();
    r.services.draw_context = draw.d;
    r.services.file_service = files.service;
    int err = 0;
    const int opened = fe_effect_textures_open(r.p, &err);
    if (k.refused) {
      EXPECT_FALSE(opened);
      EXPECT_EQ(err, ZARN_EINVAL);
      EXPECT_EQ(r.p->effect_set, nullptr);
      // A refused open must not keep the claim, or no later load could use the renderer.
      EXPECT_EQ(draw.renderer()->loading_claim, nullptr);
    } else {
      // Past the table: the set's status is made and the renderer claimed for the load,
      // which a package without the effect files then fails.
      EXPECT_NE(r.p->effect_set, nullptr);
      EXPECT_EQ(draw.renderer()->loading_claim, r.p);
      EXPECT_NE(err, ZARN_EINVAL);
    }
    // The value 5 names no loaded set. The entry is made free again before the close, which then
    // has nothing to deal with but the process's own load.
    if (k.entry != kNone) memset(table + 4 * k.entry, 0xFF, 4);
    EXPECT_EQ(fe_effect_textures_close(r.p), 0);
  }
}

}  // namespace

namespace {

TEST(FeCharacterPose, ASlotThatNeedsWorkIsBoundOverTheCareerBlocks) {
  Rig r;
  r.alloc();
  // Both slots idle (-1): the step runs with an empty binding.
  EXPECT_EQ(fe_character_pose(r.p), 0);
  EXPECT_EQ(r.log.back(), "charscene.step empty");
  // Moves slot 1 from idle (-1) to the first stage of a load, which is enough for the pose step to
  // bind the profile.
  r.p->characters[1].load_stage = 0;  // a load has begun
  uint8_t* block = reinterpret_cast<uint8_t*>(&r.profile->careers[1][3]);
  // Each byte holds its own offset, so a value read later tells where in the block it came from.
  for (int i = 0; i < 40; ++i) block[i] = (uint8_t)i;
  EXPECT_EQ(fe_character_pose(r.p), 0);
  EXPECT_EQ(r.log.back(), "charscene.step bound");
  // Entries run mode by mode with ten riders each: mode 1, rider 3 is 1 * 10 + 3 = 13, and three
  // modes give the 30 entries checked below. The head's sixteen bytes come from offsets 8 to 23,
  // the tail starts at 24, and the selection is passed as an address at offset 32.
  const FeCareerEntry& e = r.p->career_entries[13];  // mode 1, rider 3
  EXPECT_EQ(e.head[0], 8);
  EXPECT_EQ(e.head[15], 23);
  EXPECT_EQ(e.tail[0], 24);
  EXPECT_EQ(e.selection, block + 32);
  EXPECT_EQ(r.p->pose.entry_count, 30u);
  EXPECT_EQ(r.p->pose.modes, 3u);
  // Just address arithmetic: 0x70 + 24 is 0x88. The catalogue has no memory behind it, so the step
  // must pass the address on without reading there.
  EXPECT_EQ(r.p->pose.catalogue_words, reinterpret_cast<const uint8_t*>(0x70) + 24);
  EXPECT_EQ(r.p->binding.pose, &r.p->pose);
  // The context has no asset index yet, and an absent one is passed on as null. The second round
  // sets it and looks again.
  EXPECT_EQ(r.p->binding.asset_index, nullptr);
  EXPECT_EQ(r.p->binding.asset_table, &r.p->assets);
  // What a rider's load reads: the context's asset index, the set's animation set and clip
  // directory, the scene record's generator.
  AssetRegistry* index = reinterpret_cast<AssetRegistry*>(0x80);
  AnimSet* set = reinterpret_cast<AnimSet*>(0x90);
  AnimDirectory* directory = reinterpret_cast<AnimDirectory*>(0xA0);
  GameRandom* random = reinterpret_cast<GameRandom*>(0xB0);
  r.ctx.asset_index = index;
  r.characters.animation_set = set;
  r.characters.directory = directory;
  r.scene.random = random;
  EXPECT_EQ(fe_character_pose(r.p), 0);
  EXPECT_EQ(r.p->binding.asset_index, index);
  EXPECT_EQ(r.p->binding.animation_set, set);
  EXPECT_EQ(r.p->binding.animation_bank, directory);
  EXPECT_EQ(r.p->binding.random, random);
  EXPECT_EQ(r.p->binding.texture_area, &r.draw->textures);
  r.ctx.asset_index = nullptr;
  // A step that is not done gives its error and latches the menus' update with its stage.
  r.fail = {"charscene.step"};
  EXPECT_EQ(fe_character_pose(r.p), ZARN_EBUSY);
  // Without a catalogue the selections cannot be bound, so the step is refused before the scene
  // sees it.
  r.profile->catalogue = nullptr;
  EXPECT_EQ(fe_character_pose(r.p), ZARN_EINVAL);
  // There are two slots, 0 and 1, so 2 is the first index out of range.
  EXPECT_EQ(fe_character_slot_pose(r.p, 2, nullptr), ZARN_EINVAL);
}

// The menus advance the riders' item loads: what a character scene ordered arrives over the
// frames; a next file the disc lacks stops the menus at that stage, with the table's error.
TEST(FeCharacterPose, TheMenusLoadTheSceneAssetsAndAMissingFileStopsThem) {
  // The content does not matter; its length of 300 bytes is compared with the size the asset
  // reports after loading.
  const std::vector<uint8_t> bytes(300, 0x5A);
  for (bool second_present : {true, false}) {
    XisoInputFile body;
    body.path = "data/char/r4a.mdl";
    body.data = bytes;
    XisoInputFile board = body;
    board.path = "data/char/r4b.mdl";
    // The second round leaves the second file off the disc, while the process orders both files in
    // the same way.
    FileServiceRig files{second_present ? std::vector<XisoInputFile>{body, board} : std::vector<XisoInputFile>{body}};
    ASSERT_TRUE(files.started);
    Rig r;
    r.alloc();
    // Without movies and with the fade over, an update goes straight to the work of the menus,
    // which includes polling the assets.
    r.ctx.movie_bits = 0;
    r.p->fade.value = 0.0f;
    r.services.file_service = files.service;
    int32_t index[2] = {-1, -1}, error = 0;
    // Loaded in path order: the first, then the second.
    const char* paths[2] = {"data/char/r4a.mdl", "data/char/r4b.mdl"};
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(scene_asset_acquire(&r.p->assets, nullptr, 4, paths[i], 8, 1, nullptr, &index[i], &error)) << error;
    }
    ASSERT_TRUE(scene_asset_order_deferred(&r.p->assets, 4, 8, files.service, nullptr, &r.priority, &error)) << error;
    const SceneAsset* second = &r.p->assets.groups[4][index[1]];
    uint64_t result = 0;
    testing::internal::CaptureStderr();
    // A real file service reads in its own time, so the wait is measured by the clock and not in
    // frames. The limit of two minutes ends a load that is stuck.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Leaves the loop at the first error too. In the round with the missing file that is the
    // expected way out, as the second asset does not come into use there.
    while (result == 0 && second->state != SCENE_ASSET_IN_USE && std::chrono::steady_clock::now() < deadline) {
      result = r.frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    if (second_present) {
      EXPECT_EQ(result, 0u) << err;
      EXPECT_EQ(second->state, SCENE_ASSET_IN_USE) << err;
      EXPECT_EQ(second->size, (int32_t)bytes.size());
      EXPECT_EQ(r.p->update_error, 0);
    } else {
      EXPECT_NE(result, 0u);
      EXPECT_NE(r.p->update_error, 0);
      EXPECT_NE(err.find("first-state update failed: stage=scene asset polling error="), std::string::npos) << err;
      EXPECT_NE(err.find("scene asset lookup failed: group=4 index=" + std::to_string(index[1])), std::string::npos)
          << err;
    }
    // Holds in both rounds: the files load in path order, so the first is in use before the second
    // one fails.
    EXPECT_EQ(r.p->assets.groups[4][index[0]].state, SCENE_ASSET_IN_USE) << err;
    // Gives the two references back, then pumps the table until it is empty, since a read that is
    // still under way cannot be dropped at once. The table must be clear before the file service
    // goes.
    for (int i = 0; i < 2; ++i) scene_asset_release(&r.p->assets, 4, (uint32_t)index[i]);
    while (!scene_asset_table_clear(&r.p->assets) && std::chrono::steady_clock::now() < deadline) {
      scene_asset_pump(&r.p->assets, files.service, nullptr, &r.priority);
    }
  }
}

}  // namespace

namespace {

// The menus over a recording draw context: its own renderer and command list, set up as
// the renderer's frame controller expects them.
int terrain_ok(void*, DrawContext*, DrawCommandList*) { return 1; }
// The terrain step has nothing to draw here and just reports success, so the frame controller can
// go on.
const TerrainPrepareOps kTerrain = {terrain_ok};

// A rig whose process draws for real. The Rig is the first member and so the last to be destroyed;
// the draw rig goes before it, which is why the destructor hands the plain services back by hand.
struct FrameRig {
  Rig r;
  DrawRig draw;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  int patches = 0;
  RenderSettingsLink link = {};
  FrameRig() {
    r.alloc();
    // Clearing the movie bits and the fade puts the process straight into its menus, which is
    // where a frame is drawn and a snapshot may be taken.
    r.ctx.movie_bits = 0;
    r.p->fade.value = 0.0f;  // the fade in is over
    r.services.draw_context = draw.d;
    r.services.renderer = draw.renderer();
    EXPECT_TRUE(draw.started);
    draw.bind_main_output(640, 480);
    EXPECT_EQ(draw_list_create(&list, &first), 1);
    draw.renderer()->draw_list = &list;
    EXPECT_EQ(frame_vertex_buffers_create(draw.d), 1);
    EXPECT_EQ(frame_vertex_buffer_select(draw.d), 1);
    // Each main kind of draw command has its pool; the destructor frees the same range.
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(draw.d, k);
    EXPECT_EQ(game_renderer_mutex_create(draw.renderer()), 1);
    draw.settings.terrain_patches = &patches;
    draw.settings.terrain_ops = &kTerrain;
    draw.d->clear_mode = 1;
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(draw_list_rotate(draw.d, &list, 0), 1);
    EXPECT_EQ(render_settings_link_open(&link, &draw.settings, draw.renderer()), 0);
  }
  ~FrameRig() {
    // The snapshot belongs to the process but was made with the draw rig's device, so it goes
    // first, while that device still exists.
    draw_snapshot_free(&r.p->snapshot);
    render_settings_link_close(&link);
    graphics_batcher_clear_queue(draw.batcher);
    // The list is a member of this rig and is about to be destroyed, so the renderer must stop
    // naming it.
    draw.renderer()->draw_list = nullptr;
    list.executing = 0;
    draw_list_destroy(&list);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(draw.d, k);
    frame_vertex_buffers_destroy(draw.d);
    draw.d->main_colour_view = nullptr;
    recursive_lock_destroy(&draw.renderer()->mutex);
    draw.renderer()->mutex_created = 0;
    // The process outlives the draw rig: it closes over the rig's own records.
    r.services.draw_context = r.draw;
    r.services.renderer = r.renderer;
  }
};

// The game's own rate is 60 frames, so at 60 there is no room for a frame in between and no
// snapshot is kept. At 61 there is one, and the capture can draw from it.
TEST(FeMenuFrame, ARateOf60TakesNoSnapshotAnd61TakesOneThatTheCaptureReplays) {
  for (uint32_t rate : {60u, 61u}) {
    FrameRig f;
    ASSERT_TRUE(f.draw.started);
    f.r.rate = rate;
    f.r.tick_index = 7;
    EXPECT_EQ(fe_menu_frame_draw(f.r.p, f.draw.d, &f.list, &f.draw.stack), 0) << rate;
    EXPECT_EQ(f.r.p->snapshot != nullptr, rate == 61) << rate;
    uint64_t deadline = 0;
    int32_t produced = 0;
    // One tick later than the draw, which is what allows one extra frame. Asking again with the
    // same tick gives none.
    f.r.tick_index = 8;
    f.draw.renderer()->draw_list = &f.list;
    EXPECT_EQ(fe_process_capture(&f.r.p->header, &deadline, &produced), 0) << rate;
    EXPECT_EQ(produced, rate == 61 ? 1 : 0) << rate;
    // The same tick gives no second frame.
    EXPECT_EQ(fe_process_capture(&f.r.p->header, &deadline, &produced), 0) << rate;
    EXPECT_EQ(produced, 0) << rate;
  }
}

// A quit that lands while the menus' frame is drawn (the host stops the present) ends the
// frame as 105 without a line; a present the host refuses otherwise is still a failure.
TEST(FeMenuFrame, AFrameTheQuitStopsEndsAs105WithoutALine) {
  for (uint32_t answer : {(uint32_t)TITLE_STOPPED, (uint32_t)TITLE_NOT_NOW}) {
    FrameRig f;
    ASSERT_TRUE(f.draw.started);
    // The next frame the producer is asked for gets this answer: one says that the title was
    // stopped, the other refuses for a different reason.
    f.draw.producer.answer_frames({answer});
    testing::internal::CaptureStderr();
    const int rc = fe_menu_frame_draw(f.r.p, f.draw.d, &f.list, &f.draw.stack);
    const std::string err = testing::internal::GetCapturedStderr();
    if (answer == TITLE_STOPPED) {
      // The quit's code comes back and nothing is written, so the end of a run does not look like
      // a failure in the log.
      EXPECT_EQ(rc, ZARN_ECANCELED);
      EXPECT_EQ(err, "") << err;
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_NE(rc, ZARN_ECANCELED);
      EXPECT_NE(err.find("first-state renderer frame: error="), std::string::npos) << err;
    }
  }
}

// A snapshot fits the output it was taken for. After a change of size it must be thrown away and
// not drawn.
TEST(FeMenuFrame, ADisplayModeChangeDropsTheSnapshotWithoutAFrame) {
  FrameRig f;
  ASSERT_TRUE(f.draw.started);
  f.r.rate = 144;
  ASSERT_EQ(fe_menu_frame_draw(f.r.p, f.draw.d, &f.list, &f.draw.stack), 0);
  ASSERT_NE(f.r.p->snapshot, nullptr);
  f.draw.bind_main_output(800, 600);
  f.r.tick_index = 1;
  // Both results start from values that are not expected, so the zeros checked below must have
  // been written by the capture.
  uint64_t deadline = 5;
  int32_t produced = 1;
  EXPECT_EQ(fe_process_capture(&f.r.p->header, &deadline, &produced), 0);
  EXPECT_EQ(produced, 0);
  EXPECT_EQ(deadline, 0u);
  EXPECT_EQ(f.r.p->snapshot, nullptr);
}

TEST(FeProcessCapture, NoExtraFrameWhileLeavingPlayingOrWithMovieBitsLeft) {
  FrameRig f;
  ASSERT_TRUE(f.draw.started);
  f.r.rate = 90;
  ASSERT_EQ(fe_menu_frame_draw(f.r.p, f.draw.d, &f.list, &f.draw.stack), 0);
  ASSERT_NE(f.r.p->snapshot, nullptr);
  // Far beyond the tick of the draw, so the tick itself is no reason to leave the frame out, and
  // the states set below are.
  f.r.tick_index = 100;
  f.draw.renderer()->draw_list = &f.list;
  uint64_t deadline = 0;
  int32_t produced = 0;
  // A process about to hand over to the next one gives no extra frame.
  f.r.p->next_pending = 1;
  EXPECT_EQ(fe_process_capture(&f.r.p->header, &deadline, &produced), 0);
  f.r.p->next_pending = 0;
  f.r.ctx.movie_bits = SHELL_MOVIE_INTRO;
  EXPECT_EQ(fe_process_capture(&f.r.p->header, &deadline, &produced), 0);
  EXPECT_EQ(produced, 0);
  f.r.ctx.movie_bits = 0;
  // With a fade under way the menu frame takes no snapshot either.
  draw_snapshot_free(&f.r.p->snapshot);
  f.r.p->fade.value = 0.1f;
  ASSERT_EQ(fe_menu_frame_draw(f.r.p, f.draw.d, &f.list, &f.draw.stack), 0);
  EXPECT_EQ(f.r.p->snapshot, nullptr);
}

}  // namespace

namespace {

// The actors are drawn in the order of their slots, and the last argument of the call reaches them
// as the extra value. A failure of slot 0 ends the pass.
TEST(FeSceneDraw, TheShownSlotsDrawUnderTheCameraAndAFailedFirstSlotKeepsTheSecondOut) {
  FrameRig f;
  ASSERT_TRUE(f.draw.started);
  f.r.p->characters[0].shown = 1;
  f.r.p->characters[1].shown = 1;
  f.r.log.clear();
  EXPECT_EQ(fe_scene_draw(f.r.p, f.draw.d, &f.list, &f.draw.stack, 0), 0);
  EXPECT_EQ(f.r.log, (Log{"draw 0 extra=0", "draw 1 extra=0"}));
  f.r.log.clear();
  f.r.fail = {"draw0"};
  testing::internal::CaptureStderr();
  EXPECT_NE(fe_scene_draw(f.r.p, f.draw.d, &f.list, &f.draw.stack, 1), 0);
  std::string err = testing::internal::GetCapturedStderr();
  // One entry alone: slot 1 was not asked to draw after slot 0 had failed.
  EXPECT_EQ(f.r.log, (Log{"draw 0 extra=1"}));
  EXPECT_NE(err.find("first-state draw camera/actors: error="), std::string::npos) << err;
  f.r.log.clear();
  // A hidden first slot is different from a failed one: it is passed over and the second one is
  // still drawn.
  f.r.p->characters[0].shown = 0;
  EXPECT_EQ(fe_scene_draw(f.r.p, f.draw.d, &f.list, &f.draw.stack, 0), 0);
  EXPECT_EQ(f.r.log, (Log{"draw 1 extra=0"}));
  // The pushes are undone each time: a fourth draw still finds room.
  EXPECT_EQ(fe_scene_draw(f.r.p, f.draw.d, &f.list, &f.draw.stack, 0), 0);
  // The scene leaves the draw context with the renderer's first view selected, whichever slots
  // were drawn.
  EXPECT_EQ(f.draw.d->view, &f.draw.renderer()->views[0]);
}

}  // namespace

namespace {

// Releases the game data in the destructor's body, which runs while the module member still
// exists. Left to the base class, the release would come after the module had gone.
struct LoadedShellData : LoadedGameDataService {
  ModuleDouble module;
  ~LoadedShellData() {
    int error = 0;
    EXPECT_TRUE(release(&error)) << error;
  }
};

}  // namespace

// The default services read the profile and the options word (which picks the intro movie)
// through the game data, whose calls answer 1 on success.
TEST(FeServicesDefault, TheProfileStepsAndTheOptionsWordReadTheLoadedGameData) {
  LoadedShellData data;
  int error = 0;
  ASSERT_TRUE(data.start(&data.module, &error)) << error;
  // Nothing but the game data is set, so the two default services looked at here must manage with
  // that alone.
  ModuleServices services = {};
  services.game_data = data.service;
  ShellContext ctx = {};
  ctx.services = &services;
  const FeServiceOps* s = fe_service_ops_default();
  ProfileState* profile = nullptr;
  EXPECT_EQ(s->profile_get(s->context, &ctx, &profile), 0);
  EXPECT_EQ(profile, data.service->profile);
  EXPECT_NE(profile, nullptr);
  EXPECT_EQ(s->profile_refresh(s->context, &ctx), 0);
  GameOptions* options = nullptr;
  int e = 0;
  ASSERT_TRUE(game_data_get_options(data.service, &options, &e)) << e;
  ASSERT_NE(options, nullptr);
  // Bits 0, 22 and 23 are set, two in the language's place and one outside it, so a service that
  // masked or shifted the word would be noticed.
  options->words[0] = 0x00C00001u;
  uint32_t word = 0;
  EXPECT_EQ(s->options_word(s->context, &ctx, &word), 0);
  EXPECT_EQ(word, 0x00C00001u);
}

// Load phase 1 brings the career blocks up to date with the live catalogue: their slots
// (the player's choices) stay, their records are bound again; a busy catalogue waits, a missing one or one
// that does not serve every block is refused.
TEST(FeServicesDefault, TheProfileStepRefreshesTheCareerBlocksAgainstTheCatalogue) {
  LoadedShellData data;
  int error = 0;
  ASSERT_TRUE(data.start(&data.module, &error)) << error;
  ModuleServices services = {};
  services.game_data = data.service;
  ShellContext ctx = {};
  ctx.services = &services;
  const FeServiceOps* s = fe_service_ops_default();
  ProfileState* profile = nullptr;
  ASSERT_EQ(s->profile_get(s->context, &ctx, &profile), 0);  // loads the game data
  ASSERT_NE(profile, nullptr);
  ASSERT_NE(profile->catalogue, nullptr);
  // The block at the far end of the table, for the last mode and the last rider: a refresh that
  // stopped early would leave it unchanged.
  BoltOnSelection* last = &profile->careers[PROFILE_MODES - 1][RIDER_COUNT - 1].selection;
  const uint64_t used = last->used;
  ASSERT_GT(used, 0u);
  const int16_t chosen = last->slots[0].item_id;
  // Flips a flag so that the slot differs from what the loaded data gave it. If the refresh
  // rebuilt the slot instead of keeping it, the comparison below would fail.
  last->slots[0].flags ^= BOLT_ON_SLOT_SAVED;  // a choice the player saved
  const uint16_t flags = last->slots[0].flags;
  const SelectionRecord* before = last->records;
  // One block that is not bound is enough to refuse the whole refresh.
  last->built = 0;  // a block not bound to the catalogue
  EXPECT_EQ(profile_career_refresh(profile), ZARN_EINVAL);
  last->built = 1;
  EXPECT_EQ(s->profile_refresh(s->context, &ctx), 0);
  EXPECT_EQ(last->built, 1);
  EXPECT_EQ(last->used, used);
  EXPECT_EQ(last->slots[0].item_id, chosen);
  EXPECT_EQ(last->slots[0].flags, flags);
  // A new address shows that the records were made again, and the two checks after it show that
  // they point to the slots that were kept.
  EXPECT_NE(last->records, before);  // bound again
  EXPECT_EQ(last->records[0].slot, &last->slots[0]);
  EXPECT_EQ(last->records[0].item_id, chosen);
  // The count of the catalogue's users is the same as the number of blocks. A refresh that bound
  // again without letting go first would have raised it.
  EXPECT_EQ(profile->catalogue->users, (int32_t)CAREER_BLOCKS);

  profile->catalogue->busy = 1;
  EXPECT_EQ(s->profile_refresh(s->context, &ctx), ZARN_EBUSY);
  profile->catalogue->busy = 0;
  // One user fewer than there are blocks means that some block is not served by this catalogue,
  // which is refused rather than repaired.
  profile->catalogue->users--;
  EXPECT_EQ(s->profile_refresh(s->context, &ctx), ZARN_EINVAL);
  profile->catalogue->users++;
  // Kept aside while the profile's pointer is null, since the catalogue belongs to the game data
  // and has to be back before that is released.
  BoltOnCatalogue* live = profile->catalogue;
  profile->catalogue = nullptr;
  EXPECT_EQ(s->profile_refresh(s->context, &ctx), ZARN_EINVAL);
  profile->catalogue = live;
  EXPECT_EQ(profile_career_refresh(nullptr), ZARN_EINVAL);
  // Succeeds again after the refusals, so none of them left the profile half changed.
  EXPECT_EQ(s->profile_refresh(s->context, &ctx), 0);
}

// The start's first stage sets the game data's front-end context through a call that
// answers 1 on success: a start from the beginning goes past it (to the texture marks, which
// the rig's bare draw context refuses).
TEST(FeProcessStart, TheFirstStageSetsTheFrontEndContextAndGoesOn) {
  LoadedShellData data;
  int error = 0;
  ASSERT_TRUE(data.start(&data.module, &error)) << error;
  Rig r;
  r.alloc();
  // Takes the loaded game data in place of the rig's number, because the first stage really calls
  // into it. The rig is declared after the data and so is freed before it.
  r.services.game_data = data.service;
  ASSERT_EQ(r.p->start_stage, 0u);
  // The result is not looked at: the next stage is expected to fail on the bare draw context. How
  // far the start got is what counts.
  fe_process_start(&r.p->header);
  EXPECT_EQ(r.p->start_stage, 2u);
}

// The loop's destroy slot frees the process as the retirement does: no link of the context
// is left naming it.
TEST(FeProcessFree, TheDestroySlotClearsTheContextsLinksToTheFreedProcess) {
  Rig r;
  r.alloc();
  EngineProcess* process = &r.p->header;
  // Three links of the context name the same process, and each has to be cleared when it is freed,
  // or a later step would follow it into freed memory.
  r.ctx.frontend = process;
  r.ctx.failed_frontend = process;
  r.ctx.launcher = process;
  EngineProcess other = {};
  uint64_t result = fe_process_ops()->destroy(process);
  ASSERT_TRUE(engine_result_flag(result, ENGINE_RESULT_DONE_SHIFT));
  r.p = nullptr;
  EXPECT_EQ(r.ctx.frontend, nullptr);
  EXPECT_EQ(r.ctx.failed_frontend, nullptr);
  EXPECT_EQ(r.ctx.launcher, nullptr);
  // Links to another process stay.
  r.alloc();
  // This link names a process other than the one destroyed next, so the clearing has to compare
  // and must not simply empty the field.
  r.ctx.frontend = &other;
  ASSERT_TRUE(engine_result_flag(fe_process_ops()->destroy(&r.p->header), ENGINE_RESULT_DONE_SHIFT));
  r.p = nullptr;
  EXPECT_EQ(r.ctx.frontend, &other);
  // The other process is a local declared after the rig and is gone before the rig's destructor
  // reads the context.
  r.ctx.frontend = nullptr;
}

namespace {

// A loader bound to its own slot table over a file service of the given files.
struct CharacterSetRig {
  // Declared first and so destroyed last: the loader and its slots may still have reads in this
  // service until the destructor's body has released them.
  FileServiceRig files;
  AnimBankSlots slots;
  AnimDirectory directory = {};
  AnimBankLoader loader = {};
  ShellCharacterSet set = {};
  ModuleServices services = {};
  // Any value but 0 would do here, as a file job of priority 0 is refused. The load has to take it
  // from the services and not use a default.
  int32_t priority = 80;
  ShellContext ctx = {};
  // The order matters: the slots are set up before the directory that refers to them, and the
  // loader is bound to both. The context is then given no more than the character load needs.
  explicit CharacterSetRig(const std::vector<XisoInputFile>& f) : files(f) {
    EXPECT_TRUE(files.started);
    EXPECT_EQ(anim_bank_slots_init(&slots), 0);
    anim_directory_init(&directory, &slots);
    EXPECT_EQ(anim_bank_loader_bind(&loader, &directory, &slots), 0);
    set.loader = &loader;
    set.bank = &slots;
    services.file_service = files.service;
    services.read_priority = &priority;
    ctx.services = &services;
    ctx.characters = &set;
  }
  // Releases the set through the default service. The release may report busy while the loader
  // still has work, so it is repeated up to 100 times; at the end no user of the slots may be
  // left.
  ~CharacterSetRig() {
    const FeServiceOps* s = fe_service_ops_default();
    int rc = ZARN_EBUSY;
    for (int i = 0; i < 100 && rc == ZARN_EBUSY; ++i) rc = s->characters_release(s->context, &ctx);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(slots.users, 0);
  }
};

}  // namespace

// The front end's bank is read at the services' read priority (a file job of priority 0 is
// refused); a failed load gives the loader's error, which the set keeps as its first.
TEST(FeServicesDefault, TheCharacterLoadReadsAtTheReadPriorityAndTheSetKeepsTheFirstError) {
  const FeServiceOps* s = fe_service_ops_default();
  {
    CharacterSetRig rig({{"data/char/anm.big", anim_archive({{"data/char/fe.afl",
                                                              anim_bank_bytes(anim_bank_sample(0x0683D41Bu))}})}});
    ASSERT_EQ(s->characters_load(s->context, &rig.ctx), 0) << rig.loader.error;
    EXPECT_NE(rig.slots.banks[0], nullptr);
    EXPECT_EQ(rig.set.error, 0);
    // The unload empties the bank's slot, while the loader and the slot table remain for another
    // load.
    EXPECT_EQ(s->characters_unload(s->context, &rig.ctx), 0);
    EXPECT_EQ(rig.slots.banks[0], nullptr);
  }
  {
    // No front-end bank anywhere: not found (2), kept by the set.
    CharacterSetRig rig({{"data/char/anm.big", anim_archive({{"data/char/basic.afl",
                                                              anim_bank_bytes(anim_bank_sample(0x0683D41Bu))}})}});
    EXPECT_EQ(s->characters_load(s->context, &rig.ctx), ZARN_ENOENT);
    EXPECT_EQ(rig.set.error, ZARN_ENOENT);
    // A failed load leaves the slot empty, so nobody can take up a bank that was read in part.
    EXPECT_EQ(rig.slots.banks[0], nullptr);
    // A second failure of another kind still reports the first.
    rig.set.bank = &rig.slots;
    // Makes the loader refuse for a reason of its own. The answer is still not-found, because the
    // set returns the first error it kept.
    rig.loader.retiring = 1;
    EXPECT_EQ(s->characters_load(s->context, &rig.ctx), ZARN_ENOENT);
    // Put back so that the destructor can release the loader in the ordinary way.
    rig.loader.retiring = 0;
  }
  {
    // A damaged bank: bad data (the loader's result 4) has no error of its own: 5.
    std::vector<uint8_t> bank = anim_bank_bytes(anim_bank_sample(0x0683D41Bu));
    bank[3] |= 0x80;  // clip count with bit 15 set
    CharacterSetRig rig({{"data/char/anm.big", anim_archive({{"data/char/fe.afl", bank}})}});
    // The loader rejects the bank's content and no file error exists to pass on, so the service
    // gives the general input and output error.
    EXPECT_EQ(s->characters_load(s->context, &rig.ctx), ZARN_EIO);
    EXPECT_EQ(rig.slots.banks[0], nullptr);
  }
}
