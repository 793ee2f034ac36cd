/*
 * Feeds a FIFO from a thread that starts in the constructor: first the given bytes, then filler in
 * chunks, then the closing bytes. A failed write ends the feeding early, and the descriptor is
 * closed either way, which gives the reader its end of file. The filler count belongs to the
 * writer thread until Join has returned.
 */
#include "support/feed_fifo.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <utility>

namespace kzel::test {
namespace {

// True when every byte was written to fd.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  for (size_t at = 0; at < size;) {
    // A write may take only part of the bytes, so the loop goes on from where it stopped.
    const ssize_t n = write(fd, data + at, size - at);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Waits until the reader has taken every byte written to fd: false when
// it left first (the bytes it left stay in the pipe).
bool WaitUntilTaken(int fd) {
  for (;;) {
    int unread = 0;
    if (ioctl(fd, FIONREAD, &unread) != 0) return false;
    if (unread == 0) return true;
    // No events are asked for, as poll reports POLLERR anyway once a pipe's last reader has
    // closed. The timeout of 1 ms also paces this loop.
    pollfd gone = {fd, 0, 0};
    if (poll(&gone, 1, 1) > 0 && (gone.revents & POLLERR) != 0) return false;
  }
}

}  // namespace

FeedFifo::FeedFifo(std::string fifo, std::vector<uint8_t> bytes, FifoFiller then)
    : writer_([this, fifo = std::move(fifo), bytes = std::move(bytes), then = std::move(then)] {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        bool open_end = WriteAll(fd, bytes.data(), bytes.size());
        const std::vector<uint8_t> filler(1 << 20, then.byte);
        while (open_end && filler_written_ < then.up_to && (!then.paced || WaitUntilTaken(fd))) {
          const uint64_t left = then.up_to - filler_written_;
          // The last chunk is cut to what is left, so the filler never passes up_to.
          const ssize_t n = write(fd, filler.data(), left < filler.size() ? left : filler.size());
          open_end = n > 0;
          if (open_end) filler_written_ += static_cast<uint64_t>(n);
          if (open_end && then.written) then.written(filler_written_);
        }
        if (open_end && (!then.paced || WaitUntilTaken(fd))) WriteAll(fd, then.last.data(), then.last.size());
        close(fd);
      }) {}

uint64_t FeedFifo::Join() {
  // The destructor joins as well, so a second call must find nothing left to wait for.
  if (writer_.joinable()) writer_.join();
  return filler_written_;
}

}  // namespace kzel::test
