// \file
// \brief Profile construction and the stream header: see zelcm_profile.hpp.
#include "coders/zelcm/zelcm_profile.hpp"

#include "base/varint.hpp"

namespace zelcm {
namespace {

// Builds coding settings and converts them to and from the bytes that open a stream. When
// encoding, the size adjustment has to come before the header is written, because the header
// records the level as it then stands. Construction and reading share one level check, and both
// report bad values only through the valid field.
bool LevelKnown(uint8_t level) { return level >= 14 && level <= 16; }

// Reads one byte; false at the end of the input.
bool ReadByte(kzel::ByteSource& in, uint8_t* byte) { return in.Read(byte, 1) == 1; }

// Reads the reserved parameter and checks its form: at most ten bytes, the
// tenth (bits 63 and up) no larger than 1.
bool SkipReservedParameter(kzel::ByteSource& in) {
  kzel::VarintDecoder decoder;
  for (size_t i = 0; i < kzel::kMaxVarintBytes; ++i) {
    uint8_t byte = 0;
    if (!ReadByte(in, &byte)) return false;
    // Nine bytes carry 63 bits, leaving room for bit 63 alone; this also rejects a tenth byte with
    // its continuation bit set.
    if (i == kzel::kMaxVarintBytes - 1 && byte > 1) return false;
    if (decoder.Feed(byte) != kzel::VarintDecoder::Step::kMore) return true;
  }
  return false;
}

}  // namespace

Profile MakeProfile(uint8_t level, uint8_t memory, uint8_t kind) {
  Profile p;
  p.memory = memory;
  p.level = level;
  p.kind = kind;
  p.line_wrap = kind == 0;
  p.valid = kind <= 1 && memory <= 14 && LevelKnown(level);
  return p;
}

void FitProfile(Profile* profile, uint64_t input_size) {
  // An input of exactly 4194304 bytes keeps level 16; valid needs no update, since 15 is also
  // known.
  if (profile->level == 16 && input_size < kLevel16MinInput) profile->level = 15;
}

bool WriteHeader(const Profile& profile, kzel::ByteSink& out) {
  const uint8_t fields[5] = {profile.memory, profile.level, kHeaderVersion,
                             static_cast<uint8_t>(profile.line_wrap ? kLineWrapFlag : 0),
                             profile.kind};
  for (const uint8_t& b : fields) {
    if (!out.Write(&b, 1)) return false;
  }
  // 0x20 + (0x42 << 7) + (0x1E << 14) = 32 + 8448 + 491520.
  static const uint8_t kReserved[3] = {0xA0, 0xC2, 0x1E};  // 500000
  return out.Write(kReserved, sizeof kReserved);
}

void ReadHeader(Profile* profile, kzel::ByteSource& in) {
  uint8_t b[5] = {0, 0, 0, 0, 0};
  bool complete = true;
  for (uint8_t& byte : b) {
    if (!ReadByte(in, &byte)) {
      complete = false;
      break;
    }
  }
  if (complete) complete = SkipReservedParameter(in);
  // Fields are stored even when reading failed, with zeros for bytes not reached.
  profile->memory = b[0];
  profile->level = b[1];
  profile->line_wrap = (b[3] & kLineWrapFlag) != 0;
  profile->kind = b[4];
  profile->valid = complete && HeaderFieldsValid(b, sizeof b);
}

bool HeaderFieldsValid(const uint8_t* f, size_t n) {
  // Each test passes when n stops before its byte, so n = 2 judges memory and level alone.
  return (n < 1 || f[0] <= 14) && (n < 2 || LevelKnown(f[1])) && (n < 3 || f[2] == kHeaderVersion) &&
         (n < 4 || (f[3] & 0x3F) == 0) && (n < 5 || f[4] <= 1);
}

}  // namespace zelcm
