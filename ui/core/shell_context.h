// ShellContext: the one record per game module that the front-end process, the screen
// switchboard, the debug launcher, the loading modules and the dialogs share.
//
// It is created zeroed by the module's front-end link set-up, which points it at the
// module's services rather than copying them; shell_context_init fills the shell state
// once the renderer's scene record exists. Engine thread only.
#pragma once

#include <stdint.h>

#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"

struct AnimBankLoader;
struct AnimBankSlots;
struct AnimDirectory;
struct AnimSet;
struct ChannelGroup;
struct EngineProcess;
struct GameRandom;
struct GameLoop;
struct LaunchContext;
struct ModuleServices;
struct MusicPlayer;
struct SoundSystem;
struct TickThread;
struct UiPadRecord;
struct UiSoundEvents;
struct VideoSettings;
struct WorldLights;

// The front-end character set: the animation bank with its loader, the two rider model
// links and the set's latched error.
struct ShellCharacterSet {
  AnimBankLoader* loader;
  AnimBankSlots* bank;
  void* models[2];
  int32_t error;
  // What the riders' animation picks and plays from: the animation set and the directory of
  // the clips the bank holds.
  AnimSet* animation_set;
  AnimDirectory* directory;
};

// The sound holder: the sound system with what the start-up movies play through, the UI
// sound events and the loading-screen sound's handle (-1 none).
struct ShellSoundHolder {
  SoundSystem* system;
  MusicPlayer* music;
  TickThread* ticks;
  ChannelGroup* channels;
  UiSoundEvents* ui_sound_events;
  int32_t loading_sound;
};

// The renderer's scene record as the shell reads it: the base view matrix, the 16-byte
// scene word block and the UI data block that every page load is given.
struct ShellSceneRecord {
  float base_view[16];
  uint32_t scene_words[4];
  void* ui_data;
  GameRandom* random;  // the front-end riders' animation picks draw from it
};

enum : uint32_t {
  SHELL_MOVIE_FIRST = 1u,
  SHELL_MOVIE_SECOND = 2u,
  SHELL_MOVIE_INTRO = 4u,
  SHELL_MOVIE_ALL = 7u,
  SHELL_EVENT_CHOICE_BYTES = 32u,
  SHELL_NEXT_SCREEN_TITLE = 0u,
  SHELL_NEXT_SCREEN_LODGE = 39u,
};

struct AssetRegistry;

struct ShellContext {
  // Links.
  ModuleServices* services;  // the module's services, not a copy
  GameLoop* loop;
  const ShellSceneRecord* scene;
  void* ui_data;  // the scene record's UI data block, refreshed by every init
  ShellSoundHolder* sound;
  ShellCharacterSet* characters;
  WorldLights* lights;
  // The scene asset index of the riders' item assets: made by the front end's initialisation
  // when missing, destroyed with its scene assets.
  AssetRegistry* asset_index;
  UiPadRecord* pads;  // the input state's four pad records
  const uint32_t* pad_count;
  const void* action_table;
  VideoSettings* video;  // the display settings whose refresh rate paces the extra frames
  // Process slots.
  EngineProcess* frontend;         // the current front-end process
  EngineProcess* launcher;         // the debug launcher
  EngineProcess* failed_frontend;  // a front-end process whose start failed
  UiMenuMemory menu_memory;        // made by the front-end start, freed by its quiesce
  // Shell state.
  uint32_t movie_bits;
  uint32_t last_movie;
  uint8_t play_requested;
  uint8_t reset_players;
  uint8_t career_mode;
  uint8_t main_menu_mode;
  uint8_t memory_card_first;
  uint8_t initialised;
  uint32_t next_screen;
  uint8_t event_choice[SHELL_EVENT_CHOICE_BYTES];
  uint32_t words[2];
  int32_t counters[2];
  // The options flow: game, advanced, HUD and controller options changed, and the save
  // question asked; the pad the options menu last took input from.
  uint8_t options_changed[5];
  int32_t last_options_pad;
  // What screens reach through pointer fields; refreshed by every init.
  uint8_t* play_requested_link;
  uint32_t* movie_bits_link;
  int32_t* counter_links[2];
  // The module start's creation record the race and menu starts copy; null until set.
  const LaunchContext* launch;
  // Set when the player leaves the lodge for a race: the race's loading page is then the
  // lodge-out page, which clears it.
  uint8_t lodge_exit;
  // The labels' text style the front end's UI and its popups share, set by the first init:
  // a doubled "|" breaks a line; white, its shadow two units down and to the right.
  UiTextStyle text_style;
};

// 0; 22 for a null argument; 16 when the context was first initialised with another scene
// record (the same one only refreshes the derived links).
int shell_context_init(ShellContext* ctx, const ShellSceneRecord* scene);
