// \file
// \brief The damage book of a walk over a foreign archive: see
// foreign_damage_book.hpp.
#include "io/foreign/foreign_damage_book.hpp"

#include <algorithm>

#include "base/message_text.hpp"

namespace kzel {

// Turns the trouble met on a walk into report lines and one failure text. The notes pass their
// lines to List, which stores them up to kMostListed and from then on only counts them.
// FailureSummary works from the counters and the first place, not from the stored lines, so its
// numbers hold even when lines went unlisted. The report is borrowed through a raw pointer and
// must outlive the book.
void ForeignDamageBook::List(std::vector<std::string>* lines, uint64_t* unlisted, const std::string& line) {
  if (lines->size() < kMostListed) {
    lines->push_back(line);
  } else {
    ++*unlisted;
  }
}

void ForeignDamageBook::NoteDamage(const std::string& line) {
  List(&report_->damaged, &report_->damaged_unlisted, line);
}

void ForeignDamageBook::NoteDamagedPlace(const std::string& place, const std::string& line) {
  // The old count is tested, so only the first place is kept, while later ones still raise
  // places_.
  if (places_++ == 0) first_place_ = place;
  NoteDamage(line);
}

void ForeignDamageBook::NoteUnreadableRest(const std::string& place, const std::string& line) {
  NoteDamagedPlace(place, line);
  rest_unreadable_ = true;
}

void ForeignDamageBook::NoteUnsupported(const std::string& name, const std::string& method, uint64_t count,
                                        const std::string& what_follows) {
  report_->unsupported += count;
  std::vector<std::string>& methods = report_->unsupported_methods;
  if (std::find(methods.begin(), methods.end(), method) == methods.end()) methods.push_back(method);
  // This line joins the damaged list but raises neither places_ nor unreadable, so an unsupported
  // method alone leaves DamageSummary empty.
  NoteDamage(name + ": it" + kUsesMethod + " (" + method + ")" + what_follows);
}

void ForeignDamageBook::NoteUnreadable(const std::string& line, uint64_t count) {
  report_->unreadable += count;
  NoteDamage(line);
}

bool ForeignDamageBook::Skip(const std::string& raw_name, const LeftOutReason& reason) {
  List(&report_->skipped, &report_->skipped_unlisted, raw_name + ": " + reason.one);
  report_->left_out.Add(reason);
  return true;
}

std::string ForeignDamageBook::FailureSummary(const std::string& incomplete) const {
  std::string text;
  // Empty parts are passed over, so no stray "; " appears.
  for (const std::string& part : {DamageSummary(), UnsupportedSummary(), incomplete})
    if (!part.empty()) text += (text.empty() ? "" : "; ") + part;
  return text;
}

std::string ForeignDamageBook::DamageSummary() const {
  if (places_ == 0 && report_->unreadable == 0 && !rest_unreadable_) return {};
  std::string text = "the archive is damaged";
  if (places_ == 1) text += " " + first_place_;
  if (places_ > 1) text += " in " + Counted(places_, "place") + ", the first " + first_place_;
  if (places_ > 0) text += ": members may be missing or wrong there";
  // With no places and 2 unreadable, the text is "the archive is damaged: 2 members could not be
  // read".
  if (report_->unreadable > 0)
    text += (places_ > 0 ? "; " : ": ") + Counted(report_->unreadable, "member") + " could not be read";
  if (rest_unreadable_) text += "; the rest of it cannot be read";
  return text;
}

std::string ForeignDamageBook::UnsupportedSummary() const {
  const uint64_t count = report_->unsupported;
  if (count == 0) return {};
  std::string text = Counted(count, "member") + (count == 1 ? kUsesMethod : kUseMethod) + ": ";
  for (size_t k = 0; k < report_->unsupported_methods.size(); ++k)
    text += (k > 0 ? ", " : "") + report_->unsupported_methods[k];
  return text;
}

}  // namespace kzel
