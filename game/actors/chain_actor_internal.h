// Chain internals shared by the chain actor and its replay record.
#pragma once

#include "game/actors/chain_actor.h"

// What a restore registers a chain under: its bucket, its recorded id and the object's
// state word from the record.
struct ChainIdentity {
  uint32_t bucket;
  uint32_t id;
  uint32_t state;
};

// Allocates, borrows the object, registers (by identity when given, else with a new id in
// bucket 1) and binds the chain; undoes itself on failure.
int chain_create(ChainActor** out, const ActorScriptContext* context, WorldObject* object, uint32_t variant,
                 const ChainIdentity* identity);
// Room for count nodes and their impulses (132 above the node limit).
int chain_nodes_alloc(ChainActor* chain, uint64_t count);
// Retains the node objects of an anchored chain, computes the curves and the box and puts
// the chain in the octree.
int chain_build(ChainActor* chain);
// Keeps the first error of the chain (and of its actor); returns rc.
int chain_latch(ChainActor* chain, int rc);
