/*
 * Connects the course streaming record and the world holder to the operation tables of the game
 * loop. The fill functions store the static entries in those tables, and the loop then calls them
 * with a gameplay context. Most entries look up the streaming record in that context, answer
 * ZARN_ENODATA if it has none, and forward to the course section functions with converted
 * arguments and results. The sound update goes to the world holder instead.
 */
#include "game/world/course_neighbours.h"

#include "game/loop/course_phase_neighbours.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "game/loop/transport_ops.h"
#include "game/world/course_sections.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"

namespace {

CourseStreamingRecord* record_of(GameplayContext* g) {
  return g ? (CourseStreamingRecord*)g->streaming : nullptr;
}

// Any stage of loading, walking, releasing or activating counts as busy. The record's own
// section_busy is separate, and streaming_read reports the two side by side.
bool sections_busy(const CourseStreaming& s) {
  return s.load_stage || s.walking || s.release_pending || s.activation_stage || s.activating;
}

int streaming_read(void*, GameplayContext* g, TravelStreamingWords* out) {
  CourseStreamingRecord* r = record_of(g);
  if (!out) return ZARN_EINVAL;
  *out = {};
  if (!r) return ZARN_ENODATA;
  out->switch_requested = r->sections.switch_state != 0;
  out->course_id = r->groups.row;
  out->mode = (uint32_t)r->sections.switch_mode;
  out->sections_busy = r->section_busy;
  out->busy = sections_busy(r->sections);
  return 0;
}

int streaming_start(void*, GameplayContext* g, int32_t course, int32_t* started, int32_t* other,
                    int32_t* busy) {
  // The three outputs tell apart outcomes that all return 0: the load was started, another course
  // holds the switch, or the section code was busy.
  if (!started || !other || !busy) return ZARN_EINVAL;
  *started = *other = *busy = 0;
  CourseStreamingRecord* r = record_of(g);
  if (!r) return ZARN_ENODATA;
  if (course < 0) return ZARN_EINVAL;
  *busy = r->section_busy;
  // A switch under way to a different course is left alone. With row 4 switching, a request for
  // course 7 sets other and loads nothing, while a request for course 4 goes on to the load.
  if (r->sections.switch_state != 0 && r->groups.row != course) {
    *other = 1;
    return 0;
  }
  int rc = course_sections_load(&r->sections, (uint32_t)course, 0, COURSE_SECTIONS_MODE_TABLE);
  // Busy is no error here: started stays 0, so the caller can ask again later.
  if (rc == ZARN_EBUSY) return 0;
  if (rc) return rc;
  *started = 1;
  return 0;
}

int streaming_cancel(void*, GameplayContext* g) {
  CourseStreamingRecord* r = record_of(g);
  if (!r) return ZARN_ENODATA;
  CourseStreaming& s = r->sections;
  // With no load in progress there is nothing to cancel, and that counts as success. Otherwise the
  // abort gets the load's own row, side and mode, and its step result is dropped.
  if (!s.load_stage) return 0;
  StepResult result;
  return course_sections_load_abort(&s, s.load_row, s.load_side, s.load_mode, &result);
}

int sections_load(void*, GameplayContext* g, int32_t course, uint32_t side, uint32_t mode) {
  CourseStreamingRecord* r = record_of(g);
  if (!r) return ZARN_ENODATA;
  // Negative rows are refused before the cast, which would turn them into huge unsigned ones.
  if (course < 0) return ZARN_EINVAL;
  return course_sections_load(&r->sections, (uint32_t)course, side, (int32_t)mode);
}

int sections_ready(void*, GameplayContext* g, int32_t course, int32_t* loaded) {
  if (!loaded) return ZARN_EINVAL;
  *loaded = 0;
  CourseStreamingRecord* r = record_of(g);
  if (!r) return ZARN_ENODATA;
  if (course < 0) return ZARN_EINVAL;
  int rc = course_sections_ready(&r->sections, (uint32_t)course, loaded);
  // A busy answer becomes success, so the caller has to judge by loaded and not by the return
  // code.
  return rc == ZARN_EBUSY ? 0 : rc;
}

int sections_complete(void*, GameplayContext* g, int32_t course, uint32_t side, uint32_t mode, StepResult* out) {
  CourseStreamingRecord* r = record_of(g);
  if (!out) return ZARN_EINVAL;
  // Clearing before the record check leaves a defined result even when ZARN_ENODATA is returned.
  step_result_clear(out);
  if (!r) return ZARN_ENODATA;
  int rc = course_sections_load_abort(&r->sections, (uint32_t)course, side, (int32_t)mode, out);
  // section_busy drops only once the abort reports done, whatever code it returns; until then
  // streaming_read keeps reporting it.
  if (out->done) r->section_busy = 0;
  return rc;
}

int sections_finish_pending(void*, GameplayContext* g, StepResult* out) {
  CourseStreamingRecord* r = record_of(g);
  if (!out) return ZARN_EINVAL;
  step_result_clear(out);
  if (!r) return ZARN_ENODATA;
  return course_sections_quiesce(&r->sections, out);
}

int streaming_words(void*, GameplayContext* g, int32_t words[9]) {
  CourseStreamingRecord* r = record_of(g);
  if (!r) return ZARN_ENODATA;
  const CourseStreaming& s = r->sections;
  words[0] = s.load_stage;
  words[1] = s.side;
  words[2] = s.walking;
  // This word is inverted: 1 means the stream has not settled yet. The positions of the nine words
  // are fixed by their reader, so new values must not be put in between.
  words[3] = s.stream_settled ? 0 : 1;
  words[4] = s.release_pending;
  words[5] = s.step_stage;
  words[6] = s.switch_state;
  words[7] = r->groups.row;
  // The queue's end marker is turned into -1, so the reader does not need to know
  // COURSE_QUEUE_END.
  words[8] = s.cursor == COURSE_QUEUE_END ? -1 : s.cursor;
  return 0;
}

int sound_world_update(void*, GameplayContext* g, uint32_t view) {
  if (!g) return ZARN_EINVAL;
  WorldHolder* h = g->course_slots.world;
  if (!h) return ZARN_ENODATA;
  return world_holder_sound_update(h, (int32_t)view, 0);
}

int refresh_request(void*, GameplayContext* g) {
  CourseStreamingRecord* r = record_of(g);
  if (!r) return ZARN_ENODATA;
  return course_sections_refresh_request(&r->sections);
}

}  // namespace

void course_travel_entries_fill(TravelOps* ops) {
  ops->streaming_read = streaming_read;
  ops->streaming_start = streaming_start;
  ops->streaming_cancel = streaming_cancel;
  ops->sections_load = sections_load;
  ops->sections_ready = sections_ready;
  ops->sections_complete = sections_complete;
  ops->sections_finish_pending = sections_finish_pending;
}

void course_gameplay_entries_fill(GameplayNeighbourOps* ops) {
  ops->course_streaming_words = streaming_words;
  ops->sound_world_update = sound_world_update;
}

void course_phase_entries_fill(CoursePhaseNeighbours* ops) { ops->sections_refresh_request = refresh_request; }
