/*
 * Supplies two reverb settings and flattens a setting into its 52-byte record, one 32-bit word
 * after another, independent of the host's byte order.
 */
#include "tests/support/listener_builder.h"

#include <string.h>

ListenerSpec listener_setup() { return ListenerSpec(); }

ListenerSpec listener_retirement() {
  ListenerSpec s;
  s.room = -1000;
  s.room_hf = -6000;
  s.room_rolloff_factor = 0.0f;
  s.decay_time = 0.17f;
  s.decay_hf_ratio = 0.1f;
  s.reflections = -1204;
  s.reflections_delay = 0.001f;
  s.reverb = 207;
  s.reverb_delay = 0.002f;
  s.diffusion = 100.0f;
  s.density = 100.0f;
  s.hf_reference = 5000.0f;
  return s;
}

namespace {

void put_word(std::vector<uint8_t>* out, uint32_t w) {
  for (int i = 0; i < 4; ++i) out->push_back((uint8_t)(w >> (8 * i)));
}
// Copies the float's bit pattern instead of converting its value: 1.0f gives 0x3F800000, not 1.
uint32_t bits_of(float f) {
  uint32_t w;
  memcpy(&w, &f, 4);
  return w;
}

}  // namespace

// The order of these calls is the record layout. Signed fields keep their two's complement bits,
// so a room of -1000 is stored as 18 FC FF FF.
std::vector<uint8_t> listener_record(const ListenerSpec& s) {
  std::vector<uint8_t> out;
  put_word(&out, s.change_flags);
  put_word(&out, (uint32_t)s.room);
  put_word(&out, (uint32_t)s.room_hf);
  put_word(&out, bits_of(s.room_rolloff_factor));
  put_word(&out, bits_of(s.decay_time));
  put_word(&out, bits_of(s.decay_hf_ratio));
  put_word(&out, (uint32_t)s.reflections);
  put_word(&out, bits_of(s.reflections_delay));
  put_word(&out, (uint32_t)s.reverb);
  put_word(&out, bits_of(s.reverb_delay));
  put_word(&out, bits_of(s.diffusion));
  put_word(&out, bits_of(s.density));
  put_word(&out, bits_of(s.hf_reference));
  return out;
}
