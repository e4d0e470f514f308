// The main menu's frame (the mailbox read, the settings entry's layout and the pad rule, and
// its draw slot: the layout again and the default draw) must stay under 1% of a 16.7 ms
// frame; F10 reaches the video settings page's first drawn frame in the pass after the one
// that reads it; the credits' activation (the page and every key wrapped into the list)
// under 3 ms, and one credits frame drawing its visible lines under 0.5 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/fe_menus_rig.h"

namespace {

using namespace menurig;

void reset_draw(Rig& rig) {
  DrawContext* d = rig.text.d();
  draw_list_reset(&rig.text.list);
  draw_pools_select(d);
  prims_2d_pool_select(d);
  d->frame_vertex_count = 0;
}

void MainMenuFrame(benchmark::State& state) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  if (!mm || !mm->settings_item) {
    state.SkipWithError("no main menu");
    return;
  }
  UiScreen* s = &mm->base;
  int failed = 0;
  for (auto _ : state) {
    rig.push(HOST_INPUT_MOTION, 10, 10);
    failed |= !rig.update(s);
  }
  if (failed || rig.manager.error) state.SkipWithError("an update failed");
}
BENCHMARK(MainMenuFrame)->Unit(benchmark::kMicrosecond);

// The draw slot alone, with the entry highlighted (its hint shown, the modes recoloured).
void MainMenuDrawSlot(benchmark::State& state) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  uint32_t err = 0;
  if (!mm || !mm->settings_item || !ui_menu_set_cursor(rig.menu(&mm->base), 5, &err)) {
    state.SkipWithError("no main menu");
    return;
  }
  UiScreen* s = &mm->base;
  for (auto _ : state) {
    s->handlers->draw(s, rig.text.d(), &rig.text.list);
    state.PauseTiming();
    reset_draw(rig);
    state.ResumeTiming();
  }
  if (draw_context_failed(rig.text.d()) || rig.manager.error) state.SkipWithError("a draw failed");
}
BENCHMARK(MainMenuDrawSlot)->Unit(benchmark::kMicrosecond);

// The whole menu frame: a pointer event read through the manager's pass and the draw.
void MainMenuPass(benchmark::State& state) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  if (!mm || !mm->settings_item || !rig.pass()) {
    state.SkipWithError("no main menu");
    return;
  }
  int failed = 0;
  for (auto _ : state) {
    rig.push(HOST_INPUT_MOTION, 10, 10);
    failed |= !rig.pass();
  }
  if (failed || rig.manager.error) state.SkipWithError("a pass failed");
}
BENCHMARK(MainMenuPass)->Unit(benchmark::kMicrosecond);

// F10 read in one pass, the page activated and drawn in the next: both passes timed; the
// page is left again (with Escape through its own mailbox reads) outside the timing.
void F10ToSettingsPageFirstFrame(benchmark::State& state) {
  SettingsRig rig;
  MainMenu* mm = rig.settings_menu();
  if (!mm || !mm->settings_item || !rig.pass()) {
    state.SkipWithError("no main menu");
    return;
  }
  int failed = 0;
  int64_t passes = 0;
  for (auto _ : state) {
    failed |= rig.offer(HOST_INPUT_F10) != 0;
    int n = 0;
    do {
      failed |= !rig.pass();
      ++n;
    } while (!failed && n < 8 &&
             !(mm->settings_page && mm->settings_page->page && (mm->settings_page->base.flags & UI_SCREEN_DRAWN)));
    passes += n;
    state.PauseTiming();
    for (int i = 0; i < 64 && mm->settings_page && !failed; ++i) {
      rig.offer(HOST_INPUT_BACK);  // refused until the page reads the mailbox
      failed |= !rig.pass();
    }
    for (int i = 0; i < 2 && !failed; ++i) failed |= !rig.pass();
    failed |= mm->settings_page != nullptr;
    reset_draw(rig);
    state.ResumeTiming();
    if (failed) break;
  }
  state.counters["passes"] = benchmark::Counter((double)passes, benchmark::Counter::kAvgIterations);
  if (failed || rig.manager.error) state.SkipWithError("the page did not open and close");
}
BENCHMARK(F10ToSettingsPageFirstFrame)->Unit(benchmark::kMicrosecond);

// A text table with every credits key: headings, pictures and names of 20 to 40 letters.
struct FullCreditsRig : Rig {
  std::vector<uint8_t> table;
  bool loaded_texts = false;
  FullCreditsRig() {
    LoctBuildShape shape;
    for (uint32_t i = 0; i < credits_key_count(); ++i) {
      std::string line = i % 9 == 0 ? "^PART " + std::to_string(i) : i % 23 == 5 ? "~" : "  ";
      if (line == "  ")
        for (uint32_t k = 0; k < 20 + i % 21; ++k) line += (char)('A' + (i + k) % 26);
      shape.rows.push_back({credits_key(i), line});
    }
    table = loct_build(shape);
    int32_t e = 0;
    loaded_texts = loct_table_load_bytes(&texts, 0, table.data(), table.size(), &e) == 1;
    loaded = loaded_texts;
  }
};

void CreditsActivation(benchmark::State& state) {
  FullCreditsRig rig;
  CreditsScreen* c = rig.loaded_texts ? reinterpret_cast<CreditsScreen*>(rig.open(FE_SCREEN_CREDITS)) : nullptr;
  if (!c || !c->list || c->list->line_count < credits_key_count()) {
    state.SkipWithError("no credits");
    return;
  }
  UiScreen* s = &c->base;
  int failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    uint32_t err = 0;
    failed |= !s->handlers->release(s, &err);
    state.ResumeTiming();
    failed |= !s->handlers->activate(s, &err);
    failed |= !s->handlers->enter(s, 0, &err);
  }
  if (failed || !c->list) state.SkipWithError("an activation failed");
  else state.counters["lines"] = (double)c->list->line_count;
}
BENCHMARK(CreditsActivation)->Unit(benchmark::kMicrosecond);

void CreditsTextBuild(benchmark::State& state) {
  CreditsRig rig;
  CreditsScreen* c = rig.open_credits();
  if (!c || !c->list) {
    state.SkipWithError("no credits");
    return;
  }
  int failed = 0;
  for (auto _ : state) {
    ui_list_clear(c->list);
    for (uint32_t i = 0; i < credits_key_count(); ++i) {
      uint32_t err = 0;
      failed |= !ui_list_append_text(c->list, credits_key(i), &err);
    }
  }
  if (failed) state.SkipWithError("a key failed");
}
BENCHMARK(CreditsTextBuild)->Unit(benchmark::kMicrosecond);

void CreditsFrameDraw(benchmark::State& state) {
  FullCreditsRig rig;
  CreditsScreen* c = rig.loaded_texts ? reinterpret_cast<CreditsScreen*>(rig.open(FE_SCREEN_CREDITS)) : nullptr;
  if (!c || !c->list) {
    state.SkipWithError("no credits");
    return;
  }
  c->list->base.size[1] = 480.0f;
  int failed = 0;
  for (auto _ : state) {
    c->position += 1;
    failed |= !credits_draw_lines(c, rig.text.d(), &rig.text.list);
    state.PauseTiming();
    reset_draw(rig);
    state.ResumeTiming();
  }
  if (failed) state.SkipWithError("a draw failed");
}
BENCHMARK(CreditsFrameDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
