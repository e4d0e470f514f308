// The grid binding: while the bucket block of an actor grid is being written, the registry
// is bound to the one stream that receives it, so that the class writers that refuse to
// save during replay stepping accept that stream and no other. Engine thread only.
#pragma once

#include <stdint.h>

struct ActorRegistry;
struct SnapshotStream;

// 22 for a missing registry or stream; 16 while a binding exists.
int replay_grid_bind(ActorRegistry* registry, SnapshotStream* stream, void* world, uint64_t step);
// Clears the binding of that registry and stream; anything else is left.
void replay_grid_unbind(ActorRegistry* registry, SnapshotStream* stream);
// True exactly while the registry is bound with a world to this stream.
bool replay_grid_accepts_stream(const ActorRegistry* registry, const SnapshotStream* stream);
// The controllers' view: every stream passes unless a binding holds another one.
bool replay_grid_stream_accepted(void* context, void* stream);
// True while any binding stands.
bool replay_grid_bound(void);
