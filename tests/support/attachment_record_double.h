// The replays' attachment block built from the attachments' own record routines, for the
// tests and the record fuzz target: the 52-byte header (flags, controller code, impulse
// byte, particle and spline counts, particle kinds), then the controller, UV scroll,
// texture animation, impulse, particles in list order and carried splines. A failure
// prints one REPLAY_ATTACHMENT_FAILURE line naming its stage. Installed while it lives.
#pragma once

#include <stdint.h>

#include "game/actors/attachment_records.h"

struct AttachmentRecordDouble {
  AttachmentRecordOps ops;
  const AttachmentRecordOps* before = nullptr;
  void* effects = nullptr;  // what restored emitters spawn into
  uint32_t writes = 0, begins = 0, finishes = 0;
  AttachmentRecordDouble();
  ~AttachmentRecordDouble();
  AttachmentRecordDouble(const AttachmentRecordDouble&) = delete;
  AttachmentRecordDouble& operator=(const AttachmentRecordDouble&) = delete;
};
