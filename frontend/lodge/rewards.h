// The rewards of a career: the rewards room (a menu of the six categories with owned
// counts), the reward gallery (a paged grid of one category's icons that sells through the
// buy popup and opens what is owned) and the reward poster (an owned picture over the
// gallery, framed by its own width and height). Engine thread only; factories and handlers
// return 1, or 0 with the code in *err.
#pragma once

#include <stdint.h>

#include "frontend/core/fe_rewards.h"
#include "frontend/scene/gear_icons.h"
#include "ui/core/ui_manager.h"

struct BuyPopup;
struct FrontEndProcess;
struct ProfileState;
struct RewardRow;
struct UiElement;
struct UiPage;

// ---- the rewards room ("128rewardsroom", ScreenId 46) ----------------------------------------

enum : uint32_t { REWARDSROOM_LABELS = 6, REWARDSROOM_LABEL_LIMIT = 32 };

struct RewardsRoomScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  ProfileState* profile;
  uint32_t rider;         // 0..9
  int32_t activation;     // 0 load, 1 intro action, 2 theme, 3 done
  int32_t option_phase;   // 0 idle, 1 next made, 2 opened
  UiScreen* next;
  uint32_t error;  // latched
};

int rewardsroom_create(UiScreen** slot, FrontEndProcess* process, uint32_t player, uint32_t* err);
UiScreen* rewardsroom_as_screen(UiScreen* const* slot);
int rewardsroom_destroy_callback(void* anchor, UiScreen* screen);
const ScreenHandlerTable* rewardsroom_handlers(void);
// The category a room item leads to, or -1.
int32_t rewardsroom_item_category(const UiElement* element);
// The category counted by label "txtmdl_<i>", or -1 above 5.
int32_t rewardsroom_label_category(uint32_t label);

// ---- the reward gallery ("129 rewardgallery", ScreenId 47) -----------------------------------

enum : uint32_t {
  GALLERY_COLUMNS = 8,
  GALLERY_PAGE_ROWS = 4,
  GALLERY_CELLS = 32,
  GALLERY_TEXT_LIMIT = 512,
};

struct RewardGalleryScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  RewardIconSet icons;
  ProfileState* profile;
  int32_t rider;
  int32_t level;  // 1..3 in a career, -1 outside
  int32_t cash;
  uint32_t category;
  uint32_t top_row;  // first item row of the page
  uint32_t cursor;   // cell 0..31 of the page
  int32_t activation;
  int32_t back_phase;
  int32_t purchase_phase;  // 0 buy, 1 show, 2 done
  uint32_t bought;
  int32_t input_started;
  uint32_t error;  // latched
  float bar_offset[2];
  int32_t bar_valid;
  UiElement* cells[GALLERY_CELLS];
  UiElement* backgrounds[GALLERY_CELLS];
  UiElement* selected;
  UiElement* arrow_up;
  UiElement* arrow_down;
  UiElement* help;
  UiElement* name;
  UiElement* cost;
  UiElement* have;
  UiElement* max_rows;
  UiElement* item_count;
  UiElement* bar;
  UiElement* page_of;
  BuyPopup* popup;
  UiScreen* poster;
  UiScreen* next;
};

// The gallery level of a career location: 19 and 20 give 2, 21 gives 3, others 1.
int32_t rewardgallery_level(int32_t location);
int rewardgallery_create(UiScreen** slot, FrontEndProcess* process, uint32_t player, uint32_t category,
                         int career, uint32_t* err);
UiScreen* rewardgallery_as_screen(UiScreen* const* slot);
int rewardgallery_destroy(UiScreen** slot, uint32_t* err);
int rewardgallery_destroy_callback(void* anchor, UiScreen* screen);
const ScreenHandlerTable* rewardgallery_handlers(void);
int rewardgallery_refresh(RewardGalleryScreen* screen, uint32_t* err);
int rewardgallery_select(RewardGalleryScreen* screen, uint32_t* err);
int rewardgallery_back(RewardGalleryScreen* screen, uint32_t* err);
// The page text "kT_OVRCMNPageOf" filled with the page and the page count: %i, %d and %u
// take them in turn, %% gives %; a third conversion or another sequence 129, a text of
// limit characters or more 132.
int rewardgallery_page_text(const uint16_t* format, uint32_t page, uint32_t pages, uint16_t* out, uint32_t limit,
                            uint32_t* length, uint32_t* err);
// Steps 4 to 7 of a cursor key on the grid: the new cursor and top row for an item count.
// key: 0 left, 1 right, 2 up, 3 down, 4 previous page, 5 next page.
void rewardgallery_move(uint32_t key, uint32_t count, uint32_t* top_row, uint32_t* cursor);

// ---- the reward poster ("130rewardposter", ScreenId 48) ---------------------------------------

enum : uint32_t { POSTER_SQUARE = 0, POSTER_HORIZONTAL = 1, POSTER_VERTICAL = 2 };

struct RewardPosterScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  ShapeTextureLoader picture;
  const RewardRow* item;
  uint32_t category;
  UiElement* bitmaps[3];
  UiElement* shapes[3];
  uint32_t orientation;
  int32_t picture_shown;
  int32_t activation;
  int32_t close_step;
};

// The frame of a shape file's first image: 22 for 23 bytes or less or an image block with
// fewer than 8 bytes behind its offset (u32 at byte 20); width and height are i16 at bytes
// 4 and 6 of the block.
int reward_poster_orientation(const uint8_t* data, uint64_t size, uint32_t* orientation, uint32_t* err);
int rewardposter_create(UiScreen** slot, FrontEndProcess* process, UiScreen* gallery, uint32_t player,
                        uint32_t category, const RewardRow* item, uint32_t* err);
int rewardposter_destroy(UiScreen** slot, uint32_t* err);
int rewardposter_destroy_callback(void* anchor, UiScreen* screen);
const ScreenHandlerTable* rewardposter_handlers(void);
