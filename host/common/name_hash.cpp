#include "host/common/name_hash.h"

#include <string.h>

// Each byte enters as a signed value: names with bytes of 0x80 and above must hash as they
// did on the console, where char is signed.
uint32_t name_hash_bytes(const void* bytes, uint64_t length) {
  const int8_t* p = (const int8_t*)bytes;
  uint32_t h = 0;
  for (uint64_t i = 0; i < length; ++i) {
    h = (h << 4) + (uint32_t)(int32_t)p[i];
    uint32_t g = h & 0xF0000000u;
    h = h ^ g ^ (g >> 23);
  }
  return h;
}

uint32_t name_hash(const char* name) { return name ? name_hash_bytes(name, strlen(name)) : 0; }
