/*
 * Packs one capture frame of a running race into a byte image that states its own lengths, and
 * turns such an image plus the track segment of the same frame back into a full module stream.
 * Writing lays out header, two module parts, computer riders' record and contact block, and the
 * finished image must pass the same check a reader applies. A rebuild starts from a checked
 * stream, splices the segment's actor buckets between the module parts and, once the module
 * restore has read the result, runs its phases in a fixed order. The sources and phases sit in
 * replaceable tables behind plain globals without locks, so installs and calls must stay on one
 * thread.
 */
#include "replay/state_snapshot.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "game/world/world_data_block.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/ai_record.h"
#include "replay/contact_block.h"
#include "replay/module_snapshot.h"
#include "replay/replay_token.h"

namespace {

// Eight bytes without a terminator, at offset 0 of the header. Little-endian words follow: total
// length at 8, tick at 12, then the four part lengths at 16, 20, 24 and 28.
const uint8_t kMagic[8] = {'Z', 'A', 'R', 'N', 'S', 'T', '0', '1'};

int default_module_state(void*, GameplayContext* g, SnapshotStream* s, uint32_t* split) {
  return module_snapshot_write_state(g, s, split);
}

// Clears both outputs so that the writer, which frees them on every path past the captures, only
// ever meets null here.
int unbuilt_ai_capture(void*, GameplayContext*, const CaptureIdentity*, uint8_t** bytes, uint32_t* length) {
  if (bytes) *bytes = nullptr;
  if (length) *length = 0;
  return ZARN_ENOTSUP;
}

int default_contact_capture(void*, GameplayContext* g, const CaptureIdentity* id, SnapshotStream* s, uint8_t** bytes,
                            size_t* length) {
  return contact_block_capture(&g->session, id, s, bytes, length);
}

int unbuilt_module_state(void*, GameplayContext*, SnapshotStream*, uint32_t*) { return ZARN_ENOTSUP; }

int unbuilt_contact_capture(void*, GameplayContext*, const CaptureIdentity*, SnapshotStream*, uint8_t** bytes,
                            size_t* length) {
  if (bytes) *bytes = nullptr;
  if (length) *length = 0;
  return ZARN_ENOTSUP;
}

const StateSnapshotSources kUnbuilt = {nullptr, unbuilt_module_state, unbuilt_ai_capture, unbuilt_contact_capture};
const StateSnapshotSources kDefault = {nullptr, default_module_state, unbuilt_ai_capture, default_contact_capture};
const StateSnapshotSources* g_sources = &kDefault;

// The gameplay keeps the manager as a plain word pointer, so it is cast back here. The cast also
// drops const: a caller holding a const gameplay still gets a writable manager.
ReplayManager* manager_of(const GameplayContext* g) {
  if (!g || !g->replay_manager) return nullptr;
  return reinterpret_cast<ReplayManager*>(const_cast<uint32_t*>(g->replay_manager));
}

// Stricter than a zero length: a stream that is linked into a list, views a parent, is borrowed or
// already holds references is refused too. Script and world ids are counted from the first
// reference, so leftovers would shift them.
bool stream_empty(const SnapshotStream* s) {
  return s->data && s->content == SNAPSHOT_CONTENT_CAPTURE && s->used == 0 && s->write_pos == s->data && !s->next &&
         !s->prev && !s->parent && s->borrows == 0 && s->scripts.count == 0 && s->worlds.count == 0;
}

// ---- the manager's table ------------------------------------------------------------------

int manager_write(void*, GameplayContext* g, SnapshotStream* s, const TrackPoint* point) {
  if (!point) return ZARN_EINVAL;
  const CaptureIdentity id = track_point_identity(point);
  return state_snapshot_write(g, s, &id);
}

// The manager hands over the segment of the node's list position; its track names the point.
int manager_check(void*, GameplayContext* g, const SnapshotStream* node, const TrackSegment* segment) {
  const ReplayManager* m = manager_of(g);
  if (!m || !node || !segment) return ZARN_EINVAL;
  const TrackBlock* t = &m->track;
  // The subtraction below yields an index only for a pointer inside this track's segment array, so
  // the range is tested first. A pointer to segments + 3 becomes index 3.
  if (segment < t->segments || segment >= t->segments + t->segment_count) return ZARN_EINVAL;
  return state_snapshot_check_node(node, t, (uint32_t)(segment - t->segments));
}

const ReplayStateSnapshotOps kManagerOps = {nullptr, manager_write, manager_check};

}  // namespace

const StateSnapshotSources* state_snapshot_sources_default(void) { return &kDefault; }

const StateSnapshotSources* state_snapshot_sources_unbuilt(void) { return &kUnbuilt; }

// Only the pointer is kept, so an installed table must outlive its use. The returned table lets
// the caller put the earlier one back.
const StateSnapshotSources* state_snapshot_sources_install(const StateSnapshotSources* sources) {
  const StateSnapshotSources* before = g_sources;
  g_sources = sources ? sources : &kDefault;
  return before;
}

const ReplayStateSnapshotOps* state_snapshot_manager_ops(void) { return &kManagerOps; }

// ---- writing ------------------------------------------------------------------------------

int state_snapshot_write(GameplayContext* g, SnapshotStream* s, const CaptureIdentity* id) {
  ReplayManager* m = manager_of(g);
  if (!g || !s || !id || !m || !g->session.initialised) return ZARN_EINVAL;
  GameplaySnapshotWords& w = g->snapshot_words;
  // The stream has to be the very node the manager has pending, at the manager's current frame. A
  // state_stream already set means another module write is under way.
  if (w.state_stream || !stream_empty(s) || s->tick != m->frames || !m->pending_capture ||
      m->pending_node != s)
    return ZARN_EINVAL;
  // Read once, so a table installed from inside a callback cannot mix two sets of sources in one
  // snapshot.
  const StateSnapshotSources* src = g_sources;
  int rc = snapshot_stream_restart(s);
  // Only the magic is known now. The zeroed words reserve their place and are filled in once the
  // parts have been measured.
  uint8_t head[STATE_SNAPSHOT_HEADER] = {};
  memcpy(head, kMagic, sizeof kMagic);
  if (rc == ZARN_OK) rc = snapshot_stream_write(s, head, sizeof head);
  if (rc != ZARN_OK) return rc;
  uint8_t* ai = nullptr;
  uint32_t ai_len = 0;
  uint8_t* contacts = nullptr;
  size_t contact_len = 0;
  // The record and the contacts are captured into separate buffers because they belong behind the
  // module parts, whose length is not known yet.
  rc = src->ai_capture(src->context, g, id, &ai, &ai_len);
  if (rc == ZARN_OK) rc = src->contact_capture(src->context, g, id, s, &contacts, &contact_len);
  // Counted after the contact capture, so world references added there are accepted and only those
  // of the module part are refused. The rebuild numbers worlds from the buckets alone, and
  // references from the module part would clash with that.
  const uint64_t worlds = s->worlds.count;
  uint32_t split = 0;
  if (rc == ZARN_OK) {
    // Marks the stream as under capture just for this call and is cleared whether it succeeds or
    // not; left set, it would make later writes and rebuild verifies refuse.
    w.state_stream = s;
    rc = src->module_state(src->context, g, s, &split);
    w.state_stream = nullptr;
  }
  // Empty parts cannot be told apart from missing ones when the snapshot is read back.
  if (rc == ZARN_OK && (s->worlds.count != worlds || split <= STATE_SNAPSHOT_HEADER || split >= s->used ||
                        !ai || ai_len == 0 || !contacts || contact_len == 0 || contact_len > UINT32_MAX))
    rc = ZARN_EILSEQ;
  if (rc == ZARN_OK) {
    // split is an offset in the stream, not a length. With split 1032 and 5032 bytes written, the
    // first module part is 1000 bytes and the focus part 4000.
    store_le32(s->data + 12, (uint32_t)s->tick);
    store_le32(s->data + 16, split - STATE_SNAPSHOT_HEADER);
    store_le32(s->data + 20, s->used - split);
    store_le32(s->data + 24, ai_len);
    store_le32(s->data + 28, (uint32_t)contact_len);
    rc = snapshot_stream_write(s, ai, ai_len);
  }
  if (rc == ZARN_OK) rc = snapshot_stream_write(s, contacts, (uint32_t)contact_len);
  if (rc == ZARN_OK) {
    // The total is known only after the last part is written. The content changes before the check
    // because the check accepts nothing but state content, and it changes back when the check
    // fails.
    store_le32(s->data + 8, s->used);
    s->content = SNAPSHOT_CONTENT_STATE;
    rc = state_snapshot_check(s, id, nullptr);
    if (rc != ZARN_OK) s->content = SNAPSHOT_CONTENT_CAPTURE;
  }
  // Both buffers are released here on success and failure alike, so a source must hand over memory
  // that free accepts.
  free(ai);
  free(contacts);
  return rc;
}

// ---- checking -----------------------------------------------------------------------------

int state_snapshot_check(const SnapshotStream* s, const CaptureIdentity* id, StateSnapshotParts* parts) {
  if (!s || !id || !s->data) return ZARN_EILSEQ;
  if (s->format != SNAPSHOT_FORMAT_CURRENT || s->content != SNAPSHOT_CONTENT_STATE) return ZARN_EILSEQ;
  if (s->used < STATE_SNAPSHOT_HEADER || s->used > STATE_SNAPSHOT_LIMIT || s->capacity < s->used) return ZARN_EILSEQ;
  const uint8_t* d = s->data;
  // The stated total must equal the written bytes, so a truncated or extended image fails before
  // any part length is used.
  if (memcmp(d, kMagic, sizeof kMagic) != 0 || load_le32(d + 8) != s->used || load_le32(d + 12) != (uint32_t)s->tick)
    return ZARN_EILSEQ;
  // Held in 64 bits so that four large 32-bit lengths cannot wrap round to a matching sum. For
  // parts of 1000, 4000, 200 and 300 bytes, used must be 32 + 5500 = 5532.
  const uint64_t a = load_le32(d + 16), b = load_le32(d + 20), p = load_le32(d + 24), r = load_le32(d + 28);
  if (!a || !b || !p || !r || STATE_SNAPSHOT_HEADER + a + b + p + r != s->used) return ZARN_EILSEQ;
  // These pointers stay inside the written bytes only because the sum matched. With the lengths
  // 1000, 4000 and 200 the record starts at 5032 and the contacts at 5232.
  const uint8_t* ai = d + STATE_SNAPSHOT_HEADER + a + b;
  const uint8_t* contacts = ai + p;
  // Every fault of the record is folded into one code, while the contact block's own codes pass
  // through unchanged below.
  if (ai_record_validate(ai, p, id) != ZARN_OK) return ZARN_EBADMSG;
  int rc = contact_block_check(contacts, (size_t)r, id, s);
  if (rc != ZARN_OK) return rc;
  // Filled only after every check has passed, so a failing call leaves the caller's parts
  // untouched.
  if (parts) {
    *parts = {(uint32_t)a, (uint32_t)b, (uint32_t)p, (uint32_t)r, d + STATE_SNAPSHOT_HEADER, ai, contacts};
  }
  return ZARN_OK;
}

int state_snapshot_check_node(const SnapshotStream* s, const TrackBlock* t, uint32_t index) {
  if (!s || !t || t->point_count > t->capacity || t->segment_count > TRACK_SEGMENT_LIMIT ||
      index >= t->segment_count)
    return ZARN_EINVAL;
  const TrackSegment& seg = t->segments[index];
  // A segment without a grid block cannot serve, since the snapshot itself holds no actors. The
  // point index is tested here because the next line reads that point.
  if (seg.frame != s->tick || !seg.grid_block || seg.point_index >= t->point_count) return ZARN_NOT_NOW;
  const CaptureIdentity id = track_point_identity(&t->points[seg.point_index]);
  return state_snapshot_check(s, &id, nullptr);
}

// ---- the rebuild --------------------------------------------------------------------------

namespace {

// Also copes with a partly built rebuild, since the memory starts zeroed and both streams are
// initialised before anything can fail. The contact restore is closed first, while the view it was
// prepared from still exists.
void rebuild_release(ReplayRebuild* r) {
  contact_restore_close(&r->contact_restore);
  snapshot_stream_release(&r->own);
  snapshot_stream_release(&r->view);
  if (r->staging) {
    sim_packet_staging_clear(r->staging);
    free(r->staging);
  }
  track_input_restore_free(&r->inputs);
  actor_grid_free(&r->grid);
  free(r);
}

// The full module snapshot: part 1, the bucket inventory, part 2. The snapshot's script
// references and the buckets' world references must keep their ids, since the saved bytes
// name them by id.
int stream_build(ReplayRebuild* r, const SnapshotStream* snap, const StateSnapshotParts& parts,
                 SnapshotStream* buckets) {
  const uint64_t size = (uint64_t)parts.module_len + parts.focus_len + buckets->used;
  // Script references may come only from the snapshot; any from the buckets would need ids that
  // the snapshot's own scripts already occupy.
  if (size > STATE_SNAPSHOT_LIMIT || buckets->scripts.count != 0) return ZARN_EILSEQ;
  int rc = snapshot_stream_alloc(&r->own, (uint32_t)size);
  for (uint64_t i = 0; rc == ZARN_OK && i < snap->scripts.count; ++i) {
    uint32_t id = 0;
    rc = snapshot_stream_add_script_ref(&r->own, snap->scripts.refs[i], &id);
    // Ids count from 1 in the order of adding, so refs[0] must receive 1. Any other answer would
    // make the saved bytes name the wrong script.
    if (rc == ZARN_OK && id != i + 1) rc = ZARN_EILSEQ;
  }
  for (uint64_t i = 0; rc == ZARN_OK && i < buckets->worlds.count; ++i) {
    uint32_t id = 0;
    rc = snapshot_stream_add_world_ref(&r->own, buckets->worlds.refs[i], &id);
    if (rc == ZARN_OK && id != i + 1) rc = ZARN_EILSEQ;
  }
  // The buckets go exactly where the snapshot was split. Parts of 1000 and 4000 bytes around 600
  // bytes of buckets give a stream of 5600.
  if (rc == ZARN_OK) rc = snapshot_stream_write(&r->own, parts.module, parts.module_len);
  if (rc == ZARN_OK && buckets->used) rc = snapshot_stream_write(&r->own, buckets->data, buckets->used);
  if (rc == ZARN_OK) rc = snapshot_stream_write(&r->own, parts.module + parts.module_len, parts.focus_len);
  if (rc != ZARN_OK) return rc;
  r->own.tick = snap->tick;
  r->own.aux = snap->aux;
  r->own.keyframe = snap->keyframe;
  memcpy(r->own.marks, snap->marks, sizeof r->own.marks);
  // Content and owner are set last, so a build that failed midway never passes for a rebuilt
  // stream. The verifies compare the owner with the rebuild itself.
  r->own.content = SNAPSHOT_CONTENT_REBUILT;
  r->own.owner = r;
  return ZARN_OK;
}

}  // namespace

int replay_rebuild_create(ReplayRebuild** slot, SnapshotStream* s, const TrackBlock* t, uint64_t time_base,
                          const ActorBucketResolver* resolver) {
  if (!slot || *slot || !s || !t || t->point_count > t->capacity || t->segment_count > TRACK_SEGMENT_LIMIT)
    return ZARN_EINVAL;
  const TrackSegment* seg = nullptr;
  // The first segment of the stream's frame wins; later ones with the same frame are not looked
  // at.
  for (uint32_t i = 0; i < t->segment_count && !seg; ++i)
    if (t->segments[i].frame == s->tick) seg = &t->segments[i];
  if (!seg) return ZARN_ENOENT;
  if (seg->point_index >= t->point_count || !seg->grid_block) return ZARN_EILSEQ;
  const TrackPoint& point = t->points[seg->point_index];
  // The identity comes from the track, not from the stream, so a snapshot that belongs to another
  // capture fails the check even when its layout is sound.
  const CaptureIdentity id = track_point_identity(&point);
  StateSnapshotParts parts = {};
  int rc = state_snapshot_check(s, &id, &parts);
  if (rc != ZARN_OK) return rc;
  ReplayRebuild* r = static_cast<ReplayRebuild*>(calloc(1, sizeof(ReplayRebuild)));
  if (!r) return ZARN_ENOMEM;
  snapshot_stream_init(&r->own);
  snapshot_stream_init(&r->view);
  r->staging = static_cast<SimStepCapture*>(calloc(1, sizeof(SimStepCapture)));
  // The view borrows the snapshot's bytes, so the stream has to outlive the rebuild.
  rc = r->staging ? snapshot_stream_borrow(&r->view, s, s->data, s->used) : ZARN_ENOMEM;
  // The segment is read through a working copy: the restore moves the copy's cursor, not
  // the manager's.
  TrackBlock work = *t;
  // The copy is shallow: points and segments are still the manager's arrays, and only the cursor
  // and the other fields reset here are private.
  work.read_pos = 0;
  work.read_mask = 0;
  work.building = 0;
  work.value_mask = 0;
  if (rc == ZARN_OK) rc = track_segment_restore(&work, seg->frame, time_base, &r->clock, r->staging, &r->inputs, &r->grid);
  // Sets the clock by the next recorded point, but only within the same epoch. At the end of the
  // track or at an epoch change it stays as the segment restore left it. The deadline itself is
  // not used.
  if (rc == ZARN_OK && work.read_pos < work.point_count && work.points[work.read_pos].epoch == point.epoch) {
    uint64_t deadline = 0;
    rc = track_clock_at_cursor(&work, &r->clock, &deadline);
  }
  SnapshotStream buckets;
  snapshot_stream_init(&buckets);
  if (rc == ZARN_OK) rc = actor_bucket_block_open_stream(&r->grid, resolver, &buckets);
  if (rc == ZARN_OK) rc = stream_build(r, s, parts, &buckets);
  // Released on both paths, because stream_build has written the bucket bytes into the rebuild's
  // own stream by now.
  snapshot_stream_release(&buckets);
  if (rc != ZARN_OK) {
    rebuild_release(r);
    return rc;
  }
  // The checked parts point into the snapshot, so they are carried over as offsets, such as 5032
  // and 5232, and applied to the view's own base.
  const uint64_t offset_ai = (uint64_t)(parts.ai - s->data), offset_contacts = (uint64_t)(parts.contacts - s->data);
  r->ai = r->view.data + offset_ai;
  r->contacts = r->view.data + offset_contacts;
  r->ai_len = parts.ai_len;
  r->contact_len = parts.contact_len;
  r->identity = point;
  // Reading goes on behind the segment's point: for point 7 the position is 8.
  r->track_pos = seg->point_index + 1;
  r->time_ns = seg->time_ns;
  r->row = seg->row;
  *slot = r;
  return ZARN_OK;
}

int replay_rebuild_free(ReplayRebuild** slot) {
  if (!slot) return ZARN_EINVAL;
  ReplayRebuild* r = *slot;
  if (!r) return ZARN_OK;
  // Releasing now would pull the bytes away from a borrower or from the session this rebuild
  // drives. The slot keeps its rebuild, so the call can be repeated later.
  if (r->resuming || r->own.borrows || r->view.borrows) return ZARN_EBUSY;
  rebuild_release(r);
  *slot = nullptr;
  return ZARN_OK;
}

// ---- the rebuild's phases -----------------------------------------------------------------

namespace {

// Indexed by ReplayRebuildPhase, so the order must follow that enum; a swapped entry would blame
// the wrong phase in the failure line.
const char* const kPhaseNames[REBUILD_PHASE_COUNT] = {"grid", "roster", "impact_prepare", "impact_commit", "ai"};

int unbuilt_phase(void*, GameplayContext*, ReplayRebuild*) { return ZARN_ENOTSUP; }
int unbuilt_moded_phase(void*, GameplayContext*, ReplayRebuild*, uint32_t) { return ZARN_ENOTSUP; }

const ReplayRebuildPhases kPhasesUnbuilt = {nullptr, unbuilt_phase, unbuilt_moded_phase, unbuilt_moded_phase};
const ReplayRebuildPhases* g_phases = &kPhasesUnbuilt;

// Answers the code it was given, so that a caller can report and return in one statement.
int phase_failed(GameplayContext* g, const ReplayRebuild* r, uint32_t phase, int rc) {
  fprintf(stderr, "REPLAY_REBUILD_FAILURE phase=%s error=%d tick=%u step=%llu roster=%x\n", kPhaseNames[phase], rc,
          g->session.tick, (unsigned long long)r->identity.ticks, r->identity.layout);
  return rc;
}

}  // namespace

const char* replay_rebuild_phase_name(uint32_t phase) {
  return phase < REBUILD_PHASE_COUNT ? kPhaseNames[phase] : "unknown";
}

const ReplayRebuildPhases* replay_rebuild_phases_unbuilt(void) { return &kPhasesUnbuilt; }

const ReplayRebuildPhases* replay_rebuild_phases_install(const ReplayRebuildPhases* phases) {
  const ReplayRebuildPhases* before = g_phases;
  g_phases = phases ? phases : &kPhasesUnbuilt;
  return before;
}

int replay_rebuild_verify_loaded(GameplayContext* g, ReplayRebuild* r) {
  if (!g || !r || !g->session.initialised || !r->view.parent || r->own.owner != r || !r->staging ||
      r->staging->player_count > 6 || r->staging->channel_count > 6)
    return ZARN_EINVAL;
  const ReplayRebuildPhases* p = g_phases;
  int rc = p->ai(p->context, g, r, 0);
  if (rc == ZARN_OK) rc = p->roster(p->context, g, r, 0);
  return rc;
}

int replay_rebuild_verify(GameplayContext* g, ReplayRebuild* r) {
  if (!g || !r || !g->session.initialised || !g->course || r->own.owner != r || !replay_is_playing(g) ||
      r->own.content != SNAPSHOT_CONTENT_REBUILT)
    return ZARN_EINVAL;
  // A rebuild runs once: after success rebuilt is set, and once a contact restore has been opened
  // its handle alone is enough to refuse another run.
  if (r->rebuilt || r->contact_restore || r->resuming || g->sim.active || g->sim.start_phase ||
      g->snapshot_words.state_stream)
    return ZARN_EBUSY;
  if (!r->view.parent || !r->clock.started || !r->clock.paused || r->clock.completed != r->identity.ticks ||
      !r->grid.block || !r->staging || r->staging->player_count > 6 || r->staging->channel_count > 6)
    return ZARN_NOT_NOW;
  const ReplayRebuildPhases* p = g_phases;
  // The record is checked before the roster, and the first failure ends the verify.
  int rc = p->ai(p->context, g, r, 0);
  if (rc == ZARN_OK) rc = p->roster(p->context, g, r, 1);
  return rc;
}

int replay_rebuild_run(GameplayContext* g, ReplayRebuild* r) {
  // Verified again although the caller may have done so before the module restore, since that
  // restore has changed the session in between.
  int rc = replay_rebuild_verify(g, r);
  if (rc != ZARN_OK) return rc;
  RaceSession& s = g->session;
  // Unread bytes mean the module restore stopped short of the spliced stream's end. The session
  // must stand one tick on: an identity tick of 1199 needs session tick 1200. The 64-bit casts
  // keep the + 1 from wrapping.
  if (r->own.read_pos != r->own.data + r->own.used || (int64_t)s.tick != (int64_t)r->identity.tick + 1)
    return ZARN_EILSEQ;
  const ReplayRebuildPhases* p = g_phases;
  rc = p->grid(p->context, g, r);
  if (rc != ZARN_OK) return phase_failed(g, r, REBUILD_PHASE_GRID, rc);
  // Inputs are bound only after the actors matched the grid. A failure here or in the grid phase
  // returns before any contact restore is opened.
  rc = p->roster(p->context, g, r, 2);
  if (rc != ZARN_OK) return phase_failed(g, r, REBUILD_PHASE_ROSTER, rc);
  const CaptureIdentity id = track_point_identity(&r->identity);
  rc = contact_restore_prepare(&s, &id, &r->view, r->contacts, (size_t)r->contact_len, &r->contact_restore);
  if (rc != ZARN_OK) return phase_failed(g, r, REBUILD_PHASE_IMPACT_PREPARE, rc);
  // When the commit fails, the prepared restore stays in the rebuild and is closed when the
  // rebuild is released.
  rc = contact_restore_commit(r->contact_restore);
  if (rc != ZARN_OK) return phase_failed(g, r, REBUILD_PHASE_IMPACT_COMMIT, rc);
  // Runs last because the contacts before it can be taken back if it fails.
  rc = p->ai(p->context, g, r, 1);
  if (rc != ZARN_OK) {
    // The riders get back the lists they had before the commit.
    const int undo = contact_restore_close(&r->contact_restore);
    return phase_failed(g, r, REBUILD_PHASE_AI, undo != ZARN_OK ? undo : rc);
  }
  r->source = g->replay_manager ? manager_of(g)->source : nullptr;
  r->epoch = s.epoch;
  // Set after every phase has succeeded, so a rebuild that failed partway never counts as rebuilt.
  r->rebuilt = 1;
  return ZARN_OK;
}
