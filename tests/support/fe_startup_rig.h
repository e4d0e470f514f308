// The front-end process's records for one start-up run over the synthetic disc's front-end
// folder through the real file service, with the game data the loaded synthetic one: the
// character scene, the transition, the menu music, the pads, the profile and the sound
// system are doubles, the title a screen double. Shared by the run over a recording
// renderer and the run over the Vulkan render core, which bring their own renderer.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"
#include "gfx/world/light_table.h"
#include "host/services/host_context.h"
#include "host/services/tick_thread.h"
#include "tests/support/check_media.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/game_module_double.h"
#include "tests/support/loaded_game_data.h"
#include "ui/movie/movie_surface.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/fe_sound_ops.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/text/loc_text.h"

// The doubles' tables as installed, and what they replaced.
struct FeStartupDoubles {
  const FeServiceOps* old_services = nullptr;
  const FrontScreenOps* old_screens = nullptr;
  const FeSoundOps* old_sound = nullptr;
  const TextureMovieOps* old_movie = nullptr;
};
// Installs the doubles' service, screen and sound tables and the real movie textures.
void fe_startup_doubles_install(FeStartupDoubles* saved);
void fe_startup_doubles_restore(const FeStartupDoubles* saved);

struct FeStartupRig {
  FileServiceRig files{check_media_files()};
  TickThread ticks = {};
  GameModule* module = nullptr;
  ModuleDouble data_module;
  LoadedGameDataService data;
  GameLoop loop = {};
  ModuleServices services = {};
  LocTextSet texts = {};
  WorldLights lights = {};
  int32_t priority = 10;  // the file service's runs take 1..255
  ShellSceneRecord scene = {};
  ShellSoundHolder sound = {};
  ShellCharacterSet characters = {};
  UiPadRecord pads[4] = {};
  uint32_t pad_count = 1;
  ShellContext ctx = {};
  ProfileState* profile = nullptr;
  bool ok = true;

  // Scripted and counted.
  std::vector<std::string> opened;
  uint32_t music_resumed = 0, music_paused = 0, titles = 0, slot_draws = 0;
  uint32_t skip_pad = 99, skip_action = 0;
  uint64_t tick_index = 0;
  UiScreen* title = nullptr;

  // What the run does after each draw (and between the retirement's steps); none by default.
  std::function<void()> settle;
  // The character scene's slot draw after it is counted, and the title's draw in place of
  // the default one; none by default.
  std::function<void(void* slot, DrawContext*, DrawCommandList*, MatrixStack*)> slot_draw;
  std::function<void(DrawContext*, DrawCommandList*)> title_draw;

  // The records over the host and the renderer; the doubles must be installed.
  FeStartupRig(HostContext* host, GameRenderer* renderer, DrawContext* draw);
  ~FeStartupRig();
  FeStartupRig(const FeStartupRig&) = delete;
  FeStartupRig& operator=(const FeStartupRig&) = delete;

  void check(bool v, int line = __builtin_LINE());
  FrontEndProcess* process() { return reinterpret_cast<FrontEndProcess*>(ctx.frontend); }
  // The load's steps until it is no longer busy: its last answer.
  int load();
  // The start's steps until it is no longer busy, then the loop takes the process as its
  // current one: the start's last answer.
  int32_t start();
  // Pad 2 skips the second movie once it shows its fourth picture; no pad skips otherwise.
  void aim_skip();
  // One engine frame of the first state: the update, then the draw with the renderer's
  // frame; the movies' clock moves one 60 Hz frame's ticks.
  uint64_t frame();
};
