// The replay playback token: a replay operation that takes over the gameplay (a restore, a
// playback, a rebuild) holds it, and holding it makes the operation the exclusive owner of
// the Source service's NativeActor, so the Source worker's calls into the gameplay run only
// as part of that operation. The lighter operation admission admits one replay operation
// node of type 1..3 for one call frame. Engine thread only, but for the posted calls of
// replay_playback_token_call.
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "host/runtime/native_actor.h"

struct GameplayContext;
struct SnapshotStream;

enum : int32_t {
  REPLAY_TOKEN_PLAIN = 0,
  REPLAY_TOKEN_REBUILD = 1,  // a replay session's while a replay state is live
};

// Called when the gameplay is stopped while the operation is in flight.
typedef int (*ReplayTokenCancelFn)(void* context, StepResult* out);

struct ReplayPlaybackToken {
  GameplayContext* gameplay;
  NativeActor* actor;  // the Source service's
  void* owner;         // the opener's context
  ReplayTokenCancelFn cancel;
  void* cancel_context;
  void* session;               // the replay session playing through the token
  SnapshotStream* stream;      // and its playback stream
  uint32_t uses;               // restores running under the token
  uint32_t cancelling;
  int32_t kind;
  void* job;  // the state restore job running under the token, or null
};

enum : uint32_t { REPLAY_OPERATION_TYPES = 3 };

// 22 for a record that is not zero, an unready gameplay or no owner; 16 while the gameplay
// cannot be taken over or already has a token; 120 without the Source actor (with its one
// line); 1 off its owner thread; the actor's errors. Kind 1 is stricter.
int replay_playback_token_open(ReplayPlaybackToken* token, GameplayContext* gameplay, void* owner);
int replay_playback_token_open_rebuild(ReplayPlaybackToken* token, GameplayContext* gameplay, void* owner);
// 22 unless the gameplay's current token; 16 while restores run under it or it is linked.
int replay_playback_token_close(ReplayPlaybackToken* token);
int replay_playback_token_set_cancel(ReplayPlaybackToken* token, ReplayTokenCancelFn cancel, void* context);
int replay_playback_token_run_cancel(ReplayPlaybackToken* token, StepResult* out);
// Runs fn as the token's identity through the actor: 1 when it ran, else 0 with *error (22
// for a record that is not the gameplay's current token).
int replay_playback_token_call(ReplayPlaybackToken* token, NativeActorFn fn, void* argument, int* error);
// A token is registered and held, and its region is held by a frame of the current stack.
bool replay_is_playing(const GameplayContext* gameplay);

// 16 when the held token is not confirmed by the actor; 127 when a restore is pending and
// no token is held.
int gameplay_replay_admission_check(const GameplayContext* gameplay);
int gameplay_replay_admission_begin(GameplayContext* gameplay, const void* node, uint32_t type);
int gameplay_replay_admission_end(GameplayContext* gameplay, const void* node);
// The node that stands for a replay operation of a type in the gameplay's own admission
// entries (the gameplay loop names an operation by its type alone).
const void* gameplay_replay_operation_node(const GameplayContext* gameplay, uint32_t type);

struct GameplayNeighbourOps;
struct GameplayModuleNeighbours;
// The gameplay's replay admission entries (the loop's operations of types 1 and 3) and the
// gameplay module's per-frame admission check.
void replay_token_fill_gameplay(GameplayNeighbourOps* table);
void replay_token_fill_module(GameplayModuleNeighbours* table);
