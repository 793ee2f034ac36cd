// \file
// \brief What a job left out rather than fail over, counted by why.  The
// reader of another format's archive leaves out members it cannot place,
// the disk writer links that would lead outside the destination, the input
// scan of a compression pipes, sockets and devices; each keeps a note per
// item for the log and adds to a tally, from which the job's last lines
// say how many were left out and why, without reading the notes again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kzel {

// One reason to leave something out, in the words a note and a summary
// use.  Reasons are constants of static storage; a tally tells them apart
// by address.
struct LeftOutReason {
  const char* kind;  ///< what is left out, one of it: "file", "link" (a summary adds "s")
  const char* verb;  ///< "left out", "not restored"
  const char* one;   ///< said of one, after its name in a note: "it points outside the folder"
  const char* many;  ///< said of several in a summary: "they point outside the folder"
};

class LeftOutTally {
 public:
  struct Count {
    const LeftOutReason* reason;
    uint64_t count;
  };
  void Add(const LeftOutReason& reason, uint64_t n = 1);
  void Merge(const LeftOutTally& other);
  void Clear() { counts_.clear(); }
  uint64_t total() const;
  bool empty() const { return counts_.empty(); }
  /// one per reason, in the order the reasons were first met
  const std::vector<Count>& counts() const { return counts_; }

 private:
  std::vector<Count> counts_;
};

// What was left out, item by item: a note for each, "<name>: <reason.one>"
// as the log lists it, and their tally.
struct LeftOutList {
  std::vector<std::string> notes;
  LeftOutTally tally;
  void Add(const std::string& name, const LeftOutReason& reason);
};

}  // namespace kzel
