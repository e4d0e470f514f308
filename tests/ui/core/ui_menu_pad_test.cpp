// A built menu page driven by a virtual SDL controller through the input service, the pad
// records' values and the port frames that the input map program evaluates.
#include <gtest/gtest.h>

#include <string.h>

#include "enginehost/input/input_frames.h"
#include "enginehost/input/input_samples.h"
#include "enginehost/input/input_service.h"
#include "game/rider/input/input_map.h"
#include "tests/support/input_rig.h"
#include "tests/support/ui_widget_rig.h"

namespace {

using namespace uiwidget;
using Calls = std::vector<std::string>;

// Digital value 0 is the pad's up, 1 its down; value 8 is its A button.
const char* kPadMap =
    "UIUp = button0; UIDown = button1; UILeft = 0; UIRight = 0; UIUp2 = 0; UIDown2 = 0; UILeft2 = 0; UIRight2 = 0;"
    " UINext = 0; UIPrevious = 0; UIMisc = 0; UIOption = 0; UICamZoom = 0; UICamPan = 0; UICamRotate = 0;"
    " UISelect = button8;";

TEST(UiMenuPad, DownTwiceAndSelect) {
  InputRig pads;
  InputRigClose close{&pads};
  ASSERT_TRUE(input_rig_open(&pads));
  VirtualPad* vp = input_rig_attach(&pads);
  ASSERT_NE(nullptr, vp);
  PadDeadZoneTable zones;
  pad_dead_zone_table_init(&zones);

  WidgetRig rig;
  InputMap map{};
  ASSERT_TRUE(input_map_compile_text(&map, kPadMap, strlen(kPadMap), 0));
  // An ASSERT that fails returns from the test body, so the map is freed by a destructor and not
  // by a last line that might be skipped.
  struct Free {
    InputMap* m;
    ~Free() { input_map_free(m); }
  } free_map{&map};
  std::vector<lui::Bytes> nodes = {label(1), label(2), label(3), menu(100, 0x240 | 0x200, {1, 2, 3})};
  ASSERT_EQ(UI_PAGE_OK, rig.load(0x99, nodes));
  UiMenu* m = (UiMenu*)rig.find(100);
  // Labels 1 to 3 are logged as 0 to 2, which are the numbers after the @ in the expected list.
  for (int i = 0; i < 3; ++i) rig.name(i, rig.find((uint32_t)i + 1));
  uint32_t err = 0;
  ASSERT_EQ(1, ui_element_set_active(&m->base, 1, &err));
  // Drops what the activation logged, so that the list starts with the first press.
  rig.log.take();

  InputPortFrame port{};
  UiPadRecord record{&map.program, &port, pads.set.pads[0]};
  UiInputContext input{};
  input.pads = &record;
  input.current = &record;
  // One frame: sample the pads on this (host) thread, update the port, offer the input.
  auto frame = [&] {
    // An ASSERT inside the lambda leaves just the lambda; the loop below still plays the remaining
    // steps.
    input_rig_pump(&pads, 1);
    PadSampleSet s;
    int32_t sys = -1;
    ASSERT_TRUE(input_request_sample(input_service_queue(pads.service), &pads.set, &s, &sys));
    ASSERT_EQ(PAD_RECORD_SIZE, s.status[0].record_size);
    float values[PAD_VALUE_COUNT];
    pad_values_from_record(&s.records[0], &zones, values);
    // The port outlives the lambda and the pad record points at it, so it must be updated before
    // the page reads the input.
    ASSERT_EQ(0, input_port_frame_update(&port, values, PAD_VALUE_COUNT));
    int handled = 0;
    uint32_t e = 0;
    ASSERT_EQ(1, ui_page_input(rig.page, &input, &handled, &e)) << e;
  };
  // The release at step 2 makes the two downs separate presses.
  const std::vector<VirtualPadEvent> timeline = {
      {1, VIRTUAL_PAD_BUTTON, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1}, {2, VIRTUAL_PAD_BUTTON, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0},
      {3, VIRTUAL_PAD_BUTTON, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1}, {4, VIRTUAL_PAD_BUTTON, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0},
      {5, VIRTUAL_PAD_BUTTON, SDL_CONTROLLER_BUTTON_A, 1},         {6, VIRTUAL_PAD_BUTTON, SDL_CONTROLLER_BUTTON_A, 0},
  };
  // Step 0 has no event, so one frame runs with nothing pressed.
  for (uint32_t step = 0; step <= 6; ++step) {
    virtual_pad_play(vp, timeline, step);
    frame();
  }
  Calls items;
  // A reverse search limited to position 0 is a prefix test; other log entries are dropped.
  for (const std::string& c : rig.log.take())
    if (c.rfind("16:", 0) == 0) items.push_back(c);
  // The first press sends 2 to item 0 and 1 to item 1, the second does the same for items 1 and 2,
  // and A sends 4 to item 2.
  EXPECT_EQ((Calls{"16:2@0", "16:1@1", "16:2@1", "16:1@2", "16:4@2"}), items);
  EXPECT_EQ(2, m->cursor);
}

}  // namespace
