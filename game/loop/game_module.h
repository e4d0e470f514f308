// GameModule: the one object that holds the game's long-lived state between processes.
//
// It keeps the module mutex and the links to the engine services, the script host, the
// event mode, the game random generator, the world and career defaults, the gameplay
// process while one exists, the console clock anchor and the front end's map graphics.
// Exactly one module is current; game code of every subsystem finds it through
// game_module_current_get. Everything runs on the engine thread, except the script-host
// link, which the boot service's worker job also reaches and which the mutex guards.
//
// The module reaches the subsystems above it through the neighbour tables of its loop.
#pragma once

#include <stdint.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/career_progress.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_random.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/game_module_retire_hooks.h"
#include "game/loop/module_results.h"
#include "game/world/types/avalanche_types.h"
#include "game/world/types/course_path_types.h"
#include "game/world/types/rider_tuning.h"
#include "game/world/types/world_job_types.h"
#include "game/world/types/world_types.h"
#include "host/platform/sync.h"

struct BootService;
struct ConsoleSettings;
struct EngineBridgeHost;
struct GameLaunch;
struct HiddenSplineSet;
struct RendererContext;

// The engine bridge's start-up record, which embeds the game loop.
struct GameBridgeRecord {
  EngineBridgeHost* host;  // the engine services and the EngineBridge
  GameLoop loop;
  uint32_t title_open;
  uint32_t game_begun;
  uint32_t closed;
};

// The renderer side the launch works with.
struct GameRenderRecord {
  HostContext* owner;
  RendererContext* context;
  GameRenderer* renderer;  // while set, the launch stays
};

// The engine host's record connecting the services.
struct ModuleLinks {
  ModuleServices services;  // first: the part the boot service and the screens share
  HostContext* host;        // the service host
  GameLoop* loop;
  EngineProcess* frontend_a;     // frontend-type processes, closed through the frontend close
  EngineProcess* frontend_b;
  EngineProcess* owned_process;  // a process of the links, closed through its destroy slot
  const void* light_table;
  const uint8_t* save_key;
  uint64_t save_key_length;
  AudioServices* sound_system;
  BootService* boot;
  void* other_services[3];
  const void* frontend_holder;  // the save key holder the frontend part was prepared for
};

struct CourseLoadParameters {
  uint32_t words[3];
};

enum : uint32_t {
  GAME_MODULE_DEFAULT_TABLES_SIZE = 7416,
  GAME_MODULE_EVENT_DEFAULTS_SIZE = 1220,
  GAME_MODULE_CAREER_DEFAULTS_SIZE = 6144,
  GAME_MODULE_EFFECT_TABLE_SIZE = 3344,
  GAME_MODULE_WORLD_PARAMETERS_SIZE = 160,
  GAME_MODULE_RENDER_RECORD_SIZE = 128,
  GAME_MODULE_AVALANCHE_SIZE = (uint32_t)sizeof(AvalancheSystem),  // the avalanche system's bytes
  GAME_MODULE_RECORD_SIZE = 256,
  GAME_MODULE_HUD_TUNING_SIZE = 2048,
  GAME_MODULE_CAMERA_RECORD_SIZE = 1824,  // the scene's camera tuning record
  GAME_MODULE_SINE_ENTRIES = 640,
  GAME_MODULE_MODE_ENTRIES = 8,
  GAME_MODULE_MODES = 13,
};

// The waving meshes' settings, read by the actors' slot job.
struct WaveSettings {
  uint32_t animate;
  uint32_t draw;
  uint32_t parity_toggle;
  float wind_minimum;
  float wind_maximum;
  float wind_amplitude[3];  // by course wind class
  float amplitude_scale;
  uint8_t course_wind_class[23];  // by course id, from the course data; 0 until set
};
void wave_settings_init(WaveSettings* settings);

// The 4x4 Catmull-Rom basis for chain curves: column k holds control point k's weights
// for the powers t^3, t^2, t and 1, in that order.
struct CurveBasis {
  alignas(16) float columns[4][4];
};
void catmull_rom_basis_init(CurveBasis* basis);

// The course's score targets: the next goal-row score and the next completed-events count
// of each of the three peaks, set up with the course's events.
enum : uint32_t { SCORE_TARGET_PEAKS = 3 };
struct ScoreTargets {
  int32_t first;   // 0 once cleared
  int32_t second;  // -1 once cleared
  int32_t scores[SCORE_TARGET_PEAKS];
  int32_t events[SCORE_TARGET_PEAKS];
};

// The course tables of the module's game tables: the world name of each course id 0..21
// (the course's folder under "data/worlds/"; id 22 has none) and the 50 event-name records
// the course's event slots are resolved by. A valid world name has 1 to 15 characters and
// no '/', backslash or '|'.
enum : uint32_t { GAME_COURSE_WORLDS = 22, GAME_COURSE_NAME_BYTES = 16, GAME_EVENT_NAMES = 50 };
struct GameCourseTables {
  char world_names[GAME_COURSE_WORLDS][GAME_COURSE_NAME_BYTES];
  char event_names[GAME_EVENT_NAMES][GAME_COURSE_NAME_BYTES];
};
// The shipped names: "course00".."course21" and "event00".."event49".
void game_course_tables_defaults(GameCourseTables* tables);

// What the session watchers read of the module's tuning: the computer riders' two pace
// values, the alert levels' slope blend (fraction of the angle difference taken per frame)
// and slope threshold (degrees), and the course tracker's query half extents. Zero until
// the module's tuning sets them.
struct GameWatchSettings {
  float pace[2];
  float slope_blend;
  float slope_threshold;
  float tracker_half_extents[4];
};

enum : uint32_t {
  GAME_MODULE_COURSES = 23,
  GAME_MODULE_DISPLAY_NAME_BYTES = 32,
  GAME_MODULE_MIX_DEPTH = 7,
  GAME_MODULE_MIX_STATES = 13,
  GAME_MODULE_MONSTER_TRICKS = 8,
  GAME_MODULE_MONSTER_TEXT_BYTES = 100
};

struct GameModule {
  uint8_t state;
  // Busy words: any of them blocks unregister and destroy.
  void* busy;
  uint8_t script_claimed;
  int32_t busy_counts[3];  // [0] game data users, [1] event mode users
  ScriptHost* script_host;
  PlatformMutex mutex;  // guards the script-host members
  ScriptHost* pending_host;
  ModuleLinks* links;
  GameBridgeRecord* bridge;
  GameLaunch* launch;
  HostContext* host;
  union {
    uint8_t bytes[84];
    void* in_use[3];  // these block destroy while set
  } reserved;
  CourseLoadParameters course_load[2];
  uint8_t default_tables[GAME_MODULE_DEFAULT_TABLES_SIZE];
  GameCourseTables course_tables;
  EngineProcess* gameplay_process;
  GameplayContext* gameplay_context;
  GameplayContext* presentation;
  // Sub-objects of other subsystems, set up at creation.
  alignas(16) uint8_t world_holder[GAME_MODULE_RECORD_SIZE];
  alignas(16) uint8_t course_record[GAME_MODULE_RECORD_SIZE];
  CurveBasis curve_basis;
  WaveSettings waves;
  alignas(16) uint8_t world_render_settings[GAME_MODULE_RECORD_SIZE];
  EventMode* event_mode;
  GameRandom random;
  alignas(16) uint8_t effect_table[GAME_MODULE_EFFECT_TABLE_SIZE];
  alignas(16) uint8_t world_parameters[GAME_MODULE_WORLD_PARAMETERS_SIZE];
  alignas(16) uint8_t avalanche[GAME_MODULE_AVALANCHE_SIZE];
  float sine[GAME_MODULE_SINE_ENTRIES];  // the world defaults: entry i + 128 is the cosine of i
  // Every rider constant and shared rider table; its sine table is a copy of sine.
  RiderTuning tuning;
  // The avalanche and environment world jobs' colour and vertex tables, and the idle job's
  // marker (its buffer while the job is open).
  JobColourRecord job_colour;
  JobVertexTables job_vertices;
  void* idle_marker;
  alignas(16) uint8_t hud_radar[GAME_MODULE_RECORD_SIZE];
  // The HUD's shared tuning record (overlays), filled right after the radar.
  alignas(16) uint8_t hud_tuning[GAME_MODULE_HUD_TUNING_SIZE];
  CareerNotices notices;
  alignas(16) uint8_t camera_record[GAME_MODULE_CAMERA_RECORD_SIZE];
  alignas(16) uint8_t render_record[GAME_MODULE_RENDER_RECORD_SIZE];
  int32_t course_id;
  // The event being played: its category (0..6), then its session and event bytes. The
  // HUD reads them as the event's mode class, its event category (0..2) and its HUD kind
  // index (0..13).
  uint8_t category;
  uint8_t session;
  uint8_t event;
  // Set, the state machine does not wait for lost controllers.
  uint8_t controller_override;
  // Raised when a course switch sets course_id; the course a peak screen chose; the
  // events of the current course.
  uint8_t course_changed;
  int32_t target_course;
  uint32_t event_count;
  // The mode stack: entry 0 is the base, depth is the index of the top entry. The current
  // flags word always equals the flag word of the top entry's mode.
  uint32_t modes[GAME_MODULE_MODE_ENTRIES];
  uint32_t mode_depth;
  uint32_t mode_flags[GAME_MODULE_MODES];
  uint32_t flags;
  // The HUD's flag record, which the gameplay bound to the module links as its own: bit 0
  // suspends the HUD update after the skip prompt (the transport frame), bit 2 is held by
  // the state-1 frame, bit 3 shows no skip prompt (the state-13 entry), bit 4 is held by
  // the results. The HUD also reads the opponent byte and the event time limit switched
  // off; nothing sets those two yet.
  GameplayHudFlags hud_flags;
  uint8_t opponent;
  uint8_t time_limit_off;
  // The collectibles each course row 0..22 holds, for the HUD's item count; the table is
  // present once its set word is non-zero.
  struct {
    uint32_t set;
    int8_t totals[23];
  } item_totals;
  // A one-byte empty name for rider and sound code that needs a non-null one; made on
  // first use (game_module_empty_text_ensure) and freed with the module.
  char* empty_text;
  // What the results overlay shows for an event without a run results screen.
  uint32_t results_selection;
  // The console clock anchor being built and the one in use.
  ConsoleClockAnchor* clock_building;
  ConsoleClockAnchor* clock;
  const ConsoleSettings* clock_settings;
  uint32_t clock_users;
  uint32_t clock_busy;
  MapGraphics* map_building;
  MapGraphics* map;
  // The course's switched-off splines (an actor of its own), made on first use.
  HiddenSplineSet* hidden_splines;
  uint8_t created;
  uint8_t registered;
  // Set when retirement begins: the module lends its script host to nobody from then on,
  // although it stays registered until the last retirement step.
  uint8_t retiring;
  uint8_t open;
  uint8_t start_complete;  // mirrors the start record, for the boot service
  float one;
  float five;
  // The game ticks the course streaming paces itself by, the stream pacers holding a
  // borrow of them, and the course paths (busy while attaching, borrowed by the course
  // world while bound).
  uint32_t tick_counter;
  uint64_t stream_pacer_borrows;  // full at UINT64_MAX
  CoursePathSet paths;
  // The event's mode and sub-mode bytes: a kind-14 record of event slots 17..21 applies
  // by the variant they pick.
  uint8_t path_event_mode;
  uint8_t path_event_sub_mode;
  ScoreTargets score_targets;
  // The race session's riders by selection slot and back (six entries each), linked as
  // each rider joins.
  uint32_t player_map[2][6];
  // Set while the module takes no riders' input bindings.
  uint32_t bindings_refused;
  GameWatchSettings watch_settings;
  ModuleEventResults event_results;
  // The engine state's sky switches: the sky is drawn unless switched off, and the
  // sky-off flag suppresses it without an error. Zero at creation: the sky is on.
  uint8_t sky_switched_off;
  uint8_t sky_off;
  // Both set by the gameplay activation once its course is live.
  uint32_t gameplay_activated[2];
  // Called back when the module retires (the sound device registers here).
  GameModuleRetireHooks retire_hooks;
  // The difficulty of each course 0..22 (0..2), as the event set-up leaves it.
  uint32_t course_difficulty[GAME_MODULE_COURSES];
  // The scene's effect buckets (scene/effects), made when the course load opens them.
  void* effect_buckets;
  // The game's input map set (an InputMapSet) the manual camera borrows its pad from;
  // null while none is linked.
  void* input_maps;
  // The front end's race choices: the second setup byte, the peak map's selection and mode
  // word, and the course the debug launcher picked with whether it came from its list.
  uint8_t setup_second;
  uint32_t peak_selection[2];
  uint32_t peak_mode;
  int32_t launcher_track;
  uint8_t track_from_list;
  // What the loading pages show of the event (its type and mode are category and session):
  // the rotating hint's counter (0..14, advanced by each hints page), and for each course
  // its peak (0..2) and its display name (8-bit, ending at a zero byte).
  uint8_t hint_counter;
  uint32_t course_peak[GAME_MODULE_COURSES];
  char course_display_names[GAME_MODULE_COURSES][GAME_MODULE_DISPLAY_NAME_BYTES];
  // A course script's full-screen movie (the scene's GameMovie), null until one is made.
  void* movie;
  // The game's sound mix stack: the pushed mix states (0..12) at 1..7 over the base entry,
  // the depth, the mix value of each state and the value in force.
  uint32_t mix_states[GAME_MODULE_MIX_DEPTH + 1];
  uint32_t mix_depth;
  float mix_values[GAME_MODULE_MIX_STATES];
  float mix_current;
  // The music byte of each course, which picks the level music's theme (signed; nothing
  // fills it yet, so every course reads 0).
  int32_t course_music[GAME_MODULE_COURSES];
  // The two texts of each monster trick the career statistics show: its name and the line
  // shown once its goal is met (8-bit, ending at a zero byte within the width; nothing
  // fills them yet, so they read empty).
  char monster_trick_names[GAME_MODULE_MONSTER_TRICKS][GAME_MODULE_MONSTER_TEXT_BYTES];
  char monster_trick_texts[GAME_MODULE_MONSTER_TRICKS][GAME_MODULE_MONSTER_TEXT_BYTES];
  // What the race's sounds read of the session: its stage (0..2; 3 or more is not a
  // session the sounds know), how it is played (4: no start gate sounds; 5 and 6 keep the
  // music at the results) and the event mode byte (4 and 5 have a closing line).
  uint8_t session_stage;
  uint8_t play_kind;
  uint8_t event_mode_kind;
  // The phase of the race the announcer reads: 4 and 5 the finish's winner lines, 6..11 the
  // closing phases in which the trigger lines say nothing (nothing sets it yet: 0).
  uint8_t phase;
  // Each course's object sound word: 0 mutes object sound 102; 8 widens the range of sound
  // 201 and lowers its volume (nothing fills it yet, so every course reads 0).
  int32_t course_sound_flags[GAME_MODULE_COURSES];
  // Event result codes in 22 rows of 4 and the music index of each, which the course
  // script's result sequence searches (game data fills them; zero until then).
  int32_t result_codes[22][4];
  int16_t result_music[88];
};

// Engine thread. 22 for a missing argument or a launch that is not ready, 1 off the owner
// thread, 16 when something is already linked or the loop has processes, 22 when the
// links point to another loop or the loop has another host; else the first failing set-up.
int game_module_create(GameModule* module, ModuleLinks* links, GameBridgeRecord* bridge, GameLaunch* launch,
                       HostContext* host);
int game_module_register(GameModule* module);
GameModule* game_module_current_get(void);
// The 16-byte world name of a course id, null for an id without one (22 and above).
const char* game_module_world_name(const GameModule* module, uint32_t course_id);
int game_module_open(GameModule* module);
int game_module_unregister(GameModule* module);
// A module that was never created (or was taken apart by a refused start) answers 0.
int game_module_destroy(GameModule* module);
// Takes a created module that never became current apart again: unlinks it from the
// links and the launch and frees what creation took.
void game_module_uncreate(GameModule* module);

int game_module_step_rate_get(const GameModule* module, int32_t* out);
int game_module_step_seconds_get(const GameModule* module, float* out);

// The script-host link, under the module mutex (any thread).
int game_module_script_host_attach(GameModule* module, ScriptHost* host);
int game_module_script_host_claim(GameModule* module, ScriptHost* host);
int game_module_script_host_detach(GameModule* module, ScriptHost* host);
int game_module_script_player_get(GameModule* module, int32_t* out);
bool gameplay_script_step_active(const GameplayScriptWords* words);

int game_module_clock_open(GameModule* module, const ConsoleSettings* settings);
int game_module_clock_close(GameModule* module);
int game_module_event_mode_reset(GameModule* module);
int game_module_event_mode_retire(GameModule* module);
int game_module_map_graphics_open(GameModule* module, FileService* files, DrawContext* draw,
                                  const LocationTable* locations, const int32_t* read_priority);
int game_module_map_graphics_close(GameModule* module);

// The module's neighbours: those of its loop.
const GameNeighbours* game_module_neighbours(const GameModule* module);

// The fonts and text tables of the links.
int module_fonts_open(ModuleLinks* links, int* out);
int module_texts_prepare(ModuleLinks* links, int* out);
int module_texts_load(ModuleLinks* links, uint32_t group, int* out);
// 16 (the set kept) while the gameplay UI exists or the set cannot be unloaded yet.
int module_fonts_close(ModuleLinks* links, int* out);
