// \file
// \brief The gzip check on a thread of its own: see gzip_check_thread.hpp.
#include "io/gzip_check_thread.hpp"

#include <exception>
#include <new>

namespace kzel {
namespace {

// Copies that may wait for the check at once.
constexpr size_t kMostWaiting = 3;

// Every gzip member begins with this byte.
constexpr uint8_t kGzipFirstByte = 0x1f;

}  // namespace

GzipCheckThread::~GzipCheckThread() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void GzipCheckThread::Feed(const uint8_t* bytes, size_t n) {
  if (n == 0 || !Following()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!begun_) {
    begun_ = true;
    // No thread for what cannot be gzip (a zip, a plain tar): the check
    // would know as much from the first byte.
    if (bytes[0] != kGzipFirstByte) {
      check_.Feed(bytes, n);
      following_ = check_.Following();
      return;
    }
    try {
      spare_.reserve(kMostWaiting + 1);
      thread_ = std::thread([this] { Run(); });
    } catch (const std::exception&) {
      // No thread: the check runs in place.
    }
  }
  if (thread_.joinable()) {
    changed_.wait(lock, [this] { return waiting_.size() < kMostWaiting; });
    std::vector<uint8_t> copy;
    if (!spare_.empty()) {
      copy = std::move(spare_.back());
      spare_.pop_back();
    }
    try {
      copy.assign(bytes, bytes + n);
      waiting_.push_back(std::move(copy));
      changed_.notify_all();
      return;
    } catch (const std::bad_alloc&) {
      // No room for a copy: the check catches up, then takes these bytes in place.
    }
  }
  WaitUntilIdle(lock);
  check_.Feed(bytes, n);
  following_ = check_.Following();
}

std::string GzipCheckThread::Damage() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitUntilIdle(lock);
  return check_.Damage();
}

void GzipCheckThread::WaitUntilIdle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return waiting_.empty() && !checking_; });
}

void GzipCheckThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    std::vector<uint8_t> copy = std::move(waiting_.front());
    waiting_.pop_front();
    checking_ = true;
    lock.unlock();
    // Only this thread touches the check while checking_ is set.
    if (following_) check_.Feed(copy.data(), copy.size());
    following_ = check_.Following();
    lock.lock();
    checking_ = false;
    spare_.push_back(std::move(copy));
    changed_.notify_all();
  }
}

}  // namespace kzel
