// The console executable ("XBEH") and the native table block ("ZARNTBL1") built from it:
// one parsed view over either, console addresses translated into pointers, the
// certificate's save signing key and the audio configuration of the DOLBY block.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/media/release_identity.h"

// Native table block layout.
enum : uint64_t {
  NATIVE_TABLE_SIZE = 639864,
  NATIVE_TABLE_RDATA_OFFSET = 8,
  NATIVE_TABLE_RDATA_SIZE = 469000,
  NATIVE_TABLE_DATA_OFFSET = 469008,
  NATIVE_TABLE_DATA_SIZE = 158648,
  NATIVE_TABLE_FONT_OFFSET = 627656,
  NATIVE_TABLE_FONT_SIZE = 12112,
  NATIVE_TABLE_DOLBY_OFFSET = 639768,
  NATIVE_TABLE_DOLBY_SIZE = 76,
  XBE_MIN_SIZE = 292,
  XBE_RETAIL_SIZE = 3239936,  // "default.xbe" of the supported disc
};
enum : uint32_t {
  XBE_RDATA_ADDRESS = 0x27C860,
  XBE_DATA_ADDRESS = 0x2EF080,
  XBE_DOLBY_ADDRESS = 0x382D80,
  XBE_DOLBY_VIRTUAL_SIZE = 0x7180,
  XBE_DOLBY_RAW_SIZE = 0x716C,
  XBE_DOLBY_BLOCK_OFFSET = 0x7120,
  XBE_SECTION_HEADER_SIZE = 56,
  XBE_CERTIFICATE_MIN_SIZE = 208,
};
extern const char kNativeTableMagic[8];  // "ZARNTBL1"

struct XbeSectionView {
  const uint8_t* bytes;
  uint64_t size;
  uint32_t address;
};

// Views point into the parsed buffer; nothing is copied.
struct XbeImage {
  XbeSectionView rdata;
  XbeSectionView data;
  XbeSectionView font;   // "ABRTFONT"
  const uint8_t* dolby;  // 76 bytes
};

struct SaveSigningKey {
  uint8_t key[16];
  uint32_t set;
  uint32_t key_present;
};

struct AudioOutputConfig {
  uint32_t output_mode;  // 0 stereo, 1 mono
  uint32_t mono;
  uint32_t dolby_enabled;
  int32_t dolby_signed;
  uint32_t dolby_value;
};

int xbe_image_parse(XbeImage* out, const void* buffer, uint64_t length);
// A pointer to length bytes at a console address in ".data" or ".rdata", or null.
// *remaining (optional) receives the bytes from the result to the end of its view.
const uint8_t* xbe_image_address(const XbeImage* image, uint32_t address, uint64_t length, uint64_t* remaining);

// 0, ZARN_EINVAL (short or null), ZARN_EIO (digest failure), ZARN_EBADMSG (not the
// expected executable).
int xbe_image_digest_check(const void* buffer, uint64_t length, const ReleaseIdentity* expected);
// Builds the 639,864-byte block (malloc'ed, into an empty *slot) from a checked executable.
int native_tables_build(const void* executable, uint64_t length, const ReleaseIdentity* expected,
                        uint8_t** slot, uint64_t* size);
// The certificate's 16-byte signature key, after the title id and digest checks.
int xbe_certificate_key(const void* executable, uint64_t length, const ReleaseIdentity* expected,
                        const uint8_t** out);
int save_key_derive(SaveSigningKey* out, const void* executable, uint64_t length, const uint8_t* given_key,
                    uint64_t given_length, const uint8_t* console_key, uint64_t console_length,
                    const ReleaseIdentity* expected);
// -1 bad arguments, -2 unsupported mode, 0 filled.
int dolby_audio_config(uint32_t requested_mode, int32_t selector, uint32_t fallback_mode, uint32_t kind,
                       const void* block, uint32_t words, AudioOutputConfig* out);
