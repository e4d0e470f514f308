/*
 * Keeps a launcher menu's mode, type, slot, track and riders consistent with each other, and
 * animates a trail of moving squares. The track list is built from a table and the courses, then
 * searched by wrapping steps. Input enters at launcher_menu_input, goes by cursor row to a row
 * handler and reaches the event setup through the LauncherEventOps callbacks. Handlers select a
 * value, apply it and read the current slot and count back, so the order of these calls matters.
 * The trail shares nothing with the menu: launcher_dots_step writes a ring of positions that
 * launcher_dots_emit reads.
 */
#include "ui/shell/debug_launcher.h"

#include <stdio.h>
#include <string.h>

#include "files/gamedata/game_data.h"
#include "game/loop/event_setup.h"
#include "game/world/xdb_table.h"
#include "gfx/renderer/immediate_2d.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

bool has_zero(const char* text, uint32_t bytes) { return memchr(text, 0, bytes) != nullptr; }

// A lowercase letter of the course name matches its uppercase form in the record; all other
// characters must be equal, up to the course name's zero.
bool name_matches(const char* course, const char* record) {
  // The match works one way: course "abc" matches record "ABC", but course "ABC" does not match
  // record "abc". A shorter record ends the loop at its zero, because that zero differs from the
  // course's character.
  for (uint32_t i = 0; i < LAUNCHER_NAME_BYTES; ++i) {
    char c = course[i];
    char r = record[i];
    if (c == 0) return r == 0;
    if (c == r) continue;
    if (c >= 'a' && c <= 'z' && r == (char)(c - 'a' + 'A')) continue;
    return false;
  }
  return false;
}

// Courses 14 to 16 can be selected whatever their word is. This is narrower than type 4 in
// launcher_track_fits, which takes a nonzero word: course 3 with word 2 fits type 4 but is not
// selectable.
bool selectable(uint32_t course, int32_t word) { return course == 14 || course == 15 || course == 16 || word == 1; }

// Subtracts the nearest whole number of turns, which leaves an angle of about -pi to pi. For 3.5,
// 3.5 * 0.159 + 0.5 is 1.057, so one turn goes and -2.783 remains; 3.0 gives 0.977, so it stays.
// The stores to single precision between the steps are part of the result.
float wrap_angle(float v) {
  const int64_t turns = x87_floor_f32_to_int(x87_store_f32(x87_add_f32(x87_mul_f32_f32(v, 0.15915494f), 0.5f)));
  return x87_store_f32(x87_sub_f32(x87_load_f32(v), x87_store_f32(x87_mul_f32(x87_load_f32(6.2831855f), (float)turns))));
}

// The sine lies in -1..1, so the result lies between 0.0288 and 0.0928. It stays above zero, so a
// path angle slows down and speeds up but does not turn back.
float speed(float phase) {
  return x87_store_f32(x87_mul_f32(x87_add_f32(x87_load_f32(x87_sin_f32(phase)), 1.9f), 0.032f));
}

float ring_value(float angle, float centre) {
  return x87_store_f32(x87_add_f32(x87_mul_f32(x87_load_f32(x87_sin_f32(angle)), 20.0f), centre));
}

}  // namespace

// Adds at most one entry per course, in course order, for courses whose name is found in the
// table. Data that is absent or lacks the two leading bytes is no error: it returns 0 with an
// empty list.
int launcher_tracks_build(LauncherTrackList* list, const uint8_t* data, uint64_t size,
                          const LauncherCourse courses[LAUNCHER_COURSES]) {
  if (!list || !courses) return ZARN_EINVAL;
  memset(list, 0, sizeof *list);
  if (!data || size < 2 || data[0] != 0x00 || data[1] != 0x36) return 0;
  XdbTable table = {};
  if (!xdb_table_parse(&table, data, size)) return ZARN_EINVAL;
  int rc = 0;
  // All record names are checked for a zero before the first comparison, so a bad record fails the
  // build even if no course would have reached it.
  for (uint64_t r = 0; r < table.row_count && !rc; ++r)
    if (!has_zero(reinterpret_cast<const char*>(table.rows[r].head), LAUNCHER_RECORD_NAME_BYTES)) rc = ZARN_EINVAL;
  for (uint32_t i = 0; i < LAUNCHER_COURSES && !rc; ++i) {
    if (!has_zero(courses[i].name, LAUNCHER_NAME_BYTES)) {
      rc = ZARN_EINVAL;
      break;
    }
    // The first matching record wins, and the break keeps a repeated name from adding the course
    // twice. The word comes from the course, the record supplies only its name. Since present is
    // set here, a present list has at least one entry.
    for (uint64_t r = 0; r < table.row_count; ++r) {
      if (!name_matches(courses[i].name, reinterpret_cast<const char*>(table.rows[r].head))) continue;
      LauncherTrack* t = &list->entries[list->count++];
      memcpy(t->name, courses[i].name, LAUNCHER_NAME_BYTES);
      t->course = (int32_t)i;
      t->word = courses[i].word;
      t->selectable = selectable(i, courses[i].word) ? 1 : 0;
      list->present = 1;
      break;
    }
  }
  xdb_table_free(&table);
  // An error found halfway clears the entries already added, so callers see either a full list or
  // an empty one.
  if (rc) memset(list, 0, sizeof *list);
  return rc;
}

// Types 0 to 3, 5 and 6 go by course number, type 4 by the course's word; 5 and 6 share the range
// 14 to 16. The entry is an index into the list, not a course number, and a negative one is
// refused before the unsigned comparison.
bool launcher_track_fits(const LauncherTrackList* list, int32_t entry, uint32_t type) {
  if (!list || entry < 0 || (uint32_t)entry >= list->count || type > 6) return false;
  const LauncherTrack& t = list->entries[entry];
  switch (type) {
    case 0: return t.course >= 0 && t.course <= 4;
    case 1: return t.course >= 5 && t.course <= 7;
    case 2: return t.course >= 8 && t.course <= 10;
    case 3: return t.course >= 11 && t.course <= 13;
    case 4: return t.word != 0;
    default: return t.course >= 14 && t.course <= 16;
  }
}

// Returns -1 when there is no present list, which callers can tell from bad arguments. On failure
// out is left unwritten.
int launcher_track_next_selectable(const LauncherTrackList* list, int32_t from, int32_t direction, int32_t* out) {
  if (!list || !list->present) return -1;
  if (!out || (direction != 1 && direction != -1) || list->count == 0) return ZARN_EINVAL;
  const int32_t n = (int32_t)list->count;
  // The remainder of a negative number is negative in C++, hence the second one: from -1 with 5
  // entries gives 4. The loop steps before it tests, so the starting entry is tried last and a
  // sole selectable entry finds itself.
  int32_t i = ((from % n) + n) % n;
  for (int32_t k = 0; k < n; ++k) {
    i = (i + direction + n) % n;
    if (list->entries[i].selectable) {
      *out = i;
      return 0;
    }
  }
  return ZARN_EINVAL;
}

// Walks like launcher_track_next_selectable but tests the type, and takes any direction that is
// not negative as forward. Here -1 means that the whole list was tried and no entry fits.
int launcher_track_next_of_type(const LauncherTrackList* list, int32_t from, uint32_t type, int32_t direction,
                                int32_t* out) {
  if (!list || !out || list->count == 0) return ZARN_EDOM;
  const int32_t n = (int32_t)list->count;
  int32_t i = ((from % n) + n) % n;
  const int32_t step = direction < 0 ? -1 : 1;
  for (int32_t k = 0; k < n; ++k) {
    i = (i + step + n) % n;
    if (launcher_track_fits(list, i, type)) {
      *out = i;
      return 0;
    }
  }
  return -1;
}

uint32_t launcher_cursor_move(uint32_t cursor, int32_t direction) {
  if (direction == 0) return (cursor + LAUNCHER_ROWS - 1) % LAUNCHER_ROWS;
  if (direction == 1) return (cursor + 1) % LAUNCHER_ROWS;
  return cursor;
}

// The index has pictures + 1 positions, from -1 (no picture) to pictures - 1, and wraps through
// -1.
int launcher_calibration_step(int32_t* index, uint32_t pictures, bool right) {
  if (!index) return ZARN_EINVAL;
  if (pictures > 0x7FFFFFFEu) return 132;
  const int64_t n = pictures;
  int64_t i = *index;
  if (i >= n || i < -1) i = -1;
  // The position is shifted up by one for the remainder and back down after it. With 3 pictures,
  // right from 2 gives 4 % 4 - 1 = -1, and left from -1 gives 3 % 4 - 1 = 2. With none, the result
  // stays -1.
  const int64_t next = right ? ((i + 2) % (n + 1)) - 1 : ((i + n + 1) % (n + 1)) - 1;
  *index = (int32_t)next;
  return 0;
}

// Types 0, 1, 2 and 6 allow one rider, types 3, 4 and 5 none. The setup fix, the clamp and the
// riders row all take their limit from here.
int32_t launcher_rider_maximum(uint32_t type) { return (type <= 2 || type == 6) ? 1 : 0; }

// The speeds are taken from the phases before these advance, so a step uses the old phases.
// Wrapping keeps the angles small over a long run. The index moves before the write, so it names
// the newest point and the one after it is the oldest.
void launcher_dots_step(LauncherDots* d) {
  const float vx = speed(d->phase[0]);
  const float vy = speed(d->phase[1]);
  d->phase[0] = x87_store_f32(x87_add_f32(x87_load_f32(d->phase[0]), 0.005f));
  d->phase[1] = x87_store_f32(x87_add_f32(x87_load_f32(d->phase[1]), 0.009f));
  d->path[0] = x87_store_f32(x87_add_f32(x87_load_f32(d->path[0]), vx));
  d->path[1] = x87_store_f32(x87_add_f32(x87_load_f32(d->path[1]), vy));
  for (float& v : d->phase) v = wrap_angle(v);
  for (float& v : d->path) v = wrap_angle(v);
  d->index = (d->index + 1) % LAUNCHER_DOTS;
  d->ring[d->index][0] = ring_value(d->path[0], 550.0f);
  d->ring[d->index][1] = ring_value(d->path[1], 420.0f);
}

// Mode 0 needs a track list, so without one it is skipped in the direction of travel: right from 2
// lands on 1, left from 1 lands on 2.
uint32_t launcher_mode_step(uint32_t mode, bool right, bool list_present) {
  uint32_t next = right ? (mode + 1) % 3 : (mode + 2) % 3;
  if (next == 0 && !list_present) next = right ? 1 : 2;
  return next;
}

uint32_t launcher_character_step(uint32_t index, bool right) { return (index + (right ? 1 : 9)) % 10; }

// Clamps the count to 0..maximum before it steps and wraps. With maximum 1, a count of 5 becomes 1
// and a step right gives 0; with maximum 0 the result is always 0.
int32_t launcher_count_step(int32_t count, int32_t maximum, bool right) {
  if (maximum < 0) maximum = 0;
  const int32_t c = count < maximum ? (count < 0 ? 0 : count) : maximum;
  return right ? (c + 1) % (maximum + 1) : (c + maximum) % (maximum + 1);
}

// An empty playlist is refused before the remainder, which would divide by zero. The index is
// reduced first, so one left over from a longer list still works: index 7 of 5 counts as 2, and
// right gives 3. The upper bound keeps i + count - 1 within 32 bits.
int launcher_playlist_step(uint32_t* index, uint32_t count, bool right) {
  if (!index) return ZARN_EINVAL;
  if (count == 0) return ZARN_EDOM;
  if (count > 0x7FFFFFFFu) return 132;
  const uint32_t i = *index % count;
  *index = right ? (i + 1) % count : (i + count - 1) % count;
  return 0;
}

int launcher_track_text(char* text, uint32_t size, bool from_list, const char* long_name,
                        const char* second_name, const char* name) {
  if (!text || !size || !name || (from_list && (!long_name || !second_name))) return ZARN_EINVAL;
  // The names are fixed-size fields: read no further than their own bytes.
  const int n = from_list ? snprintf(text, size, "%.32s (%.16s-%.16s)", long_name, second_name, name)
                          : snprintf(text, size, "%.16s (%.16s)", name, name);
  // snprintf returns the length the full text needs, so a result of size or more means it was cut;
  // the text is then emptied, not left partial. The list form needs at most 32 + 2 + 16 + 1 + 16 +
  // 1 = 68 characters plus the zero.
  if (n < 0 || (uint32_t)n >= size) {
    text[0] = 0;
    return 132;
  }
  return 0;
}

namespace {

GameDataService* gd(void* c) { return static_cast<GameDataService*>(c); }
int gd_type(void* c, int32_t t, int32_t* a, int* e) { return game_data_select_event_type(gd(c), t, a, e); }
int gd_slot(void* c, int32_t s, int32_t* m, int* e) { return game_data_select_event_slot(gd(c), s, m, e); }
int gd_count(void* c, int32_t n, int32_t* w, int* e) { return game_data_set_event_count(gd(c), n, w, e); }
int gd_apply(void* c, int* e) { return game_data_apply_event_setup(gd(c), e); }
int gd_mode(void* c, int32_t mode, int* e) { return game_data_select_event_mode(gd(c), mode, e); }
int gd_current(void* c, int32_t* slot, int32_t* count, int* e) {
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  const int rc = game_data_get_state_local(gd(c), &profile, &session);
  // The session is looked at only after a successful call. Like the other callbacks, this one
  // reports failure by returning 0 with the reason in e.
  if (rc || !session->event_setup) {
    *e = rc ? rc : ZARN_EINVAL;
    return 0;
  }
  *slot = session->event_setup->slot;
  *count = session->event_setup->count;
  return 1;
}

// Turns a callback's result and error into one status. A failure that left its error at 0 becomes
// ZARN_EIO, so it cannot pass for success.
int code(int ok, int err) { return ok ? 0 : (err ? err : ZARN_EIO); }

// Each entry called before its error is read.
int apply_of(const LauncherEventOps* ops) {
  int err = 0;
  // The call has its own statement because C++ does not fix the order in which arguments are
  // evaluated: nested inside code(), err could be read before the call sets it.
  const int ok = ops->apply(ops->context, &err);
  return code(ok, err);
}
int current_of(const LauncherEventOps* ops, int32_t* slot, int32_t* count) {
  int err = 0;
  const int ok = ops->current(ops->context, slot, count, &err);
  return code(ok, err);
}

// Adding 6 modulo 7 is one step back without going below zero: type 0 gives 6.
uint32_t type_step(uint32_t type, int32_t direction) { return (type + (direction < 0 ? 6u : 1u)) % 7u; }

}  // namespace

// The pointer comes back to the gd_ functions as their context and is cast without a check, so it
// must be a GameDataService that outlives the table.
LauncherEventOps launcher_event_ops_game_data(void* game_data) {
  return LauncherEventOps{game_data, gd_type, gd_slot, gd_count, gd_apply, gd_current, gd_mode};
}

// Looks for a type that is available and has a fitting track, then for a matching slot, and last
// lowers the rider count to the type's maximum. With step_first the given type is left before the
// first test, otherwise it may be kept. type_out is written on success only, while the track may
// already have moved when a later call fails.
int launcher_setup_fix(const LauncherEventOps* ops, LauncherSelection* sel, int32_t direction, uint32_t type,
                       bool step_first, uint32_t* type_out) {
  if (!ops || !sel || !sel->module_track || !sel->from_list || type > 6) return ZARN_EINVAL;
  int err = 0;
  int rc = 0;
  uint32_t t = type;
  bool step = step_first;
  for (int pass = 0; pass < 8; ++pass) {
    if (step) t = type_step(t, direction);
    step = true;
    bool found = false;
    // Eight tries cover the seven types and then the first one again. The last try does not step,
    // so t is still the type that was tested.
    for (int k = 0; k < 8 && !found; ++k) {
      int32_t available = 0;
      if (!ops->select_type(ops->context, (int32_t)t, &available, &err)) return code(0, err);
      if (available)
        found = true;
      else if (k < 7)
        t = type_step(t, direction);
    }
    if (!found) return ZARN_EDOM;
    const LauncherTrackList* list = sel->tracks;
    if (list && list->present && !launcher_track_fits(list, sel->track_cursor, t)) {
      int32_t next = -1;
      // When no track fits this type, the next pass steps to another one, since step is now true.
      // The track cursor is not touched until a fitting entry is found.
      if (launcher_track_next_of_type(list, sel->track_cursor, t, direction < 0 ? -1 : 1, &next) != 0) continue;
      sel->track_cursor = next;
      *sel->module_track = list->entries[next].course;
      *sel->from_list = 1;
    }
    if ((rc = apply_of(ops))) return rc;
    int32_t slot = 0, count = 0;
    if ((rc = current_of(ops, &slot, &count))) return rc;
    bool slot_found = false;
    // Starts at k = 0, so a current slot that matches is kept. From slot 12 the order is 12, 13,
    // 0, 1 and so on.
    for (int k = 0; k < 14 && !slot_found; ++k) {
      int32_t match = 0;
      if (!ops->select_slot(ops->context, (slot + k) % 14, &match, &err)) return code(0, err);
      slot_found = match != 0;
    }
    if (!slot_found) return ZARN_EDOM;
    if ((rc = apply_of(ops))) return rc;
    if ((rc = current_of(ops, &slot, &count))) return rc;
    const int32_t maximum = launcher_rider_maximum(t);
    if (count > maximum) {
      int32_t within = 0;
      if (!ops->set_count(ops->context, maximum, &within, &err)) return code(0, err);
    }
    if (type_out) *type_out = t;
    return 0;
  }
  return ZARN_EDOM;
}

namespace {

int select_type(const LauncherEventOps* ops, uint32_t type, int32_t* available) {
  int err = 0;
  const int ok = ops->select_type(ops->context, (int32_t)type, available, &err);
  return code(ok, err);
}

int set_count(const LauncherEventOps* ops, int32_t count, int32_t* within) {
  int err = 0;
  const int ok = ops->set_count(ops->context, count, within, &err);
  return code(ok, err);
}

// Event mode 0 holds type 4 with no computer riders.
int hold_quick(LauncherMenu* m, const LauncherEventOps* ops) {
  int32_t flag = 0;
  int rc = select_type(ops, 4, &flag);
  if (!rc) rc = set_count(ops, 0, &flag);
  if (!rc) m->type = 4;
  return rc;
}

// Applies the pending selection before it reads the count, and only ever lowers that count.
int clamp_riders(const LauncherEventOps* ops, uint32_t type) {
  int rc = apply_of(ops);
  int32_t slot = 0, count = 0;
  if (!rc) rc = current_of(ops, &slot, &count);
  if (!rc && count > launcher_rider_maximum(type)) {
    int32_t within = 0;
    rc = set_count(ops, launcher_rider_maximum(type), &within);
  }
  return rc;
}

// Sets the list cursor, the module's track and its from-list flag together so that they agree. The
// module gets the course number, not the list index, and s.tracks must not be null.
void follow_track(LauncherMenu* m, int32_t entry) {
  LauncherSelection& s = m->selection;
  s.track_cursor = entry;
  *s.module_track = s.tracks->entries[entry].course;
  *s.from_list = 1;
}

int row_mode(LauncherMenu* m, const LauncherEventOps* ops, int32_t d) {
  LauncherSelection& s = m->selection;
  const bool present = s.tracks && s.tracks->present;
  if (d == LAUNCHER_LEFT || d == LAUNCHER_RIGHT) {
    const bool right = d == LAUNCHER_RIGHT;
    const uint32_t next = launcher_mode_step(m->mode, right, present);
    // launcher_mode_step yields 0 only with a present list, so follow_track has one to read.
    // Finding no selectable track is not an error here; the old track then stays.
    if (next == 0) {
      int32_t entry = -1;
      if (launcher_track_next_selectable(s.tracks, s.track_cursor, right ? 1 : -1, &entry) == 0) follow_track(m, entry);
    }
    // The type is saved under the old mode before m->mode changes, so coming back to that mode
    // restores it.
    m->remembered[m->mode % 3] = m->type;
    int err = 0;
    if (!ops->select_mode(ops->context, (int32_t)next, &err)) return code(0, err);
    m->mode = next;
    m->type = m->remembered[next];
    int32_t available = 0;
    int rc = select_type(ops, m->type, &available);
    if (!rc) rc = apply_of(ops);
    if (rc) return rc;
  }
  uint32_t taken = m->type;
  // Runs for other directions too, and without a first step, so a type that is available and has a
  // fitting track stays as it is.
  const int rc = launcher_setup_fix(ops, &s, 1, m->type, false, &taken);
  if (!rc) m->type = taken;
  return rc;
}

int row_type(LauncherMenu* m, const LauncherEventOps* ops, int32_t d) {
  // In mode 0 this row cannot change the type: any input sets type 4 and no riders again.
  if (m->mode == 0) return hold_quick(m, ops);
  if (d != LAUNCHER_LEFT && d != LAUNCHER_RIGHT) return 0;
  uint32_t taken = m->type;
  const int rc = launcher_setup_fix(ops, &m->selection, d == LAUNCHER_LEFT ? -1 : 1, m->type, true, &taken);
  if (!rc) m->type = taken;
  return rc;
}

int row_slot(LauncherMenu* m, const LauncherEventOps* ops, int32_t d) {
  int rc = 0;
  if (m->mode == 0) {
    rc = hold_quick(m, ops);
  } else {
    if (d != LAUNCHER_LEFT && d != LAUNCHER_RIGHT) return 0;
    int32_t slot = 0, count = 0;
    if ((rc = current_of(ops, &slot, &count))) return rc;
    // Adding 13 modulo 14 is one step back. The search steps before it tests, so the current slot
    // comes up again on the 14th try and is kept if it is the only match.
    const int32_t step = d == LAUNCHER_LEFT ? 13 : 1;
    bool found = false;
    for (int k = 0; k < 15 && !found; ++k) {
      slot = (slot + step) % 14;
      int32_t match = 0;
      int err = 0;
      if (!ops->select_slot(ops->context, slot, &match, &err)) return code(0, err);
      found = match != 0;
    }
    if (!found) return ZARN_EDOM;
  }
  return rc ? rc : clamp_riders(ops, m->type);
}

int row_track(LauncherMenu* m, const LauncherEventOps* ops, int32_t d) {
  if (d != LAUNCHER_LEFT && d != LAUNCHER_RIGHT) return 0;
  LauncherSelection& s = m->selection;
  if (!s.tracks || !s.tracks->present) return 0;
  const int32_t dir = d == LAUNCHER_LEFT ? -1 : 1;
  int32_t entry = -1;
  if (m->mode == 0) {
    const int rc = launcher_track_next_selectable(s.tracks, s.track_cursor, dir, &entry);
    if (rc) return rc < 0 ? ZARN_EDOM : rc;
  } else {
    uint32_t type = m->type;
    int tries = 0;
    // The type changes only if no entry fits it, and then goes forward even when the input was
    // left. The track itself moves after the new type has been applied.
    while (launcher_track_next_of_type(s.tracks, s.track_cursor, type, dir, &entry) != 0) {
      if (++tries >= 8) return ZARN_EDOM;
      type = (type + 1) % 7;
      int32_t available = 0;
      const int rc = select_type(ops, type, &available);
      if (rc) return rc;
    }
    m->type = type;
    const int rc = apply_of(ops);
    if (rc) return rc;
  }
  follow_track(m, entry);
  return apply_of(ops);
}

int row_riders(LauncherMenu* m, const LauncherEventOps* ops, int32_t d) {
  if (d != LAUNCHER_LEFT && d != LAUNCHER_RIGHT) return 0;
  const int32_t maximum = launcher_rider_maximum(m->type);
  int32_t slot = 0, count = 0;
  int rc = current_of(ops, &slot, &count);
  if (rc) return rc;
  // Steps past counts that the setup reports as not within its limits, and applies the first
  // accepted one. The maximum + 1 possible values are covered with two tries to spare.
  for (int k = 0; k < maximum + 3; ++k) {
    count = launcher_count_step(count, maximum, d == LAUNCHER_RIGHT);
    int32_t within = 0;
    if ((rc = set_count(ops, count, &within))) return rc;
    if (within) return apply_of(ops);
  }
  return ZARN_EDOM;
}

bool sideways(int32_t d) { return d == LAUNCHER_LEFT || d == LAUNCHER_RIGHT; }

// The settings rows; without a settings table they do nothing.
int row_setting(LauncherMenu* m, int32_t d) {
  const LauncherSettingOps* s = m->settings;
  if (!s) return 0;
  // Rows 5, 6 and 7 write their value even when the input is not sideways; it is then the
  // unchanged one. On row 7 either side gives board 0, and on row 6 both sides toggle.
  switch (m->cursor) {
    case 3:
      return m->mode == 0 && sideways(d) ? s->first_time_set(s->context, d == LAUNCHER_RIGHT ? 1 : 0) : 0;
    case 5:
      if (sideways(d)) m->character = launcher_character_step(m->character, d == LAUNCHER_RIGHT);
      return s->character_set(s->context, m->character);
    case 6:
      if (sideways(d)) m->control_map = m->control_map ? 0 : 1;
      return s->control_map_store(s->context, m->control_map);
    case 7:
      if (sideways(d)) m->board = 0;
      return s->board_set(s->context, m->board);
    case 11: {
      if (!sideways(d)) return 0;
      uint32_t count = 0;
      int rc = s->playlist_count(s->context, &count);
      if (!rc) rc = launcher_playlist_step(&m->playlist, count, d == LAUNCHER_RIGHT);
      return rc ? rc : s->playlist_select(s->context, m->playlist);
    }
    default: return 0;
  }
}

int row_input(LauncherMenu* m, const LauncherEventOps* ops, int32_t d) {
  switch (m->cursor) {
    case 0: return row_mode(m, ops, d);
    case 1: return row_type(m, ops, d);
    case 2: return row_slot(m, ops, d);
    case 4: return row_track(m, ops, d);
    case 8: return row_riders(m, ops, d);
    case 9: return sideways(d) ? launcher_calibration_step(&m->calibration, m->pictures, d == LAUNCHER_RIGHT) : 0;
    default: return row_setting(m, d);
  }
}

}  // namespace

// Confirm works on row 12 alone and just sets start; launching is left to the caller. start is
// cleared before the other checks, so it is false on every error.
int launcher_menu_input(LauncherMenu* m, const LauncherEventOps* ops, bool confirm, float direction, bool* start) {
  if (start) *start = false;
  if (!m || !ops || !start || !m->selection.module_track || !m->selection.from_list) return ZARN_EINVAL;
  if (confirm) {
    if (m->cursor != 12) return ZARN_ENOTSUP;
    *start = true;
    return 0;
  }
  const int32_t d = (int32_t)x87_trunc64_f32(direction);
  // While a calibration picture is chosen, the cursor stays on its row; stepping the index back to
  // -1 frees it.
  if (m->calibration == -1 && (d == LAUNCHER_UP || d == LAUNCHER_DOWN)) {
    m->cursor = launcher_cursor_move(m->cursor, d);
    return 0;
  }
  int rc = row_input(m, ops, d);
  const LauncherSettingOps* s = m->settings;
  if (rc || !s || !sideways(d)) return rc;
  int32_t character = 0;
  // After a successful sideways input on any row, the board and character are read back, so the
  // menu holds what the settings report. A character outside 0 to 9 is ignored.
  rc = s->board_get(s->context, &m->board);
  if (!rc) rc = s->character_get(s->context, &character);
  if (!rc && character >= 0 && character <= 9) m->character = (uint32_t)character;
  return rc;
}

namespace {

void square(const float centre[2], float half, const float colour[4], LauncherRectEmit emit, void* user) {
  const float c0[2] = {x87_store_f32(x87_sub_f32(x87_load_f32(centre[0]), half)),
                       x87_store_f32(x87_sub_f32(x87_load_f32(centre[1]), half))};
  const float c1[2] = {x87_store_f32(x87_add_f32(x87_load_f32(centre[0]), half)),
                       x87_store_f32(x87_add_f32(x87_load_f32(centre[1]), half))};
  emit(user, c0, c1, colour);
}

// Carries both drawing pointers through the single user pointer of the emit callback. It owns
// neither.
struct DrawTarget {
  DrawContext* draw;
  DrawCommandList* list;
};

void emit_rect(void* user, const float c0[2], const float c1[2], const float colour[4]) {
  DrawTarget* t = static_cast<DrawTarget*>(user);
  draw_emit_rect_2d(t->draw, t->list, c0, c1, colour, 0.0f);
}

}  // namespace

void launcher_dots_emit(const LauncherDots* d, LauncherRectEmit emit, void* user) {
  if (!d || !emit) return;
  // Starts at the slot after the newest, so the trail runs from oldest to newest. The factor is
  // 1/64: for k = 32, t is 0.5 and t2 is 0.25, giving the colour 0.0375, 0.5, 0.4, 0.125. The
  // newest point is left out here and emitted last, twice as large.
  for (uint32_t k = 1; k < LAUNCHER_DOTS; ++k) {
    const float t = x87_store_f32(x87_mul_f32(x87_load_f32((float)k), 0.015625f));
    const float t2 = x87_store_f32(x87_mul_f32(x87_load_f32(t), t));
    const float colour[4] = {x87_store_f32(x87_mul_f32(x87_load_f32(t2), 0.15f)), 0.5f,
                             x87_store_f32(x87_add_f32(x87_mul_f32(x87_load_f32(t), 0.2f), 0.3f)),
                             x87_store_f32(x87_mul_f32(x87_load_f32(t2), 0.5f))};
    square(d->ring[(d->index + k) % LAUNCHER_DOTS], 3.0f, colour, emit, user);
  }
  const float head[4] = {0.5f, 0.25f, 0.25f, 0.5f};
  square(d->ring[d->index % LAUNCHER_DOTS], 6.0f, head, emit, user);
}

void launcher_dots_draw_rects(const LauncherDots* d, DrawContext* draw, DrawCommandList* list) {
  // The target can live on the stack because launcher_dots_emit makes its callbacks before it
  // returns.
  DrawTarget target = {draw, list};
  launcher_dots_emit(d, emit_rect, &target);
}
