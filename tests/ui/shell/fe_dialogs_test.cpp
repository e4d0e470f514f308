// The front-end forms of the dialogs: the process's shell context and manager, and the one
// destroy token all of its dialogs share.
#include <gtest/gtest.h>

#include <stdlib.h>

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

}  // namespace
