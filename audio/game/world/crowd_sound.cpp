// The crowd's members and lanes: creation, the member add with its lane voice, weights,
// removal, the add cancel, the blend and the pitch-bend envelope of the lane voices.
#include "audio/game/world/crowd_sound.h"

#include <string.h>

#include <new>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_instance.h"
#include "audio/engine/voice/sound_memory.h"
#include "audio/engine/voice/sound_play.h"
#include "audio/game/audio_services.h"
#include "audio/game/sound_system.h"
#include "host/float/x87.h"
#include "host/services/host_context.h"
#include "host/common/status.h"

namespace {

// Keeps a crowd's entries, each holding members with positions and weights that share lanes by
// event, one engine voice per lane. Adding, removing and cancelling are resumable: progress sits
// in phase fields of the entry, so a caller that gets a busy result repeats the call with the same
// arguments. An add holds the crowd-wide operation marker until its new lane voice is set up, and
// a failed add stays latched until the cancel unwinds it through the removal path. The blend
// reduces an entry's members to positions and loudness, while the bend callback runs per voice
// slot and shares the entry's bend timer.
constexpr float kBendCut = 0.25f;
// The bend value that leaves the pitch alone; crowd_bend_value adds its offset to this and clamps
// the sum to 0..127.
constexpr int32_t kBendCentre = 64;

HostContext* owner_context(const SoundSystem* s) {
  const AudioServices* a = s ? s->services : nullptr;
  return a ? a->world_owner.context : nullptr;
}

// The checks every operation makes: 22 for a missing link, 1 off the owner thread.
int system_gate(const SoundSystem* s) {
  if (!s || !s->services) return ZARN_EINVAL;
  HostContext* c = owner_context(s);
  if (!c) return ZARN_EINVAL;
  return host_context_is_owner(c) ? ZARN_OK : ZARN_EPERM;
}

// Also rejects a crowd whose entry array was never allocated, which is the state
// crowd_sound_create leaves behind when that second allocation fails.
int gate(const CrowdSound* c) {
  if (!c || !c->entries) return ZARN_EINVAL;
  return system_gate(c->sound_system);
}

// Runs with the crowd itself as user, as set at creation. The entries go first because their
// pointer lives inside the crowd, and the destructor is called by hand because the object was
// built with placement new.
void crowd_destroy(void* user) {
  CrowdSound* c = static_cast<CrowdSound*>(user);
  if (!c) return;
  sound_memory_release(c->entries);
  c->~CrowdSound();
  sound_memory_release(c);
}

// The position pointer refers to the struct's own x, so a source must not be copied as a whole:
// the copy would keep reading the original's coordinates. copy_position therefore transfers only
// the coordinates.
void source_init(SoundPositionSource* p, CrowdSound* owner) {
  p->x = p->y = p->z = 0.0f;
  p->w = 1.0f;
  p->owner = owner;
  p->position = &p->x;
}

void copy_position(SoundPositionSource* to, const SoundPositionSource* from) {
  to->x = from->position[0];
  to->y = from->position[1];
  to->z = from->position[2];
  to->w = 1.0f;
}

// depth is the index of the top frame, with -1 for an empty stack, so this is the number of
// frames: a depth of 2 means 3 frames.
int32_t params_depth(const SoundParams* p) { return p->depth + 1; }

SoundHost* host_of(CrowdSound* c) { return &c->sound_system->host; }

// The bank's engine slot: its blob while the bank slot is loaded, else -1.
int32_t engine_slot(const SoundHost* h, int32_t bank) {
  const BankSlot& b = h->banks.slots[bank];
  return b.state == 1 ? b.blob_index : -1;
}

// A reference on a member's source owner: 22 without a destroy callback or at 0, 132 full.
int owner_retain(void* owner) {
  SoundSourceOwner* o = static_cast<SoundSourceOwner*>(owner);
  if (!o->destroy) return ZARN_EINVAL;
  // A compare-and-swap loop instead of a plain increment, so that a count which has reached 0 is
  // never raised again and a full count never wraps. A failed exchange reloads n, and both limits
  // are then tested again.
  uint64_t n = o->references.load(std::memory_order_acquire);
  for (;;) {
    if (n == 0) return ZARN_EINVAL;
    if (n == UINT64_MAX) return ZARN_EOVERFLOW;
    if (o->references.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return ZARN_OK;
  }
}

// fetch_sub returns the count before the decrement, so the caller that sees 1 has dropped the last
// reference and runs the destroy callback.
void owner_drop(void* owner) {
  SoundSourceOwner* o = static_cast<SoundSourceOwner*>(owner);
  if (!o) return;
  if (o->references.fetch_sub(1, std::memory_order_acq_rel) == 1 && o->destroy) o->destroy(o->user);
}

// Points the top frame at a position for the one call that reads it (the slot copies it).
void frame_point(SoundParams* p, int32_t d, SoundAttachment* a, const SoundPositionSource* source) {
  *a = SoundAttachment{};
  a->data.source = source;
  p->attachment[d] = a;
  p->attachment_inline[d] = 1;
}

// The attachment lives on the caller's stack, so the frame must let go of it before that scope
// ends or it would keep a dangling pointer.
void frame_unpoint(SoundParams* p, int32_t d) { p->attachment[d] = nullptr; }

// Pops only while the expected frame is on top; otherwise a frame pushed by someone else would be
// removed in its place.
int pop_checked(SoundParams* p, int32_t depth) {
  if (params_depth(p) != depth) return ZARN_EBUSY;
  return sound_params_pop(p);
}

// Keeps the first error and returns it, so later failures can't hide the cause and repeated calls
// report the same code.
int latch_add(CrowdEntry* e, int rc) {
  if (e->add.error == 0) e->add.error = rc;
  return e->add.error;
}

// Leaves error and cancel_started untouched; crowd_add_cancel resets those two itself once the
// unwinding has finished.
void add_clear(CrowdEntry* e) {
  e->add.slot = -1;
  e->add.lane = -1;
  e->add.phase = 0;
  e->add.pushed = 0;
  e->add.depth = 0;
  e->add.volume = 0;
}

// The marker belongs to the whole crowd, so until it is cleared an add on one entry also holds off
// adds, removals and weight changes on the others.
void operation_end(CrowdSound* c) {
  c->operation = CROWD_OP_NONE;
  c->current_entry = -1;
}

bool cue_stop_running(const CrowdEntry* e) { return e->cue.stop != 0; }

int entry_of(CrowdSound* c, int32_t index, CrowdEntry** out) {
  if (index < 0 || (uint64_t)index >= c->entry_count) return ZARN_EINVAL;
  *out = &c->entries[index];
  return ZARN_OK;
}

// Each helper stores its result as a 32-bit float before the next step, so intermediate rounding
// is part of the result. Merging several calls into one expression can change the last bits.
float f32_sub(float a, float b) { return x87_store_f32(x87_sub_f32_f32(a, b)); }
float f32_mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
float f32_div(float a, float b) { return x87_store_f32(x87_div_f32(x87_load_f32(a), b)); }
float f32_add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }

// p + (m - p) x f / (f + b); the sum is formed in 64 bits, and a sum of 0 moves nothing.
void move_toward(float p[4], const float m[4], int32_t f, int32_t b) {
  const int64_t sum = (int64_t)f + (int64_t)b;
  if (sum == 0) return;
  const float ff = x87_i32_to_f32(f);
  const float fs = x87_store_f32(x87_round24((double)sum));
  // With p = 0, m = 10, f = 1 and b = 3 the step is 10 x 1 / 4, so p moves to 2.5: a quarter of
  // the way.
  for (int k = 0; k < 3; ++k) p[k] = f32_add(p[k], f32_div(f32_mul(f32_sub(m[k], p[k]), ff), fs));
}

// Loudness sums of huge weights wrap as 32-bit words instead of overflowing.
int32_t wrap_add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }

void member_position(const CrowdSoundMember& m, float out[4]) {
  out[0] = m.source->position[0];
  out[1] = m.source->position[1];
  out[2] = m.source->position[2];
  out[3] = 1.0f;
}

}  // namespace

// Entry and slot are packed like digits, which needs the entry to stay below the stride. With a
// stride of 10, entry 3 in slot 2 would give 23, and the split recovers 23 % 10 = 3 and 23 / 10 =
// 2.
int32_t crowd_member_handle(int32_t entry, int32_t slot) { return entry + (int32_t)CROWD_HANDLE_STRIDE * slot; }

// Checks the slot against the member limit but not the entry against the crowd's own entry count;
// callers do that through entry_of.
int crowd_member_handle_split(int32_t handle, int32_t* entry, int32_t* slot) {
  if (handle < 0 || handle > (int32_t)CROWD_HANDLE_MAX) return ZARN_EINVAL;
  *entry = handle % (int32_t)CROWD_HANDLE_STRIDE;
  *slot = handle / (int32_t)CROWD_HANDLE_STRIDE;
  return *slot < (int32_t)CROWD_MEMBERS ? ZARN_OK : ZARN_EINVAL;
}

// The crowd is placed in the caller's slot before its entries are allocated. If that allocation
// fails, the slot already holds a crowd with one reference, and the slot must be null again before
// another create is accepted.
int crowd_sound_create(CrowdSound** slot, SoundSystem* system, uint64_t entry_count, int32_t bank) {
  int rc = system_gate(system);
  if (rc != 0) return rc;
  if (!slot || *slot || entry_count < 1 || entry_count > CROWD_ENTRIES_MAX) return ZARN_EINVAL;
  if (bank < 0 || (uint64_t)bank >= system->host.banks.count) return ZARN_EINVAL;
  void* raw = sound_memory_zeroed(sizeof(CrowdSound));
  if (!raw) return ZARN_ENOMEM;
  CrowdSound* c = new (raw) CrowdSound();
  c->references.store(1);
  c->destroy = crowd_destroy;
  c->user = c;
  c->sound_system = system;
  c->current_entry = -1;
  *slot = c;
  CrowdEntry* entries = static_cast<CrowdEntry*>(sound_memory_zeroed(entry_count * sizeof(CrowdEntry)));
  if (!entries) return ZARN_ENOMEM;
  for (uint64_t i = 0; i < entry_count; ++i) {
    CrowdEntry* e = &entries[i];
    e->crowd = c;
    source_init(&e->position, c);
    for (CrowdSoundMember& m : e->members) m.lane = -1;
    for (CrowdLane& l : e->lanes) {
      l.event = -1;
      l.voice = -1;
      source_init(&l.position, c);
    }
    e->cue_voice = -1;
    e->cue_engine_slot = -1;
    e->listener = -1;
    e->add.slot = e->add.lane = -1;
    e->removal.slot = e->removal.lane = -1;
    // Group 3 stands for no group: crowd_bend_callback accepts only 0 to 2 and returns
    // ZARN_ENODATA for a larger one while the bend timer runs.
    e->cue_group = 3;
    e->anticipation.group = 3;
    e->anticipation.pitch = 4096;
    e->bank = bank;
    for (int32_t& t : e->blend.lane_top) t = -1;
  }
  c->entries = entries;
  c->entry_count = entry_count;
  return ZARN_OK;
}

// Phase 0 claims a member and a lane, 1 pushes a parameter frame, 2 plays the instrument, 3
// acquires its slot and 4 pops the frame. A return between phases leaves the stored phase in
// place, and the next call continues there.
int crowd_member_add(CrowdSound* c, int32_t index, SoundPositionSource* source, int32_t weight, int32_t event,
                     int32_t* handle) {
  int rc = gate(c);
  if (rc != 0) return rc;
  if (!handle) return ZARN_EINVAL;
  if (c->retiring) return ZARN_EBUSY;
  *handle = -1;
  CrowdEntry* e = nullptr;
  rc = entry_of(c, index, &e);
  if (rc != 0) return rc;
  SoundHost* h = host_of(c);
  SoundParams* p = &h->params;
  const bool mine = c->operation == CROWD_OP_MEMBER_ADD && c->current_entry == index;
  // Tested for new adds only, since a resumed add may have its own frame on the stack already.
  if (e->add.phase == 0 && params_depth(p) > 3) return ZARN_EINVAL;
  if (c->operation != CROWD_OP_NONE && !mine) return ZARN_EBUSY;
  if (e->removal.phase != 0 || e->removal.slot >= 0 || e->bend.pending || e->cue.phase != 0 || cue_stop_running(e) ||
      e->add.cancel_started)
    return ZARN_EBUSY;
  // A latched failure is returned on every further call until crowd_add_cancel clears it; the
  // failed step is not tried again.
  if (e->add.error) return e->add.error;
  CrowdAdd& a = e->add;
  if (a.phase == 0) {
    // A null source, or an entry with no free member, counts as success with the handle left at
    // -1, so callers must look at the handle as well as the result.
    if (!source) return ZARN_OK;
    if (e->member_count >= (int32_t)CROWD_MEMBERS) return ZARN_OK;
    if (!source->position) return ZARN_EINVAL;
    int32_t slot = -1;
    for (int32_t i = 0; i < (int32_t)CROWD_MEMBERS && slot < 0; ++i)
      if (!e->members[i].source) slot = i;
    if (slot < 0) return ZARN_OK;
    int32_t lane = -1;
    bool existing = false;
    // A lane already playing this event is preferred, and an empty one is taken only when none
    // matches. Two members with the same event thus share one voice.
    for (int32_t i = 0; i < (int32_t)CROWD_LANES && lane < 0; ++i)
      if (e->lanes[i].member_count > 0 && e->lanes[i].event == event) lane = i, existing = true;
    for (int32_t i = 0; i < (int32_t)CROWD_LANES && lane < 0; ++i)
      if (e->lanes[i].member_count == 0) lane = i;
    if (lane < 0) return ZARN_ENOSPC;
    // The reference is taken before the entry changes, so a refusal here leaves no half-added
    // member.
    if (source->owner) {
      rc = owner_retain(source->owner);
      if (rc != 0) return rc;
    }
    CrowdSoundMember& m = e->members[slot];
    m.source = source;
    m.weight = weight;
    m.source_owner = source->owner;
    m.lane = lane;
    // The first member fixes the listener and the volume link from the caller's current frame;
    // voices started later in this entry reuse them whatever frame is current then.
    if (e->member_count == 0) {
      const int32_t d = p->depth;
      e->listener = d >= 0 && p->listener_index ? p->listener_index[d] : -1;
      e->mix_link = d >= 0 && p->volume_scale ? p->volume_scale[d] : nullptr;
      copy_position(&e->position, source);
    }
    ++e->member_count;
    CrowdLane& l = e->lanes[lane];
    ++l.member_count;
    // The lane's voice exists already, so the add completes here without taking the operation
    // marker or entering a phase.
    if (existing) {
      *handle = crowd_member_handle(index, slot);
      return ZARN_OK;
    }
    l.event = event;
    l.voice = -1;
    l.monitor = nullptr;
    copy_position(&l.position, source);
    ++e->lane_voice_count;
    c->operation = CROWD_OP_MEMBER_ADD;
    c->current_entry = index;
    a.slot = slot;
    a.lane = lane;
    a.phase = 1;
  } else {
    const CrowdSoundMember& m = e->members[a.slot];
    // A resumed add must repeat the source, weight and event it began with; anything else is taken
    // as a different request and has to wait.
    if (m.source != source || m.weight != weight || e->lanes[a.lane].event != event) return ZARN_EBUSY;
  }
  CrowdLane& l = e->lanes[a.lane];
  if (a.phase == 1) {
    rc = sound_params_push(p);
    if (rc != 0) return rc;
    const int32_t d = p->depth;
    a.depth = params_depth(p);
    a.pushed = 1;
    p->attachment_inline[d] = 1;
    p->flat[d] = 0;
    p->volume[d] = 0;
    p->frames[d].volume = 0;
    // The volume is fixed here and kept in the add state, so a later resume acquires the slot with
    // the same value even if the readd settings have changed.
    a.volume = e->anticipation.readd ? e->anticipation.readd_volume : weight;
    p->listener_index[d] = e->listener;
    p->volume_scale[d] = e->mix_link;
    p->frame_callback[d] = {crowd_bend_callback, e};
    a.phase = 2;
  }
  if (a.phase == 2) {
    if (e->bank < 0 || (uint64_t)e->bank >= h->banks.count) return latch_add(e, ZARN_EINVAL);
    SoundResult r = {};
    sound_instrument_play_detached(&r, h->blobs, h->banks.instances, h->listeners, h->random,
                                   engine_slot(h, e->bank), (uint32_t)event, &p->frames[p->depth]);
    l.voice = r.code;
    // The phase advances before the error test, so the instrument is never started twice and the
    // recorded voice stays available for the cancel to stop.
    a.phase = 3;
    if (r.error != 0 || r.changed) return latch_add(e, r.error != 0 ? r.error : ZARN_EIO);
  }
  if (a.phase == 3) {
    SoundAttachment at;
    frame_point(p, p->depth, &at, &l.position);
    SoundSlot* taken = nullptr;
    rc = sound_slot_acquire(h, l.voice, engine_slot(h, e->bank), event, a.volume, &taken);
    frame_unpoint(p, p->depth);
    l.monitor = taken;
    a.phase = 4;
    if (rc != 0) return latch_add(e, rc);
  }
  if (a.phase == 4) {
    if (a.pushed) {
      // Another frame is still above this one. Returning without latching lets the caller try
      // again once it has been popped.
      if (params_depth(p) != a.depth) return ZARN_EBUSY;
      rc = sound_params_pop(p);
      if (rc != 0) return latch_add(e, rc);
      a.pushed = 0;
    }
    *handle = crowd_member_handle(index, a.slot);
    add_clear(e);
    operation_end(c);
  }
  return ZARN_OK;
}

// A negative handle, as a declined add returns, and a handle to an empty slot are both accepted
// without effect.
int crowd_member_set_weight(CrowdSound* c, int32_t handle, int32_t weight) {
  int rc = gate(c);
  if (rc != 0) return rc;
  if (handle < 0) return ZARN_OK;
  int32_t index = 0, slot = 0;
  rc = crowd_member_handle_split(handle, &index, &slot);
  if (rc != 0) return rc;
  CrowdEntry* e = nullptr;
  rc = entry_of(c, index, &e);
  if (rc != 0) return rc;
  if (c->retiring || c->operation != CROWD_OP_NONE) return ZARN_EBUSY;
  if (e->add.phase != 0 || e->removal.slot >= 0 || e->cue.phase != 0 || e->bend.pending) return ZARN_EBUSY;
  if (e->members[slot].source) e->members[slot].weight = weight;
  return ZARN_OK;
}

// The member leaves the counts on the first call, then phase 1 stops the lane voice if nobody else
// uses it, and phase 3 settles the entry when its last member is gone. out->done is set only when
// all of that has finished.
int crowd_member_remove(CrowdSound* c, int32_t handle, float fade, StepResult* out) {
  int rc = gate(c);
  if (rc != 0) return rc;
  if (!out) return ZARN_EINVAL;
  step_result_clear(out);
  if (handle < 0) {
    out->done = 1;
    return ZARN_OK;
  }
  int32_t index = 0, slot = 0;
  rc = crowd_member_handle_split(handle, &index, &slot);
  if (rc != 0) return rc;
  CrowdEntry* e = nullptr;
  rc = entry_of(c, index, &e);
  if (rc != 0) return rc;
  // The marker normally blocks a removal, but phase 5 means crowd_add_cancel is using this
  // function to take out the member its own add created.
  const bool cancelling = c->operation == CROWD_OP_MEMBER_ADD && c->current_entry == index && e->add.phase == 5;
  if (c->operation != CROWD_OP_NONE && !cancelling) return ZARN_EBUSY;
  if (e->bend.pending || cue_stop_running(e)) return ZARN_EBUSY;
  CrowdRemoval& r = e->removal;
  SoundHost* h = host_of(c);
  if (r.slot < 0) {
    CrowdSoundMember& m = e->members[slot];
    if (!m.source) {
      out->done = 1;
      return ZARN_OK;
    }
    const int32_t lane = m.lane;
    if (lane < 0 || lane >= (int32_t)CROWD_LANES || e->member_count < 1 || e->lanes[lane].member_count < 1)
      return ZARN_EINVAL;
    r.slot = slot;
    r.lane = lane;
    r.fade = fade;
    --e->member_count;
    --e->lanes[lane].member_count;
    void* owner = m.source_owner;
    // The slot is emptied before the reference is dropped, because that drop may destroy the owner
    // and the member must not point at its source any more.
    m = CrowdSoundMember{nullptr, 0, nullptr, -1};
    owner_drop(owner);
    r.phase = e->lanes[lane].member_count > 0 ? 3 : 1;
  } else if (r.slot != slot || memcmp(&r.fade, &fade, sizeof fade) != 0) {
    return ZARN_EBUSY;
  }
  if (r.phase == 1) {
    CrowdLane& l = e->lanes[r.lane];
    SoundStopStatus st = {};
    rc = sound_slot_stop_by_id(h, SOUND_SLOT_INSTANCE, l.voice, r.fade, &st);
    // The phase stays at 1 until the stop has finished, so the next call asks again and the lane
    // keeps its voice id and event meanwhile.
    if (rc != 0 || !st.finished) return rc != 0 ? rc : ZARN_EBUSY;
    l.voice = -1;
    l.event = -1;
    l.monitor = nullptr;
    --e->lane_voice_count;
    r.phase = 3;
  }
  if (r.phase == 3 && e->member_count == 0) {
    // Caps what is left of a running bend at 0.25 without lengthening a shorter one, so repeating
    // this step after a busy cue stop does no harm.
    if (x87_compare_f32(e->bend_timer, kBendCut) == X87_GREATER) e->bend_timer = kBendCut;
    // Only a removal with a fade of exactly zero stops the cue here; with any other fade its id is
    // simply forgotten below.
    if (e->cue_voice >= 0 && x87_equal_f32(r.fade, 0.0f)) {
      SoundStopStatus st = {};
      rc = sound_slot_stop_by_id(h, SOUND_SLOT_SEQUENCE, e->cue_voice, 0.0f, &st);
      if (rc != 0 || !st.finished) return rc != 0 ? rc : ZARN_EBUSY;
    }
    e->cue_voice = -1;
    if (e->anticipation_state == 2) e->anticipation_state = 1;
    e->listener = -1;
    e->cue_volume = 0;
  }
  r.phase = 0;
  r.slot = -1;
  r.lane = -1;
  out->done = 1;
  return ZARN_OK;
}

// Stops whatever the add had started, pops its frame and then removes the member. The add's own
// error is reported in error and the first failure met while cancelling in error2.
int crowd_add_cancel(CrowdSound* c, int32_t index, StepResult* out) {
  int rc = gate(c);
  if (rc != 0) return rc;
  if (!out) return ZARN_EINVAL;
  step_result_clear(out);
  CrowdEntry* e = nullptr;
  rc = entry_of(c, index, &e);
  if (rc != 0) return rc;
  CrowdAdd& a = e->add;
  if (c->operation != CROWD_OP_MEMBER_ADD || c->current_entry != index || a.phase == 0) {
    out->done = 1;
    return ZARN_OK;
  }
  SoundHost* h = host_of(c);
  CrowdLane& l = e->lanes[a.lane];
  StepResult& res = e->add_cancel_result;
  if (!a.cancel_started) {
    step_result_clear(&res);
    a.cancel_started = 1;
    res.error = a.error;
    // The slot's latched error is moved into the result now, because the monitor pointer is
    // dropped during the unwinding.
    if (l.monitor && l.monitor->latched_error) {
      res.error2 = l.monitor->latched_error;
      l.monitor->latched_error = 0;
    }
  }
  if (a.phase <= 4) {
    if (l.monitor) {
      SoundStopStatus st = {};
      rc = sound_slot_stop(h, l.monitor, &st);
      if (rc != 0 && res.error2 == 0) res.error2 = rc;
      l.monitor = nullptr;
    }
    if (l.voice >= 0) {
      rc = sound_slot_stop_instance_by_id(h, l.voice);
      if (rc != 0 && res.error2 == 0) res.error2 = rc;
      l.voice = -1;
    }
    if (a.pushed) {
      rc = pop_checked(&h->params, a.depth);
      if (rc != 0 && res.error2 == 0) res.error2 = rc;
      a.pushed = 0;
    }
    // Phase 5 lets the removal past the operation marker and keeps a repeated cancel from
    // unwinding the voice and frame a second time.
    a.phase = 5;
  }
  StepResult r = {};
  rc = crowd_member_remove(c, crowd_member_handle(index, a.slot), 0.0f, &r);
  // On a busy removal the add state and the marker stay in place, so the cancel has to be called
  // again until it reports done.
  if (rc != 0 || !r.done) return rc != 0 ? rc : ZARN_EBUSY;
  out->done = 1;
  out->error = res.error;
  out->error2 = res.error2;
  res.done = 1;
  add_clear(e);
  a.error = 0;
  a.cancel_started = 0;
  operation_end(c);
  return ZARN_OK;
}

// Walks the members in slot order, pulling a running position towards each one. Because every step
// weighs a member against the highest weight met before it, the result depends on slot order as
// well as on the weights.
int crowd_blend(CrowdEntry* e) {
  if (!e) return ZARN_EINVAL;
  CrowdBlend& o = e->blend;
  int32_t first = -1;
  for (int32_t i = 0; i < (int32_t)CROWD_MEMBERS && first < 0; ++i)
    if (e->members[i].source) first = i;
  if (first < 0 || e->member_count < 1) return ZARN_EINVAL;
  int32_t best[CROWD_LANES] = {};
  int32_t gains[CROWD_LANES] = {};
  bool met[CROWD_LANES] = {};
  for (int32_t& t : o.lane_top) t = -1;
  const CrowdSoundMember& f0 = e->members[first];
  int32_t b = f0.weight;
  int32_t total = 0;
  member_position(f0, o.position);
  // A lane index outside the valid range is counted as lane 0, here and in the loop, so the array
  // accesses stay in bounds.
  const int32_t l0 = f0.lane >= 0 && f0.lane < (int32_t)CROWD_LANES ? f0.lane : 0;
  memcpy(o.lanes[l0], o.position, sizeof o.position);
  met[l0] = true;
  best[l0] = b;
  o.lane_top[l0] = first;
  int32_t count = 1;
  // With at most one lane voice, each lane position stays at the lane's first member; only the
  // entry's overall position is blended.
  const bool lanes_move = e->lane_voice_count > 1;
  for (int32_t i = first + 1; i < (int32_t)CROWD_MEMBERS; ++i) {
    const CrowdSoundMember& m = e->members[i];
    if (!m.source) continue;
    ++count;
    const int32_t f = m.weight;
    float pos[4];
    member_position(m, pos);
    move_toward(o.position, pos, f, b);
    const int32_t lane = m.lane >= 0 && m.lane < (int32_t)CROWD_LANES ? m.lane : 0;
    if (!met[lane]) {
      met[lane] = true;
      memcpy(o.lanes[lane], pos, sizeof pos);
      best[lane] = f;
      // Set when a lane is first met and not changed afterwards, so it names the lane's first
      // member in slot order, not its loudest.
      o.lane_top[lane] = i;
    } else {
      if (lanes_move) move_toward(o.lanes[lane], pos, f, best[lane]);
      if (best[lane] < f) {
        gains[lane] = wrap_add(gains[lane], best[lane] >> 2);
        best[lane] = f;
      } else {
        gains[lane] = wrap_add(gains[lane], f >> 2);
      }
    }
    // The highest weight counts in full and the others add a quarter. Weights 100, 60 and 200 add
    // 60 >> 2 = 15, then 100 >> 2 = 25, giving 200 + 40 = 240.
    total = wrap_add(total, (f < b ? f : b) >> 2);
    if (f > b) b = f;
  }
  // The members found must agree with the stored count. On a mismatch the positions have been
  // overwritten already, but the loudness values keep their previous contents.
  if (count != e->member_count) return ZARN_EINVAL;
  o.loudness = wrap_add(total, b);
  for (uint32_t k = 0; k < CROWD_LANES; ++k) o.lane_loudness[k] = met[k] ? wrap_add(gains[k], best[k]) : 0;
  return ZARN_OK;
}

// The timer counts down, so the attack is the part above decay and the bend peaks at timer =
// decay. With attack 0.5, decay 1 and max_bend 40, timer 1.25 gives 0.25 x 40 / 0.5 = 20, so 84;
// timer 1 gives 104 and timer 0.5 gives 84 again.
int32_t crowd_bend_value(float timer, float attack, float decay, float max_bend) {
  float q = 0.0f;
  if (x87_compare_f32(timer, decay) == X87_GREATER) {
    q = f32_div(f32_mul(f32_sub(attack, f32_sub(timer, decay)), max_bend), attack);
  } else if (x87_compare_f32(timer, 0.0f) == X87_GREATER) {
    q = f32_div(f32_mul(timer, max_bend), decay);
  } else {
    return kBendCentre;
  }
  // A bend outside 0..127 would wrap in the instance's byte and drop the pitch instead.
  const int64_t v = (int64_t)kBendCentre + (int64_t)x87_low32(x87_f32_to_int(q));
  return v < 0 ? 0 : v > 127 ? 127 : (int32_t)v;
}

// The low 32 bits of the result carry the error code and a separate bit says the step was applied,
// so a failed unlock after a successful send reports both.
uint64_t crowd_bend_callback(void* user, SoundSlot* slot, float elapsed) {
  const uint64_t applied = (uint64_t)1 << CROWD_BEND_APPLIED_BIT;
  CrowdEntry* e = static_cast<CrowdEntry*>(user);
  if (!e || !slot || !e->crowd || !e->crowd->sound_system) return (uint32_t)ZARN_EINVAL;
  SoundSystem* s = e->crowd->sound_system;
  SoundHost* h = &s->host;
  if (slot->id < 0) {
    SoundStopStatus st = {};
    int rc = sound_slot_stop(h, slot, &st);
    return (uint32_t)rc | (rc == 0 ? applied : 0);
  }
  CrowdBend& b = e->bend;
  // The value is computed once and stays pending until it has been sent. A retry after a failed
  // lock or send therefore reuses it without taking elapsed off the timer twice, and a different
  // slot has to wait.
  if (!b.pending) {
    if (x87_compare_f32(e->bend_timer, 0.0f) != X87_GREATER) return applied;
    const CrowdSoundConfig* cfg = s->world_player.crowd;
    if (e->cue_group > 2 || !cfg || !cfg->set.loaded) return (uint32_t)ZARN_ENODATA;
    const CrowdGroupConfig& g = cfg->groups[e->cue_group];
    e->bend_timer = f32_sub(e->bend_timer, elapsed);
    b.value = crowd_bend_value(e->bend_timer, g.attack, g.decay, g.max_bend);
    b.target = slot;
    b.pending = 1;
  } else if (b.target != slot) {
    return (uint32_t)ZARN_EBUSY;
  }
  SoundEngine* engine = s->host_owner.engine;
  if (!engine) return (uint32_t)ZARN_ENODEV;
  int rc = sound_engine_lock(engine);
  if (rc != 0) return (uint32_t)rc;
  int32_t first = 0;
  int sent = sound_instance_set_bend_held(h->banks.instances, slot->id, (uint8_t)b.value, &first);
  int unlocked = sound_engine_unlock(engine);
  // pending is left set on a failed send, which also keeps adds, removals and weight changes on
  // this entry busy until a retry gets through.
  if (sent != 0) return (uint32_t)sent;
  b.pending = 0;
  b.target = nullptr;
  return (uint32_t)unlocked | applied;
}
