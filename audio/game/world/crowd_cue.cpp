// The crowd's reaction cues and anticipation sequence, the per-frame pass over an entry's
// lanes, the finish of the operation in progress and the crowd's retirement.
#include <stddef.h>

#include <atomic>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/sequencer/voice_player.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_services.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/crowd_sound.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/services/host_context.h"

namespace {

// Upper limit put on an entry's bend timer when its cue is replaced, stopped or has ended.
constexpr float kBendCut = 0.25f;
constexpr int32_t kPitchUnit = 4096;
// The anticipation sequence plays at the entry's total loudness: (total x 4096) >> 12.
constexpr int32_t kAnticipationScale = 4096;
constexpr uint32_t kAnticipationList = 2;
constexpr int32_t kNoFocus = 15;
constexpr float kAirWindow = 3.0f;

int system_gate(const SoundSystem* s) {
  if (!s || !s->services) return ZARN_EINVAL;
  HostContext* h = s->services->world_owner.context;
  if (!h) return ZARN_EINVAL;
  return host_context_is_owner(h) ? ZARN_OK : ZARN_EPERM;
}

// Also refuses a crowd without entries, which is why the retirement of such a crowd asks
// system_gate directly.
int gate(const CrowdSound* c) {
  if (!c || !c->entries) return ZARN_EINVAL;
  return system_gate(c->sound_system);
}

int entry_of(CrowdSound* c, int32_t index, CrowdEntry** out) {
  // The sign is tested before the cast, since a negative index would turn into a huge unsigned
  // one.
  if (index < 0 || (uint64_t)index >= c->entry_count) return ZARN_EINVAL;
  *out = &c->entries[index];
  return ZARN_OK;
}

// The gate and entry of a resumable entry step: its result cleared first.
int entry_step_begin(CrowdSound* c, int32_t index, StepResult* out, CrowdEntry** e) {
  if (out) step_result_clear(out);
  int rc = gate(c);
  if (rc != 0) return rc;
  if (!out) return ZARN_EINVAL;
  return entry_of(c, index, e);
}

SoundHost* host_of(CrowdSound* c) { return &c->sound_system->host; }
// Turns the index of the top frame into a frame count. A cue notes this count after its push and
// compares it before its pop.
int32_t params_depth(const SoundParams* p) { return p->depth + 1; }
int32_t clamp_volume(int32_t v) { return v < 0 ? 0 : v > 127 ? 127 : v; }

// The crowd runs one operation at a time across all its entries; the operation and its entry are
// cleared together.
void operation_end(CrowdSound* c) {
  c->operation = CROWD_OP_NONE;
  c->current_entry = -1;
}

// Lowers the timer but does not raise it: 2.0 becomes 0.25, while 0.1 stays.
void cut_bend(CrowdEntry* e) {
  if (x87_compare_f32(e->bend_timer, kBendCut) == X87_GREATER) e->bend_timer = kBendCut;
}

// Errors merge atomically and keep the first non-zero value.
void merge_first(int32_t* to, int32_t v) {
  if (v == 0) return;
  int32_t none = 0;
  __atomic_compare_exchange_n(to, &none, v, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Puts the first error in error and the next in error2; later ones are dropped. Errors 5, 16, 22
// in that order leave 5 and 16.
void keep(StepResult* r, int32_t v) {
  if (v == 0) return;
  if (r->error == 0) merge_first(&r->error, v);
  else merge_first(&r->error2, v);
}

// Returns the error that was latched first, which may differ from rc. While it stands,
// crowd_cue_start and crowd_cue_stop refuse with it; a finished cancel or the start of retirement
// clears it.
int latch_cue(CrowdEntry* e, int rc) {
  if (e->cue.error == 0) e->cue.error = rc;
  return e->cue.error;
}

// The engine's index of a loaded bank, or -1 when the bank is out of range or not in state 1.
int32_t engine_slot(const SoundHost* h, int32_t bank) {
  if (bank < 0 || (uint64_t)bank >= h->banks.count) return -1;
  const BankSlot& b = h->banks.slots[bank];
  return b.state == 1 ? b.blob_index : -1;
}

bool bank_loaded(const SoundHost* h, int32_t bank) {
  return bank >= 0 && (uint64_t)bank < h->banks.count && h->banks.slots[bank].state == 1;
}

// The cue voice's kind-2 slots stopped at once: 0 once none is left.
int stop_cue_slots(CrowdSound* c, CrowdEntry* e) {
  // Leaves cue_voice as it is, because a stop that answers 16 needs the id again; callers set it
  // to -1 once this returns 0. A slot's own error is latched in the cue and does not hold up the
  // stop.
  if (e->cue_voice < 0) return ZARN_OK;
  SoundStopStatus st = {};
  int rc = sound_slot_stop_by_id(host_of(c), SOUND_SLOT_SEQUENCE, e->cue_voice, 0.0f, &st);
  if (rc != 0) return rc;
  if (st.first_error != 0) latch_cue(e, st.first_error);
  return st.finished ? ZARN_OK : ZARN_EBUSY;
}

SoundSlot* live_slot(CrowdSound* c, uint32_t kind, int32_t id) {
  if (id < 0) return nullptr;
  SoundSlot* s = nullptr;
  return sound_slot_find(host_of(c), kind, id, &s) == 0 ? s : nullptr;
}

VoicePlayer* players_of(CrowdSound* c) {
  VoicePlayerInterface* v = c->sound_system->world_player.players;
  return v ? &v->player : nullptr;
}

int landed_start(void* group, MidxSequenceSet* set, const MidxSequence* sequence, int16_t bank,
                 const SoundPlayParams* params, int32_t* handle) {
  return voice_player_start(static_cast<VoicePlayer*>(group), set, sequence, bank, -1, params, handle);
}

const CrowdVoiceOps kLandedVoices = {nullptr, landed_start, voice_player_ops()};
// Swapped whole by crowd_voice_ops_install. The acquire load pairs with the exchange there, so a
// reader that sees a new table also sees its contents.
std::atomic<const CrowdVoiceOps*> g_voices{&kLandedVoices};

const CrowdVoiceOps* voices() { return g_voices.load(std::memory_order_acquire); }

// The group the voice operations are called on: null when there is none.
void* voice_group(CrowdSound* c) {
  // The built-in table has no group of its own, so its calls go to the world player's voice
  // player.
  const CrowdVoiceOps* v = voices();
  return v->group ? v->group : players_of(c);
}

// Picks a sequence of a list; 0 with *picked -1 for an empty list.
int pick_sequence(CrowdSound* c, CrowdEntry* e, uint32_t group, uint32_t list, int32_t* picked) {
  *picked = -1;
  const CrowdSoundConfig* cfg = c->sound_system->world_player.crowd;
  GameRandom* random = c->sound_system->services->world_owner.random;
  if (!cfg || !cfg->set.loaded || !random || group >= CROWD_GROUPS) return ZARN_ENODATA;
  const uint32_t count = cfg->set.group_counts[group * CROWD_LISTS + list];
  if (count == 0) return ZARN_OK;
  // Limits the count to the five slots a list has. With 3 sequences, a random value of 10 picks 10
  // % 3 = 1.
  const uint32_t n = count < CROWD_LIST_SEQUENCES ? count : CROWD_LIST_SEQUENCES;
  *picked = (int32_t)(random_next(random) % n);
  (void)e;
  return ZARN_OK;
}

// Phases 1 to 4 of a cue: the frame at the entry position, the sequence started on the
// bank's engine slot, its kind-2 slot registered, the frame popped. 0 done, 16 not yet.
int cue_phases(CrowdSound* c, CrowdEntry* e, uint32_t list, int32_t picked) {
  // The phase is kept in the cue and the blocks fall through, so one call normally runs all four.
  // After an early return the next call enters at the phase that stopped and does not repeat the
  // ones before it.
  SoundHost* h = host_of(c);
  SoundParams* p = &h->params;
  CrowdCue& q = e->cue;
  if (q.phase == 1) {
    int rc = sound_params_push(p);
    if (rc != 0) {
      // Nothing was started: the cue is dropped rather than left holding the crowd's one
      // operation, which would stall every member add and pass behind it.
      q.phase = 0;
      q.sequence = nullptr;
      operation_end(c);
      return rc;
    }
    // Read after the push, so it is the index of this cue's own frame.
    const int32_t d = p->depth;
    q.depth = params_depth(p);
    q.pushed = 1;
    p->attachment_inline[d] = 1;
    p->flat[d] = 0;
    p->listener_index[d] = e->listener;
    p->volume_scale[d] = e->mix_link;
    p->volume[d] = e->cue_volume;
    // The frame's volume is an int8_t, hence the clamp: 200 is stored as 127 here, while volume
    // and q.volume keep 200.
    p->frames[d].volume = (int8_t)clamp_volume(e->cue_volume);
    q.volume = e->cue_volume;
    q.phase = 2;
  }
  if (q.phase == 2) {
    // The sequence is started with the frame at volume 0. The real volume was saved in q.volume
    // and goes to the slot in phase 3.
    const int32_t d = p->depth;
    p->volume[d] = 0;
    p->frames[d].volume = 0;
    e->cue_voice = -1;
    // With the bank not loaded or no pick, the cue goes on without a voice and still reaches phase
    // 4, where its frame is popped.
    if (bank_loaded(h, e->bank) && picked >= 0) {
      CrowdSoundConfig* cfg = c->sound_system->world_player.crowd;
      void* group = voice_group(c);
      const int32_t slot = engine_slot(h, e->bank);
      e->cue_engine_slot = slot;
      const uint32_t g = e->cue_group * CROWD_LISTS + list;
      int32_t handle = -1;
      int rc = !cfg || !group ? ZARN_ENODATA
                              : voices()->start(group, &cfg->set, &cfg->set.groups[g][picked], (int16_t)slot,
                                                &p->frames[d], &handle);
      // A player that cannot take a sequence now (stopping, its set retiring) leaves this
      // cue without a voice, as when every voice plays; latched, it would refuse every
      // later cue of the course.
      if (rc != 0 && rc != ZARN_EBUSY) latch_cue(e, rc);
      else if (rc == 0 && handle >= 0) e->cue_voice = handle;
      q.player_used = 1;
    }
    // Moves on even when the start failed, so a resumed call cannot start a second voice.
    q.phase = 3;
  }
  if (q.phase == 3) {
    if (e->cue_voice >= 0) {
      VoicePlayerRecord rec = {};
      rec.ops = voices()->player;
      rec.group = voice_group(c);
      SoundAttachment at = {};
      // The source is the entry's own position, which pass_end updates. It is also the address by
      // which retire_entry recognises slots belonging to this entry.
      at.data.source = &e->position;
      p->attachment[p->depth] = &at;
      SoundSlot* taken = nullptr;
      int rc = sound_slot_start_sequence(h, e->cue_voice, &rec, q.volume, &taken);
      // The frame pointed at a local variable, so the pointer must be cleared before this block
      // ends.
      p->attachment[p->depth] = nullptr;
      q.voice_slot = taken;
      if (rc != 0) latch_cue(e, rc);
    }
    q.phase = 4;
  }
  if (q.phase == 4) {
    if (q.pushed) {
      // Another frame lies on top, or this one has already gone; popping now would take the wrong
      // frame. The phase stays 4 and the pop is tried again on the next call.
      if (params_depth(p) != q.depth) return ZARN_EBUSY;
      int rc = sound_params_pop(p);
      if (rc != 0) return latch_cue(e, rc);
      q.pushed = 0;
    }
    q.sequence = nullptr;
    q.phase = 0;
    operation_end(c);
  }
  return ZARN_OK;
}

// The pick is kept in the cue as its sequence slot of the configuration.
int32_t picked_of(CrowdSound* c, const CrowdEntry* e, uint32_t list) {
  // Recovers the list index from the pointer noted by note_pick: a pointer to the third slot gives
  // 2. Without a noted sequence, or with one outside this list, it gives -1, and phase 2 then
  // starts no voice.
  const CrowdSoundConfig* cfg = c->sound_system->world_player.crowd;
  if (!cfg || !e->cue.sequence || e->cue_group >= CROWD_GROUPS) return -1;
  const CrowdSequence* first = &cfg->groups[e->cue_group].lists[list][0];
  const ptrdiff_t k = e->cue.sequence - first;
  return k >= 0 && k < (ptrdiff_t)CROWD_LIST_SEQUENCES ? (int32_t)k : -1;
}

void note_pick(CrowdSound* c, CrowdEntry* e, uint32_t list, int32_t picked) {
  // Needs a configuration and a pick of 0 or more, which callers have after a pick_sequence that
  // returned 0 with a non-empty list.
  CrowdSoundConfig* cfg = c->sound_system->world_player.crowd;
  e->cue.sequence = &cfg->groups[e->cue_group].lists[list][picked];
}

// Tells a cue started by the anticipation pass from one asked for through crowd_cue_start, as both
// run under the same operation. Phase 3 of the pass is the mark.
bool own_anticipation_cue(const CrowdSound* c, int32_t index, const CrowdEntry* e) {
  return c->operation == CROWD_OP_CUE_START && c->current_entry == index && e->anticipation.phase == 3;
}

// Phase 1 of the pass: the lanes' volumes and positions, a lane whose voice went re-added.
int pass_lanes(CrowdSound* c, int32_t index, CrowdEntry* e) {
  // The cursor lives in the entry, so a pass that had to wait for one lane resumes there and
  // leaves the finished lanes alone.
  SoundHost* h = host_of(c);
  CrowdAnticipation& a = e->anticipation;
  for (; a.lane_cursor < CROWD_LANES; ++a.lane_cursor) {
    const uint32_t k = a.lane_cursor;
    CrowdLane& l = e->lanes[k];
    // A lane without a voice is skipped, except during a re-add, which has itself set the voice to
    // -1.
    if (l.member_count <= 0 || (l.voice < 0 && !a.readd)) continue;
    // When one voice stands for the whole entry, it takes the blended total and centre in place of
    // the lane's own values.
    const bool single = e->lane_voice_count == 1;
    const int32_t loud = single ? e->blend.loudness : e->blend.lane_loudness[k];
    const float* pos = single ? e->blend.position : e->blend.lanes[k];
    l.position.x = pos[0];
    l.position.y = pos[1];
    l.position.z = pos[2];
    l.position.w = 1.0f;
    SoundSlot* slot = a.readd ? nullptr : live_slot(c, SOUND_SLOT_INSTANCE, l.voice);
    if (slot) {
      slot->base_volume = loud;
      continue;
    }
    // The voice has gone or is being re-added. The lane's top member gives the source and weight
    // for the new one, so it must be a valid, occupied slot.
    const int32_t top = e->blend.lane_top[k];
    if (top < 0 || top >= (int32_t)CROWD_MEMBERS) return ZARN_EINVAL;
    CrowdSoundMember& m = e->members[top];
    if (!m.source) return ZARN_EINVAL;
    if (!a.readd) {
      // The lane's voice is started again for its top member, who stays a member.
      a.readd = 1;
      a.readd_volume = loud;
      l.voice = -1;
      l.monitor = nullptr;
      // The add state is filled in by hand at phase 1, with the member's slot and lane already
      // chosen.
      e->add.slot = top;
      e->add.lane = (int32_t)k;
      e->add.phase = 1;
      e->add.pushed = 0;
      c->operation = CROWD_OP_MEMBER_ADD;
      c->current_entry = index;
    }
    int32_t handle = -1;
    int rc = crowd_member_add(c, index, m.source, m.weight, l.event, &handle);
    // Waiting keeps readd set and the operation as a member add, which crowd_anticipation_step
    // accepts as a resume of this pass.
    if (rc == ZARN_EBUSY) return rc;
    a.readd = 0;
    c->operation = CROWD_OP_ANTICIPATION;
    c->current_entry = index;
    if (rc != 0) return rc;
  }
  (void)h;
  a.pitch = kPitchUnit;
  a.volume_scale = kAnticipationScale;
  // Group 3 stands for no level yet; the valid groups are 0 to 2.
  a.group = 3;
  a.phase = 2;
  return ZARN_OK;
}

int32_t scaled_total(const CrowdEntry* e) {
  // The product is formed in 64 bits so a large loudness cannot overflow. Loudness 100 with scale
  // 4096 gives 409600 >> 12 = 100.
  return (int32_t)(((int64_t)e->blend.loudness * e->anticipation.volume_scale) >> 12);
}

// Brings the playing voice up to date, or forgets it if its slot has gone, then stores the volume
// and position for the next cue and frees the crowd's operation. A wait returns before the phase
// is cleared, so the next call comes back here.
int pass_end(CrowdSound* c, CrowdEntry* e) {
  SoundHost* h = host_of(c);
  int failed = 0;
  if (e->cue_voice >= 0) {
    SoundSlot* slot = live_slot(c, SOUND_SLOT_SEQUENCE, e->cue_voice);
    if (slot) {
      // State 2 means the voice plays the anticipation sequence, which takes a pitch and a scaled
      // volume; another cue takes the plain total.
      if (e->anticipation_state == 2) {
        // A pitch send that waits is sent again next frame; a failed one ends the pass with
        // its error (kept waiting, it would hold the crowd's one operation for ever).
        int rc = sound_slot_set_pitch(h, slot, e->anticipation.pitch);
        if (rc == ZARN_EBUSY) return rc;
        failed = rc;
        slot->base_volume = scaled_total(e);
      } else {
        slot->base_volume = e->blend.loudness;
      }
    } else {
      // The slot has gone, so the voice is over: the bend is cut short and the id dropped before
      // anything can use it again.
      cut_bend(e);
      e->anticipation_state = 0;
      int rc = stop_cue_slots(c, e);
      if (rc != 0) return rc;
      e->cue_voice = -1;
    }
  }
  e->cue_volume = e->blend.loudness;
  e->position.x = e->blend.position[0];
  e->position.y = e->blend.position[1];
  e->position.z = e->blend.position[2];
  e->position.w = 1.0f;
  e->anticipation.phase = 0;
  operation_end(c);
  return failed;
}

// Phase 3 of the pass: the anticipation sequence of the level noted as its group.
int pass_sequence(CrowdSound* c, int32_t index, CrowdEntry* e) {
  CrowdAnticipation& a = e->anticipation;
  // The started flag separates the first call from a resumed one, which must not stop the new
  // voice or draw another random pick.
  if (!a.started) {
    cut_bend(e);
    e->anticipation_state = 0;
    int rc = stop_cue_slots(c, e);
    if (rc != 0) return rc;
    e->cue_voice = -1;
    int32_t picked = -1;
    rc = pick_sequence(c, e, a.group, kAnticipationList, &picked);
    if (rc != 0) return rc;
    // An empty list is not an error: the pass goes on to its end without a sequence.
    if (picked < 0) {
      a.phase = 4;
      return ZARN_OK;
    }
    a.started = 1;
    e->cue_group = a.group;
    e->cue.index = (int32_t)kAnticipationList;
    note_pick(c, e, kAnticipationList, picked);
    e->cue_volume = scaled_total(e);
    // The operation becomes a cue start while the cue's phases run; own_anticipation_cue
    // recognises it if they have to be resumed.
    c->operation = CROWD_OP_CUE_START;
    c->current_entry = index;
    e->cue.phase = 1;
  }
  int rc = cue_phases(c, e, kAnticipationList, picked_of(c, e, kAnticipationList));
  // The cue is back at phase 0 with an error, so its push failed and the operation has already
  // ended. The pass is reset as well, so the next call begins a new one.
  if (rc != 0 && e->cue.phase == 0) {
    a.started = 0;
    a.phase = 0;
  }
  if (rc != 0) return rc;
  // Without a voice the state stays 0, and later passes start no sequence until something sets it
  // to 1.
  if (e->cue_voice >= 0) e->anticipation_state = 2;
  a.started = 0;
  // Finishing the cue released the crowd's operation; the pass takes it back so that pass_end can
  // wait and be resumed.
  c->operation = CROWD_OP_ANTICIPATION;
  c->current_entry = index;
  a.phase = 4;
  return ZARN_OK;
}

}  // namespace

// Starts a trick (0) or fall (1) cue in place of the entry's earlier one. When it returns 16 from
// a cue already under way, the caller repeats the call with the same index, group and kind until
// it gets another answer.
int crowd_cue_start(CrowdSound* c, int32_t index, int32_t group, int32_t kind) {
  int rc = gate(c);
  if (rc != 0) return rc;
  // Kind 2 is the anticipation list, whose sequences are started by pass_sequence.
  if (kind == 2) return ZARN_ENOTSUP;
  if (kind < 0 || kind > 2 || group < 0 || group > 2) return ZARN_EINVAL;
  CrowdEntry* e = nullptr;
  rc = entry_of(c, index, &e);
  if (rc != 0) return rc;
  // True when this call resumes a cue that crowd_cue_start itself began on this entry; one begun
  // by the pass does not count.
  const bool mine = c->operation == CROWD_OP_CUE_START && c->current_entry == index && !own_anticipation_cue(c, index, e);
  if (c->retiring || (c->operation != CROWD_OP_NONE && !mine)) return ZARN_EBUSY;
  // Any unfinished work on the entry refuses the cue. A latched cue error is returned in place of
  // 16, so the caller can tell a failure from a wait.
  if (e->anticipation.phase != 0 || e->removal.phase != 0 || e->removal.slot >= 0 || e->add.phase != 0 ||
      e->bend.pending || e->cue.stop || e->cue.error)
    return e->cue.error != 0 ? e->cue.error : ZARN_EBUSY;
  CrowdCue& q = e->cue;
  if (q.phase != 0) {
    if (e->cue_group != (uint32_t)group || q.index != kind) return ZARN_EBUSY;
  } else {
    // Nothing is claimed until the old voice has stopped, so a call that returns 16 here can
    // simply be made again from the start.
    cut_bend(e);
    e->anticipation_state = 0;
    e->cue_engine_slot = -1;
    q.player_used = 0;
    rc = stop_cue_slots(c, e);
    if (rc != 0) return rc;
    e->cue_voice = -1;
    q.voice_slot = nullptr;
    // With no members the old cue has been stopped and no new one begins, which counts as success.
    if (e->member_count == 0) return ZARN_OK;
    const CrowdSoundConfig* cfg = c->sound_system->world_player.crowd;
    if (!cfg || !cfg->set.loaded || !c->sound_system->services->world_owner.random) return ZARN_ENODATA;
    e->cue_group = (uint32_t)group;
    q.index = kind;
    const CrowdGroupConfig& g = cfg->groups[group];
    // The bend lasts for attack plus decay: 0.5 and 1.5 give 2.0. It is set before the pick, so an
    // empty list still starts the timer.
    e->bend_timer = x87_store_f32(x87_add_f32(x87_load_f32(g.attack), g.decay));
    int32_t picked = -1;
    rc = pick_sequence(c, e, (uint32_t)group, (uint32_t)kind, &picked);
    if (rc != 0) return rc;
    if (picked < 0) return ZARN_OK;
    note_pick(c, e, (uint32_t)kind, picked);
    c->operation = CROWD_OP_CUE_START;
    c->current_entry = index;
    q.phase = 1;
  }
  // The pick is read back from the cue, so a resumed call goes on with the same sequence.
  return cue_phases(c, e, (uint32_t)kind, picked_of(c, e, (uint32_t)kind));
}

// Gives up an unfinished cue start, undoing its slot, voice and parameter frame in that order, and
// clears the cue's latched error. A cue that has already finished starting keeps playing; just its
// errors are collected.
int crowd_cue_cancel(CrowdSound* c, int32_t index, StepResult* out) {
  CrowdEntry* e = nullptr;
  int rc = entry_step_begin(c, index, out, &e);
  if (rc != 0) return rc;
  SoundHost* h = host_of(c);
  CrowdCue& q = e->cue;
  StepResult& res = e->cue_cancel_result;
  // The flag marks a cancel under way, so errors are collected once and stay in cue_cancel_result
  // however many calls the rest takes.
  if (!q.cancel) {
    step_result_clear(&res);
    q.cancel = 1;
    res.error = q.error;
    if (live_slot(c, SOUND_SLOT_SEQUENCE, e->cue_voice)) {
      int32_t latched = 0;
      rc = sound_slot_take_error(h, SOUND_SLOT_SEQUENCE, e->cue_voice, &latched);
      keep(&res, rc != 0 ? rc : latched);
    }
  }
  if (c->operation == CROWD_OP_CUE_START && c->current_entry == index) {
    rc = stop_cue_slots(c, e);
    if (rc != 0) return rc;
    q.voice_slot = nullptr;
    void* group = voice_group(c);
    SoundEngine* engine = c->sound_system->host_owner.engine;
    if (e->cue_voice >= 0 && group && engine) {
      // The player's stop is called under the engine lock, and the lock is given back before
      // either result is looked at, so no return path keeps it held.
      rc = sound_engine_lock(engine);
      if (rc != 0) return rc;
      int32_t r = 0;
      const int stopped = voices()->player->stop(group, e->cue_voice, &r);
      const int unlocked = sound_engine_unlock(engine);
      // A stop that waits is asked again; a refused one is kept and the voice forgotten,
      // else the cancel, and the crowd's retirement behind it, would never end.
      if (stopped == ZARN_EBUSY) return stopped;
      keep(&res, stopped);
      keep(&res, unlocked);
    }
    e->cue_voice = -1;
    if (q.pushed) {
      SoundParams* p = &h->params;
      // As in phase 4 of the cue, the frame may be popped only while it is on top. Until then the
      // cancel answers 16 and stays open.
      if (params_depth(p) != q.depth) return ZARN_EBUSY;
      rc = sound_params_pop(p);
      if (rc != 0) return rc;
      q.pushed = 0;
    }
    q.phase = 0;
    q.sequence = nullptr;
    operation_end(c);
  }
  out->done = 1;
  // The errors are handed to the caller before the cue's own latch is cleared below; the entry can
  // then take a new cue.
  out->error = res.error;
  out->error2 = res.error2;
  q.cancel = 0;
  q.error = 0;
  e->anticipation.started = 0;
  return ZARN_OK;
}

// Stops the entry's anticipation sequence. A trick or fall cue is left playing, and the call then
// reports done with nothing stopped.
int crowd_cue_stop(CrowdSound* c, int32_t index, StepResult* out) {
  CrowdEntry* e = nullptr;
  int rc = entry_step_begin(c, index, out, &e);
  if (rc != 0) return rc;
  if (c->operation != CROWD_OP_NONE || e->removal.phase != 0 || e->removal.slot >= 0 || e->bend.pending)
    return ZARN_EBUSY;
  if (e->cue.error) return e->cue.error;
  // The state drops to 0 on the first call, so the stop flag is what tells later calls that a stop
  // is still to be finished.
  if (e->anticipation_state == 2 && !e->cue.stop) {
    cut_bend(e);
    e->anticipation_state = 0;
    if (e->cue_voice >= 0) e->cue.stop = 1;
  }
  if (e->cue.stop) {
    rc = stop_cue_slots(c, e);
    if (rc != 0) return rc;
    e->cue_voice = -1;
    e->cue.voice_slot = nullptr;
    e->cue.stop = 0;
  }
  out->done = 1;
  return ZARN_OK;
}

int crowd_cue_stop_status(CrowdSound* c, int32_t index) {
  StepResult r = {};
  int rc = crowd_cue_stop(c, index, &r);
  if (rc != 0) return rc;
  // A stop that returned 0 but is not done is reported as 16, so 0 from here means finished.
  return r.done ? r.error : ZARN_EBUSY;
}

// Runs one pass over an entry: lanes, level, sequence, end. A waiting phase returns its status
// with the phase kept, and the next call picks up there. The pass holds the crowd's single
// operation, so other entries get 16 until it is over.
int crowd_anticipation_step(CrowdSound* c, int32_t index) {
  int rc = gate(c);
  if (rc != 0) return rc;
  CrowdEntry* e = nullptr;
  rc = entry_of(c, index, &e);
  if (rc != 0) return rc;
  if (c->retiring || e->removal.phase != 0 || e->removal.slot >= 0 || e->bend.pending || e->cue.stop)
    return ZARN_EBUSY;
  CrowdAnticipation& a = e->anticipation;
  // An unfinished pass can stand under three operations: its own, the cue start of its sequence,
  // or the member add that restarts a lane's voice.
  const bool resume = (c->operation == CROWD_OP_ANTICIPATION && c->current_entry == index) ||
                      own_anticipation_cue(c, index, e) ||
                      (c->operation == CROWD_OP_MEMBER_ADD && c->current_entry == index && a.readd);
  if (!resume) {
    if (c->operation != CROWD_OP_NONE) return ZARN_EBUSY;
    if (e->member_count == 0) return ZARN_OK;
    // The blend is worked out once per pass; a resumed call keeps using the same volumes and
    // positions.
    rc = crowd_blend(e);
    if (rc != 0) return rc;
    c->operation = CROWD_OP_ANTICIPATION;
    c->current_entry = index;
    a.phase = 1;
    a.lane_cursor = 0;
  }
  if (a.phase == 1) {
    rc = pass_lanes(c, index, e);
    if (rc != 0) return rc;
  }
  int level_error = 0;
  if (a.phase == 2) {
    // The end phase is set first, so a failed level query still lets the pass finish and release
    // the operation. Its error is returned at the very end.
    a.phase = 4;
    if (e->anticipation_state != 0) {
      int32_t level = 3;
      level_error = crowd_anticipation_level(c->sound_system, e->listener, &level);
      // A sequence starts from state 1 alone. In state 2 one is already playing, and level 3 means
      // there is nothing to anticipate.
      if (level_error == 0 && level >= 0 && level <= 2 && e->anticipation_state == 1) {
        a.group = (uint32_t)level;
        a.phase = 3;
      }
    }
  }
  if (a.phase == 3) {
    rc = pass_sequence(c, index, e);
    if (rc != 0) return rc;
  }
  if (a.phase == 4) {
    rc = pass_end(c, e);
    if (rc != 0) return rc;
  }
  return level_error;
}

// Brings the operation in progress to an end, whichever entry holds it, so that retirement can go
// on. It is repeated until done is set.
int crowd_finish_current(CrowdSound* c, StepResult* out) {
  if (out) step_result_clear(out);
  int rc = gate(c);
  if (rc != 0) return rc;
  if (!out) return ZARN_EINVAL;
  const int32_t index = c->current_entry;
  // With no operation, or an entry index out of range, there is nothing to undo and both fields
  // are reset.
  if (c->operation == CROWD_OP_NONE || index < 0 || (uint64_t)index >= c->entry_count) {
    operation_end(c);
    out->done = 1;
    return ZARN_OK;
  }
  CrowdEntry* e = &c->entries[index];
  StepResult r = {};
  if (c->operation == CROWD_OP_ANTICIPATION) {
    // A pass between its phases has no pushed frame or half-made voice of its own to undo, so it
    // is simply dropped.
    operation_end(c);
    r.done = 1;
  } else if (c->operation == CROWD_OP_CUE_START) {
    rc = crowd_cue_cancel(c, index, &r);
  } else {
    rc = crowd_add_cancel(c, index, &r);
  }
  if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
  // The cancelled cue or add may have belonged to a pass, so the pass state is reset too;
  // otherwise the entry would go on refusing cues.
  e->anticipation.readd = 0;
  e->anticipation.started = 0;
  e->anticipation.phase = 0;
  *out = r;
  out->done = 1;
  return ZARN_OK;
}

int crowd_finish_current_status(CrowdSound* c, int32_t* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  StepResult r = {};
  int rc = crowd_finish_current(c, &r);
  *done = (int32_t)r.done;
  // Once done, the operation's own error is the answer; until then it is the status of the step.
  return r.done ? r.error : rc;
}

namespace {

// Steps a to i of one entry's retirement: 0 once nothing of it is left.
int retire_entry(CrowdSound* c, int32_t index, CrowdEntry* e, StepResult* res) {
  // The order matters: half-finished work on the entry is ended before its members are removed,
  // and the slots are searched last. A step that waits returns at once, and the next call runs
  // through from the top, where finished steps find nothing to do.
  SoundHost* h = host_of(c);
  StepResult r = {};
  int rc = 0;
  if (e->cue.stop) {
    rc = crowd_cue_stop(c, index, &r);
    if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
  }
  e->anticipation.readd = 0;
  if (e->cue.phase != 0 || e->cue.cancel) {
    rc = crowd_cue_cancel(c, index, &r);
    if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
    keep(res, r.error);
    keep(res, r.error2);
  }
  if (e->bend.pending) {
    // The callback packs two answers into 64 bits: its error in the low 32, and from
    // CROWD_BEND_APPLIED_BIT upward whether the bend was applied.
    const uint64_t v = crowd_bend_callback(e, e->bend.target, 0.0f);
    const int32_t err = (int32_t)(uint32_t)v;
    if (!(v >> CROWD_BEND_APPLIED_BIT)) return err != 0 ? err : ZARN_EBUSY;
    keep(res, err);
  }
  rc = crowd_add_cancel(c, index, &r);
  if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
  keep(res, r.error);
  keep(res, r.error2);
  // A removal already under way is finished with the fade it was given; the members left after it
  // go with fade 0.
  if (e->removal.slot >= 0) {
    rc = crowd_member_remove(c, crowd_member_handle(index, e->removal.slot), e->removal.fade, &r);
    if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
  }
  for (int32_t m = 0; m < (int32_t)CROWD_MEMBERS; ++m) {
    if (!e->members[m].source) continue;
    rc = crowd_member_remove(c, crowd_member_handle(index, m), 0.0f, &r);
    if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
  }
  if (e->member_count != 0 || e->lane_voice_count != 0 || e->cue_voice >= 0) return ZARN_EBUSY;
  // Looks for slots whose attachment still points at a position inside this entry. They must be
  // stopped first, or they would go on reading that address after the crowd is destroyed.
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    SoundSlot* s = &h->slots[i];
    if (s->kind == (uint32_t)SOUND_SLOT_FREE || !s->attachment) continue;
    const void* src = s->attachment->data.source;
    bool ours = s->kind == (uint32_t)SOUND_SLOT_SEQUENCE && src == static_cast<const void*>(&e->position);
    for (const CrowdLane& l : e->lanes) ours = ours || (s->kind == (uint32_t)SOUND_SLOT_INSTANCE && src == static_cast<const void*>(&l.position));
    if (!ours) continue;
    SoundStopStatus st = {};
    rc = sound_slot_stop(h, s, &st);
    if (rc != 0 || !st.finished) return rc != 0 ? rc : ZARN_EBUSY;
    keep(res, st.first_error);
  }
  return ZARN_OK;
}

}  // namespace

// Retires the crowd over as many calls as it needs and empties the caller's pointer at the end.
// Until done is set the crowd stays in the slot, and the call has to be repeated.
int crowd_sound_retire(CrowdSound** slot, StepResult* out) {
  if (out) step_result_clear(out);
  if (!slot || !out) return ZARN_EINVAL;
  CrowdSound* c = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (!c) {
    out->done = 1;
    return ZARN_OK;
  }
  if (!c->entries) {
    // A crowd whose entries could not be made holds nothing but itself: it goes at once
    // (every other call on it answers 22, so this is the only way it leaves the slot).
    int rc = system_gate(c->sound_system);
    if (rc != 0) return rc;
    out->done = 1;
    __atomic_store_n(slot, (CrowdSound*)nullptr, __ATOMIC_RELEASE);
    if (c->references.fetch_sub(1, std::memory_order_acq_rel) == 1 && c->destroy) c->destroy(c->user);
    return ZARN_OK;
  }
  int rc = gate(c);
  if (rc != 0) return rc;
  SoundHost* h = host_of(c);
  StepResult& res = c->retire_result;
  // Runs on the first call only: new cues and passes are refused from here on, and the errors
  // latched so far move into the result.
  if (!c->retiring) {
    step_result_clear(&res);
    c->retiring = 1;
    c->owned_stop_done = 0;
    for (uint64_t i = 0; i < c->entry_count; ++i) {
      CrowdEntry* e = &c->entries[i];
      keep(&res, e->add.error);
      keep(&res, e->cue.error);
      // The latch must be cleared, not just read: crowd_cue_stop returns a latched error before
      // doing any work, which would block the entry's retirement.
      e->add.error = 0;
      e->cue.error = 0;
      for (StepResult* r : {&e->removal_result, &e->cue_stop_result}) {
        keep(&res, r->error);
        keep(&res, r->error2);
        step_result_clear(r);
      }
      if (e->removal.lane >= 0 && e->removal.lane < (int32_t)CROWD_LANES) {
        SoundSlot* m = e->lanes[e->removal.lane].monitor;
        if (m) {
          keep(&res, m->latched_error);
          m->latched_error = 0;
        }
      }
      if (e->cue_voice >= 0) {
        int32_t latched = 0;
        rc = sound_slot_take_error(h, SOUND_SLOT_SEQUENCE, e->cue_voice, &latched);
        keep(&res, rc != 0 ? rc : latched);
      }
    }
  }
  StepResult r = {};
  rc = crowd_finish_current(c, &r);
  if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
  keep(&res, r.error);
  keep(&res, r.error2);
  // Each call starts again at entry 0; an entry that is already empty passes through with nothing
  // left to stop.
  for (uint64_t i = 0; i < c->entry_count; ++i) {
    rc = retire_entry(c, (int32_t)i, &c->entries[i], &res);
    if (rc != 0) return rc;
  }
  // Remembered in the crowd, so a completed stop is not asked for again.
  if (!c->owned_stop_done) {
    SoundStopStatus st = {};
    rc = sound_slot_stop_owned(h, crowd_bend_callback, &c->owned_stop, &st);
    if (rc != 0 || !st.finished) return rc != 0 ? rc : ZARN_EBUSY;
    keep(&res, st.first_error);
    c->owned_stop_done = 1;
  }
  *out = res;
  out->done = 1;
  // The result was copied above because it lives in the crowd. The slot is emptied before the
  // reference is dropped, so a later load from it does not find a crowd that may be destroyed.
  // Destruction waits for the last holder.
  __atomic_store_n(slot, (CrowdSound*)nullptr, __ATOMIC_RELEASE);
  if (c->references.fetch_sub(1, std::memory_order_acq_rel) == 1 && c->destroy) c->destroy(c->user);
  return ZARN_OK;
}

// Reports the loudest cue volume and the total members over the occupied entries. Entries at
// volumes 40 and 90 with 2 and 3 members give level 90 and 5 sources. Both outputs stay 0 on an
// error.
int crowd_audio_level(const CrowdSound* c, int32_t* level, uint32_t* sources) {
  if (level) *level = 0;
  if (sources) *sources = 0;
  if (!c || !level || !sources) return ZARN_EINVAL;
  if (!c->entries) return ZARN_ENODATA;
  int32_t loudest = 0;
  uint32_t members = 0;
  for (uint64_t i = 0; i < c->entry_count; ++i) {
    const CrowdEntry& e = c->entries[i];
    if (e.member_count <= 0) continue;
    int32_t held = 0;
    for (const CrowdSoundMember& m : e.members) held += m.source != nullptr;
    // Fewer occupied slots than the entry's count means the two disagree, so no figure is given.
    if (held < e.member_count) return ZARN_ENODATA;
    members += (uint32_t)e.member_count;
    if (e.cue_volume > loudest) loudest = e.cue_volume;
  }
  *level = loudest;
  *sources = members;
  return ZARN_OK;
}

const CrowdVoiceOps* crowd_voice_ops_install(const CrowdVoiceOps* ops) {
  // Returns the table that was in use, so the caller can put it back; null restores the built-in
  // one. The table is kept by pointer and must outlive its use.
  return g_voices.exchange(ops ? ops : &kLandedVoices, std::memory_order_acq_rel);
}

// Level 3 means no anticipation and is what the caller gets on any early return, including those
// with status 0.
int crowd_anticipation_level(SoundSystem* s, int32_t listener, int32_t* level) {
  if (level) *level = 3;
  if (!s || !level || !s->services) return ZARN_EINVAL;
  GameModule* m = game_module_current_get();
  GameplayContext* g = m ? m->gameplay_context : nullptr;
  if (!g) return ZARN_ENODATA;
  void* views = nullptr;
  const uint32_t* replay = nullptr;
  int rc = gameplay_focus_records_get(g, &views, &replay);
  if (rc != 0) return rc;
  // Without a replay record the pick is made with the no-focus value.
  const int32_t focus = replay ? (int32_t)replay[0] : kNoFocus;
  Rider* rider = nullptr;
  rc = race_session_pick_sound_rider(&g->session, focus, listener, &rider);
  if (rc != 0) return rc;
  if (!rider) return ZARN_ENODATA;
  if (rider->mode.mode != 1) return ZARN_OK;
  if (listener < 0 || listener > 1) return ZARN_ERANGE;
  const RiderAirRecord* air = rider->air;
  if (!air) return ZARN_ENODATA;
  // Anticipation applies in air phases 1 and 3; in another phase the level stays 3.
  if (air->phase != 1 && air->phase != 3) return ZARN_OK;
  const float span = x87_store_f32(x87_sub_f32_f32(air->first, air->second));
  const int window = x87_compare_f32(span, kAirWindow);
  // Accepts a span of up to and including 3.0. A larger one, or one that does not compare, leaves
  // level 3.
  if (window != X87_LESS && window != X87_EQUAL) return ZARN_OK;
  const float x = s->crowd_anticipation[listener];
  if (x87_compare_f32(x, 0.0f) != X87_GREATER) return ZARN_OK;
  // The bounds belong to the upper level: 0.1 gives 0, 0.25 gives 1, and 0.5 and above give 2. The
  // result doubles as the crowd group whose anticipation list is played.
  if (x87_compare_f32(x, 0.25f) == X87_LESS) *level = 0;
  else if (x87_compare_f32(x, 0.5f) == X87_LESS) *level = 1;
  else *level = 2;
  return ZARN_OK;
}
