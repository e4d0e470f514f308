// A HUD element with game data, its fonts and the links the frame reads, alone or over a
// real draw context; text lines, the radio box and the skip prompt ready to draw.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <memory>

#include "files/font_set.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "host/platform/thread.h"
#include "overlay/hud/hud_draw.h"
#include "overlay/hud/hud_element.h"
#include "tests/support/text_rig.h"
#include "ui/core/ui_layout.h"

// The element and the links the frame reads, for any draw context.
struct HudLinks {
  // Static because the captureless view_count callback reads it, so all rigs share one value.
  static inline uint32_t views = 1;  // the view count the neighbours report
  HudTuning tuning;
  TestFontObject fe, hudf;
  FontEntry fe_entry = {}, hud_entry = {};
  HudElement hud = {};
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<GameModule> module{new GameModule()};
  ModuleLinks links = {};
  std::unique_ptr<GameDataService> data{new GameDataService()};
  std::unique_ptr<ProfileState> profile{new ProfileState()};
  std::unique_ptr<SessionState> state{new SessionState()};
  GameOptions options = {};
  GameDataContext data_context = {};
  GameplayNeighbourOps neighbour_ops;
  GameplayNeighbours neighbours = {};
  uint32_t replay_state = 0;
  uint8_t dummy[16] = {};
  UiImageRecord chyron[3] = {};

  // Wires the chain from the element through gameplay context, module and links to the game data
  // service with its profile and session. Nearly every link is a raw pointer to a member or to an
  // object a member owns, so the rig must outlive whatever uses hud.
  HudLinks() {
    // Clears a count left by an earlier rig; a test that wants two views sets it after
    // construction.
    views = 1;
    hud_tuning_init(&tuning);
    fe.font.line_height = 18;
    hudf.font.line_height = 20;
    fe_entry.loaded = &fe.font;
    hud_entry.loaded = &hudf.font;
    hud.tuning = &tuning;
    hud.text_font = &fe_entry;
    hud.hud_font = &hud_entry;
    hud.gameplay = g.get();
    // Both values start negative; radio() and skip() replace them with positive ones.
    hud.radio_clock = hud.skip_pulse = -1.0f;
    // The service is owned by the thread that constructs the rig.
    data->owner = platform_thread_identity();
    data->loaded = 1;
    data->profile = profile.get();
    data->session = state.get();
    data_context.options = &options;
    data_context.profile = profile.get();
    data->active_context = &data_context;
    links.services.game_data = data.get();
    module->links = &links;
    g->initialised = 1;
    g->module = module.get();
    // The view set is just a non-null address of 16 zero bytes.
    g->view_set = dummy;
    g->replay_manager = &replay_state;
    // The table is copied so that replacing view_count leaves the shared default untouched.
    neighbour_ops = *gameplay_neighbours_unbuilt()->ops;
    neighbour_ops.view_count = [](void*, GameplayContext*, uint32_t* count, uint32_t* capacity) {
      *count = views;
      *capacity = 2;
      return 0;
    };
    neighbours = *gameplay_neighbours_unbuilt();
    // Must follow the structure copy, which would otherwise restore the default table pointer.
    neighbours.ops = &neighbour_ops;
    g->neighbours = &neighbours;
    for (uint32_t i = 0; i < 3; ++i) {
      chyron[i] = UiImageRecord{-1, 1, 1, 0, 0, 1, 1, 0};
      hud.images[20 + i] = &chyron[i];
    }
  }
  // A copy's pointers would still refer to the members of the original.
  HudLinks(const HudLinks&) = delete;
  HudLinks& operator=(const HudLinks&) = delete;
  void text_a(const char* t) {
    hud.flags |= HUD_FLAG_TEXT_A;
    hud.text_a_valid = 1;
    // The assignment inside the condition stores the terminator before the loop ends, so "AB"
    // writes three bytes. The text with its terminator must fit hud.text_a.
    for (uint32_t i = 0; (hud.text_a[i] = (uint8_t)t[i]) != 0; ++i) {
    }
  }
  void text_b(const char* t) {
    hud.flags |= HUD_FLAG_TEXT_B;
    hud.text_b_valid = 1;
    for (uint32_t i = 0; (hud.text_b[i] = (uint8_t)t[i]) != 0; ++i) {
    }
  }
  void radio() {
    hud.flags |= HUD_FLAG_RADIO;
    hud.radio_clock = 1.0f;
    hud.radio_slide = 1.0f;
    hud.radio_text_alpha = 1.0f;
    hud.radio_line_count = 2;
    // A zero-based index: 1 is the second of the two lines filled in below.
    hud.radio_title_last_line = 1;
    snprintf(hud.radio_lines[0].text, sizeof hud.radio_lines[0].text, "NOW PLAYING");
    snprintf(hud.radio_lines[1].text, sizeof hud.radio_lines[1].text, "TRACK");
    hud.radio_lines[0].height = hud.radio_lines[1].height = 18.0f;
    hud.radio_box_width = 200.0f;
    hud.radio_box_height = 60.0f;
  }
  // Unlike the texts and the radio box, this sets no bit in hud.flags; it changes the pulse and
  // fills in the prompt.
  void skip() {
    hud.skip_pulse = 0.5f;
    hud.skip_prompt.style = &fe.font.style;
    hud.skip_prompt.segment_count = 1;
    // Static because the segment keeps a pointer to the characters after this call returns.
    static const uint16_t kSkip[] = {'S', 'K', 'I', 'P', 0};
    hud.skip_prompt.segments[0] = {36.0f, kSkip, nullptr};
    // With a single segment the total equals that segment's width.
    hud.skip_prompt.total_width = 36.0f;
    hud.skip_prompt.height = 18.0f;
  }
};

// The same over a draw context bound to a 640 x 480 output with a command list.
struct HudFrameRig : HudLinks {
  // Constructed after the HudLinks base and destroyed before it, so the links exist for the whole
  // life of the draw context.
  TextRig text;
  HudFrameRig() {
    text.rig.renderer()->safe_area[1] = 1.0f;
    // A failed pool creation is reported to the test, but construction continues.
    EXPECT_EQ(draw_pool_create(text.d(), DRAW_CMD_PRIMS_2D), 1);
  }
  size_t entries() { return text.entries().size(); }
  // Draws into the rig's own command list and hands back the result of hud_draw_frame; entries()
  // then counts what the list holds.
  int frame() { return hud_draw_frame(&hud, text.d(), &text.list); }
};
