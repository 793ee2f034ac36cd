// \file
// \brief The zelcm codec on real text, code or binary files beside the
// context-mixing and PPM tools of the field, in the same run: size, ratio,
// MB/s each way and peak memory.
//
//   kzel_zelcm_bench [--binary] [--mib N] [--no-tools | --ppmd-only] DIR codec...
//
// The files are concatenated (sorted by path) and cut to at most N MiB
// (default 16), coded as one block with the text hint (or, with --binary,
// without it).  The notes column gives MB/s over user CPU time (the coder's
// own process; for a tool, its process tree): on a shared machine these
// compare better than wall-clock figures.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_harness.hpp"
#include "engine/codecs/codec.hpp"

namespace kzel::bench {
namespace {

struct Options {
  bool binary = false;
  bool tools = true;
  bool ppmd_only = false;
  uint64_t limit = 16ull << 20;
  std::string dir;
  std::vector<std::string> codecs;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (!std::strcmp(argv[i], "--binary")) o->binary = true;
    else if (!std::strcmp(argv[i], "--no-tools")) o->tools = false;
    else if (!std::strcmp(argv[i], "--ppmd-only")) o->ppmd_only = true;
    else if (!std::strcmp(argv[i], "--mib") && i + 1 < argc) o->limit = std::stoull(argv[++i]) << 20;
    else return false;
  }
  if (i >= argc) return false;
  o->dir = argv[i++];
  for (; i < argc; ++i) o->codecs.push_back(argv[i]);
  return true;
}

// User CPU seconds of this process (self) or of its waited-for children.
double UserSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec);
}

std::string UserRate(const char* what, uint64_t bytes, double seconds) {
  char s[64];
  std::snprintf(s, sizeof s, "%s %.2f MB/s user", what, seconds > 0 ? 1e-6 * bytes / seconds : 0.0);
  return s;
}

Measurement Measure(const std::vector<uint8_t>& corpus, const std::string& name, bool binary) {
  Measurement m;
  m.raw = corpus.size();
  const auto codec = MakeCodec(name);
  if (!codec) {
    m.note = "unknown codec";
    return m;
  }
  EncodeHints hints;
  hints.text_like = binary ? 0 : 1;
  std::vector<uint8_t> packed;
  double start = Now();
  double user = UserSeconds(RUSAGE_SELF);
  if (!codec->Encode(corpus.data(), corpus.size(), &hints, &packed)) {
    m.note = "encode failed";
    return m;
  }
  m.encode_s = Now() - start;
  m.note = UserRate("enc", corpus.size(), UserSeconds(RUSAGE_SELF) - user);
  m.packed = packed.size();
  std::vector<uint8_t> out(corpus.size());
  start = Now();
  user = UserSeconds(RUSAGE_SELF);
  if (!CodecForId(kCodecZelcm)->Decode(packed.data(), packed.size(), out.data(), out.size()) ||
      out != corpus) {
    m.note = "round trip failed";
    return m;
  }
  m.decode_s = Now() - start;
  m.note += ", " + UserRate("dec", corpus.size(), UserSeconds(RUSAGE_SELF) - user);
  m.ok = true;
  return m;
}

// One table row per tool, then the user CPU rate of its run (encode only
// when it has no decode command, else encode and decode together).
void RunTools(const std::vector<uint8_t>& corpus, bool ppmd_only) {
  const ToolCommand tools[] = {
      {"tool zpaq -m5", kZpaqM5, ""},
      {"tool 7zz -m0=PPMd -mx9", KZEL_7ZZ_THROUGH_FILE("-m0=PPMd -mx9"), ""},
      {"tool xz -9e", "xz -9e -c -T1", "xz -d -c"}};
  for (const ToolCommand& t : tools) {
    if (ppmd_only && !std::strstr(t.label, "PPMd")) continue;
    const double user = UserSeconds(RUSAGE_CHILDREN);
    RunToolTable({t}, corpus);
    const std::string what = std::string("  ") + t.label + (t.decode[0] ? " enc+dec" : " enc");
    const double used = UserSeconds(RUSAGE_CHILDREN) - user;
    std::printf("%s\n", UserRate(what.c_str(), corpus.size(), used).c_str());
  }
}

}  // namespace
}  // namespace kzel::bench

int main(int argc, char** argv) {
  using namespace kzel::bench;
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: kzel_zelcm_bench [--binary] [--mib N] [--no-tools | --ppmd-only] DIR "
                 "codec...\n");
    return 2;
  }
  std::vector<uint8_t> corpus;
  size_t files = 0;
  std::string error;
  if (!LoadCorpus(o.dir, &corpus, &files, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (corpus.size() > o.limit) corpus.resize(o.limit);
  std::printf("corpus: %s, %zu files, %zu bytes used, %s\n", o.dir.c_str(), files, corpus.size(),
              o.binary ? "binary" : "text hint");
  PrintHeader();
  for (const auto& name : o.codecs)
    PrintRow(name, RunIsolated([&] { return Measure(corpus, name, o.binary); }));
  if (o.tools) RunTools(corpus, o.ppmd_only);
  return 0;
}
