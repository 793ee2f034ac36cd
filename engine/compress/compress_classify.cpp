// \file
// \brief Classification of the files to compress: name hints, content
// classification of the rest, duplicates taking their class.
//
// Stand-in until the content stage lands: every stored file keeps a class
// the stream table can hold and hint byte 0.
#include "engine/compress/compress_run.hpp"

namespace kzel {

namespace {
constexpr uint8_t kLastContentClass = 5;
}

bool ClassifyFiles(CompressRun& run) {
  run.hints.assign(run.entries.size(), 0);
  for (Entry& e : run.entries) {
    if (!e.is_folder && e.link.empty() && e.content_class > kLastContentClass) {
      e.content_class = kDefaultContentClass;
    }
  }
  TakeClassesOfDuplicates(run);
  return true;
}

}  // namespace kzel
