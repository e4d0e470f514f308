// A script host for the presentation tests: the visible-slot host with its command slots
// open, the handler set as registry owner, a HUD, a game module with its random source,
// one human rider, a fade process over four overlays and the presentation's neighbours
// scripted.
#pragma once

#include <memory>

#include "game/loop/game_module.h"
#include "gfx/renderer/screen_fade_process.h"
#include "gfx/renderer/screen_fades.h"
#include "script/host/script_handlers.h"
#include "script/host/script_host_commands.h"
#include "tests/script/host/script_presentation_double.h"
#include "tests/script/host/visible_host.h"

enum : uint8_t { PRESENT_ELEMENT_KIND = 8 };  // an element kind no handler row claims

// A host whose command slots are open, with the handler set as registry owner, a HUD, a
// fade process over four overlays and the presentation's neighbours scripted.
struct PresentHost : VisibleHost {
  PresentationDouble presentation;
  ScriptHandlerSet handlers;
  ScriptFilterGroup groups[SCRIPT_COMMAND_GROUPS] = {};
  OverlaySlots overlays;
  ScreenFadeProcess fade = {};
  GameplayHudFlags hud = {};
  std::unique_ptr<GameModule> module{new GameModule{}};
  int ui = 0, sound = 0;
  uint64_t rider[4] = {};
  const ScriptHostNeighbours* previous_neighbours = nullptr;

  explicit PresentHost(const Masters& masters) : VisibleHost(masters, 0, PRESENT_ELEMENT_KIND) {
    host.slots.host_open = 1;
    EXPECT_EQ(script_host_slots_init(&host.slots), 0);
    host.slots_open = 1;
    host.filter.table.groups = groups;
    host.filter.table.count = SCRIPT_COMMAND_GROUPS;
    script_handler_set_init(&handlers);
    handlers.host = &host;
    for (ScriptViewRow& row : handlers.rows) row.host = &host;
    host.registry.owner = &handlers.owner;
    gameplay->ui_manager = &ui;
    gameplay->hud_flags = &hud;
    gameplay->module = module.get();
    random_seed(&module->random, 11);
    gameplay->session_state = &data_state;
    gameplay->profile = &data_record;
    // One human, profile slot 0 playing character 0.
    static const ScriptHostNeighbours kNeighbours = {
        nullptr,
        [](void*, const Rider*, int32_t* out) {
          *out = 0;
          return 0;
        },
        [](void*, void*, void*, uint32_t, int32_t* out) {
          *out = 0;
          return 0;
        },
    };
    previous_neighbours = script_host_neighbours_install(&kNeighbours);
    gameplay->session.human_count = 1;
    gameplay->session.humans[0] = (Rider*)&rider;
    frame.sound = (AudioServices*)&sound;
    gameplay->sound = &sound;
    overlay_slots_init(&overlays, nullptr);
    fade.overlays = &overlays;
    presentation.fade = &fade;
    presentation.random = &random;
  }
  ~PresentHost() {
    script_host_neighbours_install(previous_neighbours);
    host.filter.table.groups = nullptr;
    host.registry.owner = nullptr;
  }
  ScriptHostSlot& cmd(uint32_t i = 0) { return host.slots.slots[i]; }
  // A command of slot 0 that plays master.
  void push(int32_t master, uint32_t flags = SCRIPT_COMMAND_SKIPPABLE) {
    ScriptCommandRing* ring = &cmd().ring;
    script_host_ring_push(ring, 4, flags, nullptr);
    script_host_ring_at(ring, script_host_ring_count(ring) - 1)->master = master;
  }
  // Steps slot 0 until its head command is ready, then starts its presentation.
  int present(int32_t fade_flag = 1, int32_t bind = 1) {
    for (int i = 0; i < 6 && cmd().command_phase != 2; ++i) {
      int rc = script_host_player_step(&host, 0, &frame);
      if (rc) return rc;
    }
    EXPECT_EQ(cmd().command_phase, 2);
    int32_t wait = -1;
    return script_host_player_command_start(&host, 0, fade_flag, bind, &frame, &wait);
  }
  int update() { return script_host_update(&host, &frame); }
  // Runs slot 0 to idle as the host's own, as a stop of the game flow would.
  int end() {
    for (int i = 0; i < 8; ++i) {
      StepResult r = {};
      int rc = script_host_slot_run_self(&host, 0, &r);
      if (r.done) return r.error;
      if (rc != ZARN_EBUSY) return rc;
    }
    return ZARN_EBUSY;
  }
  int32_t status() {
    int32_t s = -1;
    EXPECT_EQ(script_host_player_status_get(&host, 0, &s), 0);
    return s;
  }
};

