// The script host's entries in the tables through which the files, the game module, the
// race flow and the gameplay tick reach it. The program fills them at start-up.
#pragma once

#include "files/boot/boot_neighbours.h"
#include "files/leaf_targets.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/course_phase_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/loop/transport_ops.h"
#include "script/host/script_host.h"
#include "game/loop/state_entry_neighbours.h"

struct AsyncReadQueue;
struct ScriptPackageQueue;

// The leaf table of the package loader: the host's targets record and readiness; chunk
// registration stays with the stand-ins until the host registers compiled chunks.
const ScriptLeafOps* script_host_leaf_ops(void);
// The boot service's script host entries: init, bind (which installs the handler set the
// boot made for the host), busy, release of the master data (the handler groups leave the
// registry first), clearing of the pending links, close; the handler set's init, busy and
// uninstall; the registry's get and remove.
void script_host_fill_boot_neighbours(BootNeighbours* table);
void script_host_fill_game_script(GameScriptOps* table);
// host_words, host_borrow_add, slot_run, slot_continue, results_query, command_ring_empty,
// command_start, hold_set, release_resources.
void script_host_fill_race_flow(RaceFlowOps* table);
// script_borrow, script_return, script_host_run (the host update with the gameplay
// context's frame), script_player_status.
void script_host_fill_gameplay(GameplayNeighbourOps* table);
// host_state, player_resume, queued_command, player_step_start, player_release,
// slot_run_self, queue_end_commands (the finish pushes of slot 0).
void script_host_fill_state_entry(StateEntryOps* table);
// queue_end_commands: the event sequence pushes of slot 0 for one or two players.
void script_host_fill_course_phase(CoursePhaseNeighbours* table);
// end_commands_queue: the finish pushes of slot 0 on the game module's host.
void script_host_fill_travel(TravelOps* table);
// The frame context a game-flow step lends the host: its session, game data and sound, and
// the game module's random source.
ScriptFrameContext script_host_flow_frame(ScriptHost* host, const RaceFlowHostStep* step);

// Gives the host its package loader over the boot service's read queue, and the links it
// publishes loaded packages with: the animation and sound bank records and the
// current-channel word (10, none, between publications) of the leaf targets the read queue
// set. The boot's bind does this for the host its service holds. 22 for a missing argument
// or before the targets are set, 103 when the host has a loader.
int script_host_loader_link(ScriptHost* host, ScriptPackageQueue* loader, AsyncReadQueue* reads);

// The borrow count: +1 or -1; 132 at the full mark, 22 below zero or for another delta.
int script_host_borrow_add(ScriptHost* host, int32_t delta);
