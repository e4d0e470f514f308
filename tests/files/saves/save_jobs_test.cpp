/*
 * Drives the jobs that carry a save from the store into the game: the apply job for options and
 * game records, and the streamed replay read. Records are built from the live profile, stored,
 * then loaded back after the profile or options have been changed, so an applied load and an
 * ignored one give different bytes. Failures are forced through edited transfer results, damaged
 * files and the neighbour script. The later tests cover the rules for the session image and the
 * owner entries: one reservation at a time, one exporter at a time, and calls from the owning
 * thread only.
 */
#include "files/saves/save_jobs.h"

#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <vector>

#include "files/saves/save_entries.h"
#include "host/common/bytes.h"
#include "host/platform/thread.h"
#include "tests/support/saves_fixture.h"
#include "tests/support/files.h"
#include "tests/support/save_fixture.h"
#include "tests/support/thread_runner.h"

namespace {

// The neighbour scope is the first member, so it is built before the game data and the store and
// destroyed after them. Tests set errors and read call counts through neighbour_script().
struct JobTest : ::testing::Test {
  NeighbourScope neighbours;
  LoadedGameData game;
  SaveFixture saves;
  SaveStore* store = nullptr;
  SaveServices services = {};
  ProfileState* p = nullptr;

  void SetUp() override {
    ASSERT_TRUE(game.start());
    p = game.profile;
    save_fixture_open(&saves, "jobs");
    store = save_fixture_primary(&saves, 2);
    ASSERT_NE(store, nullptr);
    services.game_data = game.service;
  }
  void TearDown() override {
    if (store) {
      EXPECT_EQ(save_store_close_checked(&store), 0);
    }
    save_fixture_close(&saves);
  }
  // The slot must exist before its data can be written. The transfer's own error is checked as
  // well as the return code, because the two report separately.
  void put(const char16_t* name, const std::vector<uint8_t>& data) {
    int created = 0;
    ASSERT_EQ(save_store_create_slot(store, name, &created), 0);
    SaveIoResult r;
    ASSERT_EQ(save_write(store, name, data, &r), 0);
    ASSERT_EQ(r.error, 0);
  }
  // Returns a copy of the builder's output, so a test can flip bytes in the record without
  // touching the memory the builder handed out.
  std::vector<uint8_t> game_record(uint32_t set) {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    int error = 0;
    EXPECT_EQ(save_record_build_game(p, &game.session, set, &data, &length, &error), 1);
    return std::vector<uint8_t>(data, data + length);
  }
  // A replay file of capacity bytes: the header built from the profile, then a pattern.
  std::vector<uint8_t> replay(uint64_t capacity) {
    // Eight distinct values, so a word that is lost or out of place shows up. The replay test
    // looks for the last one, 18, in services.replay_words[7] after the load.
    uint32_t words[8] = {11, 12, 13, 14, 15, 16, 17, 18};
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    int error = 0;
    EXPECT_EQ(save_record_build_replay_header(p, words, &game.session, &data, &length, &error), 1) << error;
    std::vector<uint8_t> file = save_pattern(7, capacity);
    // The header replaces the start of the pattern, so the file keeps exactly capacity bytes and
    // everything after the header is known filler.
    memcpy(file.data(), data, length);
    return file;
  }
  // What one replay read did, from begin to finish. finish_rc stays -1 when begin refused the
  // read, as the function returns before finish is called.
  struct ReadRun {
    int begin_ok = 0;
    int begin_error = 0;
    std::vector<uint64_t> chunks;
    SaveIoResult result = {};
    SaveOpStatus status = {};
    int finish_rc = -1;
    int32_t applied_while_streaming = 0;  // the header applied before the store completed
  };
  // Polls a replay read to its end, or cancels it once the header has arrived, then finishes it.
  // The chunk sizes are worked out from how far job.received grew between two polls, so the exact
  // sizes the tests expect also mean that a poll takes in no more than one chunk.
  ReadRun read_replay(const char16_t* name, uint64_t capacity, bool cancel_after_header = false) {
    ReadRun run;
    SaveReplayReadJob job = {};
    run.begin_ok = save_replay_read_begin(&job, &services, store, name, capacity, &run.begin_error);
    if (!run.begin_ok) return run;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    uint64_t seen = 0;
    for (;;) {
      int completed = 0;
      SaveIoResult r;
      int error = 0;
      EXPECT_EQ(save_replay_read_poll(&job, &completed, &r, &error), 1) << error;
      if (job.received != seen) {
        run.chunks.push_back(job.received - seen);
        seen = job.received;
      }
      // After the cancel there is no more polling: finish is left to end the cancelled read, and
      // the phase check after it shows that the job is idle again.
      if (cancel_after_header && seen >= SAVE_REPLAY_HEADER_SIZE) {
        int requested = 0;
        SaveOpStatus st;
        save_replay_read_cancel(&job, &requested, &st);
        break;
      }
      // The poll that reports completion is left out, so a header applied in that same poll
      // doesn't count as applied while streaming.
      if (!completed) run.applied_while_streaming |= job.header_applied;
      if (completed) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "replay read did not end";
        break;
      }
      platform_thread_yield();
    }
    // This is reached after a completed read, a cancel and a timeout alike, so the job is finished
    // before it goes out of scope.
    run.finish_rc = save_replay_read_finish(&job, 1, &run.result, &run.status);
    EXPECT_EQ(job.phase, 0);
    return run;
  }
};

TEST_F(JobTest, ApplyJobRefusesIncompleteTransfers) {
  std::vector<uint8_t> record(SAVE_OPTIONS_RECORD_SIZE);
  // A transfer that begin would accept. Each case spoils one thing in a copy of it, except the
  // last, which sets two codes to show that the transfer error 13 is reported ahead of the stop
  // code 104.
  SaveIoResult whole = {};
  whole.signature_present = 1;
  whole.signature_valid = 1;
  whole.signature_bytes = 20;
  whole.data_bytes = SAVE_OPTIONS_RECORD_SIZE;
  struct Case {
    const char* what;
    void (*edit)(SaveIoResult*);
    int error;
  } cases[] = {
      {"19 signature bytes", [](SaveIoResult* r) { r->signature_bytes = 19; }, ZARN_EIO},
      {"short", [](SaveIoResult* r) { r->short_transfer = 1; }, ZARN_EIO},
      {"fewer bytes", [](SaveIoResult* r) { r->data_bytes--; }, ZARN_EIO},
      {"no signature", [](SaveIoResult* r) { r->signature_present = 0; }, ZARN_EIO},
      {"cancelled", [](SaveIoResult* r) { r->cancelled = 1; }, ZARN_ECANCELED},
      {"stopped", [](SaveIoResult* r) { r->stop_code = 104; }, 104},
      {"error first", [](SaveIoResult* r) { r->error = 13; r->stop_code = 104; }, 13},
  };
  for (const Case& c : cases) {
    SaveIoResult r = whole;
    c.edit(&r);
    SaveLoadApplyJob job = {};
    int error = 0;
    EXPECT_EQ(save_load_apply_begin(&job, &services, SAVE_APPLY_OPTIONS, 0, record.data(), record.size(), &r, &error), 0)
        << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    // A refused begin leaves the job unstarted, with no services attached.
    EXPECT_EQ(job.services, nullptr) << c.what;
  }
  SaveLoadApplyJob job = {};
  int error = 0;
  // Record set 3 is out of range for a game load, and below it 1 is not a kind that the apply job
  // takes. Both are refused as bad arguments rather than as transfer errors.
  EXPECT_EQ(save_load_apply_begin(&job, &services, SAVE_APPLY_GAME, 3, record.data(), SAVE_GAME_RECORD_SIZE, &whole,
                                  &error),
            0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(save_load_apply_begin(&job, &services, 1, 0, record.data(), record.size(), &whole, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
}

TEST_F(JobTest, OptionsLoadAppliesLanguageAndDisplayAndResumesAFailedStep) {
  // Puts language 3 in the bits from 22 up. The word is cleared again once the record is stored,
  // so the 3 that the neighbour sees at the end can only have come from the loaded record.
  game.options.words[0] = 3u << 22;
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  int error = 0;
  ASSERT_EQ(save_options_build_owner(game.service, &data, &length, &error), 1) << error;
  std::vector<uint8_t> record(data, data + length);
  put(u"Settings", record);
  std::vector<uint8_t> loaded;
  uint8_t signature[20];
  SaveIoResult r;
  ASSERT_EQ(save_read(store, u"Settings", record.size(), 65536, &loaded, signature, &r), 0);
  ASSERT_EQ(loaded, record);
  game.options.words[0] = 0;

  // Makes the language call fail once. The job then stays in phase 1 with outcome failed and can't
  // be reset, but it can be stepped again after the error is cleared. The retry repeats the
  // language call, which makes two calls in all, and the display call is made once.
  neighbour_script().language_error = ZARN_EIO;
  SaveLoadApplyJob job = {};
  ASSERT_EQ(save_load_apply_begin(&job, &services, SAVE_APPLY_OPTIONS, 0, loaded.data(), loaded.size(), &r, &error), 1);
  EXPECT_EQ(save_load_apply_step(&job, &error), 0);
  EXPECT_EQ(error, ZARN_EIO);
  EXPECT_EQ(job.outcome, SAVE_OUTCOME_FAILED);
  EXPECT_EQ(job.phase, 1);
  EXPECT_EQ(save_load_apply_reset(&job), ZARN_EBUSY);
  neighbour_script().language_error = 0;
  EXPECT_EQ(save_load_apply_step(&job, &error), 1);
  EXPECT_EQ(job.phase, 4);
  EXPECT_EQ(job.outcome, SAVE_OUTCOME_APPLIED);
  EXPECT_EQ(neighbour_script().language_calls, 2u);
  EXPECT_EQ(neighbour_script().language_seen, 3u);
  EXPECT_EQ(neighbour_script().display_calls, 1u);
  EXPECT_EQ(game.service->busy, 0);
  EXPECT_EQ(save_load_apply_reset(&job), 0);
  EXPECT_EQ(job.services, nullptr);
}

TEST_F(JobTest, GameLoadWithBadSignatureOrCrcChangesNothing) {
  std::vector<uint8_t> record = game_record(0);
  SaveIoResult r = {};
  r.signature_present = 1;
  r.signature_bytes = 20;
  r.data_bytes = record.size();
  // The profile is changed after the record was built from it. Without this, applying the record
  // might leave the same bytes, and the comparisons below would prove nothing.
  career_block_scribble(&p->careers[0][3], 5);
  std::vector<uint8_t> before = profile_bytes(p);
  SaveLoadApplyJob job = {};
  int error = 0;
  ASSERT_EQ(save_load_apply_begin(&job, &services, SAVE_APPLY_GAME, 0, record.data(), record.size(), &r, &error), 1);
  // A bad signature is an outcome, not a refusal: begin returns 1 with the job already in its end
  // phase. The step that follows returns 1 and applies nothing.
  EXPECT_EQ(job.phase, 4);
  EXPECT_EQ(job.outcome, SAVE_OUTCOME_SIGNATURE);
  EXPECT_EQ(save_load_apply_step(&job, &error), 1);
  EXPECT_EQ(save_load_apply_reset(&job), 0);
  EXPECT_EQ(profile_bytes(p), before);

  // The signature is now reported as valid, so the load gets as far as the record's own checksum.
  // Flipping one bit of byte 500 breaks that checksum; flipping the same bit again further down
  // restores the record, which then applies.
  r.signature_valid = 1;
  record[500] ^= 1;
  ASSERT_EQ(save_load_apply_begin(&job, &services, SAVE_APPLY_GAME, 0, record.data(), record.size(), &r, &error), 1);
  EXPECT_EQ(save_load_apply_step(&job, &error), 1);
  EXPECT_EQ(job.outcome, SAVE_OUTCOME_CRC);
  EXPECT_EQ(profile_bytes(p), before);
  EXPECT_EQ(save_load_apply_reset(&job), 0);

  record[500] ^= 1;
  ASSERT_EQ(save_load_apply_begin(&job, &services, SAVE_APPLY_GAME, 0, record.data(), record.size(), &r, &error), 1);
  EXPECT_EQ(save_load_apply_step(&job, &error), 1);
  EXPECT_EQ(job.outcome, SAVE_OUTCOME_APPLIED);
  EXPECT_NE(profile_bytes(p), before);
}

TEST_F(JobTest, ReplayReadsTheHeaderFirstThenFixedChunks) {
  struct Case {
    uint64_t capacity;
    uint64_t chunk;
    // True for the smallest replay. Its header is applied while the rest is still being read and
    // there is no whole-file check; the larger one is checked as a whole and applied at
    // completion.
    bool small;
  } cases[] = {{0x80000, 16384, true}, {0x200000, 65536, false}};
  for (const Case& c : cases) {
    p->players[0].character = 4;
    p->players[1].character = -1;
    std::vector<uint8_t> file = replay(c.capacity);
    put(u"Replay 1", file);
    p->players[0].character = 8;  // changed after the save: the load brings 4 back
    // The script's call count runs on across the cases, so each case compares against the count
    // taken before its own read.
    uint32_t validates = neighbour_script().validate_calls;
    // The smallest replay never gets the whole-file check, so a check that would refuse it
    // must not matter.
    neighbour_script().validate_result = c.small ? ZARN_EILSEQ : 0;
    ReadRun run = read_replay(u"Replay 1", c.capacity);
    neighbour_script().validate_result = 0;
    ASSERT_EQ(run.begin_ok, 1) << run.begin_error;
    EXPECT_EQ(run.finish_rc, 0);
    EXPECT_EQ(run.status.done, 1);
    EXPECT_EQ(run.status.outcome, 0);
    EXPECT_EQ(run.result.stop_code, 0);
    ASSERT_GE(run.chunks.size(), 3u);
    EXPECT_EQ(run.chunks[0], SAVE_REPLAY_HEADER_SIZE);
    // Skips the first entry, which is the header, and the last, which may be shorter; all those
    // between must be full chunks.
    for (size_t i = 1; i + 1 < run.chunks.size(); ++i) EXPECT_EQ(run.chunks[i], c.chunk) << c.capacity << " " << i;
    // Both capacities are 32 whole chunks (524288 / 16384 and 2097152 / 65536), but the header is
    // taken off first. The last chunk is therefore short by the header size modulo the chunk size,
    // and a remainder of 0 means that it is a full one.
    uint64_t rest = (c.capacity - SAVE_REPLAY_HEADER_SIZE) % c.chunk;
    EXPECT_EQ(run.chunks.back(), rest ? rest : c.chunk);
    EXPECT_EQ(neighbour_script().validate_calls, validates + (c.small ? 0u : 1u)) << c.capacity;
    EXPECT_EQ(run.applied_while_streaming, c.small ? 1 : 0) << c.capacity;
    EXPECT_EQ(p->players[0].character, 4);
    EXPECT_EQ(services.replay_words[7], 18u);
    uint8_t* view = nullptr;
    uint64_t used = 0;
    ASSERT_EQ(session_state_image_view(&game.session, &view, &used), 1);
    EXPECT_EQ(used, c.capacity);
    // The session image must hold the file byte for byte, header included, not just the part that
    // was applied to the profile.
    EXPECT_EQ(memcmp(view, file.data(), file.size()), 0);
    EXPECT_EQ(game.service->image_reserved, 0u);
    EXPECT_EQ(game.service->busy, 0);
    int error = 0;
    EXPECT_EQ(save_record_release_owner(game.service, 1, &error), 1) << error;
  }
}

TEST_F(JobTest, BrokenReplaysLeaveTheGameStateUntouched) {
  p->players[0].character = 1;
  p->players[1].character = 2;
  std::vector<uint8_t> good = replay(0x200000);
  std::vector<uint8_t> header_crc = good;
  // Damages a byte covered by the header's checksum. Both files made from this copy, the full one
  // and its first 0x80000 bytes, must stop with the bad message error.
  header_crc[300] ^= 1;
  // Drops the last 1000 bytes, while the read still asks for the full 0x200000. The file simply
  // ends early, so the stop code stays 0 and still nothing may be applied.
  std::vector<uint8_t> cut(good.begin(), good.end() - 1000);
  put(u"Header", header_crc);
  put(u"Cut", cut);
  put(u"Good", good);
  put(u"Small", std::vector<uint8_t>(header_crc.begin(), header_crc.begin() + 0x80000));
  put(u"Tampered", good);
  // One byte of the stored file changed after it was signed.
  char folder[SAVE_SLOT_FOLDER_SIZE];
  ASSERT_EQ(save_store_find_slot(store, u"Tampered", folder), 0);
  std::string path = saves.saves + "/" + folder + "/Data.zrn";
  std::string bytes;
  ASSERT_TRUE(file_get(path, &bytes));
  // The header still passes its check, so this read isn't stopped either; the change only shows
  // against the stored signature.
  bytes[100000] ^= 0x20;
  file_put(path, bytes);
  // The stored headers carry character 1. Setting 6 before the snapshot means that a wrongly
  // applied header would change the profile bytes.
  p->players[0].character = 6;
  std::vector<uint8_t> before = profile_bytes(p);

  struct Case {
    const char16_t* name;
    uint64_t capacity;
    int validate;
    int stop;
    bool cancel;
  } cases[] = {
      {u"Header", 0x200000, 0, ZARN_EBADMSG, false},
      {u"Small", 0x80000, 0, ZARN_EBADMSG, false},
      {u"Cut", 0x200000, 0, 0, false},
      {u"Good", 0x200000, ZARN_EILSEQ, ZARN_EILSEQ, false},
      {u"Good", 0x200000, 0, 0, true},
      {u"Tampered", 0x200000, 0, 0, false},
  };
  for (const Case& c : cases) {
    neighbour_script().validate_result = c.validate;
    ReadRun run = read_replay(c.name, c.capacity, c.cancel);
    ASSERT_EQ(run.begin_ok, 1) << run.begin_error;
    EXPECT_EQ(run.status.done, 1);
    // The stop code is set when one of the job's own checks refuses the data. A short file, a
    // cancel and a changed byte leave it at 0, and the unchanged profile is what shows that they
    // were not applied.
    EXPECT_EQ(run.result.stop_code, c.stop);
    if (c.stop == ZARN_EBADMSG && c.capacity == 0x80000) {
      ASSERT_EQ(run.chunks.size(), 1u) << "the read stops at the header";
    }
    EXPECT_EQ(profile_bytes(p), before);
    EXPECT_EQ(game.session.image, nullptr) << "the image is freed";
    EXPECT_EQ(game.service->detached_image, nullptr);
    EXPECT_EQ(game.service->image_reserved, 0u);
    EXPECT_EQ(game.service->busy, 0);
  }
}

TEST_F(JobTest, ReplayReadBeginRefusals) {
  SaveReplayReadJob job = {};
  int error = 0;
  // One byte under the smallest capacity, 0x80000, and below it one byte over 0x800000; both are
  // refused before the store is involved.
  EXPECT_EQ(save_replay_read_begin(&job, &services, store, u"R", 0x7FFFF, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(save_replay_read_begin(&job, &services, store, u"R", 0x800001, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  // Stands for an image that someone else has reserved. It must be cleared by hand, or the read
  // that follows would be refused as busy too.
  game.service->image_reserved = 1;
  EXPECT_EQ(save_replay_read_begin(&job, &services, store, u"R", 0x80000, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  game.service->image_reserved = 0;
  // A save that does not exist fails in the store; the image is handed back.
  ASSERT_EQ(save_replay_read_begin(&job, &services, store, u"Missing", 0x80000, &error), 1) << error;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int completed = 0;
  while (!completed && std::chrono::steady_clock::now() < deadline) {
    SaveIoResult r;
    // The poll keeps returning 1 although the save is missing: the store's failure is an outcome
    // of the transfer, reported through the result that finish fills in.
    ASSERT_EQ(save_replay_read_poll(&job, &completed, &r, &error), 1) << error;
    platform_thread_yield();
  }
  SaveIoResult r;
  SaveOpStatus st;
  save_replay_read_finish(&job, 1, &r, &st);
  EXPECT_EQ(st.done, 1);
  EXPECT_NE(r.error, 0);
  // The smallest image is the one kept between reads: a failed read hands it back unfreed,
  // with nothing of it applied.
  EXPECT_NE(game.session.image, nullptr);
  EXPECT_EQ(game.service->image_reserved, 0u);
  EXPECT_EQ(game.service->busy, 0);
}

TEST_F(JobTest, SessionImageRulesAndExport) {
  uint8_t* data = nullptr;
  EXPECT_EQ(session_state_reserve_image(&game.session, 0x7FFFF, &data), 0);
  ASSERT_EQ(session_state_reserve_image(&game.session, 0x80000, &data), 1);
  SessionSaveImage* kept = game.session.image;
  EXPECT_EQ(session_state_reserve_image(&game.session, 0x800001, &data), 0);
  EXPECT_EQ(game.session.image, kept) << "a refused size keeps the old buffer";
  ASSERT_EQ(session_state_reserve_image(&game.session, 0x80000, &data), 1);
  EXPECT_EQ(game.session.image, kept) << "the same capacity is reused";
  // Frees the image directly, so the owner entries below start without one.
  session_state_free_image(&game.session);

  int error = 0;
  ASSERT_EQ(session_image_reserve_owner(game.service, 0x80000, &data, &error), 1);
  // A second reservation is refused even for the same size, unlike the direct reserve above, which
  // hands out the existing buffer again.
  EXPECT_EQ(session_image_reserve_owner(game.service, 0x80000, &data, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  // The length may run from 100 bytes up to the capacity. 99 and 0x80001 fall just outside, and
  // the last accepted value, 0x80000, is the one the export reports.
  EXPECT_EQ(game_data_set_image_length(game.service, 100), 0);
  EXPECT_EQ(game_data_set_image_length(game.service, 99), ZARN_ERANGE);
  EXPECT_EQ(game_data_set_image_length(game.service, 0x80001), ZARN_ERANGE);
  EXPECT_EQ(game_data_set_image_length(game.service, 0x80000), 0);
  uint8_t* out = nullptr;
  uint64_t length = 0;
  // Only the addresses of these two matter: they tell one exporter from the other.
  int owner_a = 0, owner_b = 0;
  EXPECT_EQ(game_data_export_image(game.service, &owner_a, &out, &length), ZARN_EBUSY) << "still reserved";
  // Ends the reservation but keeps the image, which now counts as ready and can be exported.
  ASSERT_EQ(session_image_release_owner(game.service, 0, &error), 1);
  int32_t ready = 0;
  EXPECT_EQ(game_data_get_image_ready(game.service, &ready), 0);
  EXPECT_EQ(ready, 1);
  ASSERT_EQ(game_data_export_image(game.service, &owner_a, &out, &length), 0);
  EXPECT_EQ(length, 0x80000u);
  EXPECT_EQ(game_data_export_image(game.service, &owner_a, &out, &length), 0) << "given again";
  EXPECT_EQ(game_data_export_image(game.service, &owner_b, &out, &length), ZARN_EBUSY);
  // While an export is held the image can't be released, and only the owner that took the export
  // may give it back. That release also frees the image, so a further export finds no data.
  EXPECT_EQ(save_record_release_owner(game.service, 1, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(game_data_release_export(game.service, &owner_b), ZARN_EINVAL);
  EXPECT_EQ(game_data_release_export(game.service, &owner_a), 0);
  EXPECT_EQ(game.session.image, nullptr);
  EXPECT_EQ(game_data_export_image(game.service, &owner_a, &out, &length), ZARN_ENODATA);
}

TEST_F(JobTest, OwnerEntriesRefuseOtherThreadsAndUnloadedServices) {
  uint8_t record[SAVE_OPTIONS_RECORD_SIZE] = {};
  // Both start at -1, so the checks can't pass on values left from before the other thread ran.
  int other_ok = -1, other_error = -1;
  ThreadRunner runner;
  ASSERT_TRUE(runner.run([&] {
    int applied = 0;
    other_ok = save_options_read_owner(game.service, record, sizeof record, &applied, &other_error);
  }));
  EXPECT_EQ(other_ok, 0);
  EXPECT_EQ(other_error, ZARN_EPERM);
  // Each condition is set by hand, tested and cleared again. A retiring service and a busy one
  // both answer busy, and the flags must be back at 0 for the last call to reach its check of set
  // 3.
  game.service->retiring = 1;
  int applied = 0;
  int error = 0;
  EXPECT_EQ(save_options_read_owner(game.service, record, sizeof record, &applied, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  game.service->retiring = 0;
  game.service->busy = 1;
  uint32_t words[8] = {};
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(save_replay_header_build_owner(game.service, words, &data, &length, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  game.service->busy = 0;
  EXPECT_EQ(save_game_read_owner(game.service, 3, record, sizeof record, &applied, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
}

}  // namespace
