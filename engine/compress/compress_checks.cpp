// \file
// \brief The checks Compress makes before any work: codec names the
// settings can route to, entry names, and the limits the archive reader
// puts on entries (so the writer never writes what its reader refuses);
// and the name made safe for a part found inside a file.
#include <string>

#include "engine/layout/archive_layout.hpp"
#include "base/error.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/compress/compress_run.hpp"
#include "engine/archive/name_rules.hpp"

namespace kzel {

std::string FirstUnknownCodec(const Settings& settings) {
  if (!settings.codec.empty()) return MakeCodec(settings.codec) ? "" : settings.codec;
  if (!settings.tier) return "";
  for (const auto& list : settings.tier->class_codecs) {
    for (const std::string& name : list) {
      if (!MakeCodec(name)) return name;
    }
  }
  for (const auto& list : settings.tier->media_codecs) {
    for (const std::string& name : list) {
      if (!MakeCodec(name)) return name;
    }
  }
  return "";
}

std::string SanitizeName(const char* data, size_t n) {
  std::string result, component;
  const auto flush = [&] {
    if (!component.empty() && component != "." && component != "..") {
      if (!result.empty()) result += '/';
      result += component;
    }
    component.clear();
  };
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (c == '/' || c == '\\') {
      flush();
    } else {
      component += c == ':' ? '_' : c;
    }
  }
  flush();
  if (result.empty() || !IsSafeRelativeName(result)) return "object";
  return result;
}

namespace {

// Sizes beyond this could make a stream's total wrap; no real file comes near.
constexpr uint64_t kMaxEntrySize = 1ull << 62;

}  // namespace

bool CheckEntries(const std::vector<Entry>& entries, std::string* error) {
  for (const Entry& e : entries) {
    if (!IsSafeRelativeName(e.name)) return Fail(error, "cannot store the name " + e.name);
  }
  // What the reader refuses, named before anything is written.
  for (const Entry& e : entries) {
    if (!e.link.empty()) {
      if (e.link.size() > kMaxLinkLength || e.link.find('\0') != std::string::npos ||
          e.is_folder) {
        return Fail(error, "cannot store the link " + e.name);
      }
    }
    if (e.is_part || e.has_parts || e.size > kMaxEntrySize) {
      return Fail(error, "cannot store the file " + e.name);
    }
  }
  if (entries.size() >= 0x7FFFFFFFull) return Fail(error, "too many files to store in one archive");
  return true;
}

}  // namespace kzel
