/*
 * Flattens the image's three record lists and its course names into one fixed table with
 * zero-padded text. Row order is the list order, 12 then 15 then 24.
 */
#include "game/loop/peak_event_table.h"

#include <string.h>

#include "host/media/game_tables.h"

namespace {

void copy_text(char* to, const char* from, size_t width) {
  size_t n = strnlen(from, width);
  // Leaves room for the terminator: with width 8, a ten-character text keeps 7 characters and one
  // zero.
  if (n >= width) n = width - 1;  // the reader refuses these; stop at the width regardless
  memcpy(to, from, n);
  memset(to + n, 0, width - n);
}

void copy_row(PeakEventRow* to, const ImageRecord& from) {
  to->course = from.a;
  to->type_id = from.b;
  to->kind = from.c;
  // One field carries two bytes: 0x0100 gives hidden 0 and course_named 1.
  to->hidden = (uint8_t)(from.d & 0xFF);
  to->course_named = (uint8_t)(from.d >> 8);
  copy_text(to->name, from.text1, sizeof to->name);
  copy_text(to->help, from.text2, sizeof to->help);
  copy_text(to->location, from.text3, sizeof to->location);
}

}  // namespace

void peak_event_table_fill(PeakEventTable* out, const ImageTables* tables) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  if (!tables) return;
  // Runs on across the three loops, so each list starts at the row after the previous one's last.
  uint32_t r = 0;
  for (const ImageRecord& rec : tables->records12) copy_row(&out->rows[r++], rec);
  for (const ImageRecord& rec : tables->records15) copy_row(&out->rows[r++], rec);
  for (const ImageRecord& rec : tables->records24) copy_row(&out->rows[r++], rec);
  for (uint32_t i = 0; i < PEAK_COURSE_NAMES; ++i)
    copy_text(out->course_names[i], tables->item_names[i], PEAK_COURSE_NAME_SIZE);
}
