// The script instance's side of the actors' script seams: the instance borrow and the
// object handlers 3, 4 and 5 that scripted actors, controllers and props call through
// their tables. The fill calls set only these entries; the install calls put a table in
// force. Engine thread only.
#pragma once

#include "game/actors/controller_neighbours.h"
#include "game/actors/prop_actor.h"
#include "game/actors/script_actor_neighbours.h"

// script_borrow, script_return, handler3 and handler4.
void script_actor_seams_fill(ScriptActorNeighbourOps* ops);
// script_handler4.
void script_controller_seam_fill(ControllerNeighbourOps* ops);
// handler5.
void script_prop_seam_fill(PropScriptOps* ops);
