// SPDX-License-Identifier: GPL-3.0-or-later
// The chart's spans: however many pages, a bounded number of spans that keep each
// channel's least and most, in whatever order the pages come.
#include "pass/chart_grid.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

void Put(ChartGrid& grid, int64_t x, std::vector<float> values, uint32_t dump,
         const std::string& clock) {
  // A bucket of one page has its dump as both first and last and its values as both least and
  // most, so joining needs only minima and maxima.
  PutInGrid(grid, {1, x, dump, dump, clock, values, values});
}

TEST(ChartGrid, ManyPagesKeepAtMostGridSpansSpansAndEveryExtreme) {
  ChartGrid grid;
  const int64_t pages = 300007;
  for (int64_t x = 0; x < pages; ++x) {
    // One trough and one spike among values 0 to 9; the second channel is twice the first, so
    // channels mixed up in a join would show.
    const float value = x == 123457 ? -1000.0f : x == 277777 ? 1000.0f : float(x % 10);
    Put(grid, x, {value, 2.0f * value}, static_cast<uint32_t>(x / 100000), "");
  }
  EXPECT_LE(static_cast<int64_t>(grid.Buckets.size()), GridSpans);
  // Joining stops at the first width that fits: 300006 / 128 gives span 2343, too many, and 300006
  // / 256 gives 1171, so 1172 spans remain.
  EXPECT_GT(static_cast<int64_t>(grid.Buckets.size()), GridSpans / 2) << "joined too far";
  EXPECT_EQ(grid.Least, 0);
  EXPECT_EQ(grid.Most, pages - 1);
  uint64_t counted = 0;
  for (const auto& [span, bucket] : grid.Buckets) {
    counted += bucket.Pages;
    const int64_t first = span * grid.Width;
    const bool spike = first <= 277777 && 277777 < first + grid.Width;
    const bool trough = first <= 123457 && 123457 < first + grid.Width;
    // Even the last span, cut short at 231 pages, has every digit from 0 to 9.
    EXPECT_EQ(bucket.Most[0], spike ? 1000.0f : 9.0f) << span;
    EXPECT_EQ(bucket.Least[0], trough ? -1000.0f : 0.0f) << span;
    EXPECT_EQ(bucket.Most[1], 2 * bucket.Most[0]);
    EXPECT_EQ(bucket.FirstDump, static_cast<uint32_t>(first / 100000));
    EXPECT_EQ(bucket.At, first);
  }
  EXPECT_EQ(counted, static_cast<uint64_t>(pages));
}

TEST(ChartGrid, PagesOutOfOrderAndFarApart) {
  ChartGrid grid;
  Put(grid, 5000, {1.0f}, 0, "22:09:15");
  Put(grid, 3, {2.0f}, 1, "08:00:00");
  Put(grid, 5001, {3.0f}, 2, "22:09:16");
  EXPECT_EQ(grid.Width, 4); // 4998 pages wide: 1250 spans of 4
  EXPECT_EQ(grid.Buckets.size(), 2u);
  Put(grid, 1000000000, {4.0f}, 3, "");
  // This one page doubles the width 18 times: at 2^19 its span is 1907, at 2^20 it is 953.
  EXPECT_EQ(grid.Width, 1 << 20);
  EXPECT_EQ(grid.Least, 3);
  EXPECT_EQ(grid.Most, 1000000000);
  ASSERT_EQ(grid.Buckets.size(), 2u);
  const ChartBucket& first = grid.Buckets.begin()->second;
  EXPECT_EQ(first.Pages, 3u);
  EXPECT_EQ(first.At, 3);
  EXPECT_EQ(first.Least[0], 1.0f);
  EXPECT_EQ(first.Most[0], 3.0f);
  EXPECT_EQ(first.FirstDump, 0u);
  EXPECT_EQ(first.LastDump, 2u);
  // Joining goes through the spans in ascending order and keeps the first clock that isn't empty.
  EXPECT_EQ(first.Clock, "08:00:00"); // of the page with the least x
  const ChartBucket& last = grid.Buckets.rbegin()->second;
  EXPECT_EQ(last.Pages, 1u);
  EXPECT_EQ(last.At, 1000000000);
  EXPECT_EQ(last.Least[0], 4.0f);
  // Before the start of the axis, spans count down from -1.
  EXPECT_EQ(SpanOf(grid, -1), -1);
  // An exact multiple isn't rounded down; one less leaves a remainder and goes to the span below.
  EXPECT_EQ(SpanOf(grid, -(1 << 20)), -1);
  EXPECT_EQ(SpanOf(grid, -(1 << 20) - 1), -2);
}

} // namespace
