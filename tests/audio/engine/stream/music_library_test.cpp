/*
 * Runs the music library against a file service that serves generated INF text and sequence files.
 * One fixture keeps the rig, the library record and the owner slot: a test serves its files first,
 * then opens, and the teardown frees the library before it stops the rig. A derived fixture opens
 * a two-song library in its setup and loads sequences, either in one call or by polling while it
 * pumps the service. The remaining tests take the status mapping, the song detail record and the
 * text record directly, without a service.
 */
#include "audio/engine/stream/music_library.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "files/file_service_internal.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/inf_writer.h"

namespace {

// Holds what the teardown needs after a test body has ended. The slot starts null because an open
// refuses one that is already taken.
class MusicLibraryTest : public ::testing::Test {
 public:
  void TearDown() override {
    // A failed open can leave the record marked as parsed and the slot taken, as with a missing
    // INF file, so this asks for parsed and not for a successful open.
    if (library.parsed) {
      EXPECT_EQ(music_library_free(&library), 1) << library.error;
    }
    // Holds on both paths: the free clears the slot, and a library that was never opened never
    // took it.
    EXPECT_EQ(owner, nullptr);
    EXPECT_TRUE(rig.stop());
  }
  // The extra files come by value because the INF file is appended to them. ASSERT_TRUE returns
  // from this function only, so after a failed start the calling test still runs on.
  void serve(const std::string& text, std::vector<XisoInputFile> more = {}) {
    more.push_back(inf_file(MUSIC_LIBRARY_PATH, text));
    ASSERT_TRUE(rig.start(more));
  }
  int open() { return music_library_open(&library, &owner, rig.service, &priority); }
  int32_t open_error(const std::vector<InfSection>& sections) {
    serve(inf_write(sections));
    EXPECT_EQ(open(), 0);
    return library.error;
  }

  InfFileRig rig;
  MusicLibrary library = {};
  MusicLibrary* owner = nullptr;
  int32_t priority = 30;
};

}  // namespace

TEST_F(MusicLibraryTest, SongsWithTheirKeysAndDefaults) {
  // Section 0 yields no song, so section i + 1 becomes song i: the keys added to s[2] show up in
  // songs[1], and the emptied s[3] is songs[2].
  std::vector<InfSection> s = music_inf_sections("music/", 3);
  s[2].keys.push_back(inf_bare("beatsperMEASURE", "3"));
  s[2].keys.push_back(inf_bare("DelayLevel", "-7"));
  // An unknown key is no error, and song 2 must still parse after a quoted value that contains a
  // space.
  s[2].keys.push_back(inf_bare("UNKNOWN", "\"skipped words\""));
  s[3].keys.clear();
  serve(inf_write(s, {.comments = true, .mixed_case_keys = true, .line_end = "\r\n"}));
  ASSERT_EQ(open(), 1) << library.error;
  EXPECT_EQ(owner, &library);
  EXPECT_STREQ(library.global_base_path, "music/");
  ASSERT_EQ(library.song_count, 3u);
  EXPECT_EQ(library.detail_count, 3u);
  // One bit per song: three songs give binary 111.
  EXPECT_EQ(library.song_mask, 7u);
  EXPECT_EQ(library.frontend_song_count, 1u);  // ADDTOFE = i % 2 over songs 0 and 1
  const MusicSong& one = library.songs[1];
  EXPECT_STREQ(one.name, "song01");
  EXPECT_STREQ(one.title, "Title of song01");
  EXPECT_STREQ(one.artist, "Artist 1");
  EXPECT_STREQ(one.album, "Album 1");
  EXPECT_STREQ(one.detail->sequence_file, "song01.seq");
  EXPECT_STREQ(one.detail->main_stream, "song01.asf");
  EXPECT_STREQ(one.detail->loop_stream, "song01_loop.asf");
  EXPECT_EQ(one.detail->loop_count, 1);
  EXPECT_EQ(one.detail->bpm, 91.5f);
  EXPECT_EQ(one.detail->path_level, 51);
  EXPECT_EQ(one.detail->lowpass, 1000);
  EXPECT_EQ(one.detail->song_big, 2);
  // CATEGORY 1 raises the flag at index 1; the zero sum shows that the other four stayed clear.
  EXPECT_EQ(one.category[1], 1);
  EXPECT_EQ(one.category[0] + one.category[2] + one.category[3] + one.category[4], 0);
  EXPECT_EQ(library.songs[1].detail->beats_per_measure, 3);
  EXPECT_EQ(library.songs[1].detail->delay_level, -7);
  // A song without keys keeps every default.
  const MusicSongDetail& d = *library.songs[2].detail;
  EXPECT_STREQ(library.songs[2].title, "");
  EXPECT_EQ(d.loop_count, 0);
  EXPECT_EQ(d.bpm, 120.0f);
  // The two arrays pair up by position, so a change of order in one needs the same change in the
  // other: entry 4 is phrase_align with 16, entry 12 sed_value with -1, entry 13 lowpass with
  // 65535.
  const int32_t ints[] = {d.beats_per_measure, d.measures_per_bar, d.phrases_per_bank, d.beats_per_phrase,
                          d.phrase_align,      d.delay_count,      d.delay_feedback,   d.delay_time,
                          d.delay_level,       d.path_level,       d.async_level,      d.duck_to_loops,
                          d.sed_value,         d.lowpass,          d.preview,          d.song_big};
  const int32_t want[] = {4, 2, 4, 8, 16, 0, 90, 100, 50, 100, 100, 1, -1, 65535, -1, 1};
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(ints[i], want[i]) << i;
  EXPECT_EQ(library.text.text, nullptr);  // freed after the parse
}

// The song mask has 64 bits, one per song. The six sections past that are dropped without an
// error, so the open still succeeds and song63 is the last one kept.
TEST_F(MusicLibraryTest, SeventySongsKeepTheFirst64) {
  serve(inf_write(music_inf_sections("m/", 70)));
  ASSERT_EQ(open(), 1) << library.error;
  EXPECT_EQ(library.song_count, 64u);
  EXPECT_EQ(library.song_mask, ~0ull);
  EXPECT_STREQ(library.songs[63].name, "song63");
}

TEST_F(MusicLibraryTest, TwoSongsOfOneNameFindTheLater) {
  std::vector<InfSection> s = music_inf_sections("m/", 3);
  // Section 3 is song 2, which now shares its name with song 0; the lookup has to answer 2.
  s[3].name = "song00";
  serve(inf_write(s));
  ASSERT_EQ(open(), 1);
  // Starts at a value no song here has, so the checks below prove that the lookup wrote it.
  uint32_t index = 9;
  EXPECT_EQ(music_library_find_song(&library, "song00", &index), 0);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(music_library_find_song(&library, "song01", &index), 0);
  EXPECT_EQ(index, 1u);
  // Song names match by exact case, unlike the keys of the INF text. An unknown name answers 2, a
  // null name 22.
  EXPECT_EQ(music_library_find_song(&library, "SONG01", &index), 2);
  EXPECT_EQ(music_library_find_song(&library, nullptr, &index), 22);
}

// Each case breaks one thing in an otherwise good text. Malformed syntax answers 22; a value that
// is too long, out of range or a repeated LOOPDATA answers 34.
TEST_F(MusicLibraryTest, ParseErrors) {
  struct Bad {
    const char* what;
    std::vector<InfSection> sections;
    int32_t error;
  };
  // Appends the key after those the song already has, which is what makes the LOOPDATA case a
  // repetition.
  auto with = [](InfKey key) {
    std::vector<InfSection> s = music_inf_sections("m/", 1);
    s[1].keys.push_back(key);
    return s;
  };
  auto renamed = [](const char* name) {
    std::vector<InfSection> s = music_inf_sections("m/", 1);
    s[1].name = name;
    return s;
  };
  InfKey no_equals = inf_bare("BPM", "5");
  no_equals.equals = false;
  InfKey int_no_equals = inf_bare("DelayTime", "5");
  int_no_equals.equals = false;
  std::vector<InfSection> unclosed = music_inf_sections("m/", 2);
  // Breaks the header of the second song, so the parser has already taken a complete song when it
  // fails.
  unclosed[2].close_bracket = false;
  const Bad cases[] = {
      {"an 11-character name", renamed("abcdefghijk"), 34},
      {"a second LOOPDATA", with(inf_quoted("LOOPDATA", "again.asf")), 34},
      {"CATEGORY -1", with(inf_bare("CATEGORY", "-1")), 34},
      {"a float key without '='", with(no_equals), 22},
      {"an integer key without '='", with(int_no_equals), 22},
      {"a title of 100 characters", with(inf_quoted("TITLE", std::string(100, 't'))), 34},
      {"a file name of 32 characters", with(inf_quoted("PATHDATA", std::string(32, 'p'))), 34},
      {"a base path of 32 characters", music_inf_sections(std::string(32, 'b'), 1), 34},
      {"an unquoted title", with(inf_bare("TITLE", "x")), 22},
      {"a header without ']'", unclosed, 22},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.what);
    // Every case gets its own rig, library and slot, so no error carries over to the next. The
    // fixture's rig is never started in this test, and its stop in the teardown still has to
    // succeed.
    InfFileRig one;
    ASSERT_TRUE(one.start({inf_file(MUSIC_LIBRARY_PATH, inf_write(b.sections))}));
    MusicLibrary lib = {};
    MusicLibrary* slot = nullptr;
    EXPECT_EQ(music_library_open(&lib, &slot, one.service, &priority), 0);
    EXPECT_EQ(lib.error, b.error);
    // A library whose parse failed still holds its slot and has to be freed like a good one.
    EXPECT_EQ(music_library_free(&lib), 1);
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(one.stop());
  }
}

// The accepted side of the limits in ParseErrors: a base path of 31 characters, a name of 10 and a
// title of 99 are each one character below a refused length.
TEST_F(MusicLibraryTest, AcceptedEdgeValues) {
  std::vector<InfSection> s = music_inf_sections(std::string(31, 'b'), 2);
  s[2].name = "abcdefghij";  // song01's table sets CATEGORY 1
  s[2].keys.push_back(inf_bare("CATEGORY", "5"));
  s[2].keys.push_back(inf_bare("CATEGORY", "7"));
  // The song already has a title. A second TITLE replaces it, while a second LOOPDATA is refused.
  s[2].keys.push_back(inf_quoted("TITLE", std::string(99, 't')));
  serve(inf_write(s));
  ASSERT_EQ(open(), 1) << library.error;
  const MusicSong& song = library.songs[1];
  EXPECT_STREQ(song.name, "abcdefghij");
  EXPECT_EQ(std::string(song.title), std::string(99, 't'));
  const uint8_t flags[5] = {0, 1, 0, 0, 0};  // 5 and 7 set nothing
  EXPECT_EQ(memcmp(song.category, flags, 5), 0);
}

TEST_F(MusicLibraryTest, MissingFileAndRefusals) {
  // Another file is served so that the service runs and only the INF path is absent.
  ASSERT_TRUE(rig.start({inf_file("data/config/other.inf", "x")}));
  // A null slot and a slot already taken, even by this same library, are refused before the record
  // is marked as parsed. That is why the same record can go through a further open below.
  EXPECT_EQ(music_library_open(&library, nullptr, rig.service, &priority), 0);
  EXPECT_EQ(library.parsed, 0u);
  MusicLibrary* taken = &library;
  EXPECT_EQ(music_library_open(&library, &taken, rig.service, &priority), 0);
  EXPECT_EQ(library.parsed, 0u);
  // The text loads as absent; the open then fails with the mapped status (not found).
  EXPECT_EQ(open(), 0);
  EXPECT_EQ(library.error, 2);
  EXPECT_EQ(owner, &library);
  EXPECT_EQ(open(), 0);  // parsed already
  MusicLibrary other = {};
  // Loading the text reports an absent file through the status and still returns 1; it is the open
  // that turns this into an error.
  EXPECT_EQ(music_library_load_text(&other, rig.service, 30), 1);
  EXPECT_EQ(other.text.text, nullptr);
  EXPECT_EQ(other.text.status.kind, FILE_STATUS_NOT_FOUND);
}

TEST_F(MusicLibraryTest, LoadTextChecksPriority) {
  serve(inf_write(music_inf_sections("m/", 1)));
  MusicLibrary lib = {};
  // 256 and 0 are refused with 22 and 255 is accepted, so zero is no way to ask for a default
  // priority.
  EXPECT_EQ(music_library_load_text(&lib, rig.service, 256), 0);
  EXPECT_EQ(file_status_error(&lib.text.status), 22);
  // Empties the record between attempts, so the next load does not start from the leftovers of a
  // refused one.
  inf_text_free(&lib.text);
  EXPECT_EQ(music_library_load_text(&lib, rig.service, 0), 0);
  inf_text_free(&lib.text);
  ASSERT_EQ(music_library_load_text(&lib, rig.service, 255), 1);
  EXPECT_NE(lib.text.text, nullptr);
  EXPECT_EQ(inf_text_close_simple(&lib.text), 1);
  EXPECT_EQ(lib.text.text, nullptr);
}

TEST(FileStatusError, CodeFirstThenKind) {
  // Indexed by kind and used while the code is zero. Once the code is 28, that number wins for
  // each of the ten kinds.
  const int32_t by_kind[] = {5, 2, 22, 5, 5, 129, 105, 22, 105, 5};
  for (int32_t kind = 0; kind < 10; ++kind) {
    FileStatus s = {};
    s.kind = kind;
    EXPECT_EQ(file_status_error(&s), by_kind[kind]) << kind;
    s.code = 28;
    EXPECT_EQ(file_status_error(&s), 28) << kind;
  }
}

TEST(MusicSongDetail, NewAndFree) {
  MusicSongDetail* d = music_song_detail_new();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->bpm, 120.0f);
  EXPECT_EQ(d->lowpass, 65535);
  music_song_detail_free(&d);
  EXPECT_EQ(d, nullptr);
  // The first free has nulled the pointer, so a repeated free must do nothing.
  music_song_detail_free(&d);
}

// Starts each test with an open library and two sequence files, one longer and one shorter than
// the 25600 bytes that a load keeps.
class MusicSequenceTest : public MusicLibraryTest {
 public:
  void SetUp() override {
    serve(inf_write(music_inf_sections("m/", 2)), {synthetic_generated_file("data/audio/big.seq", 30000, 7),
                                                   synthetic_generated_file("data/audio/small.seq", 1000, 8)});
    ASSERT_EQ(open(), 1);
  }
  // Polls once per frame, pumping the owner in between, for at most a minute.
  bool ready_within_deadline() {
    // The library's error must be zero on entry: a code left from an earlier call would end the
    // polling at the first look that finds no data ready. The deadline only stops a load that
    // hangs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      if (music_library_sequence_ready(&library, 0)) return true;
      if (library.error) return false;
      int32_t error = 0;
      file_service_pump(rig.service, &error);
    }
    return false;
  }
  // Rebuilds the first n bytes of a served file from its seed. With seed 7 and 25600 bytes this is
  // the start of the 30000-byte file, which is what a cut load must hold.
  std::vector<uint8_t> expected(uint32_t seed, size_t n) {
    std::vector<uint8_t> bytes(n);
    xiso_generated_bytes(seed, 0, bytes.data(), n);
    return bytes;
  }
  // Lets a test show that a finished or cancelled load has closed its file.
  int32_t open_handles() { return file_service_default_volume(rig.service)->open_handles; }
};

TEST_F(MusicSequenceTest, SynchronousLoadIsCutToTheBuffer) {
  ASSERT_EQ(music_library_load_sequence(&library, "data/audio/big.seq", 1), 1) << library.error;
  EXPECT_EQ(music_library_sequence_ready(&library, 1), 1);
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(music_library_sequence_data(&library, &data, &size), 1);
  // 30000 bytes are served and 25600 kept; the cut is no error.
  EXPECT_EQ(size, 25600u);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), expected(7, 25600));
  EXPECT_EQ(open_handles(), 0);
  // A second load replaces the first.
  ASSERT_EQ(music_library_load_sequence(&library, "data/audio/small.seq", 1), 1);
  ASSERT_EQ(music_library_sequence_data(&library, &data, &size), 1);
  EXPECT_EQ(size, 1000u);
}

TEST_F(MusicSequenceTest, AsynchronousLoadPolledEachFrame) {
  ASSERT_EQ(music_library_load_sequence(&library, "data/audio/small.seq", 0), 1) << library.error;
  ASSERT_TRUE(ready_within_deadline());
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(music_library_sequence_data(&library, &data, &size), 1) << library.error;
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), expected(8, 1000));
  // Loads again on the same library without a cancel or free in between, since the first load has
  // finished.
  ASSERT_EQ(music_library_load_sequence(&library, "data/audio/big.seq", 0), 1) << library.error;
  ASSERT_TRUE(ready_within_deadline());
  ASSERT_EQ(music_library_sequence_data(&library, &data, &size), 1) << library.error;
  EXPECT_EQ(size, 25600u);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), expected(7, 25600));
}

TEST_F(MusicSequenceTest, CancelInTheMiddleLeavesNoHandle) {
  ASSERT_EQ(music_library_load_sequence(&library, "data/audio/big.seq", 0), 1);
  // The cancel answers 16 while the close is still on its way; the caller retries per frame.
  int frames = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!music_library_cancel_sequence(&library) && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(library.error, 16);
    // Cleared so that a 16 in the next pass comes from that pass's cancel and not from this one.
    library.error = 0;
    int32_t error = 0;
    // The pending close moves on only as the service is pumped; without this the loop could spin
    // until the deadline.
    file_service_pump(rig.service, &error);
    ++frames;
  }
  // Zero is a valid count, when the first cancel already succeeds.
  EXPECT_LT(frames, 1000);
  EXPECT_EQ(library.sequence_request, nullptr);
  EXPECT_EQ(open_handles(), 0);
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  // After the cancel neither data nor readiness may be reported, whatever part of the file had
  // arrived.
  EXPECT_EQ(music_library_sequence_data(&library, &data, &size), 0);
  EXPECT_EQ(music_library_sequence_ready(&library, 0), 0);
}

TEST_F(MusicSequenceTest, ALoadReplacedWhileInFlightKeepsNoErrorOrPathOfIt) {
  // The second load cancels the first; only a close still on its way answers 16.
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(music_library_load_sequence(&library, "data/audio/big.seq", 0), 1) << library.error;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!music_library_load_sequence(&library, "data/audio/small.seq", 0) &&
           std::chrono::steady_clock::now() < deadline) {
      // Any other code means that the second load itself failed, and retrying would hide it.
      ASSERT_EQ(library.error, 16);
      library.error = 0;
      int32_t error = 0;
      file_service_pump(rig.service, &error);
    }
    EXPECT_EQ(library.error, 0) << "a cancelled load is no failure";
    ASSERT_TRUE(ready_within_deadline()) << round;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(music_library_sequence_data(&library, &data, &size), 1) << library.error;
    // 1000 bytes and not 25600: the data is that of the second file.
    EXPECT_EQ(size, 1000u);
  }
}

TEST_F(MusicSequenceTest, BusyWhilePlayerAttachedAndMissingFiles) {
  int player = 0;
  // Any non-null pointer counts as an attached player, and it blocks both loading and freeing.
  library.active_player = &player;
  EXPECT_EQ(music_library_load_sequence(&library, "data/audio/small.seq", 1), 0);
  EXPECT_EQ(library.error, 16);
  EXPECT_EQ(music_library_free(&library), 0);
  // Detached again, or the free in the teardown would be refused as well.
  library.active_player = nullptr;
  library.error = 0;
  EXPECT_EQ(music_library_load_sequence(&library, "data/audio/none.seq", 1), 0);
  EXPECT_EQ(library.error, 2);
  library.error = 0;
  // The path is too long to accept, so even an asynchronous load fails in the call itself and not
  // in a later poll.
  EXPECT_EQ(music_library_load_sequence(&library, std::string(300, 'p').c_str(), 0), 0);
  EXPECT_EQ(library.error, 132);
}

TEST_F(MusicSequenceTest, FreeRefusesAForeignOwnerSlot) {
  MusicLibrary other = {};
  owner = &other;
  EXPECT_EQ(music_library_free(&library), 0);
  EXPECT_EQ(library.error, 16);
  // Puts the right slot value back so that the teardown can free the library.
  owner = &library;
}

TEST(InfText, FreeKeepsARecordWithAnOpenHandleAndCloseReportsTheLoadCode) {
  InfText text = {};
  FileHandle* fake = (FileHandle*)&text;  // never dereferenced by the free
  text.file_handle = fake;
  text.text = (char*)malloc(4);
  text.length = 3;
  text.file_priority = 9;
  // With a handle still set, the free releases the text but keeps the handle and its priority, so
  // the file can still be closed later. Only the second free, with the handle gone, clears the
  // priority.
  inf_text_free(&text);
  EXPECT_EQ(text.text, nullptr);
  EXPECT_EQ(text.length, 0u);
  EXPECT_EQ(text.file_handle, fake);
  EXPECT_EQ(text.file_priority, 9);
  text.file_handle = nullptr;
  inf_text_free(&text);
  EXPECT_EQ(text.file_priority, 0);

  text.status.code = 28;
  text.text = (char*)malloc(4);
  InfCloseResult result = {};
  // The close succeeds and returns 0 although the load had failed; that older code 28 comes back
  // in first_error, and the record's status is reset.
  EXPECT_EQ(inf_text_close(&text, &result), 0);
  EXPECT_EQ(result.done, 1);
  EXPECT_EQ(result.first_error, 28);
  EXPECT_EQ(result.second_error, 0);
  EXPECT_EQ(text.text, nullptr);
  EXPECT_EQ(text.status.code, 0);
  text.status.code = 28;
  // Here 1 means success, the reverse of inf_text_close. The load code is reported once and
  // cleared with it, so the second close succeeds.
  EXPECT_EQ(inf_text_close_simple(&text), 0);
  EXPECT_EQ(inf_text_close_simple(&text), 1);
  EXPECT_EQ(inf_text_close(nullptr, &result), 22);
}
