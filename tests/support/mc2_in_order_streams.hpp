// InOrderStreams: a region's value streams served to its inverse in the
// order its forward made them (the stream layer left out), for the kinds'
// round-trip tests and fuzz targets.
#pragma once

#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "mc2/mc2_stream_reader.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2test {

using Streams = mc2::CheckedVector<mc2::CheckedVector<long>>;

// Streams written out in a test: StreamsOf({{1, 2}, {3}}).
inline Streams StreamsOf(std::initializer_list<std::initializer_list<long>> lists) {
  Streams out;
  for (auto l : lists) out.push_back(mc2::CheckedVector<long>(l));
  return out;
}

// Serves streams in the order they were made; a byte stream is the next
// stream with every value checked to be a byte.
class InOrderStreams : public mc2::StreamReader {
 public:
  explicit InOrderStreams(const Streams& streams) : streams_(streams.begin(), streams.end()) {}

  void ReadValues(mc2::CheckedVector<long>& out, std::string_view name) override {
    labels.push_back(FullName(name));
    if (streams_.empty()) mc2::RaiseRuntimeError("damaged streams");
    out = std::move(streams_.front());
    streams_.pop_front();
  }
  void ReadBytes(mc2::CheckedVector<uint8_t>& out, std::string_view name) override {
    mc2::CheckedVector<long> values;
    ReadValues(values, name);
    out.clear();
    for (long v : values) {
      if (v < 0 || v > 255) mc2::RaiseRuntimeError("byte stream value out of range");
      out.push_back(static_cast<uint8_t>(v));
    }
  }
  bool Damaged() const override { return false; }
  size_t Left() const { return streams_.size(); }

  std::vector<std::string> labels;

 private:
  std::deque<mc2::CheckedVector<long>> streams_;
};

}  // namespace mc2test
