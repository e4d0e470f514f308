/*
 * Opens popups and keyboards for front-end screens. The process is tested before the hand-over
 * because the context and UI manager are read from it; a null err is accepted here.
 */
#include "ui/shell/fe_dialogs.h"

#include "ui/dialogs/osk.h"
#include "ui/dialogs/popup.h"
#include "ui/shell/fe_process.h"

int popup_create(PopupBox** slot, FrontEndProcess* process, UiScreen* parent, uint32_t* err) {
  if (err) *err = 0;
  if (!process) {
    if (err) *err = 22;
    return 0;
  }
  return popup_init(slot, process, process->ctx, nullptr, process->ui, parent, err);
}

int osk_create(OnScreenKeyboard** slot, FrontEndProcess* process, UiScreen* parent, uint32_t* err) {
  if (err) *err = 0;
  if (!process) {
    if (err) *err = 22;
    return 0;
  }
  return osk_init(slot, process, process->ctx, nullptr, process->ui, parent, err);
}
