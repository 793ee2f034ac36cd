// A small Windows program with C++ exceptions: try blocks, destructors
// run while unwinding, and rethrows, so its unwind blocks carry handlers
// and handler data beside the plain prologues.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

struct Guard {
  explicit Guard(int* counter) : counter_(counter) { ++*counter_; }
  ~Guard() { --*counter_; }
  int* counter_;
};

static int Parse(const std::string& text) {
  if (text.empty()) throw std::invalid_argument("empty");
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw std::out_of_range(text);
    value = value * 10 + (c - '0');
  }
  return value;
}

static int Sum(const std::vector<std::string>& items, int* live) {
  Guard guard(live);
  int total = 0;
  for (const std::string& item : items) {
    try {
      total += Parse(item);
    } catch (const std::out_of_range& e) {
      total -= static_cast<int>(std::string(e.what()).size());
    }
  }
  return total;
}

int main(int argc, char** argv) {
  int live = 0;
  std::vector<std::string> items(argv + 1, argv + argc);
  try {
    std::printf("%d\n", Sum(items, &live));
  } catch (const std::exception& e) {
    std::printf("error: %s (%d)\n", e.what(), live);
    return 1;
  }
  return 0;
}
