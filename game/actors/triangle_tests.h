// The query records of the world's collision tests as the actors see them: a query with
// its shape and its list of hits, and a triangle list an actor hands over to be tested.
// The tests themselves belong to the course world; the actors reach them through
// actor_neighbours().
#pragma once

#include "game/world/types/collision_types.h"
