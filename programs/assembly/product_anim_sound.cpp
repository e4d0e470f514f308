// The rider animation update's sound side: the drive of the rider's frame step carries the
// rider as its sound, whose sound request's status holds the update back while it is not
// idle, and the newly fired clip events' words go to the rider's animation sound cues.
#include "audio/game/rider/rider_anim_cues.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/roster/rider_roster.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

int32_t request_status(void* sound) { return rider_sound_request_status(static_cast<Rider*>(sound)); }

// The track form clears the crossed bit of each sound word it takes, so that a looping
// clip's sound events sound again on the next round; the words alone without the track.
int32_t cues_from_events(void* sound, AnimBankSlots* banks, AnimNode* track, const int16_t* codes, uint32_t count) {
  Rider* rider = static_cast<Rider*>(sound);
  return banks && track ? rider_anim_sound_cues(banks, track, rider) : rider_anim_sound_codes(rider, codes, count);
}

AnimSoundOps make_ops() {
  AnimSoundOps ops = *anim_sound_ops_unbuilt();
  ops.request_status = request_status;
  ops.cues_from_events = cues_from_events;
  return ops;
}

const AnimSoundOps kAnimSound = make_ops();

}  // namespace

const AnimSoundOps* product_anim_sound_ops(void) { return &kAnimSound; }
