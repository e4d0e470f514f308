// Serves arbitrary bytes as a speech header archive through a file service over a synthetic
// package: the whole-file load with its directory, a lookup of a name taken from the input
// and the release steps; then the same bytes as a speech data archive's header, read by the
// index through the counting file double (with a fault in one of its jobs), a lookup and the
// close. Nothing may stay open.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "audio/game/speech/speech_archive.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/speech_file_double.h"

namespace {

// The input's last up to 24 bytes, up to a NUL, as the wanted name.
std::string wanted_name(const uint8_t* data, size_t size) {
  size_t take = size < 24 ? size : 24;
  std::string name((const char*)data + size - take, take);
  size_t nul = name.find('\0');
  return nul == std::string::npos ? name : name.substr(0, nul);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes((const char*)data, size);
  InfFileRig local;
  if (!local.start({inf_file("speech/headers.big", bytes)})) abort();
  std::string name = wanted_name(data, size);

  SpeechArchive archive = {};
  int rc = speech_archive_load(&archive, local.service, "speech/headers.big", 20);
  int32_t error = 0;
  const BigDirectoryEntry* e = speech_archive_find(&archive, name.c_str(), &error);
  if (rc == 0 && !archive.entries) abort();
  if (e && ((uint64_t)e->offset + e->size > archive.file.size)) abort();
  for (uint32_t i = 0; i < archive.entry_count; ++i)
    if (!archive.entries[i].name || !archive.entries[i].name[0]) abort();
  SpeechCloseStatus status = {};
  for (int i = 0; i < 8 && !status.done; ++i) speech_archive_release_step(&archive, &status);
  if (!status.done) abort();

  // Bytes 4 and 5 are not read by either reader: they choose a fault for one of the index's
  // jobs (0 none).
  SpeechFileDouble d;
  if (size >= 6) {
    d.fault_job = data[4] % 5 - 1;
    d.fault = data[5] % 5;
  }
  SpeechFileOps ops = {&d, speech_double_submit, speech_double_wait, speech_double_finish, speech_double_run,
                       speech_double_size};
  SpeechArchiveIndex index = {};
  index.file_ops = &ops;
  speech_archive_index_open(&index, local.service, "speech/headers.big", 20);
  if (d.fault == SPEECH_FAULT_NONE && (index.handle || d.open_handles != 0)) abort();
  speech_archive_index_find(&index, name.c_str());
  SpeechIndexCloseStatus closed = {};
  for (int i = 0; i < 8 && !closed.done; ++i) speech_archive_index_close(&index, &closed);
  if (!closed.done || d.reads > 2 || d.opens != 1 || d.open_handles != 0) abort();
  if (!local.stop()) abort();
  return 0;
}
