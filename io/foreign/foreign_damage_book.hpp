// \file
// \brief The damage book of a walk over a foreign archive: the places found
// damaged, the members that could not be read or whose compression method
// cannot be read, and the members left out, each as a line of the report,
// and the words of the walk's failure that sum them up.  Every step of the
// walk meets damage (a header, a member's data, the archive's end, the
// second pass); the book keeps one count of it, so the failure names the
// first place and the count whichever step met which.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/common/left_out.hpp"
#include "io/foreign/foreign_archive.hpp"

namespace kzel {

// What is said of a member whose compression method cannot be read, and
// of several.
inline constexpr char kUsesMethod[] = " uses a compression method this program cannot read";
inline constexpr char kUseMethod[] = " use a compression method this program cannot read";

class ForeignDamageBook {
 public:
  explicit ForeignDamageBook(ForeignReport* report) : report_(report) {}

  // The report lists the first kMostListed lines of each kind and counts
  // the rest: a few kilobytes of archive can unpack to millions of them.
  static void List(std::vector<std::string>* lines, uint64_t* unlisted, const std::string& line);

  void NoteDamage(const std::string& line);

  // A place where the archive is damaged, and what was met there.
  void NoteDamagedPlace(const std::string& place, const std::string& line);

  // A damaged place, as NoteDamagedPlace, after which nothing could be
  // read: the walk ends there.
  void NoteUnreadableRest(const std::string& place, const std::string& line);

  // Notes count members left out because the data of the member called
  // name is in method, which this program cannot read; what follows says
  // what else that cost.
  void NoteUnsupported(const std::string& name, const std::string& method, uint64_t count,
                       const std::string& what_follows = "");

  // Notes count members left out because their data failed, line saying
  // which and why.
  void NoteUnreadable(const std::string& line, uint64_t count);

  // A member left out for reason: a report line, and counted.  True: the
  // walk goes on.
  bool Skip(const std::string& raw_name, const LeftOutReason& reason);

  // The damage, the members of a method this program cannot read, and
  // where the archive ends early (incomplete, when it does), as much of it
  // as applies.
  std::string FailureSummary(const std::string& incomplete) const;

 private:
  // "the archive is damaged after a.txt: members may be missing or wrong
  // there; 2 members could not be read", as much of it as applies; empty
  // when nothing but members of a method this program cannot read was met.
  std::string DamageSummary() const;

  // "3 members use a compression method this program cannot read:
  // deflate64"; empty when none does.
  std::string UnsupportedSummary() const;

  ForeignReport* report_;
  uint64_t places_ = 0;           ///< places found damaged (stretches, headers)
  std::string first_place_;       ///< where the first of them is
  bool rest_unreadable_ = false;  ///< a skip over damage gave up: nothing after it was read
};

}  // namespace kzel
