// The crowd: one entry per listener, each mixing the grouped world emitters (spectators)
// that joined it as members. Members with the same event share a lane, one looping voice
// placed at their weighted mean; the entry as a whole has one blended position and
// loudness. When a reaction starts, the lane voices' pitch swells and falls back along the
// crowd configuration's attack-decay envelope.
//
// One operation (a member add, a cue start or an anticipation pass) runs at a time for the
// whole crowd; removals, weight changes and cue stops wait for it. Resumable operations
// answer 16 while not done and latch their errors per entry. Engine thread only; the
// instance stops and bends run under the sound engine lock, and member source owners are
// counted atomically.
#pragma once

#include <stdint.h>

#include <atomic>

#include "audio/engine/bank/sound_slot.h"
#include "audio/game/world/crowd_config.h"
#include "audio/game/world/sound_triggers.h"
#include "host/common/results.h"

struct CrowdSound;
struct MidxSequence;
struct MidxSequenceSet;
struct SoundPlayParams;
struct SoundSystem;
struct VoicePlayerOps;

enum : uint32_t {
  CROWD_MEMBERS = 15,
  CROWD_LANES = 3,
  CROWD_HANDLE_STRIDE = 256,  // a member handle is entry + 256 x member slot
  CROWD_HANDLE_MAX = 3839,
  CROWD_ENTRIES_MAX = 2,
  CROWD_BEND_APPLIED_BIT = 32,  // the bend callback's done bit
};

enum : uint32_t {
  CROWD_OP_NONE = 0,
  CROWD_OP_MEMBER_ADD = 1,
  CROWD_OP_CUE_START = 2,
  CROWD_OP_ANTICIPATION = 3,
};

// What a position source's owner begins with: its atomic reference count and the destroy
// callback its last reference runs (the sound world leaf and the crowd both begin so).
struct SoundSourceOwner {
  std::atomic<uint64_t> references;
  void (*destroy)(void* user);
  void* user;
};

// (Named apart from the painted crowds' member record: both are linked into the game.)
struct CrowdSoundMember {
  SoundPositionSource* source;  // null: the slot is free
  int32_t weight;
  void* source_owner;  // retained while the member holds it
  int32_t lane;        // -1 none
};

struct CrowdLane {
  int32_t event;  // -1 none
  int32_t voice;  // sound instance handle, -1 none
  int32_t member_count;
  SoundPositionSource position;  // owner: the crowd
  SoundSlot* monitor;
};

struct CrowdRemoval {
  int32_t slot;
  int32_t lane;
  uint32_t phase;  // 0, 1 stopping the lane voice, 3 finishing
  float fade;
};

struct CrowdBend {
  SoundSlot* target;
  int32_t value;
  uint32_t pending;
};

struct CrowdAdd {
  int32_t slot;
  int32_t lane;
  uint32_t phase;  // 0..5, 5 the cancel's removal
  int32_t pushed;
  int32_t depth;  // the parameter stack's depth right after the push
  int32_t error;
  int32_t volume;
  int32_t cancel_started;
};

struct CrowdCue {
  CrowdSequence* sequence;
  void* voice_slot;
  uint32_t phase;  // 0..4
  int32_t pushed;
  int32_t index;  // 0 trick, 1 fall
  int32_t stop;
  int32_t player_used;
  int32_t depth;
  int32_t error;
  int32_t cancel;
  int32_t volume;
};

struct CrowdBlend {
  float position[4];
  float lanes[CROWD_LANES][4];
  int32_t loudness;
  int32_t lane_loudness[CROWD_LANES];
  int32_t lane_top[CROWD_LANES];  // member slot, -1 none
};

struct CrowdAnticipation {
  int32_t pitch;  // 4096 is unchanged
  int32_t volume_scale;
  uint32_t group;  // 3 none
  uint32_t phase;  // 0..4
  uint32_t lane_cursor;
  int32_t started;
  int32_t readd;
  int32_t readd_volume;
};

struct CrowdEntry {
  CrowdSound* crowd;
  SoundPositionSource position;  // the blended position; owner: the crowd
  CrowdSoundMember members[CROWD_MEMBERS];
  CrowdLane lanes[CROWD_LANES];
  int32_t member_count;
  int32_t lane_voice_count;
  int32_t cue_voice;             // -1 none
  uint32_t anticipation_state;   // 0 idle, 1 armed, 2 playing
  uint32_t cue_group;            // 0..2, 3 none
  int32_t bank;
  int32_t listener;  // -1 while empty
  int32_t cue_volume;
  float* mix_link;   // the first member's mix-bus level
  int32_t cue_engine_slot;  // -1 none
  float bend_timer;
  CrowdRemoval removal;
  CrowdBend bend;
  CrowdAdd add;
  CrowdCue cue;
  CrowdBlend blend;
  CrowdAnticipation anticipation;
  StepResult add_cancel_result;
  StepResult cue_cancel_result;
  StepResult removal_result;
  StepResult cue_stop_result;
};

struct CrowdSound {
  std::atomic<uint64_t> references;  // starts at 1
  void (*destroy)(void* user);
  void* user;  // the crowd itself
  SoundSystem* sound_system;
  CrowdEntry* entries;
  uint64_t entry_count;  // 1 or 2
  int32_t current_entry;  // -1 none
  uint32_t operation;
  StepResult retire_result;
  uint32_t owned_stop_done;
  uint32_t retiring;
  SoundOwnedStopCursor owned_stop;
};

// 0; 22 a bad argument, a used slot, a count outside 1..2 or a bank not below the bank slot
// count; 1 off the owner thread; 12 no memory (a crowd without entries stays in the slot:
// every later call on it answers 22 but the retirement, which frees it at once). Its
// memory is the sound engine's (`sound_memory_zeroed`).
int crowd_sound_create(CrowdSound** slot, SoundSystem* system, uint64_t entry_count, int32_t bank);
// Resumable: 0 done (*handle -1 when nothing was added); 16 busy or not yet; 22; 28 all
// three lanes hold other events; 132 the source owner's count is full; a latched error.
int crowd_member_add(CrowdSound* crowd, int32_t entry, SoundPositionSource* source, int32_t weight, int32_t event,
                     int32_t* handle);
// 0 (also for a negative handle or a free slot); 16 busy; 22 a bad handle.
int crowd_member_set_weight(CrowdSound* crowd, int32_t handle, int32_t weight);
// Resumable, out->done once finished; a negative handle is done at once.
int crowd_member_remove(CrowdSound* crowd, int32_t handle, float fade, StepResult* out);
// Resumable cancel of the entry's member add; done at once when none runs.
int crowd_add_cancel(CrowdSound* crowd, int32_t entry, StepResult* out);
// The blend of the entry's members into its blend results: 0; 22 with no member, or when
// the members met differ from the member count.
int crowd_blend(CrowdEntry* entry);
// The lane voices' frame callback (user: the entry): the error in the low 32 bits, bit 32
// set once the bend is applied or none is needed.
uint64_t crowd_bend_callback(void* entry, SoundSlot* slot, float elapsed);
// The envelope value at a timer: 64 outside it, clamped to 0..127.
int32_t crowd_bend_value(float timer, float attack, float decay, float max_bend);

// The handle of a member slot of an entry, and back (22 for a bad handle).
int32_t crowd_member_handle(int32_t entry, int32_t slot);
int crowd_member_handle_split(int32_t handle, int32_t* entry, int32_t* slot);

// ---- cues, anticipation and retirement ----

// A reaction cue (index 0 trick, 1 fall) of crowd group 0..2 on an entry, resumable: 0
// done (also with no members or an empty list); 16 busy or not yet; 129 index 2; 22; 120
// without the crowd configuration or the game's random generator; a latched cue error.
int crowd_cue_start(CrowdSound* crowd, int32_t entry, int32_t group, int32_t index);
// Resumable cancel of the entry's cue start; done at once when none runs.
int crowd_cue_cancel(CrowdSound* crowd, int32_t entry, StepResult* out);
// Resumable stop of the entry's playing anticipation sequence.
int crowd_cue_stop(CrowdSound* crowd, int32_t entry, StepResult* out);
// The stop's error alone: 0 done, 16 not yet, else its error.
int crowd_cue_stop_status(CrowdSound* crowd, int32_t entry);
// The entry's pass of the frame (lane volumes and positions, the anticipation sequence),
// resumable: 0 done; 16 busy or not yet; an error.
int crowd_anticipation_step(CrowdSound* crowd, int32_t entry);
// Finishes or cancels the operation in progress; resumable.
int crowd_finish_current(CrowdSound* crowd, StepResult* out);
// *done 1 once finished; the first error then, else the call's answer.
int crowd_finish_current_status(CrowdSound* crowd, int32_t* done);
// Resumable retirement of the crowd in the slot: every member removed, every voice and slot
// stopped; the slot cleared and the crowd's reference dropped when done (an empty slot is
// done at once).
int crowd_sound_retire(CrowdSound** slot, StepResult* out);
// The listener's anticipation level: 0, 1 or 2 by how far the jump has built, 3 for none.
// 0; 34 a listener above 1 with an airborne rider; 120 missing game state or air record.
int crowd_anticipation_level(SoundSystem* system, int32_t listener, int32_t* level);

// The crowd's current level as the painted crowds read it: the loudest entry's total
// loudness as its last pass noted it (0 for entries without members), and the members of
// every entry (their position sources). 0; 22 without a crowd or an out argument; 120 when
// the entries, or a counted member's source record, are missing.
int crowd_audio_level(const CrowdSound* crowd, int32_t* level, uint32_t* sources);

// How the crowd's cues reach the voice players: the start of a sequence on a bank slot, and
// the operations a cue's slot is lent (whose stop also ends a cancelled cue). By default the
// world link's player with the landed start and operations; the stop runs under the sound
// engine lock.
struct CrowdVoiceOps {
  void* group;  // null: the world link's player
  int (*start)(void* group, MidxSequenceSet* set, const MidxSequence* sequence, int16_t bank,
               const SoundPlayParams* params, int32_t* handle);
  const VoicePlayerOps* player;
};
// Installs a table (null: the default) and returns the one in force before. Install only
// while no crowd call runs.
const CrowdVoiceOps* crowd_voice_ops_install(const CrowdVoiceOps* ops);
