/*
 * Builds three linked files in memory, with one event of one choice and one part, and spec
 * defaults elsewhere. Paths must stay in step: BASEPATH "sp/" recurs in the path of headers.big
 * and in the event member's name, and BIGFILE must equal the line archive's path.
 */
#include "tests/support/speech_voice_files.h"

#include <string>

#include "tests/support/big_builder.h"
#include "tests/support/speech_writers.h"

std::vector<XisoInputFile> speech_voice_files() {
  SpeechEventFileSpec events;
  events.id8 = 1;
  SpeechEventSpec e;
  e.id = 1;
  e.choices.resize(1);
  e.choices[0].parts.resize(1);
  events.events = {e};
  SpeechBankSpec bank;
  bank.records.resize(1);
  SpeechArchiveSpec headers;
  headers.members = {big_member("sp/eventdat\\events.evt", speech_events_write(events)),
                     big_member("crowd.hdr", speech_bank_write(bank))};
  SpeechArchiveSpec lines;
  lines.members = {big_member("line.str", "x")};
  std::string inf = "[CHAR]\nBIGFILE = \"audio/speech.big\"\nBASEPATH = \"sp/\"\n";
  return {bytes_file_of("sp/headers.big", speech_archive_write(headers)),
          bytes_file_of("audio/speech.big", speech_archive_write(lines)),
          bytes_file_of("data/config/speech.inf", std::vector<uint8_t>(inf.begin(), inf.end()))};
}
