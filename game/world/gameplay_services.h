// The gameplay context's course services: its create, detach and destroy, the busy test
// every close consults, the view, focus and module-start accessors, the course id, the
// rider and world borrows, the game flow's section requests and the course transport
// a course script starts (event type, slot and set-up, the event mode's begin, the
// transition). Engine thread only.
#pragma once

#include <stdint.h>

#include "game/world/types/world_types.h"
#include "host/common/results.h"

struct GameplayContext;

// What the services read of the game module's event.
struct GameplayEventWords {
  uint32_t special;  // the event set-up is marked special
  uint32_t game_mode;
  uint32_t event_position;
};

// The neighbours; the landed entries answer from the game data service and the state
// machine, the rest 129.
struct GameplayServiceOps {
  void* context;
  int (*data_has_section)(void* context, GameplayContext* gameplay, uint32_t section, int32_t* present);
  int (*event_words)(void* context, GameplayContext* gameplay, GameplayEventWords* out);
  int (*data_set_context)(void* context, GameplayContext* gameplay, uint32_t data_context);
  // The race session's resumable transport step.
  int (*session_transport_step)(void* context, GameplayContext* gameplay, uint32_t* word, StepResult* result);
  int (*session_transport_clear)(void* context, GameplayContext* gameplay);
  int (*data_select_event_type)(void* context, GameplayContext* gameplay, int32_t type);
  int (*data_select_event_slot)(void* context, GameplayContext* gameplay, int32_t slot);
  int (*data_apply_event_setup)(void* context, GameplayContext* gameplay);
  // The game data's state, then the event mode's begin at a position for an owner.
  int (*event_begin)(void* context, GameplayContext* gameplay, uint32_t position, const void* owner,
                     StepResult* result);
  int (*event_end)(void* context, GameplayContext* gameplay, const void* owner, StepResult* result);
  int (*request_transition)(void* context, GameplayContext* gameplay, uint32_t kind, uint32_t argument);
  // Destroys a surface set (the set's memory is the caller's).
  int (*surfaces_destroy)(void* context, GameplayContext* gameplay, void* surfaces);
  // The lens flare batch's view mode 0..2 (the course draw passes own the batch).
  int (*lens_view_mode_set)(void* context, struct LensBatch* lens, uint32_t mode);
};
const GameplayServiceOps* gameplay_service_ops_landed(void);
const GameplayServiceOps* gameplay_service_ops_install(const GameplayServiceOps* ops);  // null: landed
const GameplayServiceOps* gameplay_service_ops(void);

// The course slots of a context being created: zeroed, open, course row 23.
int gameplay_course_slots_open(GameplayContext* context);

// Zeroes the whole context and writes the game flow's start values (the loop's set-up),
// open with course row 23. 16 when it is open.
int gameplay_context_create(GameplayContext* context);
// Unlinks a context being left from its game module once nothing of the course is held
// (16 while the holder, the race session, the UI manager, the view set or the overlay
// layer are there); 0 when repeated after the module let go.
int gameplay_context_detach(GameplayContext* context);
// 16 while busy, a replay restore holds it, or any course slot is still open; unbinds it
// from its module and zeroes it. 0 for a context that is not open.
int gameplay_context_destroy(GameplayContext* context);
// 1 while a pause, overlay or transition of the game flow is under way; 0 for null.
int gameplay_context_busy(const GameplayContext* context);

// The camera view set and the replay manager (each may be null); 22 while the replay
// manager is not ready.
int gameplay_focus_records_get(GameplayContext* context, void** view_set, const uint32_t** replay);
struct CameraView* gameplay_view_get(const GameplayContext* context, uint32_t index);
void* const* gameplay_view_extras_get(const GameplayContext* context);
// Source worker side: 1 only while the context's loader job is the worker's current job.
int gameplay_module_starting_check(const GameplayContext* context);
int gameplay_lens_views_set(GameplayContext* context, uint32_t mode);

// *out = the module's course id (written also when refused): 129 for 23 or more, 120
// without the game data's section 0.
int gameplay_course_id_get(GameplayContext* context, int32_t* out);

int gameplay_player_borrow(GameplayContext* context);
// The last return destroys and frees a parked surface set.
int gameplay_player_return(GameplayContext* context);
int gameplay_world_borrow(GameplayContext* context);
int gameplay_world_return(GameplayContext* context);

int gameplay_course_sections_request(GameplayContext* context, uint32_t row);
int gameplay_course_sections_close(GameplayContext* context, StepResult* result);

// Started by a course script; resumes at its state while one is under way.
int course_transport_begin(GameplayContext* context, uint32_t kind);
int course_transport_finish(GameplayContext* context, StepResult* result);
