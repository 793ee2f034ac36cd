// A StreamReader for tests: serves queued value and byte streams in order
// and records the full label of every request, so tests can check both the
// streams' order and their names.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "mc2/mc2_stream_reader.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2test {

class FakeStreams : public m2::StreamReader {
 public:
  FakeStreams() = default;
  explicit FakeStreams(const m2::mcvec<m2::mcvec<long>>& streams) {
    for (const auto& s : streams) values_.push_back(s);
  }

  void push(m2::mcvec<long> values) { values_.push_back(std::move(values)); }
  void push_bytes(m2::mcvec<uint8_t> bytes) { bytes_.push_back(std::move(bytes)); }

  void read_values(m2::mcvec<long>& out, std::string_view name) override {
    labels.push_back(full_name(name));
    if (values_.empty()) m2::raise_runtime_error("damaged streams");
    out = std::move(values_.front());
    values_.pop_front();
  }
  void read_bytes(m2::mcvec<uint8_t>& out, std::string_view name) override {
    labels.push_back(full_name(name));
    if (bytes_.empty()) {
      damaged_ = true;
      out.clear();
      return;
    }
    out = std::move(bytes_.front());
    bytes_.pop_front();
  }
  bool damaged() const override { return damaged_; }

  // Streams queued but never read.
  size_t left() const { return values_.size() + bytes_.size(); }

  std::vector<std::string> labels;

 private:
  std::deque<m2::mcvec<long>> values_;
  std::deque<m2::mcvec<uint8_t>> bytes_;
  bool damaged_ = false;
};

}  // namespace mc2test
