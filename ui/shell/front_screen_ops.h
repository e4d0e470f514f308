// The front-end screens above the shell: the screen factories and casts, the transition
// and backdrop pieces, the character scene, the map graphics step and the time format.
// The shell reaches them only through this table; until a screen is built its entry
// answers 129 (factories: 0 with 129 in the error out).
#pragma once

#include <stdint.h>

struct DrawCommandList;
struct DrawContext;
struct FrontEndProcess;
struct MapGraphics;
struct MatrixStack;
struct UiManager;
struct UiScreen;
struct ScreenHandlerTable;

// The screens a factory makes; the cast of a kind gives the plain UiScreen of a slot.
enum : uint32_t {
  FE_SCREEN_MEMCARD,
  FE_SCREEN_MAINMENU,
  FE_SCREEN_BONUSMENU,
  FE_SCREEN_CHARSELECT,
  FE_SCREEN_RIDERSETUP,
  FE_SCREEN_EQUIPSHOP,
  FE_SCREEN_RIDERPROFILE,
  FE_SCREEN_AUDIOMENU,
  FE_SCREEN_TRICKSHOP,
  FE_SCREEN_PEAKMAP,
  FE_SCREEN_MYRULES,
  FE_SCREEN_BRAGRIGHTS,
  FE_SCREEN_GAMEOPTIONS,
  FE_SCREEN_ADVSETTINGS,
  FE_SCREEN_HUDOPTIONS,
  FE_SCREEN_CONTROLLER,
  FE_SCREEN_SAVELOAD,
  FE_SCREEN_CARDSELECT,
  FE_SCREEN_PROFILELOAD,
  FE_SCREEN_CREDITS,
  FE_SCREEN_LODGE,
  FE_SCREEN_CAREERDETAILS,
  FE_SCREEN_BUYATTRIBUTES,
  FE_SCREEN_CAREERSTATS,
  FE_SCREEN_MOUNTAINROOM,
  FE_SCREEN_PEAKROOM,
  FE_SCREEN_TROPHYROOM,
  FE_SCREEN_REWARDSROOM,
  FE_SCREEN_REWARDGALLERY,
  FE_SCREEN_MOVIE,
  FE_SCREEN_TITLE,  // "06title" with the menu memory cursor of ScreenId 0
  FE_SCREEN_KINDS,
};

// The character scene's binding record: what its steps load and pose through.
struct FeCharacterBinding {
  void* profile;
  void* asset_index;
  void* asset_table;
  void* file_service;
  const int32_t* read_priority;
  void* texture_area;
  const void* light_table;
  void* ui_data;
  void* animation_set;
  void* animation_bank;
  void* random;
  const void* pose;
};

struct FrontScreenOps {
  void* context;
  // Factories: 1 with the screen in the slot; 0 with *err.
  int (*screen_create)(void* context, uint32_t kind, UiScreen** slot, FrontEndProcess* process,
                       const int32_t* arguments, uint32_t argument_count, uint32_t* err);
  UiScreen* (*screen_cast)(void* context, uint32_t kind, UiScreen* const* slot);
  // The transition screen with its controller (side list) and its attach to the manager.
  int (*transition_create)(void* context, FrontEndProcess* process, UiManager* manager, void* ui_data,
                           UiScreen** screen, void** controller, uint32_t* err);
  int (*transition_attach)(void* context, UiManager* manager, void* controller, uint32_t* err);
  int (*transition_play)(void* context, void* controller, uint32_t* err, int32_t* done);
  int (*backdrop_finish)(void* context, UiScreen* backdrop, void* ui_data, uint32_t* err);
  // The character scene: false from attach on failure; the others 1, or 0 with *err.
  int (*charscene_attach)(void* context, FrontEndProcess* process, const void* scene_record);
  int (*charscene_bind)(void* context, void* slot, DrawContext* draw, uint32_t* err);
  int (*charscene_slot_load)(void* context, void* slot, uint32_t player, uint32_t rider, int32_t value,
                             const FeCharacterBinding* binding, uint32_t* err);
  int (*charscene_step)(void* context, FrontEndProcess* process, const FeCharacterBinding* binding, uint32_t* err);
  int (*charscene_slot_pose)(void* context, void* slot, const void* pose, const FeCharacterBinding* binding,
                             uint32_t* err);
  int (*charscene_draw)(void* context, void* slot, DrawContext* draw, DrawCommandList* list, const void* lights,
                        MatrixStack* target, int32_t extra, uint32_t* err);
  // 1 once released; 0 while it is still in use.
  int (*charscene_release)(void* context, FrontEndProcess* process, DrawContext* draw);
  // One map graphics load step: 0, or the error.
  int (*mapgfx_load_step)(void* context, MapGraphics* loader);
  // The options menu's handler table; null leaves the default table.
  const ScreenHandlerTable* (*options_handlers)(void* context);
  // Minutes and seconds; 132 when the text does not fit.
  int (*fe_format_time)(void* context, const void* event_mode, const void* options, float seconds, char* text,
                        uint32_t size);
};

const FrontScreenOps* front_screen_ops_unbuilt(void);
// The table in force (the unbuilt one until the product installs its own); null restores
// the unbuilt one. Returns the previous table.
const FrontScreenOps* front_screen_ops_install(const FrontScreenOps* ops);
const FrontScreenOps* front_screen_ops(void);
