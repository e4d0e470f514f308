// The hand-stepped clock moved to the shared test support.
#pragma once

#include "tests/support/manual_clock.h"
