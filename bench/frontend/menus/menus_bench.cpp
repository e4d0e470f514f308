// The main menu's frame (the mailbox read, the settings entry's layout and the pad rule)
// must stay under 1% of a 16.7 ms frame; the credits' text build of every key into the list
// under 3 ms, and one credits frame drawing its visible lines under 0.5 ms.
#include <benchmark/benchmark.h>

#include "tests/support/fe_menus_rig.h"

namespace {

using namespace menurig;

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
  CreditsRig rig;
  CreditsScreen* c = rig.open_credits(480.0f);
  if (!c || !c->list) {
    state.SkipWithError("no credits");
    return;
  }
  int failed = 0;
  for (auto _ : state) {
    c->position += 1;
    failed |= !credits_draw_lines(c, rig.text.d(), nullptr);
  }
  if (failed) state.SkipWithError("a draw failed");
}
BENCHMARK(CreditsFrameDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
