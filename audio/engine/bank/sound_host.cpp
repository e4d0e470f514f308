/*
 * Builds and takes down the sound host, and does the same for the world link that hangs off the
 * same owner type. Creation wires loader, parameter stack, timers, slots and banks in a fixed
 * order and flags each part it has made. Host teardown is a staged machine that can be called
 * again: busy work returns its status, and the next call resumes from the stage and cursors kept
 * in the host. Errors that need not stop it are latched and handed out at the end. The world link
 * opens a leaf on the thread owning the device context, then loads a crowd config.
 */
#include <string.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank/sound_slot_internal.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/voice/sound_memory.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

namespace {

// stage_step handles this last stage in its default branch, so a new stage has to move both
// together.
enum : uint32_t { STAGE_LAST = 7 };

// Keeps the first two nonzero errors and drops later ones: 5, 0, 9, 7 leaves 5 and 9.
void latch(SoundHost* host, int32_t error) {
  if (error == 0) return;
  if (host->first_error == 0) {
    host->first_error = error;
  } else if (host->second_error == 0) {
    host->second_error = error;
  }
}

// A list with no handles but a pending error or busy mark still counts as filled, so stage 0 runs
// the stop and collects that error.
bool list_empty(const SoundInstanceList* l) { return !l->handles && !l->count && !l->error && !l->busy; }

// 0 when the stage is finished, else its error or 16.
int stage_step(SoundHost* host, const SoundNeighbourOps* n) {
  // A case may run many times before it returns 0, so each one tests what is still left to undo.
  // Only sound_host_teardown advances the stage.
  switch (host->teardown_stage) {
    case 0: {
      if (!list_empty(&host->restart_list)) {
        SoundListStop out = {};
        int rc = sound_instance_list_stop(host->banks.instances, &host->restart_list, &out);
        // The done flag decides, not rc. Until it is set the list keeps its handles for the next
        // call.
        if (!out.done) return rc != 0 ? rc : ZARN_EBUSY;
        latch(host, out.error);
        sound_memory_release(host->restart_list.handles);
        host->restart_list = {};
      }
      // The flag means a slot restart still has its frame on the parameter stack. It is popped
      // here, well before stage 5 frees the stack.
      if (host->frame_pushed) {
        sound_params_pop(&host->params);
        host->frame_pushed = 0;
      }
      return ZARN_OK;
    }
    case 1: {
      // Timers and loader must both be idle before the owner loses its pointer to the host; a
      // nonzero answer leaves that pointer in place.
      if (host->timer_linked) {
        int rc = sound_timer_table_idle(&host->timers);
        if (rc != 0) return rc;
      }
      if (host->loader) {
        int rc = n->bank_loader_idle(n->context, host->loader);
        if (rc != 0) return rc;
      }
      // Cleared only if it still names this host, so another host registered with the owner is
      // left alone.
      if (host->owner && host->owner->host == host) host->owner->host = nullptr;
      return ZARN_OK;
    }
    case 2: {
      if (!host->banks_linked) return ZARN_OK;
      // The cursor is one above the bank to close, so 3 banks close as 2, 1, 0. A busy bank leaves
      // the cursor where it is and is tried again; a hard error is latched and the walk goes on.
      while (host->bank_cursor > 0) {
        int32_t done = 0;
        int rc = sound_bank_slot_close_unlink(&host->banks, (uint32_t)(host->bank_cursor - 1), &done);
        if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN || (rc == 0 && !done)) return rc != 0 ? rc : ZARN_EBUSY;
        latch(host, rc);
        --host->bank_cursor;
      }
      int error = 0;
      // A failed destroy is returned rather than latched, so the stage repeats with banks_linked
      // still set.
      if (!bank_slot_table_destroy(&host->banks, &error)) return error != 0 ? error : ZARN_EIO;
      host->banks_linked = 0;
      return ZARN_OK;
    }
    case 3: {
      if (!host->slots) return ZARN_OK;
      for (; host->slot_cursor < SOUND_SLOTS; ++host->slot_cursor) {
        SoundSlot* s = &host->slots[host->slot_cursor];
        // Both slot errors are zeroed after latching; otherwise a retry on a busy player would
        // latch them a second time.
        latch(host, s->retirement_error);
        latch(host, s->latched_error);
        s->retirement_error = s->latched_error = 0;
        if (s->kind == SOUND_SLOT_SPEECH && s->speech) {
          latch(host, n->speech_voice_release(n->context, s->speech));
          // Cleared at once so that a retry of this slot does not release the voice twice.
          s->speech = nullptr;
        }
        int rc = sound_slot_release_player(host, s);
        if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) return rc;
        latch(host, rc);
      }
      // The array goes only after the cursor has passed each slot, because a busy player returns
      // from inside the loop.
      sound_memory_release(host->slots);
      host->slots = nullptr;
      return ZARN_OK;
    }
    case 4: {
      if (!host->timer_linked) return ZARN_OK;
      int rc = sound_timer_detach(&host->timers);
      if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) return rc;
      // A hard detach error is latched and the table still counts as unlinked, so teardown can
      // move on.
      latch(host, rc);
      host->timer_linked = 0;
      return ZARN_OK;
    }
    case 5:
      if (host->params_made) sound_params_free(&host->params);
      host->params_made = 0;
      return ZARN_OK;
    case 6: {
      if (!host->loader) return ZARN_OK;
      SoundStepOut out = {};
      int rc = n->bank_loader_finish(n->context, host->loader, &out);
      if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN || (rc == 0 && !out.done)) return rc != 0 ? rc : ZARN_EBUSY;
      // Up to three errors compete for the two latches here, and earlier stages have already had
      // their turn.
      latch(host, rc);
      latch(host, out.first_error);
      latch(host, out.second_error);
      return ZARN_OK;
    }
    default: {
      if (!host->loader) return ZARN_OK;
      int rc = n->bank_loader_idle(n->context, host->loader);
      if (rc != 0) return rc;
      // The owner's copy goes before the destroy, so the owner does not keep a pointer to a loader
      // being destroyed.
      if (host->owner && host->owner->loader == host->loader) host->owner->loader = nullptr;
      rc = n->bank_loader_destroy(n->context, &host->loader);
      if (rc != 0) return rc;
      host->loader = nullptr;
      host->loader_linked = 0;
      return ZARN_OK;
    }
  }
}

}  // namespace

// Expects a host whose owner and slots are null. A failure returns at once and leaves the finished
// parts in place; the flags record them, and teardown skips what was not made. A second create on
// such a host gets ZARN_EINVAL because owner is already set.
int sound_host_create(SoundHost* host, SoundHostOwner* owner, BankBlobTable* blobs, SoundInstanceTable* instances,
                      PatchListeners* listeners, uint64_t bank_slots) {
  if (!host || !owner || !blobs || !instances || !listeners || host->owner || host->slots) return ZARN_EINVAL;
  const SoundNeighbourOps* n = sound_neighbours_host();
  host->owner = owner;
  host->blobs = blobs;
  host->listeners = listeners;
  // With a device the host shares its random state; without one it draws from its own.
  host->random = owner->device ? &owner->device->random : &host->own_random;
  int rc = n->bank_loader_init(n->context, &host->loader);
  if (rc != 0) return rc;
  host->loader_linked = 1;
  owner->loader = host->loader;
  rc = sound_params_init(&host->params);
  if (rc != 0) return rc;
  host->params_made = 1;
  if (!owner->timer.engine) owner->timer.engine = instances->engine;
  rc = sound_timer_table_init(&host->timers, &owner->timer);
  // Read from the owner before rc is tested, so an init that linked the table and then failed is
  // still detached at teardown.
  host->timer_linked = owner->timer.table == &host->timers;
  if (rc != 0) return rc;
  host->nesting = 0;
  host->distance_volume_on = 1;
  host->tracking_on = 1;
  host->slots = (SoundSlot*)sound_memory_zeroed(sizeof(SoundSlot) * SOUND_SLOTS);
  if (!host->slots) return ZARN_ENOMEM;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) sound_slot_init(&host->slots[i]);
  int error = 0;
  if (!bank_slot_table_init(&host->banks, blobs, instances, listeners, bank_slots, &error))
    return error != 0 ? error : ZARN_EIO;
  host->banks_linked = 1;
  // Set last, so the owner does not point at a half built host.
  owner->host = host;
  return ZARN_OK;
}

// Call again until out->done is 1. Running passes, a paused host or open cursors give ZARN_EBUSY
// before anything is changed.
int sound_host_teardown(SoundHost* host, SoundHostResult* out) {
  if (out) *out = {};
  if (!host || !out) return ZARN_EINVAL;
  if (host->busy || host->monitor_running || host->pass_active || host->pause_active || host->recover_busy ||
      host->paused || host->cursors != 0)
    return ZARN_EBUSY;
  const SoundNeighbourOps* n = sound_neighbours_host();
  // Only the first call sets the cursors; resetting them later would repeat finished work. The
  // retiring flag makes monitor_pass refuse with ZARN_ECANCELED.
  if (!host->teardown_busy) {
    host->teardown_busy = 1;
    host->retiring = 1;
    host->bank_cursor = host->banks_linked ? host->banks.count : 0;
    host->slot_cursor = 0;
    host->teardown_stage = 0;
  }
  while (host->teardown_stage <= STAGE_LAST) {
    int rc = stage_step(host, n);
    if (rc != 0) return rc;
    ++host->teardown_stage;
  }
  out->done = 1;
  // The latches are copied out before the wipe below erases them. The zeroed host passes the
  // checks in sound_host_create again.
  out->first_error = host->first_error;
  out->second_error = host->second_error;
  memset((void*)host, 0, sizeof *host);
  return ZARN_OK;
}

// ---- the world link ----------------------------------------------------------------------------

namespace {

const uint32_t kScratch[3] = {16, 32, 32};

// Carries the arguments and the result through the single void pointer of the owner-thread call.
// It lives on the stack of sound_world_link_open, which reads rc afterwards.
struct LeafOpen {
  SoundWorldLink* link;
  SoundHostOwner* system;
  uint32_t listeners;
  int32_t world;
  int rc;
};

void leaf_open_call(void* data) {
  LeafOpen* c = (LeafOpen*)data;
  const SoundNeighbourOps* n = sound_neighbours_host();
  c->rc = n->world_leaf_open(n->context, &c->link->leaf, c->system, c->listeners, c->world);
}

// 0 once the leaf is gone.
int leaf_retire(SoundWorldLink* link, const SoundNeighbourOps* n) {
  if (!link->leaf) return ZARN_OK;
  // Success without done means the close is still under way, so it is turned into ZARN_EBUSY and
  // the caller polls again.
  int32_t done = 0;
  int rc = n->world_leaf_close(n->context, &link->leaf, &done);
  if (rc != 0) return rc;
  return done ? ZARN_OK : ZARN_EBUSY;
}

int crowd_retire(SoundWorldLink* link, const SoundNeighbourOps* n) {
  if (!link->crowd) return ZARN_OK;
  int32_t done = 0;
  int rc = n->crowd_config_close(n->context, &link->crowd, &done);
  if (rc != 0) return rc;
  return done ? ZARN_OK : ZARN_EBUSY;
}

}  // namespace

// A failure part way leaves the owner link and any buffers in place for sound_world_link_teardown.
int sound_world_link_init(SoundWorldLink* link, SoundHostOwner* owner, MixThreadControl* control,
                          SoundTimerTable* timers) {
  if (!link || !owner || !control || !timers || link->owner_linked || link->scratch_made || link->players_made)
    return ZARN_EINVAL;
  link->owner = owner;
  link->timers = timers;
  owner->world_link = link;
  link->owner_linked = 1;
  for (uint32_t i = 0; i < 3; ++i) {
    link->scratch[i] = (uint8_t*)sound_memory_zeroed(kScratch[i]);
    if (!link->scratch[i]) return ZARN_ENOMEM;
  }
  // Set only when all three buffers exist.
  link->scratch_made = 1;
  const SoundNeighbourOps* n = sound_neighbours_host();
  int rc = n->voice_player_interface_init(n->context, &link->players, control);
  if (rc != 0) return rc;
  link->players_made = 1;
  return ZARN_OK;
}

// Needs the owner the link was initialised with, and one or two listeners. If the crowd load fails
// the leaf stays open, so sound_world_link_close has to run before another open.
int sound_world_link_open(SoundWorldLink* link, SoundHostOwner* system, FileService* files, int32_t option,
                          uint32_t listeners, int32_t world, const char* crowd_path) {
  if (!link) return ZARN_EINVAL;
  if (link->closing || link->leaf || link->crowd_busy) return ZARN_EBUSY;
  if (!link->owner_linked || listeners < 1 || listeners > 2 || !system || system != link->owner ||
      system->world_link != link || !files || !crowd_path)
    return ZARN_EINVAL;
  SoundDevice* device = system->device;
  if (!device) return ZARN_ENODATA;
  const SoundNeighbourOps* n = sound_neighbours_host();
  LeafOpen call = {link, system, listeners, world, 0};
  // On the owning thread the call is made directly; elsewhere the draw context runs it. Failure to
  // run it and failure of the open itself are separate results, the second being call.rc.
  if (host_context_is_owner(device->context)) {
    leaf_open_call(&call);
  } else {
    int32_t error = 0;
    if (!n->draw_context_run_on_owner(n->context, system->draw, leaf_open_call, &call, &error))
      return error != 0 ? error : ZARN_EIO;
  }
  if (call.rc != 0) return call.rc;
  link->listeners = listeners;
  SoundEngine* engine = device->core ? device->core->engine : nullptr;
  if (!engine) return ZARN_ENODEV;
  // Makes an open that arrives during the load return ZARN_EBUSY.
  link->crowd_busy = 1;
  int rc = n->crowd_config_load(n->context, &link->crowd, files, option, crowd_path, engine);
  link->crowd_busy = 0;
  return rc;
}

int sound_world_link_trigger(SoundWorldLink* link, int32_t a, int32_t b, int32_t index) {
  if (!link) return ZARN_EINVAL;
  if (link->closing) return ZARN_EBUSY;
  // Without a leaf there is nothing to trigger, which counts as success.
  if (!link->leaf) return ZARN_OK;
  const SoundNeighbourOps* n = sound_neighbours_host();
  return n->world_leaf_trigger(n->context, link->leaf, a, b, index);
}

int sound_world_link_group(SoundWorldLink* link, int32_t a) {
  if (!link) return ZARN_EINVAL;
  if (link->closing) return ZARN_EBUSY;
  if (!link->leaf) return ZARN_OK;
  const SoundNeighbourOps* n = sound_neighbours_host();
  return n->world_leaf_group(n->context, link->leaf, a);
}

// Poll until done. The closing flag stays set over busy returns, so open, trigger and group refuse
// meanwhile. Owner link, scratch and players survive, so the link can be opened again.
int sound_world_link_close(SoundWorldLink* link, SoundHostResult* out) {
  if (out) *out = {};
  if (!link || !out) return ZARN_EINVAL;
  const SoundNeighbourOps* n = sound_neighbours_host();
  link->closing = 1;
  int rc = leaf_retire(link, n);
  if (rc == 0) rc = crowd_retire(link, n);
  if (rc != 0) return rc;
  *out = link->saved[0];
  // Set after the copy, which would otherwise overwrite it.
  out->done = 1;
  link->closing = 0;
  return ZARN_OK;
}

int sound_world_link_teardown(SoundWorldLink* link, SoundHostResult* out) {
  if (out) *out = {};
  if (!link || !out) return ZARN_EINVAL;
  if (!link->owner_linked && !link->scratch_made && !link->players_made && !link->scratch[0]) {
    out->done = 1;
    return ZARN_OK;
  }
  const SoundNeighbourOps* n = sound_neighbours_host();
  link->closing = 1;
  int rc = leaf_retire(link, n);
  if (rc != 0) return rc;
  // The timers must be idle before the owner link and the scratch buffers go away.
  if (link->timers) {
    rc = sound_timer_table_idle(link->timers);
    if (rc != 0) return rc;
  }
  if (link->owner_linked) {
    if (link->owner && link->owner->world_link == link) link->owner->world_link = nullptr;
    link->owner_linked = 0;
  }
  for (uint8_t*& b : link->scratch) {
    sound_memory_release(b);
    b = nullptr;
  }
  link->scratch_made = 0;
  if (link->players_made) {
    SoundStepOut so = {};
    rc = n->voice_player_interface_close(n->context, &link->players, &so);
    if (rc != 0) return rc;
    if (!so.done) return ZARN_EBUSY;
    link->players_made = 0;
  }
  rc = crowd_retire(link, n);
  if (rc != 0) return rc;
  *out = link->saved[0];
  out->done = 1;
  memset((void*)link, 0, sizeof *link);
  return ZARN_OK;
}
