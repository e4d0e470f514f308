// Prepared target requests: one rendering step on a render target (a loading draw, a
// viewport, a loading clear, a readback or colour transport, or one value) that the request
// executor asks for under a token. A request carries the target state it expects and is
// refused with a named predicate unless the target is exactly in that state. Prepare runs
// it; resolve collects the result (finishing a request whose wait timed out); lease and
// lease copy lend its readback; retire ends it.
//
// The executor's binding enters a target through render_target_request_attach before the
// first prepare and leaves through render_target_request_detach after the last retire.
// Session operations: owner thread, try-lock, core codes.
#pragma once

#include <stdint.h>

#include "vulkan/core/render_target.h"

// Records the binding in the target; refused while it records one, a token is held or the
// target has borrows.
int render_target_request_attach(RenderCore* core, RenderTarget* target, TargetRequestBinding* binding);
// Clears the binding; refused while a token is held or the target has borrows.
int render_target_request_detach(RenderCore* core, RenderTarget* target, TargetRequestBinding* binding);

int render_target_request_prepare(RenderCore* core, RenderTarget* target, TargetRequestBinding* binding,
                                  uint64_t token, const TargetRequest* request, TargetRequestResult* result_out);
int render_target_request_resolve(RenderCore* core, RenderTarget* target, TargetRequestBinding* binding,
                                  uint64_t token, TargetRequestResult* result_out);
int render_target_request_retire(RenderCore* core, RenderTarget* target, TargetRequestBinding* binding,
                                 uint64_t token);
int render_target_request_lease(RenderCore* core, RenderTarget* target, TargetRequestBinding* binding,
                                uint64_t token, TargetLease* out);
int render_target_request_lease_copy(RenderCore* core, RenderTarget* target, TargetRequestBinding* binding,
                                     uint64_t token, const TargetLease* lease, uint64_t offset, void* out,
                                     uint64_t length, uint64_t* length_out);

// 1 when equal; else 0 with the first differing field's name and both values.
int target_state_compare(const TargetState* actual, const TargetState* expected, const char** field,
                         uint64_t* actual_value, uint64_t* expected_value);
