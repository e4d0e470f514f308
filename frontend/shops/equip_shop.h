// The equipment shop screen: the rider's owned gear to put on and take off under the load
// limit (equip view), or the gear for sale in the career's category with its price and a
// large picture (buy view), folder by folder over a GearList, each change shown on the
// player's 3D rider. Engine thread only.
#pragma once

#include <stdint.h>

#include "frontend/scene/gear_camera.h"
#include "frontend/scene/gear_icons.h"
#include "frontend/shops/gear_list.h"
#include "ui/core/ui_manager.h"

struct BuyPopup;
struct FrontEndProcess;
struct UiPage;

enum : uint32_t { EQUIP_SHOP_FOLDER_CAMERA = 3 };  // the folder whose items want the close camera

struct EquipShopScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  BoltOnSelection* selection;
  UiPage* page;
  GearList list;
  GearIconSet icons;
  // The remembered elements.
  UiElement* menu;  // "MnuGroups"
  UiElement* labels[GEAR_ROWS];
  UiElement* checks[GEAR_ROWS];
  UiElement* title;
  UiElement* help;
  UiElement* heading;
  UiElement* picture_large;  // "largeshape"
  UiElement* icon_small;     // "bolt01"
  UiElement* loading;
  GearCamera camera;
  GearShowcase showcase;
  int32_t activate_step;  // 0..5
  int32_t rider;
  int32_t cash;
  int32_t load_total;
  int32_t deltas[GEAR_ROWS];  // GEAR_NO_DELTA when not computed
  int32_t pending_item;
  int32_t purchase_step;  // 0..3
  uint8_t player;
  uint8_t switch_allowed;
  uint32_t error;  // the activation's latched failure
  BuyPopup* popup;
  UiScreen* next;
};

// 1, or 0 with *err: 16 for a slot holding a screen on no list, 22 without the services the
// shop needs or for a rider without icons, 12 without memory, else the selection's or the
// list's code.
int equip_shop_create(UiScreen** slot, FrontEndProcess* process, uint32_t player, int buy_view, int switch_allowed,
                      uint32_t* err);
UiScreen* equip_shop_as_screen(UiScreen* const* slot);
EquipShopScreen* equip_shop_of(UiScreen* screen);
// 1 once freed; 0 with *err 16 while the screen or its popup is linked or while icon
// textures are still in use (call again).
int equip_shop_destroy(EquipShopScreen* shop, uint32_t* err);
const ScreenHandlerTable* equip_shop_handlers(void);

int equip_shop_refresh_view(EquipShopScreen* shop, uint32_t* err);
int equip_shop_fill_rows(EquipShopScreen* shop, int reset, int keep_cursor, uint32_t* err);
// The load bar: scale y -(total + delta - 1500) / 1892 within [0, 1]; with colour, red from
// a sum of 3393.
int equip_shop_set_bar(EquipShopScreen* shop, const char* element, int32_t delta, int colour, uint32_t* err);
int equip_shop_refresh_selection(EquipShopScreen* shop, uint32_t* err);
// "kT_FECategories" for a negative id, else the key of the folder's name (22 without one).
int equip_shop_set_heading(EquipShopScreen* shop, int32_t id, uint32_t* err);
// The steps after the buy popup's yes: buy, show the cash and drop the row, refill.
int equip_shop_purchase(EquipShopScreen* shop, uint32_t* err);

// The player's 3D rider dressed from the selection: 0, 22 for bad arguments or a scene
// holding another rider. The scene reads the selection's committed flags in place.
int fe_character_apply_gear(FrontEndProcess* process, uint32_t player, const BoltOnSelection* selection);
