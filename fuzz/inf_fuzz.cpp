// Runs the .inf tokenizer's operations over arbitrary bytes: the first bytes choose the
// sequence of operations, the rest is the text, copied to a buffer of exactly its size so
// a read past the end is caught. The cursor must stay inside the text and every run ends.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "audio/engine/stream/decimal_f32.h"
#include "audio/engine/stream/inf_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t program_length = 1 + data[0] % 32;
  if (size < 1 + program_length) return 0;
  const uint8_t* program = data + 1;
  std::vector<char> text(data + 1 + program_length, data + size);
  InfTokenizer t;
  inf_tokenizer_init(&t, text.data(), text.size());
  const char* begin = text.data();
  const char* end = begin + text.size();
  char buffer[40];
  for (int round = 0; round < 4096; ++round) {
    const char* before = t.cursor;
    const char* name = nullptr;
    uint32_t length = 0;
    int32_t i = 0;
    float f = 0;
    uint8_t op = program[(size_t)round % program_length];
    uint32_t capacity = 1 + op / 8 % (uint32_t)sizeof buffer;
    switch (op % 8) {
      case 0:
        if (inf_next_section(&t, &name, &length) == 1 && (name < begin || name + length > end)) abort();
        break;
      case 1:
        if (inf_next_key(&t, &name, &length) == 1 && (name < begin || name + length > end || length == 0)) abort();
        break;
      case 2:
        if (inf_read_string(&t, buffer, capacity) == 0 && strlen(buffer) >= capacity) abort();
        break;
      case 3:
        if (inf_read_token(&t, buffer, capacity) == 0 && strlen(buffer) >= capacity) abort();
        break;
      case 4:
        inf_read_int(&t, &i);
        break;
      case 5:
        inf_read_float(&t, &f);
        break;
      case 6:
        inf_skip_blanks(&t);
        break;
      default:
        if (name == nullptr) inf_key_equals(t.cursor, (uint32_t)(end - t.cursor), "BASEPATH");
        break;
    }
    if (t.cursor < before || t.cursor > end) abort();
    if (t.cursor == end && round > (int)program_length) break;
  }
  // The whole text as a number, NUL-ended, must never read past its terminator.
  std::vector<char> number(data + 1 + program_length, data + size);
  number.push_back('\0');
  float f = 0;
  text_to_f32(number.data(), &f);
  return 0;
}
