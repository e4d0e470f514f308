// Reads arbitrary bytes as speech.inf over a file service on a synthetic package that holds
// a small "headers.big" with an event table and two banks, a "langhead.big" with one, a
// ".hdr" bank file and a speech data archive for BIGFILE: the load (language headers on),
// the names of the banks in the slots the input's first bytes give, the release of the
// banks and the teardown steps until done. Everything must end released: the tables, the
// banks, the channel's archive and every file handle.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "audio/game/speech/speech_channel.h"
#include "audio/game/speech/speech_config.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/speech_writers.h"

namespace {

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<uint8_t> bank(uint16_t id) {
  SpeechBankSpec b;
  b.bank_id = id;
  b.records.resize(3);
  return speech_bank_write(b);
}

const std::vector<XisoInputFile>& data_files() {
  static std::vector<XisoInputFile> files = [] {
    SpeechEventFileSpec events;
    events.id8 = 1;
    SpeechEventSpec e;
    e.id = 1;
    e.choices.resize(1);
    e.choices[0].parts.resize(1);
    events.events = {e};
    SpeechArchiveSpec headers;
    headers.members = {big_member("sp/eventdat\\events.evt", speech_events_write(events)),
                       big_member("a.hdr", bank(1)), big_member("b.hdr", bank(2))};
    SpeechArchiveSpec language;
    language.members = {big_member("c.hdr", bank(3))};
    SpeechArchiveSpec lines;
    lines.members = {big_member("line.str", "x")};
    return std::vector<XisoInputFile>{inf_file("sp/headers.big", text(speech_archive_write(headers))),
                                      inf_file("sp/langhead.big", text(speech_archive_write(language))),
                                      inf_file("sp/solo.hdr", text(bank(4))),
                                      inf_file("audio/speech.big", text(speech_archive_write(lines)))};
  }();
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<XisoInputFile> files = data_files();
  files.push_back(inf_file(SPEECH_CONFIG_PATH, std::string((const char*)data, size)));
  InfFileRig rig;
  if (!rig.start(files)) abort();
  SpeechBankTable banks = {};
  SpeechChannelTable channels = {};
  if (speech_bank_table_create(&banks) != 0 || speech_channels_init(&channels, SPEECH_CHANNELS) != 0) abort();
  SpeechChannel* channel = (SpeechChannel*)calloc(1, sizeof(SpeechChannel));
  if (!channel) abort();
  channel->channel_index = SPEECH_CHANNEL_UNOPENED;
  channel->stream_index = -1;
  channels.channels[0] = channel;
  SpeechEventTable tables[SPEECH_EVENT_TABLES] = {};
  SpeechConfig* config = (SpeechConfig*)calloc(1, sizeof(SpeechConfig));
  if (!config) abort();
  const uint32_t priority = 30;
  const int32_t key = 5;
  int rc = speech_config_load(config, rig.service, &priority, &channels, 0, tables, &banks, &key, 0, 1);
  if (rc != 0 && config->error != rc) abort();
  if (config->base_count > SPEECH_BASE_PATHS) abort();
  for (size_t i = 0; i < size && i < 8; ++i) {
    const char* name = nullptr;
    int n = speech_config_bank_name(config, (int32_t)(int8_t)data[i], &name);
    if (n != 0 && name) abort();
    if (name && strlen(name) >= 2 * SPEECH_CONFIG_VALUE + 8) abort();
  }
  if (speech_config_release_banks(config) != 0) abort();
  speech_event_tables_clear(tables);
  SpeechCloseStatus status = {};
  for (int i = 0; i < 64 && !status.done; ++i) speech_config_close_step(config, &status);
  if (!status.done || config->entries || config->bank_files || config->text.text) abort();
  free(config);
  SpeechChannelStep step = {};
  for (int i = 0; i < 8 && !step.done; ++i) speech_channels_close_all(&channels, &step);
  if (!step.done) abort();
  if (speech_bank_table_destroy(&banks) != 0) abort();
  if (!rig.stop()) abort();
  return 0;
}
