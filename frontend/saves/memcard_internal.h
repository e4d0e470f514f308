// Small helpers the save-device screen files share.
#pragma once

#include "frontend/saves/memcard_ui.h"
#include "host/common/status.h"

inline int memcard_fail(int* error, int code) {
  if (error) *error = code;
  return 0;
}

inline int memcard_code(int error, int fallback) { return error ? error : fallback; }

inline bool memcard_store_busy(const MemcardScreen* s) {
  const SaveManager* m = s->manager;
  return m && (m->icon_running || m->delete_pending || (m->store && save_store_busy(m->store)));
}

// The one-blank text a missing key yields.
inline void memcard_blank(PlatformWChar* out) {
  out[0] = ' ';
  out[1] = 0;
}

// The expected record size of a target.
uint64_t memcard_record_size(uint32_t kind);
// The current device of the manager is present.
bool memcard_device_present(const MemcardScreen* s, uint32_t device);
// Copies a localized text (a missing one is one blank); 38 when it does not fit.
int memcard_lookup(MemcardScreen* s, const char* key, PlatformWChar* out, uint32_t capacity);
size_t memcard_wlen(const PlatformWChar* s, size_t cap);
// Clears the request bytes from transfer started to load requested, pending and the label.
void memcard_cancel_requests(MemcardScreen* s);
