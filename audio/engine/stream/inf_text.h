// The loaded text of one .inf configuration file, shared by the music, speech, playlist and
// mix readers, and its resumable close.
#pragma once

#include <stdint.h>

#include "files/file_service.h"

struct InfCloseResult {
  int32_t done;
  int32_t first_error;   // the load's status code
  int32_t second_error;  // the close's
};

struct InfText {
  FileService* file_service;
  FileHandle* file_handle;  // left open by a read whose close failed
  FileStatus status;
  char* text;  // owned, followed by a NUL
  uint64_t length;
  int32_t file_priority;  // 1..255
  int32_t close_begun;
  InfCloseResult close_result;
  int32_t close_error;  // latched by a failed close attempt
};

// Frees the text; zeroes the record unless a handle is still open.
void inf_text_free(InfText* text);
// Resumable close: the first call records the status code as the first error; an open
// handle is closed (16 or the close's code while that fails, done 0); then the text is
// freed, the record zeroed, done set and the second error (the latched close error)
// returned. 22 for null arguments.
int inf_text_close(InfText* text, InfCloseResult* result);
// The same without the result: 1 when closed with neither error.
int inf_text_close_simple(InfText* text);
