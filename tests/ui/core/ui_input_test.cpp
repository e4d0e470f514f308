// The default input update and the menu actions over real input map programs and pad
// states, and the pages' font references.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "enginehost/input/pad_state.h"
#include "files/font_set.h"
#include "enginehost/input/input_frames.h"
#include "game/rider/input/input_map.h"
#include "tests/support/ui_screen_doubles.h"
#include "ui/core/ui_input.h"

namespace {

// UISelect reads button0 and UIUp reads button1. The other menu actions are spelled out as 0
// because an action the map does not define makes the update fail instead of counting as released.
const char* kMenuMap =
    "UIUp = button1; UIDown = 0; UILeft = 0; UIRight = 0; UIUp2 = 0; UIDown2 = 0; UILeft2 = 0; UIRight2 = 0;"
    " UINext = 0; UIPrevious = 0; UIMisc = 0; UIOption = 0; UICamZoom = 0; UICamPan = 0; UICamRotate = 0;"
    " UISelect = button0;";

// The pad records point at the map, ports and pads of this same object, so a rig must stay where
// it was built. Members are destroyed in reverse order, which takes the screen down before the
// manager and log it was given.
struct InputRig {
  InputMap map{};
  InputMap partial{};
  InputPortFrame ports[4]{};
  std::unique_ptr<PadState> pads[4];
  UiPadRecord records[4]{};
  UiInputContext input{};
  ScreenLog log;
  UiManager manager;
  std::unique_ptr<ScreenDouble> screen;

  InputRig() {
    EXPECT_TRUE(input_map_compile_text(&map, kMenuMap, strlen(kMenuMap), 0));
    const char* part = "UISelect = button0;";
    EXPECT_TRUE(input_map_compile_text(&partial, part, strlen(part), 0));
    for (int i = 0; i < 4; ++i) {
      pads[i] = std::make_unique<PadState>();
      // A serial of 0 stands for a pad that is not connected; connect() moves it to 1.
      pads[i]->serial.store(0);
      ports[i].count = 4;
      records[i] = {&map.program, &ports[i], pads[i].get()};
    }
    input.pads = records;
    ui_manager_init(&manager);
    screen = std::make_unique<ScreenDouble>(&manager, "a", &log);
    screen->base.pad_mask = 0x0F;
  }
  ~InputRig() {
    input_map_free(&map);
    input_map_free(&partial);
  }
  void connect(int pad) { pads[pad]->serial.store(1); }
  int update() { return ui_default_input_update(&input, screen->screen()); }
};

TEST(UiDefaultInput, DeliversTheFirstConnectedActivePad) {
  InputRig rig;
  rig.ports[0].entries[0].value = 1;  // pad 0 pressed but not connected
  rig.connect(1);
  rig.connect(2);
  rig.ports[2].entries[1].value = 1;  // UIUp on pad 2
  ASSERT_EQ(1, rig.update());
  EXPECT_EQ(2u, rig.screen->post_pad);
  EXPECT_EQ(UI_PAD_NONE, rig.screen->base.current_pad);
  // The mask bit of pad 2 cleared: nothing is delivered.
  rig.screen->post_pad = UI_PAD_NONE;
  // 0x0B is 1011 in binary, so bit 2 is off. Pad 1 is still allowed and connected but has no
  // action, and finding no pad to deliver counts as success.
  rig.screen->base.pad_mask = 0x0B;
  ASSERT_EQ(1, rig.update());
  EXPECT_EQ(UI_PAD_NONE, rig.screen->post_pad);
  // Forced: the first connected pad delivers without any action.
  rig.ports[2].entries[1].value = 0;
  // Pad 1 comes before pad 2, and pad 0 is passed over although its button is down: forcing does
  // not lift the need for a connection.
  rig.input.forced = 1;
  ASSERT_EQ(1, rig.update());
  EXPECT_EQ(1u, rig.screen->post_pad);
}

TEST(UiDefaultInput, FailuresAndPendingInput) {
  InputRig rig;
  rig.connect(0);
  rig.records[0].input_map = &rig.partial.program;  // UIUp is not defined: the evaluation fails
  EXPECT_EQ(0, rig.update());
  EXPECT_EQ(5u, rig.manager.error);
  EXPECT_EQ(UI_PAD_NONE, rig.screen->base.current_pad);

  InputRig pending;
  pending.connect(3);
  pending.ports[3].entries[0].value = 1;
  pending.screen->base.input_pending = 1;
  ASSERT_EQ(1, pending.update());
  EXPECT_EQ(3u, pending.screen->base.pending_pad);
  EXPECT_EQ(UI_PAD_NONE, pending.screen->post_pad);  // slot 21 waits for the modal step

  InputRig post;
  post.connect(0);
  post.ports[0].entries[0].value = 1;
  post.screen->failing(21, 34);
  EXPECT_EQ(0, post.update());
  EXPECT_EQ(34u, post.manager.error);
}

TEST(UiMenuInput, AnyAndDirections) {
  InputRig rig;
  uint32_t any = 9, on = 9;
  // Pad 1 was never connected, yet its UIUp is reported below: these queries go by the port's
  // values and not by the serial.
  rig.ports[1].entries[1].value = 1;
  ASSERT_EQ(1, ui_menu_input_any(&rig.input, 1, &any));
  EXPECT_EQ(1u, any);
  // The number is a direction here, not a pad: 0 is up, found on pad 1 while pad 0 is idle.
  ASSERT_EQ(1, ui_menu_direction_active(&rig.input, 0, &on));
  EXPECT_EQ(1u, on);
  ASSERT_EQ(1, ui_menu_direction_active(&rig.input, 1, &on));
  EXPECT_EQ(0u, on);
  ASSERT_EQ(1, ui_menu_input_any(&rig.input, 0, &any));
  EXPECT_EQ(0u, any);
  EXPECT_EQ(0, ui_menu_input_any(&rig.input, 4, &any));
  UiInputContext none{};
  EXPECT_EQ(0, ui_input_action_active(&none, 113, &on));
}

TEST(UiFonts, AcquireAndRelease) {
  FontSet set;
  font_set_init(&set);
  ASSERT_GE(set.count, 1u);
  UiFontRef ref{};
  EXPECT_EQ(0, ui_font_acquire(&set, set.entries[0].hash, &ref));
  EXPECT_EQ(&set.entries[0], ref.entry);
  EXPECT_EQ(1, set.entries[0].references);
  // The refused call must not add a reference: the single release below brings the count back to
  // 0.
  EXPECT_EQ(22, ui_font_acquire(&set, set.entries[0].hash, &ref));  // filled reference
  ui_font_release(&ref);
  EXPECT_EQ(nullptr, ref.entry);
  EXPECT_EQ(0, set.entries[0].references);
  // An unknown hash still returns 0, so only the null entry tells the caller that there is no
  // font.
  EXPECT_EQ(0, ui_font_acquire(&set, 12345, &ref));  // no such font
  EXPECT_EQ(nullptr, ref.entry);
  set.entries[0].references = -1;
  EXPECT_EQ(132, ui_font_acquire(&set, set.entries[0].hash, &ref));
  EXPECT_EQ(22, ui_font_acquire(nullptr, 1, &ref));
}

}  // namespace

namespace {

// The handler before the pages asks for a modal step: the pad waits for it.
int pre_sets_pending(UiInputContext*, UiScreen* s, int* handled, uint32_t*) {
  s->input_pending = 1;
  *handled = 1;
  return 1;
}

TEST(UiDefaultInput, PendingPadGoesThroughSlot21AfterTheModalStep) {
  InputRig rig;
  ScreenDouble& a = *rig.screen;
  ASSERT_EQ(0, ui_screen_open(&rig.manager, a.screen(), 1, 1));
  uint32_t err = 0;
  for (int i = 0; i < 8 && a.phase() != SCREEN_PHASE_RUNNING; ++i)
    ASSERT_EQ(UI_FRAME_OK, ui_manager_frame(&rig.manager, &rig.input, &err)) << err;
  ASSERT_EQ(SCREEN_PHASE_RUNNING, a.phase());
  // These go in only once the screen runs, so the opening frames work with the double's own table.
  a.table.input_update = ui_default_input_update;
  a.table.input_pre = pre_sets_pending;
  a.done_on(12, 1);
  rig.connect(2);
  rig.ports[2].entries[0].value = 1;  // UISelect
  ASSERT_EQ(UI_FRAME_OK, ui_manager_frame(&rig.manager, &rig.input, &err)) << err;
  EXPECT_EQ(2u, a.base.pending_pad);
  EXPECT_EQ(UI_PAD_NONE, a.post_pad);
  // With the handler left in place the next frame would ask for a modal step again. The button is
  // released too, so a later delivery can only come from the stored pad 2.
  a.table.input_pre = nullptr;
  rig.ports[2].entries[0].value = 0;
  for (int i = 0; i < 3 && a.post_pad == UI_PAD_NONE; ++i)
    ASSERT_EQ(UI_FRAME_OK, ui_manager_frame(&rig.manager, &rig.input, &err)) << err;
  EXPECT_EQ(2u, a.post_pad);
  EXPECT_EQ(0u, a.base.input_pending);
  // The screen is still open in the manager and the rig destroys it first, so it has to be
  // unlinked before the rig goes.
  ui_screen_unlink(a.screen());
}

}  // namespace
