/*
 * Releases a loaded configuration text in two ways: a plain free that spares the record while its
 * file handle is open, and a close that can be repeated until the handle has gone.
 */
#include "audio/engine/stream/inf_text.h"

#include <stdlib.h>
#include <string.h>

#include "files/sync_load.h"

void inf_text_free(InfText* text) {
  if (!text) return;
  free(text->text);
  text->text = nullptr;
  text->length = 0;
  if (!text->file_handle) memset(text, 0, sizeof *text);
}

int inf_text_close(InfText* text, InfCloseResult* result) {
  if (!text || !result) return 22;
  if (!text->close_begun) {
    text->close_begun = 1;
    text->close_result = InfCloseResult{0, text->status.code, 0};
  }
  if (text->file_handle) {
    FileStatus status = {};
    if (!file_service_close_sync(text->file_service, text->file_priority, &text->file_handle, &status)) {
      int32_t error = status.code ? status.code : 16;
      // The first failure is kept, so a retry that closes the handle still returns it; done 1
      // therefore does not mean that no error occurred.
      if (!text->close_error) text->close_error = error;
      *result = text->close_result;
      return error;
    }
  }
  InfCloseResult done = text->close_result;
  done.done = 1;
  done.second_error = text->close_error;
  free(text->text);
  memset(text, 0, sizeof *text);
  *result = done;
  return done.second_error;
}

int inf_text_close_simple(InfText* text) {
  InfCloseResult result = {};
  int rc = inf_text_close(text, &result);
  return rc == 0 && result.done && result.first_error == 0 && result.second_error == 0;
}
