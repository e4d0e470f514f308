// The rider state serialization's fixed runs: slices, the session header, the track part
// and the roster walk.
#include "replay/rider_state.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/airborne_motion.h"
#include "gfx/world/param_blend.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/snapshot_stream.h"

namespace {

// Matches by address, not by content. A null reference is a valid state and gives -1 with success,
// while a reference outside the table fails, so a stored -1 stands for null alone.
int index_of(const CoursePath* table, int32_t count, const void* ref, int32_t* out) {
  *out = -1;
  if (!ref) return 0;
  for (int32_t i = 0; i < count; ++i) {
    if (&table[i] == ref) {
      *out = i;
      return 0;
    }
  }
  return ZARN_ENODATA;
}

// A hint takes 24 bytes: four point words from 0, the distance at 16 and the segment at 20. Point
// and distance are copied bit for bit, so no rounding enters; hint_get must keep the same offsets.
void hint_put(uint8_t* at, const RiderPathHint& h) {
  for (uint32_t k = 0; k < 4; ++k) memcpy(at + 4 * k, &h.point[k], 4);
  memcpy(at + 16, &h.distance, 4);
  store_le32(at + 20, (uint32_t)h.segment);
}

void hint_get(const uint8_t* at, RiderPathHint* h) {
  for (uint32_t k = 0; k < 4; ++k) memcpy(&h->point[k], at + 4 * k, 4);
  memcpy(&h->distance, at + 16, 4);
  h->segment = (int32_t)load_le32(at + 20);
}

// Reaches the module through the rider's session and passes that session on, so that
// path_tables_get can refuse tables held for another one.
int rider_tables(Rider* r, PathTables* t) {
  RaceSession* s = r->links.race_session;
  if (!s || !s->context || !s->context->module) return ZARN_ENODATA;
  return path_tables_get(s->context->module, s, t);
}

// Indexed by the stage counter in rider_save, so order and length must match its stages array.
// Entry 0 names the owner check, which runs ahead of the loop.
const char* const kRiderStages[] = {"owner", "prefix", "aux", "hints", "submodes", "track"};

// Gate for both directions, run before the stream moves. The session and its context must point at
// each other, so a rider whose context now links another session is turned away.
int rider_owner_check(Rider* r, SnapshotStream* s, int capture) {
  if (!r || !s || s->format != SNAPSHOT_FORMAT_CURRENT) return ZARN_EINVAL;
  if (rider_check_self(r) != 0) return ZARN_EINVAL;
  RaceSession* session = r->links.race_session;
  if (!session || !session->context || session->context->session_link != session) return ZARN_ENODATA;
  if (r->lifecycle.load_state != 7 || !r->physics_setup) return ZARN_ENODATA;
  if (session->context->closing[1]) return ZARN_EBUSY;
  if (capture) return 0;  // the contact block carries the pending contacts
  return rider_contact_pending(rider_contact_list(r)) ? ZARN_EBUSY : 0;
}

}  // namespace

// The slice list is checked in full before the stream or an address is touched, so a bad list
// consumes nothing. On a load the read either fills the whole image or fails before the first
// slice is scattered.
int slice_transfer(SnapshotStream* s, int load, uint32_t length, const StateSlice* slices, uint32_t count) {
  if (!s || (count && !slices) || length > SLICE_IMAGE_MAX) return ZARN_EINVAL;
  for (uint32_t i = 0; i < count; ++i) {
    const StateSlice& c = slices[i];
    // The sum is taken in 64 bits: offset 0xFFFFFFFF with length 1 would wrap to 0 in 32 bits and
    // pass the test.
    if (!c.address || (uint64_t)c.offset + c.length > length) return ZARN_EINVAL;
  }
  uint8_t image[SLICE_IMAGE_MAX];
  if (load) {
    int rc = snapshot_stream_read(s, image, length);
    if (rc != 0) return rc;
    // Slices are scattered in list order, so where two name the same address the later one stays.
    // blend_sets_load depends on this order.
    for (uint32_t i = 0; i < count; ++i) memcpy(slices[i].address, image + slices[i].offset, slices[i].length);
    return 0;
  }
  // The local buffer starts with leftover stack bytes; without this clear they would reach the
  // stream through the gaps between slices.
  memset(image, 0, length);
  for (uint32_t i = 0; i < count; ++i) memcpy(image + slices[i].offset, slices[i].address, slices[i].length);
  return snapshot_stream_write(s, image, length);
}

// The result is emptied before the module's state is looked at, so a refusal there leaves null
// tables with count 0. Callers compare addresses against these arrays, so they must be the live
// ones and not copies.
int path_tables_get(const GameModule* m, const RaceSession* session, PathTables* out) {
  if (!m || !out) return ZARN_EINVAL;
  *out = PathTables{};
  const CoursePathSet& p = m->paths;
  // A path set with no session recorded is open to any caller; one with a session recorded must
  // match the caller's.
  if (!p.active || p.closed || (p.session && p.session != session)) return ZARN_ENODATA;
  if (p.attaching) return ZARN_EBUSY;
  const uint64_t counts[2] = {p.data.line_count, p.data.route_count};
  const CoursePath* arrays[2] = {p.data.lines, p.data.routes};
  for (uint32_t i = 0; i < 2; ++i) {
    // The stream stores signed 32-bit indices with -1 for none, so entries past INT32_MAX could
    // not be named.
    if (counts[i] > (uint64_t)INT32_MAX) return ZARN_EOVERFLOW;
    // An empty table may have a null array: with count 0 neither the search nor the load's range
    // test lets an index through.
    if (counts[i] && !arrays[i]) return ZARN_ENODATA;
    out->tables[i] = arrays[i];
    out->counts[i] = (int32_t)counts[i];
  }
  return 0;
}

// Both references are resolved before a byte is written, so a reference outside its table leaves
// the stream as it was.
int rider_track_save(Rider* r, SnapshotStream* s) {
  if (!r || !s) return ZARN_EINVAL;
  PathTables t;
  int rc = rider_tables(r, &t);
  if (rc != 0) return rc;
  int32_t route = -1, line = -1;
  // The first reference lives in the second table, the second in the first.
  rc = index_of(t.tables[1], t.counts[1], r->path.course_path, &route);
  if (rc == 0) rc = index_of(t.tables[0], t.counts[0], r->path.path, &line);
  if (rc != 0) return rc;
  // Hints start at 0 and 32, the indices at 64 and 68. A hint fills 24 of its 32 bytes, and the
  // gaps 24..31 and 56..63 go out as zero thanks to this initialiser.
  uint8_t image[RIDER_TRACK_SIZE] = {};
  hint_put(image, r->path.course_hint);
  hint_put(image + 32, r->path.path_hint);
  store_le32(image + 64, (uint32_t)route);
  store_le32(image + 68, (uint32_t)line);
  return snapshot_stream_write(s, image, sizeof image);
}

// Both indices are validated before the first assignment, so a refused record leaves the rider's
// references and hints alone, though its 72 bytes have been consumed.
int rider_track_load(Rider* r, SnapshotStream* s) {
  if (!r || !s) return ZARN_EINVAL;
  PathTables t;
  int rc = rider_tables(r, &t);
  if (rc != 0) return rc;
  uint8_t image[RIDER_TRACK_SIZE];
  rc = snapshot_stream_read(s, image, sizeof image);
  if (rc != 0) return rc;
  const int32_t route = (int32_t)load_le32(image + 64);
  const int32_t line = (int32_t)load_le32(image + 68);
  if (route < -1 || line < -1) return ZARN_EBADMSG;
  // With 3 routes, -1 to 2 pass and 3 is refused. The indices are applied to the tables attached
  // now, so they name the same paths as at the save only if the same tables are loaded.
  if (route >= t.counts[1] || line >= t.counts[0]) return ZARN_ERANGE;
  hint_get(image, &r->path.course_hint);
  hint_get(image + 32, &r->path.path_hint);
  // Crossed as in the save: course_path indexes the second table, path the first. Both have the
  // same element type, so the compiler would not notice a swap.
  r->path.course_path = route < 0 ? nullptr : &t.tables[1][route];
  r->path.path = line < 0 ? nullptr : &t.tables[0][line];
  return 0;
}

// Without conditional, bytes 18 and 19 stay zero. The restore has to be called with a matching
// value, or it would put those zeros into the session or leave saved values unread.
int players_header_save(RaceSession* r, SnapshotStream* s, int conditional) {
  if (!r || !s) return ZARN_EINVAL;
  uint8_t h[PLAYERS_HEADER_SIZE] = {};
  store_le32(h, r->phase);
  store_le32(h + 4, r->previous_phase);
  store_le32(h + 8, r->tick);
  store_le32(h + 12, r->race_clock);
  h[16] = r->opponents_filled;
  h[17] = r->opponents_placed;
  if (conditional) {
    h[18] = r->event_riders_placed;
    h[19] = r->replay_flag;
  }
  store_le32(h + 20, (uint32_t)r->reset_marker);
  store_le32(h + 24, (uint32_t)r->countdown_ticks);
  store_le32(h + 28, r->human_characters[0]);
  store_le32(h + 32, r->human_characters[1]);
  return snapshot_stream_write(s, h, sizeof h);
}

int players_header_restore(RaceSession* r, SnapshotStream* s, int conditional) {
  if (!r || !s) return ZARN_EINVAL;
  uint8_t h[PLAYERS_HEADER_SIZE];
  int rc = snapshot_stream_read(s, h, sizeof h);
  if (rc != 0) return rc;
  // Tested before the first field is written, so a refused header leaves the session unchanged. An
  // unconditional restore does not look at these two bytes.
  if (conditional && (h[18] > 1 || h[19] > 1)) return ZARN_EILSEQ;
  r->tick = load_le32(h + 8);
  r->race_clock = load_le32(h + 12);
  r->opponents_filled = h[16];
  r->opponents_placed = h[17];
  if (conditional) {
    r->event_riders_placed = h[18];
    r->replay_flag = h[19];
  }
  r->reset_marker = (int32_t)load_le32(h + 20);
  r->countdown_ticks = (int32_t)load_le32(h + 24);
  r->human_characters[0] = load_le32(h + 28);
  r->human_characters[1] = load_le32(h + 32);
  // The previous phase goes in ahead of the setter call below, and its check copy gets the same
  // value so that the two agree.
  r->previous_phase = load_le32(h + 4);
  r->previous_phase_check = r->previous_phase;
  // Through the setter, so the copy and the name follow; it ignores a phase outside 1..7.
  race_session_phase_restore(r, load_le32(h));
  return 0;
}

// For content other than a module, a save goes by capture and a restore by the rebuilt content.
// Save and restore must reach the same answer for one stream, since roster_walk writes no tag that
// says whether the record is there.
int players_stream_needs_replay_rider(const SnapshotStream* s, int capture, int restore) {
  if (!s) return 0;
  if (s->content == SNAPSHOT_CONTENT_MODULE) return 1;
  return restore ? s->content == SNAPSHOT_CONTENT_REBUILT : capture;
}

// Visits the live roster. Neither the header nor the walk stores rider counts, so a restore needs
// the same riders in the same order as the save; otherwise records would be read into the wrong
// riders.
int roster_walk(RaceSession* r, SnapshotStream* s, int restore, int replay_rider, RiderRecordFn record) {
  if (!r || !s || !record) return ZARN_EINVAL;
  struct Group {
    int32_t count;
    Rider* const* list;
    Rider* const* handles;
  };
  const Group groups[3] = {{r->human_count, r->humans, r->human_handles},
                           {r->opponent_count, r->opponents, r->opponent_handles},
                           {r->event_rider_count, r->event_riders, r->event_rider_handles}};
  const uint32_t limits[3] = {RACE_MAX_HUMANS, RACE_MAX_GROUP, RACE_MAX_GROUP};
  for (uint32_t g = 0; g < 3; ++g) {
    const int32_t count = groups[g].count;
    for (int32_t i = 0; i < count; ++i) {
      // An index at or past the group's limit yields null, which also keeps the handle array below
      // from being read there.
      Rider* rider = (uint32_t)i < limits[g] ? groups[g].list[i] : nullptr;
      int rc = ZARN_ENODATA;
      // The rider must belong to this session and hold the same position in the handle array; if
      // not, the ZARN_ENODATA set above stands and the record function is not called.
      if (rider && rider->links.race_session == r && groups[g].handles[i] == rider) rc = record(rider, s, restore);
      if (rc != 0) {
        fprintf(stderr, "REPLAY_ROSTER_FAILURE group=%u index=%d error=%d bytes=%u restore=%d\n", g, i, rc, s->used,
                restore);
        return rc;
      }
    }
  }
  // Count 0 with a null pointer means there is no replay rider, which is accepted even when one
  // was asked for. Once either is set they must agree: count 1 with a null pointer is a mismatch.
  if (!replay_rider || (!r->replay_rider_count && !r->replay_rider)) return 0;
  if (r->replay_rider_count != 1 || !r->replay_rider || r->replay_rider->links.race_session != r)
    return RIDER_REPLAY_MISMATCH;
  return record(r->replay_rider, s, restore);
}

namespace {

// Adapters giving the transfers the one signature the stage arrays need. The aux and modes calls
// take the stream first, and a final 0 or 1 picks saving or loading.
int prefix_save(Rider* r, SnapshotStream* s) { return rider_prefix_transfer(r, s, 0); }
int prefix_load(Rider* r, SnapshotStream* s) { return rider_prefix_transfer(r, s, 1); }
int aux_save(Rider* r, SnapshotStream* s) { return rider_aux_save(s, r); }
int aux_load(Rider* r, SnapshotStream* s) { return rider_aux_load(s, r); }
int modes_save(Rider* r, SnapshotStream* s) { return rider_modes_transfer(s, r, 0); }
int modes_load(Rider* r, SnapshotStream* s) { return rider_modes_transfer(s, r, 1); }

}  // namespace

// The stages must keep the order of rider_save, because each reads from where the one before
// stopped. A failing stage ends the loop, leaves what earlier stages restored in place and skips
// the finish.
int rider_restore(Rider* r, SnapshotStream* s) {
  int (*const stages[])(Rider*, SnapshotStream*) = {prefix_load, aux_load, surface_hints_load, modes_load,
                                                     rider_track_load};
  int rc = rider_owner_check(r, s, 0);
  for (uint32_t i = 0; rc == 0 && i < sizeof stages / sizeof stages[0]; ++i) rc = stages[i](r, s);
  return rc ? rc : rider_restore_finish_run(r);
}

int rider_save(Rider* r, SnapshotStream* s, int capture) {
  int (*const stages[])(Rider*, SnapshotStream*) = {nullptr,    prefix_save, aux_save, surface_hints_save,
                                                     modes_save, rider_track_save};
  int rc = rider_owner_check(r, s, capture);
  // The counter moves just before a stage runs, so it names the one that failed: an aux failure
  // stops at 2, and a failed owner check leaves 0. The null entry at index 0 is therefore not
  // called.
  uint32_t stage = 0;
  while (rc == 0 && ++stage < sizeof stages / sizeof stages[0]) rc = stages[stage](r, s);
  if (rc != 0) {
    // The null tests are needed because the owner check also ends up here for a null rider or
    // stream.
    fprintf(stderr, "REPLAY_PLAYER_FAILURE stage=%s error=%d bytes=%u player=%p selection=%d load=%d physics=%u\n",
            kRiderStages[stage], rc, s ? s->used : 0u, (void*)r, r ? r->select.selection : -1,
            r ? r->lifecycle.load_state : -1, r ? r->physics_ready : 0u);
  }
  return rc;
}

// The record's first 128 bytes are its eight vectors.
static_assert(offsetof(AirborneMotion, velocity) == 112 && offsetof(AirborneMotion, landing_patch_id) == 128,
              "the airborne record starts with its eight vectors");

// The 2-byte patch bits at 144 push the later fields to unaligned offsets such as 146. That works
// because slices move by memcpy and not through typed pointers.
int airborne_motion_transfer(SnapshotStream* s, AirborneMotion* m, int load) {
  if (!s || !m) return ZARN_EINVAL;
  if (load) {
    // The slices aim at a copy because slice_transfer has already scattered them when the packed
    // byte can be tested. Starting from the current record also keeps whatever the image does not
    // hold.
    AirborneMotion copy = *m;
    uint8_t packed = 0;
    const StateSlice slices[] = {
        {&copy, 0, 128},          {&copy.landing_patch_id, 128, 4}, {copy.landing_cell, 132, 8},
        {&copy.landing_surface, 140, 4},       {&copy.landing_patch_bits, 144, 2}, {&copy.predicted_time, 146, 4},
        {&copy.time, 150, 4},                  {&copy.apex_time, 154, 4},        {&copy.stepped_time, 158, 4},
        {&copy.speed_limit, 162, 4},           {&copy.state, 166, 4},            {&packed, 175, 1},
    };
    int rc = slice_transfer(s, 1, AIRBORNE_IMAGE_SIZE, slices, sizeof slices / sizeof slices[0]);
    if (rc != 0) return rc;
    // Bits 0 to 2 are the flags and bit 3 the valid mark: 13 gives flags 5 and valid 1, while 16
    // is refused.
    if (packed > 15) return ZARN_EILSEQ;
    copy.flags = packed & 7;
    copy.valid = (packed & 8) ? 1 : 0;
    *m = copy;
    return 0;
  }
  // The valid word shrinks to one bit, so a nonzero value other than 1 comes back as 1 after a
  // load.
  uint8_t packed = (uint8_t)((m->flags & 7) | (m->valid ? 8 : 0));
  const StateSlice slices[] = {
      {m, 0, 128},       {&m->landing_patch_id, 128, 4}, {m->landing_cell, 132, 8},
      {&m->landing_surface, 140, 4},    {&m->landing_patch_bits, 144, 2}, {&m->predicted_time, 146, 4},
      {&m->time, 150, 4},               {&m->apex_time, 154, 4},        {&m->stepped_time, 158, 4},
      {&m->speed_limit, 162, 4},        {&m->state, 166, 4},            {&packed, 175, 1},
  };
  return slice_transfer(s, 0, AIRBORNE_IMAGE_SIZE, slices, sizeof slices / sizeof slices[0]);
}

// Shared gate of players_save and players_restore. Both use the stream and the session's context
// afterwards without testing them again, so the null tests here must stay.
int players_check(RaceSession* r, SnapshotStream* s, int save, int capture) {
  if (!r || !s || s->format != SNAPSHOT_FORMAT_CURRENT) return ZARN_EINVAL;
  const GameplayContext* g = r->context;
  if (!r->initialised || r->init_error || !g || g->session_link != r || !g->course) return ZARN_ENODATA;
  if (g->closing[1]) return ZARN_EBUSY;
  // Refused here, before the header is written or applied. In roster_walk a negative count would
  // skip its group without an error, and one too large would fail after earlier riders had been
  // handled.
  if (r->human_count < 0 || r->human_count > (int32_t)RACE_MAX_HUMANS || r->opponent_count < 0 ||
      r->opponent_count > (int32_t)RACE_MAX_GROUP || r->event_rider_count < 0 ||
      r->event_rider_count > (int32_t)RACE_MAX_GROUP)
    return ZARN_ERANGE;
  if (r->busy_words[0] || r->busy_words[1] || r->busy_words[2] || r->path_work_pending) return ZARN_EBUSY;
  if (save && capture) return 0;  // the contact block carries the pending contacts
  // Null entries are skipped. rider_owner_check repeats the test per rider, but here it comes
  // before the header moves the stream or changes the session.
  for (Rider* rider : r->riders)
    if (rider && rider_contact_pending(rider_contact_list(rider))) return ZARN_EBUSY;
  return 0;
}

namespace {

// RiderRecordFn has no capture argument, so the choice is fixed by which function is handed to the
// walk; the unnamed parameter is the restore flag.
int save_plain(Rider* rider, SnapshotStream* s, int) { return rider_save(rider, s, 0); }
int save_capture(Rider* rider, SnapshotStream* s, int) { return rider_save(rider, s, 1); }
int restore_one(Rider* rider, SnapshotStream* s, int) { return rider_restore(rider, s); }

}  // namespace

int players_save(RaceSession* r, SnapshotStream* s, int capture) {
  int rc = players_check(r, s, 1, capture);
  if (rc != 0) return rc;
  // The replay rider's record follows the same condition, so a plain save into other content
  // leaves out both that record and the two conditional header bytes.
  const int conditional = capture || s->content == SNAPSHOT_CONTENT_MODULE;
  rc = players_header_save(r, s, conditional);
  if (rc == 0)
    rc = roster_walk(r, s, 0, players_stream_needs_replay_rider(s, capture, 0), capture ? save_capture : save_plain);
  if (rc != 0) return rc;
  return blend_sets_save(r->context->snapshot_words.blend_owner, r->context->snapshot_words.blend_sets, s);
}

// The timeline reset and the cleared step mark precede the first read. A failure after them
// returns at once, with the parts read so far already in place.
int players_restore(RaceSession* r, SnapshotStream* s) {
  int rc = players_check(r, s, 0, 0);
  if (rc != 0) return rc;
  rc = player_frame_timeline_reset(r);
  if (rc != 0) return rc;
  r->step_mark = 0;
  const int conditional = s->content == SNAPSHOT_CONTENT_REBUILT || s->content == SNAPSHOT_CONTENT_MODULE;
  rc = players_header_restore(r, s, conditional);
  if (rc == 0) rc = roster_walk(r, s, 1, players_stream_needs_replay_rider(s, 0, 1), restore_one);
  if (rc != 0) return rc;
  return blend_sets_load(r->context->snapshot_words.blend_owner, r->context->snapshot_words.blend_sets, s);
}

namespace {

// Every set is checked before the first is transferred, so a wrong set fails with the stream
// unmoved and all values untouched.
int blend_sets_check(RegionTable* owner, ParamBlendSet* const* sets, SnapshotStream* s) {
  if (!sets || !s || s->format != SNAPSHOT_FORMAT_CURRENT) return ZARN_EINVAL;
  if (!owner) return ZARN_ENODATA;
  for (uint32_t i = 0; i < GAMEPLAY_BLEND_SETS; ++i)
    if (!sets[i] || sets[i]->kind != PARAM_KIND_LAST || sets[i]->owner != owner) return ZARN_ENODATA;
  return 0;
}

void blend_slices(ParamBlendSet* set, StateSlice out[2 * 2 * REGION_PARAM_SLOTS]) {
  for (uint32_t run = 0; run < 2; ++run) {
    for (uint32_t k = 0; k < REGION_PARAM_SLOTS; ++k) {
      // With 19 slots a run takes 152 bytes. Run 1 with k 2 lands at 152 + 16 = 168 and fills
      // slices 42 and 43, which point at the same words as run 0 with k 2.
      const uint32_t at = run * REGION_PARAM_SLOTS * 8 + k * 8;
      out[(run * REGION_PARAM_SLOTS + k) * 2] = {&set->current[k], at, 4};
      out[(run * REGION_PARAM_SLOTS + k) * 2 + 1] = {&set->target[k], at + 4, 4};
    }
  }
}

}  // namespace

// A set is written as one image, so a stream that fills up fails with the earlier sets complete
// and nothing of the current one.
int blend_sets_save(RegionTable* owner, ParamBlendSet* const* sets, SnapshotStream* s) {
  int rc = blend_sets_check(owner, sets, s);
  for (uint32_t i = 0; rc == 0 && i < GAMEPLAY_BLEND_SETS; ++i) {
    StateSlice slices[2 * 2 * REGION_PARAM_SLOTS];
    blend_slices(sets[i], slices);
    rc = slice_transfer(s, 0, BLEND_SET_IMAGE_SIZE, slices, 2 * 2 * REGION_PARAM_SLOTS);
  }
  return rc;
}

// A stream that ends early leaves the set it cannot fill as it was, while the sets before it
// already hold loaded values.
int blend_sets_load(RegionTable* owner, ParamBlendSet* const* sets, SnapshotStream* s) {
  int rc = blend_sets_check(owner, sets, s);
  for (uint32_t i = 0; rc == 0 && i < GAMEPLAY_BLEND_SETS; ++i) {
    StateSlice slices[2 * 2 * REGION_PARAM_SLOTS];
    blend_slices(sets[i], slices);
    rc = slice_transfer(s, 1, BLEND_SET_IMAGE_SIZE, slices, 2 * 2 * REGION_PARAM_SLOTS);
  }
  return rc;
}
