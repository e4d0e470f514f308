// Builders of the requests an executor's producer posts.
#pragma once

#include <string.h>

#include <initializer_list>

#include "enginehost/executor/request_executor.h"

// A request of the type for the core and target, with up to 16 argument words.
inline RequestDescriptor request(uint32_t type, uint64_t core = 0, uint64_t target = 0,
                                 std::initializer_list<uint32_t> args = {}) {
  RequestDescriptor d;
  memset(&d, 0, sizeof d);
  d.version = 1;
  d.kind = type;
  d.b = core;
  d.c = target;
  uint32_t a[16] = {};
  uint32_t i = 0;
  for (uint32_t v : args) {
    if (i < 16) a[i++] = v;
  }
  memcpy(d.parameters, a, sizeof a);
  return d;
}
