/*
 * Lets the front-end process load, start and draw in a test by swapping its service, screen and
 * sound tables for doubles and building the records it works on. The doubles are plain functions,
 * so they reach the running test through g_run, which the rig's constructor sets and its
 * destructor clears; one rig can be in use at a time. The tables are installed before a rig is
 * built. A run then calls load, start and frame repeatedly, with aim_skip between frames deciding
 * what the pad double reports.
 */
#include "tests/support/fe_startup_rig.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "gfx/renderer/renderer_frame.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "ui/core/ui_manager.h"
#include "ui/movie/movie_player.h"

namespace {

// Apart from free_screen, the doubles that use this do not test it for null, so they may run only
// while a rig exists.
FeStartupRig* g_run = nullptr;

int ok0(void*, ShellContext*) { return 0; }
int music(void*, MusicPlayer*, int paused) {
  ++(paused ? g_run->music_paused : g_run->music_resumed);
  return 0;
}
int pad(void*, const UiPadRecord* record, uint32_t action, uint32_t* connected, uint32_t* active) {
  // The index is the record's place in the rig's own pads, so record has to point into that array.
  // A skip_pad of 99 matches none of the four.
  const uint32_t index = (uint32_t)(record - g_run->pads);
  *connected = 1;
  *active = index == g_run->skip_pad && action == g_run->skip_action;
  return 1;
}
int options(void*, ShellContext*, uint32_t* word) {
  *word = 0x100u;  // a language other than 0: no second intro
  return 0;
}
int profile_get(void*, ShellContext*, ProfileState** out) {
  *out = g_run->profile;
  return 0;
}
int rate144(void*, ShellContext*, uint32_t* rate) {
  *rate = 144;
  return 0;
}
int tick(void*, uint32_t, uint64_t* index, uint64_t* deadline) {
  *index = g_run->tick_index;
  *deadline = 0;
  return 0;
}
// Calls fn before returning, on the calling thread, so the result is ready at once and no owner
// thread is needed.
int owner(void*, ShellContext*, void (*fn)(void*), void* data, int32_t*) {
  fn(data);
  return 1;
}
// The path is noted before the real open runs, so a failed open counts too. aim_skip relies on
// this count to recognise the second movie.
int movie_open(void* context, MoviePlayer* player, ShellContext* ctx, const char* path) {
  g_run->opened.push_back(path);
  return fe_service_ops_default()->movie_open(context, player, ctx, path);
}
int attach_scene(void*, FrontEndProcess*, const void*) { return 1; }
int cstep(void*, FrontEndProcess*, const FeCharacterBinding*, uint32_t*) { return 1; }
int cdraw(void*, void* slot, DrawContext* d, DrawCommandList* list, const void*, MatrixStack* stack, int32_t,
          uint32_t*) {
  ++g_run->slot_draws;
  if (g_run->slot_draw) g_run->slot_draw(slot, d, list, stack);
  return 1;
}
int crelease(void*, FrontEndProcess*, DrawContext*) { return 1; }
// Succeeds without a transition: both outputs are cleared, so the caller does not read stale
// pointers.
int transition(void*, FrontEndProcess*, UiManager*, void*, UiScreen** screen, void** controller, uint32_t*) {
  *screen = nullptr;
  *controller = nullptr;
  return 1;
}
int attach(void*, UiManager*, void*, uint32_t*) { return 1; }
int backdrop(void*, UiScreen*, void*, uint32_t*) { return 1; }
// Detaches before freeing, and clears the rig's title only if it still names this screen. The
// g_run test lets a screen be destroyed after the rig has let go.
int free_screen(void*, UiScreen* s) {
  ui_screen_detach(s);
  if (g_run && s == g_run->title) g_run->title = nullptr;
  free(s);
  return 1;
}

// The title double comes in at once, then runs on the default input, and on the default
// draw unless the run brings its own.
int title_activate(UiScreen*, uint32_t*) { return 1; }
int title_show(UiScreen*, int, int* done, uint32_t*) {
  *done = 1;
  return 1;
}
int title_enter(UiScreen*, uint32_t, uint32_t*) { return 1; }
void title_draw(UiScreen*, void* context, void* target) {
  g_run->title_draw(static_cast<DrawContext*>(context), static_cast<DrawCommandList*>(target));
}
// Starts from a copy of the default handlers, so entries not replaced here keep their default
// behaviour.
ScreenHandlerTable title_handlers(bool own_draw) {
  ScreenHandlerTable t = *ui_default_handlers();
  t.activate = title_activate;
  t.show_step = title_show;
  t.enter = title_enter;
  if (own_draw) t.draw = title_draw;
  return t;
}
const ScreenHandlerTable kTitleHandlers = title_handlers(false);
const ScreenHandlerTable kTitleHandlersDrawn = title_handlers(true);

// Serves the title kind only; for another kind it sets the error and leaves the slot untouched.
int create(void*, uint32_t kind, UiScreen** slot, FrontEndProcess* process, const int32_t*, uint32_t,
           uint32_t* err) {
  if (kind != FE_SCREEN_TITLE) {
    *err = ZARN_ENOTSUP;
    return 0;
  }
  // Comes from calloc because free_screen releases it with free.
  UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  ui_screen_init(s, process->ui);
  // The table is picked once, at creation, so a run's title_draw has to be set before the title is
  // created.
  s->handlers = g_run->title_draw ? &kTitleHandlersDrawn : &kTitleHandlers;
  s->destroy = free_screen;
  s->destroy_data = process;
  *slot = s;
  g_run->title = s;
  ++g_run->titles;
  return 1;
}

int sframe(void*, SoundSystem*, float) { return 0; }
int sstart(void*, SoundSystem*) { return 0; }
void sstop(void*, SoundSystem*, GameStepResult* out) { *out = GameStepResult{0, 1, 0}; }
int steardown(void*, SoundSystem*) { return 0; }
int sidle(void*, SoundSystem*) { return 1; }
uint32_t sstate(void*, SoundSystem*, uint32_t*, uint32_t*) { return 14; }
int sintro(void*, SoundSystem*) { return 0; }
int splaylists(void*, SoundSystem*, uint32_t* count) {
  *count = 0;
  return 0;
}
const char* splaylist_name(void*, SoundSystem*, uint32_t) { return nullptr; }
int splaylist_select(void*, SoundSystem*, uint32_t, const int32_t*) { return 0; }
// Filled by position: the order has to follow the fields of FeSoundOps.
constexpr FeSoundOps kSound = {nullptr, sframe, sstart,     sstop,          steardown,     sidle,
                               sstate,  sintro, splaylists, splaylist_name, splaylist_select};

// Built over the default table, so services not replaced here, such as file loading, stay the real
// ones.
FeServiceOps services_table() {
  FeServiceOps t = *fe_service_ops_default();
  t.music_set_paused = music;
  t.pad_action = pad;
  t.options_word = options;
  t.profile_refresh = ok0;
  t.profile_get = profile_get;
  t.characters_load = ok0;
  t.characters_unload = ok0;
  t.characters_release = ok0;
  t.display_rate = rate144;
  t.tick_at_rate = tick;
  t.run_on_owner = owner;
  t.movie_open = movie_open;
  return t;
}
const FeServiceOps kServices = services_table();
FrontScreenOps screens_table() {
  FrontScreenOps t = *front_screen_ops_unbuilt();
  t.charscene_attach = attach_scene;
  t.charscene_step = cstep;
  t.charscene_draw = cdraw;
  t.charscene_release = crelease;
  t.transition_create = transition;
  t.transition_attach = attach;
  t.backdrop_finish = backdrop;
  t.screen_create = create;
  return t;
}
const FrontScreenOps kScreens = screens_table();

}  // namespace

// Each install returns the table it replaced, which the restore needs later.
void fe_startup_doubles_install(FeStartupDoubles* saved) {
  saved->old_services = fe_service_ops_install(&kServices);
  saved->old_screens = front_screen_ops_install(&kScreens);
  saved->old_sound = fe_sound_ops_install(&kSound);
  saved->old_movie = texture_movie_ops_install(movie_texture_ops());
}

// Puts the tables back in the reverse order of the install.
void fe_startup_doubles_restore(const FeStartupDoubles* saved) {
  texture_movie_ops_install(saved->old_movie);
  fe_sound_ops_install(saved->old_sound);
  front_screen_ops_install(saved->old_screens);
  fe_service_ops_install(saved->old_services);
}

// The line defaults to the caller's own. Set-up goes on after a failure, but ok stays false from
// then on.
void FeStartupRig::check(bool v, int line) {
  if (!v) ADD_FAILURE() << "the set-up step at line " << line << " failed";
  ok = ok && v;
}

// Sets g_run first, so that doubles called during set-up find the rig. The host, renderer and draw
// context are borrowed: the destructor does not free them.
FeStartupRig::FeStartupRig(HostContext* host, GameRenderer* renderer, DrawContext* draw) {
  g_run = this;
  check(files.started);
  ticks.context = &files.context;
  ticks.rate = TICK_THREAD_RATE;
  files.context.tick_count.store(1000);
  module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
  platform_mutex_init(&module->mutex);
  module->host = host;
  module->created = 1;
  module->start_complete = 1;
  check(game_module_register(module) == 0);
  int error = 0;
  check(data.start(&data_module, &error));
  profile = static_cast<ProfileState*>(calloc(1, sizeof(ProfileState)));
  loct_set_init(&texts);
  characters.models[0] = characters.models[1] = &priority;
  characters.bank = reinterpret_cast<AnimBankSlots*>(&priority);  // reached only through the doubles
  services.module = module;
  services.draw_context = draw;
  services.renderer = renderer;
  services.file_service = files.service;
  services.read_priority = &priority;
  services.game_data = data.service;
  services.texts = &texts;
  // Made-up addresses with no object behind them; the sound and music doubles never read through
  // them.
  sound.system = reinterpret_cast<SoundSystem*>(0x50);
  sound.music = reinterpret_cast<MusicPlayer*>(0x60);
  sound.ticks = &ticks;
  sound.loading_sound = -1;
  ctx.services = &services;
  ctx.loop = &loop;
  ctx.sound = &sound;
  ctx.characters = &characters;
  ctx.lights = &lights;
  ctx.pads = pads;
  ctx.pad_count = &pad_count;
  // Entries 0, 5, 10 and 15 are the diagonal of a 4x4 matrix; with the rest zero, the view is the
  // identity.
  scene.base_view[0] = scene.base_view[5] = scene.base_view[10] = scene.base_view[15] = 1.0f;
  scene.ui_data = &priority;
  // Runs once the context's links above are filled in.
  check(shell_context_init(&ctx, &scene) == 0);
  // The effect textures' table as a renderer just created has it: the selectors free, the
  // choice entries naming the first texture.
  effect_textures_table_init(renderer->effect_texture_table);
}

FeStartupRig::~FeStartupRig() {
  if (ctx.frontend) {
    FrontEndProcess* p = process();
    // Retirement takes repeated steps until bit 40 of its answer is set. The cap of 1000 keeps a
    // stuck one from hanging the test.
    for (int i = 0; i < 1000 && !(fe_process_retire(p) >> 40 & 1); ++i) {
      if (settle) settle();
    }
  }
  int32_t err = 0;
  // Repeats while the unload answers 0. It needs the file service, which is still alive because
  // members are destroyed after this body.
  for (int i = 0; i < 100 && !loct_unload_all(&texts, files.service, &err); ++i) {
  }
  if (settle) settle();
  ui_menu_memory_free(&ctx.menu_memory);
  // Unregistered before its mutex and memory go, so the registry does not name a freed module.
  EXPECT_EQ(game_module_unregister(module), 0);
  platform_mutex_destroy(&module->mutex);
  free(module);
  free(profile);
  g_run = nullptr;
}

// Gives up after 2000 steps, in which case the answer is still ZARN_EBUSY.
int FeStartupRig::load() {
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 2000 && rc == ZARN_EBUSY; ++i) rc = fe_process_load_step(process());
  return rc;
}

int32_t FeStartupRig::start() {
  int32_t started = ZARN_EBUSY;
  for (int i = 0; i < 100 && started == ZARN_EBUSY; ++i) started = fe_process_start(&process()->header);
  // Stands in for the loop's own hand-over, and is done whatever the start answered.
  loop.current = loop.next;
  loop.next = nullptr;
  return started;
}

void FeStartupRig::aim_skip() {
  FrontEndProcess* p = process();
  // At 3 frames the pad stays idle; at 4 pad 2 reports the action. Once a third movie is opened
  // the skip is off again.
  if (opened.size() == 2 && p->movie && p->movie->frames > 3) {
    skip_pad = 2;
    skip_action = 112;
  } else {
    skip_pad = 99;
  }
}

uint64_t FeStartupRig::frame() {
  FrontEndProcess* p = process();
  const uint64_t r = fe_process_update(&p->header);
  const uint64_t d = fe_first_state_draw(&p->header);
  if (settle) settle();
  // The clock moves only here, after the draw and settle, so update and draw see the same count. A
  // rate of 6000 would add 100 ticks.
  files.context.tick_count.store(files.context.tick_count.load() + ticks.rate / 60);
  // The draw's answer is merged in only when it carries an error, so its other bits cannot change
  // a good update's result.
  return r | (engine_result_error(d) != 0 ? d : 0);
}
