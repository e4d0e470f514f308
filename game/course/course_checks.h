// The course load's landed checks (its CourseOps entries): 0, or the refusal code with its
// fixed meaning (22 inconsistent links, 1 off the load's thread, 16 busy, 120 missing,
// 129 no current event).
#pragma once

#include <stdint.h>

#include "game/course/course_types.h"

// The course open's checks of the context, its holder and world, the event, the path set
// and the threads (the sound service and the script host are their owners' to check).
int course_open_check_run(GameplayContext* context, Course* course, void* sound, void* script_host);
// The course load's begin: the module's services, the threads and a context with no
// course-side record yet.
int course_load_begin_check_run(CourseLoader* loader, GameplayContext* context);
// Inside the module start while the loader's job is current, else the engine thread that
// owns the file service.
int course_load_thread_check_run(const CourseLoader* loader);
int course_players_thread_check_run(PlayersLoad* players);
// The players load's begin: the threads, the holder of this course, the renderer, the path
// set and free effect texture selectors.
int course_players_begin_check_run(PlayersLoad* players);
// 16 while the presentation, the holder, the course, the race session, the replays or a
// pending frame are still there.
int course_release_check_run(PlayersLoad* players);
// The module's course tables: the world name of a course id (null without one) and the 50
// event-name records.
const char* course_world_name_get(const GameplayContext* context, uint32_t id);
const char (*course_event_names_get(const GameplayContext* context))[16];
// The race session's rider count.
int course_session_rider_count(PlayersLoad* players, uint32_t* out);

struct ModuleServices;
// The thread rules every load and retire check shares: the context's module services (null
// without them), whether the caller is on the engine thread (the module's host context
// owner) and whether it is on the file service's owner thread. The context and its module
// must not be null.
ModuleServices* course_module_services(const GameplayContext* context);
bool course_on_engine_thread(const GameplayContext* context);
bool course_on_file_thread(const GameplayContext* context);
