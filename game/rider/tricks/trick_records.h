// The trick records the rider control code makes beside the scored events: an uber grind's
// start and the commit of everything still pending when a run stops.
#pragma once

#include <stdint.h>

struct TrickContext;
struct TrickFeedback;

// An uber grind on a rail of contact kind `kind` (at the grind table's `level`) starts: it
// counts as a rail trick in progress and holds the combo open. It scores nothing itself.
int trick_uber_grind_begin(TrickFeedback* tf, int32_t level, int32_t kind);

// The pending trick lands where it stands (nothing when it has no points) and a running
// combo is banked: every pending trick ends up in the totals. 22 for null arguments.
int trick_commit_all(TrickFeedback* tf, const TrickContext* ctx);
