/*
 * Turns a script's fade description into a running screen fade. The start checks the description
 * and the free overlays, makes two matching overlays, hands them to the fade process with the
 * frame counts turned into seconds, and notes in the host slot how long the screen stays covered.
 * If the fade cannot start, the overlays are taken out again.
 */
#include "script/host/script_host_fades.h"

#include "gfx/renderer/screen_fade_process.h"
#include "gfx/renderer/screen_fades.h"
#include "host/common/status.h"
#include "script/host/script_host.h"

namespace {

enum : uint32_t { FADE_KIND_OVERLAYS = 2, FADE_KIND_LAST = 6, FADE_KIND_NONE_ON_ENTRY = 7, FADE_VARIANT_LAST = 1 };

}  // namespace

// The factor is one sixtieth of a second per frame, so 30 frames give 0.5 seconds.
float script_frames_to_seconds(int32_t frames) { return (float)frames * 0.016666668f; }

OverlaySlot* script_host_fade_overlay_make(ScreenFadeProcess* fade, GameRandom* random, uint32_t kind,
                                           uint32_t variant) {
  if (!fade || !fade->overlays || variant > FADE_VARIANT_LAST) return nullptr;
  const float colour[2][4] = {{1.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};
  const float* c = colour[variant];
  OverlaySlots* slots = fade->overlays;
  switch (kind) {
    case 1: return screen_fade_overlay_add(slots, c);
    case 2: return overlay_slot_add_wipe(slots, c, -1.0f, 0.0f);
    case 3: return overlay_slot_add_wipe(slots, c, 1.0f, 0.0f);
    case 4: return overlay_slot_add_wipe(slots, c, 0.0f, -1.0f);
    case 5: return overlay_slot_add_wipe(slots, c, 0.0f, 1.0f);
    case 6: return random ? overlay_slot_add_point(slots, c, random) : nullptr;
    default: return nullptr;
  }
}

int script_host_fade_start(ScriptHost* h, uint32_t slot, ScreenFadeProcess* fade, GameRandom* random,
                           const ScriptFadeSpec* d, int32_t use_in_and_hold, int32_t entry, float* in_seconds,
                           int32_t* started) {
  if (in_seconds) *in_seconds = 0.0f;
  if (started) *started = 0;
  if (!h || !d || !in_seconds || !started || slot >= SCRIPT_HOST_SLOTS) return ZARN_EINVAL;
  if (!h->gameplay || !fade || !fade->overlays || !random) return ZARN_ENODATA;
  // A fade still active is updated once before the new one is set up, and a failure of that update
  // ends the start.
  if (fade->active) {
    int rc = screen_fade_update(fade);
    if (rc) return rc;
  }
  int32_t in = use_in_and_hold ? d->in_frames : 0;
  int32_t hold = use_in_and_hold ? d->hold_frames : 0;
  int32_t out = d->out_frames;
  ScriptHostSlot& s = h->slots.slots[slot];
  // Cleared ahead of the early returns, so an entry without a fade does not keep the countdown of
  // an earlier command.
  if (entry) s.fade_hold_countdown = 0;
  // Tested before the kind, so a description without frames answers 0 even when its kind is 0.
  if (in + hold + out <= 0) return 0;
  // Kind 7 is accepted only here, on entry without fade-in frames. In other cases with frames it
  // fails the range check below.
  if (entry && d->kind == FADE_KIND_NONE_ON_ENTRY && in == 0) return 0;
  if (d->kind == 0 || d->kind > FADE_KIND_LAST || d->variant > FADE_VARIANT_LAST) return ZARN_ENOTSUP;
  if (overlay_slots_free(fade->overlays) < 2) return ZARN_ENOTSUP;
  OverlaySlot* a = script_host_fade_overlay_make(fade, random, d->kind, d->variant);
  OverlaySlot* b = script_host_fade_overlay_make(fade, random, d->kind, d->variant);
  int rc = a && b ? screen_fade_start(fade, FADE_KIND_OVERLAYS, a, b, script_frames_to_seconds(in),
                                      script_frames_to_seconds(hold), script_frames_to_seconds(out), nullptr)
                  : ZARN_EIO;
  // Either overlay may have been made before the failure; each one left behind would use up an
  // overlay slot.
  if (rc) {
    if (a) screen_fade_overlay_remove(fade->overlays, &a);
    if (b) screen_fade_overlay_remove(fade->overlays, &b);
    return rc;
  }
  // Fade-out frames are not counted: 30 in, 15 hold and 30 out give a countdown of 45 and
  // *in_seconds of 0.5.
  s.fade_hold_countdown = in + hold;
  *in_seconds = script_frames_to_seconds(in);
  *started = 1;
  return 0;
}
