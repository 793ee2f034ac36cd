// \file
// \brief The checks Compress makes before any work: codec names the
// settings can route to, entry names, and the limits the archive reader
// puts on entries (so the writer never writes what its reader refuses);
// and the name made safe for a part found inside a file.
#include <string>

#include "engine/layout/archive_layout.hpp"
#include "engine/archive/archive_reader.hpp"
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

uint64_t ReaderTablesMemory(const Settings& settings) {
  return settings.tables_memory ? settings.tables_memory : kTablesMemory;
}

uint64_t WritableTablesMemory(const Settings& settings) {
  return TablesMemoryToWrite(ReaderTablesMemory(settings));
}

std::string TooManyFilesMessage(uint64_t need, bool at_least, uint64_t limit) {
  return "too many files to store in one archive: their names and records would take more "
         "memory than an archive's tables may " +
         TablesNeedText(need, at_least, limit);
}

bool CheckEntries(const std::vector<Entry>& entries, const Settings& settings, std::string* error) {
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
  // The entries' records and names alone, as the reader charges them: what
  // they would not leave room for is refused now, not after every file has
  // been read and classified (parts, recipes and streams only add to it).
  uint64_t need = 0;
  for (const Entry& e : entries) need += EntryTablesBytes(e.name.size(), e.link.size());
  const uint64_t limit = WritableTablesMemory(settings);
  if (need > limit) return Fail(error, TooManyFilesMessage(need, false, limit));
  return true;
}

}  // namespace kzel
