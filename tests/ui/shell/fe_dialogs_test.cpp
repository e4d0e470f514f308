// The front-end forms of the dialogs: the process's shell context and manager, and the one
// destroy token all of its dialogs share; and a confirmation popup over the front end's
// manager answered with a virtual SDL controller through the input service.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <vector>

#include "enginehost/input/input_frames.h"
#include "enginehost/input/input_samples.h"
#include "enginehost/input/input_service.h"
#include "game/rider/input/input_map.h"
#include "tests/support/input_rig.h"
#include "tests/support/popup_page.h"
#include "tests/support/ui_widget_rig.h"

#include "tests/support/ui_screen_doubles.h"
#include "ui/core/shell_context.h"
#include "ui/dialogs/osk.h"
#include "ui/dialogs/popup.h"
#include "ui/shell/fe_dialogs.h"
#include "ui/shell/fe_process.h"

namespace {

TEST(FeDialogs, FormsTakeTheProcessLinks) {
  UiManager manager;
  ui_manager_init(&manager);
  ScreenLog log;
  ScreenDouble parent(&manager, "p", &log);
  ShellContext shell{};
  int ui_block = 0;
  shell.ui_data = &ui_block;
  FrontEndProcess* process = (FrontEndProcess*)calloc(1, sizeof(FrontEndProcess));
  struct Free {
    void* p;
    ~Free() { free(p); }
  } freed{process};
  process->ctx = &shell;
  process->ui = &manager;
  PopupBox* p = nullptr;
  OnScreenKeyboard* k = nullptr;
  uint32_t err = 0;
  EXPECT_EQ(0, popup_create(&p, nullptr, parent.screen(), &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(0, osk_create(&k, nullptr, parent.screen(), &err));
  EXPECT_EQ(22u, err);
  ASSERT_EQ(1, popup_create(&p, process, parent.screen(), &err));
  ASSERT_EQ(1, osk_create(&k, process, parent.screen(), &err));
  EXPECT_EQ(&shell, p->shell);
  EXPECT_EQ(&manager, p->base.manager);
  EXPECT_EQ(nullptr, p->gameplay);
  EXPECT_EQ(p->base.destroy_data, osk_as_screen(k)->destroy_data) << "one token for the process";
  ASSERT_EQ(1, popup_destroy(&p, &err));
  ASSERT_EQ(1, osk_destroy(&k, &err));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(nullptr, k);
}

std::vector<uint32_t>& answers() {
  static std::vector<uint32_t> a;
  return a;
}
int record_answer(UiScreen*, UiScreen*, uint32_t event, uint32_t* err) {
  *err = 0;
  answers().push_back(event);
  return 1;
}

// Digital value 0 is the pad's up, 1 its down, 8 its A button and 9 its B button.
const char* kPadMap =
    "UIUp = button0; UIDown = button1; UILeft = 0; UIRight = 0; UIUp2 = 0; UIDown2 = 0; UILeft2 = 0; UIRight2 = 0;"
    " UINext = button8; UIPrevious = button9; UIMisc = 0; UIOption = 0; UICamZoom = 0; UICamPan = 0;"
    " UICamRotate = 0; UISelect = 0;";

// The front end's manager runs a parent screen; it opens a popup whose second option asks
// first. The player moves down, selects it and answers Yes on the nested popup, all with
// the controller: the parent's slot 8 sees one answer, 15 + 1, once the question closed.
TEST(FeDialogs, AConfirmationAnsweredWithAPadThroughTheInputService) {
  InputRig pads;
  InputRigClose close{&pads};
  ASSERT_TRUE(input_rig_open(&pads));
  VirtualPad* vp = input_rig_attach(&pads);
  ASSERT_NE(nullptr, vp);
  PadDeadZoneTable zones;
  pad_dead_zone_table_init(&zones);
  InputMap map{};
  ASSERT_TRUE(input_map_compile_text(&map, kPadMap, strlen(kPadMap), 0));
  struct FreeMap {
    InputMap* m;
    ~FreeMap() { input_map_free(m); }
  } free_map{&map};

  uiwidget::WidgetRig rig;  // the manager's fonts, texts and parent screen
  answers().clear();
  rig.screen->table.child_event = record_answer;
  const lui::Bytes layout = popuppage::file();
  ASSERT_TRUE(ui_manager_attach_layouts(&rig.manager, layout.data(), layout.size()));
  ShellContext shell{};
  int ui_block = 0;
  shell.ui_data = &ui_block;
  FrontEndProcess* process = (FrontEndProcess*)calloc(1, sizeof(FrontEndProcess));
  struct FreeProcess {
    void* p;
    ~FreeProcess() { free(p); }
  } freed{process};
  process->ctx = &shell;
  process->ui = &rig.manager;

  InputPortFrame port{};
  UiPadRecord records[4] = {{&map.program, &port, pads.set.pads[0]}, {}, {}, {}};
  UiInputContext input{};
  input.pads = records;
  // One frame: the pads sampled on this (host) thread, pad 0's port updated, the UI pass.
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      input_rig_pump(&pads, 1);
      PadSampleSet s;
      int32_t sys = -1;
      ASSERT_TRUE(input_request_sample(input_service_queue(pads.service), &pads.set, &s, &sys));
      ASSERT_EQ(PAD_RECORD_SIZE, s.status[0].record_size);
      float values[PAD_VALUE_COUNT];
      pad_values_from_record(&s.records[0], &zones, values);
      ASSERT_EQ(0, input_port_frame_update(&port, values, PAD_VALUE_COUNT));
      uint32_t e = 0;
      ASSERT_EQ(UI_FRAME_OK, ui_manager_frame(process->ui, &input, &e)) << e;
    }
  };
  auto press = [&](int button) {
    virtual_pad_button(vp, button, 1);
    frames(1);
    virtual_pad_button(vp, button, 0);
    frames(1);
  };
  auto answered = [] {
    std::vector<uint32_t> seen;
    for (uint32_t a : answers())
      if (a >= 15 && a <= 20) seen.push_back(a);
    return seen;
  };

  ASSERT_EQ(0, ui_screen_open(process->ui, rig.screen->screen(), 1, 0));
  frames(3);
  PopupBox* popup = nullptr;
  uint32_t err = 0;
  ASSERT_EQ(1, popup_create(&popup, process, rig.screen->screen(), &err)) << err;
  struct Teardown {
    UiManager* m;
    PopupBox** p;
    std::function<void(int)> frames;
    ~Teardown() {
      ui_close_all(m);
      frames(40);
      uint32_t e = 0;
      if (*p && !(*p)->base.linked) popup_destroy(p, &e);
    }
  } teardown{process->ui, &popup, frames};
  PopupContent c{};
  c.title = ui_text_bytes("Quit");
  c.body = ui_text_bytes("Leave the race?");
  c.options[0] = ui_text_bytes("Stay");
  c.options[1] = ui_text_bytes("Leave");
  c.option_count = 2;
  c.cancellable = 1;
  c.confirmations[1].question = ui_text_bytes("Really leave?");
  ASSERT_EQ(1, popup_set_content(popup, &c, &err));
  ASSERT_EQ(1, popup_open(popup, &err)) << err;
  frames(40);
  ASSERT_EQ((uint32_t)SCREEN_PHASE_RUNNING, ui_screen_phase(&popup->base));

  press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  press(SDL_CONTROLLER_BUTTON_A);
  ASSERT_NE(nullptr, popup->nested) << "the second option asks first";
  PopupBox* nested = popup->nested;
  frames(40);
  ASSERT_EQ((uint32_t)SCREEN_PHASE_RUNNING, ui_screen_phase(&nested->base));
  EXPECT_TRUE(answered().empty()) << "nothing while the question is open";
  press(SDL_CONTROLLER_BUTTON_A);  // Yes
  frames(40);
  EXPECT_EQ(nullptr, popup->nested);
  EXPECT_EQ((std::vector<uint32_t>{16}), answered());
  EXPECT_EQ((uint32_t)SCREEN_PHASE_RUNNING, ui_screen_phase(&popup->base)) << "the parent decides what follows";
}

}  // namespace
