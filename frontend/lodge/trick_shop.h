// The trick shop: which special trick each grab performs, and buying new ones with the
// rider's cash in a career. Two menus, the grabs on the left and the tricks on the right.
#pragma once

#include <stdint.h>

#include "frontend/lodge/shop_rules.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_page.h"

struct BuyPopup;
struct FrontEndProcess;
struct UiPage;

struct TrickShopScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  UiElement* menu_main;
  UiElement* menu_trick;
  UiScreen* next;
  BuyPopup* popup;
  TrickPurchase purchase;
  int32_t rider;
  uint8_t player;
  uint8_t pose_done;
  uint8_t focus;  // 0 grabs, 1 tricks
  uint8_t shown;
  int32_t activate_step;
  int32_t purchase_step;  // 0..3 after the popup's yes
  uint32_t error;
  int32_t play_kind;
  uint8_t rows[TRICK_SHOP_ROWS];  // the candidate each trick row shows
  uint32_t row_count;
  const char* checks[TRICK_SHOP_ROWS];  // the image each check box was given
};

int trick_shop_create(UiScreen** slot, FrontEndProcess* process, uint32_t player, uint32_t* err);
UiScreen* trickshop_as_screen(UiScreen* const* slot);
TrickShopScreen* trick_shop_of(UiScreen* screen);
int trick_shop_destroy(UiScreen** holder, uint32_t* err);
// The rows of the highlighted grab and the instruction line: 22 without both menus, 132
// past nine available tricks, 120 for a trick without a name.
int trick_shop_refresh(TrickShopScreen* shop, uint32_t* err);
int trick_shop_refresh_cost(TrickShopScreen* shop, uint32_t* err);
int trick_shop_set_button(TrickShopScreen* shop, const char* element, const char* image, float scale, uint32_t* err);
const ScreenHandlerTable* trick_shop_handlers(void);
