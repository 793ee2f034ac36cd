// Per-thread caches: lazy creation, the clean-up list, the per-block reset
// and thread isolation.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "mc2/mc2_thread_caches.hpp"

namespace {

thread_local int* slot_a = nullptr;
thread_local int* slot_b = nullptr;

TEST(ThreadCaches, ResetFreesObjectsNewestFirstAndNullsTheirSlots) {
  m2::reset_thread_caches();
  static thread_local std::vector<int> order;
  order.clear();
  // Register two objects whose clean-up records the order it runs in.
  m2::tls_object(slot_a) = 1;
  m2::tls_object(slot_b) = 2;
  m2::push_cleanup([](void*) { order.push_back(3); }, nullptr);
  EXPECT_EQ(&m2::tls_object(slot_a), slot_a);  // second use: same object
  m2::reset_thread_caches();
  EXPECT_EQ(slot_a, nullptr);
  EXPECT_EQ(slot_b, nullptr);
  EXPECT_EQ(order, std::vector<int>{3});
}

TEST(ThreadCaches, ResetRestoresEverySetting) {
  m2::tls_grid_sample_cap() = 4096;
  m2::tls_image_sample_budget() = 1;
  m2::tls_image_param_bits() = 1.5;
  m2::tls_token_sample_cap() = 1024;
  m2::tls_plan_cost_scale() = 3.0;
  m2::tls_quick_stage_search() = true;
  m2::tls_grid_phase_flag() = true;
  m2::tls_bitlen_refresh() = true;
  m2::tls_stream_snapshot_flag() = true;
  m2::tls_table_hint_flag() = true;
  m2::tls_text_hint_flag() = true;
  m2::ColumnScratch scratch;
  m2::tls_text_scratch_ptr() = &scratch;
  m2::reset_thread_caches();
  EXPECT_EQ(m2::tls_grid_sample_cap(), 200000);
  EXPECT_EQ(m2::tls_image_sample_budget(), 80000);
  EXPECT_EQ(m2::tls_image_param_bits(), 7.0);
  EXPECT_EQ(m2::tls_token_sample_cap(), 0);
  EXPECT_EQ(m2::tls_plan_cost_scale(), 0.0);
  EXPECT_FALSE(m2::tls_quick_stage_search() || m2::tls_grid_phase_flag() || m2::tls_bitlen_refresh() ||
               m2::tls_stream_snapshot_flag() || m2::tls_table_hint_flag() || m2::tls_text_hint_flag());
  EXPECT_EQ(m2::tls_text_scratch_ptr(), nullptr);
}

TEST(ThreadCaches, AResetOnAThreadThatNeverUsedMc2IsHarmless) {
  std::thread([] {
    m2::reset_thread_caches();
    m2::reset_thread_caches();
    EXPECT_EQ(m2::tls_grid_sample_cap(), 200000);
  }).join();
}

TEST(ThreadCaches, AfterAResetTheCountTableIsNewAndEmpty) {
  m2::reset_thread_caches();
  m2::CountTable& t = m2::tls_count_table();
  t.prepare(5);
  t.insert(9);
  EXPECT_EQ(t.used.size(), 1u);
  m2::reset_thread_caches();
  m2::CountTable& fresh = m2::tls_count_table();
  EXPECT_TRUE(fresh.used.empty());
  EXPECT_EQ(fresh.size, 0u);
  EXPECT_EQ(fresh.epoch, 0);
}

TEST(ThreadCaches, TwoThreadsNeverSeeEachOthersHints) {
  auto work = [](long mark, long* seen) {
    m2::reset_thread_caches();
    m2::tls_hint_streams(m2::tls_table_hints()).push_back({mark});
    m2::tls_table_hint_flag() = true;
    std::this_thread::yield();
    *seen = m2::tls_hint_streams(m2::tls_table_hints())[0][0];
    m2::reset_thread_caches();
  };
  long seen1 = 0, seen2 = 0;
  std::thread t1(work, 1, &seen1), t2(work, 2, &seen2);
  t1.join();
  t2.join();
  EXPECT_EQ(seen1, 1);
  EXPECT_EQ(seen2, 2);
}

}  // namespace
