// The in-game menu's skin: the image "data/fonts/menu.xsh" as a texture registered as
// "menu", pad 0's input port borrowed for the menu, and the gameplay view set it opens.
// The port and the registration run on the renderer's owner thread. A failed open keeps
// its record, so its close gives back every borrow, port and texture exactly once.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct GameplayViews;

// What the open reads of the load, the session and the engine.
struct MenuSkinWords {
  uint32_t session_present;
  uint32_t riders;        // the race session's rider count: the view count
  uint32_t font_loaded;   // the debug font
  uint32_t players_final; // the players load is at its final state and idle
  uint32_t engine_allows;
  uint32_t camera_current;  // the camera data belongs to the current game data
  uint32_t active;        // the context is active
  uint32_t owner_thread;  // engine and file service owner (or the module's worker job)
  uint32_t ui_frame;
  uint32_t message_sound;
  uint32_t presentation_present;
  uint32_t presentation_stage;  // finished at 5 and above
};

struct MenuSkinOps {
  void* context;
  int (*words)(void* context, MenuSkinWords* out);
  // Runs fn on the renderer's owner thread (directly when already there).
  int (*run_on_owner)(void* context, int (*fn)(void* arg), void* arg);
  int (*port_acquire)(void* context, uint32_t port, void** binding);
  int (*port_release)(void* context, void* binding);
  int (*file_load)(void* context, const char* path, void** data, size_t* size);
  int (*file_release)(void* context, void* data);
  // Parses the shape container and makes a texture slot of its first image: 22 for an
  // empty or broken container, 12 out of memory.
  int (*texture_create)(void* context, const void* data, size_t size, void** slot);
  // Registers the slot under the name; *selector the registered selector.
  int (*texture_register)(void* context, void* slot, const char* name, int32_t* selector);
  int (*texture_release)(void* context, void* slot, int32_t selector);
  const void* font;  // the debug font's loaded font
};
const MenuSkinOps* menu_skin_ops_unbuilt(void);

struct MenuSkinImage {
  const void* user_links[2];  // set by the in-game menu
  int32_t words[4];           // 11, -1, -1, -1; the last the registered selector
  const void* font;
  void* port;
};

struct MenuSkin {
  MenuSkinImage* image;
  void* port;
  void* file;
  void* slot;
  int32_t selector;  // -1 none
  int32_t error;     // latched
  uint32_t closing;
  uint32_t closed;
};

// The context's skin slots.
struct GameplayMenuSkin {
  MenuSkin* skin;
  int32_t registered_selector;  // -1 none
  uint32_t registered;
  GameplayViews* views;
  const MenuSkinOps* ops;  // null: the unbuilt entries
};

extern const char kMenuSkinPath[];
extern const char kMenuSkinName[];

int gameplay_menu_skin_open(GameplayMenuSkin* menu, const void* camera_source, const void* camera_data);
int gameplay_menu_skin_sys_close(GameplayMenuSkin* menu);
int gameplay_menu_skin_close(GameplayMenuSkin* menu);
// 16 unless closed and nothing it served remains (flags from the caller).
int gameplay_menu_skin_destroy(GameplayMenuSkin* menu, uint32_t world_gone, uint32_t font_gone, uint32_t session_gone);
int gameplay_menu_skin_closed(const GameplayMenuSkin* menu);
// *ready 1 when the in-game menu has set both user links; 120 without a skin or image, or
// while the skin is closing or closed.
int gameplay_menu_skin_ready(const GameplayMenuSkin* menu, int32_t* ready);
