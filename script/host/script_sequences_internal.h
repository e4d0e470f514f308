// What the sequence files share.
#pragma once

#include "script/host/script_host.h"
#include "script/host/script_sequences.h"

// The frame context a sequence lends from the gameplay context: its race session, game
// data state and record, the game module's random source and sound system.
ScriptFrameContext script_sequence_frame(GameplayContext* gameplay);
