// Region ambience: the nodes that follow the sound cells of the course's region grid, the
// per-rider step that hands their values to the music cue director, and its end.
#include "audio/game/region_ambience.h"

#include <stdlib.h>

#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_services.h"
#include "audio/game/game_music.h"
#include "audio/game/music_request.h"
#include "audio/game/sound_system.h"
#include "audio/game/step_fold.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Table index and cell type of each node: the cue pair, the ambient cue, the mix group.
constexpr uint32_t kNodeKind[REGION_SOUND_NODES] = {0, 0, 2, 2, 1, 1};

// Null when the gameplay or its world holder is missing, and also when the holder has no region,
// so callers need one test for the three cases.
RegionTable* region_of(GameplayContext* g) {
  WorldHolder* h = g ? static_cast<WorldHolder*>(g->world_holder_link) : nullptr;
  return h ? h->region_node.region : nullptr;
}

// No cell: the node forgets its values.
int node_clear(RegionSoundNode* n) {
  n->value_a = -1;
  if (n->cell_type == 0) n->value_b = -1;
  // Zero rather than REGION_SOUND_UNSEEN, so the next cell found is weighed by its own blend and
  // not taken outright as a first one.
  n->blend = 0.0f;
  return ZARN_OK;
}

// A NaN on either side compares unordered and answers false.
bool at_least(float a, float b) {
  const int c = x87_compare_f32(a, b);
  return c == X87_EQUAL || c == X87_GREATER;
}

// Linear mix in double with the fraction cut off: 10 towards 21 at w 0.25 is 7.5 + 5.25 = 12.75,
// giving 12. At w 1 the result is exactly the target, which is how a snap lands on the cell's
// value.
int32_t blend_toward(int32_t from, int32_t to, double w) {
  const double keep = x87_sub(1.0, w);
  const double v = x87_add(x87_mul((double)from, keep), x87_mul((double)to, w));
  return x87_low32(x87_trunc64(v));
}


// Keeps the first failure but hands back the present one, so a caller can return it directly.
int latch(RegionNodeSet* set, int rc) {
  if (rc != 0 && set->error == 0) set->error = rc;
  return rc;
}

// The step's end: both borrows back and the set idle. Done in the status.
int release(SoundSystem* s, RegionNodeSet* set, StepResult* status) {
  int rc = ZARN_OK;
  // A set race_session means both borrows are held: step_open stores it only after taking the two,
  // and it is cleared below, so a second release gives nothing back twice. The request borrow is
  // returned even when the session's counter move fails.
  if (set->race_session) {
    rc = sound_session_borrow_move(s, set->race_session, -1);
    const int back = sound_system_return_requests(s);
    if (rc == 0) rc = back;
  }
  set->phase = 0;
  set->rider = nullptr;
  set->race_session = nullptr;
  if (status) status->done = 1;
  return rc;
}

// Phase 1: the rider's session live, on the set's world, not at its counter's end; both
// borrows taken.
int step_open(SoundSystem* s, RegionNodeSet* set, Rider* rider) {
  RaceSession* race = rider->links.race_session;
  if (!race || !race->initialised || !race->context) return ZARN_ENODATA;
  WorldHolder* h = static_cast<WorldHolder*>(race->context->world_holder_link);
  // The nodes are linked into one grid, so a rider whose world holds another grid cannot be
  // followed by them.
  if (!h || h->closing || h->region_node.region != set->region_grid) return ZARN_ENODATA;
  // Tested before borrowing, since one more would wrap the counter to 0.
  if (race->borrows == UINT32_MAX) return ZARN_EOVERFLOW;
  int rc = sound_system_borrow_requests(s);
  if (rc != 0) return rc;
  rc = sound_session_borrow_move(s, race, 1);
  if (rc != 0) {
    // Undone here so that a failed opening holds nothing and leaves phase 0; the next step then
    // starts afresh.
    sound_system_return_requests(s);
    return rc;
  }
  set->rider = rider;
  set->race_session = race;
  // Used as a node index from here on; region_ambience_step has already limited it to 0 or 1.
  set->player = (uint32_t)rider->select.selection;
  set->phase = 1;
  return ZARN_OK;
}

bool sequence_pending(SoundSystem* s) {
  const MusicCueSequences& q = game_music_state(s)->seq;
  return q.results_phase != 0 || q.finish_phase != 0 || q.switch_pending != 0;
}

// Phase 2: the node's values to the cue director with the set as requester.
int cue_step(SoundSystem* s, RegionNodeSet* set, uint32_t mode, StepResult* status) {
  // A pending sequence that this set did not leave behind belongs to someone else, so the step
  // waits. With cue_pending set it is the set's own, and the call below carries it on.
  if (sequence_pending(s) && !set->cue_pending) return ZARN_EBUSY;
  const RegionSoundNode& n = set->nodes[mode == 2 ? set->player + 2 : set->player];
  // The ambient form reads the cue alone; no cell is the leave kind.
  const MusicCuePair pair = mode == 2 ? MusicCuePair{n.value_a < 0 ? -1 : 0, n.value_a}
                                      : MusicCuePair{n.value_a, n.value_b};
  int32_t is_current = 0, done = 0;
  StepResult r = {};
  const int rc = mode == 2 ? music_region_cue_ambient(s, set->rider, &pair, set, &is_current, &r, &done)
                           : music_region_cue(s, set->rider, &pair, set, &is_current, &r, &done);
  // Refreshed before any return below, because the next try and region_ambience_finish both decide
  // by it.
  set->cue_pending = sequence_pending(s) ? 1u : 0u;
  if (is_current) {
    set->request_started = 1;
    set->quiet = r.clean;
  }
  if (r.error && !set->error) set->error = r.error;
  if (r.error2 && !set->second_error) set->second_error = r.error2;
  // Busy is the normal wait and is not latched; a latched error would stop every later step.
  if (rc != 0 && rc != ZARN_EBUSY) return latch(set, rc);
  if (set->error) return set->error;
  if (!done) {
    status->clean = set->request_started && set->quiet ? 1u : 0u;
    return ZARN_EBUSY;
  }
  // Mode 2 has no mix group part and goes straight to the end; the other modes continue with nodes
  // 4 and 5.
  set->phase = mode == 2 ? 5 : 3;
  return ZARN_OK;
}

}  // namespace

int region_node_update(RegionSoundNode* n, float x, float y) {
  if (!n) return ZARN_EINVAL;
  const RegionTable* t = n->link.list ? n->region : nullptr;
  if (!t || !t->views || t->count == 0 || t->current >= t->count) return ZARN_ENODATA;
  // The first position has no predecessor, so no distance is added for it; REGION_SOUND_FAR would
  // otherwise enter the sum.
  const bool first = x87_equal_f32(n->blend, REGION_SOUND_UNSEEN);
  if (!first) {
    const double dx = x87_sub_f32_f32(x, n->last_x);
    const double dy = x87_sub_f32_f32(y, n->last_y);
    const float d2 = x87_store_f32(x87_add(x87_mul(dx, dx), x87_mul(dy, dy)));
    n->blend = x87_add_f32_store(x87_load_f32(n->blend), x87_sqrt_f32(d2));
  }
  // Stored before the cell is looked up, so the distance stays continuous across positions that
  // have no cell.
  n->last_x = x;
  n->last_y = y;
  const RegionSetRef& set = t->views[t->current];
  if (set.kind != REGION_SET_KIND || !set.sections || set.section_count <= 0) return node_clear(n);
  if (n->table_index >= (uint32_t)set.section_count) return ZARN_ENODATA;
  const RegionSection* sec = set.sections[n->table_index];
  if (!sec || !sec->view_valid || !sec->view_grid || !sec->view_items) return node_clear(n);
  const int32_t index = region_lookup(sec->view_grid, x, y);
  if (index < 0) return node_clear(n);
  if ((uint32_t)index >= sec->item_count) return ZARN_ERANGE;
  const RegionItem& cell = sec->view_items[index];
  // A cell of another kind is not the same as no cell: the node keeps its values and its distance.
  if (cell.kind != n->cell_type) return ZARN_OK;
  if (!cell.valid) return ZARN_ENODATA;
  const int32_t a = (int32_t)cell.words[0], b = (int32_t)cell.words[1];
  // Already at the cell's values, so the distance to the next change is counted from here.
  if (n->value_a == a && (n->cell_type != 0 || n->value_b == b)) {
    n->blend = 0.0f;
    return ZARN_OK;
  }
  float t_weight;
  if (first) {
    // Only the square is used as the weight, so -1 takes the cell's values whole, just as 1 does.
    t_weight = -1.0f;
  } else if (at_least(cell.blend, 0.0f) && at_least(n->blend, cell.blend)) {
    t_weight = 1.0f;
  } else if (x87_compare_f32(cell.blend, 0.0f) == X87_UNORDERED) {
    t_weight = 1.0f;  // a fade that is not a number snaps rather than blending to nothing
  } else {
    // Short of the cell's blend distance the step is partial. With a cell blend of 0.5 and 0.2
    // travelled, the weight is 0.25 and a value of 100 moves towards 200 as far as 125; once 0.5
    // is travelled the branch above snaps to 200.
    t_weight = x87_store_f32(x87_sub(0.0, x87_load_f32(cell.blend)));
  }
  const double w = x87_mul_f32_f32(t_weight, t_weight);
  n->value_a = blend_toward(n->value_a, a, w);
  if (n->cell_type == 0) n->value_b = blend_toward(n->value_b, b, w);
  // Only a complete change restarts the distance. After a partial one it keeps growing, so that a
  // later update can reach the snap.
  if (x87_equal_f32(t_weight, 1.0f) || x87_equal_f32(t_weight, -1.0f)) n->blend = 0.0f;
  return ZARN_OK;
}

int region_nodes_create(SoundSystem* s, GameplayContext* g) {
  if (!s || !g) return ZARN_EINVAL;
  RegionTable* grid = region_of(g);
  if (!grid || s->region_nodes) return ZARN_EINVAL;
  RegionNodeSet* set = static_cast<RegionNodeSet*>(calloc(1, sizeof(RegionNodeSet)));
  if (!set) return ZARN_ENOMEM;
  set->region_grid = grid;
  // Published before the nodes are linked, so that region_nodes_destroy can find the set after a
  // failed link. node_count then stays below six and region_ambience_step refuses the set.
  s->region_nodes = set;
  for (uint32_t i = 0; i < REGION_SOUND_NODES; ++i) {
    RegionSoundNode& n = set->nodes[i];
    n.table_index = n.cell_type = kNodeKind[i];
    n.blend = REGION_SOUND_UNSEEN;
    n.last_x = n.last_y = REGION_SOUND_FAR;
    n.value_a = n.value_b = -1;
    const int rc = region_subscriber_link(&grid->subscribers, &n.link, &n.blend);
    if (rc != 0) return set->error = rc;
    n.region = grid;
    set->node_count = i + 1;
  }
  MusicCueDirector& d = game_music_state(s)->cues;
  d.region_kind = -1;
  d.region_cue = -1;
  d.finish_armed = 1;
  return ZARN_OK;
}

int region_nodes_destroy(SoundSystem* s) {
  if (!s) return ZARN_EINVAL;
  RegionNodeSet* set = s->region_nodes;
  if (!set) return ZARN_OK;
  // A running step holds borrows that freeing the set would lose; region_ambience_finish has to
  // bring the phase back to 0 first.
  if (set->phase != 0) return ZARN_EBUSY;
  // The grid's subscriber list points at links inside the set, so they must leave it before the
  // memory goes.
  for (RegionSoundNode& n : set->nodes) region_subscriber_unlink(&n.link);
  const int rc = set->region_grid ? ZARN_OK : ZARN_EINVAL;
  free(set);
  s->region_nodes = nullptr;
  return rc;
}

int region_ambience_step(SoundSystem* s, Rider* rider, StepResult* status) {
  if (status) *status = {};
  if (!s || !rider || !status) return ZARN_EINVAL;
  RegionNodeSet* set = s->region_nodes;
  if (!set || set->node_count != REGION_SOUND_NODES) return ZARN_ENODATA;
  if (set->closing) return ZARN_ECANCELED;
  // A latched error is answered again without touching the nodes. The borrows of the failed step
  // stay held until region_ambience_finish.
  if (set->error || set->second_error) {
    status->error = set->error;
    status->error2 = set->second_error;
    return set->error ? set->error : set->second_error;
  }
  const int32_t selection = rider->select.selection;
  // A rider outside the two local slots is done at once, with nothing borrowed.
  if (selection < 0 || selection >= (int32_t)REGION_SOUND_PLAYERS) {
    status->done = 1;
    return ZARN_OK;
  }
  int rc = ZARN_OK;
  if (set->phase == 0) {
    rc = step_open(s, set, rider);
    if (rc != 0) return rc;
  } else if (set->rider != rider) {
    return ZARN_EBUSY;
  }
  const uint32_t mode = s->mix.game_sound_mode;
  const float x = rider->position.bounds.position.v[0], y = rider->position.bounds.position.v[1];
  // Runs through as many phases as it can in one call: 1 to 5 in order, or 1, 2, 5 in mode 2. A
  // busy cue returns at phase 2, so the next call retries the cue without moving the node again. A
  // mode above 3 skips to the release.
  while (mode <= 3 && set->phase != 5) {
    switch (set->phase) {
      case 1:
        rc = region_node_update(&set->nodes[mode == 2 ? set->player + 2 : set->player], x, y);
        if (rc != 0) return latch(set, rc);
        set->phase = 2;
        break;
      case 2:
        rc = cue_step(s, set, mode, status);
        if (rc != 0) {
          status->error = set->error;
          status->error2 = set->second_error;
          return rc;
        }
        break;
      case 3:
        rc = region_node_update(&set->nodes[set->player + 4], x, y);
        if (rc != 0) return latch(set, rc);
        set->phase = 4;
        break;
      case 4:
        rc = music_region_mix_apply(s, rider, set->nodes[set->player + 4].value_a);
        if (rc != 0) return latch(set, rc);
        set->phase = 5;
        break;
      default:
        return latch(set, ZARN_EINVAL);
    }
  }
  rc = release(s, set, status);
  status->clean = 0;
  return rc;
}

int region_ambience_finish(SoundSystem* s, StepResult* result) {
  if (result) *result = {};
  if (!s || !result) return ZARN_EINVAL;
  RegionNodeSet* set = s->region_nodes;
  if (!set || (set->phase == 0 && !set->closing)) {
    result->done = 1;
    return ZARN_OK;
  }
  // Only the first call copies the step's errors; later calls add to the same result, and closing
  // makes region_ambience_step answer cancelled meanwhile.
  if (!set->closing) {
    set->closing = 1;
    set->result = {};
    set->result.error = set->error;
    set->result.error2 = set->second_error;
  }
  if (set->cue_pending) {
    int32_t first = 0, done = 0;
    const int rc = music_cue_cancel(s, &first, &done);
    if (rc != 0 && !step_busy(rc)) {
      step_add_error(&set->result, rc);
      // A cancel that fails outright counts as over, so it cannot hold up the rest of the end.
      done = 1;
    }
    if (!done) return step_pending(&set->result, result, rc, 0);
    set->cue_pending = 0;
  }
  if (set->request_started) {
    StepResult r = {};
    int status = 0;
    const int rc = game_sound_request_finish(s, set, &r);
    // Until the request has ended this returns with the borrows still held; they go back last.
    if (!step_fold(&set->result, result, rc, r, &status)) return status;
    set->request_started = 0;
    set->quiet = 0;
  }
  const int rc = release(s, set, nullptr);
  *result = set->result;
  result->done = 1;
  set->closing = 0;
  set->result = {};
  // With the errors cleared the set can be stepped again.
  set->error = set->second_error = 0;
  return rc;
}
