// The release identity built into a program, generated from the build's identity file.
// Only the programs' main functions read it and hand it down; tests link their own.
#pragma once

#include "host/media/release_identity.h"

// The table built into this program. Never null.
const ReleaseIdentity* release_identity_builtin(void);
