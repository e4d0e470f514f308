/*
 * Checks two readers of one archive format: one keeps the whole file in memory, the other reads
 * the directory and then drops its header buffer. The tests write archives from specs, serve them
 * through a file service rig, open them, look names up and tear them down again. Teardown goes in
 * steps that are repeated until the status says done, and an object stays bound until then, even
 * when its load failed. Several index tests send the file jobs through a double that records them
 * and can make a chosen one fail.
 */
#include "audio/game/speech/speech_archive.h"

#include <gtest/gtest.h>
#include <string.h>

#include "audio/game/speech/speech_bank.h"
#include "audio/game/speech/speech_events.h"
#include "host/common/status.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/speech_file_double.h"
#include "tests/support/speech_writers.h"

namespace {

XisoInputFile file_of(const std::string& path, const std::vector<uint8_t>& bytes) {
  XisoInputFile f;
  f.path = path;
  f.data = bytes;
  return f;
}

// A cleared record is all zero bytes, its padding included.
bool all_zero(const void* p, size_t size) {
  const uint8_t* b = (const uint8_t*)p;
  for (size_t i = 0; i < size; ++i)
    if (b[i]) return false;
  return true;
}

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Releases until done; the steps must end.
int release_all(SpeechArchive* archive) {
  // The loop ends on done, not on the return code, because a refused step leaves done at 0. Eight
  // tries bound it, so a release that stays refused fails the test instead of hanging it.
  SpeechCloseStatus status = {};
  int rc = 0;
  for (int i = 0; i < 8; ++i) {
    rc = speech_archive_release_step(archive, &status);
    if (status.done) return rc;
  }
  ADD_FAILURE() << "the release did not finish: " << rc;
  return rc;
}

// The ops hold a pointer to the double, and an index holds a pointer to the ops, so both must
// outlive the index's last close.
SpeechFileOps double_ops(SpeechFileDouble* d) {
  return SpeechFileOps{d, speech_double_submit, speech_double_wait, speech_double_finish, speech_double_run,
                       speech_double_size};
}

// Works like release_all. The code returned belongs to the step that set done and may be non-zero:
// after a failed close, the call that finishes still returns the latched error.
int close_all(SpeechArchiveIndex* index) {
  SpeechIndexCloseStatus status = {};
  int rc = 0;
  for (int i = 0; i < 8; ++i) {
    rc = speech_archive_index_close(index, &status);
    if (status.done) return rc;
  }
  ADD_FAILURE() << "the close did not finish: " << rc;
  return rc;
}

// One archive image and the results expected from both readers. The codes differ where a member's
// bytes lie outside the file: the archive checks those ranges, while the index accepts the
// directory as it stands.
struct DirectoryCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int archive_rc;
  uint32_t archive_entries;   // parsed before the result
  int index_rc;
};

std::vector<DirectoryCase> directory_cases() {
  std::vector<DirectoryCase> c;
  SpeechArchiveSpec empty;
  c.push_back({"an empty directory of 16 bytes", speech_archive_write(empty), 0, 0, 0});
  SpeechArchiveSpec big4;
  big4.magic = '4';
  // The directory takes 16 fixed bytes and, for each member, 8 bytes, the name and its NUL: 28 for
  // the 19-character name and 18 for the 9-character one, 62 together.
  big4.members = {big_member("eventdat\\events.evt", "abc"), big_member("bank1.hdr", "xyz")};
  c.push_back({"the BIG4 magic", speech_archive_write(big4), 0, 2, 0});
  SpeechArchiveSpec magic = big4;
  magic.magic = 'X';
  c.push_back({"another magic", speech_archive_write(magic), ZARN_ENOTSUP, 0, ZARN_ENOTSUP});
  // An entry takes at least 9 bytes, 8 and a NUL, so the 46 bytes behind the fixed part hold 5 at
  // most. The count is refused before any entry is parsed, hence 0 entries.
  SpeechArchiveSpec many = big4;
  many.count = 6;  // (H - 16) / 9 is 5 for the 62-byte header
  c.push_back({"more entries than the header can hold", speech_archive_write(many), ZARN_EINVAL, 0, ZARN_EINVAL});
  SpeechArchiveSpec no_name;
  // The first member is well formed, so the archive has counted 1 entry when the second one fails.
  // The same holds for the next four cases.
  no_name.members = {big_member("a", "1"), big_member("", "2")};
  c.push_back({"an empty name", speech_archive_write(no_name), ZARN_EINVAL, 1, ZARN_EINVAL});
  SpeechArchiveSpec runs;
  runs.members = {big_member("a", "1"), big_member("bc", "2")};
  // With no NUL, the scan for the end of the second name meets the header length and has to stop
  // there instead of reading on into the payload.
  runs.members[1].no_nul = true;
  c.push_back({"a name running into the header length", speech_archive_write(runs), ZARN_EINVAL, 1, ZARN_EINVAL});
  SpeechArchiveSpec high;
  // 0x80 is the first value outside 7 bits. Such a name counts as unsupported, not malformed, so
  // its code differs from the other name faults.
  high.members = {big_member("a", "1"), big_member("b\x80", "2")};
  c.push_back({"a name byte of 0x80", speech_archive_write(high), ZARN_ENOTSUP, 1, ZARN_ENOTSUP});
  SpeechArchiveSpec past;
  past.members = {big_member("a", "1"), big_member("b", "2")};
  // The real payload is 1 byte, so a claimed 2 is the smallest possible overrun. The index still
  // opens, since it does not look at payloads.
  past.members[1].size = 2;  // one byte past the file's end
  c.push_back({"a member passing the file's end", speech_archive_write(past), ZARN_EINVAL, 1, 0});
  SpeechArchiveSpec offset = past;
  offset.members[1].size = -1;
  offset.members[1].offset = 0x10000;
  c.push_back({"a member starting past the file's end", speech_archive_write(offset), ZARN_EINVAL, 1, 0});
  SpeechArchiveSpec longer = big4;
  longer.header_field = 4096;  // beyond the file
  c.push_back({"a header length beyond the file", speech_archive_write(longer), ZARN_EINVAL, 0, ZARN_EINVAL});
  SpeechArchiveSpec shorter = big4;
  shorter.header_field = 15;
  c.push_back({"a header length below 16", speech_archive_write(shorter), ZARN_EINVAL, 0, ZARN_EINVAL});
  // Four magic bytes and eleven digits make 15, one short of the fixed part.
  c.push_back({"a file of 15 bytes", text("BIGF00000000000"), ZARN_EINVAL, 0, ZARN_EINVAL});
  return c;
}

}  // namespace

TEST(SpeechArchive, DirectoriesOfBothReadersThroughTheFileService) {
  for (const DirectoryCase& c : directory_cases()) {
    SCOPED_TRACE(c.name);
    FileServiceRig rig({file_of("speech/headers.big", c.bytes)});
    ASSERT_TRUE(rig.started);
    SpeechArchive archive = {};
    EXPECT_EQ(speech_archive_load(&archive, rig.service, "speech/headers.big", 20), c.archive_rc);
    EXPECT_EQ(archive.entry_count, c.archive_entries);
    if (c.archive_rc == 0) {
      EXPECT_NE(archive.entries, nullptr);  // one slot even for N = 0
    }
    // A failed load is released like a good one: the step returns 0 and zeroes the struct, so
    // nothing stays bound.
    EXPECT_EQ(release_all(&archive), 0);
    EXPECT_TRUE(all_zero(&archive, sizeof archive));

    SpeechArchiveIndex index = {};
    EXPECT_EQ(speech_archive_index_open(&index, rig.service, "speech/headers.big", 20), c.index_rc);
    EXPECT_EQ(index.error, c.index_rc);
    EXPECT_EQ(index.ready, c.index_rc == 0);
    // In these cases the open ends its own file work. Whether it succeeds or fails, the handle and
    // the header buffer are gone when it returns.
    EXPECT_EQ(index.handle, nullptr);
    EXPECT_EQ(index.header, nullptr);
    EXPECT_EQ(close_all(&index), 0);
  }
}

TEST(SpeechArchive, MissingFilesAndBadArguments) {
  FileServiceRig rig(file_service_one_file());
  ASSERT_TRUE(rig.started);
  SpeechArchive archive = {};
  // The rig does not have this path. The failed load binds the archive all the same, so the next
  // load gets a different code until a release clears it.
  EXPECT_EQ(speech_archive_load(&archive, rig.service, "speech/headers.big", 20), ZARN_ENOENT);
  EXPECT_EQ(speech_archive_load(&archive, rig.service, "speech/headers.big", 20), ZARN_EINVAL);  // still bound
  EXPECT_EQ(release_all(&archive), 0);
  // A priority of 0 is refused before the archive is bound, so the release step below finds
  // nothing to do and reports done.
  EXPECT_EQ(speech_archive_load(&archive, rig.service, "speech/headers.big", 0), ZARN_EINVAL);
  EXPECT_EQ(speech_archive_load(nullptr, rig.service, "a", 20), ZARN_EINVAL);
  SpeechCloseStatus status = {};
  EXPECT_EQ(speech_archive_release_step(&archive, &status), 0);  // never bound
  EXPECT_EQ(status.done, 1);
  EXPECT_EQ(speech_archive_release_step(nullptr, &status), ZARN_EINVAL);

  SpeechArchiveIndex index = {};
  EXPECT_NE(speech_archive_index_open(&index, rig.service, "speech/missing.big", 20), 0);
  EXPECT_EQ(index.handle, nullptr);
  EXPECT_EQ(speech_archive_index_find(&index, "a"), nullptr);
  EXPECT_EQ(close_all(&index), 0);
  // 256 is refused as a priority, and the index stays unbound. Closing an unbound index is an
  // error, whereas releasing an unbound archive returns 0 with done set.
  EXPECT_EQ(speech_archive_index_open(&index, rig.service, "a", 256), ZARN_EINVAL);
  SpeechIndexCloseStatus closed = {};
  EXPECT_EQ(speech_archive_index_close(&index, &closed), ZARN_EINVAL);  // not bound
}

TEST(SpeechArchive, FindFoldsOnlyLettersAndTakesTheFirstMatch) {
  SpeechArchiveSpec spec;
  // Entries 0 and 2 differ in case alone, so both match that name and the lower index must win.
  spec.members = {big_member("eventdat\\events.evt", "one"), big_member("a[b", "two"), big_member("EVENTDAT\\events.EVT", "three"),
                  big_member("abc", "four"), big_member("Bank1.HDR", "five")};
  FileServiceRig rig({file_of("speech/headers.big", speech_archive_write(spec))});
  ASSERT_TRUE(rig.started);
  SpeechArchive archive = {};
  ASSERT_EQ(speech_archive_load(&archive, rig.service, "speech/headers.big", 20), 0);
  SpeechArchiveIndex index = {};
  ASSERT_EQ(speech_archive_index_open(&index, rig.service, "speech/headers.big", 20), 0);
  // Starts at -1 so that a find which does not write its error fails the first comparison.
  int32_t error = -1;
  // '[' is 0x5B and '{' is 0x7B, 0x20 apart just like 'A' and 'a'. Folding by that bit alone would
  // match a{b to a[b, so the fold has to be limited to letters. The names ab and abcd show that
  // lengths must agree, and a byte above 0x7F is an error instead of a plain miss.
  struct Want {
    const char* name;
    int entry;  // -1 none
    int error;
  } wants[] = {{"EVENTDAT\\EVENTS.EVT", 0, 0}, {"eventdat\\events.evt", 0, 0}, {"A[B", 1, 0}, {"a{b", -1, 0},
               {"ABC", 3, 0},           {"ab", -1, 0},                  {"abcd", -1, 0}, {"ab\xc3", -1, ZARN_ENOTSUP},
               {"bank1.hdr", 4, 0},     {"BANK1.hdr", 4, 0}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    const BigDirectoryEntry* found = speech_archive_find(&archive, w.name, &error);
    EXPECT_EQ(error, w.error);
    EXPECT_EQ(found, w.entry < 0 ? nullptr : &archive.entries[w.entry]);
    // This find has no error argument, so a refused name and an absent one both come back as null.
    const BigDirectoryEntry* listed = speech_archive_index_find(&index, w.name);
    EXPECT_EQ(listed, w.entry < 0 ? nullptr : &index.entries[w.entry]);
  }
  // The entries point at the members' bytes.
  const BigDirectoryEntry* e = speech_archive_find(&archive, "abc", &error);
  ASSERT_NE(e, nullptr);
  // Offsets count from the start of the file, not from the end of the directory, so the loaded
  // data is the base.
  EXPECT_EQ(std::string((const char*)archive.file.data + e->offset, e->size), "four");
  EXPECT_EQ(index.entries[3].offset, e->offset);
  EXPECT_EQ(speech_archive_find(&archive, nullptr, &error), nullptr);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(speech_archive_find(nullptr, "abc", &error), nullptr);
  EXPECT_EQ(error, ZARN_EINVAL);
  // Closing hides the directory at once.
  index.closing = 1;
  EXPECT_EQ(speech_archive_index_find(&index, "abc"), nullptr);
  index.closing = 0;
  EXPECT_EQ(close_all(&index), 0);
  EXPECT_EQ(release_all(&archive), 0);
}

TEST(SpeechArchiveIndex, ReadsTheHeaderInOneOrTwoJobs) {
  struct Case {
    // The first read asks for 2704 bytes whatever the header needs. A header of 2704 is complete
    // after it, 2705 needs a second read of 1 byte, and 8000 needs one of 8000 - 2704 = 5296.
    int64_t header_length;
    int reads;
  } cases[] = {{2704, 1}, {2705, 2}, {8000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header_length);
    SpeechArchiveSpec spec;
    spec.members = {big_member("last", "payload")};
    spec.header_length = c.header_length;
    std::vector<uint8_t> bytes = speech_archive_write(spec);
    FileServiceRig rig({file_of("speech/big.big", bytes)});
    ASSERT_TRUE(rig.started);
    SpeechFileDouble d;
    SpeechFileOps ops = double_ops(&d);
    SpeechArchiveIndex index = {};
    // Must be set before the open, which then sends its jobs to the double.
    index.file_ops = &ops;
    ASSERT_EQ(speech_archive_index_open(&index, rig.service, "speech/big.big", 40), 0);
    EXPECT_EQ(d.reads, c.reads);
    EXPECT_EQ(d.opens, 1);
    EXPECT_EQ(d.closes, 1);
    EXPECT_EQ(d.exclusive_runs, 1);
    EXPECT_EQ(d.open_handles, 0);
    EXPECT_EQ(index.handle, nullptr);
    // One open job and one close job surround the reads, hence reads + 2. This is an ASSERT
    // because the checks below index into the list.
    ASSERT_EQ(d.jobs.size(), (size_t)(c.reads + 2));
    EXPECT_EQ(d.jobs[0].priority, 40);
    EXPECT_EQ(d.jobs[1].offset, 0u);
    EXPECT_EQ(d.jobs[1].length, 2704u);
    // The open job runs at the caller's 40; the reads and the close run one lower, at 39.
    EXPECT_EQ(d.jobs[1].priority, 39);
    if (c.reads == 2) {
      EXPECT_EQ(d.jobs[2].offset, 2704u);
      EXPECT_EQ(d.jobs[2].length, (uint64_t)c.header_length - 2704);
      EXPECT_EQ(d.jobs[2].priority, 39);
    }
    EXPECT_EQ(d.jobs.back().kind, FILE_JOB_CLOSE);
    EXPECT_EQ(d.jobs.back().priority, 39);
    const BigDirectoryEntry* e = speech_archive_index_find(&index, "LAST");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string((const char*)bytes.data() + e->offset, e->size), "payload");
    EXPECT_EQ(close_all(&index), 0);
    EXPECT_EQ(d.submits, c.reads + 2);  // nothing left to close
  }
}

TEST(SpeechArchiveIndex, AHeaderLengthBeyondTheFileIsRefusedBeforeTheBufferGrows) {
  SpeechArchiveSpec spec;
  // The payload makes the file longer than 2704 bytes, so the first read comes back full and the
  // refusal cannot stem from a short read. The claimed header length, nearly 2 GB, is compared
  // with the queried file size, and no second read is submitted.
  spec.members = {big_member("a", std::string(3000, 'x'))};
  spec.header_field = 0x7FFFFFF0;
  FileServiceRig rig({file_of("speech/big.big", speech_archive_write(spec))});
  ASSERT_TRUE(rig.started);
  SpeechFileDouble d;
  SpeechFileOps ops = double_ops(&d);
  SpeechArchiveIndex index = {};
  index.file_ops = &ops;
  EXPECT_EQ(speech_archive_index_open(&index, rig.service, "speech/big.big", 40), ZARN_EINVAL);
  EXPECT_EQ(d.size_queries, 1);
  EXPECT_EQ(d.reads, 1);
  // The refusal still closes the file within the open.
  EXPECT_EQ(d.closes, 1);
  EXPECT_EQ(index.header, nullptr);
  EXPECT_EQ(close_all(&index), 0);
}

TEST(SpeechArchiveIndex, AFaultInEachJobIsLatchedAndTheCloseFreesEverything) {
  SpeechArchiveSpec spec;
  spec.members = {big_member("a", "1")};
  // 2705 bytes force the second read, so that jobs 0 to 3 exist for each fault to hit.
  spec.header_length = 2705;
  std::vector<uint8_t> bytes = speech_archive_write(spec);
  FileServiceRig rig({file_of("speech/big.big", bytes)});
  ASSERT_TRUE(rig.started);
  // Refused and failed jobs come back as 5. A short read means a damaged file, hence ZARN_EINVAL,
  // and a wait fault gives ZARN_EBUSY.
  struct Case {
    int job;    // 0 open, 1 first read, 2 second read, 3 close
    int fault;
    int rc;
  } cases[] = {{0, SPEECH_FAULT_REFUSE, 5}, {1, SPEECH_FAULT_REFUSE, 5}, {2, SPEECH_FAULT_REFUSE, 5},
               {3, SPEECH_FAULT_REFUSE, 5}, {1, SPEECH_FAULT_SHORT, ZARN_EINVAL}, {2, SPEECH_FAULT_SHORT, ZARN_EINVAL},
               {0, SPEECH_FAULT_FAIL, 5},   {1, SPEECH_FAULT_FAIL, 5},   {2, SPEECH_FAULT_FAIL, 5},
               {3, SPEECH_FAULT_FAIL, 5},   {1, SPEECH_FAULT_WAIT, ZARN_EBUSY}, {2, SPEECH_FAULT_WAIT, ZARN_EBUSY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "job " << c.job << " fault " << c.fault);
    SpeechFileDouble d;
    // Jobs are counted from 0 in the order of submission, on into the later close, so the fault
    // hits one job and a repeated close job gets through.
    d.fault_job = c.job;
    d.fault = c.fault;
    SpeechFileOps ops = double_ops(&d);
    SpeechArchiveIndex index = {};
    index.file_ops = &ops;
    EXPECT_EQ(speech_archive_index_open(&index, rig.service, "speech/big.big", 40), c.rc);
    EXPECT_EQ(index.error, c.rc);
    // Ready stays 0 even when the closing job is the one that fails, although both reads had
    // succeeded by then.
    EXPECT_EQ(index.ready, 0);
    EXPECT_EQ(speech_archive_index_find(&index, "a"), nullptr);
    SpeechIndexCloseStatus status = {};
    int rc = 0;
    // The close returns its own result, 0 here, while the error latched by the open comes out
    // through status.error.
    for (int i = 0; i < 4 && !status.done; ++i) rc = speech_archive_index_close(&index, &status);
    EXPECT_EQ(status.done, 1);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(status.error, c.rc);  // the open's error, reported by the close
    EXPECT_EQ(d.open_handles, 0);
    // The zeroing takes file_ops too, so a later open with the double would need it set again.
    EXPECT_TRUE(all_zero(&index, sizeof index));
  }
}

TEST(SpeechArchiveIndex, ACloseWhileBusyChangesNothing) {
  SpeechArchiveSpec spec;
  spec.members = {big_member("a", "1")};
  FileServiceRig rig({file_of("speech/big.big", speech_archive_write(spec))});
  ASSERT_TRUE(rig.started);
  SpeechArchiveIndex index = {};
  ASSERT_EQ(speech_archive_index_open(&index, rig.service, "speech/big.big", 40), 0);
  EXPECT_EQ(speech_archive_index_open(&index, rig.service, "speech/big.big", 40), ZARN_EINVAL);  // bound
  index.busy = 1;  // as inside an open or close further up the stack
  SpeechIndexCloseStatus status = {};
  // The refusal must come before closing is set. Otherwise finds would return null although
  // nothing had been torn down.
  EXPECT_EQ(speech_archive_index_close(&index, &status), ZARN_EBUSY);
  EXPECT_EQ(status.done, 0);
  EXPECT_EQ(index.closing, 0);
  EXPECT_NE(speech_archive_index_find(&index, "A"), nullptr);
  index.busy = 0;
  EXPECT_EQ(close_all(&index), 0);
}

TEST(SpeechArchiveIndex, AFailedCloseLatchesTheSecondError) {
  SpeechArchiveSpec spec;
  spec.members = {big_member("a", "1")};
  FileServiceRig rig({file_of("speech/big.big", speech_archive_write(spec))});
  ASSERT_TRUE(rig.started);
  SpeechFileDouble d;
  // This header fits the first read, so the open's jobs are 0 open, 1 read and 2 close.
  d.fault_job = 2;  // the open's close
  d.fault = SPEECH_FAULT_REFUSE;
  SpeechFileOps ops = double_ops(&d);
  SpeechArchiveIndex index = {};
  index.file_ops = &ops;
  EXPECT_EQ(speech_archive_index_open(&index, rig.service, "speech/big.big", 40), 5);
  // The refused job leaves the handle in the index, which gives the close below something to
  // retry.
  EXPECT_NE(index.handle, nullptr);
  d.fault_job = 3;  // the close's own close
  SpeechIndexCloseStatus status = {};
  // The retry is refused as well: its code goes to second_error, done stays 0 and closing is
  // latched at 1.
  EXPECT_EQ(speech_archive_index_close(&index, &status), 5);
  EXPECT_EQ(status.done, 0);
  EXPECT_EQ(status.error, 5);
  EXPECT_EQ(status.second_error, 5);
  EXPECT_EQ(index.closing, 1);
  // The fault is used up, so this call closes the handle and finishes, yet it returns 5. A caller
  // has to stop on done, not on a return of 0.
  EXPECT_EQ(speech_archive_index_close(&index, &status), 5);  // the second error from now on
  EXPECT_EQ(status.done, 1);
  EXPECT_EQ(d.open_handles, 0);
}

// The archive counts the banks and event tables made from it and refuses its release while either
// count is above 0. The users go one at a time: with one bank left, and again with just the event
// table left, the step answers busy and keeps the file data. Clearing the event table lets it
// through.
TEST(SpeechArchive, ReleaseWaitsForItsBanksAndTables) {
  SpeechBankSpec bank;
  bank.records = {{}, {}};
  bank.records[1].start = 2;
  bank.bank_length = 4;
  std::vector<uint8_t> header = speech_bank_write(bank);
  SpeechEventFileSpec events;
  events.id8 = 1;
  events.id9 = 2;
  SpeechArchiveSpec spec;
  spec.members = {big_member("b1.hdr", header), big_member("b2.hdr", header),
                  big_member("eventdat\\events.evt", speech_events_write(events))};
  FileServiceRig rig({file_of("speech/headers.big", speech_archive_write(spec))});
  ASSERT_TRUE(rig.started);
  SpeechArchive archive = {};
  ASSERT_EQ(speech_archive_load(&archive, rig.service, "speech/headers.big", 20), 0);
  SpeechBankTable table = {};
  ASSERT_EQ(speech_bank_table_create(&table), 0);
  int32_t s1 = -1, s2 = -1, loaded = 0;
  ASSERT_EQ(speech_bank_add_member(&table, &archive, &archive.entries[0], 0, &s1), 0);
  ASSERT_EQ(speech_bank_add_member(&table, &archive, &archive.entries[1], 0, &s2), 0);
  SpeechEventTable tables[SPEECH_EVENT_TABLES] = {};
  ASSERT_EQ(speech_event_table_load(tables, &archive, "EVENTDAT\\EVENTS.EVT", 0, &loaded), 0);
  ASSERT_EQ(loaded, 1);
  EXPECT_EQ(archive.banks, 2u);
  EXPECT_EQ(archive.event_tables, 1u);
  SpeechCloseStatus status = {};
  EXPECT_EQ(speech_archive_release_step(&archive, &status), ZARN_EBUSY);
  EXPECT_EQ(speech_bank_table_destroy(&table), ZARN_EBUSY);
  EXPECT_EQ(speech_bank_remove(&table, s1), 0);
  EXPECT_EQ(speech_archive_release_step(&archive, &status), ZARN_EBUSY);
  EXPECT_EQ(speech_bank_remove(&table, s2), 0);
  EXPECT_EQ(speech_archive_release_step(&archive, &status), ZARN_EBUSY);  // the table still points in
  EXPECT_EQ(status.done, 0);
  EXPECT_NE(archive.file.data, nullptr);
  speech_event_tables_clear(tables);
  EXPECT_EQ(archive.event_tables, 0u);
  EXPECT_EQ(speech_archive_release_step(&archive, &status), 0);
  EXPECT_EQ(status.done, 1);
  // Removing both banks emptied the table, so it can go now, even after the archive.
  EXPECT_EQ(speech_bank_table_destroy(&table), 0);
}
