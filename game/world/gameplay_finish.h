// The end of a race asked for from the course side (a course script's outcome): the
// gameplay's finish state with the outcome kind as its argument. Engine thread only.
#pragma once

#include <stdint.h>

struct GameplayContext;

enum : uint32_t { GAMEPLAY_FINISH_STATE = 5 };

// 22 for a missing context, module or host, or a negative kind; 1 off the module's owner
// thread; else the transition request's status (16 while another transition runs).
int gameplay_finish_request(GameplayContext* gameplay, int32_t kind);
