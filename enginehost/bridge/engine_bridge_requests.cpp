#include <string.h>

#include "enginehost/bridge/engine_bridge.h"
#include "enginehost/title/title_host.h"
#include "host/common/status.h"

namespace {

struct HostCall {
  EngineBridge** slot;
  uint32_t device_flag, first, last;
  EngineBridgeHostResult* result;
};

TitleStatus status_of(uint32_t code) {
  TitleStatus s;
  memset(&s, 0, sizeof(s));
  s.code = code;
  return s;
}

// The pump's side: the host operation's outcome goes to the result record; the request
// itself was served.
TitleStatus serve(TitleHost* title, TitleBridgeRequest* request) {
  HostCall* c = static_cast<HostCall*>(request->data);
  if (request->kind == ENGINE_BRIDGE_OPEN_INPUT) {
    engine_bridge_host_open_input(c->slot, title, c->device_flag, c->first, c->last, c->result);
  } else if (request->kind == ENGINE_BRIDGE_DESTROY) {
    engine_bridge_host_destroy(c->slot, title, c->result);
  } else {
    engine_bridge_host_close_input(c->slot, title, c->result);
  }
  return status_of(TITLE_OK);
}

TitleStatus request(int32_t kind, TitleHost* title, EngineBridge** slot, uint32_t device_flag, uint32_t first,
                    uint32_t last, EngineBridgeHostResult* result) {
  if (result != nullptr) memset(result, 0, sizeof(*result));
  if (title == nullptr || slot == nullptr || *slot == nullptr || result == nullptr) return status_of(TITLE_BAD_ARGUMENT);
  if (kind == ENGINE_BRIDGE_OPEN_INPUT && (first >= last || first == 0 || device_flag >= 2)) {
    return status_of(TITLE_BAD_ARGUMENT);
  }
  HostCall call = {slot, device_flag, first, last, result};
  TitleBridgeRequest r = {kind, serve, &call};
  return title_host_bridge_request(title, &r);
}

// ---- the bridge host's entries ---------------------------------------------------------------

int32_t n_create(void*, EngineBridge** slot, TitleHost* title, BridgeStatus* status) {
  BridgeCallResult out;
  int ok = engine_bridge_create(slot, title, &out);
  if (status) status->code = out.error;
  return ok;
}
int32_t n_start(void*, EngineBridge* bridge, TimerService* timers, uint32_t rate, int32_t* error) {
  BridgeCallResult out;
  int ok = engine_bridge_start_source(bridge, timers, static_cast<int32_t>(rate), &out);
  if (error) *error = out.error;
  return ok;
}
SourceWorker* n_worker(void*, EngineBridge* bridge) { return engine_bridge_source_worker(bridge); }
void n_attach(void*, EngineBridge* bridge, BridgeCallResult* r) { engine_bridge_attach_input(bridge, r); }
void n_open(void*, EngineBridge* bridge, BridgeCallResult* r) { engine_bridge_open_ports(bridge, r); }
void n_bind(void*, EngineBridge* bridge, SourceJob* job, BridgeCallResult* r) { engine_bridge_bind(bridge, job, r); }
void n_unbind(void*, EngineBridge* bridge, BridgeCallResult* r) { engine_bridge_unbind(bridge, r); }
void n_close(void*, EngineBridge* bridge, BridgeCallResult* r) { engine_bridge_close(bridge, r); }
int32_t n_stop(void*, EngineBridge* bridge, BridgeStatus* status, SourceWorkerErrors* errors) {
  BridgeCallResult out;
  int ok = engine_bridge_stop_source(bridge, &out, errors);
  if (status) status->code = out.error;
  return ok;
}
BridgeTitleStatus n_request(void*, TitleHost* title, int32_t kind, EngineBridge** slot, int32_t focused,
                            int32_t first, int32_t second, int32_t* done) {
  if (done) *done = 0;
  EngineBridgeHostResult result;
  TitleStatus s;
  if (kind == ENGINE_BRIDGE_DESTROY) {
    s = engine_bridge_request_destroy(title, slot, &result);
  } else if (kind == ENGINE_BRIDGE_CLOSE_INPUT) {
    s = engine_bridge_request_close(title, slot, &result);
  } else if (kind == ENGINE_BRIDGE_OPEN_INPUT && focused >= 0 && first >= 0 && second >= 0) {
    s = engine_bridge_request_open(title, slot, static_cast<uint32_t>(focused), static_cast<uint32_t>(first),
                                   static_cast<uint32_t>(second), &result);
  } else {
    return BridgeTitleStatus{TITLE_BAD_ARGUMENT, ZARN_EINVAL};
  }
  if (s.code != TITLE_OK) return BridgeTitleStatus{static_cast<int32_t>(s.code), s.native};
  // Served: a refusal of the host side is a failure of the request with its code.
  if (!result.done) return BridgeTitleStatus{TITLE_SYSTEM, result.error != 0 ? result.error : ZARN_EIO};
  if (done) *done = 1;
  return BridgeTitleStatus{TITLE_OK, 0};
}

}  // namespace

TitleStatus engine_bridge_request_open(TitleHost* title, EngineBridge** slot, uint32_t device_flag, uint32_t first,
                                       uint32_t last, EngineBridgeHostResult* result) {
  return request(ENGINE_BRIDGE_OPEN_INPUT, title, slot, device_flag, first, last, result);
}

TitleStatus engine_bridge_request_destroy(TitleHost* title, EngineBridge** slot, EngineBridgeHostResult* result) {
  return request(ENGINE_BRIDGE_DESTROY, title, slot, 0, 0, 0, result);
}

TitleStatus engine_bridge_request_close(TitleHost* title, EngineBridge** slot, EngineBridgeHostResult* result) {
  return request(ENGINE_BRIDGE_CLOSE_INPUT, title, slot, 0, 0, 0, result);
}

void engine_bridge_neighbours_fill(EngineBridgeNeighbours* t) {
  if (t == nullptr) return;
  t->bridge_create = n_create;
  t->bridge_start_tick_source = n_start;
  t->bridge_source_worker = n_worker;
  t->bridge_attach_input = n_attach;
  t->bridge_open_frames = n_open;
  t->bridge_bind_frames = n_bind;
  t->bridge_unbind_frames = n_unbind;
  t->bridge_close_input = n_close;
  t->bridge_stop_tick_source = n_stop;
  t->title_bridge_request = n_request;
}

const EngineBridgeNeighbours* engine_bridge_neighbours_built(void) {
  static const EngineBridgeNeighbours table = [] {
    EngineBridgeNeighbours t = *engine_bridge_neighbours_unbuilt();
    engine_bridge_neighbours_fill(&t);
    return t;
  }();
  return &table;
}
