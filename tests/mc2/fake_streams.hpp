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

class FakeStreams : public mc2::StreamReader {
 public:
  FakeStreams() = default;
  explicit FakeStreams(const mc2::CheckedVector<mc2::CheckedVector<long>>& streams) {
    for (const auto& s : streams) values_.push_back(s);
  }

  void push(mc2::CheckedVector<long> values) { values_.push_back(std::move(values)); }
  void push_bytes(mc2::CheckedVector<uint8_t> bytes) { bytes_.push_back(std::move(bytes)); }

  void ReadValues(mc2::CheckedVector<long>& out, std::string_view name) override {
    labels.push_back(FullName(name));
    if (values_.empty()) mc2::RaiseRuntimeError("damaged streams");
    out = std::move(values_.front());
    values_.pop_front();
  }
  void ReadBytes(mc2::CheckedVector<uint8_t>& out, std::string_view name) override {
    labels.push_back(FullName(name));
    if (bytes_.empty()) {
      damaged_ = true;
      out.clear();
      return;
    }
    out = std::move(bytes_.front());
    bytes_.pop_front();
  }
  bool Damaged() const override { return damaged_; }

  // Streams queued but never read.
  size_t left() const { return values_.size() + bytes_.size(); }

  std::vector<std::string> labels;

 private:
  std::deque<mc2::CheckedVector<long>> values_;
  std::deque<mc2::CheckedVector<uint8_t>> bytes_;
  bool damaged_ = false;
};

}  // namespace mc2test
