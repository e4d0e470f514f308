#include "game/loop/event_mode.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

void event_mode_random_reset(EventMode* mode) {
  if (mode) random_seed(&mode->random, 0);
}

void event_mode_random_seed(EventMode* mode, uint32_t seed) {
  if (mode) random_seed(&mode->random, seed);
}

int event_mode_tables_bind(EventMode* mode, const uint8_t* image, uint64_t size) {
  if (!mode || !image || !size || mode->tables_bound) return ZARN_EINVAL;
  ImageTables* tables = (ImageTables*)calloc(1, sizeof(ImageTables));
  ImageTextTable* texts = (ImageTextTable*)calloc(1, sizeof(ImageTextTable));
  if (!tables || !texts) {
    free(tables);
    free(texts);
    return ZARN_ENOMEM;
  }
  int rc = image_tables_build(tables, image, size);
  if (!rc) rc = image_text_table_read(texts, image, size);
  if (rc) {
    free(tables);
    free(texts);
    return rc;
  }
  mode->tables = tables;
  mode->text_tables = texts;
  mode->tables_bound = 1;
  return 0;
}

int event_mode_text_set(EventModeText* buffer, const char* text) {
  if (!buffer) return ZARN_EINVAL;
  if (!text) {
    if (buffer->text) buffer->text[0] = 0;
    return 0;
  }
  size_t length = strlen(text);
  if (length > 2147483647u) return ZARN_EOVERFLOW;
  if (!buffer->text || buffer->capacity < length + 1) {
    char* grown = (char*)malloc(length + 1);
    if (!grown) return ZARN_ENOMEM;
    free(buffer->text);
    buffer->text = grown;
    buffer->capacity = length + 1;
  }
  memcpy(buffer->text, text, length + 1);
  return 0;
}

void event_mode_text_free(EventModeText* buffer) {
  if (!buffer) return;
  free(buffer->text);
  *buffer = EventModeText{};
}

void event_mode_storage_release(EventMode* mode) {
  if (!mode) return;
  free(mode->tables);
  free(mode->text_tables);
  event_mode_text_free(&mode->text);
  *mode = EventMode{};
}
