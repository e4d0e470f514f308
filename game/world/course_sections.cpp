/*
 * Decides which data sets of a course are streamed in, made active or let go. course_sections_load
 * turns a table row into wanted states and puts the changed sets on a linked queue;
 * course_sections_step walks that queue, releasing, requesting and activating through the
 * streamer, then moves the course switch along and sets the stream rate. Both keep their stage in
 * CourseStreaming, so a call that had to wait can be repeated, and while one is under way the
 * other answers ZARN_EBUSY. Release errors are latched in result and stop further steps until
 * course_sections_quiesce hands them over.
 */
#include "game/world/course_sections.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/world_object.h"
#include "game/world/course_world.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"

namespace {

// count, variant, shared, listed sets.
const uint8_t kSections[COURSE_SECTION_ROWS][9] = {
    {3, 44, 43, 0, 37, 40},          {2, 45, 43, 1, 41},          {3, 46, 43, 2, 28, 31},
    {3, 47, 43, 3, 33, 35},          {3, 48, 43, 4, 23, 27},      {2, 44, 43, 5, 38},
    {2, 47, 43, 6, 34},              {2, 48, 43, 7, 24},          {2, 44, 43, 8, 39},
    {2, 46, 43, 9, 30},              {2, 48, 43, 10, 26},         {2, 45, 43, 11, 42},
    {2, 46, 43, 12, 29},             {2, 48, 43, 13, 25},         {2, 44, 43, 14, 36},
    {2, 47, 43, 15, 32},             {2, 48, 43, 16, 22},         {6, 44, 43, 17, 37, 38, 39, 35, 36},
    {4, 45, 43, 18, 41, 42, 40},     {5, 46, 43, 19, 28, 29, 30, 27}, {5, 47, 43, 20, 33, 34, 31, 32},
    {6, 48, 43, 21, 23, 24, 25, 26, 22}, {1, 49, 49, 49},
};

// Indexed by rate_index: 0 and 1 for side 1 without and with active views, 2 once a load has
// started, 3 for side 0, 4 for forced work or a switch that waits for its commit.
const uint32_t kRates[COURSE_STREAM_RATES] = {250000, 460800, 819200, 819200, 819200};
const char* const kLightSets[5] = {"APBR1", "BPBR1", "CPBR1", "DPBR1", "EPBR1"};
// Goes with the variant column of kSections: rows 0 to 21 hold that set minus 44, so row 9 with
// variant 46 gives 2 and "CPBR1". A changed variant there needs its change here.
const uint8_t kVariantIndex[COURSE_SECTION_ROWS] = {0, 1, 2, 3, 4, 0, 3, 4, 0, 2, 4, 1,
                                                    2, 4, 0, 3, 4, 0, 1, 2, 3, 4, 0};

// Used when the caller passes COURSE_SECTIONS_MODE_TABLE. The last row gives 0, which makes the
// load leave the switch state alone.
int32_t switch_mode_of(uint32_t row) {
  if (row <= 4) return 2;
  if (row <= 7) return 3;
  if (row <= 10) return 4;
  if (row <= 13) return 5;
  if (row <= 16) return 6;
  if (row <= 21) return 1;
  return 0;
}

bool is_variant(uint32_t set) { return set >= COURSE_SET_VARIANT_FIRST && set <= COURSE_SET_VARIANT_LAST; }

// ---- neighbours ----

int un_release(void*, CourseStreaming*, int32_t, StepResult*, uint32_t*, uint32_t*) { return ZARN_ENOTSUP; }
int un_accept(void*, CourseStreaming*, int32_t) { return ZARN_ENOTSUP; }
int un_begin(void*, GameplayContext*, uint32_t) { return ZARN_ENOTSUP; }
int un_ready(void*, GameplayContext*, int32_t*) { return ZARN_ENOTSUP; }
int un_commit(void*, GameplayContext*, uint8_t) { return ZARN_ENOTSUP; }
int un_course_id(void*, GameplayContext*, int32_t*) { return ZARN_ENOTSUP; }
// Answers 0 rather than an error, because course_sections_quiesce takes any non-zero value as a
// transition under way and would wait on it.
int un_transition(void*, GameplayContext*) { return 0; }

const CourseSectionsOps kUnbuilt = {nullptr,  un_release,   un_accept,    un_begin,
                                    un_ready, un_commit,    un_course_id, un_transition};
const CourseSectionsOps* g_ops = &kUnbuilt;

// ---- the streamed world ----

CourseSoundWorld* streamed(CourseStreaming* s) { return s->holder ? &s->holder->stream.world : nullptr; }

int32_t group_of(const CourseStreaming* s, uint32_t set) { return s->groups->group[set]; }
// A negative group means the set has no data here; marking and activating such a set does nothing
// and counts as success.
bool has_data(const CourseStreaming* s, uint32_t set) { return group_of(s, set) >= 0; }

// ---- the queue ----

void queue_remove(CourseStreaming* s, uint8_t set) {
  // Makes the removal harmless for a set that isn't queued, which queue_append relies on.
  if (!s->queued[set]) return;
  uint8_t prev = COURSE_QUEUE_END;
  // The links run one way, so the predecessor is searched from the head. With 5, 7, 9 queued,
  // removing 7 finds prev 5 and links 5 to 9; removing 5 leaves prev at the end mark and moves the
  // head to 7.
  for (uint8_t at = s->head; at != COURSE_QUEUE_END && at != set; at = s->next[at]) prev = at;
  if (prev == COURSE_QUEUE_END)
    s->head = s->next[set];
  else
    s->next[prev] = s->next[set];
  if (s->tail == set) s->tail = prev;
  // A walk standing on the removed set's neighbours keeps its place.
  if (s->previous == set) s->previous = prev;
  s->next[set] = COURSE_QUEUE_END;
  s->queued[set] = 0;
  s->queue_length--;
}

// Removing first keeps a set in the queue at most once: asking again for a queued set moves it to
// the tail.
void queue_append(CourseStreaming* s, uint8_t set) {
  queue_remove(s, set);
  s->next[set] = COURSE_QUEUE_END;
  if (s->tail == COURSE_QUEUE_END)
    s->head = set;
  else
    s->next[s->tail] = set;
  s->tail = set;
  s->queued[set] = 1;
  s->queue_length++;
}

void mark_unload(CourseStreaming* s, uint8_t set) {
  if (!has_data(s, set)) return;
  uint8_t& st = s->state[set];
  if (st == COURSE_SET_RESIDENT || st == COURSE_SET_ACTIVE || st == COURSE_SET_LOADING)
    st = COURSE_SET_RELEASE_WANTED;
  else if (st == COURSE_SET_LOAD_WANTED)
    st = COURSE_SET_ABSENT;
  else
    return;
  queue_append(s, set);
}

void mark_load(CourseStreaming* s, uint8_t set) {
  if (!has_data(s, set)) return;
  uint8_t& st = s->state[set];
  if (st == COURSE_SET_ABSENT || st == COURSE_SET_RELEASING)
    st = COURSE_SET_LOAD_WANTED;
  else if (st == COURSE_SET_RELEASE_WANTED)
    st = COURSE_SET_RESIDENT;
  else
    return;
  queue_append(s, set);
}

// Makes a set active now if it is resident, or records that it must become active once loaded.
// When group_activate fails or has to wait, activating stays set: the same set resumes on the next
// call and another one gets ZARN_EBUSY.
int activate(CourseStreaming* s, uint8_t set) {
  const bool resuming = s->activating && s->activating_set == set;
  if (s->activating && !resuming) return ZARN_EBUSY;
  if (!has_data(s, set) || s->state[set] > COURSE_SET_RELEASING) return 0;
  uint8_t& st = s->state[set];
  switch (st) {
    case COURSE_SET_ABSENT:
    case COURSE_SET_LOAD_WANTED:
    case COURSE_SET_RELEASING:
      // The walk raises the request later, and activation_step activates the group after it has
      // loaded.
      st = COURSE_SET_ACTIVATE_WANTED;
      queue_append(s, set);
      return 0;
    case COURSE_SET_LOADING:
      st = COURSE_SET_LOADING_ACTIVE;
      queue_append(s, set);
      return 0;
    case COURSE_SET_RESIDENT:
    case COURSE_SET_RELEASE_WANTED:
      // Written before the streamer is called, so a resumed call arrives in the COURSE_SET_ACTIVE
      // case and is told from a finished one by resuming.
      st = COURSE_SET_ACTIVE;
      break;
    case COURSE_SET_ACTIVE:
      if (!resuming) return 0;
      break;
    default:
      return 0;
  }
  s->activating = 1;
  s->activating_set = set;
  const CourseStreamerOps* o = course_streamer();
  int32_t active = 0;
  int rc = o->group_activate(o->context, streamed(s), group_of(s, set), &active);
  if (rc) return rc;
  s->activating = 0;
  queue_append(s, set);
  return 0;
}

// Side 1 wants the set active; side 0 just has it loaded, which can't fail.
int activate_or_load(CourseStreaming* s, uint8_t set, uint32_t side) {
  if (side) return activate(s, set);
  mark_load(s, set);
  return 0;
}

// ---- release and activation work ----

int release_step(CourseStreaming* s, uint8_t set) {
  // Runs one piece of a group's release and folds its outcome into the latched result, where the
  // first error of each kind is kept.
  StepResult r;
  step_result_clear(&r);
  uint32_t began = 0, progress = 0;
  int rc = g_ops->group_release(g_ops->context, s, group_of(s, set), &r, &began, &progress);
  if (began) s->state[set] = COURSE_SET_RELEASING;
  if (r.error && !s->result.error) s->result.error = r.error;
  if (r.error2 && !s->result.error2) s->result.error2 = r.error2;
  // Stays set until the release reports done, but is first raised only when the call made
  // progress. Without progress the walk passes on, and the set is tried again on a later walk.
  s->release_pending = !r.done && (progress || s->release_pending) ? 1 : 0;
  if (r.clean && !s->result.error && !s->result.error2) s->result.clean = 1;
  // A failing code that came without an error of its own is latched too, so later steps answer it
  // as well.
  if (rc && !r.error && !r.error2 && !s->result.error) s->result.error = rc;
  if (s->result.error) return s->result.error;
  if (s->result.error2) return s->result.error2;
  return rc;
}

int activation_step(CourseStreaming* s, uint8_t set) {
  // The stage is stored between the two calls, so a repeat after a failed activation does not
  // accept the group a second time.
  if (s->activation_stage == 1) {
    int rc = g_ops->group_accept(g_ops->context, s, group_of(s, set));
    if (rc) return rc;
    s->activation_stage = 2;
  }
  if (s->activation_stage == 2 && s->activate_after_load) {
    const CourseStreamerOps* o = course_streamer();
    int32_t active = 0;
    int rc = o->group_activate(o->context, streamed(s), group_of(s, set), &active);
    if (rc) return rc;
  }
  s->activation_stage = 0;
  s->activate_after_load = 0;
  return 0;
}

int select_variant(CourseStreaming* s, uint8_t set) {
  // The current variant is passed over unless an activation is open; then activate must be reached
  // again to finish it.
  if (s->current_variant == (int32_t)set && !s->activating) return 0;
  s->current_variant = set;
  int rc = activate(s, set);
  if (rc) return rc;
  s->variant_selected = 1;
  return 0;
}

// Carries out a requested refresh once a variant has been selected: the other variants are marked
// for unloading and the sky moves to the selected one's group.
int variant_refresh(CourseStreaming* s) {
  if (!s->refresh_wanted || !s->variant_selected) return 0;
  const uint8_t p = s->previous;
  if (s->walking && p != COURSE_QUEUE_END && is_variant(p) && (int32_t)p != s->current_variant && s->queued[p] &&
      (s->state[p] == COURSE_SET_RESIDENT || s->state[p] == COURSE_SET_ACTIVE || s->state[p] == COURSE_SET_LOAD_WANTED ||
       s->state[p] == COURSE_SET_LOADING))
    s->variant_drops++;
  for (uint8_t v = COURSE_SET_VARIANT_FIRST; v <= COURSE_SET_VARIANT_LAST; v++)
    if ((int32_t)v != s->current_variant) mark_unload(s, v);
  // If the sky can't change yet, the flags stay set and the whole refresh runs again; variants
  // already marked are left as they are by mark_unload.
  if (s->sky && s->current_variant >= 0) {
    int rc = course_sky_select(s->sky, s->holder, group_of(s, (uint32_t)s->current_variant));
    if (rc) return rc;
  }
  s->current_variant = -1;
  s->refresh_wanted = 0;
  s->variant_selected = 0;
  return 0;
}

bool resident(const CourseStreaming* s, uint32_t set) {
  return s->state[set] == COURSE_SET_RESIDENT || s->state[set] == COURSE_SET_ACTIVE;
}

// Forgets the progress of a walk but leaves the queue, the set states, the switch and the latched
// result, so a later step can start over from the head.
void walk_reset(CourseStreaming* s) {
  s->walking = 0;
  s->cursor = COURSE_QUEUE_END;
  s->previous = COURSE_QUEUE_END;
  s->work_pending = s->started = s->wanted = s->forced = 0;
  s->release_pending = 0;
  s->activation_stage = 0;
  s->activate_after_load = 0;
  s->step_stage = 0;
}

// The walk over the queue from the cursor; 0 once it reached the end.
int walk(CourseStreaming* s, uint32_t group_count, bool* paused) {
  const CourseStreamerOps* o = course_streamer();
  *paused = false;
  while (s->cursor != COURSE_QUEUE_END) {
    const uint8_t set = s->cursor;
    // Read before the state is handled, because queue_remove and queue_append overwrite this link.
    const uint8_t after = s->next[set];
    const int32_t g = group_of(s, set);
    // Checked on each visit, since the group is about to be used as an index by the streamer;
    // without a holder group_count is 0 and any queued set fails here.
    if (g < 0 || (uint32_t)g >= group_count) return ZARN_EINVAL;
    const uint8_t st = s->state[set];
    if (st > COURSE_SET_STATE_MAX) return ZARN_ENOTSUP;
    bool keep = true;
    switch (st) {
      case COURSE_SET_ABSENT:
        keep = false;
        break;
      case COURSE_SET_LOAD_WANTED:
        s->wanted = 1;
        break;
      case COURSE_SET_ACTIVATE_WANTED:
        s->wanted = 1;
        // Forced work raises the rate index to 4 and holds back the commit of a switch in
        // switch_step.
        s->forced = 1;
        break;
      case COURSE_SET_RELEASE_WANTED: {
        int rc = release_step(s, set);
        // Release work seen in this walk keeps course_sections_step from requesting new groups
        // afterwards.
        s->work_pending = 1;
        if (rc || s->release_pending) {
          *paused = true;
          // The cursor still stands on this set, which is how the next step knows what release to
          // resume.
          return rc;
        }
        break;
      }
      case COURSE_SET_LOADING:
      case COURSE_SET_LOADING_ACTIVE:
        if (o->group_loaded(o->context, streamed(s), g)) {
          // The new state is stored before the group is accepted, so a resume depends on
          // activation_stage and not on finding the set in a loading state.
          s->state[set] = st == COURSE_SET_LOADING ? COURSE_SET_RESIDENT : COURSE_SET_ACTIVE;
          s->activation_stage = 1;
          s->activate_after_load = st == COURSE_SET_LOADING_ACTIVE;
          int rc = activation_step(s, set);
          if (rc || s->activation_stage) {
            *paused = true;
            return rc;
          }
        } else {
          s->started = 1;
          if (st == COURSE_SET_LOADING_ACTIVE) s->forced = 1;
        }
        break;
      case COURSE_SET_RELEASING:
        // Once at rest the set turns absent but stays queued; the next walk takes it out.
        if (o->group_at_rest(o->context, streamed(s), g))
          s->state[set] = COURSE_SET_ABSENT;
        else
          s->work_pending = 1;
        break;
      default: {  // resident or active
        if (is_variant(set)) {
          const bool was_current = s->current_variant == (int32_t)set;
          // Both are noted before select_variant, which changes current_variant and may move the
          // set to the tail.
          const bool was_tail = s->tail == set;
          int rc = select_variant(s, set);
          // The cursor has not moved, so the next step visits this set again and select_variant
          // takes up the open activation.
          if (rc) return rc;
          if (st == COURSE_SET_RESIDENT && !was_current && !was_tail) s->variant_activations++;
          // st is the state at the start of the visit: a variant activated just now does not
          // trigger the refresh here.
          if (st == COURSE_SET_ACTIVE && was_current) {
            rc = variant_refresh(s);
            if (rc) return rc;
          }
        }
        // Settled sets leave the queue, which therefore holds sets with work still to do.
        keep = false;
        break;
      }
    }
    if (keep) {
      s->previous = set;
    } else {
      queue_remove(s, set);
    }
    // The activation may have moved the set to the tail: go on where the walk stood.
    s->cursor = after;
  }
  return 0;
}

int request_wanted(CourseStreaming* s) {
  const CourseStreamerOps* o = course_streamer();
  for (uint8_t set = s->head; set != COURSE_QUEUE_END; set = s->next[set]) {
    const uint8_t st = s->state[set];
    if (st != COURSE_SET_LOAD_WANTED && st != COURSE_SET_ACTIVATE_WANTED) continue;
    int rc = o->group_request(o->context, streamed(s), group_of(s, set), course_set_priority(set));
    // The set keeps its wanted state and its place, so a later walk asks for it again while the
    // others still get their turn.
    if (rc == ZARN_EBUSY) continue;
    if (rc) return rc;
    if (st == COURSE_SET_LOAD_WANTED) {
      s->state[set] = COURSE_SET_LOADING;
    } else {
      s->state[set] = COURSE_SET_LOADING_ACTIVE;
      s->forced = 1;
    }
    s->started = 1;
  }
  return 0;
}

// Advances the switch: 1 becomes 2 and 3 becomes 4 once course_begin succeeds; 2 waits for a load
// with side 1, and 4 waits until the course is ready and then commits back to 0.
int switch_step(CourseStreaming* s) {
  if (s->switch_state == 1 || s->switch_state == 3) {
    int rc = g_ops->course_begin(g_ops->context, s->context, (uint32_t)s->groups->row);
    if (rc) return rc;
    s->switch_state += 1;
  }
  if (s->switch_state == 4 && !s->forced) {
    int32_t ready = 0;
    int rc = g_ops->course_ready(g_ops->context, s->context, &ready);
    if (rc) return rc;
    if (ready) {
      // Lights are chosen once per commit: if course_commit fails, the retry goes straight to it.
      // Until it succeeds this flag also holds off the quiesce, the close and the cancel.
      if (!s->commit_prepared) {
        int32_t id = -1;
        rc = g_ops->course_id(g_ops->context, s->context, &id);
        if (rc) return rc;
        // An id left at -1 becomes a huge unsigned row and is refused there with ZARN_ENOTSUP.
        rc = course_sections_select_lights(s, (uint32_t)id);
        if (rc) return rc;
        s->commit_prepared = 1;
      }
      rc = g_ops->course_commit(g_ops->context, s->context, s->commit_argument);
      if (rc) return rc;
      s->commit_argument = 0;
      s->commit_prepared = 0;
      s->switch_state = 0;
      s->switch_mode = 0;
    }
  }
  if (s->forced || s->switch_state == 3) {
    s->stream_settled = 0;
    s->rate_index = 4;
  } else {
    // State 2 counts as settled: the new course has begun, but no load with side 1 has asked for
    // the commit yet.
    s->stream_settled = s->switch_state != 4;
    if (s->switch_state == 4) s->rate_index = 4;
  }
  return 0;
}

bool listed_in(uint32_t row, uint32_t set) {
  for (uint32_t i = 0; i < kSections[row][0]; i++)
    if (kSections[row][3 + i] == set) return true;
  return false;
}

}  // namespace

const CourseSectionsOps* course_sections_ops_unbuilt(void) { return &kUnbuilt; }
// Returns the table in use before, so a caller can put it back. The pointer itself is kept, so the
// table must outlive its use; null goes back to the unbuilt entries.
const CourseSectionsOps* course_sections_ops_install(const CourseSectionsOps* ops) {
  const CourseSectionsOps* old = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return old;
}
const CourseSectionsOps* course_sections_ops(void) { return g_ops; }

uint32_t course_section_listed(uint32_t row, const uint8_t** sets) {
  if (row >= COURSE_SECTION_ROWS) {
    if (sets) *sets = nullptr;
    return 0;
  }
  // Points into the constant table: the caller must neither free it nor read past the returned
  // count.
  if (sets) *sets = &kSections[row][3];
  return kSections[row][0];
}
int32_t course_section_variant(uint32_t row) { return row < COURSE_SECTION_ROWS ? kSections[row][1] : -1; }
int32_t course_section_shared(uint32_t row) { return row < COURSE_SECTION_ROWS ? kSections[row][2] : -1; }
int32_t course_section_switch_mode(uint32_t row) { return row < COURSE_SECTION_ROWS ? switch_mode_of(row) : -1; }
uint32_t course_stream_rate(uint32_t index) { return index < COURSE_STREAM_RATES ? kRates[index] : 0; }
const char* course_light_set_name(uint32_t row) {
  return row < COURSE_SECTION_ROWS ? kLightSets[kVariantIndex[row]] : nullptr;
}
float course_set_priority(uint32_t set) {
  if (is_variant(set)) return 0.92f;
  if (set == COURSE_SET_SHARED) return 0.91f;
  return 0.9f;
}

int course_sections_init(CourseStreaming* s, GameplayContext* context, WorldHolder* holder, CourseSetGroups* groups,
                         CourseSky* sky) {
  // Reads fields of *s before clearing it, so the caller must hand in zeroed memory; a streaming
  // already set up is refused and left untouched.
  if (!s || !groups || s->context || s->groups) return ZARN_EINVAL;
  if (!holder || !holder->stream.open || !holder->stream.world.initialised) return ZARN_EINVAL;
  const uint64_t count = holder->stream.world.groups.count;
  // Negative groups are allowed and mean no data; the others must exist in the open stream.
  for (int32_t g : groups->group)
    if (g >= 0 && (uint64_t)g >= count) return ZARN_EINVAL;
  memset(s, 0, sizeof *s);
  s->context = context;
  s->groups = groups;
  s->holder = holder;
  s->sky = sky;
  // Zero would name set 0, so the links, both ends and the cursors need the explicit end mark
  // after the clearing.
  memset(s->next, COURSE_QUEUE_END, sizeof s->next);
  s->head = s->tail = s->cursor = s->previous = COURSE_QUEUE_END;
  s->current_variant = -1;
  s->stream_settled = 1;
  groups->row = COURSE_ROW_NONE;
  return 0;
}

// Moves the streaming towards a row. Row 0 with side 1 unloads what the row does not use,
// activates sets 0, 37 and 40, then variant 44 and shared set 43. A call that returned an error is
// repeated with the same arguments and goes on at load_stage.
int course_sections_load(CourseStreaming* s, uint32_t row, uint32_t side, int32_t mode) {
  if (!s || !s->groups) return ZARN_EINVAL;
  if (row >= COURSE_SECTION_ROWS || side > 1) return ZARN_ENOTSUP;
  if (s->walking || s->release_pending || s->activation_stage || s->step_stage) return ZARN_EBUSY;
  if (s->load_stage == 0) {
    s->load_row = (uint8_t)row;
    s->load_side = (uint8_t)side;
    s->load_mode = mode;
    s->load_stage = 1;
    s->load_cursor = 0;
  } else if (s->load_row != row || s->load_side != side || s->load_mode != mode) {
    return ZARN_EBUSY;
  }
  if (s->load_stage == 1) {
    // The shared set and the variants are spared here; unwanted variants go later, in
    // variant_refresh, after the new one has been selected.
    for (uint8_t set = 0; set < COURSE_DATA_SETS; set++)
      if (!listed_in(row, set) && !(set >= COURSE_SET_SHARED && set <= COURSE_SET_VARIANT_LAST)) mark_unload(s, set);
    s->groups->row = (int32_t)row;
    s->side = (uint8_t)side;
    s->load_stage = 2;
  }
  if (s->load_stage == 2) {
    // load_cursor survives a failed activation, so sets already handled are not asked for twice.
    for (; s->load_cursor < kSections[row][0]; s->load_cursor++) {
      int rc = activate_or_load(s, kSections[row][3 + s->load_cursor], side);
      if (rc) return rc;
    }
    s->load_stage = 3;
  }
  if (s->load_stage == 3) {
    if (side) {
      int rc = course_sections_select_lights(s, row);
      if (rc) return rc;
    }
    s->load_stage = 4;
  }
  if (s->load_stage == 4) {
    if (row != COURSE_ROW_NONE) {
      // Cancels an open refresh, which could otherwise mark the variant being loaded ahead for
      // unloading.
      if (!side) s->refresh_wanted = 0;
      int rc = activate_or_load(s, kSections[row][1], side);
      if (rc) return rc;
    }
    s->load_stage = 5;
  }
  if (row != COURSE_ROW_NONE) {
    int rc = activate_or_load(s, kSections[row][2], side);
    if (rc) return rc;
  }
  // Replaced in the local copy alone; load_mode keeps the value as passed, so a repeated call
  // still matches.
  if (mode == (int32_t)COURSE_SECTIONS_MODE_TABLE) mode = switch_mode_of(row);
  if (mode) {
    if (side) {
      // A load with side 1 moves a switch that side 0 started: 2 goes to 4 and 1 to 3. With no
      // switch open it starts at 3, so one call covers both halves.
      if (s->switch_state == 2) {
        s->switch_state = 4;
      } else if (s->switch_state == 1) {
        s->switch_state = 3;
      } else if (s->switch_state == 0) {
        s->switch_state = 3;
        s->switch_mode = mode;
      }
    } else if (s->switch_state == 0) {
      s->switch_state = 1;
      s->switch_mode = mode;
    }
  }
  s->load_stage = 0;
  // course_sections_cancel takes a non-zero load_mode as a load under way, so it must not be left
  // behind.
  s->load_mode = 0;
  return 0;
}

int course_sections_refresh_request(CourseStreaming* s) {
  if (!s) return ZARN_EINVAL;
  if (s->load_stage) return ZARN_EBUSY;
  s->refresh_wanted = 1;
  return 0;
}

// Tells whether the sets of a row are in memory. While a load, walk or activation is open the
// states may still change, so it answers ZARN_EBUSY and leaves *out alone.
int course_sections_ready(CourseStreaming* s, uint32_t row, int32_t* out) {
  if (!s || !s->groups || row >= COURSE_SECTION_ROWS || !out) return ZARN_EINVAL;
  if (s->load_stage || s->walking || s->release_pending || s->activation_stage || s->activating) return ZARN_EBUSY;
  int32_t ready = 1;
  for (uint32_t i = 0; i < kSections[row][0]; i++)
    if (!resident(s, kSections[row][3 + i])) ready = 0;
  if (row != COURSE_ROW_NONE) {
    const uint32_t variant = kSections[row][1], shared = kSections[row][2];
    // The variant and shared sets are excused when they have no group; the listed sets get no such
    // exemption.
    if (has_data(s, variant) && !resident(s, variant)) ready = 0;
    if (has_data(s, shared) && !resident(s, shared)) ready = 0;
  }
  *out = ready;
  return 0;
}

int course_sections_step(CourseStreaming* s) {
  if (!s || !s->groups) return ZARN_EINVAL;
  // Latched errors come before any work, and repeating the step does not clear them.
  if (s->result.error) return s->result.error;
  if (s->result.error2) return s->result.error2;
  if (s->load_stage) return ZARN_EBUSY;
  const uint32_t group_count = s->holder ? (uint32_t)s->holder->stream.world.groups.count : 0;
  // Stage 0 is the walk, 1 the switch and 2 the rate. A failure in a later stage repeats that
  // stage without walking the queue again.
  if (s->step_stage == 0) {
    if (!s->walking) {
      // Runs before the head is read, so the variants it marks are part of this walk.
      int rc = variant_refresh(s);
      if (rc) return rc;
      // With no queued set and no switch the step ends here and leaves the stream rate as it was.
      if (s->head == COURSE_QUEUE_END && s->switch_state == 0) return 0;
      s->walking = 1;
      s->cursor = s->head;
      s->previous = COURSE_QUEUE_END;
      s->work_pending = s->started = s->wanted = s->forced = 0;
    }
    // Finishes the release the last call paused on, then moves the cursor past that set; visiting
    // it again in this walk would treat it as new work.
    if (s->release_pending && s->cursor != COURSE_QUEUE_END) {
      int rc = release_step(s, s->cursor);
      s->work_pending = 1;
      if (rc || s->release_pending) return rc;
      s->previous = s->cursor;
      s->cursor = s->next[s->cursor];
    }
    if (s->activation_stage && s->cursor != COURSE_QUEUE_END) {
      int rc = activation_step(s, s->cursor);
      if (rc || s->activation_stage) return rc;
      s->previous = s->cursor;
      s->cursor = s->next[s->cursor];
    }
    bool paused = false;
    int rc = walk(s, group_count, &paused);
    if (rc || paused) return rc;
    // Requests wait until a walk meets no release work, so groups on their way out go before new
    // ones come in.
    if (!s->work_pending && s->wanted) {
      rc = request_wanted(s);
      if (rc) return rc;
    }
    if (s->started) {
      s->rate_index = 2;
    } else if (s->side == 1) {
      const CourseStreamerOps* o = course_streamer();
      s->rate_index = o->views_active(o->context, streamed(s)) ? 1 : 0;
    } else {
      s->rate_index = 3;
    }
    s->step_stage = 1;
  }
  if (s->step_stage == 1) {
    int rc = switch_step(s);
    if (rc) return rc;
    s->step_stage = 2;
  }
  CourseWorld* world = s->holder ? s->holder->stream.world.world : nullptr;
  int rc = course_world_set_stream_rate(world, kRates[s->rate_index]);
  if (rc) return rc;
  // Cleared last: until the rate has been accepted, walking and step_stage keep a new load out.
  s->walking = 0;
  s->cursor = COURSE_QUEUE_END;
  s->previous = COURSE_QUEUE_END;
  s->step_stage = 0;
  return 0;
}

// Brings the stream work to a stop and hands over the latched errors. A release already started is
// carried on first; the rest of the walk is dropped, while queue and states stay.
int course_sections_quiesce(CourseStreaming* s, StepResult* r) {
  if (r) step_result_clear(r);
  if (!s || !r) return ZARN_EINVAL;
  *r = s->result;
  r->done = 0;
  if (!s->groups || s->load_stage || s->commit_prepared || g_ops->in_transition(g_ops->context, s->context))
    return ZARN_EBUSY;
  if (s->release_pending && s->cursor != COURSE_QUEUE_END) {
    int rc = release_step(s, s->cursor);
    *r = s->result;
    r->done = 0;
    if (s->release_pending) return rc ? rc : ZARN_EBUSY;
  }
  walk_reset(s);
  s->activating = 0;
  *r = s->result;
  r->done = 1;
  // Saved before the clearing. The return value carries the second error alone; the first is found
  // in r->error.
  const int32_t second = s->result.error2;
  step_result_clear(&s->result);
  return second;
}

int course_sections_load_abort(CourseStreaming* s, uint32_t row, uint32_t side, int32_t mode, StepResult* r) {
  if (r) step_result_clear(r);
  if (!s || !r) return ZARN_EINVAL;
  if (!s->groups) return ZARN_EBUSY;
  if (s->load_stage) {
    if (s->load_row != row || s->load_side != side || s->load_mode != mode || s->walking || s->release_pending ||
        s->activation_stage || s->activating)
      return ZARN_EBUSY;
    // Resets the bookkeeping and nothing else: sets marked by the stages already run keep their
    // states and their places in the queue.
    s->load_stage = 0;
    s->load_mode = 0;
    s->load_cursor = 0;
  }
  r->done = 1;
  return 0;
}

int course_sections_close(CourseStreaming* s) {
  if (!s) return ZARN_EINVAL;
  // Any open work refuses the close, because zeroing would lose the place to resume from. The
  // groups, holder and sky are not freed, just forgotten.
  if (s->release_pending || s->activation_stage || s->activating || s->load_stage || s->walking || s->step_stage ||
      s->commit_prepared)
    return ZARN_EBUSY;
  memset(s, 0, sizeof *s);
  return 0;
}

int course_sections_cancel(CourseStreaming* s) {
  if (!s) return ZARN_EINVAL;
  // Holds for an open switch, which the close does not ask about, but not for a walk in progress.
  if (s->release_pending || s->commit_prepared || s->cancel_block || s->switch_state || s->load_mode)
    return ZARN_EBUSY;
  memset(s, 0, sizeof *s);
  return 0;
}

int course_sections_select_lights(CourseStreaming* s, uint32_t row) {
  if (!s) return ZARN_EINVAL;
  if (row >= COURSE_SECTION_ROWS) return ZARN_ENOTSUP;
  RegionTable* region = s->holder ? s->holder->region_node.region : nullptr;
  const WorldLightTable* lights = region ? region->lights : nullptr;
  const char* name = kLightSets[kVariantIndex[row]];
  if (!lights || (lights->count && !lights->names)) return ZARN_ENODATA;
  // A name that isn't in the table falls back to entry 0, and so does a table with no entries.
  int32_t index = 0;
  for (uint32_t i = 0; i < lights->count; i++) {
    if (!lights->names[i]) return ZARN_ENODATA;
    if (strcmp(lights->names[i], name) == 0) {
      index = (int32_t)i;
      break;
    }
  }
  region->default_index = index;
  return 0;
}

// ---- the sky ----

int course_sky_open(CourseSky** slot) {
  if (!slot || *slot) return ZARN_EINVAL;
  CourseSky* sky = (CourseSky*)calloc(1, sizeof(CourseSky));
  if (!sky) return ZARN_ENOMEM;
  // Marks that no row is selected; with the zero from calloc, a first selection of row 0 would
  // return as already done.
  sky->row = -1;
  *slot = sky;
  return 0;
}

// Points the sky at the first object of a row. The new object is borrowed before the old one is
// returned, so any failure leaves the sky as it was; a negative row just gives the old object
// back.
int course_sky_select(CourseSky* sky, WorldHolder* holder, int32_t row) {
  if (!sky) return ZARN_EINVAL;
  if (row == sky->row) return 0;
  WorldObject* object = nullptr;
  if (row >= 0) {
    if (!holder || !holder->open || holder->closing) return ZARN_ENODATA;
    const XdbTable* table = holder->stream.world.table;
    if (!table || row > (int32_t)XDB_ROWS_MAX || (uint64_t)row >= table->row_count) return ZARN_ERANGE;
    if (table->rows[row].pool_sizes[WORLD_POOL_OBJECTS] > 0) {
      CourseWorld* world = holder->stream.world.world;
      if (!world || (uint64_t)row >= world->row_count || !world->rows) return ZARN_ENODATA;
      const WorldSlotTable* t = world->rows[row];
      if (t && t->counts[WORLD_POOL_OBJECTS] > 0 && t->entries[WORLD_POOL_OBJECTS] &&
          t->entries[WORLD_POOL_OBJECTS][0].object) {
        WorldObject* candidate = (WorldObject*)t->entries[WORLD_POOL_OBJECTS][0].object;
        // Tested before the borrow, so a full counter leaves no borrowed object to give back.
        if (holder->sky == UINT32_MAX) return ZARN_EOVERFLOW;
        if (!world_object_borrow(candidate)) return ZARN_EBUSY;
        holder->sky++;
        object = candidate;
      }
    }
  }
  if (sky->object) {
    world_object_return(sky->object);
    // Counts down on the holder remembered from the borrow, which may differ from the one passed
    // in; that holder must stay alive as long as the sky has its object.
    if (sky->holder && sky->holder->sky) sky->holder->sky--;
  }
  sky->holder = object ? holder : nullptr;
  sky->object = object;
  sky->row = row < 0 ? -1 : row;
  return 0;
}

int course_sky_close(CourseSky** slot, WorldHolder* holder) {
  if (!slot) return ZARN_EINVAL;
  CourseSky* sky = *slot;
  if (!sky) return 0;
  // A holder with a course that isn't closing still needs its sky, so the object stays borrowed
  // and the caller has to try again.
  if (holder && holder->course && !holder->closing) return ZARN_EBUSY;
  if (sky->object) {
    world_object_return(sky->object);
    if (sky->holder && sky->holder->sky) sky->holder->sky--;
  }
  free(sky);
  *slot = nullptr;
  return 0;
}
