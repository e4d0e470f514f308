// What a race shows of a script presentation: the presentation state the gameplay reads
// (on or off, and the mode name a presentation asks for) and the view anchors the race's
// cameras follow while a script view group runs. Engine thread only.
#pragma once

#include <stdint.h>

enum : uint32_t {
  PRESENTATION_MODE_BYTES = 16,
  RACE_VIEW_ANCHORS = 6,
};

struct PresentationState {
  uint8_t on;
  uint32_t active;  // the same switch as a 32-bit flag
  uint8_t has_mode;
  char mode[PRESENTATION_MODE_BYTES];  // zero past the name
};

// Stores on (any non-zero is 1); 22 without a record.
int presentation_state_active_set(PresentationState* state, int32_t on);
// Stores whether a name is given and its first 16 bytes with the rest zero (null: none).
int presentation_state_mode_set(PresentationState* state, const char* mode);

// The anchors are held by address: the race reads them live while they are in the list.
struct RaceViewAnchorList {
  const float* anchors[RACE_VIEW_ANCHORS];
  uint32_t count;
  uint32_t busy;  // set while the race walks the list
};

// 22 for a missing argument or an anchor held already, 28 when six are held, 16 while busy.
int race_view_anchor_add(RaceViewAnchorList* list, const float anchor[4]);
// 22 for a missing argument or an anchor not held, 16 while busy.
int race_view_anchor_remove(RaceViewAnchorList* list, const float anchor[4]);
