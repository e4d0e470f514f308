#include "programs/identity/release_identity_table.h"

// ZARN_RELEASE_IDENTITY_INITIALIZER is generated from the identity file of the build.
#if defined(ZARN_HAVE_RELEASE_IDENTITY)
#include "release_identity_values.h"
static const ReleaseIdentity kBuiltinIdentity = ZARN_RELEASE_IDENTITY_INITIALIZER;
#else
static const ReleaseIdentity kBuiltinIdentity = {0, 0, {0}, {0}, {0}, {0}};
#endif

const ReleaseIdentity* release_identity_builtin(void) { return &kBuiltinIdentity; }
