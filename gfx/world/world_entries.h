// The entries through which the actors and the game module reach the world octree and the
// light table. The actors' octree word is a WorldOctree; an entry of list 0 is a
// WorldObject (its link is its next and previous words), any other entry starts with its
// link. The light word is a WorldLightTable, the game module's light table a WorldLights.
#pragma once

struct ActorNeighbourOps;
struct GameGraphicsOps;

// Fill the octree and light entries; the other entries are left as they are.
void gfx_world_fill_actor_neighbours(ActorNeighbourOps* table);
void gfx_world_fill_game_graphics(GameGraphicsOps* table);
