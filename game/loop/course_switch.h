// Switching the running gameplay to another course without leaving the module: the
// switch that course streaming asks for (state 11), the course phase hand-over and its
// entry (state 10), the state-11 frame that waits for the new course's sections and
// places the listener, and the teardown of a switch.
//
// Every call is resumable: a call that is not finished answers 0 and the caller calls
// again; a refused call keeps its phase. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct GameplayContext;

enum : uint32_t {
  COURSE_SWITCH_LAST_COURSE = 22,
};

// course_id 0..22 (22 above).
int gameplay_course_switch(GameplayContext* ctx, int32_t course_id);
// The switch's entry into state 11, run by the switch itself; *done once it has finished.
int gameplay_course_switch_entry(GameplayContext* ctx, int32_t* done);

int gameplay_course_phase_request(GameplayContext* ctx);
int gameplay_course_phase_ready(GameplayContext* ctx, int32_t* out);
// flag must be 0 (129).
int gameplay_course_phase_transition_request(GameplayContext* ctx, uint32_t flag);
int gameplay_course_phase_accept(GameplayContext* ctx);
int gameplay_course_phase_entry(GameplayContext* ctx);
int gameplay_state11_frame(GameplayContext* ctx);
int gameplay_course_switch_teardown(GameplayContext* ctx, StepResult* out);

// 1 when the transport in state 14 may hand over to a course switch.
int gameplay_transport_switch_allowed(const GameplayContext* ctx);
