// The actor entries of the game loop's neighbour tables.
#pragma once

#include "game/loop/game_neighbours.h"

const GameActorsOps* game_actors_ops(void);
