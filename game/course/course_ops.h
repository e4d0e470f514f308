// What the course load reaches of the libraries above and beside it: the file service's
// jobs, the sound world, the scene's crowds, effects and cameras, the overlays, the race
// session's rider set-up and the replays. The unbuilt entries answer 129 (null pointers
// for the lookups).
#pragma once

#include <stdint.h>

#include "game/course/course_types.h"

struct CourseScriptBindOps;
struct CourseSettingOps;
struct DebugFontOps;
struct FileJob;
struct FogPassOps;
struct LensBatchOps;
struct LensSettingsBlock;
struct RenderSettings;
struct WorldHolder;
struct WorldLights;

// One of the game module's 50 event-name records.
typedef char CourseEventName[COURSE_NAME_SIZE];

// The states of the course load and the players load that are one call of a neighbour
// each; their numbers are the machines' own.
struct CourseOps {
  void* context;

  // ---- the course world's open ----
  // The checks of the context, the world holder, the event mode, the threads and the sound
  // service against each other: 0, or the refusal code.
  int (*open_check)(void* c, GameplayContext* gameplay, Course* course, void* sound, void* script_host);
  int (*course_id)(void* c, GameplayContext* gameplay, int32_t* out);
  int (*step_rate)(void* c, GameplayContext* gameplay, int32_t* out);
  // The 16-byte world name of a course id, or null.
  const char* (*course_name)(void* c, GameplayContext* gameplay, uint32_t id);
  // The script host's course counter (full at UINT32_MAX), or null.
  uint32_t* (*host_course_counter)(void* c, void* script_host);
  // *borrowed 1 when the sound service lent its world; an error may come with the borrow.
  int (*sound_borrow_world)(void* c, void* sound, int32_t* borrowed);
  // The context's archive cell, or null when it has none.
  void** (*archive_cell)(void* c, GameplayContext* gameplay);
  // The game module's file service, or null.
  FileService* (*file_service)(void* c, GameplayContext* gameplay);
  // The world holder of the context, or null.
  WorldHolder* (*world_holder)(void* c, GameplayContext* gameplay);

  // ---- the build ----
  int (*data_has_section)(void* c, GameplayContext* gameplay, uint32_t section, int32_t* present);
  int (*event_current)(void* c, GameplayContext* gameplay, int32_t* present);
  // File jobs: submit 1 when queued; wait 1 when done (else *error); finish 1 when retired.
  int (*file_submit)(void* c, FileService* files, FileJob* job);
  int (*file_wait)(void* c, FileService* files, FileJob* job, int32_t* error);
  int (*file_finish)(void* c, FileService* files, FileJob* job);
  // Build states 2 to 13 and 16 to 18, one call each; the landed entry is
  // course_build_state_run, which reaches the owners above through the entries below.
  int (*build_state)(void* c, Course* course, uint32_t state);
  // The game module's event-name records, COURSE_EVENT_SLOTS of them, or null.
  const CourseEventName* (*event_names)(void* c, GameplayContext* gameplay);
  // The script host's scope target pair, or null.
  void* (*scope_target)(void* c, void* script_host);
  // The course surface set over the module's surface table (state 10).
  int (*surface_set_open)(void* c, GameplayContext* gameplay);
  // The world light table the course streaming attaches when the holder has none, or null.
  WorldLights* (*light_table)(void* c, GameplayContext* gameplay);
  // The renderer sides of the fog pass, the course setting and the lens flares (null for
  // the fog's and the setting's own unbuilt entries), and the lens flare settings.
  const FogPassOps* fog_ops;
  const CourseSettingOps* setting_ops;
  const LensBatchOps* lens_ops;
  // The script host's side of its course binding (state 5) and the debug font's loader
  // (state 8); null gives their own unbuilt entries.
  const CourseScriptBindOps* script_bind_ops;
  const DebugFontOps* debug_font_ops;
  const LensSettingsBlock* (*lens_settings)(void* c, GameplayContext* gameplay);
  // The first section load: the pacing switch, the sections of a course, their refresh,
  // readiness, one frame of streaming and one update of the sound world.
  int (*stream_throttle)(void* c, GameplayContext* gameplay, uint32_t on);
  int (*sections_load)(void* c, GameplayContext* gameplay, uint32_t course);
  int (*sections_refresh)(void* c, GameplayContext* gameplay);
  int (*sections_ready)(void* c, GameplayContext* gameplay, uint32_t course, int32_t* ready);
  int (*sections_stream)(void* c, GameplayContext* gameplay);
  int (*sound_world_update)(void* c, GameplayContext* gameplay);

  // ---- the course load ----
  // The checks of the module's services and the context's course-side records: 0 or the
  // refusal code.
  int (*load_begin_check)(void* c, CourseLoader* loader, GameplayContext* gameplay);
  // 0 on the thread the loader runs on (the worker's current job, or the engine and file
  // service owner thread), else 1.
  int (*load_thread_check)(void* c, const CourseLoader* loader);
  // States 1 to 23 except 4, 14 and 21, one call each; state 9 only asks the game data to
  // finish its pending load.
  int (*load_state)(void* c, CourseLoader* loader, uint32_t state);
  // The course-load states whose owners lie above, one entry each (the landed load_state,
  // course_load_state_run, calls them): the overlay texts (2), the prefix buckets (10), the
  // course cameras (11), the stream blit (12), the world actor list (13), the region bind
  // (15), the course script (16), the crowds and effect groups (17 to 19) and the loading
  // text (22).
  int (*overlay_load)(void* c, CourseLoader* loader);
  int (*prefix_buckets_open)(void* c, CourseLoader* loader);
  int (*cameras_open)(void* c, CourseLoader* loader);
  int (*stream_blit_create)(void* c, CourseLoader* loader);
  int (*actor_list_open)(void* c, CourseLoader* loader);
  int (*region_bind)(void* c, CourseLoader* loader);
  int (*course_script_open)(void* c, CourseLoader* loader);
  int (*crowd2d_create)(void* c, CourseLoader* loader);
  int (*crowd3d_create)(void* c, CourseLoader* loader);
  int (*effect_groups_create)(void* c, CourseLoader* loader);
  int (*loading_text_open)(void* c, CourseLoader* loader);
  int (*world_open)(void* c, CourseLoader* loader);   // state 14 after world_opened is set
  int (*lights_load)(void* c, CourseLoader* loader);  // state 21 after lights_loaded is set

  // ---- the players load ----
  // The begin's checks of the threads, the course's holder, the renderer, the step context,
  // the course script, the path set and the effect texture table: 0 or the refusal code.
  int (*players_begin_check)(void* c, PlayersLoad* players);
  // 0 on the thread the load runs on, else 1.
  int (*players_thread_check)(void* c, PlayersLoad* players);
  int (*module_quitting)(void* c, PlayersLoad* players);
  // 1 while the renderer is claimed by another load.
  int (*renderer_claimed_elsewhere)(void* c, PlayersLoad* players);
  int (*renderer_claim)(void* c, PlayersLoad* players);
  int (*renderer_release)(void* c, PlayersLoad* players);
  // States 1 to 9, 51, 91, 94, 95 and 96; *done 0 keeps the state (6 and 95 wait). The
  // landed entry is course_players_state_run, which reaches the owners not built here
  // through the entries below.
  int (*players_state)(void* c, PlayersLoad* players, uint32_t state, int32_t* done);
  // The replay manager (1), the riders' init and set-up (51, 6), the replay control (8),
  // the replay tracks (9), the replay and free-ride set-ups (91, 94), the replay attach
  // (95) and the replay import (96); *done 0 keeps the state.
  int (*replay_manager_open)(void* c, PlayersLoad* players, int32_t* done);
  int (*riders_init)(void* c, PlayersLoad* players, int32_t* done);
  int (*riders_setup_step)(void* c, PlayersLoad* players, int32_t* done);
  int (*replay_control_open)(void* c, PlayersLoad* players, int32_t* done);
  int (*replay_tracks_open)(void* c, PlayersLoad* players, int32_t* done);
  int (*replay_setup)(void* c, PlayersLoad* players, int32_t* done);
  int (*freeride_setup)(void* c, PlayersLoad* players, int32_t* done);
  int (*replay_attach)(void* c, PlayersLoad* players, int32_t* done);
  int (*replay_import)(void* c, PlayersLoad* players, int32_t* done);
  // State 90: the game data's replay request, and the take of its data when there is one.
  int (*replay_request)(void* c, PlayersLoad* players, uint8_t* requested);
  int (*replay_take)(void* c, PlayersLoad* players, void** data, uint64_t* size);
  int (*replay_give_back)(void* c, PlayersLoad* players, void* data, uint64_t size);
  int (*event_begin)(void* c, PlayersLoad* players, int32_t* reached);
  int (*event_end)(void* c, PlayersLoad* players);
  int (*replay_header_read)(void* c, const void* data, uint64_t size, uint32_t* kind, uint32_t words[2]);
  int (*session_rider_count)(void* c, PlayersLoad* players, uint32_t* out);
  // Step 0 asks whether the reset may start (16 while the presentation or the menu skin is
  // still open); then the reset's steps 1 and 3 to 6 (frame, sound, replay control, race session, replay
  // manager): *done 0 keeps the step.
  int (*reset_step)(void* c, PlayersLoad* players, uint32_t step, int32_t* done);
  // The landed reset_step is course_players_reset_step_run, which reaches through these:
  // whether the reset may start (16 while the presentation or the menu skin is open), the
  // player frame's quiesce or release, the course sound's stop, the replay control's
  // retire, the race session's riders, set-ups and roster undone, and the replay manager's
  // close. *done 0 keeps the step.
  int (*reset_may_start)(void* c, PlayersLoad* players);
  int (*player_frame_release)(void* c, PlayersLoad* players, int32_t* done);
  int (*sound_stop_course)(void* c, PlayersLoad* players, int32_t* done);
  int (*replay_control_retire)(void* c, PlayersLoad* players, int32_t* done);
  int (*session_undo)(void* c, PlayersLoad* players, int32_t* done);
  int (*replay_manager_close)(void* c, PlayersLoad* players, int32_t* done);
  // The release's checks (presentation, holder, course, session, replays): 0 or 16.
  int (*release_check)(void* c, PlayersLoad* players);
  int (*effect_textures_release)(void* c, PlayersLoad* players);
  // Runs fn(record) on the renderer's owner thread: the run's own error, 0 when it ran.
  int (*run_on_renderer)(void* c, PlayersLoad* players, void (*fn)(void* record), void* record);
  // The player-world record's bind to the race's holder as its collision query user (the
  // holder's player count, the record's holder and sample cache) and its release.
  int (*player_world_link)(void* c, struct PlayerWorld* world, WorldHolder* holder);
  int (*player_world_unlink)(void* c, struct PlayerWorld* world);
};
const CourseOps* course_ops_unbuilt(void);
// The unbuilt table with the entries the landed libraries answer: the course id, the step
// rate, the context's holder, the game data's sections, the file jobs, the build states,
// the first section load on the context's course streaming, the stream pacing switch, the
// load's checks (course_checks.h), the game module's world and event names and the race
// session's rider count. The script host's course counter and scope target are the
// product's to fill.
const CourseOps* course_ops_landed(void);
// Null restores the landed entries; returns the table replaced.
const CourseOps* course_ops_install(const CourseOps* ops);
const CourseOps* course_ops(void);
