// FrontEndModule: the debug launcher as a game loop process. It stands in for the menus
// after the title's choice code 1: one page drawn with the debug font over a trail of dots,
// from which a race is set up directly or the real front end is started again. Its load
// entry opens the debug font and textures, builds the track list from the course world
// database and runs the set-up on the engine thread. Engine thread only: every slot answers
// 1 off the owner's thread.
#pragma once

#include <stdint.h>

#include "files/asset_file.h"
#include "files/font_set.h"
#include "game/loop/engine_process.h"
#include "gfx/font/font.h"
#include "gfx/image/shpx.h"
#include "gfx/renderer/screen_fades.h"
#include "ui/shell/debug_launcher.h"
#include "ui/shell/loading_modules.h"

struct GameModule;
struct MountedArchive;
struct UiPadRecord;

// One update's reading of pad 0: the confirm action and the direction value (-1 none).
typedef void (*LauncherPadRead)(const UiPadRecord* pad, uint32_t* confirm, float* direction);
void launcher_pad_read(const UiPadRecord* pad, uint32_t* confirm, float* direction);

enum : uint32_t {
  LAUNCHER_PICTURES_MAX = 16,
  LAUNCHER_STAGE_READY = 4,
  LAUNCHER_SETUP_DONE = 12,
};

struct LauncherResources {
  FontSet fonts;
  TextStyle style;
  AssetFile file;  // the image being read
  ShpxDirectory directory;
  TextureCreateReport texture;
  int32_t dot;   // -1 none
  int32_t menu;  // -1 none
  int32_t pictures[LAUNCHER_PICTURES_MAX];
  uint32_t picture_count;
  uint32_t stage;  // 1..4
  uint32_t in_use;
  int32_t error;
};

struct FrontEndModule {
  EngineProcess header;  // first: the loop holds the process by its header
  LaunchContext launch;
  LauncherResources resources;
  MountedArchive* archive;
  AssetFile world_file;
  int32_t world_error;
  LauncherTrackList tracks;
  LauncherDots dots;
  LauncherMenu menu;
  LauncherEventOps events;  // the event selection, over the game data unless replaced
  LauncherPadRead pad_read;  // launcher_pad_read unless replaced
  LauncherSettingOps settings;  // over the game data and the front end's sound table
  int32_t* board_word;          // the game data's, taken by the set-up
  uint32_t stage;       // 1..4, 4 ready
  uint32_t setup_step;  // 0..12
  int32_t error;
  ModuleFade fade;
  uint32_t started;
  uint8_t stopped;
};

// True, or false with *err: 22 for a filled slot or missing links (the module with its loop,
// host, render module with its renderer and draw context), 1 off the owner thread, 12
// without memory.
bool fe_module_create(EngineProcess** slot, const LaunchContext* launch, int* err);
bool fe_module_is(const EngineProcess* process, const ShellContext* shell);
const EngineProcessOps* fe_module_ops(void);

// The load entry (SourceWorker): the launcher's init, its failure in the status word.
void fe_module_load(SourceJob* job);
int launcher_init(FrontEndModule* module);

// The course table the track list is built against: the module's course names, course
// words 0 (the game data holds no course words yet).
void launcher_courses_of(const GameModule* module, LauncherCourse out[LAUNCHER_COURSES]);
// Mounts "data/worlds/bam.big" when it exists, reads "|data/worlds/bam.xdb" leniently into
// the track list and unmounts again: 0, or the latched error.
int launcher_world_open(FrontEndModule* module);
// One image file into textures: missing allowed gives 0 for a file that is not there; a
// list takes every image (up to the picture maximum), else the first one into *selector.
int launcher_image_load(FrontEndModule* module, const char* path, bool missing_allowed, bool as_list,
                        int32_t* selector);
// Steps 0..12 on the engine thread, each resumed after a failure, which is latched.
int launcher_setup(FrontEndModule* module);
// The track the set-up starts on: the first selectable entry; a list with none selectable is
// treated as no list (false), so that nothing is read past the entries.
bool launcher_setup_track(const LauncherTrackList* list, int32_t* entry);

uint64_t fe_module_update(EngineProcess* process);
uint64_t fe_module_draw(EngineProcess* process);
int32_t fe_module_start(EngineProcess* process);
uint64_t fe_module_quiesce(EngineProcess* process);
uint64_t fe_module_stop(EngineProcess* process);
uint64_t fe_module_free(EngineProcess* process);
