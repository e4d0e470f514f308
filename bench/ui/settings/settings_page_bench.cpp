// The video settings page's per-frame work over a built "19game_opt" layout and the real
// controller: the text build (snapshot, 21 labels with cached texts) and the page draw into
// the recording draw context, under 3% of a 16.7 ms frame (500 us); and the same with a
// page switch every frame, so every text changes, under 6% (1 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "enginehost/present/presenter.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"
#include "tests/support/ui_draw_rig.h"
#include "tests/support/ui_widget_rig.h"
#include "ui/settings/settings_page.h"

namespace {

using lui::Bytes;

// Times the page's text build and draw against a fake host. Host holds the video state and the
// display list that the four callbacks serve, and PageBench passes those callbacks to the
// controller, loads an owner page and creates the settings page on the same screen. Its ready flag
// stays false if a checked step fails, and both benchmarks then skip. They share frame(), which
// clears the draw state with the clock paused, and differ only in whether page_index stays at 1 or
// moves every frame.
struct Host {
  VideoStateReport st = {};
  DisplayList displays = {};
};

int query(void* d, void* out) {
  Host* h = static_cast<Host*>(d);
  // Each report carries a sequence one higher than the last, so the first query from a fresh Host
  // returns 1.
  h->st.sequence++;
  *static_cast<VideoStateReport*>(out) = h->st;
  return 0;
}
int apply(void* d, const VideoPreferences* p, uint32_t* unchanged) {
  *unchanged = 0;
  // Stored at once, so the next query already reports the applied preferences.
  static_cast<Host*>(d)->st.prefs = *p;
  return 0;
}
int release(void*) { return 0; }
int list(void* d, void* out) { return display_list_copy(static_cast<DisplayList*>(out), &static_cast<Host*>(d)->displays); }

struct PageBench {
  Host host;
  // Holds the address of this object's own host, so a PageBench must stay where it was built; the
  // benchmarks keep it as a local.
  VideoSettingsHost callbacks = {&host, query, apply, release, list};
  VideoSettings* vs = nullptr;
  uirig::UiRig ui;
  VideoSettingsPage* link = nullptr;
  VideoSettingsPage* page = nullptr;
  bool ready = false;

  PageBench() {
    DisplayList& l = host.displays;
    l.count = 1;
    l.entries = (DisplayEntry*)calloc(1, sizeof(DisplayEntry));
    l.entries[0].name = strdup("Panel");
    l.entries[0].bounds = WindowBounds{0, 0, 1920, 1080};
    l.entries[0].desktop = DisplayMode{1, 1920, 1080, 60};
    l.entries[0].mode_count = 1;
    l.entries[0].modes = (DisplayMode*)calloc(1, sizeof(DisplayMode));
    // The only mode equals the desktop mode, 1920x1080 at 60, which is also the render size set in
    // the preferences below.
    l.entries[0].modes[0] = l.entries[0].desktop;
    l.present_modes = 0xF;
    l.max_render_width = l.max_render_height = 4096;
    l.antialiasing_mask = 0x3F;
    l.max_anisotropy = 16;
    l.max_mip_bias = 8;
    // The defaults are made for 1280x720 and then partly overwritten, so this call has to come
    // before the assignments that follow.
    video_prefs_defaults(&host.st.prefs, 1280, 720);
    host.st.prefs.aspect = 2;
    host.st.prefs.render_width = 1920;
    host.st.prefs.render_height = 1080;
    if (display_list_select(&host.st.prefs, &l, 0) != 0) return;
    host.st.settled = 1;
    if (video_settings_create(&vs, &callbacks) != 0) return;
    ui.set_images({UiImageRecord{3, 1, 1, 0, 0, 1, 1, 0x51}});
    std::vector<Bytes> nodes = {lui::node(23, 156101203, 0x205, uirig::label_data()),
                                lui::node(23, 196522436, 0x205, uirig::label_data()),
                                lui::node(23, 54620532, 0x205, uirig::label_data()),
                                lui::node(23, 110808947, 0x205, uirig::label_data()),
                                lui::node(17, 207312628, 0x205, uirig::image_data(0x51)),
                                uiwidget::shape(1772, 4, {0, 1, 2, 0, 2, 3})};
    std::vector<Bytes> owner = {lui::node(17, name_hash("xba"), 0x200, uirig::image_data(0x51)),
                                lui::node(17, name_hash("xbb"), 0x200, uirig::image_data(0x51))};
    Bytes sequences = lui::sequence_table({lui::sequence(1, 0, {}), lui::sequence(2, 1, {})});
    // Held in the rig instead of a local, so the bytes given to the manager stay in place as long
    // as the rig does.
    ui.file = lui::file({{name_hash("07main_men"), lui::block(lui::node_list(owner), lui::sequence_table({}))},
                         {name_hash("19game_opt"), lui::block(lui::node_list(nodes), sequences)}});
    if (!ui_manager_attach_layouts(&ui.manager, ui.file.data(), ui.file.size())) return;
    UiPage* owner_page = nullptr;
    if (ui_page_load(&ui.manager, &owner_page, ui.screen->screen(), name_hash("07main_men"), uirig::UiRig::kOrigin) !=
        UI_PAGE_OK) {
      return;
    }
    SettingsPageRoute route = {vs, nullptr, nullptr, &link};
    uint32_t err = 0;
    if (!settings_page_create(ui.screen->screen(), &route, &page, &err)) return;
    if (video_settings_tick(vs) != 0) return;
    if (!page->base.handlers->activate(&page->base, &err)) return;
    // An untimed first build, so the timed loop does not begin with a page that has never been
    // drawn.
    if (settings_page_draw(page) != 0) return;
    ui.output(1920, 1080);
    ready = page->display_generation != 0;
  }
  // Copes with a constructor that returned early, since page and vs are still null then. The page
  // goes before the controller because its route was given vs.
  ~PageBench() {
    if (page) {
      uint32_t err = 0;
      page->base.handlers->release(&page->base, &err);
      settings_page_destroy(page, &page->base);
    }
    ui_screen_free_pages(ui.screen->screen());
    if (vs) {
      video_settings_stop(vs);
      video_settings_destroy(&vs);
    }
    display_list_clear(&host.displays);
  }
  void frame(benchmark::State& state) {
    if (settings_page_draw(page) != 0) state.SkipWithError("the text build failed");
    page->base.handlers->draw(&page->base, ui.d(), &ui.text.list);
    if (draw_context_failed(ui.d())) state.SkipWithError("the draw failed");
    // Without this reset the draw list and the vertex count would carry over from frame to frame;
    // the pause keeps its cost out of the figure.
    state.PauseTiming();
    DrawContext* d = ui.d();
    draw_list_reset(&ui.text.list);
    draw_pools_select(d);
    prims_2d_pool_select(d);
    d->frame_vertex_count = 0;
    state.ResumeTiming();
  }
};

void SettingsPageFrame(benchmark::State& state) {
  PageBench b;
  if (!b.ready) {
    state.SkipWithError("the page did not open");
    return;
  }
  b.page->page_index = 1;
  for (auto _ : state) b.frame(state);
}
BENCHMARK(SettingsPageFrame)->Unit(benchmark::kMicrosecond);

void SettingsPageSwitchEveryFrame(benchmark::State& state) {
  PageBench b;
  if (!b.ready) {
    state.SkipWithError("the page did not open");
    return;
  }
  uint32_t n = 0;
  for (auto _ : state) {
    // Gives 1, 2, 3, 4, 1 and so on, so two frames in a row never show the same page. The wrap of
    // n keeps the cycle, as 2^32 is a multiple of 4.
    b.page->page_index = 1 + (n++ % 4);
    b.frame(state);
  }
}
BENCHMARK(SettingsPageSwitchEveryFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
