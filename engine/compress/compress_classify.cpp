// \file
// \brief Classification of the files to compress: name hints settle what
// the extension can, the content classifier reads the head of the rest
// (1 MiB when the class is open, else 4096 bytes, 512 for text and
// compressed files), and duplicates take the class of the file they
// repeat.  Also sets each file's hint byte: the machine of an executable,
// wav or bmp for media, worksheet for text, JPEG for compressed files.
//
// Files of the classify list are read through the parts reader on worker
// threads; a tar file is walked through the same handle, never beyond the
// entry's size.  An unreadable file fails the run ("cannot read " + name).
#include <algorithm>
#include <memory>

#include "filters/buffer_filter.hpp"
#include "analysis/content_classify.hpp"
#include "analysis/filter_choice.hpp"
#include "analysis/machine_detect.hpp"
#include "base/error.hpp"
#include "engine/compress/compress_run.hpp"
#include "base/parallel_work.hpp"

namespace kzel {
namespace {

constexpr uint8_t kLastContentClass = 5;
constexpr uint64_t kOpenClassHead = 1 << 20;
constexpr uint64_t kNamedClassHead = 4096;
constexpr uint64_t kTextHead = 512;

constexpr uint8_t kText = static_cast<uint8_t>(ContentClass::kText);
constexpr uint8_t kExecutable = static_cast<uint8_t>(ContentClass::kExecutable);
constexpr uint8_t kMedia = static_cast<uint8_t>(ContentClass::kMedia);
constexpr uint8_t kCompressed = static_cast<uint8_t>(ContentClass::kCompressed);
constexpr uint8_t kCode = static_cast<uint8_t>(ContentClass::kCode);
constexpr uint8_t kByExtension = static_cast<uint8_t>(ClassSource::kExtension);
constexpr uint8_t kByMembers = static_cast<uint8_t>(ClassSource::kMembers);

// Sets what the name settles; true when the entry's content must be read.
bool ApplyNameHint(Entry& e, uint8_t* hint) {
  ContentClass kind;
  if (!ExtensionKind(e.name, &kind)) return true;
  e.content_class = static_cast<uint8_t>(kind);
  e.class_source = kByExtension;
  const bool sheet = IsWorksheetMember(e.name);
  switch (e.content_class) {
    case kCode:
      if (!sheet) return false;
      e.content_class = kText;
      return true;
    case kMedia:
      *hint = static_cast<uint8_t>(FilterForExtension(e.name));
      return false;
    case kExecutable: return true;
    case kText: return sheet;
    case kCompressed: return HasJpegExtension(e.name);
    default: return false;
  }
}

// The entries whose class or hint byte needs their content, in entry order.
std::vector<uint32_t> NameHints(CompressRun& run) {
  std::vector<uint32_t> list;
  for (uint32_t i = 0; i < run.entries.size(); ++i) {
    Entry& e = run.entries[i];
    if (e.is_folder || e.duplicate_of >= 0 || e.has_parts || !e.link.empty()) continue;
    if (ApplyNameHint(e, &run.hints[i])) list.push_back(i);
  }
  return list;
}

// A tar file whose members are mostly executables is an executable; one
// mostly of text and code is code.
void ClassifyByMembers(Entry& e, const ContentReader& reader) {
  ContentClass kind = ContentClass::kBinary;
  bool text_or_code = false;
  if (ClassifyTarMembers(e.size, reader, &kind, &text_or_code) && kind == ContentClass::kExecutable) {
    e.content_class = kExecutable;
    e.class_source = kByMembers;
  } else if (text_or_code) {
    e.content_class = kCode;
    e.class_source = kByMembers;
  }
}

uint8_t HintFromHead(const Entry& e, const std::vector<uint8_t>& head, const ContentReader& reader) {
  switch (e.content_class) {
    case kExecutable: return static_cast<uint8_t>(DetectMachine(head.data(), head.size(), reader));
    case kMedia: return static_cast<uint8_t>(DetectWavBmp(head.data(), head.size()));
    case kText:
      return IsWorksheetMember(e.name) &&
             LooksLikeWorksheetXml(head.data(), std::min<uint64_t>(head.size(), kTextHead));
    case kCompressed: return IsJpeg(head.data(), head.size());
    default: return 0;
  }
}

// Classifies entry `index` from its head; a failed read sets *failed.
// False only when cancelled.
bool ClassifyFile(CompressRun& run, uint32_t index, uint8_t* failed) {
  if (run.Cancelled()) return false;
  Entry& e = run.entries[index];
  const bool open_class = e.class_source != kByExtension;
  const uint64_t cap = open_class ? kOpenClassHead
                       : (e.content_class == kText || e.content_class == kCompressed) ? kTextHead
                                                                                       : kNamedClassHead;
  std::vector<uint8_t> head(std::min(e.size, cap));
  const std::unique_ptr<EntryReader::Handle> handle = run.parts.OpenFile(index);
  if (!handle || !handle->ReadAt(0, head.data(), head.size())) {
    *failed = 1;
    return true;
  }
  const ContentReader reader = EntryRangeReader(handle.get(), e.size);
  if (open_class) {
    ClassSource source;
    e.content_class = static_cast<uint8_t>(ClassifyBytes(e.name, head.data(), head.size(), &source));
    e.class_source = static_cast<uint8_t>(source);
    if (e.class_source != kByExtension && e.content_class != kCompressed &&
        IsTarHeader(head.data(), head.size())) {
      ClassifyByMembers(e, reader);
    }
  }
  run.hints[index] = HintFromHead(e, head, reader);
  // Decoded document streams that read as text are program-like content.
  if (e.is_part && e.content_class == kText && (e.name == "pdf stream" || e.name == "object")) {
    e.content_class = kCode;
  }
  return true;
}

}  // namespace

bool ClassifyFiles(CompressRun& run) {
  run.hints.assign(run.entries.size(), 0);
  const std::vector<uint32_t> list = NameHints(run);
  std::vector<uint8_t> failed(list.size(), 0);
  uint64_t listed = 0;
  for (const uint32_t file : list) listed += run.entries[file].size;
  run.PlanWork(listed);
  ParallelFor(list.size(), run.threads, [&](uint64_t k) {
    const bool go_on = ClassifyFile(run, list[k], &failed[k]);
    run.DidWork(run.entries[list[k]].size);
    return go_on;
  });
  if (run.Cancelled()) return Fail(run.error, "cancelled");
  for (uint64_t k = 0; k < list.size(); ++k) {
    if (failed[k]) return Fail(run.error, CannotRead(run, list[k]));
  }
  // Entries no stage classifies (rebuilt files) still need a class the
  // tables can hold.
  for (Entry& e : run.entries) {
    if (!e.is_folder && e.link.empty() && e.content_class > kLastContentClass) {
      e.content_class = kDefaultContentClass;
    }
  }
  TakeClassesOfDuplicates(run);
  return true;
}

}  // namespace kzel
