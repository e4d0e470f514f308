// The computer riders' PAI1 record over outside bytes with a fixed capture identity: the
// validation and the decode agree, and an accepted record encodes back to the same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "replay/ai_record.h"

namespace {

// The identity the seeds were written with.
const CaptureIdentity kIdentity = {2, 90, 4000, 55, 17, 1 | 2 << 3 | 3 << 6 | 4 << 9};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int valid = ai_record_validate(data, size, &kIdentity);
  AiRecord record;
  memset(&record, 0x5A, sizeof record);
  AiRecord before = record;
  const int rc = ai_record_decode(data, size, &kIdentity, &record);
  if (rc != valid) abort();
  if (rc != 0) {
    // A refused record leaves the caller's record as it was.
    if (memcmp(&record, &before, sizeof record) != 0) abort();
    return 0;
  }
  uint8_t* out = nullptr;
  uint32_t length = 0;
  if (ai_record_encode(&record, &kIdentity, &out, &length) != 0) abort();
  if (length != size || memcmp(out, data, size) != 0) abort();
  free(out);
  return 0;
}
