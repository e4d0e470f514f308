/*
 * Plays script masters in the host's visible slots. Start claims a slot and a cast record, then
 * either binds a node at once or begins a package load that the frame pass later turns into a
 * bound node. Each frame validates the active nodes, steps them through new, binding, playing,
 * last step and finishing, and then looks at loading slots. Release takes a slot down in phases
 * stored in the slot, so a call that answers ZARN_EBUSY is repeated and goes on from there. Nodes
 * and cast records come from free lists in the host, and a linked slot and node point at each
 * other.
 */
#include "script/host/script_visible_slots.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_presentation.h"

namespace {

enum : uint32_t {
  // script_node_create refuses a count equal to this, so 255 groups is the largest master it
  // takes.
  MASTER_GROUPS_MAX = 256,
  // Arena charge per group, on top of the base below: three groups are charged 3 * 56 + 8 = 176.
  // The real byte size is passed separately.
  ITEM_CHARGE = 56,
  ITEMS_CHARGE_BASE = 8,
};

// Answers 0, so a refusal and its code fit in one return statement.
int refuse(int32_t* status, int32_t code) {
  if (status) *status = code;
  return 0;
}

// Keeps the first nonzero error. A zero is ignored, so callers can pass results on without testing
// them.
void latch(int32_t* word, int32_t error) {
  if (*word == 0 && error != 0) *word = error;
}

// Null for a null host or an index out of range; the slot calls test this one pointer for both.
ScriptVisibleSlot* slot_of(ScriptHost* h, uint32_t slot) {
  return h && slot < SCRIPT_HOST_VISIBLE_SLOTS ? &h->visible[slot] : nullptr;
}

// A clear in_use alone does not make a slot usable: start also wants no node, cast or unfinished
// close left in it.
bool slot_clean(const ScriptVisibleSlot* v) {
  return !v->in_use && !v->closing && !v->node && !v->close_phase && !v->busy && !v->failed_node && !v->cast;
}

// The index survives because the slot reports its own position through it. The other fields get -1
// where 0 would be a valid index.
void slot_clear(ScriptVisibleSlot* v) {
  uint32_t index = v->index;
  memset(v, 0, sizeof *v);
  v->index = index;
  v->none[0] = -1;
  v->none[1] = -1;
  v->master = -1;
  v->pending_master = -1;
  v->channel = -1;
}

// Null when the index is out of range or the master has no object bound. script_visible_start
// takes null as the cue to load the package. The bindings array has its own count, so the index is
// checked against both.
ScriptMasterObject* master_object(ScriptHost* h, int32_t index) {
  if (index < 0 || (uint32_t)index >= h->master.count || !h->master.bindings) return nullptr;
  if ((uint32_t)index >= h->master.binding_count) return nullptr;
  return (ScriptMasterObject*)h->master.bindings[index];
}

// A channel with no load, open, read or close in progress.
bool channel_idle(const ScriptHost* h, uint32_t channel) {
  // Without a loader a channel counts as not idle, so callers wait or refuse.
  if (!h->loader || channel >= SCRIPT_PACKAGE_CHANNELS) return false;
  const ScriptPackageChannel& c = h->loader->channels[channel];
  return !c.request && !c.open_busy && !c.read_busy && !c.close_busy && !c.close_requested;
}

// Null when the pool is empty; script_visible_start tests free_casts before it claims a slot.
ScriptCastRecord* cast_take(ScriptHost* h) {
  ScriptCastRecord* c = h->free_casts;
  if (!c) return nullptr;
  h->free_casts = c->next;
  c->next = nullptr;
  return c;
}

void cast_give(ScriptHost* h, ScriptCastRecord* c) {
  if (!c) return;
  c->next = h->free_casts;
  h->free_casts = c;
}

// A rider becomes -1 when there is no cast or session, or when it is outside the session. With 8
// riders, a cast of 2, 8, -1 is stored as 2, -1, -1.
void cast_fill(ScriptCastRecord* c, const RaceSession* session, const int32_t* cast) {
  for (int i = 0; i < 3; ++i) {
    int32_t r = cast ? cast[i] : -1;
    c->riders[i] = r >= 0 && session && r < session->rider_count ? r : -1;
  }
  c->playback = 0;
}

void list_unlink(ScriptObjectNode** head, ScriptObjectNode* n) {
  if (n->prev) n->prev->next = n->next;
  else if (*head == n) *head = n->next;
  if (n->next) n->next->prev = n->prev;
  n->next = nullptr;
  n->prev = nullptr;
}

void list_push(ScriptObjectNode** head, ScriptObjectNode* n) {
  n->prev = nullptr;
  n->next = *head;
  if (*head) (*head)->prev = n;
  *head = n;
}

bool node_active(const ScriptHost* h, const ScriptObjectNode* n) {
  // A node under construction is on neither list yet but still belongs to the host.
  if (n == h->building) return true;
  for (const ScriptObjectNode* a = h->active_nodes; a; a = a->next) {
    if (a == n) return true;
  }
  return false;
}

// Closes every item's track set as the node's own; 0 when all are closed, 16 while one
// is not, with the errors latched into first and second.
int items_close(ScriptObjectNode* n, int32_t* first, int32_t* second) {
  int rc = 0;
  for (uint32_t i = 0; n->items && i < n->item_count; ++i) {
    ScriptNodeItem& item = n->items[i];
    // A closed set is zeroed and its active is null, so a repeated call passes over the items
    // already done.
    if (!item.set.active) continue;
    // The owned close demands a busy owner, so the mark is set just around this call.
    item.owner.busy = 1;
    StepResult r = {};
    int code = script_track_set_close_owned(&item.set, &r);
    item.owner.busy = 0;
    latch(first, r.error);
    latch(second, r.error2);
    if (!r.done) {
      // ZARN_EBUSY means call again, so it is not kept as an error. The loop goes on, and one
      // waiting item does not hold up the others.
      latch(first, code == ZARN_EBUSY ? 0 : code);
      rc = ZARN_EBUSY;
      continue;
    }
    item.set.owner = nullptr;
    item.bound[0] = 0;
    item.bound[1] = 0;
  }
  return rc;
}

// Binds a node to the slot's master: create, link, count the use. 1 done; 0 with the
// failure kept as the slot's sticky error and the node as its failed node.
int slot_bind(ScriptHost* h, ScriptVisibleSlot* v, ScriptMasterObject* master, int32_t* status) {
  ScriptObjectNode* n = nullptr;
  int32_t e = 0;
  if (!script_node_create(h, master, &n, &e)) {
    v->error = e ? e : ZARN_EIO;
    return refuse(status, v->error);
  }
  int rc = script_node_link(v, n);
  if (rc) {
    // The node exists but is not linked to the slot. Kept here, it is still found and closed by
    // script_visible_release.
    v->failed_node = n;
    v->error = rc;
    return refuse(status, rc);
  }
  v->started = 1;
  return 1;
}

}  // namespace

int script_host_casts_create(ScriptHost* h, int32_t* status) {
  if (status) *status = 0;
  if (!h || !status) return refuse(status, ZARN_EINVAL);
  // A second call keeps the existing pool, whose records may be in use.
  if (h->casts) return 1;
  h->casts = (ScriptCastRecord*)calloc(SCRIPT_HOST_CAST_RECORDS, sizeof(ScriptCastRecord));
  if (!h->casts) return refuse(status, ZARN_ENOMEM);
  h->free_casts = nullptr;
  // Records are pushed from last to first, so the free list begins with record 0.
  for (uint32_t i = SCRIPT_HOST_CAST_RECORDS; i-- > 0;) cast_give(h, &h->casts[i]);
  return 1;
}

int script_host_casts_free(ScriptHost* h) {
  if (!h) return ZARN_EINVAL;
  for (const ScriptVisibleSlot& v : h->visible) {
    // A slot's cast points into this array, so it cannot go while a slot holds one. The answer
    // here is a code, 0 for success.
    if (v.cast) return ZARN_EBUSY;
  }
  free(h->casts);
  h->casts = nullptr;
  h->free_casts = nullptr;
  return 0;
}

// The caller passes *slot as -1; another value is refused without an error code. Once a slot is
// claimed its index is written, even if the bind or load then fails, and the caller must release
// that slot to give back its cast.
int script_visible_start(ScriptHost* h, const RaceSession* session, uint32_t master, const int32_t cast[3],
                         int32_t* slot, int32_t* status) {
  if (status) *status = 0;
  if (!h || !slot || !status || *slot != -1) return 0;
  if (!h->open || !h->loader || master >= h->master.count) return refuse(status, ZARN_ENODATA);
  ScriptMasterObject* object = master_object(h, (int32_t)master);
  // These refusals come before a slot or cast is taken, so they leave nothing to undo.
  if (object) {
    if (!h->free_casts) return refuse(status, ZARN_ENOSPC);
    if (h->building) return refuse(status, ZARN_EBUSY);
    if (!channel_idle(h, object->channel)) return refuse(status, ZARN_EBUSY);
  } else {
    if (h->load_closing) return refuse(status, ZARN_EBUSY);
    if (!session) return refuse(status, ZARN_ENODATA);
    if (!h->free_casts) return refuse(status, ZARN_ENOSPC);
  }
  ScriptVisibleSlot* v = nullptr;
  for (ScriptVisibleSlot& s : h->visible) {
    if (!s.in_use) {
      v = &s;
      break;
    }
  }
  if (!v) return refuse(status, ZARN_ENOSPC);
  if (!slot_clean(v)) return refuse(status, ZARN_EBUSY);
  // Not null: both branches above have checked free_casts.
  v->cast = cast_take(h);
  cast_fill(v->cast, session, cast);
  v->in_use = 1;
  *slot = (int32_t)v->index;
  if (object) {
    v->state = SCRIPT_VISIBLE_READY;
    v->master = (int32_t)master;
    return slot_bind(h, v, object, status);
  }
  v->state = SCRIPT_VISIBLE_LOADING;
  v->pending_master = (int32_t)master;
  v->master = -1;
  ScriptPackageChannel* channel = nullptr;
  FileStatus fs = {};
  if (!script_package_load_numbered(h->loader, (int32_t)h->master.entries[master].id, &channel, &fs)) {
    v->error = fs.code ? fs.code : ZARN_EIO;
    return refuse(status, v->error);
  }
  // The channel's index is its distance from the start of the array, and its bit joins the filter
  // mask: channel 3 adds 0x0008. Release clears the bit again.
  v->channel = (int32_t)(channel - h->loader->channels);
  h->filter.channel_mask = (uint16_t)(h->filter.channel_mask | (1u << v->channel));
  return 1;
}

// Turns a loading slot into a bound one once its master is there. Still loading is a success with
// ready 0. A failed load or bind stays in v->error and is answered again on each call until the
// slot is released.
int script_visible_refresh(ScriptHost* h, uint32_t slot, int32_t* ready, int32_t* status) {
  if (ready) *ready = 0;
  if (status) *status = 0;
  ScriptVisibleSlot* v = slot_of(h, slot);
  if (!v || !v->in_use || !ready || !status) return refuse(status, ZARN_EINVAL);
  if (v->closing || v->close_phase) return refuse(status, ZARN_EBUSY);
  if (v->error) return refuse(status, v->error);
  // Ready means bound and waiting to be played; a started, running or held slot answers 1 with
  // ready 0.
  if (v->state != SCRIPT_VISIBLE_LOADING) {
    *ready = v->state == SCRIPT_VISIBLE_READY;
    return 1;
  }
  ScriptMasterObject* object = master_object(h, v->pending_master);
  if (!object || !channel_idle(h, object->channel)) return 1;
  if (h->building) {
    // This refusal sticks to the slot, while the lack of a free node below does not and can be
    // tried again later.
    v->error = ZARN_EBUSY;
    return refuse(status, v->error);
  }
  if (!h->free_nodes) return refuse(status, ZARN_ENOSPC);
  v->master = v->pending_master;
  v->pending_master = -1;
  v->state = SCRIPT_VISIBLE_READY;
  if (!slot_bind(h, v, object, status)) return 0;
  *ready = 1;
  return 1;
}

// Takes a free node, counts a use of the master and gives each group an item in one arena block.
// The building word allows one construction at a time, and the node reaches active_nodes only when
// it is complete.
int script_node_create(ScriptHost* h, ScriptMasterObject* master, ScriptObjectNode** out, int32_t* status) {
  if (status) *status = 0;
  if (out) *out = nullptr;
  if (!h || !master || !out || !status) return refuse(status, ZARN_EINVAL);
  if (h->closing || h->building) return refuse(status, ZARN_EBUSY);
  if (!h->free_nodes) return refuse(status, ZARN_ENOSPC);
  if (master->group_count >= MASTER_GROUPS_MAX) return refuse(status, ZARN_EINVAL);
  for (uint32_t g = 0; g < master->group_count; ++g) {
    const ScriptMasterGroup& group = master->groups[g];
    // A group must be fully parsed and have at least one element, because its item starts out
    // pointing at element 0.
    if (!group.elements || group.element_count == 0 || group.elements_parsed < group.element_count) {
      return refuse(status, ZARN_EINVAL);
    }
  }
  int e = 0;
  if (!script_master_object_retain(master, &e)) return refuse(status, ZARN_EOVERFLOW);
  ScriptObjectNode* n = h->free_nodes;
  list_unlink(&h->free_nodes, n);
  h->building = n;
  n->id = (int32_t)n->index;
  n->master = master;
  if (master->group_count) {
    if (!script_arena_alloc_payload(&h->arena, master->group_count * ITEM_CHARGE + ITEMS_CHARGE_BASE,
                                    master->group_count * (uint32_t)sizeof(ScriptNodeItem), &n->items_handle, &e)) {
      // Undoes the steps above: the use of the master is dropped and the node goes back to the
      // free list.
      ScriptMasterObject* m = master;
      int ignored = 0;
      script_master_object_drop(&m, &ignored);
      n->master = nullptr;
      h->building = nullptr;
      list_push(&h->free_nodes, n);
      return refuse(status, e ? e : ZARN_ENOMEM);
    }
    n->items = (ScriptNodeItem*)n->items_handle.data;
    // The items must start zeroed, because items_close takes a nonnull set.active as a set to be
    // closed.
    memset(n->items, 0, master->group_count * sizeof(ScriptNodeItem));
    for (uint32_t g = 0; g < master->group_count; ++g) {
      ScriptNodeItem& item = n->items[g];
      item.group = &master->groups[g];
      item.element = &master->groups[g].elements[0];
      item.node = n;
      item.key = n->id;
    }
  }
  n->item_count = master->group_count;
  // -1 stands for a length not yet worked out; script_node_step fills it in while binding.
  n->cached_length = -1;
  h->building = nullptr;
  list_push(&h->active_nodes, n);
  *out = n;
  return 1;
}

int script_node_link(ScriptVisibleSlot* v, ScriptObjectNode* n) {
  // Both ends must be free, so a slot has at most one node and a node at most one slot. The answer
  // is a code, 0 for linked.
  if (!v || !n || v->node || n->slot) return ZARN_EINVAL;
  if (n->busy || v->closing) return ZARN_EBUSY;
  v->node = n;
  n->slot = v;
  return 0;
}

int script_node_close(ScriptHost* h, ScriptObjectNode* n, StepResult* result) {
  if (result) *result = StepResult{};
  if (!h || !n || !result) return ZARN_EINVAL;
  // A busy node can still be closed when it is already closing, is finishing or has failed.
  // node_fail sets both busy and error, so failed nodes pass here.
  if (n->busy && !n->closing && n->state != SCRIPT_NODE_FINISHING && !n->error) return ZARN_EBUSY;
  if (!node_active(h, n)) return ZARN_EINVAL;
  n->closing = 1;
  // The order matters: the sets live in the items block, and the items point into the master's
  // groups. The sets close first, then the block is freed, and the master is dropped last. A step
  // that refuses leaves the node active for another call, and finished steps are skipped then.
  if (items_close(n, &n->error1, &n->error2)) return ZARN_EBUSY;
  if (n->items_handle.block && !script_arena_free(&h->arena, &n->items_handle)) return ZARN_EBUSY;
  n->items_handle = ScriptArenaHandle{};
  n->items = nullptr;
  n->item_count = 0;
  if (n->master) {
    int e = 0;
    ScriptMasterObject* m = n->master;
    if (!script_master_object_drop(&m, &e)) return e ? e : ZARN_EBUSY;
    n->master = nullptr;
  }
  if (n == h->building) h->building = nullptr;
  else list_unlink(&h->active_nodes, n);
  // The slot's pointer is cleared only if it still names this node.
  if (n->slot && n->slot->node == n) n->slot->node = nullptr;
  n->slot = nullptr;
  n->time = 0.0f;
  n->state = SCRIPT_NODE_NEW;
  n->hold_count = 0;
  n->error = 0;
  n->cached_length = -1;
  n->busy = 0;
  n->closing = 0;
  list_push(&h->free_nodes, n);
  result->done = 1;
  result->error = n->error1;
  result->error2 = n->error2;
  result->clean = n->error1 == 0 && n->error2 == 0;
  n->error1 = 0;
  n->error2 = 0;
  return 0;
}

int script_visible_play(ScriptHost* h, uint32_t slot, int32_t playback, int32_t loop, int32_t* status) {
  if (status) *status = 0;
  ScriptVisibleSlot* v = slot_of(h, slot);
  if (!v || !status || !v->in_use || !v->cast || !v->node || v->close_phase) return refuse(status, ZARN_EINVAL);
  if (v->error) return refuse(status, v->error);
  if (v->closing || v->node->busy) return refuse(status, ZARN_EBUSY);
  // The playback value is replaced even while the slot is playing, but the loop choice and the
  // state stay as they are.
  v->cast->playback = playback;
  if (v->playing) return 1;
  v->loop = loop ? 1 : 0;
  v->playing = 1;
  // Nothing runs yet: the next script_node_step finds the node new and begins the play.
  v->state = SCRIPT_VISIBLE_STARTED;
  return 1;
}

namespace {

int hold_change(ScriptHost* h, uint32_t slot, int32_t delta, int32_t* status) {
  if (status) *status = 0;
  ScriptVisibleSlot* v = slot_of(h, slot);
  if (!v || !status || !v->in_use || !v->node || v->node->slot != v) return refuse(status, ZARN_EINVAL);
  if (v->closing || v->node->busy) return refuse(status, ZARN_EBUSY);
  ScriptObjectNode* n = v->node;
  // Holds count only while the slot plays, and a resume without a hold leaves the count at 0.
  // After two holds, one resume leaves 1 and the slot stays held; the second brings it to 0.
  if (v->playing) {
    if (delta > 0) n->hold_count++;
    else n->hold_count = n->hold_count > 1 ? n->hold_count - 1 : 0;
  }
  if (n->hold_count > 0) {
    v->state = SCRIPT_VISIBLE_HELD;
  } else if (v->state == SCRIPT_VISIBLE_HELD) {
    // The slot's state is rebuilt from the node's: a node already playing goes back to running,
    // one that has not got that far goes back to started.
    bool running = n->state == SCRIPT_NODE_PLAYING || n->state == SCRIPT_NODE_LAST_STEP;
    v->state = running ? SCRIPT_VISIBLE_RUNNING : SCRIPT_VISIBLE_STARTED;
  }
  return 1;
}

}  // namespace

int script_visible_hold(ScriptHost* h, uint32_t slot, int32_t* status) { return hold_change(h, slot, 1, status); }

int script_visible_resume(ScriptHost* h, uint32_t slot, int32_t* status) { return hold_change(h, slot, -1, status); }

// Phase 0 withdraws a pending load, closes the track sets and detaches the node. Phase 1 closes
// the node, phase 2 settles the master index, and then the result is filled and the slot cleared.
// The phase moves on only when its work is done, so after a busy answer the same call resumes
// there.
int script_visible_release(ScriptHost* h, uint32_t slot, StepResult* result) {
  if (result) *result = StepResult{};
  ScriptVisibleSlot* v = slot_of(h, slot);
  if (!v || !result) return ZARN_EINVAL;
  if (v->busy) return ZARN_EBUSY;
  if (v->close_phase == 0) {
    v->closing = 1;
    // With closing set, script_node_close accepts the node even if it is busy.
    if (v->node) v->node->closing = 1;
    if (v->failed_node) v->failed_node->closing = 1;
    if (v->state == SCRIPT_VISIBLE_LOADING && v->channel >= 0 && h->loader) {
      // Nobody else waits for this package: its load goes.
      bool shared = false;
      for (const ScriptVisibleSlot& o : h->visible) {
        // Two slots can wait on the same package; closing it for one would take the load away from
        // the other.
        if (&o != v && o.in_use && o.channel == v->channel) shared = true;
      }
      if (!shared) {
        StepResult r = {};
        FileStatus fs = {};
        int rc = script_package_close(h->loader, &h->loader->channels[v->channel], &fs, &r);
        latch(&v->release_error, r.error);
        latch(&v->release_error2, r.error2);
        // v->channel is still set at this point, so the next call comes back to this package
        // close.
        if (!r.done) return rc ? rc : ZARN_EBUSY;
        h->filter.channel_mask = (uint16_t)(h->filter.channel_mask & ~(1u << v->channel));
        if (h->current_channel) *h->current_channel = SCRIPT_HOST_NO_CHANNEL;
      }
      v->channel = -1;
    }
    if (v->playing && v->node) {
      if (items_close(v->node, &v->release_error, &v->release_error2)) return ZARN_EBUSY;
      // The mode goes with the node whatever the presentation state answers.
      script_host_node_transp_set(h, v->node, 0);
    }
    v->playing = 0;
    v->state = SCRIPT_VISIBLE_READY;
    cast_give(h, v->cast);
    v->cast = nullptr;
    if (v->node) {
      if (v->node->slot != v) {
        latch(&v->release_error, ZARN_EINVAL);
      } else if (!v->failed_node) {
        // From here on a linked node and one whose link failed are closed by the same code in
        // phase 1.
        v->failed_node = v->node;
      }
      v->node->slot = nullptr;
      v->node = nullptr;
    }
    v->close_phase = 1;
  }
  if (v->close_phase == 1) {
    if (v->failed_node) {
      StepResult r = {};
      int rc = script_node_close(h, v->failed_node, &r);
      latch(&v->release_error, r.error);
      latch(&v->release_error2, r.error2);
      if (!r.done) return rc ? rc : ZARN_EBUSY;
      v->failed_node = nullptr;
    }
    v->close_phase = 2;
  }
  if (v->close_phase == 2) {
    if (v->started) {
      if (v->master < 0 || (uint32_t)v->master >= h->master.count) latch(&v->release_error, ZARN_EINVAL);
      v->started = 0;
    } else {
      v->master = -1;
    }
    v->close_phase = 3;
  }
  // Phase 3: the numbered package of a master no slot uses any more is closed by whoever
  // withdraws it; a loading slot's own load went in phase 0.
  result->done = 1;
  // An error from the release itself comes before the one the slot had kept from earlier.
  result->error = v->release_error ? v->release_error : v->error;
  result->error2 = v->release_error2;
  result->clean = result->error == 0 && result->error2 == 0;
  // Comes after the result is filled, since it erases the errors and the phase.
  slot_clear(v);
  script_host_error_latch(h, result);
  return 0;
}

int script_node_choose_elements(ScriptObjectNode* n, ScriptFrameContext* frame, int32_t* status) {
  if (status) *status = 0;
  if (!n || !frame || !status || !frame->random) return refuse(status, ZARN_EINVAL);
  // A node without a slot or cast is matched with no riders at all.
  const int32_t none[3] = {-1, -1, -1};
  const int32_t* cast = n->slot && n->slot->cast ? n->slot->cast->riders : none;
  ScriptConditionMask mask;
  int32_t e = 0;
  if (!script_condition_mask_build(frame, cast, &mask, &e)) return refuse(status, e ? e : ZARN_EIO);
  return script_node_choose_from_mask(n, &mask, frame->random, status);
}

// Checks a node without moving it; script_visible_frame runs this over the active nodes before it
// steps any. Nodes that are not playing or are held pass at once.
int script_node_validate(ScriptHost* h, ScriptObjectNode* n, ScriptFrameContext* frame, int32_t* status) {
  if (status) *status = 0;
  if (!h || !n || !status) return refuse(status, ZARN_EINVAL);
  ScriptVisibleSlot* v = n->slot;
  if (!v || !v->playing || n->hold_count > 0) return 1;
  if (n->error) return refuse(status, n->error);
  if (n->busy && n->state != SCRIPT_NODE_FINISHING) return refuse(status, ZARN_EBUSY);
  if (!n->master || v->master < 0 || (uint32_t)v->master >= h->master.count) return refuse(status, ZARN_ENOTSUP);
  // Conditions matter only at the start of a play, so a node already under way passes.
  if (n->state != SCRIPT_NODE_NEW) return 1;
  const int32_t none[3] = {-1, -1, -1};
  ScriptConditionMask mask;
  int32_t e = 0;
  // The mask is not kept. Building it here shows a failure before script_node_step builds its own
  // to choose the elements.
  if (!frame || !script_condition_mask_build(frame, v->cast ? v->cast->riders : none, &mask, &e)) {
    return refuse(status, e ? e : ZARN_EINVAL);
  }
  return script_node_items_check(n, status);
}

int script_node_deliver(ScriptObjectNode* n, float from, float to, float step, int32_t* status) {
  (void)from;
  if (status) *status = 0;
  if (!n || !status) return refuse(status, ZARN_EINVAL);
  // Set before the sets are stepped, so a node that fails below already shows the new time.
  n->time = to;
  for (uint32_t i = 0; n->items && i < n->item_count; ++i) {
    ScriptNodeItem& item = n->items[i];
    if (!item.set.loaded) continue;
    int more = 0, e = 0;
    uint32_t flags = 0;
    // More and flags are not needed here: the set passes its flags to its member itself.
    if (!script_track_set_step(&item.set, to, step, &more, &flags, &e)) return refuse(status, e ? e : ZARN_EIO);
  }
  return 1;
}

// Loads the chosen element's tracks into the item's set, then asks the registry for a member and
// starts the request on it. The set must be closed beforehand, and a busy node is accepted only
// while it is binding.
int script_node_item_bind(ScriptHost* h, ScriptObjectNode* n, uint32_t index, uint32_t element, int32_t* status) {
  if (status) *status = 0;
  if (!h || !n || !status) return refuse(status, ZARN_EINVAL);
  if ((n->busy && n->state != SCRIPT_NODE_BINDING) || !n->slot || !n->slot->playing) return refuse(status, ZARN_EBUSY);
  if (!node_active(h, n) || !n->master || !n->items || index >= n->item_count) return refuse(status, ZARN_EINVAL);
  ScriptNodeItem& item = n->items[index];
  if (!item.group || element >= item.group->element_count || item.set.active) return refuse(status, ZARN_EINVAL);
  item.element = &item.group->elements[element];
  item.element_index = element;
  item.node = n;
  item.key = n->id;
  int e = 0;
  if (!script_track_set_init(&item.set, &h->arena, item.element, &e)) return refuse(status, e ? e : ZARN_EIO);
  item.set.owner = &item.owner;
  ScriptHandlerMember* member = nullptr;
  if (!script_object_registry_find(&h->registry, item.key, &item.set, item.element->kind, &member, &e)) {
    return refuse(status, e ? e : ZARN_EIO);
  }
  // Finding no member is not an error: the set is then stepped without a handler.
  if (member && !script_object_registry_request_start(&h->registry, member, &item.set, item.key, &e)) {
    return refuse(status, e ? e : ZARN_EIO);
  }
  item.bound[0] = 1;
  item.bound[1] = 1;
  return 1;
}

namespace {

// The node's end: every set closed, back to new and the slot ready to play again.
int node_finish(ScriptHost* h, ScriptObjectNode* n, int32_t* status) {
  // This state with busy set brings later steps back here until the sets are closed, and it also
  // lets script_node_close through.
  n->state = SCRIPT_NODE_FINISHING;
  n->busy = 1;
  int32_t e1 = 0, e2 = 0;
  int rc = items_close(n, &e1, &e2);
  latch(&n->error1, e1);
  latch(&n->error2, e2);
  if (rc) return 1;  // not done: the next step goes on closing
  script_host_node_transp_set(h, n, 0);
  n->state = SCRIPT_NODE_NEW;
  n->time = 0.0f;
  n->hold_count = 0;
  n->cached_length = -1;
  n->busy = 0;
  if (n->slot) {
    // The node and cast stay with the slot, so script_visible_play can start it again without a
    // new bind.
    n->slot->playing = 0;
    n->slot->state = SCRIPT_VISIBLE_READY;
  }
  (void)status;
  return 1;
}

// Freezes the node: later steps and validations of a playing node answer this error, while the
// error also lets script_node_close past the busy mark.
int node_fail(ScriptObjectNode* n, int32_t e, int32_t* status) {
  if (!e) e = ZARN_EIO;
  n->error = e;
  n->busy = 1;
  return refuse(status, e);
}

}  // namespace

// Makes at most one state change per call. A new node chooses its elements, the next call binds
// them and flushes the sets, and the calls after that advance time by up to 1.0 each. Idle, held
// and busy nodes answer 1 untouched, except that a finishing one goes on closing.
int script_node_step(ScriptHost* h, ScriptObjectNode* n, ScriptFrameContext* frame, int32_t* status) {
  if (status) *status = 0;
  if (!h || !n || !status) return refuse(status, ZARN_EINVAL);
  ScriptVisibleSlot* v = n->slot;
  if (!v || !v->playing || n->hold_count > 0) return 1;
  if (n->error) return refuse(status, n->error);
  if (n->busy && n->state != SCRIPT_NODE_FINISHING) return 1;
  int32_t e = 0;
  if (n->state == SCRIPT_NODE_FINISHING) return node_finish(h, n, status);
  if (n->state == SCRIPT_NODE_NEW) {
    if (!n->master) return node_fail(n, ZARN_ENOTSUP, status);
    // A play begins with no open sets, since binding refuses an item whose set is still active.
    for (uint32_t i = 0; i < n->item_count; ++i) {
      if (!n->items[i].group || n->items[i].set.active) return node_fail(n, ZARN_ENOTSUP, status);
    }
    if (!script_node_choose_elements(n, frame, &e)) return node_fail(n, e, status);
    if (v->master >= 0 && (uint32_t)v->master < h->master.count && h->master.entries) {
      h->master.entries[v->master].play_count++;
    }
    v->state = SCRIPT_VISIBLE_RUNNING;
    n->state = SCRIPT_NODE_BINDING;
    int rc = script_host_node_transp_set(h, n, 1);
    // ZARN_ENOTSUP from the presentation does not stop the play.
    if (rc && rc != ZARN_ENOTSUP) return node_fail(n, rc, status);
    return 1;
  }
  if (n->state == SCRIPT_NODE_BINDING) {
    n->cached_length = (int32_t)script_node_length(n);
    for (uint32_t i = 0; i < n->item_count; ++i) {
      if (!script_node_item_bind(h, n, i, n->items[i].element_index, &e)) return node_fail(n, e, status);
    }
    // A separate loop, so the flags kept from player creation go out after every item has been
    // bound.
    for (uint32_t i = 0; i < n->item_count; ++i) {
      int finished = 0, se = 0;
      if (!script_track_set_flush(&n->items[i].set, &finished, &se)) return node_fail(n, se, status);
    }
    // A play of length 1 has only its last step, so it skips the playing state. A looping node
    // does not enter the last step at all.
    if (v->loop) n->state = SCRIPT_NODE_PLAYING;
    else n->state = n->cached_length == 1 ? SCRIPT_NODE_LAST_STEP : SCRIPT_NODE_PLAYING;
    return 1;
  }
  if (n->state != SCRIPT_NODE_PLAYING && n->state != SCRIPT_NODE_LAST_STEP) return 1;
  float length = (float)(n->cached_length < 0 ? (int32_t)script_node_length(n) : n->cached_length);
  float t = n->time;
  // With a length of 0 the time is already at the end, so the node finishes without another
  // delivery.
  if (n->state == SCRIPT_NODE_LAST_STEP && t >= length) return node_finish(h, n, status);
  // With length 3 and no loop, the deliveries are for times 1, 2 and 3. After the one at 2, 2 + 1
  // >= 3 selects the last step, which goes to 3 and finishes.
  float end = n->state == SCRIPT_NODE_PLAYING ? t + 1.0f : length;
  if (end > length) end = length;
  if (!script_node_deliver(n, t, end, end - t, &e)) return node_fail(n, e, status);
  if (n->state == SCRIPT_NODE_LAST_STEP) return node_finish(h, n, status);
  // The state is read again because handler functions ran inside the delivery.
  if (n->state == SCRIPT_NODE_FINISHING) return node_finish(h, n, status);
  if (v->loop) {
    if (end >= length) {
      for (uint32_t i = 0; i < n->item_count; ++i) {
        int more = 0, se = 0;
        // At the end of a loop the sets are rewound and deliver time 0 themselves, so the next
        // step runs from 0 to 1 again.
        if (!script_track_set_start(&n->items[i].set, &more, &se)) return node_fail(n, se, status);
      }
      n->time = 0.0f;
    }
  } else if (end + 1.0f >= length) {
    n->state = SCRIPT_NODE_LAST_STEP;
  }
  return 1;
}

// Works in three passes: validate, step, refresh. A failed validation ends the frame before any
// node has moved.
int script_visible_frame(ScriptHost* h, ScriptFrameContext* frame, int32_t* status) {
  if (status) *status = 0;
  if (!h || !status) return refuse(status, ZARN_EINVAL);
  if (!h->open) return 0;
  // While a slot is active, the gameplay context must be ready, enabled and point back at this
  // host.
  if (h->active_slot.load() != (int32_t)SCRIPT_HOST_NO_SLOT) {
    GameplayContext* g = h->gameplay;
    if (!g || !g->ready || g->script_host != h || !h->gameplay_enabled) return refuse(status, ZARN_ENOTSUP);
  }
  int32_t e = 0;
  for (ScriptObjectNode* n = h->active_nodes; n; n = n->next) {
    if (!script_node_validate(h, n, frame, &e)) {
      if (!n->error) {
        // Validation only reports, so the error is stored here; with busy set, the node is frozen
        // as node_fail would do it.
        n->error = e ? e : ZARN_EIO;
        n->busy = 1;
      }
      return refuse(status, e ? e : ZARN_EIO);
    }
  }
  // A node that finishes stays on active_nodes, so n->next still leads on after the step.
  for (ScriptObjectNode* n = h->active_nodes; n; n = n->next) {
    if (!script_node_step(h, n, frame, &e)) return refuse(status, e ? e : ZARN_EIO);
  }
  // Comes last, so a node bound here is first validated and stepped in the next frame.
  for (ScriptVisibleSlot& v : h->visible) {
    if (!v.in_use || v.state != SCRIPT_VISIBLE_LOADING || v.closing || v.close_phase) continue;
    int32_t ready = 0;
    if (!script_visible_refresh(h, v.index, &ready, &e)) return refuse(status, e ? e : ZARN_EIO);
  }
  return 1;
}

int script_visible_frame_current(ScriptHost* h, int32_t* status) {
  if (status) *status = 0;
  if (!h || !h->frame) return refuse(status, ZARN_EINVAL);
  return script_visible_frame(h, h->frame, status);
}

// Gives one slot a validation and a step outside the frame pass, which moves its node one state or
// one time step on. A slot that is not started or running answers 1 with restarted 0.
int script_visible_restart(ScriptHost* h, uint32_t slot, int32_t* restarted, int32_t* status) {
  if (restarted) *restarted = 0;
  if (status) *status = 0;
  ScriptVisibleSlot* v = slot_of(h, slot);
  if (!v || !restarted || !status) return refuse(status, ZARN_EINVAL);
  if (!v->in_use || !v->node || (v->state != SCRIPT_VISIBLE_STARTED && v->state != SCRIPT_VISIBLE_RUNNING)) return 1;
  if (!script_node_validate(h, v->node, h->frame, status)) return 0;
  if (!script_node_step(h, v->node, h->frame, status)) return 0;
  *restarted = 1;
  return 1;
}
