// Course streaming by course row: each row 0..22 needs its own data sets, some neighbours,
// one of five sky-and-light variants (44..48) and the shared set 43 (row 22 only set 49).
// The streaming keeps a state per set and a queue of sets with pending work, and walks it
// once a frame: wanted sets are requested from the streamed world, unwanted ones released
// through the gameplay side, loaded ones activated. It carries the course-switch handshake
// with the game session and picks the stream rate. The course sky shows the world object
// of the active variant's sky row. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/world/types/world_types.h"
#include "host/common/results.h"

struct DrawContext;
struct GameplayContext;
struct RenderSettings;
struct RenderStateRecord;
struct WorldHolder;
struct WorldObject;

enum : uint32_t {
  COURSE_SECTIONS_MODE_TABLE = 7,  // a load mode taken from the row's switch mode
  COURSE_STREAM_RATES = 5,
};

// What the streaming asks of the gameplay side and the game session; the unbuilt entries
// answer 129 (in_transition 0).
struct CourseSectionsOps {
  void* context;
  // One step of releasing a set's group: *began once the release has started, *progress
  // while it moved; the result's done ends it, its clean word is the release's flag.
  int (*group_release)(void* context, CourseStreaming* streaming, int32_t group, StepResult* result, uint32_t* began,
                       uint32_t* progress);
  // 0 once the gameplay side accepts a loaded group, 16 while busy.
  int (*group_accept)(void* context, CourseStreaming* streaming, int32_t group);
  int (*course_begin)(void* context, GameplayContext* gameplay, uint32_t row);
  int (*course_ready)(void* context, GameplayContext* gameplay, int32_t* ready);
  int (*course_commit)(void* context, GameplayContext* gameplay, uint8_t argument);
  int (*course_id)(void* context, GameplayContext* gameplay, int32_t* id);
  // 1 while the game session is in a transition.
  int (*in_transition)(void* context, GameplayContext* gameplay);
};
const CourseSectionsOps* course_sections_ops_unbuilt(void);
const CourseSectionsOps* course_sections_ops_install(const CourseSectionsOps* ops);
const CourseSectionsOps* course_sections_ops(void);

// The constant tables.
// Listed sets of a row 0..22 (count 0 for other rows); its variant and shared set.
uint32_t course_section_listed(uint32_t row, const uint8_t** sets);
int32_t course_section_variant(uint32_t row);
int32_t course_section_shared(uint32_t row);
int32_t course_section_switch_mode(uint32_t row);
uint32_t course_stream_rate(uint32_t index);
const char* course_light_set_name(uint32_t row);
float course_set_priority(uint32_t set);

// 22 when the record is in use, the holder's streamed world is not set up or a table entry
// is at or beyond its group count. The row word becomes 22.
int course_sections_init(CourseStreaming* streaming, GameplayContext* context, WorldHolder* holder,
                         CourseSetGroups* groups, CourseSky* sky);
int course_sections_load(CourseStreaming* streaming, uint32_t row, uint32_t side, int32_t mode);
int course_sections_refresh_request(CourseStreaming* streaming);
int course_sections_ready(CourseStreaming* streaming, uint32_t row, int32_t* out);
int course_sections_step(CourseStreaming* streaming);
int course_sections_quiesce(CourseStreaming* streaming, StepResult* result);
int course_sections_load_abort(CourseStreaming* streaming, uint32_t row, uint32_t side, int32_t mode,
                               StepResult* result);
int course_sections_close(CourseStreaming* streaming);
int course_sections_cancel(CourseStreaming* streaming);
// The light set of a row into the holder's region record (0 when its name is not found);
// 120 without the region record, its light table or names.
int course_sections_select_lights(CourseStreaming* streaming, uint32_t row);

// The course sky.
int course_sky_open(CourseSky** slot);
// Borrows entry 0 of the row's world-object pool from the holder (the sky counter) and
// gives back the previous one; a negative row only gives back.
int course_sky_select(CourseSky* sky, WorldHolder* holder, int32_t row);
// 16 while the holder's course uses the world and the holder is not closing.
int course_sky_close(CourseSky** slot, WorldHolder* holder);

// The sky draw's neighbours: the engine state's sky switches, the current camera view and
// the settings' orientation, the renderer's render-state stack and the lit model draw. The
// unbuilt entries answer 129.
struct CourseSkyDrawOps {
  void* context;
  // *on while the engine state's sky switch is on, *off while its sky-off flag is set.
  int (*sky_switches)(void* context, GameplayContext* gameplay, int32_t* on, int32_t* off);
  // The current camera view's position and the settings' three orientation rows; 120
  // without a valid current camera view of the context's view set.
  int (*view_frame)(void* context, GameplayContext* gameplay, const void* view, const struct RenderSettings* settings,
                    float orientation[12], float position[4]);
  // 16 while the render-state stack is full.
  int (*state_push)(void* context, struct DrawContext* draw, const struct RenderStateRecord* record);
  void (*state_pop)(void* context, struct DrawContext* draw);
  // 1 drawn, else 0 with the renderer's error (0 when it has none).
  int (*object_draw)(void* context, struct DrawContext* draw, struct WorldObject* object, const float transform[16],
                     float parameter, uint32_t mode, int32_t* error);
};
const CourseSkyDrawOps* course_sky_draw_ops_unbuilt(void);
const CourseSkyDrawOps* course_sky_draw_ops_install(const CourseSkyDrawOps* ops);  // null: unbuilt
const CourseSkyDrawOps* course_sky_draw_ops(void);

enum : uint32_t {
  COURSE_SKY_STATE_BITS = 0x103u,       // set in the pushed record's state word
  COURSE_SKY_BLEND_FIELD = 0x001FFF80u,  // bits 7..20 of its blend word
  COURSE_SKY_BLEND_VALUE = 0x00120A00u,
  COURSE_SKY_LAYER_MASK = 0xFC000000u,   // the draw layer, cleared
  COURSE_SKY_DRAW_MODE = 0x5420u,
};

// Draws the sky object in one view at the placement (null: the camera's position). The
// first draw failure is latched in the record and returned from then on.
int course_sky_draw(GameplayContext* context, const void* view, const float* placement);
