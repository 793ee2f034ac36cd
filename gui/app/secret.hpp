// \file
// \brief A copy of a password that wipes its bytes when it is cleared,
// replaced or destroyed, so no job record or batch leaves one behind in
// freed memory.
#pragma once

#include <string>
#include <utility>

#include "gui/platform/plat.hpp"

namespace kzel::gui {

class Secret {
 public:
  Secret() = default;
  explicit Secret(const std::string& text) : text_(text) {}
  Secret(const Secret& other) : text_(other.text_) {}
  // Copies and wipes the source: a moved short string would keep its bytes.
  Secret(Secret&& other) noexcept : text_(other.text_) { other.Clear(); }
  Secret& operator=(const Secret& other) {
    if (this != &other) Assign(other.text_);
    return *this;
  }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      Assign(other.text_);
      other.Clear();
    }
    return *this;
  }
  ~Secret() { Clear(); }

  void Assign(const std::string& text) {
    Clear();
    text_ = text;
  }
  void Clear() {
    plat::SecureWipe(text_.data(), text_.capacity());
    text_.clear();
  }
  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

}  // namespace kzel::gui
