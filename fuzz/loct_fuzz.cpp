// Loads the bytes as a ".loc" text table, with the remap flag as given and flipped, then
// looks up every identifier the table holds, its neighbours, its sentinel and a few it does
// not hold, and takes and drops a reference on each text found. Every text found is also
// formatted as a loading page's localized number.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "ui/shell/loading_pages.h"
#include "ui/text/loc_text.h"

static void lookups(LocTextSet* set, uint32_t id) {
  const uint16_t* text = nullptr;
  int32_t err = 0;
  if (loct_lookup(set, id, &text, &err)) {
    volatile uint32_t sink = 0;
    for (const uint16_t* p = text; *p; ++p) sink = sink + *p;
    uint16_t formatted[LOADING_TEXT_UNITS];
    uint32_t length = 0;
    int rc = loading_format_localized_number(text, (int32_t)id, formatted, &length);
    if (rc != 0 && rc != 129 && rc != 132) abort();
    if (rc == 0 && (length >= LOADING_TEXT_UNITS || formatted[length] != 0)) abort();
    LocTextRef ref{};
    if (loct_acquire(set, id, &ref, &err)) {
      if (ref.text != text) abort();
      loct_release(&ref);
    }
  }
}

static void run(const uint8_t* bytes, size_t size) {
  LocTextSet set;
  loct_set_init(&set);
  int32_t err = 0;
  if (loct_table_load_bytes(&set, 0, bytes, size, &err)) {
    const LocTextTable* t = set.tables[0];
    for (uint32_t i = 0; i < t->row_count; ++i) {
      lookups(&set, t->rows[i].id);
      lookups(&set, t->rows[i].id + 1);
      lookups(&set, t->rows[i].id - 1);
    }
    lookups(&set, t->sentinel);
  } else if (err == 0) {
    abort();
  }
  for (uint32_t id : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) lookups(&set, id);
  if (!loct_unload_all(&set, nullptr, &err)) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* copy = (uint8_t*)malloc(size ? size : 1);
  if (!copy) return 0;
  if (size) memcpy(copy, data, size);
  run(copy, size);
  if (size > 8) {
    copy[8] ^= 1;
    run(copy, size);
  }
  free(copy);
  return 0;
}
