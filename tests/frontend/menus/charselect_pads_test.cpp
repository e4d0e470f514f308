// The character select driven by two virtual SDL controllers through the input service:
// each screen takes the menu moves of its player's pads only.
#include <gtest/gtest.h>

#include <string.h>

#include "enginehost/input/input_frames.h"
#include "enginehost/input/input_samples.h"
#include "enginehost/input/input_service.h"
#include "game/rider/input/input_map.h"
#include "tests/support/input_rig.h"
#include "tests/support/rider_screens_rig.h"

namespace {

using namespace riderrig;

// The pad's down on the d-pad moves the menu; nothing else is bound.
const char* kPadMap =
    "UIUp = button0; UIDown = button1; UILeft = 0; UIRight = 0; UIUp2 = 0; UIDown2 = 0; UILeft2 = 0; UIRight2 = 0;"
    " UINext = 0; UIPrevious = 0; UIMisc = 0; UIOption = 0; UICamZoom = 0; UICamPan = 0; UICamRotate = 0;"
    " UISelect = 0;";

struct TwoPads {
  InputRig pads;
  VirtualPad* vp[2] = {};
  PadDeadZoneTable zones;
  InputMap map{};
  InputPortFrame ports[2] = {};
  bool open() {
    if (!input_rig_open(&pads)) return false;
    vp[0] = input_rig_attach(&pads);
    vp[1] = input_rig_attach(&pads);
    pad_dead_zone_table_init(&zones);
    return vp[0] && vp[1] && input_map_compile_text(&map, kPadMap, strlen(kPadMap), 0);
  }
  ~TwoPads() {
    input_map_free(&map);
    input_rig_close(&pads);
  }
  void bind(RiderRig& rig) {
    for (uint32_t i = 0; i < 2; ++i) rig.pads[i] = {&map.program, &ports[i], pads.set.pads[i]};
    rig.input.pads = rig.pads;
  }
  // One frame: sample both pads on this (host) thread, update their ports, run the UI pass.
  void frame(RiderRig& rig) {
    input_rig_pump(&pads, 1);
    PadSampleSet s;
    int32_t sys = -1;
    ASSERT_TRUE(input_request_sample(input_service_queue(pads.service), &pads.set, &s, &sys));
    for (uint32_t i = 0; i < 2; ++i) {
      float values[PAD_VALUE_COUNT];
      pad_values_from_record(&s.records[i], &zones, values);
      ASSERT_EQ(0, input_port_frame_update(&ports[i], values, PAD_VALUE_COUNT));
    }
    uint32_t err = 0;
    ui_manager_frame(&rig.manager, &rig.input, &err);
  }
  // Down held for one frame on one pad, then let go.
  void press_down(RiderRig& rig, uint32_t pad) {
    virtual_pad_button(vp[pad], SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
    frame(rig);
    virtual_pad_button(vp[pad], SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0);
    for (int i = 0; i < 3; ++i) frame(rig);
  }
};

}  // namespace

TEST(CharSelectPads, EachPlayersScreenTakesOnlyItsPlayersPads) {
  TwoPads two;
  ASSERT_TRUE(two.open());
  for (uint32_t player : {1u, 0u}) {
    RiderRig rig;
    two.bind(rig);
    rig.routing.pad_masks[0] = 0x01;  // player 0 holds pad 0
    UiScreen* s = rig.run(FE_SCREEN_CHARSELECT, {(int32_t)player});
    ASSERT_NE(s, nullptr);
    UiMenu* menu = rig.menu(s);
    ASSERT_NE(menu, nullptr);
    const uint8_t start = menu->cursor;
    two.press_down(rig, 0);
    // Player 1's screen ignores player 0's pad; player 0's listens to every pad.
    EXPECT_EQ(menu->cursor, player == 1 ? start : (uint8_t)(start + 1)) << player;
    two.press_down(rig, 1);
    EXPECT_EQ(menu->cursor, player == 1 ? (uint8_t)(start + 1) : (uint8_t)(start + 2)) << player;
    // The focused rider and the pad that moved there are in the player's record.
    EXPECT_EQ(rig.session.players[player].character, RIDER_MENU_ORDER[menu->cursor]) << player;
    EXPECT_EQ(rig.session.players[player].port, 1) << player;
    EXPECT_EQ(rig.manager.error, 0u) << player;
  }
}
