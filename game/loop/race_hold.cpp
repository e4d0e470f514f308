// The race hold a module restore takes and gives back around a recorded race state.
#include <string.h>

#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

bool packet_bound(const GameplayContext* g) {
  return g->snapshot_words.session_packet || g->snapshot_words.world_packet;
}

}  // namespace

// Holds do not nest: a second begin answers ZARN_EBUSY. The hold's words are set only after the
// host borrow succeeds, so a failed borrow leaves held at 0.
int gameplay_race_hold_begin(GameplayContext* g) {
  if (!g) return ZARN_EINVAL;
  GameplayRaceHold& h = g->snapshot_words.race_hold;
  if (packet_bound(g) || h.held || g->snapshot_words.sub_operation) return ZARN_EBUSY;
  int rc = gameplay_host_borrow(g, &h.host, ZARN_ENODATA, true);
  if (rc != 0) return rc;
  h.held = 1;
  h.sub_state = 5;
  h.borrow = 1;
  h.taken = 1;
  h.error = 0;
  return 0;
}

int gameplay_race_hold_release(GameplayContext* g) {
  if (!g) return ZARN_EINVAL;
  GameplayRaceHold& h = g->snapshot_words.race_hold;
  if (!h.held) return ZARN_EINVAL;
  if (packet_bound(g) || g->snapshot_words.sub_operation) return ZARN_EBUSY;
  if (h.host) {
    int rc = gameplay_host_return(g, &h.host);
    if (rc != 0) return rc;
    // A return that succeeds but leaves the host pointer set is unfinished. The hold stays as it
    // is and the caller releases again; the wipe below makes any further release answer
    // ZARN_EINVAL.
    if (h.host) return ZARN_EBUSY;
  }
  memset(&h, 0, sizeof h);
  return 0;
}
