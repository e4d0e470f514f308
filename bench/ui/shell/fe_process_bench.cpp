// The front end's menu frame and its extra frames, over the recording draw context: a page of
// 120 elements (60 labels of 20 characters, 40 images, 20 groups) on the manager and two
// character slots drawn by a double that pushes and pops its model matrix.
// - The menu frame (the update and the menu frame draw with the renderer's frame) must stay
//   under 25% of the 16.7 ms frame (4.2 ms); the UI pass alone is reported apart.
// - One extra frame at 144 Hz (the slots redrawn, the UI replayed from the snapshot, the
//   deferred frame) must stay under 40% of the 6.9 ms display period (2.8 ms).
// - The load entry's ten phases over doubles of the files below the shell (the game data,
//   texts, layouts, animations and lights are their own issues' and benchmarked there):
//   under 500 ms.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include "files/recursive_lock.h"
#include "files/scene_assets.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_snapshot.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/renderer/render_settings.h"
#include "gfx/renderer/renderer_frame.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/ui_draw_rig.h"
#include "ui/core/ui_manager.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/fe_sound_ops.h"
#include "ui/shell/front_screen_ops.h"

namespace {

using lui::Bytes;

// Times the menu frame, its UI pass, an extra frame at 144 Hz and the load entry, each over a
// MenuBench of its own. The fixture installs tables of doubles for the services, sound and
// screens, loads a page into the UI rig and builds a front end process over the rig's manager and
// draw context. The doubles answer from the globals here: the benchmarks set g_rate and g_tick,
// cdraw counts in g_slot_draws, and g_profile belongs to the live fixture. Globals and installed
// tables are shared, so only one MenuBench may exist at a time.
uint32_t g_rate = 60;
uint64_t g_tick = 0;
int32_t g_slot_draws = 0;

int movie_create(void*, MoviePlayer**, ShellContext*) { return ZARN_ENOTSUP; }
int movie_open(void*, MoviePlayer*, ShellContext*, const char*) { return ZARN_ENOTSUP; }
// Reports the movie as finished on the first call, so a caller that polls for the end is not held
// up.
int movie_update(void*, MoviePlayer*, int32_t* finished) {
  *finished = 1;
  return 0;
}
int movie_release(void*, MoviePlayer** slot, int32_t* error) {
  *error = 0;
  *slot = nullptr;
  return 1;
}
int32_t movie_done(void*, const MoviePlayer*) { return 1; }
int music(void*, MusicPlayer*, int) { return 0; }
// One answer for every pad: connected but not active, so no input disturbs the frames.
int pad(void*, const UiPadRecord*, uint32_t, uint32_t* connected, uint32_t* active) {
  *connected = 1;
  *active = 0;
  return 1;
}
int options(void*, ShellContext*, uint32_t* word) {
  *word = 0;
  return 0;
}
// Two fixed answers, 0 and 1, shared by several slots of kServices. Both have the same signature,
// so swapping them in the table still compiles but gives the caller the other answer.
int ok0(void*, ShellContext*) { return 0; }
int ok1(void*, ShellContext*) { return 1; }
int resources(void*, FrontEndProcess*, uint32_t*, int32_t*) { return 1; }
int res_done(void*, FrontEndProcess*) { return 1; }
int rate_of(void*, ShellContext*, uint32_t* rate) {
  *rate = g_rate;
  return 0;
}
// Time here moves only when a benchmark changes g_tick; the rate argument is ignored and the
// deadline is always 0.
int tick(void*, uint32_t, uint64_t* index, uint64_t* deadline) {
  *index = g_tick;
  *deadline = 0;
  return 0;
}
ProfileState* g_profile = nullptr;
int profile_get(void*, ShellContext*, ProfileState** out) {
  *out = g_profile;
  return 0;
}
// Runs the function inline on the calling thread before returning, so its work is finished, and
// counted in the caller's time, when 1 comes back.
int owner(void*, ShellContext*, void (*fn)(void*), void* data, int32_t*) {
  fn(data);
  return 1;
}
// Filled by position, so the entries must keep the field order of FeServiceOps.
const FeServiceOps kServices = {nullptr,  movie_create, movie_open, movie_update, movie_release, movie_done,
                                music,    pad,          options,    ok1,          ok0,           ok0,
                                ok1,      ok0,          ok0,        resources,    res_done,      res_done,
                                ok0,      ok1,          rate_of,    tick,         profile_get,   owner};

int sframe(void*, SoundSystem*, float) { return 0; }
int sstart(void*, SoundSystem*) { return 0; }
void sstop(void*, SoundSystem*, GameStepResult* out) { *out = GameStepResult{0, 1, 0}; }
int steardown(void*, SoundSystem*) { return 0; }
int sidle(void*, SoundSystem*) { return 1; }
uint32_t sstate(void*, SoundSystem*, uint32_t*, uint32_t*) { return 14; }
int sintro(void*, SoundSystem*) { return 0; }
const FeSoundOps kSound = {nullptr, sframe, sstart,  sstop,   steardown, sidle,
                           sstate,  sintro, nullptr, nullptr, nullptr};  // no playlists used

// Answers 1 with both outputs null, so the process gets neither a transition screen nor a
// controller from it.
int transition(void*, FrontEndProcess*, UiManager*, void*, UiScreen** screen, void** controller, uint32_t*) {
  *screen = nullptr;
  *controller = nullptr;
  return 1;
}
int attach(void*, UiManager*, void*, uint32_t*) { return 1; }
// A character slot's draw: its model matrix pushed, a pose's worth of work, popped.
int cdraw(void*, void*, DrawContext*, DrawCommandList*, const void*, MatrixStack* stack, int32_t, uint32_t*) {
  // Pushes only if the next level exists: with a capacity of 8 and top at 7, 8 < 8 is false and
  // the copy is skipped instead of running past the storage. Either way top is unchanged on return
  // and the draw is counted.
  if (stack && stack->storage && stack->top + 1 < stack->capacity) {
    memcpy(stack->storage[stack->top + 1], stack->storage[stack->top], sizeof stack->storage[0]);
    ++stack->top;
    benchmark::DoNotOptimize(stack->storage[stack->top][0]);
    --stack->top;
  }
  ++g_slot_draws;
  return 1;
}
int cstep(void*, FrontEndProcess*, const FeCharacterBinding*, uint32_t*) { return 1; }
int crelease(void*, FrontEndProcess*, DrawContext*) { return 1; }
// Starts from a copy of the unbuilt table and replaces five entries, so the remaining ones keep
// their unbuilt behaviour.
FrontScreenOps screens_table() {
  FrontScreenOps t = *front_screen_ops_unbuilt();
  t.transition_create = transition;
  t.transition_attach = attach;
  t.charscene_step = cstep;
  t.charscene_draw = cdraw;
  t.charscene_release = crelease;
  return t;
}
const FrontScreenOps kScreens = screens_table();

int terrain_ok(void*, DrawContext*, DrawCommandList*) { return 1; }
const TerrainPrepareOps kTerrain = {terrain_ok};

// The process over the UI rig's manager and its recording draw context, set up as the
// renderer's frame controller expects them.
struct MenuBench {
  // First member, so it is constructed before the members that come to point into it and destroyed
  // after them.
  uirig::UiRig ui;
  NativeActor* actor = nullptr;
  HostContext host = {};
  GameModule* module = nullptr;
  GameLoop loop = {};
  ModuleServices services = {};
  // Besides being the read priority, its address fills the character models, the scene's ui_data
  // and, in the load benchmark, the animation bank. None of those is a real object, so code that
  // began to read through them would read this int.
  int32_t priority = 0;
  ShellSceneRecord scene = {};
  ShellSoundHolder sound = {};
  ShellCharacterSet characters = {};
  UiPadRecord pads[4] = {};
  uint32_t pad_count = 1;
  ShellContext ctx = {};
  FrontEndProcess* p = nullptr;
  FeInputBinding input = {};
  RenderSettingsLink link = {};
  int patches = 0;
  bool ok = true;
  // What each install call returned; the destructor installs them again.
  const FeServiceOps* old_services = nullptr;
  const FeSoundOps* old_sound = nullptr;
  const FrontScreenOps* old_screens = nullptr;

  DrawContext* d() { return ui.d(); }
  DrawRig& draw() { return ui.text.rig; }

  // Each step is chained on ok, so after a failure the later checked steps are not called. Plain
  // assignments still run, up to the return that guards the first use of p.
  MenuBench() {
    int error = 0;
    ok = native_actor_create(&actor, &error);
    host_context_init(&host, actor);
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    platform_mutex_init(&module->mutex);
    module->host = &host;
    module->created = 1;
    module->start_complete = 1;
    ok = ok && game_module_register(module) == 0;
    g_profile = static_cast<ProfileState*>(calloc(1, sizeof(ProfileState)));
    g_profile->catalogue = reinterpret_cast<BoltOnCatalogue*>(0x70);  // its words are only pointed at
    old_services = fe_service_ops_install(&kServices);
    old_sound = fe_sound_ops_install(&kSound);
    old_screens = front_screen_ops_install(&kScreens);
    ok = ok && load_page() && frame_setup();
    characters.models[0] = characters.models[1] = &priority;
    services.module = module;
    services.draw_context = d();
    services.renderer = draw().renderer();
    // A made-up address, as are the game data, sound and music pointers below: non-null, but with
    // no object behind it, so it must not be dereferenced.
    services.file_service = reinterpret_cast<FileService*>(0x10);
    services.read_priority = &priority;
    services.game_data = reinterpret_cast<GameDataService*>(0x20);  // reached only through the doubles
    sound.system = reinterpret_cast<SoundSystem*>(0x50);
    sound.music = reinterpret_cast<MusicPlayer*>(0x60);
    ctx.services = &services;
    ctx.loop = &loop;
    ctx.sound = &sound;
    ctx.characters = &characters;
    ctx.pads = pads;
    ctx.pad_count = &pad_count;
    scene.ui_data = &priority;
    ok = ok && shell_context_init(&ctx, &scene) == 0;
    // Cleared after shell_context_init, so that whatever the call leaves in the field does not
    // stand.
    ctx.movie_bits = 0;
    ok = ok && fe_process_alloc(&p, &ctx, &error);
    if (!ok) return;
    p->header.ops = fe_process_ops();
    // Borrowed from the rig, not owned by the process; the destructor swaps it out before the
    // process is freed.
    p->ui = &ui.manager;
    p->ui_bound = 1;
    scene_asset_table_init(&p->assets);
    p->assets_open = 1;
    p->charscene_bound = 1;
    input.pads = pads;
    input.pad_count = &pad_count;
    p->input = &input;
    p->fade.value = 0.0f;
    // Both slots are shown, so the frame has two characters to draw through cdraw.
    p->characters[0].shown = p->characters[1].shown = 1;
  }
  bool load_page() {
    ui.set_images({UiImageRecord{3, 1, 1, 0, 0, 1, 1, 0x51}});
    std::vector<Bytes> nodes;
    for (uint32_t g = 0; g < 20; ++g) {
      std::vector<uint32_t> children;
      for (uint32_t k = 0; k < 5; ++k) {
        // Ids step by ten per group, so the five children of each never collide: group 0 has 100
        // to 104 and group 19 has 290 to 294, all well below the group ids from 5000. The first
        // three children are labels and the last two images, which gives 60 and 40.
        const uint32_t id = 100 + g * 10 + k;
        nodes.push_back(k < 3 ? lui::node(23, id, 0x200, uirig::label_data())
                              : lui::node(17, id, 0x200, uirig::image_data(0x51)));
        children.push_back(id);
      }
      nodes.push_back(lui::group_node(5000 + g, 0x200, children));
    }
    if (ui.load("18options", nodes) != UI_PAGE_OK) return false;
    std::vector<uint16_t> text = uirig::wide("Select your rider!!!");
    for (uint64_t i = 0; i < ui.page->table.count; ++i) {
      UiElement* e = ui.page->table.elements[i];
      // The table may have empty slots; they are passed over but still use up a place in the grid.
      if (!e) continue;
      // Lays the elements out 16 to a row, 30 apart across and 25 down. Element 37 is at column 5,
      // row 2, so at (150, 50); integer division gives the row.
      e->position[0] = (float)(i % 16) * 30.0f;
      e->position[1] = (float)(i / 16) * 25.0f;
      e->size[0] = e->size[1] = 16.0f;
      uint32_t err = 0;
      // The cast to UiLabel is valid only behind this test, as the table also holds images and
      // groups.
      if (ui_is_label(e)) ui_label_set_text((UiLabel*)e, text.data(), (uint32_t)text.size(), &ui.style, &err);
    }
    ui_screen_open(&ui.manager, ui.screen->screen(), 1, 0);
    ui.screen->base.flags |= UI_SCREEN_DRAWN;
    return true;
  }
  bool frame_setup() {
    draw().bind_main_output(640, 480);
    DrawContext* dc = d();
    bool good = frame_vertex_buffer_select(dc) == 1;
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(dc, k);
    good = good && game_renderer_mutex_create(draw().renderer()) == 1;
    draw().settings.terrain_patches = &patches;
    // Terrain preparation goes to a double that does nothing and returns 1, so it adds next to
    // nothing to the frame.
    draw().settings.terrain_ops = &kTerrain;
    dc->clear_mode = 1;
    for (uint32_t i = 0; i < 4; i++) good = good && draw_list_rotate(dc, &ui.text.list, 0) == 1;
    good = good && render_settings_link_open(&link, &draw().settings, draw().renderer()) == 0;
    draw().renderer()->draw_list = &ui.text.list;
    draw().module.ready = 1;
    // A copy by value: the renderer is pointed at this copy, while the benchmarks pass the rig's
    // own stack to the draw calls, so each has its own top.
    draw().module.matrices = draw().stack;
    draw().renderer()->matrices = &draw().module.matrices;
    return good;
  }
  // What the batcher was handed is dropped between frames: nothing consumes it here. The
  // recording producer's calls go too: kept, they grew every frame and the frame's figure
  // was mostly the copying and page faults of that growth, which no device has.
  void settle() {
    graphics_batcher_clear_queue(draw().batcher);
    draw().producer.clear();
    ui.text.list.executing = 0;
    // Points the renderer back at the rig's list, so every frame starts on the same one whatever
    // the last frame left there.
    draw().renderer()->draw_list = &ui.text.list;
  }
  ~MenuBench() {
    if (p) {
      draw_snapshot_free(&p->snapshot);
      // The process was using the fixture's own input and manager, which are members and not heap
      // blocks. Fresh calloc'd ones take their place, so fe_process_free never gets a pointer into
      // this object.
      p->input = static_cast<FeInputBinding*>(calloc(1, sizeof(FeInputBinding)));
      p->ui = static_cast<UiManager*>(calloc(1, sizeof(UiManager)));
      ui_manager_init(p->ui);
      fe_process_free(&p->header);
    }
    render_settings_link_close(&link);
    settle();
    recursive_lock_destroy(&draw().renderer()->mutex);
    draw().renderer()->mutex_created = 0;
    // Put back only after the process is freed, so the free still runs against the doubles.
    fe_service_ops_install(old_services);
    fe_sound_ops_install(old_sound);
    front_screen_ops_install(old_screens);
    ui_menu_memory_free(&ctx.menu_memory);
    // Unregistered first, so the registry no longer has the module when its mutex and memory go.
    game_module_unregister(module);
    platform_mutex_destroy(&module->mutex);
    free(module);
    free(g_profile);
    g_profile = nullptr;
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
};

void BM_FeMenuFrame(benchmark::State& state) {
  MenuBench b;
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Set here and not left to the initial value, because the 144 Hz benchmark changes the same
  // global.
  g_rate = 60;
  g_slot_draws = 0;
  for (auto _ : state) {
    // The update runs before the draw, as in a real menu frame, and both must return 0 for the
    // pass to count.
    uint64_t r = fe_process_update(&b.p->header);
    int rc = fe_menu_frame_draw(b.p, b.d(), &b.ui.text.list, &b.draw().stack);
    if (r != 0 || rc != 0) {
      state.SkipWithError("the frame failed");
      break;
    }
    state.PauseTiming();
    b.settle();
    state.ResumeTiming();
  }
  // kAvgIterations divides by the iteration count, so 2000 draws over 1000 frames show as 2.
  state.counters["slot_draws"] = benchmark::Counter((double)g_slot_draws, benchmark::Counter::kAvgIterations);
  // The share spent inside the producer's calls (the recording double's own work).
  state.counters["producer_us"] =
      benchmark::Counter(b.draw().producer.seconds_inside() * 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FeMenuFrame)->Unit(benchmark::kMicrosecond);

// The UI pass of the same frame on its own.
void BM_FeMenuUiPass(benchmark::State& state) {
  MenuBench b;
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    if (!ui_manager_draw(b.p->ui, b.d(), &b.ui.text.list, &b.draw().stack)) {
      state.SkipWithError("the pass failed");
      break;
    }
    state.PauseTiming();
    // Only the manager's pass ran, with no renderer frame after it, so the list, pools and vertex
    // count are reset directly here instead of through settle().
    draw_list_reset(&b.ui.text.list);
    draw_pools_select(b.d());
    prims_2d_pool_select(b.d());
    b.d()->frame_vertex_count = 0;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FeMenuUiPass)->Unit(benchmark::kMicrosecond);

void BM_FeExtraFrame144(benchmark::State& state) {
  MenuBench b;
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  g_rate = 144;
  // Set again on every call, as the library may run the function several times while it settles on
  // an iteration count.
  g_tick = 1;
  // One full menu frame, outside the timed loop, leaves the snapshot that the extra frames replay.
  // Without a snapshot there is nothing to measure, so the run is skipped.
  if (fe_menu_frame_draw(b.p, b.d(), &b.ui.text.list, &b.draw().stack) != 0 || !b.p->snapshot) {
    state.SkipWithError("no snapshot");
    return;
  }
  b.settle();
  int64_t produced_total = 0;
  for (auto _ : state) {
    // Each capture must see a new tick index, because the check after the loop expects one extra
    // frame per pass. The first timed pass sees 2.
    ++g_tick;
    uint64_t deadline = 0;
    int32_t produced = 0;
    if (fe_process_capture(&b.p->header, &deadline, &produced) != 0) {
      state.SkipWithError("the capture failed");
      break;
    }
    produced_total += produced;
    state.PauseTiming();
    b.settle();
    state.ResumeTiming();
  }
  state.counters["producer_us"] =
      benchmark::Counter(b.draw().producer.seconds_inside() * 1e6, benchmark::Counter::kAvgIterations);
  // A capture can succeed and still produce nothing, which would make the average look better than
  // it is. With 500 passes the total must be exactly 500.
  if (produced_total != (int64_t)state.iterations()) state.SkipWithError("a tick gave no extra frame");
}
BENCHMARK(BM_FeExtraFrame144)->Unit(benchmark::kMicrosecond);

// The load entry from phase 0 to its end over a fresh process each time; the process's
// free is not timed.
void BM_FeLoadEntry(benchmark::State& state) {
  MenuBench b;
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  b.characters.bank = reinterpret_cast<AnimBankSlots*>(&b.priority);
  for (auto _ : state) {
    state.PauseTiming();
    FrontEndProcess* p = nullptr;
    int err = 0;
    if (!fe_process_alloc(&p, &b.ctx, &err)) {
      state.SkipWithError("no process");
      break;
    }
    p->header.ops = fe_process_ops();
    // Allocated per pass, not borrowed from the rig, because this process goes to fe_process_free
    // at the end of the pass.
    p->ui = static_cast<UiManager*>(calloc(1, sizeof(UiManager)));
    ui_manager_init(p->ui);
    p->ui_bound = 1;
    scene_asset_table_init(&p->assets);
    p->assets_open = 1;
    p->charscene_bound = 1;
    // The context is shared with the fixture's own process, so its frontend pointer is saved here
    // and restored once the fresh process is gone.
    EngineProcess* was = b.ctx.frontend;
    b.ctx.frontend = &p->header;
    state.ResumeTiming();
    // A single call has to carry the load through all its phases; a return of 0 with load_phase
    // short of 10 counts as a failure.
    int rc = fe_process_load_step(p);
    state.PauseTiming();
    // Worked out before the free, since p cannot be read afterwards. The error is raised only
    // after the clean-up, so a failed pass still releases its process and restores the context.
    const bool done = rc == 0 && p->load_phase == 10u;
    b.ctx.frontend = &p->header;
    fe_process_free(&p->header);
    b.ctx.frontend = was;
    if (!done) {
      state.SkipWithError("the load failed");
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FeLoadEntry)->Unit(benchmark::kMicrosecond);

}  // namespace
