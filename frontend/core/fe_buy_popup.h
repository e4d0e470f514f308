// The yes/no popup every shop opens before money changes hands: what is bought, its cost
// and the player's cash, or the free credits left, and whether "yes" was accepted. The
// opener reads the answer when its child closes, buys, then closes the popup. Also the
// player pad check that starts the input update of the per-player shop screens. Engine
// thread only; 1 done / 0 failed with the code in *err.
#pragma once

#include <stdint.h>

#include "ui/core/ui_manager.h"

struct FrontEndProcess;
struct UiPage;

enum : uint32_t { BUY_NAME_MAX = 127 };

struct BuyRequest {
  const char* name;          // literal, shorter than 128 characters
  const char* type_key;      // the label above the name
  const char* question_key;  // "" gives an empty question
  int32_t cost;
  int32_t have;
  uint32_t credits;  // 0: cost and cash are shown, else the credits
};

struct BuyPopup {
  UiScreen base;  // first: the manager holds the popup as its screen
  BuyPopup** owner;
  FrontEndProcess* process;
  UiPage* page;
  char name[BUY_NAME_MAX + 1];
  uint32_t type_text;
  uint32_t question_text;
  uint8_t question_empty;
  int32_t cost;
  int32_t have;
  uint32_t credits;
  uint32_t activate_step;  // 0..2
  uint32_t error;          // latched by the activation
  uint8_t player;
  uint8_t confirmed;
};

// 22 for a taken slot, a process without its shell context, manager or routing record, a
// parent of another manager, a player of 2 and more, or a missing text; 132 for a name of
// 128 characters and more; 12 without memory; the manager's error (or 22) when the child
// cannot be opened, the popup then freed and the slot left empty.
int buy_popup_open(BuyPopup** slot, FrontEndProcess* process, UiScreen* parent, uint32_t player,
                   const BuyRequest* request, uint32_t* err);
int buy_popup_confirmed(const BuyPopup* popup);
const UiScreen* buy_popup_identity(const BuyPopup* popup);
// An empty holder is done; 16 while the popup is linked.
int buy_popup_close(BuyPopup** holder, uint32_t* err);
const ScreenHandlerTable* buy_popup_handlers(void);

// The missing-controller index back to -1, then the player's port through the game data:
// a disconnected pad becomes the missing index. 0 with the error latched in the screen's
// manager: the game data's (or 5), 19 for a port above 3 or one without a pad record.
int fe_player_pad_check(UiScreen* screen, FrontEndProcess* process, uint32_t player);
// The check, then the default input update (its failure latches the manager's error or 5).
int fe_player_input_update(UiInputContext* input, UiScreen* screen, FrontEndProcess* process, uint32_t player);
