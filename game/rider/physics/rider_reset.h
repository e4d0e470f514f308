// The reset entry that takes a rider out of play: it goes held (mode 3) in the respawn
// submode (9), whose control brings it back onto its course path. The reset sound and the
// replay input hold are reached through RiderResetOps, whose unbuilt entries answer 129.
// Engine thread only, inside the rider's control.
#pragma once

#include <stdint.h>

struct Rider;
struct RiderControl;
struct RiderControlContext;

// The rider's sticky placement error, else its input error (0 when neither is set).
int rider_sticky_error(const Rider* r);
// Keeps a failure rc as the rider's input error unless one is already kept; answers rc.
int rider_error_keep(Rider* r, int rc);

struct RiderResetOps {
  void* context;
  // The rider's sound system plays the reset sound.
  int (*sound_on_reset)(void* context, void* sound_system, RiderControl* c, const RiderControlContext* ctx);
  // Forgets the replay input hold of the local rider in this selection slot.
  int (*replay_hold_clear)(void* context, void* replay_manager, void* session, int32_t selection);
};
const RiderResetOps* rider_reset_ops_unbuilt(void);
const RiderResetOps* rider_reset_ops_install(const RiderResetOps* ops);

// *taken = 0, then: 22 for null arguments; the rider's sticky placement error, then its
// input error. Nothing when reset is not pressed and cause is 0. Otherwise "Wrong Way!" for
// cause 1 or 4, reset_cause = (cause != 0), submode 9, mode 3, the reset sound and the
// replay hold cleared (120 without replay manager or session); *taken = 1 on success. A
// failure is kept as the rider's input error.
int rider_reset_begin(RiderControl* c, const RiderControlContext* ctx, int pressed, int32_t cause, int* taken);
// The pause menu's reset: 22 unless the rider is usable and active; the sticky errors;
// reset_cause 1, submode 9, mode 3 and the placement word 0.
int rider_reset_from_menu(RiderControl* c, const RiderControlContext* ctx);
