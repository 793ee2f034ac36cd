// \file
// \brief The zelcm codec on real text, code or binary files beside the
// context-mixing and PPM tools of the field, in the same run: size, ratio,
// MB/s each way and peak memory.
//
//   kzel_zelcm_bench [--binary] [--mib N] [--repeat N] [--no-tools | --ppmd-only] DIR codec...
//
// The files are concatenated (sorted by path) and cut to at most N MiB
// (default 16), coded as one block with the text hint (or, with --binary,
// without it); with --repeat N each coder runs N times and its best times
// count.  The notes column gives MB/s over user CPU time (the coder's
// own process; for a tool, its process tree): on a shared machine these
// compare better than wall-clock figures.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
  int repeat = 1;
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
    else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
      o->repeat = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--mib") && i + 1 < argc)
      o->limit = std::stoull(argv[++i]) << 20;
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

// Times body once: wall and user seconds; false when it failed.
template <class F>
bool Timed(F&& body, double* wall, double* user) {
  const double start = Now(), start_user = UserSeconds(RUSAGE_SELF);
  const bool ok = body();
  *wall = Now() - start;
  *user = UserSeconds(RUSAGE_SELF) - start_user;
  return ok;
}

// Encodes and decodes `repeat` times and keeps the best time of each side.
Measurement Measure(const std::vector<uint8_t>& corpus, const std::string& name, bool binary,
                    int repeat) {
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
  std::vector<uint8_t> out(corpus.size());
  double enc_user = 1e30, dec_user = 1e30;
  m.encode_s = m.decode_s = 1e30;
  for (int i = 0; i < repeat; ++i) {
    double wall = 0, user = 0;
    packed.clear();
    if (!Timed([&] { return codec->Encode(corpus.data(), corpus.size(), &hints, &packed); }, &wall,
               &user)) {
      m.note = "encode failed";
      return m;
    }
    m.encode_s = std::min(m.encode_s, wall);
    enc_user = std::min(enc_user, user);
    const auto decode = [&] {
      return CodecForId(kCodecZelcm)->Decode(packed.data(), packed.size(), out.data(), out.size());
    };
    if (!Timed(decode, &wall, &user) || out != corpus) {
      m.note = "round trip failed";
      return m;
    }
    m.decode_s = std::min(m.decode_s, wall);
    dec_user = std::min(dec_user, user);
  }
  m.packed = packed.size();
  m.note =
      UserRate("enc", corpus.size(), enc_user) + ", " + UserRate("dec", corpus.size(), dec_user);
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
                 "usage: kzel_zelcm_bench [--binary] [--mib N] [--repeat N] "
                 "[--no-tools | --ppmd-only] DIR codec...\n");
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
    PrintRow(name, RunIsolated([&] { return Measure(corpus, name, o.binary, o.repeat); }));
  if (o.tools) RunTools(corpus, o.ppmd_only);
  return 0;
}
