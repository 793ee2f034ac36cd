// Segment analysis on the shapes of common structured system files, made
// here small: a table of code points with upper-case hexadecimal keys, a
// list of file hashes, a tab-indented list of hexadecimal ids with '#'
// comments, and package records of "Key: value" lines with continuation
// lines.  Whatever analysis makes of them must code and decode back to the
// same bytes; the table is taken, and the other three are left raw, each by
// the rule named beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/encoder/encoder_test_util.hpp"
#include "mc2/blocks/mc2_block_encoder.hpp"
#include "mc2/blocks/mc2_segment_analysis.hpp"
#include "mc2/mc2_table_program.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using mc2::CheckedVector;

const char* const kWords[] = {"alpha", "Beta", "gamma", "DELTA", "eps", "Zeta", "eta", "theta", "iota", "kappa",
                              "lambda", "mu", "Nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon"};

std::string words(std::mt19937_64& rng, size_t least, size_t most) {
  std::string out;
  for (size_t n = least + rng() % (most - least + 1); n-- > 0;) {
    out += kWords[rng() % 20];
    if (rng() % 5 == 0) out += "-" + std::to_string(rng() % 400);
    if (rng() % 7 == 0) out += " (" + std::string(kWords[rng() % 20]) + ")";
    if (n != 0) out += ' ';
  }
  return out;
}

std::string hex(uint64_t v, int digits, bool upper) {
  char text[24];
  std::snprintf(text, sizeof text, upper ? "%0*llX" : "%0*llx", digits, static_cast<unsigned long long>(v));
  return text;
}

// "0041;LATIN CAPITAL LETTER A;Lu;0;L;;;;;N;;;;0061;"
std::string code_points(size_t rows) {
  std::mt19937_64 rng(1);
  std::string t;
  const char* categories[] = {"Lu", "Ll", "Mn", "Nd", "So"};
  for (size_t i = 0; i < rows; ++i) {
    const uint64_t cp = i < rows / 2 ? 0x20 + i : 0x10000 + 3 * i;
    t += hex(cp, 4, true) + ";" + words(rng, 2, 4) + ";" + categories[rng() % 5] + ";0;L;;;;;N;;;;" +
         (rng() % 3 == 0 ? hex(cp + 32, 4, true) : "") + ";\n";
  }
  return t;
}

// "<32 hex digits>  usr/share/<path>"
std::string file_hashes(size_t lines) {
  std::mt19937_64 rng(2);
  std::string t;
  const char* folders[] = {"icons/16x16/actions", "icons/24x24/devices", "doc/html", "man/man1"};
  const char* ends[] = {".png", "-symbolic.svg", ".html", ".1.gz"};
  for (size_t i = 0; i < lines; ++i) {
    t += hex(rng(), 16, false) + hex(rng(), 16, false) + "  usr/share/" + folders[rng() % 4] + "/" + kWords[rng() % 20] +
         "-" + kWords[rng() % 20] + ends[rng() % 4] + "\n";
  }
  return t;
}

// Vendors, their devices indented by one tab, subsystems by two.
std::string id_list(size_t vendors) {
  std::mt19937_64 rng(3);
  std::string t;
  for (int i = 0; i < 30; ++i) t += "# " + words(rng, 0, 9) + "\n";
  for (size_t v = 0; v < vendors; ++v) {
    t += hex(rng() % 0x10000, 4, false) + "  " + words(rng, 1, 5) + "\n";
    for (size_t d = rng() % 5; d-- > 0;) {
      t += "\t" + hex(rng() % 0x10000, 4, false) + "  " + words(rng, 1, 6) + "\n";
      for (size_t s = rng() % 3; s-- > 0;) {
        t += "\t\t" + hex(rng() % 0x10000, 4, false) + " " + hex(rng() % 0x10000, 4, false) + "  " + words(rng, 1, 5) +
             "\n";
      }
    }
  }
  return t;
}

// Records of "Key: value" lines, a description continued on lines that
// begin with a space, a blank line after each.
std::string package_records(size_t records) {
  std::mt19937_64 rng(4);
  std::string t;
  for (size_t r = 0; r < records; ++r) {
    t += "Package: " + std::string(kWords[rng() % 20]) + "-" + std::to_string(r) + "\n";
    t += "Status: install ok installed\nPriority: optional\nSection: " + std::string(kWords[rng() % 20]) + "\n";
    t += "Installed-Size: " + std::to_string(rng() % 90000) + "\nArchitecture: amd64\n";
    t += "Version: " + std::to_string(rng() % 9) + "." + std::to_string(rng() % 20) + "-" + std::to_string(rng() % 4) +
         "\n";
    if (rng() % 2 == 0) t += "Depends: " + words(rng, 1, 6) + "\n";
    t += "Description: " + words(rng, 2, 6) + "\n";
    for (size_t k = 2 + rng() % 8; k-- > 0;) t += " " + words(rng, 3, 12) + "\n";
    t += "\n";
  }
  return t;
}

// The regions' kind names, and whether the block of the analysis decodes
// back to the text ("" when it does, or when analysis left it all raw,
// which the encoder leaves to the other codecs).
struct Analysed {
  std::string kinds;
  std::string error;
  mc2::RegionList program;
};

Analysed analyse(const std::string& text) {
  Analysed a;
  const CheckedVector<uint8_t> bytes(text.begin(), text.end());
  mc2test::TestEncoder().Reset();
  a.program = mc2::AnalyseSegment(mc2test::TestEncoder(), bytes.data(), bytes.size());
  for (const mc2::Region& r : a.program)
    a.kinds += (a.kinds.empty() ? "" : "+") + std::string(mc2::KindById(r.kind).name);
  mc2test::TestEncoder().Reset();
  std::vector<uint8_t> block;
  mc2::MathcodecReport report;
  if (mc2::EncodeBlock(bytes.data(), bytes.size(), {}, block, &report, nullptr, nullptr)) {
    a.error = mc2test::decodes_to(CheckedVector<uint8_t>(block.begin(), block.end()), bytes);
  } else if (!report.all_raw) {
    a.error = "no block: " + report.error;
  }
  mc2test::TestEncoder().Reset();
  return a;
}

TEST(Mc2FileShapes, AnalysedAndDecodedBack) {
  struct Case {
    const char* name;
    std::string text;
    const char* kinds;
  };
  const Case cases[] = {
      {"code points", code_points(1500), "raw+table"},
      // No dialect: a space is no table delimiter.  As text, a hash that
      // begins with digits is a number cell followed by a word cell, and
      // the word's token slot ends only at a literal, so its classes parse
      // none of their lines and more than a tenth of the text is left over.
      {"file hashes", file_hashes(1500), "raw"},
      // Tab-separated lines are too few for a dialect; as text, the names
      // give so many line shapes that few of them repeat.
      {"indented ids", id_list(700), "raw"},
      // Records of no brace or tag are no fields records; the sampled line
      // shapes repeat in less than half the bytes.
      {"package records", package_records(250), "raw"},
  };
  for (const Case& c : cases) {
    ASSERT_GE(c.text.size(), 16384u) << c.name;
    const Analysed a = analyse(c.text);
    EXPECT_EQ(a.kinds, c.kinds) << c.name;
    EXPECT_EQ(a.error, "") << c.name;
  }
}

TEST(Mc2FileShapes, UpperCaseHexKeysStayTokens) {
  // Upper-case hexadecimal, and hexadecimal under 8 digits, is never
  // proposed as a number format: the code point column is a token slot.
  const Analysed a = analyse(code_points(1500));
  ASSERT_EQ(a.program.size(), 2u);
  const auto& table = static_cast<const mc2::TableProgram&>(*a.program[1].program);
  const mc2::TokenClass& first_column = table.program.classes.at(3);
  ASSERT_EQ(first_column.slot_count, 1);
  EXPECT_EQ(first_column.items.at(static_cast<size_t>(first_column.column_items.at(0))).slot.kind, 2u);
}

}  // namespace
