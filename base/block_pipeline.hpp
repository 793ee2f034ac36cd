// \file
// \brief The block pipeline: runs the blocks of an archive through prepare,
// work and consume steps under a memory budget, and hands them back in
// block order.
//
// The calling thread prepares (reads) and consumes (writes) every block, in
// order; T workers only run the work steps of jobs held in memory.  At most
// 4 x T jobs exist at once, and the caller prepares no job while the jobs
// in flight claim the budget, except the block due next, or any block when
// nothing is queued or working, so a block larger than the budget still
// runs.  A worker takes the first queued job whose thread need fits (first
// fit).  Compression and decompression each instantiate it with a job type
// derived from PipelineJob and steps of their own.
#pragma once

#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/parallel_work.hpp"

namespace kzel {

// The fields the pipeline keeps in every job.
struct PipelineJob {
  enum State : uint8_t { kQueued = 0, kWorking = 1, kDone = 2 };
  uint64_t index = 0;          ///< block index
  uint64_t memory = 0;         ///< claimed while prepared and worked on
  int32_t threads = 1;         ///< threads the work keeps busy
  uint64_t held = 0;           ///< bytes still held after the work
  State state = kQueued;
  bool out_of_memory = false;  ///< the work step ran out of memory
  bool work_failed = false;    ///< the work step threw something unexpected
};

namespace pipeline_detail {

// Runs one work step, turning exceptions into flags: nothing escapes a
// worker thread.
template <typename Job, typename Work, typename Release>
void RunWork(Job& job, Work& work, Release& release) {
  try {
    work(job);
  } catch (const std::bad_alloc&) {
    job.out_of_memory = true;
    release(job);
  } catch (...) {
    job.work_failed = true;
    release(job);
  }
}

}  // namespace pipeline_detail

// n blocks on T threads within budget bytes, started in `order`.
//   cost(i) -> JobCost; prepare(i, Job&) -> bool; work(Job&);
//   held(const Job&) -> uint64_t; consume(i, Job&) -> bool;
//   cancelled() -> bool; release(Job&) frees a job's buffers after a
//   failed work step.
// True when every block was consumed.
template <typename Job, typename Cost, typename Prepare, typename Work, typename Held,
          typename Consume, typename IsCancelled, typename Release>
bool Pipeline(uint64_t n, int T, uint64_t budget, const std::vector<uint64_t>& order, Cost cost,
              Prepare prepare, Work work, Held held, Consume consume, IsCancelled cancelled,
              Release release) {
  if (T < 2 || n < 2) {
    for (uint64_t i = 0; i < n; ++i) {
      if (cancelled()) return false;
      Job job;
      const JobCost c = cost(i);
      job.index = i;
      job.memory = c.memory;
      job.threads = c.threads;
      if (!prepare(i, job)) return false;
      if (!cancelled()) pipeline_detail::RunWork(job, work, release);
      if (cancelled() || !consume(i, job)) return false;
    }
    return true;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job*> queue;
  std::vector<std::unique_ptr<Job>> slots(n);
  uint64_t existing = 0, active = 0, pending_bytes = 0;
  int32_t busy_threads = 0;
  bool stop = false;
  const uint64_t window = 4 * static_cast<uint64_t>(T);

  const auto worker = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop) {
      auto it = queue.begin();
      while (it != queue.end() && busy_threads != 0 && busy_threads + (*it)->threads > T) ++it;
      if (it == queue.end()) {
        changed.wait(lock);
        continue;
      }
      Job* job = *it;
      queue.erase(it);
      job->state = PipelineJob::kWorking;
      busy_threads += job->threads;
      // A job needing more threads than there are runs alone.
      assert(busy_threads <= T || busy_threads == job->threads);
      lock.unlock();
      pipeline_detail::RunWork(*job, work, release);
      const uint64_t h = held(*job);
      lock.lock();
      busy_threads -= job->threads;
      assert(busy_threads >= 0 && active > 0 && pending_bytes >= job->memory);
      --active;
      pending_bytes = pending_bytes + h - job->memory;
      job->held = h;
      job->state = PipelineJob::kDone;
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  try {
    for (int t = 0; t < T; ++t) workers.emplace_back(worker);
  } catch (const std::system_error&) {
    // Stop and join the workers that did start before passing the error on.
    {
      std::lock_guard<std::mutex> guard(mutex);
      stop = true;
    }
    changed.notify_all();
    for (auto& w : workers) w.join();
    throw;
  }

  bool ok = true;
  uint64_t next_write = 0, next_start = 0;
  std::unique_lock<std::mutex> lock(mutex);
  while (next_write < n && ok) {
    Job* due = slots[next_write].get();
    if (due && due->state == PipelineJob::kDone) {
      std::unique_ptr<Job> job = std::move(slots[next_write]);
      assert(job->index == next_write && pending_bytes >= job->held && existing > 0);
      pending_bytes -= job->held;
      --existing;
      lock.unlock();
      ok = !cancelled() && consume(next_write, *job);
      job.reset();
      lock.lock();
      changed.notify_all();
      ++next_write;
      continue;
    }
    if (next_start < n) {
      const uint64_t j = order[next_start];
      // `order` is a permutation of the blocks: each is started once.
      assert(j < n && !slots[j]);
      const JobCost c = cost(j);
      if (j != next_write && active != 0 && (existing >= window || pending_bytes + c.memory > budget)) {
        changed.wait(lock);
        continue;
      }
      if (cancelled()) {
        ok = false;
        break;
      }
      lock.unlock();
      auto job = std::make_unique<Job>();
      job->index = j;
      job->memory = c.memory;
      job->threads = c.threads;
      const bool prepared = prepare(j, *job);
      lock.lock();
      if (!prepared) {
        ok = false;
        break;
      }
      pending_bytes += job->memory;
      ++existing;
      ++active;
      // Only the block due next may pass a full window, so the jobs in
      // flight stay within it but for that one.
      assert(active <= existing && active <= window + 1);
      queue.push_back(job.get());
      slots[j] = std::move(job);
      ++next_start;
      changed.notify_all();
      continue;
    }
    changed.wait(lock);
  }
  stop = true;
  changed.notify_all();
  lock.unlock();
  for (auto& w : workers) w.join();
  // Every block consumed leaves nothing claimed behind.
  assert(!ok || (existing == 0 && active == 0 && busy_threads == 0 && pending_bytes == 0));
  return ok;  // jobs left in the slots are freed with them
}

}  // namespace kzel
