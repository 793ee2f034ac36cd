/*
 * Checks how codecs are found and what they promise through the common interface. A codec is
 * reached by full name through MakeCodec, which gives the caller an object of its own, or by id
 * through CodecForId, which hands out shared decoders; CodecName turns an id into a short family
 * name. These three do not cover the same set, so the expected tables differ between the tests.
 * The later tests fix the defaults a codec inherits, the block limits used to reject implausible
 * sizes, and the pass-through behaviour of the store codec.
 */
#include <gtest/gtest.h>

#include <set>
#include <array>
#include <cstring>
#include <map>
#include <thread>

#include "engine/codecs/codec.hpp"

namespace kzel {
namespace {

// The whole range of a byte is tried, so a newly named id fails here until it is added to the map.
TEST(CodecName, EveryIdHasItsShortName) {
  const std::map<int, std::string> named = {{0, "store"}, {1, "bsc"},    {4, "lz"},
                                            {5, "zelbin"}, {7, "zelcm"}, {8, "zstd"},
                                            {9, "lzma"},  {10, "tables"}, {11, "mathcodec"}};
  for (int id = 0; id < 256; ++id) {
    const auto it = named.find(id);
    EXPECT_STREQ(CodecName(static_cast<CodecId>(id)), it == named.end() ? "unknown" : it->second.c_str())
        << id;
  }
}

// A level may have one leading zero but not two: zstd-01 is accepted and zstd-001 refused. Levels
// run from 1 to 19 for zstd and from 0 to 9 for lzma. The name "tables" is refused although its id
// has a short name and a shared decoder.
TEST(MakeCodec, NamesAcceptedAndRefused) {
  // Names of the codecs built here, with the id they make.  Codec families
  // that are not in this build refuse every name.
  const struct {
    const char* name;
    int id;  // -1: refused
  } cases[] = {
      {"store", 0},    {"zstd-1", 8},    {"zstd-19", 8},   {"zstd-01", 8},  {"zstd-07", 8},
      {"lzma-0", 9},   {"lzma-9", 9},    {"zstd-0", -1},   {"zstd-20", -1}, {"zstd-1a", -1},
      {"zstd-", -1},   {"zstd-001", -1}, {"lzma-10", -1},  {"lzma-x", -1},  {"lzma-", -1},
      {"tables", -1},  {"", -1},         {"Store", -1},    {"store ", -1},  {"bsc-e3", -1},
      {"zelbin-x", -1}, {"zelcm-max12", -1}, {"mathcodec-y", -1}, {"zstd", -1},
      {"store1", -1},  {"tables1", -1},  {"lz", -1},
      {"bsc-e2", 1},   {"zelbin-b", 5},  {"zelcm-max", 7}, {"mathcodec", 11},
  };
  for (const auto& c : cases) {
    const auto codec = MakeCodec(c.name);
    if (c.id < 0) {
      EXPECT_EQ(codec, nullptr) << c.name;
    } else {
      // Stops at a missing codec, because the next lines dereference it.
      ASSERT_NE(codec, nullptr) << c.name;
      EXPECT_EQ(codec->Id(), c.id) << c.name;
      EXPECT_EQ(codec->Name(), c.name);  // kept exactly as given
    }
  }
}

TEST(CodecForId, SharedDecodersAreBuiltOnceEvenUnderARace) {
  // Eight threads race the first call; each must see the same objects.
  std::vector<std::array<const Codec*, 256>> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&seen, t] {
      // Each thread writes just its own row of a vector sized beforehand, so the rows need no lock
      // and the race is confined to CodecForId.
      for (int id = 0; id < 256; ++id) seen[t][id] = CodecForId(static_cast<CodecId>(id));
    });
  for (auto& th : threads) th.join();
  // The arrays hold pointers, so equality means the same objects and not merely equal codecs. They
  // can be read without a lock because the threads have been joined.
  for (int t = 1; t < 8; ++t) EXPECT_EQ(seen[t], seen[0]);
  for (int id = 0; id < 256; ++id) EXPECT_EQ(CodecForId(static_cast<CodecId>(id)), seen[0][id]);

  // Having a short name does not imply a decoder: id 4 is called "lz" by CodecName, yet there is
  // no shared object for it.
  for (int id : {2, 3, 4, 6, 12, 200, 255}) EXPECT_EQ(seen[0][id], nullptr) << id;
  const struct {
    CodecId id;
    const char* name;
  } built[] = {{kCodecStore, "store"},   {kCodecBsc, "bsc-e2"},    {kCodecZelbin, "zelbin-b"},
               {kCodecZelcm, "zelcm-max"}, {kCodecZstd, "zstd-9"},   {kCodecLzma, "lzma-6"},
               {kCodecTables, "tables"},   {kCodecMathcodec, "mathcodec"}};
  // A shared decoder carries a full codec name, such as zstd-9, where the family has several, and
  // not the short name of its id.
  for (const auto& b : built) {
    ASSERT_NE(seen[0][b.id], nullptr);
    EXPECT_EQ(seen[0][b.id]->Name(), b.name);
    EXPECT_EQ(seen[0][b.id]->Id(), b.id);
  }
}

// A codec that overrides nothing optional: the interface's defaults.
class BareCodec final : public Codec {
 public:
  CodecId Id() const override { return 99; }
  const std::string& Name() const override { return name_; }
  bool Encode(const uint8_t*, uint64_t, const EncodeHints*, std::vector<uint8_t>*) const override {
    return false;
  }
  bool Decode(const uint8_t*, uint64_t, uint8_t*, uint64_t, const Progress*) const override {
    return false;
  }
  // Name() returns a reference, so the string has to live in the object; a temporary would leave
  // the caller with a dangling reference.
  std::string name_ = "bare";
};

TEST(Codec, InterfaceDefaults) {
  const BareCodec codec;
  EXPECT_EQ(codec.MaxBlock(), 0x40000000u);
  // The default is four bytes per input byte plus 64 MiB, here 4000 + 67108864 = 67112864.
  // Decoding falls back to the same figure, even without a block to look at.
  EXPECT_EQ(codec.EncodeMemory(1000), 4000u + (64u << 20));
  EXPECT_EQ(codec.DecodeMemory(nullptr, 0, 1000), codec.EncodeMemory(1000));
  EXPECT_EQ(codec.EncodeThreads(1 << 20), 1);
  EXPECT_EQ(codec.DecodeThreads(1 << 20), 1);
  EXPECT_EQ(codec.Speed(true), 4.0);
  MemoryArchive archive;
  struct NoSource : ByteSource {
    size_t Read(void*, size_t) override { return 0; }
  } source;
  // Zero bytes are requested, so the empty source cannot be the cause of the failure: a codec
  // without streaming of its own refuses the call itself.
  EXPECT_FALSE(codec.EncodeStream(source, 0, nullptr, archive));
  EXPECT_FALSE(codec.DecodeStream(source, 0, archive, 0, nullptr));
}

// A block larger than its codec's limit was never coded by it: every
// encoder cuts its streams at MaxBlock.
TEST(Codec, NoCodecCodesABlockBeyondItsLimit) {
  const struct {
    CodecId id;
    uint64_t limit;  ///< 0: none
  } cases[] = {{kCodecStore, 0}, {kCodecBsc, 256ull << 20}, {kCodecZelbin, 64ull << 20},
               {kCodecZstd, 1ull << 30}, {kCodecLzma, 1ull << 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(CodecName(c.id));
    const Codec& codec = *CodecForId(c.id);
    // The same two bytes serve for both sizes, so a different answer can come from the size alone.
    // The limit is inclusive: for bsc 268435456 passes and 268435457 does not.
    const uint8_t zeros[2] = {};
    // Zero marks a codec without a limit. It must skip the checks below, which would otherwise
    // expect a block of one byte to be refused.
    if (c.limit == 0) {
      EXPECT_TRUE(codec.CouldHaveCoded(zeros, 2, ~0ull));
      continue;
    }
    EXPECT_TRUE(codec.CouldHaveCoded(zeros, 2, c.limit));
    EXPECT_FALSE(codec.CouldHaveCoded(zeros, 2, c.limit + 1));
  }
}

TEST(StoreCodec, EncodesDecodesAndStreams) {
  const auto store = MakeCodec("store");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->MaxBlock(), ~0ull);
  EXPECT_EQ(store->EncodeMemory(12345), 0u);
  EXPECT_EQ(store->DecodeMemory(nullptr, 0, 12345), 0u);
  EXPECT_EQ(store->Speed(false), 1000.0);

  // The 9 stands for earlier output: Encode must append after it, and the decodes below skip it
  // with data() + 1.
  std::vector<uint8_t> out = {9};
  EXPECT_TRUE(store->Encode(reinterpret_cast<const uint8_t*>("abc"), 3, nullptr, &out));
  EXPECT_EQ(out, (std::vector<uint8_t>{9, 'a', 'b', 'c'}));
  EXPECT_TRUE(store->Encode(nullptr, 0, nullptr, &out));  // empty input is fine
  EXPECT_EQ(out.size(), 4u);

  uint8_t dst[3];
  EXPECT_TRUE(store->Decode(out.data() + 1, 3, dst, 3));
  // Stored bytes are the raw bytes, so the two sizes must be equal; a destination size of 2 for 3
  // stored bytes is refused.
  EXPECT_FALSE(store->Decode(out.data() + 1, 3, dst, 2));
  EXPECT_TRUE(store->Decode(nullptr, 0, nullptr, 0));

  MemoryArchive sink;
  // This source never runs dry, so the sizes passed to the calls alone decide how much is copied.
  struct Src : ByteSource {
    size_t Read(void* d, size_t n) override {
      std::memset(d, 'z', n);
      return n;
    }
  } source;
  EXPECT_TRUE(store->EncodeStream(source, 5, nullptr, sink));
  EXPECT_EQ(sink.bytes(), std::vector<uint8_t>(5, 'z'));
  EXPECT_FALSE(store->DecodeStream(source, 5, sink, 4, nullptr));
  EXPECT_TRUE(store->DecodeStream(source, 4, sink, 4, nullptr));
  // Five bytes from encoding and four from the accepted decode. The refused decode, with sizes 5
  // and 4, must therefore have written nothing.
  EXPECT_EQ(sink.Size(), 9u);
}

}  // namespace
}  // namespace kzel
