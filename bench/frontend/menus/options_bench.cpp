// The audio settings: advsettings_sync over its five elements with their mix calls (under
// 0.2 ms), and one slider change from its value event to the mix call (well inside a frame).
// The game options' text refresh after a language change over a page of 40 elements, half
// labels and half two-entry choices (under 2 ms beyond the text tables' own load).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "audio/game/audio_services.h"
#include "audio/game/sound_system.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "frontend/menus/fe_options.h"
#include "host/common/name_hash.h"
#include "host/platform/thread.h"
#include "tests/support/fe_screen_rig.h"
#include "ui/core/ui_choice.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_page.h"
#include "ui/core/ui_parts.h"
#include "ui/shell/game_options.h"

namespace {

using lui::Bytes;

// Benchmarks here build a rig, check that its screen or page opened, then time a single call in
// the loop, so setup and teardown stay out of the figures. AudioRig wires up game data, options
// and sound, opens the audio settings from a layout made in memory, and sends the mix calls to a
// counting function in place of a mixer. PageRig loads one page straight onto a bare screen. The
// count is shared by all rigs in the process, and opening the screen can add to it as well as the
// timed calls.
int g_mix_calls = 0;
// Fills five slots of the neighbour table, so a call through any of them adds one to the same
// count. It clears the error and returns 1, which lets callers carry on as after a mix that
// worked.
int mix(void*, SoundSystem*, uint32_t, int32_t* e) {
  ++g_mix_calls;
  *e = 0;
  return 1;
}

struct AudioRig : ferig::FeRig {
  GameOptions options = {};
  GameDataContext data_context = {};
  GameDataService data = {};
  SessionState session = {};
  ProfileState* profile = static_cast<ProfileState*>(calloc(1, sizeof(ProfileState)));
  // A copy of the unbuilt table: slots other than the five mix ones keep their unbuilt entries.
  BootNeighbours boot = *boot_neighbours_unbuilt();
  const BootNeighbours* old = nullptr;
  Bytes file;
  UiScreen* screen = nullptr;
  AudioServices audio = {};
  SoundSystem* sound = static_cast<SoundSystem*>(calloc(1, sizeof(SoundSystem)));

  AudioRig() {
    data.owner = platform_thread_identity();
    data.loaded = 1;
    data.profile = profile;
    data.session = &session;
    data_context.options = &options;
    data.active_context = &data_context;
    services.game_data = &data;
    audio.sound_system = sound;
    sound->services = &audio;
    services.sound = sound;
    boot.sound_mix_set_volume_a = boot.sound_mix_set_volume_b = boot.sound_mix_set_volume_c = mix;
    boot.sound_mix_link_bus2 = boot.sound_mix_link_buses9_10 = mix;
    old = boot_neighbours_install(&boot);
    game_options_defaults(&options, 0);
    std::vector<Bytes> nodes;
    // Each name gives three nodes: "2sl" makes labels "2slt" and "2slh", then a two-part element
    // "2sl" that refers to both by hash. With the two choices below, the page has 11 nodes, five
    // of them settings.
    for (const char* s : {"2sl", "3sl", "4sl"}) {
      std::string t = std::string(s) + "t", h = std::string(s) + "h";
      nodes.push_back(uiwidget::label(name_hash(t.c_str())));
      nodes.push_back(uiwidget::label(name_hash(h.c_str())));
      nodes.push_back(uiwidget::two_part(22, name_hash(s), 0x200, name_hash(t.c_str()), name_hash(h.c_str())));
    }
    for (const char* c : {"5lb", "6lb"}) nodes.push_back(uiwidget::choice(name_hash(c)));
    file = lui::file({{name_hash("141advsettings"),
                       lui::block(lui::node_list(nodes), lui::sequence_table({lui::sequence(1, 0, {lui::command(66)})}))}});
    // The rig's earlier layouts go first, so the page name is looked up in this file. The bytes
    // are a member because they must last as long as the manager may read them.
    ui_manager_detach_layouts(&manager);
    ui_manager_attach_layouts(&manager, file.data(), file.size());
    uint32_t err = 0;
    // The screen pointer stays null unless both the creation and the opening succeed; the
    // benchmarks test it before use.
    if (advsettings_create(&p->screens[FE_SCREEN_ADVSETTINGS], p, &err) &&
        ui_screen_open_next(&manager, p->screens[FE_SCREEN_ADVSETTINGS]) == 0) {
      screen = p->screens[FE_SCREEN_ADVSETTINGS];
      // The opening is spread over frames, so a few are run before the benchmarks look for the
      // screen's first page.
      for (int i = 0; i < 4; ++i) frame(&err);
    }
  }
  ~AudioRig() {
    ui_close_all(&manager);
    uint32_t err = 0;
    for (int i = 0; i < 4; ++i) {
      frame(&err);
      // Whatever is still on the stack after a frame is pushed into its closing phase, so the next
      // frame can go on taking it down.
      for (UiScreen* s = manager.stack_first; s; s = s->next) ui_screen_set_phase(s, SCREEN_PHASE_CLOSING);
    }
    if (p->screens[FE_SCREEN_ADVSETTINGS]) {
      // Unlinking comes before the free, or the manager would be left with a pointer to a freed
      // screen.
      ui_screen_unlink(p->screens[FE_SCREEN_ADVSETTINGS]);
      fe_options_screen_free(&p->screens[FE_SCREEN_ADVSETTINGS], &err);
    }
    // The previous table goes back before this rig's own copy is destroyed with it.
    boot_neighbours_install(old);
    free(profile);
    free(sound);
  }
};

void AdvSettingsSync(benchmark::State& state) {
  AudioRig rig;
  if (!rig.screen || !rig.screen->pages_first) {
    state.SkipWithError("the audio settings did not open");
    return;
  }
  auto* a = reinterpret_cast<FeAdvSettings*>(rig.screen);
  uint32_t err = 0;
  for (auto _ : state) {
    if (!advsettings_sync(a, &err)) {
      state.SkipWithError("sync failed");
      return;
    }
  }
}
BENCHMARK(AdvSettingsSync)->Unit(benchmark::kMicrosecond);

void SliderChangeToMixCall(benchmark::State& state) {
  AudioRig rig;
  // Finds the middle two-part element by its name hash; a screen or page that failed to open gives
  // null here too.
  UiElement* slider = rig.screen && rig.screen->pages_first
                          ? ui_page_find_element(&rig.screen->pages_first->table, name_hash("3sl"))
                          : nullptr;
  if (!slider) {
    state.SkipWithError("no slider");
    return;
  }
  uint32_t err = 0;
  int32_t v = 0;
  for (auto _ : state) {
    // The value runs 1, 2, up to 11, then 0 and round again, so two iterations in a row never
    // store the same one.
    reinterpret_cast<UiSlider*>(slider)->value = v = (v + 1) % 12;
    // The event carries the element but not its value, so the new value has to be stored first.
    if (!rig.screen->handlers->item_event(rig.screen, slider, 9, &err)) {
      state.SkipWithError("change failed");
      return;
    }
  }
  state.counters["mix_calls"] = g_mix_calls;
}
BENCHMARK(SliderChangeToMixCall)->Unit(benchmark::kMicrosecond);

// A page of 40 elements on a plain screen of the rig's manager.
struct PageRig : ferig::FeRig {
  Bytes file;
  UiScreen screen = {};
  UiPage* page = nullptr;

  PageRig() {
    std::vector<Bytes> nodes;
    // Twenty rounds of one label and one choice make the 40 elements that the benchmark checks
    // for.
    for (int i = 0; i < 20; ++i) {
      std::string l = "label" + std::to_string(i), c = "choice" + std::to_string(i);
      nodes.push_back(uiwidget::label(name_hash(l.c_str())));
      nodes.push_back(uiwidget::choice(name_hash(c.c_str())));
    }
    file = lui::file({{name_hash("19game_opt"),
                       lui::block(lui::node_list(nodes), lui::sequence_table({lui::sequence(1, 0, {})}))}});
    ui_manager_detach_layouts(&manager);
    ui_manager_attach_layouts(&manager, file.data(), file.size());
    // The screen belongs to the manager but is not opened through it, so its page is loaded by
    // hand and freed in the destructor.
    ui_screen_init(&screen, &manager);
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    if (ui_page_load(&manager, &page, &screen, name_hash("19game_opt"), kOrigin) != UI_PAGE_OK) page = nullptr;
    uint32_t err = 0;
    for (uint64_t i = 0; page && i < page->table.count; ++i) {
      UiElement* e = page->table.elements[i];
      if (!e || !ui_is_choice(e)) continue;
      UiChoice* c = reinterpret_cast<UiChoice*>(e);
      ui_choice_add(c, name_hash("kT_CMNMPH"), 0, &err);
      ui_choice_add(c, name_hash("kT_CMNKPH"), 1, &err);
    }
  }
  // Runs before the members and the base rig are destroyed, so the layout bytes and the manager
  // still exist while the pages are freed.
  ~PageRig() { ui_screen_free_pages(&screen); }
};

void GameOptionsLanguageRefresh(benchmark::State& state) {
  PageRig rig;
  if (!rig.page || rig.page->table.count < 40) {
    state.SkipWithError("the page did not load");
    return;
  }
  uint32_t err = 0;
  for (auto _ : state) {
    // No text table is loaded in the loop, so the time is that of the refresh alone.
    if (!gameoptions_refresh_texts(rig.page, &err)) {
      state.SkipWithError("refresh failed");
      return;
    }
  }
  state.counters["elements"] = (double)rig.page->table.count;
}
BENCHMARK(GameOptionsLanguageRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace
