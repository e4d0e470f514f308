#include "host/media/xbe_image.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/crypto/digest.h"

const char kNativeTableMagic[8] = {'Z', 'A', 'R', 'N', 'T', 'B', 'L', '1'};

namespace {

int parse_executable(XbeImage* out, const uint8_t* b, uint64_t length) {
  if (memcmp(b, "XBEH", 4) != 0) return ZARN_EINVAL;
  uint32_t base = load_le32(b + 0x104);
  uint64_t headers = load_le32(b + 0x108);
  uint32_t count = load_le32(b + 0x11C);
  uint32_t section_headers = load_le32(b + 0x120);
  if (headers > length) return ZARN_EINVAL;
  if (count < 1 || count > 64) return ZARN_EINVAL;
  if (section_headers < base) return ZARN_EINVAL;
  uint64_t table = (uint64_t)(section_headers - base);
  if (table + (uint64_t)XBE_SECTION_HEADER_SIZE * count > headers) return ZARN_EINVAL;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* s = b + table + (uint64_t)XBE_SECTION_HEADER_SIZE * i;
    uint32_t vaddr = load_le32(s + 4);
    uint32_t vsize = load_le32(s + 8);
    uint64_t raw_offset = load_le32(s + 12);
    uint64_t raw_size = load_le32(s + 16);
    uint32_t name_address = load_le32(s + 20);
    if (name_address < base || (uint64_t)(name_address - base) >= headers) return ZARN_EINVAL;
    if (raw_offset > length || raw_size > length - raw_offset) return ZARN_EINVAL;
    const char* name = (const char*)b + (name_address - base);
    uint64_t room = headers - (name_address - base);
    const void* zero = memchr(name, 0, (size_t)room);
    if (!zero) return ZARN_EINVAL;
    XbeSectionView* view = nullptr;
    if (strcmp(name, ".rdata") == 0) view = &out->rdata;
    else if (strcmp(name, ".data") == 0) view = &out->data;
    else if (strcmp(name, "ABRTFONT") == 0) view = &out->font;
    if (view) {
      if (view->bytes) return ZARN_EINVAL;
      view->bytes = b + raw_offset;
      view->size = raw_size;
      view->address = vaddr;
    } else if (strcmp(name, "DOLBY") == 0) {
      if (vaddr != XBE_DOLBY_ADDRESS || vsize != XBE_DOLBY_VIRTUAL_SIZE || raw_size != XBE_DOLBY_RAW_SIZE ||
          out->dolby)
        return ZARN_EINVAL;
      out->dolby = b + raw_offset + XBE_DOLBY_BLOCK_OFFSET;
    }
  }
  return 0;
}

const uint8_t* view_address(const XbeSectionView* v, uint32_t address, uint64_t length, uint64_t* remaining) {
  if (!v->bytes || address < v->address) return nullptr;
  uint64_t at = (uint64_t)(address - v->address);
  if (at >= v->size || length > v->size - at) return nullptr;
  if (remaining) *remaining = v->size - at;
  return v->bytes + at;
}

}  // namespace

int xbe_image_parse(XbeImage* out, const void* buffer, uint64_t length) {
  if (!out) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  if (!buffer) return ZARN_EINVAL;
  const uint8_t* b = (const uint8_t*)buffer;
  if (length == NATIVE_TABLE_SIZE && memcmp(b, kNativeTableMagic, 8) == 0) {
    out->rdata = {b + NATIVE_TABLE_RDATA_OFFSET, NATIVE_TABLE_RDATA_SIZE, XBE_RDATA_ADDRESS};
    out->data = {b + NATIVE_TABLE_DATA_OFFSET, NATIVE_TABLE_DATA_SIZE, XBE_DATA_ADDRESS};
    out->font = {b + NATIVE_TABLE_FONT_OFFSET, NATIVE_TABLE_FONT_SIZE, 0};
    out->dolby = b + NATIVE_TABLE_DOLBY_OFFSET;
    return 0;
  }
  if (length < XBE_MIN_SIZE) return ZARN_EINVAL;
  int rc = parse_executable(out, b, length);
  if (rc != 0) memset(out, 0, sizeof(*out));
  return rc;
}

const uint8_t* xbe_image_address(const XbeImage* image, uint32_t address, uint64_t length, uint64_t* remaining) {
  if (remaining) *remaining = 0;
  if (!image) return nullptr;
  if (image->data.bytes && address >= image->data.address) {
    const uint8_t* p = view_address(&image->data, address, length, remaining);
    if (p) return p;
  }
  return view_address(&image->rdata, address, length, remaining);
}

int xbe_image_digest_check(const void* buffer, uint64_t length, const ReleaseIdentity* expected) {
  if (!buffer || length < XBE_MIN_SIZE || !expected) return ZARN_EINVAL;
  uint8_t digest[32];
  if (sha256_buffer(buffer, length, digest) != 0) {
    secure_wipe(digest, sizeof(digest));
    return ZARN_EIO;
  }
  int match = release_identity_digest_matches(expected, RELEASE_DIGEST_EXECUTABLE, digest);
  secure_wipe(digest, sizeof(digest));
  return match ? 0 : ZARN_EBADMSG;
}

int native_tables_build(const void* executable, uint64_t length, const ReleaseIdentity* expected,
                        uint8_t** slot, uint64_t* size) {
  if (!slot || !size || *slot) return ZARN_EINVAL;
  *size = 0;
  int rc = xbe_image_digest_check(executable, length, expected);
  if (rc != 0) return rc;
  XbeImage image;
  rc = xbe_image_parse(&image, executable, length);
  if (rc != 0) return rc;
  if (!image.rdata.bytes || image.rdata.size != NATIVE_TABLE_RDATA_SIZE || image.rdata.address != XBE_RDATA_ADDRESS ||
      !image.data.bytes || image.data.size != NATIVE_TABLE_DATA_SIZE || image.data.address != XBE_DATA_ADDRESS ||
      !image.font.bytes || image.font.size != NATIVE_TABLE_FONT_SIZE || !image.dolby)
    return ZARN_EINVAL;
  uint8_t* block = (uint8_t*)calloc(1, NATIVE_TABLE_SIZE);
  if (!block) return ZARN_ENOMEM;
  memcpy(block, kNativeTableMagic, 8);
  memcpy(block + NATIVE_TABLE_RDATA_OFFSET, image.rdata.bytes, NATIVE_TABLE_RDATA_SIZE);
  memcpy(block + NATIVE_TABLE_DATA_OFFSET, image.data.bytes, NATIVE_TABLE_DATA_SIZE);
  memcpy(block + NATIVE_TABLE_FONT_OFFSET, image.font.bytes, NATIVE_TABLE_FONT_SIZE);
  memcpy(block + NATIVE_TABLE_DOLBY_OFFSET, image.dolby, NATIVE_TABLE_DOLBY_SIZE);
  *slot = block;
  *size = NATIVE_TABLE_SIZE;
  return 0;
}

int xbe_certificate_key(const void* executable, uint64_t length, const ReleaseIdentity* expected,
                        const uint8_t** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!executable || length < XBE_MIN_SIZE || !expected) return ZARN_EINVAL;
  const uint8_t* b = (const uint8_t*)executable;
  if (memcmp(b, "XBEH", 4) != 0) return ZARN_EILSEQ;
  uint32_t base = load_le32(b + 0x104);
  uint64_t headers = load_le32(b + 0x108);
  uint32_t certificate = load_le32(b + 0x118);
  if (headers < XBE_MIN_SIZE || headers > length) return ZARN_EILSEQ;
  if (certificate < base) return ZARN_EILSEQ;
  uint64_t at = (uint64_t)(certificate - base);
  if (at >= headers || headers - at < XBE_CERTIFICATE_MIN_SIZE) return ZARN_EILSEQ;
  uint32_t cert_size = load_le32(b + at);
  if (cert_size < XBE_CERTIFICATE_MIN_SIZE || cert_size > headers - at) return ZARN_EILSEQ;
  if (!release_identity_title_matches(expected, load_le32(b + at + 8))) return ZARN_EILSEQ;
  int rc = xbe_image_digest_check(executable, length, expected);
  if (rc != 0) return rc;
  *out = b + at + 192;
  return 0;
}

int save_key_derive(SaveSigningKey* out, const void* executable, uint64_t length, const uint8_t* given_key,
                    uint64_t given_length, const uint8_t* console_key, uint64_t console_length,
                    const ReleaseIdentity* expected) {
  if (!out) return ZARN_EINVAL;
  if (given_key ? given_length != 16 : given_length != 0) return ZARN_EINVAL;
  if (console_key ? console_length != 16 : console_length != 0) return ZARN_EINVAL;
  if (out->set) return ZARN_EBUSY;
  if (given_key) {
    memcpy(out->key, given_key, 16);
    out->set = 1;
    out->key_present = 1;
    return 0;
  }
  if (console_key) {
    const uint8_t* signature = nullptr;
    int rc = xbe_certificate_key(executable, length, expected, &signature);
    if (rc != 0) return rc;
    uint8_t mac[20];
    if (hmac_sha1(console_key, 16, signature, 16, mac) != 0) return ZARN_EIO;
    memcpy(out->key, mac, 16);
    secure_wipe(mac, sizeof(mac));
    out->set = 1;
    out->key_present = 1;
    return 0;
  }
  out->set = 1;
  out->key_present = 0;
  return 0;
}

int dolby_audio_config(uint32_t requested_mode, int32_t selector, uint32_t fallback_mode, uint32_t kind,
                       const void* block, uint32_t words, AudioOutputConfig* out) {
  if (out) memset(out, 0, sizeof(*out));
  if (!block || !out || words != 24) return -1;
  uint32_t mode = requested_mode;
  uint32_t low = requested_mode & 0xFFFF;
  if (!(requested_mode <= 0x3FFFF && low <= 2)) {
    if (kind == 3) {
      mode = 1;
    } else {
      mode = selector < 0 ? 0 : fallback_mode;
      if (kind == 6) mode &= 0xFFFF;
    }
  }
  if ((mode & 0xFFFF) == 2 || (mode & 0x10000)) return -2;
  const uint8_t* b = (const uint8_t*)block;
  uint32_t w1c = load_le32(b + 0x1C) & 0xFFFFFF;
  uint32_t w40 = load_le32(b + 0x40) & 0xFFFFFF;
  uint32_t w44 = load_le32(b + 0x44) & 0xFFFFFF;
  out->output_mode = mode;
  out->mono = mode == 1 ? 1 : 0;
  out->dolby_enabled = w40 != 0 ? 1 : 0;
  out->dolby_signed = (int32_t)((w44 ^ 0x800000u) - 0x800000u);
  out->dolby_value = w1c;
  return 0;
}
