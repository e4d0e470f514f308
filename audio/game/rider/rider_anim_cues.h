// The sound cues a rider's animation raises. A clip event word with bit 15 set is a sound
// event whose low 15 bits name it; ids 80, 81 and 82 play a one-shot through the rider's
// own sound request, for local players only. Engine thread. Every failure is also kept as
// the request's error when it has none, so that the request's status holds the animation
// back and its finish reports it.
#pragma once

#include <stdint.h>

struct AnimBankSlots;
struct AnimNode;
struct Rider;

enum : uint32_t {
  RIDER_ANIM_SOUND_BIT = 0x8000,
  RIDER_ANIM_EVENTS = 64,  // only the first 64 events of a clip have mask bits
};

// Walks the events the track crossed this step (bit i set in both its crossed mask `fired`
// and its this-step mask `fired_frame`): a sound word clears its crossed bit, so that the
// event sounds again when the clip comes round; other words keep theirs. The bank set is
// locked only around the reads of the clip and its events. 22 null arguments, a missing
// set, a clip whose events lie past its bank's or a clip that vanished between the reads;
// 120 no sound request, or a track naming no bank or clip; 22 when the rider's links do not
// name its own request; else the first start's error, which ends the walk.
int rider_anim_sound_cues(AnimBankSlots* set, AnimNode* track, Rider* rider);

// The same cues for event words the animation update picked itself: words without bit 15
// and other ids are skipped. 22 for null words with a count; else as above.
int rider_anim_sound_codes(Rider* rider, const int16_t* codes, uint32_t count);
