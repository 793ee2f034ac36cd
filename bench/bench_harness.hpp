// \file
// \brief The one timing harness of the benchmarks: loads a corpus, runs a
// measurement in a child process (so its peak memory is its own), and runs
// the field's command-line tools over the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/compress/developer_knobs.hpp"

namespace kzel::bench {

// Every regular file below dir (sorted by path, links not followed),
// concatenated as one buffer, the way a solid archive sees them.
bool LoadCorpus(const std::string& dir, std::vector<uint8_t>* bytes, size_t* files, std::string* error);

// The developer knobs from the environment (KZEL_NO_DEFLATE, ZELBIN_CM_BITS,
// ...): the benches' one reader of them.
DeveloperKnobs BenchKnobs();

struct Measurement {
  bool ok = false;
  uint64_t raw = 0;          ///< bytes in
  uint64_t packed = 0;       ///< bytes out
  double encode_s = 0;       ///< wall seconds to encode
  double decode_s = 0;       ///< wall seconds to decode (0: not measured)
  uint64_t peak_bytes = 0;   ///< peak resident memory of the measurement
  std::string note;          ///< why it failed, or remarks
};

// Runs body in a forked child; its Measurement comes back through a pipe and
// peak_bytes is the child's peak resident set above what it had at the
// start (the corpus is loaded before the fork and shared).
Measurement RunIsolated(const std::function<Measurement()>& body);

// Runs `command` (split on spaces; the corpus file is appended) with the
// corpus on standard input when input_path is empty, counts its output bytes
// and times it; then, when decompress is given, pipes the output back
// through it and checks the bytes.  A tool that is not installed gives
// ok = false with the note "not installed".
Measurement RunTool(const std::string& command, const std::string& decompress,
                    const std::string& corpus_path, const std::vector<uint8_t>& corpus);

// A field tool: its label, its compress command and its decompress command.
struct ToolCommand {
  const char* label;
  const char* encode;
  const char* decode;
};

// zpaq -m5 over standard input to standard output: the tool itself only
// reads named files into an archive file.
inline constexpr const char* kZpaqM5 =
    "sh -c 'f=$(mktemp) && cat > \"$f\" && zpaq a \"$f.zpaq\" \"$f\" -m5 >/dev/null 2>&1 "
    "&& cat \"$f.zpaq\"; s=$?; rm -f \"$f\" \"$f.zpaq\"; exit $s'";

// 7zz writes .7z archives only to files: standard input into an archive
// file, then that file to standard output.  The argument is 7zz's options.
#define KZEL_7ZZ_THROUGH_FILE(options)                                                  \
  "sh -c 'f=$(mktemp -u).7z && 7zz a -t7z " options " -si \"$f\" >/dev/null 2>&1 " \
  "&& cat \"$f\"; s=$?; rm -f \"$f\"; exit $s'"

// 7zz reads a .7z archive only from a file.
#define KZEL_7ZZ_EXTRACT                                                                 \
  "sh -c 'f=$(mktemp -u).7z && cat > \"$f\" && 7zz e -so \"$f\" 2>/dev/null; s=$?; " \
  "rm -f \"$f\"; exit $s'"

// Writes the corpus to a temporary file, runs every tool over it (RunTool)
// and prints a row for each.
void RunToolTable(const std::vector<ToolCommand>& tools, const std::vector<uint8_t>& corpus);

// Monotonic seconds.
double Now();

// The names of a comma-separated list ("fast,balanced"), in order.
std::vector<std::string> CommaList(const std::string& list);

// One line of the results table.
void PrintRow(const std::string& name, const Measurement& m);
void PrintHeader();

}  // namespace kzel::bench
