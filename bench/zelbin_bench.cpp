// \file
// \brief The zelbin codec on executables: bytes, ratio, speed and peak
// memory of "zelbin-f", "zelbin-b" and "zelbin-m" beside xz with its x86
// filter, 7zz -mx9 and zpaq -m5 (whichever are installed), same run, same
// bytes.
//
//   kzel_zelbin_bench [--no-tools] [--mib N] DIR...
//
// Each folder's files are concatenated (sorted by path) and cut into blocks
// of 64 MiB, the codec's largest, as a solid archive would code them; the
// engine's machine hint is left to the container (its own probe decides the
// contexts).  --mib N keeps only the first N MiB of each corpus.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_harness.hpp"
#include "engine/codecs/codec.hpp"

namespace kzel::bench {
namespace {

constexpr uint64_t kBlock = 64ull << 20;

Measurement MeasureLevel(const std::vector<uint8_t>& corpus, const std::string& name) {
  Measurement m;
  m.raw = corpus.size();
  const auto codec = MakeCodec(name);
  const Codec* decoder = CodecForId(kCodecZelbin);
  std::vector<std::vector<uint8_t>> packed;
  double start = Now();
  for (uint64_t at = 0; at < corpus.size(); at += kBlock) {
    const size_t n = size_t(std::min<uint64_t>(kBlock, corpus.size() - at));
    packed.emplace_back();
    if (!codec->Encode(corpus.data() + at, n, nullptr, &packed.back())) {
      m.note = "encode failed";
      return m;
    }
    m.packed += packed.back().size();
  }
  m.encode_s = Now() - start;
  std::vector<uint8_t> out(size_t(std::min<uint64_t>(kBlock, corpus.size())));
  start = Now();
  size_t i = 0;
  for (uint64_t at = 0; at < corpus.size(); at += kBlock, ++i) {
    const size_t n = size_t(std::min<uint64_t>(kBlock, corpus.size() - at));
    if (!decoder->Decode(packed[i].data(), packed[i].size(), out.data(), n) ||
        std::memcmp(out.data(), corpus.data() + at, n) != 0) {
      m.note = "round trip failed";
      return m;
    }
  }
  m.decode_s = Now() - start;
  m.ok = true;
  m.note = "estimate " + std::to_string(codec->EncodeMemory(std::min<uint64_t>(kBlock, corpus.size())) >> 20) +
           " MiB";
  return m;
}

void RunTools(const std::vector<uint8_t>& corpus) {
  char path[] = "/tmp/kzel-zelbin-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, corpus.data(), corpus.size()) != ssize_t(corpus.size())) {
    std::printf("cannot write the corpus for the tools\n");
    return;
  }
  close(fd);
  const struct {
    const char* label;
    const char* encode;
    const char* decode;
  } tools[] = {
      {"tool xz --x86 preset=9e", "xz --x86 --lzma2=preset=9e -c -T1", "xz -d -c"},
      {"tool 7zz -mx9", "7zz a -t7z -mx9 -si -so dummy", ""},
      {"tool zpaq -m5", "zpaq", ""},
  };
  for (const auto& t : tools) PrintRow(t.label, RunTool(t.encode, t.decode, path, corpus));
  unlink(path);
}

}  // namespace
}  // namespace kzel::bench

int main(int argc, char** argv) {
  using namespace kzel::bench;
  bool tools = true;
  uint64_t limit = 0;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (!std::strcmp(argv[i], "--no-tools")) tools = false;
    else if (!std::strcmp(argv[i], "--mib") && i + 1 < argc) limit = std::stoull(argv[++i]) << 20;
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: kzel_zelbin_bench [--no-tools] [--mib N] DIR...\n");
    return 2;
  }
  for (; i < argc; ++i) {
    std::vector<uint8_t> corpus;
    size_t files = 0;
    std::string error;
    if (!LoadCorpus(argv[i], &corpus, &files, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    if (limit != 0 && corpus.size() > limit) corpus.resize(limit);
    std::printf("\ncorpus: %s, %zu files, %zu bytes\n", argv[i], files, corpus.size());
    PrintHeader();
    for (const char* name : {"zelbin-f", "zelbin-b", "zelbin-m"}) {
      PrintRow(name, RunIsolated([&] { return MeasureLevel(corpus, name); }));
    }
    if (tools) RunTools(corpus);
  }
  return 0;
}
