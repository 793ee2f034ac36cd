// \file
// \brief The checks Compress makes before any work: codec names the
// settings can route to, entry names, and the limits the archive reader
// puts on entries (so the writer never writes what its reader refuses);
// and the name made safe for a part found inside a file.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/layout/archive_layout.hpp"
#include "engine/archive/archive_reader.hpp"
#include "base/error.hpp"
#include "base/message_text.hpp"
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

// Names shown for each reason; the rest are counted.
constexpr size_t kNamesShown = 5;

// Why names of a kind cannot be stored.
const char* RefusalReason(NameFault fault) {
  switch (fault) {
    case NameFault::kNone: break;
    case NameFault::kEmpty: return "empty names cannot be stored";
    case NameFault::kAbsolute: return "names beginning with '/' cannot be stored";
    case NameFault::kZeroByte: return "names holding a 0 byte cannot be stored";
    case NameFault::kBackslash: return "names holding '\\' cannot be stored";
    case NameFault::kColon: return "names holding ':' cannot be stored";
    case NameFault::kEmptyComponent: return "names holding '//' or ending in '/' cannot be stored";
    case NameFault::kDotComponent: return "names with a '.' or '..' component cannot be stored";
  }
  return "";
}

// A name as the message shows it: the empty name as "".
std::string Shown(const std::string& name) { return name.empty() ? "\"\"" : EscapedForMessage(name); }

// "a:b: names holding ':' cannot be stored".
std::string RefusedNameNote(const std::string& name, NameFault fault) {
  return Shown(name) + ": " + RefusalReason(fault);
}

// Every refused name in one message, grouped by reason (the form is in
// compress.hpp, at CheckBeforeCompress); empty when none is refused.
std::string RefusedNamesMessage(const std::vector<Entry>& entries) {
  std::vector<std::pair<NameFault, std::vector<const std::string*>>> groups;
  uint64_t count = 0;
  for (const Entry& e : entries) {
    const NameFault fault = StoredNameFault(e.name);
    if (fault == NameFault::kNone) continue;
    ++count;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == fault; });
    if (group == groups.end()) group = groups.insert(groups.end(), {fault, {}});
    group->second.push_back(&e.name);
  }
  if (count == 0) return "";
  if (count == 1) return "cannot store the name " + RefusedNameNote(*groups[0].second[0], groups[0].first);
  std::string message = "cannot store " + std::to_string(count) + " names: ";
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::vector<const std::string*>& names = groups[g].second;
    if (g > 0) message += "; ";
    message += std::string(RefusalReason(groups[g].first)) + ": ";
    for (size_t k = 0; k < std::min(names.size(), kNamesShown); ++k) {
      if (k > 0) message += ", ";
      message += Shown(*names[k]);
    }
    if (names.size() > kNamesShown) message += " and " + std::to_string(names.size() - kNamesShown) + " more";
  }
  return message;
}

}  // namespace

std::vector<std::string> RefusedNameNotes(const std::vector<Entry>& entries) {
  std::vector<std::string> notes;
  for (const Entry& e : entries) {
    const NameFault fault = StoredNameFault(e.name);
    if (fault != NameFault::kNone) notes.push_back(RefusedNameNote(e.name, fault));
  }
  return notes;
}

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
  const std::string refused = RefusedNamesMessage(entries);
  if (!refused.empty()) return Fail(error, refused);
  // What the reader refuses, named before anything is written.
  for (const Entry& e : entries) {
    if (!e.link.empty()) {
      if (e.link.size() > kMaxLinkLength || e.link.find('\0') != std::string::npos ||
          e.is_folder) {
        return Fail(error, "cannot store the link " + EscapedForMessage(e.name));
      }
    }
    if (e.is_part || e.has_parts || e.size > kMaxEntrySize) {
      return Fail(error, "cannot store the file " + EscapedForMessage(e.name));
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
