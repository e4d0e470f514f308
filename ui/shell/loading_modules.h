// The loading modules: the processes the game loop runs while the next one loads, all
// drawing the same start-up animation (a pulsing "load" image and the language's image)
// from one LoadingProgress record, so that it carries on without a jump from one module
// to the next. The start-up module is the game's first process and queues the boot
// module, whose load entry starts the boot service and whose update starts the front end;
// a lead-in module (menu-bound or race-bound) animates while its page module loads.
// Engine thread only: every slot answers 1 off the owner's thread and changes nothing.
#pragma once

#include <stdint.h>

#include "game/loop/engine_process.h"

struct BootService;
struct DrawCommandList;
struct DrawContext;
struct GameLaunch;
struct GameLoop;
struct MatrixStack;
struct RenderModule;
struct ShellContext;
struct StartupImages;

// The module creation record the game module's start keeps and the lead-in modules copy.
// The launch is the start record; the render module is the one the start opened (the
// launch carries no link to it).
struct LaunchContext {
  GameLaunch* start;
  ShellContext* shell;
  BootService* boot;
  RenderModule* render;
};

// The launch's 28-byte record.
struct LoadingProgress {
  float phase;       // 0..1, wraps once a second
  float fade;        // opacity of both images
  uint32_t language; // 0..3; any other value draws as 0
  float colour[4];   // alpha first; the alpha is replaced by the fade
};
static_assert(sizeof(LoadingProgress) == 28, "the launch's record");

enum : uint32_t {
  LOADING_MENU = 0,
  LOADING_RACE = 1,
  LOADING_MODE_MASK_HIGH = 0x03FFFFFFu,  // the mode word's high half: the key word
  LOADING_MODE_MASK_LOW = 0xFFE20003u,
  LOADING_MODE_BITS_HIGH = 0x80000000u,
  LOADING_MODE_BITS_LOW = 0x00100A14u,
};

struct StartupLoadingModule {
  EngineProcess header;
  const LaunchContext* launch;
  EngineProcess* boot_module;
};

struct BootLoadingModule {
  EngineProcess header;
  const LaunchContext* launch;
  uint8_t leaving;
};

struct LoadingModule {
  EngineProcess header;
  LaunchContext launch;  // the creator's, copied
  uint32_t direction;    // LOADING_MENU or LOADING_RACE
  uint8_t leaving;
};

// What the loading modules call above them: the debug launcher's creator and the page
// module creators. Each answers 1, or 0 with *err. The default table's launcher answers 129
// until the switchboard builds it; its page creators are the page modules'.
struct LoadingNeighbourOps {
  void* context;
  int (*launcher_create)(void* context, const LaunchContext* launch, EngineProcess** out, int* err);
  int (*page_create_menu)(void* context, const LaunchContext* launch, EngineProcess** out, int* err);
  int (*page_create_race)(void* context, const LaunchContext* launch, EngineProcess** out, int* err);
};
const LoadingNeighbourOps* loading_neighbour_ops_default(void);
const LoadingNeighbourOps* loading_neighbour_ops(void);  // the installed table
// Null restores the default; returns the table replaced.
const LoadingNeighbourOps* loading_neighbour_ops_install(const LoadingNeighbourOps* ops);

// The boot module's load entry starts the boot service through this table (the default is
// boot_service_start): 1, or 0 with *error.
struct LoadingBootOps {
  void* context;
  int (*start)(void* context, BootService* boot, SourceJob* job, int32_t* error);
};
const LoadingBootOps* loading_boot_ops_default(void);
// Null restores the default; returns the table replaced.
const LoadingBootOps* loading_boot_ops_install(const LoadingBootOps* ops);

void loading_progress_init(LoadingProgress* progress);
void loading_progress_tick(LoadingProgress* progress);
void loading_progress_fade_in(LoadingProgress* progress);
void loading_progress_fade_out(LoadingProgress* progress);
// The "load" image's half-width for a phase: (cos(2 pi phase) + 1) x 9.
float loading_progress_half_width(float phase);
// false when the image is missing.
bool startup_image_load_selector(const StartupImages* images, int16_t* selector);
bool startup_image_language_selector(const StartupImages* images, uint32_t language, int16_t* selector);
// The two images under their own render state, view and matrix; false on any failure.
bool loading_progress_render(LoadingProgress* progress, DrawContext* draw, DrawCommandList* list,
                             MatrixStack* stack, const StartupImages* images);
// The draw slot of the three kinds over a record that begins with the launch context.
uint64_t loading_progress_draw(const LaunchContext* launch);

// The creators: true, or false with *err (22 links or preconditions, 12 memory, else the
// error of the game data's binding or options).
bool startup_loading_create(EngineProcess** slot, const LaunchContext* launch, int* err);
bool loading_module_create(EngineProcess** slot, const LaunchContext* launch, int* err);
bool loading_module_create_race(EngineProcess** slot, const LaunchContext* launch, int* err);
// The front end into the loop's next slot: the front-end process while the realfe byte is
// set, else the debug launcher.
bool loading_start_frontend(const LaunchContext* launch, int* err);

const EngineProcessOps* startup_loading_ops(void);
const EngineProcessOps* boot_loading_ops(void);
const EngineProcessOps* loading_module_menu_ops(void);
const EngineProcessOps* loading_module_race_ops(void);

uint64_t startup_loading_update(EngineProcess* process);
void boot_loading_load(SourceJob* job);
uint64_t boot_loading_update(EngineProcess* process);
uint64_t boot_loading_quiesce(EngineProcess* process);
uint64_t loading_module_update(EngineProcess* process);
uint64_t loading_module_quiesce(EngineProcess* process);
