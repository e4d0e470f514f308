// The script host's side of its course binding: the main package's archive, the master
// scripts, the player slots, the script-visible object slots and the archive parts the
// course load opens and its retire closes. Engine thread (or the course load's worker job
// while the engine waits for it).
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct ScriptHost;
struct ScriptPackageQueue;

// Loads the main package into channel 0 (unless it is loading or loaded) and waits for it
// to open as an archive index. 1 done; 0 with *error (22 without a package queue, else the
// load's or the open's code).
int script_package_main_load_open(ScriptPackageQueue* queue, int32_t* error);
// Hands every member of the opened main package to its target (the host's chunks, the
// animation and sound banks of the host's leaf targets). 1 done; 0 with *error (120 while
// channel 0 has no index).
int script_package_main_open(ScriptHost* host, int32_t* error);
// The master scripts are the host's master table, which its open loaded: 1 when they are
// ready; 0 with *error 120 otherwise (22 for an unopened host).
int script_package_masters_load(ScriptHost* host, int32_t* error);
// Resumable close of one archive part (0 the main package, 1..9 the others): 0 with
// result->done and the part's two errors once it is free, 16 while it is not, 34 for a
// part beyond the ten.
int script_package_part_close(ScriptPackageQueue* queue, uint32_t part, StepResult* result);

// Resets and claims the host's player slots: 0; 103 while the host is flagged (its slots
// are claimed), 22 for an unopened host.
int script_host_players_claim(ScriptHost* host);
// Closes the player slots: 0 (also when none are claimed), 16 while one still runs.
int script_host_players_close(ScriptHost* host);
// Resumable release of one object slot's job: 0 with result->done once the slot holds no
// work (at once for a free slot), 16 while it still runs, 34 for a slot beyond the 16.
int script_object_slot_release(ScriptHost* host, uint32_t slot, StepResult* result);
// Non-zero while an object slot holds work (in use, or busy finishing it).
int script_object_slot_busy(const ScriptHost* host, uint32_t slot);

// The filter status of a player slot: 1 while the host's filter table or its package still
// loads, 2 once the table is loaded, 0 when no table was asked for. A failed load's latched
// code; 22 for a null argument, 34 for a slot beyond the four.
int script_host_filter_status(const ScriptHost* host, uint32_t slot, int32_t* out);
