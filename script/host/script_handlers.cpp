/*
 * Lets scripts drive two rows of camera views, view algorithms and screen fades, and adds a null
 * and a sound handler. script_handler_set_init lays out the members and their back links;
 * script_handlers_install then sets the operations and registers the four groups, after which the
 * handlers are reached through the ops tables. A view cue binds an algorithm to a view through one
 * of the row's two channels, and the tick then moves the view weights or the fade. Functions with
 * a status pointer answer 1, or 0 with the code there.
 */
#include "script/host/script_handlers.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "gfx/renderer/screen_fade_process.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "script/host/script_host.h"

namespace {

// So large that the first ordinary clock reading does not count as advanced; a held cue then waits
// for a later reading that is greater than the one before.
constexpr float kClockUnset = 1.0e9f;

// Defaults in force until a table is installed. They refuse with ZARN_ENOTSUP after clearing the
// flag or list that the caller would look at.
int n_bind(void*, ScriptCameraView*, const ScriptAlgorithmMember*) { return ZARN_ENOTSUP; }
int n_camera(void*, GameplayContext*, uint32_t, float*, int32_t* active) {
  if (active) *active = 0;
  return ZARN_ENOTSUP;
}
int n_anchor_add(void*, GameplayContext*, const float*, void** list) {
  if (list) *list = nullptr;
  return ZARN_ENOTSUP;
}
int n_anchor_remove(void*, void*, const float*) { return ZARN_ENOTSUP; }
int n_clock(void*, AudioServices*, uint32_t, int32_t* present, float*) {
  if (present) *present = 0;
  return ZARN_ENOTSUP;
}
// Answers 0, not an error, so script_view_group_start adds no anchor and can still succeed with
// the defaults.
int n_current(void*, ScriptHost*, const ScriptTrackOwner*) { return 0; }

const ScriptHandlerNeighbours kUnbuilt = {nullptr, n_bind, n_camera, n_anchor_add, n_anchor_remove, n_clock,
                                          n_current};
// Never null, because installing null puts the defaults back; the call sites rely on this and do
// not test it.
const ScriptHandlerNeighbours* g_n = &kUnbuilt;

void set_status(int* status, int v) {
  if (status) *status = v;
}

// Returns 0 so that a handler can store its code and refuse in one return statement.
int fail(int* status, int code) {
  set_status(status, code);
  return 0;
}

// Valid for view and algorithm members only: their context is the row, while the null and sound
// members point to the whole set.
ScriptViewRow* row_of(const ScriptHandlerMember* m) { return m ? (ScriptViewRow*)m->context : nullptr; }

// A slot number alone proves nothing; the registry must also still point back to this group.
int registered(const ScriptObjectRegistry* r, const ScriptHandlerGroup* g) {
  return g->slot >= 0 && g->slot < (int32_t)SCRIPT_REGISTRY_SLOTS && r->slots[g->slot] == g;
}

const ScriptMasterElement* element_of(const ScriptTrackSet* set) {
  return set ? (const ScriptMasterElement*)set->active : nullptr;
}

// The element with its payload and part 0 as an event track of kind 2; 0 or the code.
int view_request(const ScriptTrackSet* set, const ScriptMasterElement** element, const ScriptEventPlayer** player) {
  const ScriptMasterElement* e = element_of(set);
  // The size test is what allows the update and the tick to read payload[0] afterwards.
  if (!e || !e->payload || !e->payload_size) return ZARN_ENODATA;
  if (!set->parts || !set->part_count || set->parts[0].kind != (int32_t)SCRIPT_PART_EVENT2 ||
      !set->parts[0].event_player) {
    return ZARN_ENOTSUP;
  }
  *element = e;
  *player = set->parts[0].event_player;
  return 0;
}

// The view a channel drives: 0 with *view (null when the channel has none), or 22 when its
// index names no view of this row.
int channel_view(ScriptViewRow* row, uint32_t channel, ScriptCameraView** view) {
  *view = nullptr;
  // channel holds a place in row->views, 0 or 1, or -1 for none. The channel number itself is not
  // checked here and must be 0 or 1.
  int32_t place = row->channel[channel];
  if (place < 0) return 0;
  if (place > 1 || !row->views[place]) return ZARN_EINVAL;
  *view = row->views[place];
  return 0;
}

int bind(ScriptViewRow* row, ScriptCameraView* view, ScriptAlgorithmMember* algorithm) {
  // pending marks the view while the neighbour is at work, so a close or bind that re-enters for
  // this row answers ZARN_EBUSY. It is cleared on failure too.
  row->pending = view;
  int rc = g_n->camera_view_script_bind(g_n->context, view, algorithm);
  row->pending = nullptr;
  return rc;
}

// Unbinds the channel's view and forgets the channel; 16 while a change is pending.
int channel_close(ScriptViewRow* row, uint32_t channel) {
  if (row->pending) return ZARN_EBUSY;
  ScriptCameraView* view = nullptr;
  int rc = channel_view(row, channel, &view);
  if (rc) return rc;
  // On failure the binding and the channel are both kept, so the close can be tried again.
  if (view) {
    rc = bind(row, view, nullptr);
    if (rc) return rc;
    row->bound[row->channel[channel]] = nullptr;
  }
  row->channel[channel] = -1;
  return 0;
}

// Decides whether the row can be let go: a view still in the row counts as work even when no
// channel drives it, so views must be removed before the handlers are uninstalled.
int row_has_work(const ScriptViewRow* row) {
  if (row->pending || row->views[0] || row->views[1] || row->fade || row->group.active_requests) return 1;
  for (const ScriptHandlerMember* m : row->members) {
    if (m && m->request) return 1;
  }
  return 0;
}

// The sum is taken as a 32-bit unsigned number before it becomes a float: start 100 and duration
// 50 end at 150.
float end_time(const ScriptEventNode* node) { return (float)(uint32_t)(node->start + node->duration); }

int fade_step(ScriptViewRow* row, float step) {
  if (!row->fade) return ZARN_ENODATA;
  int rc = screen_fade_script_step(row->fade, step);
  if (rc) return rc;
  // Once the fade is no longer active the cue is disarmed, and later ticks leave the row alone.
  if (row->fade->script.active < 1) row->armed = 0;
  return 0;
}

// Weights of a running cue: the node's channel gets own, the other channel other.
int weights_set(ScriptViewRow* row, uint32_t channel, float own, float other) {
  ScriptCameraView* mine = nullptr;
  ScriptCameraView* theirs = nullptr;
  // Both channels are resolved before a weight is written, so a bad index on either side leaves
  // both views unchanged. The other channel may be empty; the node's own may not.
  int rc = channel_view(row, channel, &mine);
  if (!rc) rc = channel_view(row, 1 - channel, &theirs);
  if (rc) return rc;
  if (!mine) return ZARN_ENODATA;
  mine->weight = own;
  if (theirs) theirs->weight = other;
  return 0;
}

int noop_update(ScriptHandlerMember*, ScriptTrackSet*, float, uint32_t, int* status) {
  set_status(status, 0);
  return 1;
}

int noop_tick(ScriptHandlerMember*, ScriptTrackSet*, float, float, uint32_t, int* status) {
  set_status(status, 0);
  return 1;
}

int null_update(ScriptHandlerMember*, ScriptTrackSet* set, float, uint32_t, int* status) {
  set_status(status, 0);
  ScriptTrackView view;
  script_track_set_view_first(set, &view);
  return 1;
}

const ScriptHandlerMemberOps kViewOps = {script_view_handler_accept, script_view_handler_update,
                                         script_view_handler_tick, nullptr, nullptr};
const ScriptHandlerMemberOps kAlgorithmOps = {script_algorithm_handler_accept, noop_update, noop_tick,
                                              script_algorithm_handler_start, script_algorithm_handler_finish};
const ScriptHandlerGroupOps kViewGroupOps = {script_view_group_start, script_view_group_stop,
                                             script_view_group_finish};
const ScriptHandlerMemberOps kNullOps = {script_null_handler_accept, null_update, noop_tick, nullptr, nullptr};

// Slot -1 marks the group as not registered; the install and uninstall loops test for it.
void group_init(ScriptHandlerGroup* g, ScriptHandlerMember** members, uint32_t capacity, uint32_t kind) {
  g->members = members;
  g->capacity = capacity;
  g->slot = -1;
  g->kind = kind;
}

// Stops the row's work; the first failure of a view or the fade goes to *error. 0 when
// stopped, 16 while a view change is pending.
int view_group_stop_work(ScriptViewRow* row, int* error) {
  ScriptHost* host = row->host;
  if (row->busy) {
    for (ScriptHandlerMember* m : row->members) {
      // The reservation is given back only where the registry entry still belongs to this member,
      // so an entry taken over by another is not disturbed. Clearing busy keeps this from being
      // repeated when a stop is retried.
      if (host && m->entry >= 0 && m->entry < (int32_t)SCRIPT_REGISTRY_ENTRIES &&
          host->registry.entries[m->entry].member == m) {
        host->registry.entries[m->entry].reserved_key = -1;
      }
    }
    row->busy = 0;
  }
  if (row->pending) return ZARN_EBUSY;
  for (uint32_t c = 0; c < 2; ++c) {
    if (row->channel[c] < 0) continue;
    int rc = channel_close(row, c);
    // Busy leaves the rest for the next call. Any other failure is noted and the channel is
    // forgotten, so one bad view cannot block the stop for good.
    if (rc == ZARN_EBUSY) return rc;
    if (rc) {
      if (!*error) *error = rc;
      row->channel[c] = -1;
    }
  }
  if (row->fade) {
    int rc = screen_fade_stop(row->fade);
    if (rc && !*error) *error = rc;
  }
  if (row->anchor_list) {
    int rc = g_n->race_view_anchor_remove(g_n->context, row->anchor_list, row->anchor);
    // anchor_list is kept while the removal is busy, which is how the next call knows the anchor
    // is still to be removed.
    if (rc == ZARN_EBUSY) return rc;
    if (rc && !*error) *error = rc;
    row->anchor_list = nullptr;
  }
  return 0;
}

int fade_install(void*, void* registry, uint32_t row, void* process) {
  ScriptHandlerSet* set = script_handlers_of((const ScriptObjectRegistry*)registry);
  // A registry without an owner has no handler rows, and a fade coming or going there is not an
  // error.
  if (!set) return 0;
  return script_handler_row_fade_set(set, row, (ScreenFadeProcess*)process);
}

int fade_remove(void*, void* registry, uint32_t row, void* process) {
  ScriptHandlerSet* set = script_handlers_of((const ScriptObjectRegistry*)registry);
  if (!set) return 0;
  if (row > 1) return ZARN_EINVAL;
  // The row has another process or none, so there is nothing of this one to remove and the current
  // fade stays.
  if (set->rows[row].fade != process) return 0;
  return script_handler_row_fade_set(set, row, nullptr);
}

// A fade is visible to scripts as a handler group of its own kind without members or group
// functions; the group lives until the fade leaves the registry, reached through the fade's
// registry link.
int fade_register(void*, void* registry, void* object) {
  ScreenFadeScriptObject* o = (ScreenFadeScriptObject*)object;
  // A non-null link means the fade is already registered; a second group would lose the first.
  if (!registry || !o || o->link[0]) return ZARN_EINVAL;
  ScriptHandlerGroup* g = (ScriptHandlerGroup*)calloc(1, sizeof *g);
  if (!g) return ZARN_ENOMEM;
  g->slot = -1;
  g->kind = o->kind;
  g->direct = 1;
  g->context = o;
  int32_t slot = -1;
  int status = 0;
  if (!script_object_registry_add((ScriptObjectRegistry*)registry, g, &slot, &status)) {
    // Nothing is written to the fade's object before this point, so a refused registration can
    // simply be repeated.
    free(g);
    return status ? status : ZARN_EIO;
  }
  o->link[0] = g;
  o->id = slot;
  return 0;
}

int fade_unregister(void*, void* registry, void* object) {
  ScreenFadeScriptObject* o = (ScreenFadeScriptObject*)object;
  if (!registry || !o) return ZARN_EINVAL;
  ScriptHandlerGroup* g = (ScriptHandlerGroup*)o->link[0];
  if (!g) return 0;
  ScriptObjectRegistry* r = (ScriptObjectRegistry*)registry;
  // Guards against removing a foreign group: the stored id must still lead to the group this fade
  // was given.
  if (o->id < 0 || o->id >= (int32_t)SCRIPT_REGISTRY_SLOTS || r->slots[o->id] != g) return ZARN_EINVAL;
  int done = 0, status = 0;
  script_object_registry_remove_try(r, (uint32_t)o->id, &done, &status);
  // The group is freed only after the registry reports it gone; until then the registry may still
  // point to it.
  if (!done) return status ? status : ZARN_EBUSY;
  free(g);
  o->link[0] = nullptr;
  o->id = -1;
  return 0;
}

}  // namespace

void script_handlers_fill_screen_fade(ScreenFadeNeighbourOps* t) {
  if (!t) return;
  t->handler_install = fade_install;
  t->handler_remove = fade_remove;
  t->registry_add = fade_register;
  t->registry_remove_try = fade_unregister;
}

const ScriptHandlerNeighbours* script_handler_neighbours(void) { return g_n; }

// Hands back the previous table so the caller can restore it. The table is kept by pointer and
// must outlive its use.
const ScriptHandlerNeighbours* script_handler_neighbours_install(const ScriptHandlerNeighbours* table) {
  const ScriptHandlerNeighbours* before = g_n;
  g_n = table ? table : &kUnbuilt;
  return before;
}

const ScriptHandlerNeighbours* script_handler_neighbours_unbuilt(void) { return &kUnbuilt; }

// Wipes the whole set, registered slot numbers included, so it belongs before
// script_handlers_install and not on a set a registry still refers to. Operations are left null
// for the install to fill in.
void script_handler_set_init(ScriptHandlerSet* set) {
  if (!set) return;
  memset(set, 0, sizeof(*set));
  for (uint32_t r = 0; r < 2; ++r) {
    ScriptViewRow* row = &set->rows[r];
    row->id = r;
    row->view.entry = -1;
    row->view.context = row;
    // Member 0 is the view handler and the algorithms follow from 1; all of them lead back to the
    // row through their context.
    row->members[0] = &row->view;
    for (uint32_t i = 0; i < SCRIPT_VIEW_ALGORITHMS; ++i) {
      ScriptAlgorithmMember* a = &row->algorithms[i];
      a->member.entry = -1;
      a->member.context = row;
      a->owner = &row->view;
      a->value = SCRIPT_ALGORITHM_NONE;
      row->members[1 + i] = &a->member;
    }
    group_init(&row->group, row->members, SCRIPT_VIEW_ROW_MEMBERS, 0);
    row->group.context = row;
    row->channel[0] = row->channel[1] = -1;
    row->clock_advanced = 1;
    row->previous_clock = kClockUnset;
    row->anchor[3] = 1.0f;
  }
  set->null_member.entry = -1;
  set->null_member.context = set;
  set->null_members[0] = &set->null_member;
  group_init(&set->null_group, set->null_members, 1, SCRIPT_GROUP_KIND_NULL);
  set->null_group.direct = 1;
  set->sound_member.entry = -1;
  set->sound_member.context = set;
  set->sound_members[0] = &set->sound_member;
  group_init(&set->sound_group, set->sound_members, 1, SCRIPT_GROUP_KIND_SOUND);
  set->sound_group.context = set;
  script_sound_state_init(&set->sound);
}

// Steps back from the embedded owner field to the set around it. This holds only while
// registry->owner points to the owner field of a ScriptHandlerSet, which is what the install
// stores.
ScriptHandlerSet* script_handlers_of(const ScriptObjectRegistry* registry) {
  if (!registry || !registry->owner) return nullptr;
  return reinterpret_cast<ScriptHandlerSet*>(reinterpret_cast<char*>(registry->owner) -
                                             offsetof(ScriptHandlerSet, owner));
}

// May be called again after a failure: groups already registered in full are passed over and the
// rest are added. A failure does not undo the groups added before it.
int script_handlers_install(ScriptHandlerSet* set, ScriptHost* host, int* status) {
  set_status(status, 0);
  if (!set || !host) return fail(status, ZARN_EINVAL);
  if (set->closing) return fail(status, ZARN_EBUSY);
  if (!host->loader) return fail(status, ZARN_ENODATA);
  ScriptObjectRegistry* reg = &host->registry;
  // One registry serves one set; a second set is refused until the first has been uninstalled.
  if (reg->owner && reg->owner != &set->owner) return fail(status, ZARN_EBUSY);
  set->owner = ScriptRegistryOwner{{&set->rows[0].group, &set->rows[1].group}, &set->null_group, &set->sound_group};
  reg->owner = &set->owner;
  set->host = host;
  for (ScriptViewRow& row : set->rows) {
    row.host = host;
    row.view.ops = &kViewOps;
    for (ScriptAlgorithmMember& a : row.algorithms) a.member.ops = &kAlgorithmOps;
    row.group.ops = &kViewGroupOps;
  }
  set->null_member.ops = &kNullOps;
  script_sound_handler_bind(set);
  ScriptHandlerGroup* groups[4] = {&set->rows[0].group, &set->rows[1].group, &set->null_group, &set->sound_group};
  for (ScriptHandlerGroup* g : groups) {
    if (g->slot >= 0) {
      if (!registered(reg, g)) return fail(status, ZARN_EBUSY);
      // A cursor short of the capacity marks a group whose members were not all taken in, so it is
      // handed to the registry again.
      if (g->cursor >= g->capacity) continue;
    }
    int32_t slot = -1;
    int err = 0;
    if (!script_object_registry_add(reg, g, &slot, &err)) return fail(status, err ? err : ZARN_EIO);
  }
  return 1;
}

// Refuses while a row has work, then removes the groups one by one. A removal that has to wait
// returns its code, and the caller repeats the call until done is 1.
int script_handlers_uninstall(ScriptHandlerSet* set, ScriptHost* host, StepResult* result) {
  if (!result) return ZARN_EINVAL;
  step_result_clear(result);
  if (!set || !host || host->registry.owner != &set->owner) return ZARN_EINVAL;
  for (const ScriptViewRow& row : set->rows) {
    if (row_has_work(&row)) return ZARN_EBUSY;
  }
  // Stays set if a removal has to wait, so that an install is refused and script_handlers_busy
  // reports work until the uninstall is complete.
  set->closing = 1;
  ScriptHandlerGroup* groups[4] = {&set->rows[0].group, &set->rows[1].group, &set->null_group, &set->sound_group};
  for (ScriptHandlerGroup* g : groups) {
    if (g->slot < 0) continue;
    StepResult r;
    int rc = script_object_registry_remove(&host->registry, (uint32_t)g->slot, &r);
    if (r.error && !result->error) result->error = r.error;
    if (r.error2 && !result->error2) result->error2 = r.error2;
    if (!r.done) return rc ? rc : ZARN_EBUSY;
  }
  // Cleared last: until all groups are gone the owner is how the registry leads back to this set.
  host->registry.owner = nullptr;
  set->closing = 0;
  result->done = 1;
  result->clean = 1;
  return 0;
}

// A set that does not own this host's registry is never busy for it, whatever its rows hold.
int script_handlers_busy(const ScriptHandlerSet* set, const ScriptHost* host) {
  if (!set || !host || host->registry.owner != &set->owner) return 0;
  if (set->closing) return 1;
  for (const ScriptViewRow& row : set->rows) {
    if (row_has_work(&row)) return 1;
  }
  return set->null_member.request || set->sound_member.request ? 1 : 0;
}

int script_handler_row_fade_set(ScriptHandlerSet* set, uint32_t index, ScreenFadeProcess* fade) {
  if (!set || index > 1) return ZARN_EINVAL;
  ScriptViewRow* row = &set->rows[index];
  if (fade) {
    // A fade can join only a registered row, and only one at a time; setting the same one again
    // succeeds.
    if (!set->host || !registered(&set->host->registry, &row->group)) return ZARN_ENODATA;
    if (row->fade && row->fade != fade) return ZARN_EBUSY;
    row->fade = fade;
    return 0;
  }
  // The row forgets the fade even when stopping it fails; the code is still returned.
  int rc = row->fade ? screen_fade_stop(row->fade) : 0;
  row->fade = nullptr;
  return rc;
}

int script_handler_row_view_add(ScriptHandlerSet* set, uint32_t index, ScriptCameraView* view) {
  if (!set || index > 1 || !view || view->owner) return ZARN_EINVAL;
  ScriptViewRow* row = &set->rows[index];
  if (!set->host) return ZARN_ENODATA;
  const ScriptObjectRegistry* reg = &set->host->registry;
  // The view must have its own live registry entry besides the row's registered group, and no
  // owner yet.
  if (!registered(reg, &row->group) || view->entry < 0 || view->entry >= (int32_t)SCRIPT_REGISTRY_ENTRIES ||
      !reg->entries[view->entry].member) {
    return ZARN_ENODATA;
  }
  for (ScriptCameraView*& place : row->views) {
    if (place) continue;
    place = view;
    view->owner = &row->view;
    return 0;
  }
  return 0;
}

int script_handler_row_view_remove(ScriptCameraView* view) {
  if (!view || !view->owner) return ZARN_EINVAL;
  ScriptViewRow* row = row_of(view->owner);
  if (!row) return ZARN_EINVAL;
  int32_t place = row->views[0] == view ? 0 : (row->views[1] == view ? 1 : -1);
  if (place < 0) return ZARN_EINVAL;
  // Unbound before the in-use test, so a ZARN_EBUSY below leaves the view in its row but without
  // an algorithm; the retry passes over this step.
  if (row->bound[place]) {
    int rc = bind(row, view, nullptr);
    if (rc) return rc;
    row->bound[place] = nullptr;
  }
  if (view->in_use) return ZARN_EBUSY;
  if (row->channel[0] == place && row->channel[1] == place) return ZARN_ENOTSUP;
  if (row->pending == view) row->pending = nullptr;
  for (int32_t& c : row->channel) {
    // Channels store place numbers, so one that named this view is cleared before the place can be
    // given to another.
    if (c == place) c = -1;
  }
  row->views[place] = nullptr;
  view->owner = nullptr;
  return 0;
}

// Refreshes the anchor from the camera record of the row's own id, and gives channel 0 algorithm 0
// when no request holds the view. A row without active requests is left alone.
int script_handler_row_restart(ScriptViewRow* row) {
  if (!row || !row->host) return ZARN_EINVAL;
  if (row->group.active_requests == 0) return 0;
  float position[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int32_t active = 0;
  int rc = g_n->camera_record_get(g_n->context, row->host->gameplay, row->id, position, &active);
  if (rc) return rc;
  if (!active) return ZARN_ENODATA;
  memcpy(row->anchor, position, sizeof row->anchor);
  if (row->view.request) return 0;
  return script_handler_row_view_bind(row, 0, 0);
}

// Restarts the rows in order and stops at the first error, in which case the sound member is not
// ticked.
int script_handler_set_frame(ScriptHandlerSet* set) {
  if (!set) return ZARN_EINVAL;
  for (ScriptViewRow& row : set->rows) {
    int rc = script_handler_row_restart(&row);
    if (rc) return rc;
  }
  ScriptHandlerMember* m = &set->sound_member;
  if (!m->ops || !m->ops->tick) return 0;
  int err = 0;
  if (!m->ops->tick(m, m->request, 0.0f, 0.0f, 0, &err)) return err ? err : ZARN_EIO;
  return 0;
}

// SCRIPT_ALGORITHM_NONE releases the channel; any other value is matched against the algorithms'
// current values. Having no view available or no algorithm with that value is a success that
// changes nothing.
int script_handler_row_view_bind(ScriptViewRow* row, uint32_t channel, uint32_t value) {
  if (!row) return ZARN_EINVAL;
  if (channel > 1) return ZARN_ENOTSUP;
  if (row->pending) return ZARN_EBUSY;
  int32_t place = row->channel[channel];
  if (place < 0) {
    if (value == SCRIPT_ALGORITHM_NONE) return 0;
    // A free channel takes the first view unless it is missing or busy, then the second.
    if (row->views[0] && !row->views[0]->busy) place = 0;
    else if (row->views[1]) place = 1;
    else return 0;
  }
  if (place > 1 || !row->views[place]) return ZARN_EINVAL;
  ScriptCameraView* view = row->views[place];
  if (value == SCRIPT_ALGORITHM_NONE) {
    int rc = bind(row, view, nullptr);
    if (rc) return rc;
    row->bound[place] = nullptr;
    row->channel[channel] = -1;
    return 0;
  }
  // The view already runs this algorithm, so only the channel is pointed at it and the running
  // binding is not restarted.
  if (row->bound[place] && row->bound[place]->value == value) {
    row->channel[channel] = place;
    return 0;
  }
  for (ScriptAlgorithmMember& a : row->algorithms) {
    if (a.value != value) continue;
    int rc = bind(row, view, &a);
    if (rc) return rc;
    // Recorded only after the bind succeeds, so bound and channel do not name an algorithm the
    // view refused.
    row->bound[place] = &a;
    row->channel[channel] = place;
    return 0;
  }
  return 0;
}

// Takes type 4 requests whose owner's player number equals the row id. Another type or player is
// answered 1 with *accept 0: not an error, just not for this row.
int script_view_handler_accept(ScriptHandlerMember* member, ScriptTrackSet* request, uint32_t type, int* accept,
                               int* status) {
  set_status(status, 0);
  if (!accept) return fail(status, ZARN_EINVAL);
  *accept = 0;
  if (type != 4) return 1;
  ScriptViewRow* row = row_of(member);
  if (!row || !request || !request->owner) return fail(status, ZARN_ENODATA);
  *accept = request->owner->player == row->id ? 1 : 0;
  return 1;
}

int script_view_handler_update(ScriptHandlerMember* member, ScriptTrackSet* set, float time, uint32_t flags,
                               int* status) {
  set_status(status, 0);
  if (!(flags & (SCRIPT_EVENT_KIND2_STARTED | SCRIPT_EVENT_KIND2_ENDED))) return 1;
  ScriptViewRow* row = row_of(member);
  if (!row) return fail(status, ZARN_EINVAL);
  const ScriptMasterElement* element = nullptr;
  const ScriptEventPlayer* player = nullptr;
  int rc = view_request(set, &element, &player);
  if (rc) return fail(status, rc);
  const ScriptEventNode* newest = script_event_player_active_list(player);
  uint32_t active = script_event_player_active_count(player);
  // The element's first payload byte turns on waiting for the sound clock; the first byte of a
  // node's payload, tested below, is the kind of cue.
  const int sync = element->payload[0] != 0;
  if ((flags & SCRIPT_EVENT_KIND2_STARTED) && active && newest) {
    if (!newest->payload || !newest->payload_length) return fail(status, ZARN_ENODATA);
    // A sync cue that starts while another cue is active is held until the sound clock advances;
    // the tick, or the end of a cue below, then carries it out.
    if ((int8_t)newest->payload[0] == (int8_t)SCRIPT_CUE_SYNC && sync && active > 1 && !row->clock_advanced) {
      row->held_cue = 1;
    } else {
      rc = script_view_handler_cue(row, newest, time);
      if (rc) return fail(status, rc);
    }
  }
  if (!(flags & SCRIPT_EVENT_KIND2_ENDED)) return 1;
  if (active && newest) {
    // A cue has ended, so there is no reason to hold the new one any longer. held_cue is cleared
    // only after success.
    if (row->held_cue) {
      rc = script_view_handler_cue(row, newest, time);
      if (rc) return fail(status, rc);
      row->held_cue = 0;
    }
    // Closes each channel that no active node uses any more. With only a slot 1 node left, channel
    // 0 is closed and channel 1 stays.
    for (uint32_t c = 0; c < 2; ++c) {
      if (row->channel[c] < 0) continue;
      int named = 0;
      for (const ScriptEventNode* n = newest; n; n = n->next_active) {
        if (n->slot > 1) return fail(status, ZARN_ENOTSUP);
        if (n->slot == c) named = 1;
      }
      if (named) continue;
      rc = channel_close(row, c);
      if (rc) return fail(status, rc);
    }
    return 1;
  }
  // No cue is left: the fade is stopped before both channels are released.
  if (row->fade) {
    rc = screen_fade_stop(row->fade);
    if (rc) return fail(status, rc);
  }
  if (row->pending) return fail(status, ZARN_EBUSY);
  rc = channel_close(row, 0);
  if (!rc) rc = script_handler_row_view_bind(row, 1, SCRIPT_ALGORITHM_NONE);
  return rc ? fail(status, rc) : 1;
}

int script_view_handler_tick(ScriptHandlerMember* member, ScriptTrackSet* set, float time, float step,
                             uint32_t flags, int* status) {
  (void)flags;
  set_status(status, 0);
  ScriptViewRow* row = row_of(member);
  if (!row) return fail(status, ZARN_EINVAL);
  const ScriptMasterElement* element = nullptr;
  const ScriptEventPlayer* player = nullptr;
  int rc = view_request(set, &element, &player);
  if (rc) return fail(status, rc);
  const ScriptEventNode* newest = script_event_player_active_list(player);
  uint32_t active = script_event_player_active_count(player);
  if (element->payload[0]) {
    ScriptFrameContext* frame = row->host ? row->host->frame : nullptr;
    int32_t present = 0;
    float clock = 0.0f;
    if (frame && frame->sound) {
      rc = g_n->sound_stream_clock_get(g_n->context, frame->sound, 0, &present, &clock);
      if (rc) return fail(status, rc);
    }
    // Without a clock time always counts as advanced, so a held cue is not stuck when there is no
    // sound stream.
    int advanced = !present || x87_compare_f32(clock, row->previous_clock) == X87_GREATER;
    row->clock_advanced = advanced ? 1 : 0;
    if (advanced && row->held_cue && newest) {
      rc = script_view_handler_cue(row, newest, time);
      if (rc) return fail(status, rc);
      row->held_cue = 0;
    }
    // Stored after the comparison; storing it earlier would make each reading equal to itself and
    // never advanced.
    if (present) row->previous_clock = clock;
  }
  if (!active || !newest || !row->armed) return 1;
  if (!newest->payload || !newest->payload_length) return fail(status, ZARN_ENODATA);
  const uint32_t k = newest->payload[0];
  const uint32_t channel = newest->slot;
  // Read unsigned here but signed in script_view_handler_cue, so kinds that are negative there are
  // above 7 here and have nothing to animate.
  if (k > 7) return 1;
  if (channel > 1) return fail(status, ZARN_ENOTSUP);
  if (k == 7) {
    rc = fade_step(row, step);
    return rc ? fail(status, rc) : 1;
  }
  const float end = end_time(newest);
  if (k == 0) {
    const int passed = x87_compare_f32(time, end) == X87_GREATER;
    if (passed) row->armed = 0;
    ScriptCameraView* other = nullptr;
    rc = channel_view(row, 1 - channel, &other);
    if (rc) return fail(status, rc);
    // With no second view there is nothing to blend with, and the cue is disarmed with its weight
    // untouched.
    if (!other) {
      row->armed = 0;
      return 1;
    }
    float f = 1.0f;
    // The share of the cue that has passed: start 100, duration 50 and time 120 give 0.4 for this
    // view and 0.6 for the other. Past the end it is held at 1.
    if (!passed) f = x87_expr_div(x87_expr_sub(time, (float)newest->start), (float)newest->duration);
    rc = weights_set(row, channel, f, x87_expr_sub(1.0f, f));
    return rc ? fail(status, rc) : 1;
  }
  // The fade is stepped first because it may disarm the cue, which the weights below depend on.
  rc = fade_step(row, step);
  if (rc) return fail(status, rc);
  ScriptCameraView* other = nullptr;
  rc = channel_view(row, 1 - channel, &other);
  if (rc) return fail(status, rc);
  // A cut under cover of the fade: the other view stays at full weight until the fade or the cue's
  // time is over, then this view takes over completely.
  if (row->armed && other && time < end) rc = weights_set(row, channel, 0.0f, 1.0f);
  else rc = weights_set(row, channel, 1.0f, 0.0f);
  return rc ? fail(status, rc) : 1;
}

// Readies the other channel, binds the node's algorithm to its own channel, and then arms the row
// for script_view_handler_tick if there is something to animate.
int script_view_handler_cue(ScriptViewRow* row, const ScriptEventNode* node, float time) {
  if (!row || !node) return ZARN_EINVAL;
  if (!node->payload || !node->payload_length) return ZARN_ENODATA;
  const int32_t k = (int8_t)node->payload[0];
  if (node->slot > 1) return ZARN_ENOTSUP;
  const uint32_t channel = node->slot;
  const uint32_t other = 1 - channel;
  // Kinds below SCRIPT_CUE_IMAGE keep the other view bound, at weight 0, so the tick can blend
  // from it; the rest give it up.
  if (k < (int32_t)SCRIPT_CUE_IMAGE) {
    ScriptCameraView* view = nullptr;
    int rc = channel_view(row, other, &view);
    if (rc) return rc;
    if (view) view->weight = 0.0f;
  } else {
    int rc = channel_close(row, other);
    if (rc) return rc;
  }
  int rc = script_handler_row_view_bind(row, channel, (uint32_t)node->value);
  if (rc) return rc;
  row->armed = 0;
  // These cues take effect at once. A zero duration must not be armed, since the blend in the tick
  // divides by it.
  if (k == (int32_t)SCRIPT_CUE_SYNC || node->duration == 0) return 0;
  row->armed = 1;
  // Kind 0 needs only the tick. Higher kinds also need the row's screen fade and are disarmed when
  // there is none.
  if (k <= 0) return 0;
  if (!row->fade) {
    row->armed = 0;
    return 0;
  }
  ScreenFadeCommandHeader header = {(int32_t)node->start, (int32_t)node->duration};
  return screen_fade_command(row->fade, &header, node->payload, node->payload_length, (int32_t)time);
}

// Reserves the row's registry entries for key and resets its clock and anchor. The row must have
// been stopped: both channels free and no change pending.
int script_view_group_start(ScriptHandlerGroup* group, ScriptTrackSet* request, int32_t key, int* status) {
  set_status(status, 0);
  ScriptViewRow* row = group ? (ScriptViewRow*)group->context : nullptr;
  if (!row) return fail(status, ZARN_EINVAL);
  ScriptHost* host = row->host;
  if (!host) return fail(status, ZARN_ENODATA);
  const int no_slot = host->active_slot.load() == (int32_t)SCRIPT_HOST_NO_SLOT;
  const int running = host->gameplay && host->gameplay->script_host == host && host->gameplay_enabled && host->frame;
  // Allowed either with no slot active at all, or from within a frame of the gameplay this host is
  // attached to.
  if (!no_slot && !running) return fail(status, ZARN_ENOTSUP);
  if (row->channel[0] != -1 || row->channel[1] != -1 || row->pending) return fail(status, ZARN_ENOTSUP);
  ScriptObjectRegistry* reg = &host->registry;
  // Every member is verified before the first key is written, so a refusal here leaves no entry
  // reserved.
  for (uint32_t i = 0; i < group->capacity; ++i) {
    const ScriptHandlerMember* m = group->members[i];
    if (!m || m->entry < 0 || m->entry >= (int32_t)SCRIPT_REGISTRY_ENTRIES || reg->entries[m->entry].member != m ||
        reg->entries[m->entry].group_slot != group->slot) {
      return fail(status, ZARN_EINVAL);
    }
  }
  for (uint32_t i = 0; i < group->capacity; ++i) reg->entries[group->members[i]->entry].reserved_key = key;
  // Set before the anchor is added, so that if the anchor is refused, a later stop still gives the
  // reserved keys back.
  row->busy = 1;
  row->armed = 0;
  row->clock_advanced = 1;
  row->previous_clock = kClockUnset;
  row->anchor[0] = row->anchor[1] = row->anchor[2] = 0.0f;
  row->anchor[3] = 1.0f;
  if (g_n->node_is_current(g_n->context, host, request ? request->owner : nullptr)) {
    void* list = nullptr;
    int rc = g_n->race_view_anchor_add(g_n->context, host->gameplay, row->anchor, &list);
    if (rc) return fail(status, rc);
    row->anchor_list = list;
  }
  return 1;
}

int script_view_group_stop(ScriptHandlerGroup* group, ScriptTrackSet*, int32_t, int* status) {
  set_status(status, 0);
  ScriptViewRow* row = group ? (ScriptViewRow*)group->context : nullptr;
  if (!row) return fail(status, ZARN_EINVAL);
  int error = 0;
  int rc = view_group_stop_work(row, &error);
  if (rc) return fail(status, rc);
  // The stop has run to its end even when this answers 0; the code is the first failure met on the
  // way.
  return error ? fail(status, error) : 1;
}

int script_view_group_finish(ScriptHandlerGroup* group, ScriptTrackSet*, int32_t, StepResult* result) {
  if (!result) return ZARN_EINVAL;
  step_result_clear(result);
  ScriptViewRow* row = group ? (ScriptViewRow*)group->context : nullptr;
  if (!row) return ZARN_EINVAL;
  int error = 0;
  int rc = view_group_stop_work(row, &error);
  if (rc) return rc;
  // Unlike the stop, an error on the way does not prevent done; it is passed on in result->error.
  // Only ZARN_EBUSY asks for another call.
  result->done = 1;
  result->error = error;
  result->clean = 1;
  return 0;
}

// Takes types 0 to 3 for the row's own player, provided the payload reaches the algorithm byte: at
// least 29 bytes for type 3 and 34 for the others. A shorter payload is declined without an error.
int script_algorithm_handler_accept(ScriptHandlerMember* member, ScriptTrackSet* request, uint32_t type,
                                    int* accept, int* status) {
  set_status(status, 0);
  if (!accept) return fail(status, ZARN_EINVAL);
  *accept = 0;
  if (type > 3) return 1;
  ScriptViewRow* row = row_of(member);
  if (!row || !request || !request->owner) return fail(status, ZARN_ENODATA);
  const ScriptMasterElement* e = element_of(request);
  const uint32_t size = e && e->payload ? e->payload_size : 0;
  const uint32_t need = type == 3 ? 28 : 33;
  if (request->owner->player != row->id || size <= need) return 1;
  ((ScriptAlgorithmMember*)member)->accepted_type = type;
  *accept = 1;
  return 1;
}

// Relies on accepted_type from the accept, which tells where the algorithm byte lies. The value
// stored here is what script_handler_row_view_bind searches for. The cast needs member to be the
// first field of ScriptAlgorithmMember.
int script_algorithm_handler_start(ScriptHandlerMember* member, ScriptTrackSet* request, int* status) {
  set_status(status, 0);
  ScriptAlgorithmMember* a = (ScriptAlgorithmMember*)member;
  const ScriptMasterElement* e = element_of(request);
  const uint32_t at = a && a->accepted_type == 3 ? 28 : 33;
  if (!a || !e || !e->payload || e->payload_size <= at) return fail(status, ZARN_ENODATA);
  a->value = e->payload[at];
  return 1;
}

// With the value back at none, later cues no longer find this algorithm; a view already bound to
// it is not touched here.
int script_algorithm_handler_finish(ScriptHandlerMember* member, StepResult*) {
  if (!member) return 0;
  ((ScriptAlgorithmMember*)member)->value = SCRIPT_ALGORITHM_NONE;
  return 1;
}

// Takes type 6 for any player, without looking at the request.
int script_null_handler_accept(ScriptHandlerMember*, ScriptTrackSet*, uint32_t type, int* accept, int* status) {
  set_status(status, 0);
  if (!accept) return fail(status, ZARN_EINVAL);
  *accept = type == 6 ? 1 : 0;
  return 1;
}
