// playlist.inf and mix.inf over a real file service: the names, the songs of a playlist
// matched into the catalogue, the mix groups, the default bus gains, the selection guard,
// and the codes of missing, empty, damaged and oversized files.
#include "audio/game/sound_config.h"

#include <gtest/gtest.h>
#include <string.h>

#include "host/common/status.h"
#include "tests/support/sound_config_rig.h"
#include "tests/support/sound_instance_rig.h"

namespace {

// Each test mounts its own disc files with serve and then calls the readers through the short
// wrappers. The priority goes in by address, so a test can change rig.priority between two calls.
struct ConfigTest : ::testing::Test {
  SoundConfigRig rig;
  SoundSystem* s() { return rig.system.get(); }
  SoundConfig* c() { return &rig.system->config; }
  // An empty argument leaves that file off the disc altogether, which is a different case from a
  // file that is present with no content. data/other.txt is added in every case, so the file list
  // handed to the rig is never empty.
  void serve(const std::string& playlist, const std::string& mix = "") {
    std::vector<XisoInputFile> files;
    if (!playlist.empty()) files.push_back(inf_file(SOUND_PLAYLIST_PATH, playlist));
    if (!mix.empty()) files.push_back(inf_file(SOUND_MIX_PATH, mix));
    files.push_back(inf_file("data/other.txt", "x"));
    ASSERT_TRUE(rig.start(files));
  }
  int names() { return sound_playlist_names_read(s(), rig.files.service, &rig.priority); }
  int songs(const char* name) { return sound_playlist_songs_read(s(), rig.files.service, &rig.priority, name); }
  int mix() { return sound_mix_groups_read(s(), rig.files.service, &rig.priority); }
};

}  // namespace

// The two readers treat a missing file differently: the names read answers 0 with a count of 0,
// while the songs read answers ZARN_ENODATA and holds no text afterwards.
TEST_F(ConfigTest, NoPlaylistFileIsNoPlaylistsButTheSongsReadNeedsIt) {
  serve("");
  EXPECT_EQ(names(), 0);
  EXPECT_EQ(c()->playlist_count, 0u);
  EXPECT_EQ(songs(c()->playlist_names[0]), ZARN_ENODATA);
  EXPECT_EQ(c()->songs_reader.text.text, nullptr);
}

TEST_F(ConfigTest, TwentyNamesOfTwentyFiveAndTheTwentyFirstIsReadableByName) {
  std::vector<std::pair<std::string, std::vector<std::string>>> lists;
  // Numbering from 100 gives names of equal length, List100 to List124, so none is contained in
  // another. That matters because the songs read matches sections by containment: List1 would also
  // match List10.
  for (int i = 0; i < 25; ++i) lists.push_back({"List" + std::to_string(i + 100), {"s" + std::to_string(i)}});
  serve(inf_write(playlist_inf_sections(lists)));
  // The catalogue positions are s0 = 0, s1 = 1 and s20 = 2, so the song of List120 shows up as bit
  // 2 although it belongs to section 20.
  rig.catalogue({"s0", "s1", "s20"});
  ASSERT_EQ(names(), 0);
  EXPECT_EQ(c()->playlist_count, 20u);
  EXPECT_STREQ(c()->playlist_names[19], "List119");
  EXPECT_EQ(c()->names_reader.text.text, nullptr);
  // Section 20 is the first one beyond the twenty stored names. Its songs are still found in the
  // file by name, and playlist_index becomes 20, one past the last stored name.
  ASSERT_EQ(songs("List120"), 0);
  EXPECT_EQ(c()->playlist_index, 20u);
  EXPECT_EQ(c()->song_mask, 1u << 2);
  EXPECT_EQ(c()->enabled_songs, 1u << 2);
  // A second read replaces the mask instead of adding to it: bit 2 of the previous list is gone
  // and bit 1 alone remains.
  ASSERT_EQ(songs("List101"), 0);
  EXPECT_EQ(c()->playlist_index, 1u);
  EXPECT_EQ(c()->song_mask, 1u << 1);
}

TEST_F(ConfigTest, TheFirstSectionContainingOrContainedTakesTheSongs) {
  serve(inf_write(playlist_inf_sections({{"A", {"one"}}, {"AB", {"two"}}, {"XYZ", {"three"}}})));
  rig.catalogue({"one", "two", "three"});
  ASSERT_EQ(names(), 0);
  // Two different matches are at work. The songs come from the first section related by
  // containment, here A with song one at bit 0, while playlist_index is that of the stored name
  // AB, which is 1.
  ASSERT_EQ(songs("AB"), 0);
  EXPECT_EQ(c()->song_mask, 1u);  // A is contained in AB
  EXPECT_EQ(c()->playlist_index, 1u);
  ASSERT_EQ(songs("Y"), 0);  // contained in XYZ
  EXPECT_EQ(c()->song_mask, 4u);
  // Y has songs but is no stored name, so the index is 20 even though just three names are stored.
  EXPECT_EQ(c()->playlist_index, 20u);
  ASSERT_EQ(songs("a"), 0);  // case counts: nothing matches
  EXPECT_EQ(c()->song_mask, 0u);
  EXPECT_EQ(c()->enabled_songs, 0u);
}

TEST_F(ConfigTest, ASongValueMarksOnlyTheFirstEntryHoldingIt) {
  // The value song is held by song01 and song02 and takes the first, entry 1. The value nothing is
  // held by no entry and is passed over, and b1 is found inside ab1, entry 3. The mask is
  // therefore 2 + 8 = 10 and the count 2.
  serve(inf_write(playlist_inf_sections({{"Rock", {"song", "nothing", "b1"}}})));
  rig.catalogue({"xx", "song01", "song02", "ab1"});
  ASSERT_EQ(songs("Rock"), 0);
  EXPECT_EQ(c()->song_mask, (1u << 1) | (1u << 3));
  EXPECT_EQ(c()->playlist_song_count, 2u);
  EXPECT_EQ(c()->category_counts[1], 1u);
  EXPECT_EQ(c()->category_counts[3], 1u);
  EXPECT_EQ(c()->category_counts[2], 0u);
}

TEST_F(ConfigTest, AnEmptyCatalogueMatchesNothing) {
  serve(inf_write(playlist_inf_sections({{"Rock", {""}}})));
  // With no catalogue entries there is nothing to search, and a value without a match is no error,
  // so the read still succeeds.
  ASSERT_EQ(songs("Rock"), 0);
  EXPECT_EQ(c()->song_mask, 0u);
  EXPECT_EQ(c()->playlist_song_count, 0u);
}

TEST_F(ConfigTest, MixSectionsFillRecordsInFileOrderWhateverTheirNames) {
  // Thirty sections are written for 25 records. The surplus is dropped without an error, and the
  // count stops at 25.
  std::vector<InfSection> sections = mix_inf_sections(30);
  sections[2].name = "group0";  // the third section fills record 2 all the same
  sections[2].keys.push_back(inf_bare("ArcadeSpeech", "-7"));
  // A key the mix reader does not know is skipped: the read as a whole still returns 0.
  sections[2].keys.push_back(inf_bare("UNKNOWN", "5"));
  sections[2].keys.push_back(inf_bare("MUSIC", "77"));  // the last value holds
  // A section without keys still uses up its record. Record 4 keeps the defaults, time 0 and level
  // 100, and section 5 does not move up into its place.
  sections[4].keys.clear();
  // This test reads the mix file alone, so any playlist text that is not empty will do.
  serve("x", inf_write(sections));
  ASSERT_EQ(mix(), 0);
  EXPECT_EQ(c()->mix_group_count, 25u);
  EXPECT_EQ(c()->mix_groups[0].level[SOUND_MIX_MUSIC], 10);
  EXPECT_EQ(c()->mix_groups[2].level[SOUND_MIX_MUSIC], 77);
  EXPECT_EQ(c()->mix_groups[2].level[SOUND_MIX_ARCADESPEECH], -7);
  EXPECT_EQ(c()->mix_groups[2].level[SOUND_MIX_DJ], 100);
  EXPECT_EQ(c()->mix_groups[15].time, 1.5f);
  EXPECT_EQ(c()->mix_groups[4].time, 0.0f);
  EXPECT_EQ(c()->mix_groups[4].level[SOUND_MIX_MUSIC], 100);
  // Record 0 reads 10 and record 24 reads 34, so the position of a section in the file decides
  // which record it fills.
  EXPECT_EQ(c()->mix_groups[24].level[SOUND_MIX_MUSIC], 34);
  EXPECT_EQ(c()->mix_reader.text.text, nullptr);
}

TEST_F(ConfigTest, AShortMixFileLeavesTheOtherRecordsAtTheirDefaults) {
  serve("x", inf_write(mix_inf_sections(2)));
  // The value is planted before the read to show that records beyond the file's sections are reset
  // to their defaults: 3 goes back to 100.
  c()->mix_groups[5].level[SOUND_MIX_PA] = 3;  // from an earlier read
  ASSERT_EQ(mix(), 0);
  EXPECT_EQ(c()->mix_group_count, 2u);
  EXPECT_EQ(c()->mix_groups[5].level[SOUND_MIX_PA], 100);
  EXPECT_EQ(c()->mix_groups[1].time, 0.1f);
}

// Outside bytes: every bad file gives its code, and the text stays for the teardown.
TEST_F(ConfigTest, BadFilesGiveTheirCodes) {
  // One row is a pair of file texts with the code expected from each of the three readers, in the
  // order names, songs, mix.
  struct Case {
    const char* what;
    std::string playlist;
    std::string mix;
    int names;
    int songs;
    int mix_rc;
  };
  // Twenty characters are too many for the names read, yet the songs read accepts the same section
  // and merely finds no match for Rock.
  const std::string long_name = "[" + std::string(20, 'n') + "]\n";
  // At 64 characters the section line itself is too long, so both playlist readers answer
  // ZARN_ERANGE.
  const std::string long_section = "[" + std::string(64, 's') + "]\n";
  // The names read passes over damaged keys: a [Rock] section with SONG = a gives 0 from it and
  // ZARN_EINVAL from the songs read. A section line without its closing bracket fails both.
  const Case cases[] = {
      {"empty files", "", "", ZARN_OK, ZARN_ENODATA, ZARN_ENODATA},
      {"a name of 20", long_name, "x", ZARN_ERANGE, ZARN_OK, ZARN_OK},
      {"a section of 64", long_section, "x", ZARN_ERANGE, ZARN_ERANGE, ZARN_OK},
      {"no bracket", "[Rock\nSONG = \"a\"\n", "[g\nMUSIC = 1\n", ZARN_EINVAL, ZARN_EINVAL, ZARN_EINVAL},
      {"no equals", "[Rock]\nSONG \"a\"\n", "[g]\nMUSIC 1\n", ZARN_OK, ZARN_EINVAL, ZARN_EINVAL},
      {"no quote", "[Rock]\nSONG = a\n", "[g]\nMUSIC = x\n", ZARN_OK, ZARN_EINVAL, ZARN_EINVAL},
      {"too long", "[Rock]\nSONG = \"" + std::string(64, 'v') + "\"\n", "[g]\nTIME = 99999999999\n", ZARN_OK,
       ZARN_ERANGE, ZARN_ERANGE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A fresh rig for each row keeps text held by one failed read from reaching the next row.
    SoundConfigRig local;
    std::vector<XisoInputFile> files = {inf_file("data/other.txt", "x")};
    // An empty file is served as one byte of NUL: the text ends at once.
    files.push_back(inf_file(SOUND_PLAYLIST_PATH, k.playlist.empty() ? std::string(1, '\0') : k.playlist));
    files.push_back(inf_file(SOUND_MIX_PATH, k.mix.empty() ? std::string(1, '\0') : k.mix));
    ASSERT_TRUE(local.start(files));
    SoundSystem* sys = local.system.get();
    if (k.playlist.empty()) {
      // A NUL-only file reads as an empty text: no names, nothing matched.
      EXPECT_EQ(sound_playlist_names_read(sys, local.files.service, &local.priority), 0);
      EXPECT_EQ(sound_playlist_songs_read(sys, local.files.service, &local.priority, "Rock"), 0);
      EXPECT_EQ(sound_mix_groups_read(sys, local.files.service, &local.priority), 0);
      continue;
    }
    EXPECT_EQ(sound_playlist_names_read(sys, local.files.service, &local.priority), k.names);
    // Text is held exactly when the read failed; a successful read has already let it go.
    EXPECT_EQ(sys->config.names_reader.text.text != nullptr, k.names != 0);
    EXPECT_EQ(sound_playlist_songs_read(sys, local.files.service, &local.priority, "Rock"), k.songs);
    EXPECT_EQ(sys->config.songs_reader.text.text != nullptr, k.songs != 0);
    EXPECT_EQ(sound_mix_groups_read(sys, local.files.service, &local.priority), k.mix_rc);
  }
}

TEST_F(ConfigTest, SizesPrioritiesAndReadsThatFail) {
  serve(inf_write(playlist_inf_sections({{"Rock", {"a"}}})), "[g]\nMUSIC = 1\n");
  SoundFileFaults faults;
  SoundFileFaultScope scope(&faults);
  faults.size_override = 0;  // empty
  EXPECT_EQ(songs("Rock"), ZARN_ENODATA);
  EXPECT_EQ(names(), ZARN_ENODATA);  // present but empty is not "no playlists"
  // One byte over the limit is refused before any reading, with ZARN_EINVAL and not ZARN_ERANGE.
  faults.size_override = (int64_t)SOUND_CONFIG_SIZE_MAX + 1;
  EXPECT_EQ(mix(), ZARN_EINVAL);
  // The override is lifted here, so that the next refusals come from the priority alone. 0 and 256
  // are refused, while 255 gets as far as the read.
  faults.size_override = -1;
  rig.priority = 0;
  EXPECT_EQ(mix(), ZARN_EINVAL);
  rig.priority = 256;
  EXPECT_EQ(songs("Rock"), ZARN_EINVAL);
  rig.priority = 255;
  faults.read_fails = true;
  // A read that fails with code 0 must not pass for success, so it becomes ZARN_EIO. A code other
  // than 0, such as 13, is handed on unchanged.
  faults.read_code = 0;
  EXPECT_EQ(mix(), ZARN_EIO);
  faults.read_code = 13;
  EXPECT_EQ(songs("Rock"), 13);
  EXPECT_NE(c()->songs_reader.text.text, nullptr);  // kept for the teardown
  faults.read_fails = false;
  faults.size_fails = true;
  faults.size_status.kind = FILE_STATUS_UNAVAILABLE;
  EXPECT_EQ(names(), ZARN_EIO);
  faults.size_status.kind = FILE_STATUS_NOT_FOUND;
  // For a file that is not found the code decides: 6 is a real error and is returned, while 0
  // means there is no playlist file, which the names read accepts.
  faults.size_status.code = 6;
  EXPECT_EQ(names(), 6);
  faults.size_status.code = 0;
  EXPECT_EQ(names(), 0);
  faults.size_status.kind = FILE_STATUS_READ_FAILED;
  EXPECT_EQ(names(), 0);
  // The same status that the names read has just accepted is an error here, because the mix file
  // has to exist.
  EXPECT_EQ(mix(), ZARN_ENODATA);
}

// A file that is missing or cannot be read gives one line naming it with its code; a refused
// priority, no line. No playlist.inf is no playlists, and no line.
TEST_F(ConfigTest, AFileThatCannotBeReadGivesOneLineNamingIt) {
  serve(inf_write(playlist_inf_sections({{"Rock", {"a"}}})));
  SoundFileFaults faults;
  // The scope takes the address of faults, so fields changed later in the test act on the next
  // call.
  SoundFileFaultScope scope(&faults);
  testing::internal::CaptureStderr();
  EXPECT_EQ(mix(), ZARN_ENODATA);  // not on the disc
  faults.read_fails = true;
  faults.read_code = 13;
  EXPECT_EQ(songs("Rock"), 13);
  rig.priority = 0;
  EXPECT_EQ(songs("Rock"), ZARN_EINVAL);
  rig.priority = 255;
  faults.read_fails = false;
  faults.size_fails = true;
  faults.size_status.kind = FILE_STATUS_NOT_FOUND;
  faults.size_status.code = 6;
  EXPECT_EQ(names(), 6);
  faults.size_status.code = 0;
  EXPECT_EQ(names(), 0);
  // The whole output is compared, so the five calls must give exactly these three lines. An extra
  // line for the refused priority or for the absent playlist would fail the test.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SOUND_CONFIG_READ_FAILURE path=data/config/mix.inf error=120\n"
            "SOUND_CONFIG_READ_FAILURE path=data/config/playlist.inf error=13\n"
            "SOUND_CONFIG_READ_FAILURE path=data/config/playlist.inf error=6\n");
}

TEST_F(ConfigTest, AFailedSongsReadKeepsWhatItMatched) {
  // The damaged line follows the last key of Rock, so it is met after one and two have been
  // matched, and its value fails for lack of a quote.
  serve(inf_write(playlist_inf_sections({{"Rock", {"one", "two"}}})) + "SONG = bad\n");
  rig.catalogue({"one", "two"});
  // These planted values show that playlist_index and enabled_songs change on success alone,
  // whereas the mask already holds bits 0 and 1, which makes 3.
  c()->playlist_index = 7;
  c()->enabled_songs = 0x80;
  EXPECT_EQ(songs("Rock"), ZARN_EINVAL);
  EXPECT_EQ(c()->song_mask, 3u);
  EXPECT_EQ(c()->playlist_song_count, 2u);
  EXPECT_EQ(c()->playlist_index, 7u);
  EXPECT_EQ(c()->enabled_songs, 0x80u);
}

TEST_F(ConfigTest, ASelectionReadsByIndexUnderItsGuards) {
  serve(inf_write(playlist_inf_sections({{"Rock", {"one"}}, {"Pop", {"two"}}})));
  rig.catalogue({"one", "two"});
  // A selection goes by index into the stored names, so they have to be read first. Index 1 is
  // Pop, whose song two is catalogue entry 1, giving an enabled mask of 2.
  ASSERT_EQ(names(), 0);
  EXPECT_EQ(sound_playlist_select(s(), 1, &rig.priority), 0);
  EXPECT_EQ(c()->playlist_index, 1u);
  EXPECT_EQ(c()->enabled_songs, 2u);
  EXPECT_EQ(s()->frame_executing, 0u);
  // Two names are stored, so 2 is the first index out of range.
  EXPECT_EQ(sound_playlist_select(s(), 2, &rig.priority), ZARN_EINVAL);
  EXPECT_EQ(sound_playlist_select(nullptr, 0, &rig.priority), ZARN_EINVAL);
  EXPECT_EQ(sound_playlist_select(s(), 0, nullptr), ZARN_EINVAL);
  struct Guard {
    const char* what;
    uint32_t* word;
  };
  const Guard guards[] = {{"retired", &s()->retired},
                          {"retiring", &rig.audio->retiring},
                          {"frame", &s()->frame_executing},
                          {"request", &s()->current_request_active}};
  // Each word is set alone and cleared again, so every refusal is owed to one guard.
  for (const Guard& g : guards) {
    SCOPED_TRACE(g.what);
    *g.word = 1;
    EXPECT_EQ(sound_playlist_select(s(), 0, &rig.priority), ZARN_EBUSY);
    *g.word = 0;
  }
  // The audio object must point back to the very system that is passed in; otherwise the answer is
  // ZARN_EPERM.
  rig.audio->sound_system = nullptr;
  EXPECT_EQ(sound_playlist_select(s(), 0, &rig.priority), ZARN_EPERM);
  rig.audio->sound_system = s();
  // Text held from a failed read blocks later selections.
  {
    SoundFileFaults faults;
    faults.read_fails = true;
    SoundFileFaultScope scope(&faults);
    EXPECT_EQ(sound_playlist_select(s(), 0, &rig.priority), ZARN_EIO);
  }
  // The faults ended with their scope, so this refusal comes from the text still held by the
  // failed read.
  EXPECT_EQ(sound_playlist_select(s(), 0, &rig.priority), ZARN_EBUSY);
}

TEST(SoundBusDefaults, TenBusesAtTenEleventhsThenNineAndTenLinked) {
  SoundInstanceRig rig;
  float levels[MIX_LEVELS];
  for (float& l : levels) l = 1.0f;
  MusicPlayer* player = nullptr;
  MixBuses mix;
  ASSERT_EQ(sound_mix_create(&mix, rig.engine, levels, &player), 0);
  ASSERT_EQ(sound_bus_defaults_apply(&mix), 0);
  // Ten elevenths is 0.909090..., whose nearest float prints as 0.90909094. The loop starts at 1,
  // so bus 0 is not checked.
  for (uint32_t bus = 1; bus < MIX_BUSES; ++bus) EXPECT_EQ(mix.bus[bus].requested, 0.90909094f) << bus;
  EXPECT_EQ(mix.buses9_10_link, 1u);
  EXPECT_EQ(sound_bus_defaults_apply(nullptr), ZARN_EINVAL);
  // An error already recorded in the mix is returned as it stands, and the link is not set, so the
  // defaults stop before their last step.
  mix.error = 34;
  mix.buses9_10_link = 0;
  EXPECT_EQ(sound_bus_defaults_apply(&mix), 34);
  EXPECT_EQ(mix.buses9_10_link, 0u);
}
