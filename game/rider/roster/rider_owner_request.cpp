// The borrows that must be taken on the draw context's owner thread: the sound system's
// gameplay requests, the scope's script binding and an input port.
#include "game/rider/input/input_map_set.h"
#include "game/rider/roster/rider_roster.h"
#include "host/common/status.h"

namespace {

// Carries out one borrow on the draw context's owner thread and hands its result back to the
// caller. rider_owner_request checks the request and the services, then passes it to run_on_owner,
// which runs request_run there; that function makes the borrow and writes its code into the
// request. The caller reads the code as soon as run_on_owner returns, so a request on its stack is
// enough.
void request_run(void* data) {
  RiderOwnerRequest* q = static_cast<RiderOwnerRequest*>(data);
  Rider* r = q->rider;
  const RiderRosterOps* ops = rider_roster_ops();
  int rc = ZARN_EINVAL;
  switch (q->kind) {
    case RIDER_OWNER_SOUND_REQUESTS:
      rc = ops->sound_requests_borrow(ops->context, r->embedded.params.sound_system, r);
      if (rc == 0) r->life.holds_sound_requests = 1;
      break;
    case RIDER_OWNER_SCOPE_BIND:
      rc = ops->scope_bind(ops->context, r, q->arg);
      break;
    case RIDER_OWNER_INPUT_PORT:
      rc = input_map_set_acquire_rider_port(static_cast<InputMapSet*>(q->arg), q->pad, q->scheme,
                                            reinterpret_cast<InputPortBinding**>(q->out));
      // Teardown tests this pointer to decide whether a port has to be released.
      if (rc == 0) r->load.input_map_set = q->arg;
      break;
    default:
      break;
  }
  q->result = rc;
}

}  // namespace

int rider_owner_request(Rider* r, RiderOwnerRequest* q) {
  if (!q || rider_check_self(r) != 0 || q->rider != r || q->kind > RIDER_OWNER_INPUT_PORT) return ZARN_EINVAL;
  if (q->kind == RIDER_OWNER_INPUT_PORT && (!q->arg || !q->out)) return ZARN_EINVAL;
  GameplayContext* g = r->embedded.params.gameplay;
  if (!g) return ZARN_ENODATA;
  const RiderRosterOps* ops = rider_roster_ops();
  RiderRosterServices sv = {};
  int rc = ops->services(ops->context, g, &sv);
  if (rc != 0) return rc;
  if (!sv.world_holder || !sv.render_settings || !sv.draw_context) return ZARN_ENODATA;
  // Preset to a failure, so a request whose function did not write a result can't read as success.
  q->result = ZARN_EIO;
  int32_t status = 0;
  if (ops->run_on_owner(ops->context, sv.draw_context, request_run, q, &status) != 1)
    return status != 0 ? status : ZARN_EIO;
  return q->result;
}
