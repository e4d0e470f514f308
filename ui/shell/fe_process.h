// FrontEndProcess: the game loop's process while the player is in the menus. It plays the
// start-up movies once per run, then runs the title and the menus over its UiManager, with
// the front-end camera and the two character slots, and hands over to the next process
// through the loop. Engine thread only; every stage word moves forward and a failing step
// keeps its stage so that the next call retries it.
#pragma once

#include <stdint.h>

#include "files/scene_assets.h"
#include "game/loop/engine_process.h"
#include "gfx/renderer/screen_fades.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_resources.h"
#include "ui/shell/fe_camera.h"
#include "ui/shell/front_screen_ops.h"

struct DrawCommandList;
struct DrawContext;
struct DrawSnapshot;
struct MatrixStack;
struct GameStepResult;
struct MoviePlayer;
struct ProfileState;
struct UiManager;
struct UiPadRecord;
struct UiScreen;

struct FeCharacterSlot {
  int32_t load_stage;  // -1 idle, 0..9 loading or shown
  uint32_t player;
  int32_t generation;  // negative: none bound
  uint8_t shown;
};

// One career block as the character scene reads it: the 16 bytes at block offset 8, the
// address of block offset 32 and the 8 bytes at block offset 24.
struct FeCareerEntry {
  uint8_t head[16];
  const uint8_t* selection;
  uint8_t tail[8];
};
static_assert(sizeof(FeCareerEntry) == 32, "a career entry is 32 bytes");

// The pose record the binding carries: the catalogue's word block, the 30 entries over
// three modes of ten riders, and the manager.
struct FeCharacterPose {
  const uint8_t* catalogue_words;  // catalogue link + 24
  uint32_t entry_count;            // 30
  const FeCareerEntry* entries;
  uint32_t modes;   // 3
  uint32_t blocks;  // 30
  UiManager* ui;
};

// The record the UI input pass reads the pads through.
struct FeInputBinding {
  UiPadRecord* pads;
  const uint32_t* pad_count;
  uint64_t reserved[2];
};

struct FrontEndProcess {
  EngineProcess header;  // first: the loop holds the process by its header
  ShellContext* ctx;
  // The group whose address is the destroy hooks' user data.
  struct {
    int (*hooks[3])(void* user, UiScreen* screen);  // backdrop, transition, title
  } screen_hooks;
  ModuleFade fade;
  // The extra frames above 60 Hz.
  DrawSnapshot* snapshot;
  uint64_t snapshot_row;
  uint64_t last_extra_tick;
  uint32_t snapshot_rate;
  uint8_t next_pending;
  FeCamera camera;
  FeCharacterSlot characters[2];
  // The character scenes' record the rider screens reach the two 3D riders through; null
  // until the scene attach sets it.
  void* rider_stage;
  uint32_t charscene_bound;
  uint32_t assets_open;
  uint32_t close_stage;  // 0..5
  uint32_t effects_bound;
  uint32_t ui_bound;
  uint32_t hold;  // updates left before the next movie may open
  MoviePlayer* movie;
  uint8_t movie_skippable;
  uint32_t movie_phase;  // 0..4
  const char* movie_path;
  SceneAssetTable assets;
  void* effect_set;  // the effect texture set record while bound
  UiLayoutLoader resources;  // the front-end UI resource set, "data/ui/fe"
  FeCareerEntry career_entries[30];
  FeCharacterPose pose;
  FeCharacterBinding binding;
  UiManager* ui;
  FeInputBinding* input;
  void* sound_binding;
  void* transition;
  UiScreen* transition_screen;
  UiScreen* backdrop;
  UiScreen* title;
  UiScreen* lodge;
  uint32_t start_stage;  // 0..7
  uint32_t start_count;  // the player reset's three steps
  uint32_t retire_stage;  // 0..7, shared by stop and retire
  uint32_t ui_close_stage;  // 0..6
  uint32_t load_phase;  // 0..10
  int32_t load_error, start_error, update_error, stop_error, retire_error;
  uint32_t load_cancelled;
  uint32_t sound_started;
  uint32_t lights_loaded;
  uint32_t lights_ready;
  uint32_t character_set_bound;
  uint32_t animations_loaded;
  uint32_t loader_begun;
  // The switchboard's slots, one per screen kind (the title and the lodge keep their own),
  // and the options flow's return marker and flag.
  UiScreen* screens[FE_SCREEN_KINDS];
  UiScreen* options;
  uint32_t return_marker;
  uint32_t return_flag;
  // The identity of the last screen traced as running on the top of the stack, plus one
  // (0: none yet), so that the trace names each screen the player reaches once.
  uint64_t traced_screen;
};

// The movies, by bit of the shell's movie bits.
extern const char kFeMovieFirst[];   // "data\movies\qvbig.mad"
extern const char kFeMovieSecond[];  // "data\movies\thx.mad"
extern const char kFeMovieIntro[];   // "data\movies\intro.mad"
extern const char kFeMovieIntroDj[]; // "data\movies\intro_dj.mad"

// The services below the shell that the process calls: the movie and music players, the
// pads, the game data's options word, the renderer's drain, the character set and the
// world lights. The default table holds their own functions over the context's links.
struct FeServiceOps {
  void* context;
  int (*movie_create)(void* context, MoviePlayer** slot, ShellContext* ctx);
  int (*movie_open)(void* context, MoviePlayer* player, ShellContext* ctx, const char* path);
  int (*movie_update)(void* context, MoviePlayer* player, int32_t* finished);
  // 1 when the player is released (slot cleared), 0 while not; *error its failure.
  int (*movie_release)(void* context, MoviePlayer** slot, int32_t* error);
  int32_t (*movie_finished)(void* context, const MoviePlayer* player);
  int (*music_set_paused)(void* context, MusicPlayer* music, int paused);
  // 1 with *connected and *active for the pad's action; 0 when the test fails.
  int (*pad_action)(void* context, const UiPadRecord* pad, uint32_t action, uint32_t* connected, uint32_t* active);
  // The first GameOptions word through the game data: 0, or its error.
  int (*options_word)(void* context, ShellContext* ctx, uint32_t* word);
  // 1 when drained.
  int (*renderer_drain)(void* context, ShellContext* ctx);
  // 0, or the set's error (5 without one).
  int (*characters_unload)(void* context, ShellContext* ctx);
  int (*characters_release)(void* context, ShellContext* ctx);
  // 1 when the light table was unloaded.
  int (*lights_unload)(void* context, ShellContext* ctx);
  // The load entry's steps below the shell: the profile with its career blocks, the
  // front-end texts, the UI resource set, the character animations, the world lights and
  // the call on the renderer's owner thread. 0, or the error (16 while busy).
  int (*profile_refresh)(void* context, ShellContext* ctx);
  int (*texts_load)(void* context, ShellContext* ctx);
  // 1 loaded; 0 with the loader's state and error.
  int (*resources_open)(void* context, FrontEndProcess* process, uint32_t* state, int32_t* error);
  // The resource set's unload and its step-by-step destroy: 1 done, 0 not yet.
  int (*resources_unload)(void* context, FrontEndProcess* process);
  int (*resources_destroy)(void* context, FrontEndProcess* process);
  int (*characters_load)(void* context, ShellContext* ctx);
  // 1 when the light table was loaded.
  int (*lights_load)(void* context, ShellContext* ctx);
  // The refresh rate of the active preferences' display: 0, or the error.
  int (*display_rate)(void* context, ShellContext* ctx, uint32_t* rate);
  // The tick index at the rate and the next tick's deadline (monotonic ns): 0, or the error.
  int (*tick_at_rate)(void* context, uint32_t rate, uint64_t* index, uint64_t* deadline);
  // The profile through the game data: 0, or the error.
  int (*profile_get)(void* context, ShellContext* ctx, ProfileState** profile);
  // 1 when fn ran, with *status its result.
  int (*run_on_owner)(void* context, ShellContext* ctx, void (*fn)(void* data), void* data, int32_t* status);
};
const FeServiceOps* fe_service_ops_default(void);
const FeServiceOps* fe_service_ops_install(const FeServiceOps* ops);  // null restores the default

const EngineProcessOps* fe_process_ops(void);
// 1 when the process is a front-end process (its ops are the front-end table).
int fe_process_is(const EngineProcess* process);

int fe_process_alloc(FrontEndProcess** slot, ShellContext* ctx, int* err);
int fe_process_init(FrontEndProcess** slot, ShellContext* ctx, int* err);
// 1 with the process in the loop's next slot, or 0 with *err.
int fe_process_create(ShellContext* ctx, int play, int* err);
// The load entry (the process's SourceJob): phases 0..10, the result in the status word.
void fe_process_load(SourceJob* job);
// The status word's value once the entry returns: 0 done, 16 again later, else the error.
int fe_process_load_step(FrontEndProcess* process);

// The title screen ("06title") with the menu memory cursor of ScreenId 0: 0; 1 refused (a
// title in the slot that is not linked, no sound holder, movie bits or counters, no menu
// memory entry 0, or a failed creation); 2 without memory. The open pushes it as the next
// screen.
int fe_title_create(FrontEndProcess* process, void* ui_data, UiScreen** out);
int fe_title_open(FrontEndProcess* process, void* ui_data);

int fe_effect_textures_open(FrontEndProcess* process, int* err);
// 0 when closed, 16 while another owner is pending.
int fe_effect_textures_close(FrontEndProcess* process);

int fe_startup_movie_step(FrontEndProcess* process);
int fe_movie_skip_input(ShellContext* ctx, int32_t* skipped);
int fe_menu_music_pause(ShellContext* ctx, int paused);

uint64_t fe_process_update(EngineProcess* process);
uint64_t fe_process_quiesce(EngineProcess* process);
int32_t fe_process_start(EngineProcess* process);
uint64_t fe_process_stop(EngineProcess* process);
// 1 when the close has run all its stages, else 0 with *err.
int fe_process_close(FrontEndProcess* process, int* err);
uint64_t fe_process_free(EngineProcess* process);
// Module retirement: error low, freed at bit 40.
uint64_t fe_process_retire(FrontEndProcess* process);
// The camera and the shown character slots under a pushed view (the second slot only when
// the first left no sticky error); extra 1 for a replayed frame. 0, 16 without a view
// scope, 22 for missing links, else the error.
int fe_scene_draw(FrontEndProcess* process, DrawContext* draw, DrawCommandList* list, MatrixStack* stack,
                  int32_t extra);
// The menus' frame: the UI drawn (and above 60 Hz captured into the held snapshot), then
// the renderer's frame. 0, or the error.
int fe_menu_frame_draw(FrontEndProcess* process, DrawContext* draw, DrawCommandList* list, MatrixStack* stack);
// The draw and capture slots.
uint64_t fe_first_state_draw(EngineProcess* process);
int32_t fe_process_capture(EngineProcess* process, uint64_t* deadline, int32_t* produced);

// The character slots: the per-update step, the binding over the career blocks, the
// restart of both slots after a profile load and one slot's pose (22 for a slot above 1).
int fe_character_pose(FrontEndProcess* process);
int fe_character_bind(FrontEndProcess* process);
int fe_character_preview(FrontEndProcess* process);
int fe_character_slot_pose(FrontEndProcess* process, uint32_t slot, const void* pose);

// The first-state failure lines dropped past their cap (32 of each kind); the count line
// is printed when a process is freed.
uint64_t fe_failure_lines_suppressed(void);
