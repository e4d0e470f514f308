// The front-end forms of the dialogs: a popup or keyboard over a front-end screen, with
// the process's shell context and UI manager.
#pragma once

#include <stdint.h>

struct FrontEndProcess;
struct OnScreenKeyboard;
struct PopupBox;
struct UiScreen;

// 1, or 0 with *err: 22 without a process, else popup_init's and osk_init's errors.
int popup_create(PopupBox** slot, FrontEndProcess* process, UiScreen* parent, uint32_t* err);
int osk_create(OnScreenKeyboard** slot, FrontEndProcess* process, UiScreen* parent, uint32_t* err);
