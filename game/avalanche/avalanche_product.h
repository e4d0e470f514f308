// The avalanche's entries of the tables below it (the game module's avalanche record, the
// controllers' chunk reads) and the product's avalanche neighbours over their stand-ins:
// the gameplay context's world borrow and the actors' checked retire are real. World
// property kind 22 of the course world, over the world's avalanche system.
#pragma once

struct GameWorldOps;
struct ControllerNeighbourOps;
struct AvalancheNeighbourOps;
struct WorldAvalancheOps;

void avalanche_fill_game_world(GameWorldOps* ops);
void avalanche_fill_controller(ControllerNeighbourOps* ops);
void avalanche_fill_neighbours(AvalancheNeighbourOps* ops);
void avalanche_fill_world(WorldAvalancheOps* ops);
