// \file
// \brief The block survey, a diagnostic: with the survey knob naming codecs
// (comma-separated), every block coded in memory is also trial-coded and
// decoded with each of them, and one line per block goes to standard error
// after the archive's last block.  The survey_own knob limits the lines to
// blocks whose chosen codec has exactly that name.  At most 4 trials run
// at once across all workers.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/compress/developer_knobs.hpp"

namespace kzel {

class BlockSurvey {
 public:
  // Takes the survey knobs; no codec made means no survey.
  explicit BlockSurvey(const DeveloperKnobs& knobs);
  bool on() const { return !codecs_.empty(); }
  // The line of one coded block (empty when survey_own excludes it).
  std::string Line(uint64_t index, const StreamRecord& stream, const BlockInfo& info,
                   const std::vector<uint8_t>& raw, const EncodeHints& hints);
  // Prints the kept lines, in block order.
  static void Print(const std::vector<std::string>& lines);

 private:
  std::vector<std::unique_ptr<Codec>> codecs_;
  std::string own_;      ///< the survey_own knob
  bool own_set_ = false;
  std::mutex mutex_;
  std::condition_variable slot_free_;
  int running_ = 0;      ///< trials running now
};

}  // namespace kzel
