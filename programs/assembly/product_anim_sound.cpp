// The rider animation update's sound side: the drive of the rider's frame step carries the
// rider as its sound, whose sound request's status holds the update back while it is not
// idle. The clip events' cues have no game audio owner yet and stay the stand-in's.
#include "game/rider/anim/anim_player.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/roster/rider_roster.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

int32_t request_status(void* sound) { return rider_sound_request_status(static_cast<Rider*>(sound)); }

AnimSoundOps make_ops() {
  AnimSoundOps ops = *anim_sound_ops_unbuilt();
  ops.request_status = request_status;
  return ops;
}

const AnimSoundOps kAnimSound = make_ops();

}  // namespace

const AnimSoundOps* product_anim_sound_ops(void) { return &kAnimSound; }
