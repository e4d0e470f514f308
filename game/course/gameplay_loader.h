// The gameplay loader: takes a new gameplay context to a playable course in seven phases
// on the source worker (course load, players set-up, players load, effect buckets and menu
// skin, presentation open, presentation staged load, done), activates it on the engine
// thread, and takes everything down again in reverse through the resumable module retire,
// which never blocks a frame: every call advances as far as it can or returns the code
// of the step that cannot go on yet.
//
// What lies outside the course library (the scene's buckets and crowds, the menu skin, the
// presentation, the sound system, the riders, the replays, the renderer) is reached through
// GameplayLoadOps; its unbuilt entries answer 129.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "game/course/course_types.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "host/common/results.h"

struct GameplayModule;
struct GameplayModuleNeighbours;
struct GameplayLoader;

enum : uint32_t {
  GAMEPLAY_LOADER_LINKS = 9,
  GAMEPLAY_PHASE_DONE = 7,
  GAMEPLAY_RETIRE_DONE = 23,
  GAMEPLAY_ACTIVATION_LAST = 11,
  GAMEPLAY_SESSION_BUSY_FIELDS = 19,
  GAMEPLAY_RETIRE_RIDERS = 13,  // two rider slots, ten handles, the replay rider
  GAMEPLAY_PENDING_NORMAL = 10,
  GAMEPLAY_PENDING_REPLAY = 16,
  GAMEPLAY_INITIAL_PHASE_READY = 4,
};

// The link block copied at begin, in this order.
struct GameplayLoaderLinks {
  GameplayContext* context;
  void* script_resources;
  void* sound_system;
  void* sound_service;
  void* game_data;
  void* session_state;
  void* profile_state;
  void* anim_slots;
  void* sound_slots;
};
static_assert(sizeof(GameplayLoaderLinks) == GAMEPLAY_LOADER_LINKS * sizeof(void*), "nine link words");

// The presentation part of the loader: the presentation record, the course load record it
// reads, and the presentation's initial-phase field.
struct GameplayLoaderPresentation {
  PresentationRecord record;
  CourseLoadRecord load;
  uint32_t initial_phase;
};

// The activation block: stage 0..11, the cancel mark and the recorded script host and
// sound system.
struct GameplayActivation {
  uint32_t stage;
  uint32_t cancelled;
  int32_t error;
  int32_t error2;
  void* script_host;
  void* sound_system;
  uint32_t leaf_retiring;   // stage 8 began and has not finished
  uint32_t sound_starting;  // stage 10 began and has not finished
};

// The outside words the step context takes at phase 2.
struct GameplayStepSources {
  void* player_world;
  void* draw_context;
  void* settings;
  void* settings_sub;
  void* course_paths;
  void* event_setup;
  void* event_fixed;
  void* roster_a;
  void* roster_b;
  void* engine_state;
  void* world_params;
  void* surfaces;
  void* script_instance;
  uintptr_t* cells;  // four consecutive 32-bit cells of the game module
};

// The loader. The course-load part (the link the module start reads, the load state, the
// course and the players load) comes first, as the course load machine keeps it.
struct GameplayLoader {
  CourseLoader load;
  void* parked_caches;       // the emitter set the course close handed to the sound world
  uint32_t sound_return_owed;
  uint32_t retire_state;     // 0..23
  uint32_t retire_substate;  // 0..8
  uint32_t merge_pending;
  uint32_t prefix_stage;
  uint32_t slot_cursor;
  uint32_t done_flags;  // bit 0 crowd actors released, bit 1 3d crowd, bit 2 effect groups
  uint32_t rider_cursor;  // the next rider of the retire order
  uint8_t identity_copy[16 + 12];
  GameplayLoaderPresentation presentation;
  GameplayLoaderLinks links;
  RiderStepContext step_context;
  void* roster;
  void* module_link_a;
  int32_t* module_link_b;
  uint32_t phase;  // 0 idle, 1..7
  uint32_t cancelled;
  int32_t step_error;
  int32_t step_error2;
  GameplayActivation activation;
};

// What the module's creator hands to begin.
struct GameplayLoaderBegin {
  GameplayContext* context;
  void* world_holder;
  void* region_record;
  const GameplayLoaderLinks* links;
  void* roster;
  void* module_link_a;
  int32_t* module_link_b;
  const void* identity_a;  // 16 bytes
  const void* identity_b;  // 12 bytes
};

// The checks of records outside the loader: 0 or the refusal code.
enum GameplayCheck : uint32_t {
  GAMEPLAY_CHECK_BEGIN_LINKS = 0,  // services, roster, sound pair, module links, script host
  GAMEPLAY_CHECK_ATTACH,           // load entry, worker, engine thread, worker idle
  GAMEPLAY_CHECK_STARTING,         // the module is starting (a job may run)
  GAMEPLAY_CHECK_PHASE2,           // the profile and session states, event set-up, roster
  GAMEPLAY_CHECK_READY_WORDS,      // presentation link, second pending field, current context
  GAMEPLAY_CHECK_JOB_RUNNING,      // 16 while the worker runs the job (or is not the loading one)
  GAMEPLAY_CHECK_DETACH,           // engine thread and services
  GAMEPLAY_CHECK_ACTIVATION_HANDOVER,  // stage 0's checks: 129 or 120 as they fail
  GAMEPLAY_CHECK_ACTIVATION_CALL,  // every activation call: presentation gone or cancelled
  GAMEPLAY_CHECK_RETIRE_CALL,      // module, services, host, files, threads
  GAMEPLAY_CHECK_RETIRE_MERGE,     // 16 while the buckets merge
  GAMEPLAY_CHECK_RETIRE_IDLE,      // state 0: restores, busy, transition, overlay, sound, UI
  GAMEPLAY_CHECK_COUNT,
};

// The neighbour calls, by the step that makes them.
enum GameplayCall : uint32_t {
  // the load
  GC_EFFECT_BUCKETS_OPEN = 0,
  GC_EFFECT_BUCKETS_ATTACH,
  GC_MENU_SKIN_OPEN,  // resumable
  GC_PRESENTATION_OPEN,
  GC_PRESENTATION_LOAD_STEP,  // resumable
  // the activation, stages 1..11
  GC_ACT_FRONT_END_UNLOAD,
  GC_ACT_SESSION_SCREEN_CLOSE,
  GC_ACT_LOADING_TEXT_LOAD,
  GC_ACT_HOST_HOLD_CLEAR,
  GC_ACT_RENDER_HOLD_CLEAR,
  GC_ACT_TEXTURE_MARKS_COMMIT,
  GC_ACT_SILENCE_LOOPS,
  GC_ACT_LEAF_RETIRE,   // resumable
  GC_ACT_LEAF_CLEAR,
  GC_ACT_SOUND_START,   // resumable
  GC_ACT_GO_LIVE,
  GC_ACT_SOUND_START_CANCEL,  // resumable
  // the course close
  GC_SURFACE_SET_CLOSE,
  GC_SKY_CLOSE,
  GC_FOG_DESTROY,
  GC_LENS_DESTROY,
  GC_PLAYER_WORLD_CLOSE,
  GC_COURSE_SETTING_CLOSE,
  GC_CAMERA_TRIGGERS_CLOSE,
  GC_STREAMING_CANCEL,
  GC_WORLD_CLOSE,  // resumable
  GC_PATHS_DETACH_SESSION,
  GC_PATHS_DESTROY,
  GC_EMITTER_SET_DESTROY,
  GC_LEAF_TAKE_EMITTERS,  // out->done 1 when the leaf took the set
  GC_ARCHIVE_UNMOUNT,     // out->done 1 when the archive cell is empty
  GC_SOUND_RETURN_WORLD,  // out->done 1 when the borrow went back
  // the retire
  GC_SOUND_STOP_REQUESTS,
  GC_SOUND_STOP_SPEECH,
  GC_SOUND_STOP_TIMERS,
  GC_SOUND_STOP_COURSE,
  GC_SECTION_FINISH,
  GC_PLAYER_FRAME_RELEASE,  // resumable
  GC_PRESENTATION_RETIRE_PREPARE,
  GC_PRERACE_START_FINISH,
  GC_PRERACE_FINISH,
  GC_PATHS_CLOSE_MARK,
  GC_MENU_SKIN_SYS_CLOSE,
  GC_CROWD2D_RELEASE_ACTORS,
  GC_CROWD3D_DESTROY,
  GC_EFFECT_GROUPS_DESTROY,
  GC_SLOT_JOB_CLEAR,  // resumable over the slot cursor
  GC_PREFIX_RETIRE,   // resumable over the prefix stage
  GC_PRESENTATION_RETIRE_STEP,  // resumable
  GC_EFFECT_BUCKETS_QUIESCE,    // resumable
  GC_PREFIX_BUCKETS_CLOSE,
  GC_COURSE_SCRIPT_CLOSE,
  GC_CROWD2D_CLOSE,
  GC_CROWD3D_CLOSE,
  GC_EFFECT_GROUPS_CLOSE,
  GC_REPLAY_CONTROL_RETIRE,  // resumable
  GC_HANDLE_TABLE_CLOSE,
  GC_COURSE_CAMERAS_CLOSE,
  GC_MENU_SKIN_CLOSE,
  GC_VIEW_SET_CLOSE,
  GC_RACE_SESSION_CLOSE,
  GC_REPLAY_MANAGER_CLOSE,
  GC_STREAM_BLIT_DESTROY,
  GC_ACTOR_LIST_CLOSE,
  GC_LOADING_TEXT_CLOSE,
  GC_DEBUG_FONT_CLOSE,
  GC_PLAYER_WORLD_FREE,
  GC_MENU_SKIN_DESTROY,
  GC_TEXTURE_SLOTS_RELEASE,
  GC_LIGHTS_UNLOAD,
  GC_CONTEXT_DETACH,
  GC_HOST_UNBIND,  // resumable
  GC_ARCHIVE_CELL_FREE,  // frees the context's archive cell and clears its link
  GC_COUNT,
};

// Words of the outside records the machines branch on.
enum GameplayWord : uint32_t {
  GW_SCRIPT_OPEN = 0,      // the context's course script instance is open
  GW_BUCKETS,              // 0 none, 1 holding no script, 2 this course's, 3 another
  GW_PRESENTATION_STATE,
  GW_REPLAY_LOAD,          // the players load is a demo or replay load
  GW_PENDING_STATE,
  GW_SOUND_SYSTEM,         // the sound service has a sound system
  GW_SECTION_IN_FLIGHT,
  GW_PRESENTATION,         // the presentation exists
  GW_SESSION,              // a race session exists
  GW_PRERACE_START,        // a PreRace start is pending
  GW_PRERACE_LIVE,         // 1 live for the session, 2 owned by the loader
  GW_PATH_BINDING,         // the course world still holds its path binding
  GW_MENU_SKIN,
  GW_CROWDS_UPDATING,
  GW_CROWD_ACTORS_BOUND,
  GW_SLOT_JOB,
  GW_PREFIX_OPEN,
  GW_BUCKETS_MERGE_B1,     // a merge of bucket 1 is active
  GW_TEXTURES_COMMITTED,
  GW_CAMERAS_BOUND,        // the course cameras are bound to this context's holder
  GW_PATHS_SESSION,        // the path set holds a race session
  GW_LENS_PRESENT,
  GW_EMITTER_SET,          // the context's emitter set, or 0
  GW_EMITTER_RECORDS,
  GW_EMITTER_AUDIO_BORROWS,
  GW_LEAF_TAKES,           // the property-cache hand-over's conditions hold
  GW_PLAYER_FRAME,         // 0 none, 1 idle, 2 mid-step
  GW_WORKER,               // the loading link's source worker
  GW_ARCHIVE_MOUNTED,      // the context's archive cell holds a mounted archive
  GW_COUNT,
};

struct GameplayLoadOps {
  void* context;
  // The checks, one entry each (the entry is told which it is, so that one function may
  // serve several): 0 or the refusal code.
  int (*check_begin_links)(void* c, GameplayLoader* loader, GameplayCheck which);
  int (*check_attach)(void* c, GameplayLoader* loader, GameplayCheck which);
  int (*check_starting)(void* c, GameplayLoader* loader, GameplayCheck which);
  int (*check_phase2)(void* c, GameplayLoader* loader, GameplayCheck which);
  int (*check_ready_words)(void* c, GameplayLoader* loader, GameplayCheck which);
  int (*check_job_running)(void* c, GameplayLoader* loader, GameplayCheck which);
  int (*check_detach)(void* c, GameplayLoader* loader, GameplayCheck which);
  int (*check_activation_handover)(void* c, GameplayLoader* loader, GameplayCheck which);
  int (*check_activation_call)(void* c, GameplayLoader* loader, GameplayCheck which);
  int (*check_retire_call)(void* c, GameplayLoader* loader, GameplayCheck which);
  int (*check_retire_merge)(void* c, GameplayLoader* loader, GameplayCheck which);
  int (*check_retire_idle)(void* c, GameplayLoader* loader, GameplayCheck which);
  // The neighbour calls: out (cleared by the caller) carries done for the resumable calls
  // and the errors their result records leave; the return is the call's code.
  int (*effect_buckets_open)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*effect_buckets_attach)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*menu_skin_open)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*presentation_open)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*presentation_load_step)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*act_front_end_unload)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*act_session_screen_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*act_loading_text_load)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*act_host_hold_clear)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*act_render_hold_clear)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*act_texture_marks_commit)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*act_silence_loops)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*act_leaf_retire)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*act_leaf_clear)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*act_sound_start)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*act_go_live)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*act_sound_start_cancel)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*surface_set_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*sky_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*fog_destroy)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*lens_destroy)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*player_world_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*course_setting_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*camera_triggers_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*streaming_cancel)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*world_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*paths_detach_session)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*paths_destroy)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*emitter_set_destroy)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*leaf_take_emitters)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*archive_unmount)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*sound_return_world)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*sound_stop_requests)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*sound_stop_speech)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*sound_stop_timers)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*sound_stop_course)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*section_finish)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*player_frame_release)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*presentation_retire_prepare)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*prerace_start_finish)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*prerace_finish)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*paths_close_mark)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*menu_skin_sys_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*crowd2d_release_actors)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*crowd3d_destroy)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*effect_groups_destroy)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*slot_job_clear)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*prefix_retire)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*presentation_retire_step)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*effect_buckets_quiesce)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*prefix_buckets_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*course_script_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*crowd2d_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*crowd3d_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*effect_groups_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*replay_control_retire)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*handle_table_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*course_cameras_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*menu_skin_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*view_set_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*race_session_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*replay_manager_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*stream_blit_destroy)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*actor_list_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*loading_text_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*debug_font_close)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*player_world_free)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*menu_skin_destroy)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*texture_slots_release)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*lights_unload)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*context_detach)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*host_unbind)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  int (*archive_cell_free)(void* c, GameplayLoader* loader, GameplayCall which, uint32_t arg, StepResult* out);
  // The outside words the machines branch on; 0 when absent.
  uintptr_t (*word_script_open)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_buckets)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_presentation_state)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_replay_load)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_pending_state)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_sound_system)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_section_in_flight)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_presentation)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_session)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_prerace_start)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_prerace_live)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_path_binding)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_menu_skin)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_crowds_updating)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_crowd_actors_bound)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_slot_job)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_prefix_open)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_buckets_merge_b1)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_textures_committed)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_cameras_bound)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_paths_session)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_lens_present)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_emitter_set)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_emitter_records)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_emitter_audio_borrows)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_leaf_takes)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_player_frame)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_worker)(void* c, GameplayLoader* loader, GameplayWord which);
  uintptr_t (*word_archive_mounted)(void* c, GameplayLoader* loader, GameplayWord which);
  // The outside words of the phase-2 step context; 0 or the code.
  int (*step_sources)(void* c, GameplayLoader* loader, GameplayStepSources* out);
  // The race session's 19 busy fields in the record's key order.
  int (*session_busy)(void* c, GameplayLoader* loader, uint32_t fields[GAMEPLAY_SESSION_BUSY_FIELDS]);
  // Rider 0..12 of the retire order (slot 1, slot 2, handles 1..10, the replay rider):
  // 1 when it exists and holds its player borrow.
  int (*rider_holds_borrow)(void* c, GameplayLoader* loader, uint32_t rider);
  int (*rider_retire)(void* c, GameplayLoader* loader, uint32_t rider, StepResult* out);
};
// Every check, call and word entry of a table set to one function each.
void gameplay_load_ops_fill_all(GameplayLoadOps* ops, int (*check)(void*, GameplayLoader*, GameplayCheck),
                                int (*call)(void*, GameplayLoader*, GameplayCall, uint32_t, StepResult*),
                                uintptr_t (*word)(void*, GameplayLoader*, GameplayWord));
// The entry of one check, call or word.
int gameplay_load_check(const GameplayLoadOps* ops, GameplayLoader* loader, GameplayCheck which);
int gameplay_load_call(const GameplayLoadOps* ops, GameplayLoader* loader, GameplayCall which, uint32_t arg,
                       StepResult* out);
uintptr_t gameplay_load_word(const GameplayLoadOps* ops, GameplayLoader* loader, GameplayWord which);
const GameplayLoadOps* gameplay_load_ops_unbuilt(void);
// The unbuilt table with the entries the landed libraries answer: the loader's presentation
// record (open, staged load, close), the world close, the slot job's clear, the closes of
// the fog, lens batch, course setting, debug font, handle table, archive (its unmount and
// its cell), player-world
// record (detach and free) and world light table, and the words
// of the context and the loader behind them (the worker, the presentation's state, the
// replay load, the pending state, the race session, the lens batch, the slot job).
const GameplayLoadOps* gameplay_load_ops_landed(void);
// Null restores the landed table; returns the table replaced.
const GameplayLoadOps* gameplay_load_ops_install(const GameplayLoadOps* ops);
const GameplayLoadOps* gameplay_load_ops(void);

// ---- the load ----
int gameplay_loader_begin(GameplayLoader* loader, const GameplayLoaderBegin* begin);
int gameplay_loader_attach_job(GameplayLoader* loader, GameplayModule* module);
int gameplay_loader_step(GameplayLoader* loader, int32_t* done);
int gameplay_loader_ready_check(GameplayLoader* loader);
int gameplay_loader_detach_job(GameplayLoader* loader);
// The words the module's load failure lines print.
void gameplay_loader_report(const GameplayLoader* loader, GameplayLoadReport* out);

// ---- the activation ----
int gameplay_activation_step(GameplayLoader* loader, int32_t* done);
int gameplay_activation_cancel(GameplayLoader* loader, StepResult* result);
int gameplay_activation_cancel_code(GameplayLoader* loader);

// ---- the course close and the retire ----
int course_close(Course* course, StepResult* result);
int gameplay_module_retire(GameplayLoader* loader, StepResult* result);
// Rider 0..12 of the retire order.
int gameplay_rider_retire(GameplayLoader* loader, uint32_t rider);
// The counts of the capped lines dropped since the last report; the reports print them.
uint64_t course_close_suppressed_pending(void);
uint64_t gameplay_retire_suppressed_pending(void);
// Test hook: every cap of the close and retire lines starts again.
void gameplay_retire_logs_reset(void);
void course_close_logs_reset(void);

// The loader of a course, when the course is its loader's own.
GameplayLoader* gameplay_loader_of(const Course* course);

// ---- the module's entries ----
// The gameplay module's load, activation and retire entries over one loader at a time,
// and the presentation's world-holder, load-record and players-retire operations over the
// loader's presentation record (the rest go to base).
struct GameplayModuleCourse {
  GameplayLoader loader;
  GameplayModule* module;
  // The module's begin words (the holder storage, the region record, the link block, the
  // roster, the module links and the identities); 129 until the game module provides them.
  int (*begin_words)(GameplayModuleCourse* course, GameplayModule* module, GameplayLoaderBegin* out);
  const PresentationNeighbours* base;
  PresentationNeighbours presentation;
};
void gameplay_module_course_fill(GameplayModuleNeighbours* out, GameplayModuleCourse* course);
// 1 for the ops the loader's records answer (the others go to the base table).
int gameplay_presentation_op_ours(PresentationOp op);
int gameplay_presentation_op(void* context, PresentationRecord* record, PresentationOp op, uint32_t arg,
                             int32_t* out);
