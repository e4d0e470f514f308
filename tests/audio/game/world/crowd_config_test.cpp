/*
 * Checks decoding of MIDx sequence bytes, then the life of a crowd config: load, borrow, return
 * and retire. Each fixture test hands its crowd file and sequence files to a file service, and
 * load parses the first and decodes the sequences it names into the config's set. The sound engine
 * serves as the config's lock, so it is created before the first load and destroyed after the last
 * retirement. A load, even a failed one, leaves the config started, and it has to be retired
 * before it can load again.
 */
#include "audio/game/world/crowd_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/engine/voice/sound_engine.h"
#include "host/common/status.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/midx_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// strlen leaves out the terminator, so the default header adds 4 bytes and "MDhdr..." adds 8, the
// two header lengths the decoder is tested with.
Bytes midx(const Bytes& events, const char* header = "MIDx") {
  Bytes out(header, header + strlen(header));
  out.insert(out.end(), events.begin(), events.end());
  return out;
}

// Two events, each led by a wait byte: a 4-byte note (0x90, 0x3C, 0x64) and an end mark (0xFF,
// 0x2F). The decoder keeps the end mark as an event, hence the counts of 2 below.
const Bytes kNoteAndEnd = {0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00};

class CrowdConfig : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sound_engine_create(&engine), 0); }
  void TearDown() override {
    // The lock is set once a load has bound the config. Retirement has to come before the engine
    // goes, because that engine is the lock.
    if (config.lock) retire_all();
    sound_engine_destroy(&engine);
  }
  void serve(const std::string& inf, std::vector<XisoInputFile> more = {}) {
    more.push_back({CROWD_CONFIG_PATH, text(inf)});
    files = std::make_unique<FileServiceRig>(more);
  }
  int load(const char* section = "WORLD") { return crowd_config_load(&config, files->service, 3, section, engine); }
  // Answers before the last one may be busy; just the final status and done flag are judged,
  // within 8 calls.
  void retire_all() {
    StepResult r = {};
    int rc = 0;
    for (int i = 0; i < 8 && !r.done; ++i) rc = crowd_config_retire(&config, &r);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(r.done, 1u);
  }
  // Counts lie flat, three lists to a group: 0 for TRICK, 1 for FALL, 2 for ANTICIPATE.
  // ANTICIPATE3 is group 2, list 2, so index 2 * 3 + 2 = 8.
  uint32_t count(uint32_t group, uint32_t list) const { return config.set.group_counts[group * 3 + list]; }

  SoundEngine* engine = nullptr;
  std::unique_ptr<FileServiceRig> files;
  CrowdSoundConfig config = {};
};

TEST(CrowdSequenceDecode, EventsHeadersAndBadData) {
  CrowdSequenceEvent* events = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(crowd_sequence_decode(midx(kNoteAndEnd).data(), 12, &events, &n), 0);
  ASSERT_EQ(n, 2u);
  // An event is wait, status with its low four bits cleared, channel, data 1, data 2 and a 4-byte
  // mark. The end's 0xFF thus splits into 0xF0 and channel 0x0F.
  const uint8_t first[6] = {0, 0x90, 0, 0x3C, 0x64, 1}, second[6] = {0, 0xF0, 0x0F, 0x2F, 0, 0};
  EXPECT_EQ(memcmp(&events[0], first, 6), 0);
  EXPECT_EQ(memcmp(&events[1], second, 6), 0);
  free(events);
  // Events are 3 or 4 bytes long by status. In "no end", 00 90 3C 64 and 00 C0 05 are both whole,
  // yet the data runs out before an end mark, so the decode fails. An end is any 0xF status
  // followed by 0x2F, whatever its channel.
  struct Case {
    const char* what;
    Bytes bytes;
    int rc;
    uint64_t count;
  } cases[] = {
      {"MD header of 8", midx(kNoteAndEnd, "MDhdr..."), 0, 2},
      {"no header", kNoteAndEnd, 0, 2},
      {"MD shorter than 8", text("MD12345"), ZARN_EINVAL, 0},
      {"bytes after the end ignored", midx({0x01, 0xF0, 0x2F, 0x99, 0x99}), 0, 1},
      {"status below 0x80 is 3 bytes", midx({0x00, 0x10, 0x01, 0x00, 0xF1, 0x2F}), 0, 2},
      {"no end", midx({0x00, 0x90, 0x3C, 0x64, 0x00, 0xC0, 0x05}), ZARN_EINVAL, 0},
      {"event cut short", midx({0x00, 0x90, 0x3C}), ZARN_EINVAL, 0},
      {"too short after header", midx({0x00, 0xFF}), ZARN_EINVAL, 0},
      {"pan 0x80", midx({0x00, 0xB2, 0x0A, 0x80, 0x00, 0xFF, 0x2F}), ZARN_ENOTSUP, 0},
      {"pan 0x7F", midx({0x00, 0xB2, 0x0A, 0x7F, 0x00, 0xFF, 0x2F}), 0, 2},
      {"other controller 0x80", midx({0x00, 0xB2, 0x07, 0x80, 0x00, 0xFF, 0x2F}), 0, 2},
      {"meta F0 without 2F goes on", midx({0x00, 0xF0, 0x01, 0x00, 0xFF, 0x2F}), 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events = nullptr;
    // A count that is neither 0, 1 nor 2, so a decode that fails without writing 0 is caught.
    n = 7;
    EXPECT_EQ(crowd_sequence_decode(c.bytes.data(), c.bytes.size(), &events, &n), c.rc);
    EXPECT_EQ(n, c.count);
    if (c.rc) {
      EXPECT_EQ(events, nullptr);
    }
    free(events);
  }
  // The sixth byte marks a 4-byte event; a 3-byte one leaves data 2 at 0.
  Bytes b = midx({0x05, 0xE3, 0x11, 0x22, 0x06, 0xC4, 0x33, 0x00, 0xFF, 0x2F});
  ASSERT_EQ(crowd_sequence_decode(b.data(), b.size(), &events, &n), 0);
  // The ten bytes split as 05 E3 11 22, then 06 C4 33, then 00 FF 2F.
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(events[0].wait, 5);
  EXPECT_EQ(events[0].status, 0xE0);
  EXPECT_EQ(events[0].channel, 3);
  EXPECT_EQ(events[0].d2, 0x22);
  EXPECT_EQ(events[0].unused, 1);
  EXPECT_EQ(events[1].status, 0xC0);
  EXPECT_EQ(events[1].d1, 0x33);
  EXPECT_EQ(events[1].d2, 0);
  EXPECT_EQ(events[1].unused, 0);
  free(events);
}

TEST_F(CrowdConfig, GlobalThenNamedSectionWithListsAndFloats) {
  std::string inf =
      "; crowd\n"
      "[WORLD]\n"
      "FALL2 = \"seq/f.mid\"\n"
      "ATTACK1 = 2.5\n"
      "MAXBEND3 = -1e1\n"
      "[GLOBAL]\n"
      "TRICK1 = \"seq/a.mid\"\n"
      "trick2 = \"seq/b.mid\"\n"
      "TRICK1 = \"seq/missing.mid\"\n"
      "ATTACK1 = 1.0\n"
      "DECAY1 = 0.25\n"
      "UNKNOWN9 = \"x\"\n"
      "ANTICIPATE3 = \"seq/a.mid\"\n"
      "[OTHER]\n"
      "TRICK1 = \"seq/a.mid\"\n";
  // seq/missing.mid is left out on purpose, and seq/f.mid comes without a header to show that load
  // accepts that form too.
  serve(inf, {{"seq/a.mid", midx(kNoteAndEnd)}, {"seq/b.mid", midx(kNoteAndEnd)}, {"seq/f.mid", kNoteAndEnd}});
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(config.set.loaded, 1);
  EXPECT_EQ(count(0, 0), 1u);  // the missing path is skipped
  EXPECT_EQ(count(1, 0), 1u);  // trick2 matches TRICK2
  EXPECT_EQ(count(2, 2), 1u);
  EXPECT_EQ(count(1, 1), 1u);  // from WORLD, placed before GLOBAL
  EXPECT_EQ(count(0, 1), 0u);
  EXPECT_FLOAT_EQ(config.groups[0].attack, 2.5f);  // WORLD overwrites
  EXPECT_FLOAT_EQ(config.groups[0].decay, 0.25f);
  EXPECT_FLOAT_EQ(config.groups[2].max_bend, -10.0f);
  const MidxSequence& s = config.set.groups[0][0];
  ASSERT_EQ(s.count, 2u);
  EXPECT_EQ(s.events[0].status, 0x90);
  EXPECT_EQ(s.events[1].d1, 0x2F);
  // The file bytes of every sequence went back; only the events stay.
  EXPECT_EQ(config.groups[0].lists[0][0].file.data, nullptr);
  EXPECT_EQ(load(), ZARN_EBUSY);  // already started
  retire_all();
  // Retirement frees the contents but keeps the binding to the lock.
  EXPECT_EQ(config.lock, engine);
  EXPECT_EQ(config.started, 0u);
  EXPECT_EQ(config.set.group_counts[0], 0u);
  EXPECT_EQ(config.set.groups[0][0].events, nullptr);
  EXPECT_EQ(config.file.data, nullptr);
  // A config retired once loads again with the same lock.
  ASSERT_EQ(load("NONE"), 0);
  // A section name the file lacks is no error: GLOBAL alone is applied, so ATTACK1 stays at 1.0.
  EXPECT_EQ(count(0, 0), 1u);
  EXPECT_FLOAT_EQ(config.groups[0].attack, 1.0f);
}

// The limit is five per list. Repeats of one path each take a place, and a full TRICK list does
// not stop the FALL list from filling.
TEST_F(CrowdConfig, ASixthPathOfAListIsIgnored) {
  std::string inf = "[GLOBAL]\n";
  for (int i = 0; i < 7; ++i) inf += "TRICK1 = \"seq/a.mid\"\n";
  inf += "FALL1 = \"seq/a.mid\"\n";
  serve(inf, {{"seq/a.mid", midx(kNoteAndEnd)}});
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(count(0, 0), 5u);
  EXPECT_EQ(count(0, 1), 1u);
}

TEST_F(CrowdConfig, FailuresAreAnsweredAndLatched) {
  struct Case {
    const char* what;
    std::string inf;
    int rc;
  } cases[] = {
      {"bad sequence", "[GLOBAL]\nTRICK1 = \"seq/bad.mid\"\n", ZARN_EINVAL},
      {"pan value", "[GLOBAL]\nFALL3 = \"seq/pan.mid\"\n", ZARN_ENOTSUP},
      {"bad float", "[GLOBAL]\nDECAY2 = x1\n", ZARN_EINVAL},
      {"unclosed header", "[GLOBAL\nTRICK1 = \"seq/a.mid\"\n", ZARN_EINVAL},
      {"path too long", "[GLOBAL]\nTRICK1 = \"" + std::string(1025, 'a') + "\"\n", ZARN_ERANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serve(c.inf, {{"seq/bad.mid", midx({0x00, 0x90, 0x3C, 0x64})},
                  {"seq/pan.mid", midx({0x00, 0xB0, 0x0A, 0xFF, 0x00, 0xFF, 0x2F})}});
    EXPECT_EQ(load(), c.rc);
    EXPECT_EQ(config.latched_error, c.rc);
    EXPECT_EQ(config.started, 1u);
    EXPECT_EQ(config.set.loaded, 0);
    EXPECT_EQ(crowd_config_borrow(&config), 0);
    StepResult r = {};
    // One retirement clears the latched failure, which lets the next case load into the same
    // config.
    ASSERT_EQ(crowd_config_retire(&config, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, c.rc);  // the latched error is the retirement's first
  }
  // No crowd.inf.
  files = std::make_unique<FileServiceRig>(file_service_one_file());
  EXPECT_NE(load(), 0);
  EXPECT_NE(config.latched_error, 0);
}

TEST_F(CrowdConfig, RetirementWaitsForEveryBorrow) {
  serve("[GLOBAL]\nTRICK1 = \"seq/a.mid\"\n", {{"seq/a.mid", midx(kNoteAndEnd)}});
  // Borrow answers 1 when granted and 0 when refused; it is not a status code.
  EXPECT_EQ(crowd_config_borrow(&config), 0);  // not loaded
  ASSERT_EQ(load(), 0);
  ASSERT_EQ(crowd_config_borrow(&config), 1);
  ASSERT_EQ(crowd_config_borrow(&config), 1);
  StepResult r = {};
  // The first refused retirement already closes the config to new borrows; asking again while
  // borrowed changes nothing.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(crowd_config_retire(&config, &r), ZARN_EBUSY);
    EXPECT_EQ(r.done, 0u);
  }
  EXPECT_EQ(crowd_config_borrow(&config), 0);  // retiring
  EXPECT_EQ(config.set.groups[0][0].count, 2u);  // nothing released while borrowed
  EXPECT_EQ(crowd_config_return(&config), 0);
  EXPECT_EQ(crowd_config_retire(&config, &r), ZARN_EBUSY);
  EXPECT_EQ(crowd_config_return(&config), 0);
  // A return without a matching borrow is refused instead of taking the count below zero.
  EXPECT_EQ(crowd_config_return(&config), ZARN_EINVAL);
  ASSERT_EQ(crowd_config_retire(&config, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(config.lock, engine);
  EXPECT_EQ(config.set.retiring, 0);
  EXPECT_EQ(config.set.groups[0][0].events, nullptr);
  // Retiring an empty config is done at once.
  ASSERT_EQ(crowd_config_retire(&config, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST_F(CrowdConfig, ArgumentsLocksAndNullConfigs) {
  serve("[GLOBAL]\n");
  EXPECT_EQ(crowd_config_load(nullptr, files->service, 3, "WORLD", engine), ZARN_EINVAL);
  EXPECT_EQ(crowd_config_load(&config, nullptr, 3, "WORLD", engine), ZARN_EINVAL);
  EXPECT_EQ(crowd_config_load(&config, files->service, 3, nullptr, engine), ZARN_EINVAL);
  EXPECT_EQ(crowd_config_load(&config, files->service, 3, "WORLD", nullptr), ZARN_EINVAL);
  EXPECT_EQ(crowd_config_borrow(nullptr), 0);
  EXPECT_EQ(crowd_config_return(nullptr), ZARN_EINVAL);
  StepResult r = {};
  EXPECT_EQ(crowd_config_retire(nullptr, &r), ZARN_EINVAL);
  EXPECT_EQ(crowd_config_retire(&config, &r), 0);  // never bound to a lock
  EXPECT_EQ(r.done, 1u);
  // Bound to another lock.
  SoundEngine* other = nullptr;
  ASSERT_EQ(sound_engine_create(&other), 0);
  config.lock = other;
  EXPECT_EQ(load(), ZARN_EBUSY);
  // Unbound before the other engine is destroyed, so the config does not keep a dangling lock.
  config.lock = nullptr;
  sound_engine_destroy(&other);
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(count(0, 0), 0u);
  // A started config without its lock cannot be retired.
  config.lock = nullptr;
  EXPECT_EQ(crowd_config_retire(&config, &r), ZARN_EINVAL);
  // Put back so that TearDown sees a bound config and retires it.
  config.lock = engine;
}

}  // namespace
