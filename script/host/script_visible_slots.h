// The script-visible slots: the 16 places where commands play script masters. A slot
// waits for its master's package when the master is not loaded, then binds one of the
// host's ten object nodes, which plays the master's timeline: one element per group,
// chosen for the characters in the race, each element's track set offered as a request to
// the registry's handler members and stepped one frame per update. The presentation
// starts, holds, resumes and releases the slots. Engine thread only; the busy and closing
// flags guard re-entry from member operations.
//
// Calls answer 1 done, 0 refused with the error in *status, unless they give a status.
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "script/host/script_host.h"

// The cast-record pool of the gameplay module's resource set-up: ten records on a free
// list. 1 made (or already there); 0 with *status 12.
int script_host_casts_create(ScriptHost* host, int32_t* status);
// 16 while a slot holds a record; else frees the pool.
int script_host_casts_free(ScriptHost* host);

// Takes a cast record and the first free slot and starts master there: bound to a node
// at once (state 2) when the master is loaded, else loading (state 1) while the loader
// brings its package. *slot (which must be -1) names the slot taken, also when the start
// failed after taking it (its sticky error then says why; release it).
int script_visible_start(ScriptHost* host, const RaceSession* session, uint32_t master, const int32_t cast[3],
                         int32_t* slot, int32_t* status);
// Finishes a loading slot once its master is loaded and its package channel idle. 1 done
// or still loading (*ready 1 once the slot is ready).
int script_visible_refresh(ScriptHost* host, uint32_t slot, int32_t* ready, int32_t* status);
int script_visible_play(ScriptHost* host, uint32_t slot, int32_t playback, int32_t loop, int32_t* status);
int script_visible_hold(ScriptHost* host, uint32_t slot, int32_t* status);
int script_visible_resume(ScriptHost* host, uint32_t slot, int32_t* status);
// Resumable: closes the slot's node and gives its master use and cast record back; the
// errors are reported once and latched into the host.
int script_visible_release(ScriptHost* host, uint32_t slot, StepResult* result);
// Validates and steps every active node, then refreshes the loading slots.
int script_visible_frame(ScriptHost* host, ScriptFrameContext* frame, int32_t* status);
int script_visible_frame_current(ScriptHost* host, int32_t* status);
// Validates and steps the node of a slot in state 3 or 4 once; *restarted 1 then.
int script_visible_restart(ScriptHost* host, uint32_t slot, int32_t* restarted, int32_t* status);

int script_node_create(ScriptHost* host, ScriptMasterObject* master, ScriptObjectNode** node, int32_t* status);
// Resumable; result.done with the node's errors once it is back on the free list.
int script_node_close(ScriptHost* host, ScriptObjectNode* node, StepResult* result);
// 0, 22 when either side is already linked, 16 while the node is busy or the slot closing.
int script_node_link(ScriptVisibleSlot* slot, ScriptObjectNode* node);
int script_node_item_bind(ScriptHost* host, ScriptObjectNode* node, uint32_t item, uint32_t element,
                          int32_t* status);
int script_node_choose_elements(ScriptObjectNode* node, ScriptFrameContext* frame, int32_t* status);
int script_node_validate(ScriptHost* host, ScriptObjectNode* node, ScriptFrameContext* frame, int32_t* status);
int script_node_step(ScriptHost* host, ScriptObjectNode* node, ScriptFrameContext* frame, int32_t* status);
// Steps every item's track set to the end of [from, to] with step.
int script_node_deliver(ScriptObjectNode* node, float from, float to, float step, int32_t* status);
