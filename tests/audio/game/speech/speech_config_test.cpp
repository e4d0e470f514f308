/*
 * The tests build small speech archives, bank headers and a speech.inf text in memory, serve them
 * through a file service and load the configuration from them. One rig per case owns the service,
 * the event, bank and channel tables and the configuration, so a test can compare the return code
 * with the counters and bank slots the load left behind. Taking a rig down has a fixed order:
 * banks out, event tables cleared, then close steps repeated until they report done. The cases
 * cover section and key parsing, refused and repeated loads, a teardown that has to wait, bank
 * names and the archive opened for a channel.
 */
#include "audio/game/speech/speech_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "audio/game/speech/speech_channel.h"
#include "host/common/status.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/speech_writers.h"

namespace {

std::vector<uint8_t> bank_header(uint16_t id) {
  SpeechBankSpec b;
  b.bank_id = id;
  b.records.resize(2);
  return speech_bank_write(b);
}

// One event with one choice and one part is enough for a table to load. Archives that name an
// events member get this same content, so loading "sp/" four times offers the same table ids
// again; the row that does so still counts four bases, so a repeated table does not stop a load.
std::vector<uint8_t> events_file() {
  SpeechEventFileSpec f;
  f.id8 = 1;
  SpeechEventSpec e;
  e.id = 1;
  e.choices.resize(1);
  e.choices[0].parts.resize(1);
  f.events = {e};
  return speech_events_write(f);
}

// A header archive: an events member (when named) and one bank member per name.
std::vector<uint8_t> header_archive(const std::string& events, const std::vector<std::string>& banks) {
  SpeechArchiveSpec spec;
  if (!events.empty()) spec.members.push_back(big_member(events, events_file()));
  // Ids restart at 10 in each archive. alpha.hdr and gamma.hdr therefore both carry 10, and "sp/"
  // still fills three slots: banks with equal ids each take a slot of their own.
  uint16_t id = 10;
  for (const std::string& b : banks) spec.members.push_back(big_member(b, bank_header(id++)));
  return speech_archive_write(spec);
}

XisoInputFile file(const std::string& path, std::vector<uint8_t> data) {
  XisoInputFile f;
  f.path = path;
  f.data = std::move(data);
  return f;
}

XisoInputFile text_file(const std::string& path, const std::string& text) {
  return file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// "sp/" has headers with events and two banks, a language archive with one, and two bank
// files; "sq/" has headers without a language archive; "se/" headers without events.
std::vector<XisoInputFile> speech_files(const std::string* inf) {
  std::vector<XisoInputFile> f = {
      file("sp/headers.big", header_archive("sp/eventdat\\events.evt", {"alpha.hdr", "beta.hdr"})),
      file("sp/langhead.big", header_archive("", {"gamma.hdr"})),
      file("sp/solo.hdr", bank_header(1)),
      file("sp/duo.hdr", bank_header(2)),
      file("sq/headers.big", header_archive("sq/eventdat\\events.evt", {"delta.hdr"})),
      file("se/headers.big", header_archive("", {"omega.hdr"})),
      file("audio/speech.big", header_archive("", {"line.wav"})),
  };
  // A null pointer leaves speech.inf out altogether, while an empty string still adds a file of
  // zero bytes; the two cases are tested separately.
  if (inf) f.push_back(text_file("data/config/speech.inf", *inf));
  return f;
}

// The configuration over the files, with a speech channel 0 for the BIGFILE and the speech
// data's tables; the destructor tears everything down whatever a test left.
struct ConfigRig {
  // Declared first so that it is destroyed last: the destructor's body and the other members are
  // finished before the service goes away, and the close steps still have it to work with.
  FileServiceRig files;
  SpeechEventTable tables[SPEECH_EVENT_TABLES] = {};
  SpeechBankTable banks = {};
  SpeechChannelTable channels = {};
  SpeechConfig config = {};
  int32_t key = 0;
  // Passed to the load by address, so a test can change it beforehand; a priority of 0 makes the
  // load fail with ZARN_EINVAL.
  uint32_t priority = 20;

  explicit ConfigRig(const std::vector<XisoInputFile>& f) : files(f) {
    EXPECT_TRUE(files.started);
    EXPECT_EQ(speech_bank_table_create(&banks), 0);
    EXPECT_EQ(speech_channels_init(&channels, SPEECH_CHANNELS), 0);
    // calloc leaves archive_index and archive_path null, which the BIGFILE tests compare against
    // when an open fails. The two indices need values other than zero and are set by hand.
    SpeechChannel* c = (SpeechChannel*)calloc(1, sizeof(SpeechChannel));
    c->channel_index = SPEECH_CHANNEL_UNOPENED;
    c->stream_index = -1;
    channels.channels[0] = c;
  }
  ~ConfigRig() { teardown(); }
  // Always uses channel 0 and the rig's own key. Tests that need a null key or another channel
  // call speech_config_load directly.
  int load(int language = 1) {
    return speech_config_load(&config, files.service, &priority, &channels, 0, tables, &banks, &key, 0, language);
  }
  // Counts the occupied slots themselves. It is also called after teardown() has destroyed the
  // table, so the destroyed table must still have a length that can be walked.
  int banks_used() const {
    int n = 0;
    for (uint32_t i = 0; i < banks.length; ++i) n += banks.slots[i] != nullptr;
    return n;
  }
  // Banks out, tables cleared, close steps until done; true when all of it completed.
  bool teardown() {
    // The banks leave first because a close step answers ZARN_EBUSY while a bank file still sits
    // in its slot. A failure here is only remembered in ok; the later steps run all the same.
    // Tests may call teardown() themselves and the destructor then runs it again, so each step has
    // to accept a state that is already empty.
    bool ok = speech_config_release_banks(&config) == 0;
    speech_event_tables_clear(tables);
    SpeechCloseStatus s = {};
    // The bound turns a teardown that cannot finish into a false result instead of an endless
    // loop. Only done counts: s.error may hold the error of a failed load, and such a rig must
    // still come down completely.
    for (int i = 0; i < 64 && !s.done; ++i) speech_config_close_step(&config, &s);
    ok = ok && s.done;
    SpeechChannelStep step = {};
    // The loop also stops once the channel array is null, and its outcome does not enter the
    // returned value.
    for (int i = 0; i < 64 && !step.done && channels.channels; ++i) speech_channels_close_all(&channels, &step);
    ok = ok && speech_bank_table_destroy(&banks) == 0;
    return ok;
  }
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

TEST(SpeechConfigLoad, SectionsKeysAndTheirCodes) {
  // The four counts tell how far a load got. A base path that loads adds two entries, even "sq/"
  // without its language archive, and a bank file that loads adds one. "sp/" with solo and duo
  // gives 2 + 2 = 4 entries and 3 + 2 = 5 banks, while the missing .hdr before them adds nothing.
  // A base path whose headers fail leaves one entry and no base, and later keys are not read.
  struct Row {
    const char* what;
    std::string inf;
    int rc;
    uint32_t bases;
    uint64_t bank_files;
    uint64_t entries;
    int banks;
  };
  // One character over the limit, since a value of 100 already gives ZARN_ERANGE. The same limit
  // holds for section names, where 99 bytes pass: "CHAR" plus 95 times 'X'.
  const std::string long_value = repeat('v', 100);
  // A section matches when its name contains "CHAR" or is itself contained in it, so BIGCHARS and
  // HAR both count but OTHER and X do not. The length check comes before the match: a hundred
  // times 'C' could not match, yet fails the load. An absent language archive or bank file is
  // tolerated, while malformed text is an error. A key without a space before '=' falls between
  // the two: it loads nothing and the load returns 0.
  const Row rows[] = {
      {"no matching section", "[OTHER]\nBASEPATH = \"sp/\"\n", 0, 0, 0, 0, 0},
      {"only the first CHAR section", "[CHAR]\nBASEPATH = \"sp/\"\n[CHAR]\nBANK = \"solo\"\n", 0, 1, 0, 2, 3},
      {"a later matching section is not read",
       "[X]\nBANK = \"solo\"\n[CHAR_A]\nBASEPATH = \"sp/\"\n[CHAR_B]\nBANK = \"duo\"\n", 0, 1, 0, 2, 3},
      {"HAR is contained in CHAR", "[HAR]\nBASEPATH = \"sp/\"\nBANK = \"solo\"\n", 0, 1, 1, 3, 4},
      {"BIGCHARS contains CHAR", "[BIGCHARS]\nBASEPATH = \"sp/\"\n", 0, 1, 0, 2, 3},
      {"matching is byte-exact", "[char]\nBASEPATH = \"sp/\"\n", 0, 0, 0, 0, 0},
      {"a fifth base path",
       "[CHAR]\nBASEPATH = \"sp/\"\nBASEPATH = \"sp/\"\nBASEPATH = \"sp/\"\nBASEPATH = \"sp/\"\nBASEPATH = \"sp/\"\n",
       ZARN_ERANGE, 4, 0, 8, 12},
      {"absent headers end the load", "[CHAR]\nBASEPATH = \"none/\"\nBASEPATH = \"sp/\"\nBANK = \"solo\"\n", 0, 0, 0, 1,
       0},
      {"headers without events end the load", "[CHAR]\nBASEPATH = \"se/\"\nBANK = \"solo\"\n", 0, 0, 0, 1, 0},
      {"a missing language archive is no error", "[CHAR]\nBASEPATH = \"sq/\"\nBANK = \"solo\"\n", 0, 1, 0, 2, 1},
      {"a missing .hdr is skipped", "[CHAR]\nBASEPATH = \"sp/\"\nBANK = \"missing\"\nBANK = \"solo\"\nBANK = \"duo\"\n", 0, 1,
       2, 4, 5},
      {"'=' does not end a key", "[CHAR]\nBASEPATH=\"sp/\"\n", 0, 0, 0, 0, 0},
      {"other keys are ignored", "[CHAR]\nVOLUME = \"3\"\nBASEPATH = \"sp/\"\n", 0, 1, 0, 2, 3},
      {"a section name of 100 bytes", "[" + repeat('C', 100) + "]\nBANK = \"solo\"\n", ZARN_ERANGE, 0, 0, 0, 0},
      {"a section name of 99 bytes", "[CHAR" + repeat('X', 95) + "]\nBASEPATH = \"sp/\"\n", 0, 1, 0, 2, 3},
      {"a header without ']'", "[CHAR\nBANK = \"solo\"\n", ZARN_EINVAL, 0, 0, 0, 0},
      {"a key without '='", "[CHAR]\nBASEPATH \"sp/\"\n", ZARN_EINVAL, 0, 0, 0, 0},
      {"a value of 100 characters", "[CHAR]\nBANK = \"" + long_value + "\"\n", ZARN_ERANGE, 0, 0, 0, 0},
      {"an unclosed value", "[CHAR]\nBANK = \"solo\n", ZARN_EINVAL, 0, 0, 0, 0},
  };
  // Each row gets a fresh rig, because a configuration that is bound or holds an error does not
  // load again.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ConfigRig r(speech_files(&row.inf));
    EXPECT_EQ(r.load(), row.rc);
    EXPECT_EQ(r.config.error, row.rc);
    EXPECT_EQ(r.config.base_count, row.bases);
    EXPECT_EQ(r.config.bank_file_count, row.bank_files);
    EXPECT_EQ(r.config.entry_count, row.entries);
    EXPECT_EQ(r.banks_used(), row.banks);
    if (row.rc == 0) {
      EXPECT_EQ(r.config.text.text, nullptr) << "the text is freed";
    }
    // A failed load keeps what it had registered. The row with five base paths ends with
    // ZARN_ERANGE but still holds 4 bases, 8 entries and 12 banks, and the teardown has to release
    // them like those of a good load.
    EXPECT_TRUE(r.teardown());
    EXPECT_EQ(r.banks_used(), 0);
  }
}

TEST(SpeechConfigLoad, TheFileItselfAndRepeatedLoads) {
  {
    ConfigRig r(speech_files(nullptr));
    EXPECT_EQ(r.load(), 120) << "missing";
  }
  {
    // A file of zero bytes gives the same code as a missing one. That differs from a text without
    // a matching section, which loads nothing and returns 0.
    std::string empty;
    ConfigRig r(speech_files(&empty));
    EXPECT_EQ(r.load(), 120) << "empty";
  }
  {
    std::string inf = "[CHAR]\nBASEPATH = \"sp/\"\n";
    ConfigRig r(speech_files(&inf));
    r.priority = 0;
    EXPECT_EQ(r.load(), ZARN_EINVAL);
    EXPECT_EQ(r.load(), ZARN_EINVAL) << "latched";
    // A failed load still has to be closed, and the close steps finish even though nothing was
    // loaded. The first error they report is the one the load left in the configuration.
    SpeechCloseStatus status = {};
    for (int i = 0; i < 16 && !status.done; ++i) speech_config_close_step(&r.config, &status);
    EXPECT_EQ(status.done, 1);
    EXPECT_EQ(status.error, ZARN_EINVAL) << "the teardown reports the load's error first";
    EXPECT_EQ(status.second_error, 0);
  }
  {
    std::string inf = "[CHAR]\nBASEPATH = \"sp/\"\n";
    ConfigRig r(speech_files(&inf));
    // A null key is refused before the configuration is bound to the service. No error is latched
    // either, so the same configuration can load normally right afterwards.
    EXPECT_EQ(speech_config_load(&r.config, r.files.service, &r.priority, &r.channels, 0, r.tables, &r.banks,
                                 nullptr, 0, 1),
              ZARN_EINVAL);
    EXPECT_EQ(r.config.service, nullptr) << "not bound";
    ASSERT_EQ(r.load(), 0);
    EXPECT_EQ(r.load(), ZARN_EBUSY) << "bound without an error";
    EXPECT_EQ(r.tables[0].voice_tag, 0);
    EXPECT_NE(r.tables[0].data, nullptr);
  }
  {
    std::string inf = "[CHAR]\n";
    // Added with push_back because building a std::string from a literal would itself stop at the
    // NUL, and the BASEPATH line after it would not reach the file at all.
    inf.push_back('\0');
    inf += "BASEPATH = \"sp/\"\n";
    ConfigRig r(speech_files(&inf));
    EXPECT_EQ(r.load(), 0);
    EXPECT_EQ(r.config.base_count, 0u) << "the text ends at its first NUL";
  }
}

TEST(SpeechConfigTeardown, WaitsInStateTwoForABankFileStillInItsSlot) {
  std::string inf = "[CHAR]\nBASEPATH = \"sp/\"\nBANK = \"solo\"\nBANK = \"duo\"\n";
  ConfigRig r(speech_files(&inf));
  ASSERT_EQ(r.load(), 0);
  ASSERT_EQ(r.config.bank_file_count, 2u);
  EXPECT_GE(r.config.bank_files[0].slot, 0);
  // Two bank files plus alpha, beta and gamma from "sp/".
  EXPECT_EQ(r.banks_used(), 5);
  // With the event tables cleared, the banks are what is left to hold the teardown back.
  speech_event_tables_clear(r.tables);
  SpeechCloseStatus s = {};
  // The step returns ZARN_EBUSY and stays in state 2, so calling it again is harmless but does not
  // advance. From here until the teardown is done, name lookups and new loads are refused too,
  // while speech_config_release_banks must keep working because it is what frees the teardown.
  EXPECT_EQ(speech_config_close_step(&r.config, &s), ZARN_EBUSY);
  EXPECT_EQ(r.config.teardown_state, 2u);
  EXPECT_EQ(s.done, 0);
  EXPECT_EQ(speech_config_close_step(&r.config, &s), ZARN_EBUSY) << "still";
  const char* name = nullptr;
  EXPECT_EQ(speech_config_bank_name(&r.config, 0, &name), ZARN_EBUSY) << "during a teardown";
  EXPECT_EQ(speech_config_load(&r.config, r.files.service, &r.priority, &r.channels, 0, r.tables, &r.banks, &r.key, 0,
                               1),
            ZARN_EBUSY);

  // A borrowed bank keeps the release at its place; the next call resumes there.
  SpeechBank* borrowed = nullptr;
  // The second bank file is borrowed so that the release can show partial progress: solo goes out,
  // duo stops it, and release_cursor stays on duo's entry.
  int32_t slot = r.config.bank_files[1].slot;
  ASSERT_EQ(speech_bank_borrow(&r.banks, slot, &borrowed), 0);
  EXPECT_EQ(speech_config_release_banks(&r.config), ZARN_EBUSY);
  uint64_t cursor = r.config.release_cursor;
  EXPECT_EQ(r.config.entries[cursor].kind, (uint32_t)SPEECH_LOAD_BANK_FILE);
  EXPECT_EQ(r.config.bank_files[0].slot, -1) << "the one before it is out";
  speech_bank_return(borrowed);
  ASSERT_EQ(speech_config_release_banks(&r.config), 0);
  EXPECT_EQ(r.banks_used(), 0);

  // The same status is carried on from the refused steps, and the ZARN_EBUSY answers must not show
  // up in it as errors.
  for (int i = 0; i < 16 && !s.done; ++i) speech_config_close_step(&r.config, &s);
  EXPECT_EQ(s.done, 1);
  EXPECT_EQ(s.error, 0);
  EXPECT_EQ(s.second_error, 0);
  SpeechConfig zero;
  // memset clears padding bytes as well, which memcmp below compares along with the fields.
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(&r.config, &zero, sizeof zero), 0) << "everything released and the record cleared";
  // Unbound again: a new load runs.
  EXPECT_EQ(r.load(), 0);
  EXPECT_EQ(r.config.bank_file_count, 2u);
}

TEST(SpeechConfigBankNames, BarBasePathsLanguageBanksAndSlots) {
  // The archives inside a mounted speech archive, reached through "archive|member" paths.
  std::string inf = "[CHAR]\nBANK = \"solo\"\nBASEPATH = \"data\\speech.big|\"\n";
  std::vector<BigMember> inner = {
      big_member("headers.big", header_archive("eventdat\\events.evt", {"alpha.hdr", "beta.hdr"})),
      big_member("langhead.big", header_archive("", {"gamma.hdr"})),
  };
  std::vector<XisoInputFile> files = {text_file("data/config/speech.inf", inf), file("solo.hdr", bank_header(1)),
                                      file("data/speech.big", big_build(inner))};
  ConfigRig r(files);
  FileJob mount = {};
  mount.kind = FILE_JOB_MOUNT;
  mount.priority = 100;
  mount.target = "data/speech.big";
  // This name is the part before the bar in BASEPATH, written with the same backslash; target is
  // the path of the file being mounted.
  mount.name = "data\\speech.big";
  int32_t wait_error = 0;
  ASSERT_TRUE(file_service_submit(r.files.service, &mount));
  ASSERT_TRUE(file_service_wait(r.files.service, &mount, &wait_error));
  ASSERT_TRUE(file_service_finish(r.files.service, &mount));
  ASSERT_NE(mount.status.archive, nullptr);

  ASSERT_EQ(r.load(), 0);
  ASSERT_EQ(r.config.base_count, 1u);
  ASSERT_EQ(r.config.entry_count, 3u);
  ASSERT_EQ(r.banks_used(), 4);
  // The expected names show three forms: a bank file keeps its extension, a member of the headers
  // archive follows the base path without it, and a language bank has a bar but no base path.
  const char* expect[4] = {"solo.hdr", "data\\speech.big|alpha", "data\\speech.big|beta", "|gamma"};
  for (int32_t slot = 0; slot < 4; ++slot) {
    const char* name = nullptr;
    EXPECT_EQ(speech_config_bank_name(&r.config, slot, &name), 0);
    ASSERT_NE(name, nullptr) << slot;
    EXPECT_STREQ(name, expect[slot]);
  }
  // Starts as a non-null pointer so that the check after the failed call proves the output is
  // cleared.
  const char* name = "x";
  EXPECT_EQ(speech_config_bank_name(&r.config, 4, &name), ZARN_ERANGE) << "beyond the registered banks";
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(speech_config_bank_name(&r.config, -1, &name), ZARN_EINVAL);
  EXPECT_EQ(speech_config_bank_name(&r.config, 0, nullptr), ZARN_EINVAL);

  // A slot whose bank sits at another position: the match at its own position first, else
  // the last match; none gives a null name.
  r.config.bank_files[0].slot = 2;  // "solo.hdr" claims slot 2 as well, at position 0
  EXPECT_EQ(speech_config_bank_name(&r.config, 2, &name), 0);
  EXPECT_STREQ(name, "data\\speech.big|beta") << "the match at its own position first";
  // Restored so that solo.hdr no longer competes for slot 2. In the next step alpha claims slot 2
  // from position 1, and beta, whose position is 2, must still win.
  r.config.bank_files[0].slot = 0;
  r.config.bases[0][0].names[0].slot = 2;  // "alpha", at position 1
  EXPECT_EQ(speech_config_bank_name(&r.config, 2, &name), 0);
  EXPECT_STREQ(name, "data\\speech.big|beta");
  // With beta moved to slot 7, alpha is the one match left for slot 2 and is returned although its
  // position is 1. Once alpha is moved as well, the call still returns 0 but with a null name.
  r.config.bases[0][0].names[1].slot = 7;
  EXPECT_EQ(speech_config_bank_name(&r.config, 2, &name), 0);
  EXPECT_STREQ(name, "data\\speech.big|alpha") << "else the last match";
  r.config.bases[0][0].names[0].slot = 7;
  EXPECT_EQ(speech_config_bank_name(&r.config, 2, &name), 0);
  EXPECT_EQ(name, nullptr);
  // The true slots go back in before the teardown, which releases banks by the slots recorded
  // here.
  r.config.bases[0][0].names[0].slot = 1;
  r.config.bases[0][0].names[1].slot = 2;

  EXPECT_TRUE(r.teardown());
  FileJob unmount = {};
  unmount.kind = FILE_JOB_UNMOUNT;
  unmount.priority = 100;
  // An unmount names the archive that the mount returned, not a path. It has to follow the
  // teardown, since it also checks that the load closed its members.
  unmount.target = mount.status.archive;
  EXPECT_TRUE(file_service_submit(r.files.service, &unmount));
  EXPECT_TRUE(file_service_wait(r.files.service, &unmount, &wait_error));
  EXPECT_TRUE(file_service_finish(r.files.service, &unmount));
  EXPECT_EQ(unmount.status.kind, FILE_STATUS_OK) << "no member left open";

  SpeechConfig empty = {};
  EXPECT_EQ(speech_config_bank_name(&empty, 0, &name), ZARN_ERANGE) << "an empty load list";
}

TEST(SpeechConfigBigfile, OpensTheArchiveIndexOnChannelZero) {
  {
    std::string inf = "[CHAR]\nBIGFILE = \"audio/speech.big\"\nBASEPATH = \"sp/\"\n";
    ConfigRig r(speech_files(&inf));
    ASSERT_EQ(r.load(), 0);
    SpeechChannel* c = r.channels.channels[0];
    ASSERT_NE(c->archive_index, nullptr);
    EXPECT_STREQ(c->archive_path, "audio/speech.big");
    const SpeechArchiveIndex* index = (const SpeechArchiveIndex*)c->archive_index;
    EXPECT_EQ(index->ready, 1);
    EXPECT_NE(speech_archive_index_find(index, "line.wav"), nullptr);
    // The refusal holds even for the same path; the channel keeps the index it already has.
    EXPECT_EQ(speech_channel_open_archive(&r.channels, 0, r.files.service, "audio/speech.big", &r.priority),
              ZARN_EBUSY)
        << "one archive per channel";
    EXPECT_EQ(r.config.base_count, 1u);
    EXPECT_TRUE(r.teardown());
  }
  {
    std::string inf = "[CHAR]\nBIGFILE = \"audio/none.big\"\nBASEPATH = \"sp/\"\n";
    ConfigRig r(speech_files(&inf));
    // A BIGFILE that cannot be found is tolerated, unlike one for a channel that does not exist.
    // The channel just stays without an index or a path.
    ASSERT_EQ(r.load(), 0);
    EXPECT_EQ(r.channels.channels[0]->archive_index, nullptr);
    EXPECT_EQ(r.channels.channels[0]->archive_path, nullptr);
    EXPECT_EQ(r.config.base_count, 1u) << "the load goes on";
  }
  {
    // A BIGFILE for a channel that was never opened fails the load and latches.
    std::string inf = "[CHAR]\nBIGFILE = \"audio/speech.big\"\n";
    ConfigRig r(speech_files(&inf));
    EXPECT_EQ(speech_config_load(&r.config, r.files.service, &r.priority, &r.channels, 1, r.tables, &r.banks, &r.key,
                                 0, 1),
              ZARN_EINVAL);
    EXPECT_EQ(r.config.error, ZARN_EINVAL);
  }
  {
    // "audio/" is 6 characters, the middle 90 and ".big" 4. The file exists, so the error can come
    // only from the length of the path.
    std::string path = "audio/" + repeat('p', 90) + ".big";  // 100 characters, present
    std::vector<XisoInputFile> f = speech_files(nullptr);
    f.push_back(file(path, header_archive("", {"line.wav"})));
    ConfigRig r(f);
    EXPECT_EQ(speech_channel_open_archive(&r.channels, 0, r.files.service, path.c_str(), &r.priority),
              ZARN_ENAMETOOLONG);
    EXPECT_EQ(r.channels.channels[0]->archive_index, nullptr);
  }
}
