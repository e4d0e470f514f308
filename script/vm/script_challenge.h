// Challenges: script tasks that one human rider starts, completes or abandons, with their
// progress flags in the player's profile slot, points awards, sounds and music, replay
// restarts, the task requests the natives send, and the requests the dispatch round
// serves later. Every sequence is a resumable step machine whose step and latched error
// live in the instance or the task. Engine thread only; the game module's owner thread.
//
// What the challenges read and drive of the game (the game module's state and tables, the
// profile, the riders' reward, game sound and music, the replay manager and control) goes
// through ScriptChallengeGameOps; until those are wired the table comes from
// script_challenge_game_unbuilt(), whose entries answer 129.
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"
#include "script/vm/script_vm_neighbours.h"

enum : uint32_t {
  SCRIPT_CHALLENGE_IDS = 88,
  SCRIPT_REWARD_CLASSES = 23,
  SCRIPT_PROFILE_PLAYERS = 6,
  SCRIPT_PROFILE_SLOTS = 10,
  SCRIPT_PROFILE_SLOT_WORDS = 1008,
  SCRIPT_PROFILE_FLAGS_WORD = 614,
  SCRIPT_GAME_MODE_CHALLENGES = 4,
  SCRIPT_HUD_CHALLENGE_REWARD = 27,
  SCRIPT_UI_SOUND_CHALLENGE_END = 14,
  SCRIPT_MUSIC_CUE_CHALLENGE_END = 39,
};

enum : uint32_t {
  SCRIPT_FLAG_MARK0 = 1u << 0,
  SCRIPT_FLAG_MARK1 = 1u << 1,
  SCRIPT_FLAG_STARTED = 1u << 2,
  SCRIPT_FLAG_COMPLETED = 1u << 3,
  SCRIPT_FLAG_LINK_MARK = 1u << 4,
};

// What the game module holds for the instance at this moment (null: missing).
struct ScriptGameView {
  int32_t owner_thread;  // 1 on the game module's owner thread
  void* gameplay;
  void* session;         // the race session
  void* services;        // the game services
  void* game_data;
  void* sound;           // the sound system
  void* replay_manager;
  uint32_t game_mode;
  uint32_t rider_count;
  uint32_t replay_state;  // of the replay manager
};

// The game's challenge tables (88 entries) and the reward class per profile rider word.
struct ScriptChallengeTables {
  const uint32_t* ids;
  const int32_t* linked;  // -1 none
  const int16_t* tiers;
  const int32_t* reward_classes;  // 23 entries
};

// The profile state of the game data: the current player selects a slot byte; each slot
// holds 1008 words.
struct ScriptProfileState {
  uint32_t current_player;
  uint8_t player_slots[SCRIPT_PROFILE_PLAYERS];
  uint32_t rider_word;
  uint32_t* slots;  // 10 blocks of 1008 words
};

struct ScriptChallengeGameOps {
  void* context;
  int (*game_view)(void* context, ScriptInstance* instance, ScriptGameView* out);
  int (*has_section)(void* context, ScriptInstance* instance, uint32_t section, int32_t* have);
  int (*tables)(void* context, ScriptInstance* instance, ScriptChallengeTables* out);
  int (*profile)(void* context, ScriptInstance* instance, ScriptProfileState** out);
  // The rider's reward reaction (HUD message 27 with the award, the score); 120 when the
  // player names no rider of the session.
  int (*rider_reward)(void* context, ScriptInstance* instance, uint32_t player, int32_t reward_class, int32_t award);
  // Game sound: cue a challenge's sound; wait for the completion sound (16 while it
  // plays); the hold and release flags; whether it holds this instance's challenge sound.
  int (*challenge_cue)(void* context, ScriptInstance* instance, int32_t id);
  int (*challenge_wait)(void* context, ScriptInstance* instance);
  int (*sound_flags)(void* context, ScriptInstance* instance, int32_t* hold, int32_t* release, int32_t* holds_ours);
  int (*sound_stop)(void* context, ScriptInstance* instance);
  int (*sound_object_stop)(void* context, ScriptInstance* instance);
  // The end sequence: may one begin (challenge sound active; counters taken: 132 at the
  // full mark; 16 while busy or the challenge flags are set); its sound steps 1..5 (UI
  // sound 14, the first rider's loop slots 0 and 1, the gameplay loop, music cue 39;
  // 16 until done); and the release of the sound state and the counters.
  int (*end_begin)(void* context, ScriptInstance* instance, int32_t* active);
  int (*end_step)(void* context, ScriptInstance* instance, uint32_t step);
  int (*end_release)(void* context, ScriptInstance* instance);
  int (*replay_restart)(void* context, ScriptInstance* instance, uint32_t riders);
  int (*replay_end_request)(void* context, ScriptInstance* instance);
  // 0 once the replay control reports ready, 16 before.
  int (*replay_ready)(void* context, ScriptInstance* instance);
};

const ScriptChallengeGameOps* script_challenge_game_unbuilt(void);
const ScriptChallengeGameOps* script_challenge_game_install(const ScriptChallengeGameOps* ops);
const ScriptChallengeGameOps* script_challenge_game(void);

int script_task_request_full(ScriptInstance* instance, uint32_t type, int32_t task_id, int32_t* out);
int script_challenge_start(ScriptInstance* instance, int32_t id, int32_t player);
int script_challenge_complete(ScriptInstance* instance, ScriptTask* task);
// The same operation, as the interpreter's resume of a waiting task calls it.
int script_challenge_complete_step(ScriptInstance* instance, ScriptTask* task);
int script_challenge_end(ScriptInstance* instance, int silent);
int script_challenge_end_release(ScriptInstance* instance);
int script_challenge_release(ScriptInstance* instance, StepResult* result);
int script_challenge_stop(ScriptInstance* instance, StepResult* result);
int script_challenge_table_get(ScriptInstance* instance, ScriptProfileState** profile, uint32_t** flags,
                               void** game_data);
int script_challenge_refresh_walk(ScriptInstance* instance, uint64_t* row_cursor, uint64_t* entry_cursor);
int script_deferred_request_serve(ScriptInstance* instance);
int script_deferred_request1_serve(ScriptInstance* instance);
// The challenge part of the instance's neighbour table, filled with the functions above.
void script_challenge_instance_ops_fill(ScriptInstanceNeighbourOps* ops);
// The interpreter's table entry for the resume of a waiting task, filled with the above.
void script_challenge_vm_ops_fill(ScriptVmNeighbourOps* ops);
