// The save-device screen over the real save manager and primary store on a temporary
// folder: one per-frame step with the manager idle (under 0.2 ms), and a confirmed game
// save (39,777 bytes) or options save from the choice to the "save done" message (under
// 0.5 s and 0.2 s), with the frames it took as the "frames" counter.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "files/gamedata/game_module_link.h"
#include "files/saves/save_record.h"
#include "frontend/saves/memcard_screens.h"
#include "frontend/saves/memcard_ui.h"
#include "host/platform/thread.h"
#include "tests/support/save_fixture.h"
#include "tests/support/saves_fixture.h"
#include "tests/support/ui_widget_rig.h"

namespace {

int refresh(MemcardScreen*, int* error) {
  *error = 0;
  return 1;
}
int finish(MemcardScreen*, int* error, void*) {
  *error = 0;
  return 1;
}

SaveNeighbours bench_table() {
  SaveNeighbours t = neighbour_table();
  memcard_save_neighbours_fill(&t);
  return t;
}

struct Rig {
  NeighbourScope neighbours{bench_table()};
  LoadedGameData game;
  SaveFixture saves;
  MemcardServices services = {};
  LocTextDouble texts;
  MemoryCardUiOps ops = {};
  UiManager ui_record = {};
  MemcardScreen* s = nullptr;

  bool started = false;
  // page: a page to load into the screen from the manager's attached layouts.
  bool open(uint32_t target, const MemoryCardUiOps* own = nullptr, uint32_t identity = 0, size_t size = 0,
            UiManager* ui = nullptr, uint32_t page = 0) {
    if (!started && !start()) return false;
    s = (MemcardScreen*)calloc(1, size ? size : sizeof(MemcardScreen));
    if (ui) {
      ui_screen_init(&s->base, ui);
      static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
      UiPage* loaded = nullptr;
      if (ui_page_load(ui, &loaded, &s->base, page, kOrigin) != UI_PAGE_OK) return false;
      s->page = loaded;
    }
    s->base.identity = identity;
    int error = 0;
    return memcard_ui_bind(s, nullptr, &services, ui ? ui : &ui_record, nullptr, target, 0,
                           own ? own : &ops, &error) != 0;
  }
  bool start() {
    started = true;
    for (const char* kind : {"Replay", "Game", "Options"}) {
      XisoInputFile f;
      f.path = std::string("data/icon/") + kind + "/SaveImage.xbx";
      f.data = save_pattern(kind[0], 900);
      game.extra.push_back(f);
    }
    if (!game.start(true)) return false;
    memcpy(game.profile->players[0].name, "Pat", 3);
    memcpy(game.session.players[0].name, "Pat", 3);
    save_fixture_open(&saves, "memcard_bench");
    texts.set("Name");
    services.saves = {game.service, texts.texts(), game.files, {}, 0, 0, nullptr};
    services.game_data = game.service;
    services.texts = texts.texts();
    services.saves_folder = saves.saves_handle;
    services.user_data = saves.user_data;
    services.backup_count = 2;
    memcard_ops_shared_fill(&ops);
    ops.refresh_display = refresh;
    ops.finish = finish;
    return true;
  }
  void pump() {
    int32_t pair[2] = {};
    int32_t error = 0;
    file_service_pump_owner(game.files, &error, pair);
  }
  // A save of the kind through the screen: run to its done message.
  bool save_kind(uint32_t kind) {
    SaveManager* m = s->manager;
    int error = 0;
    save_manager_restart(m);
    save_manager_set_data_size(m, kind == SAVE_KIND_GAME ? SAVE_GAME_RECORD_SIZE : SAVE_OPTIONS_RECORD_SIZE);
    save_manager_select_kind_for_slot(m, kind, 0);
    s->mode = MEMCARD_MODE_BROWSE;
    s->message_kind = 0;
    s->req = MemcardRequests{};
    s->req.save_requested = 1;
    s->req.pending = 1;
    for (int i = 0; i < 20000; ++i) {
      memcard_ui_update(s, &error);
      if (s->message_kind == MEMCARD_KIND_SAVE_DONE) {
        memcard_ui_handle_result(s, nullptr, MEMCARD_EVENT_OPTION0, &error);
        return true;
      }
      pump();
      platform_thread_yield();
    }
    return false;
  }
  void close_screen() {
    int error = 0;
    for (int i = 0; s && i < 3000 && !memcard_ui_step(s, &error); ++i) pump();
    memcard_ui_free(s);
    free(s);
    s = nullptr;
  }
  ~Rig() {
    int error = 0;
    for (int i = 0; s && i < 3000 && !memcard_ui_step(s, &error); ++i) pump();
    memcard_ui_free(s);
    free(s);
    for (int i = 0; i < 3000 && !memcard_services_close_step(&services, &error); ++i) pump();
    save_fixture_close(&saves);
  }
};

void MemcardUpdateIdle(benchmark::State& state) {
  Rig rig;
  if (!rig.open(MEMCARD_TARGET_GAME)) {
    state.SkipWithError("no screen");
    return;
  }
  int error = 0;
  // Let the start and the first listing settle.
  for (int i = 0; i < 200; ++i) {
    memcard_ui_update(rig.s, &error);
    rig.pump();
  }
  for (auto _ : state) {
    memcard_ui_update(rig.s, &error);
    benchmark::DoNotOptimize(rig.s->update_step);
  }
}
BENCHMARK(MemcardUpdateIdle)->Unit(benchmark::kMicrosecond);

void MemcardSaveToDone(benchmark::State& state) {
  const uint32_t target = (uint32_t)state.range(0);
  Rig rig;
  if (!rig.open(target)) {
    state.SkipWithError("no screen");
    return;
  }
  SaveManager* m = rig.s->manager;
  int64_t frames = 0;
  int64_t saves = 0;
  for (auto _ : state) {
    int error = 0;
    save_manager_restart(m);
    save_manager_select_kind_for_slot(m, (uint32_t)m->kind, 0);
    rig.s->mode = MEMCARD_MODE_BROWSE;
    rig.s->message_kind = 0;
    rig.s->cursor = 0;
    rig.s->req = MemcardRequests{};
    rig.s->req.save_requested = 1;
    rig.s->req.pending = 1;
    bool done = false;
    for (int i = 0; i < 20000 && !done; ++i) {
      memcard_ui_update(rig.s, &error);
      if (rig.s->message_kind == MEMCARD_KIND_OVERWRITE && !rig.s->req.overwrite_confirmed) {
        memcard_ui_handle_result(rig.s, nullptr, MEMCARD_EVENT_OPTION0, &error);
      }
      done = rig.s->message_kind == MEMCARD_KIND_SAVE_DONE;
      frames++;
      rig.pump();
      platform_thread_yield();
    }
    if (!done) {
      state.SkipWithError("the save did not finish");
      return;
    }
    saves++;
    memcard_ui_handle_result(rig.s, nullptr, MEMCARD_EVENT_OPTION0, &error);
  }
  state.counters["frames"] = benchmark::Counter((double)frames / (double)(saves ? saves : 1));
}
BENCHMARK(MemcardSaveToDone)->Arg(MEMCARD_TARGET_GAME)->Arg(MEMCARD_TARGET_OPTIONS)->Unit(benchmark::kMillisecond)->Iterations(3);

// The start-up check with a game, an options and a replay save on the disk: from the
// screen's bind to the hand-over, the newest game save loaded, plus the 35 hide frames;
// under 1.5 s. The loop is not paced, so the wall time here is the work alone:
// "frames" is what the check takes, "paced_s" the same frames at the game's 60 per
// second, "waits" the frames the manager spends counting its display timers down, and
// "scan_frames" the frames until the scan was over.
void AutoloadToHandOver(benchmark::State& state) {
  Rig rig;
  if (!rig.open(MEMCARD_TARGET_GAME) || !rig.save_kind(SAVE_KIND_GAME) || !rig.save_kind(SAVE_KIND_SETTINGS)) {
    state.SkipWithError("no saves");
    return;
  }
  rig.close_screen();
  {
    // No replay can be built here: its slot is written straight through the store.
    int error = 0;
    for (int i = 0; i < 3000 && !memcard_services_close_step(&rig.services, &error); ++i) rig.pump();
    SaveStore* store = save_fixture_primary(&rig.saves, 2);
    SaveIoResult result = {};
    int created = 0;
    bool written = store && save_store_select_replays(store, 1) == 0 && save_store_create_slot(store, u"Replay 1", &created) == 0 &&
                   save_write_image(store, u"Replay 1", save_pattern('R', 900), &result) == 0 && !result.error &&
                   save_write(store, u"Replay 1", save_pattern(5, 4096), &result) == 0 && !result.error;
    if (store) save_store_close_checked(&store);
    if (!written) {
      state.SkipWithError("no replay save");
      return;
    }
  }
  int64_t frames = 0, scan = 0, runs = 0, waits = 0;
  for (auto _ : state) {
    if (!rig.open(MEMCARD_TARGET_OPTIONS, memcard_card_ops(), 1, sizeof(MemcardAutoload))) {
      state.SkipWithError("no screen");
      return;
    }
    MemcardAutoload* a = reinterpret_cast<MemcardAutoload*>(rig.s);
    a->kinds = a->kinds_at_end = 0xFFFFFFFFu;
    rig.s->req.quiet = 1;
    int error = 0;
    int i = 0;
    for (; i < 20000 && !a->handover_error && !a->handover_done; ++i) {
      SaveManager* m = rig.s->manager;
      if (m && m->timer > 0 && (m->step == 2 || m->step == 6 || m->step == 33 || m->step == 34)) waits++;
      memcard_ui_update(rig.s, &error);
      if (a->phase < 3) scan++;
      rig.pump();
      platform_thread_yield();
    }
    // The hide step's frames, one per engine frame.
    int done = 0;
    uint32_t err = 0;
    for (int k = 0; k < 100 && !done; ++k, ++i) memcard_card_handlers()->hide_step(&rig.s->base, &done, &err);
    if (!rig.s->data_kept) {
      state.SkipWithError("the game save was not loaded");
      return;
    }
    if (a->kinds_at_end & 7u) {
      state.SkipWithError("not every kind was found");
      return;
    }
    frames += i;
    runs++;
    state.PauseTiming();
    rig.close_screen();
    state.ResumeTiming();
  }
  state.counters["frames"] = benchmark::Counter((double)frames / (double)(runs ? runs : 1));
  state.counters["scan_frames"] = benchmark::Counter((double)scan / (double)(runs ? runs : 1));
  state.counters["waits"] = benchmark::Counter((double)waits / (double)(runs ? runs : 1));
  state.counters["paced_s"] = benchmark::Counter((double)frames / 60.0 / (double)(runs ? runs : 1));
}
BENCHMARK(AutoloadToHandOver)->Unit(benchmark::kMillisecond)->Iterations(3);

// The profile screen's refresh of its six rows (labels, offers, dates) on its page, per
// frame: under 0.3 ms.
void ProfileRefreshSixRows(benchmark::State& state) {
  uirig::UiRig ui;  // outlives the screen, whose page it holds
  Rig rig;
  std::vector<lui::Bytes> nodes;
  std::vector<uint32_t> rows;
  for (int n = 1; n <= 6; ++n) {
    const std::string row = "player" + std::to_string(n);
    nodes.push_back(uiwidget::label(name_hash(row.c_str())));
    rows.push_back(name_hash(row.c_str()));
  }
  nodes.push_back(uiwidget::menu(name_hash("onmenu"), 0x200, rows));
  for (int n = 1; n <= 6; ++n) {
    nodes.push_back(uiwidget::label(name_hash(("date" + std::to_string(n)).c_str())));
    nodes.push_back(uiwidget::label(name_hash(("time" + std::to_string(n)).c_str())));
  }
  for (const char* other : {"Memory card text", "1percentage", "arrw_left", "arrw_right", "offmenu", "text box message",
                            "exclam"})
    nodes.push_back(uiwidget::label(name_hash(other)));
  const lui::Bytes file = lui::file({{name_hash("93profile_load"),
                                      lui::block(lui::node_list(nodes),
                                                 lui::sequence_table({lui::sequence(1, 0, {}),
                                                                      lui::sequence(name_hash("on"), 10, {}),
                                                                      lui::sequence(name_hash("off"), 20, {})}))}});
  if (!ui_manager_attach_layouts(&ui.manager, file.data(), file.size()) ||
      !rig.open(MEMCARD_TARGET_GAME, profile_screen_ops(), 35, sizeof(ProfileScreen), &ui.manager,
                name_hash("93profile_load"))) {
    state.SkipWithError("no screen");
    return;
  }
  ProfileScreen* p = reinterpret_cast<ProfileScreen*>(rig.s);
  p->screen_mode = PROFILE_MODE_SAVE;
  SaveManager* m = rig.s->manager;
  int error = 0;
  for (int i = 0; i < 200; ++i) {
    memcard_ui_update(rig.s, &error);
    rig.pump();
  }
  for (uint32_t e = 0; e < 6; ++e) {
    memcpy(m->slots[e].name, u"game Pat", 16);
    m->slots[e].present = 1;
    m->slots[e].info.modified = 132000000000000000ull + e * 600000000ull;
  }
  m->selected_device = m->current_device = 0;
  m->device_state[0] = SAVE_DEVICE_READY;
  rig.s->mode = MEMCARD_MODE_BROWSE;
  m->step = 2;
  m->device_poll[0] = 1;
  m->device_poll[1] = 0;
  if (!profile_screen_ops()->refresh_display(rig.s, &error)) {
    state.SkipWithError("the refresh failed");
    return;
  }
  for (auto _ : state) {
    profile_screen_ops()->refresh_display(rig.s, &error);
    benchmark::DoNotOptimize(error);
  }
  rig.close_screen();
}
BENCHMARK(ProfileRefreshSixRows)->Unit(benchmark::kMicrosecond);

}  // namespace
