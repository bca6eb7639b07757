// SPDX-License-Identifier: GPL-3.0-or-later
// The chart's spans: a page goes into the span of its x; a page beyond GridSpans spans
// from the others has the spans joined in pairs first, as often as needed.
#include "pass/chart_grid.h"

#include <algorithm>

namespace {

int64_t FloorDivide(int64_t value, int64_t by) {
  return value / by - (value % by != 0 && (value < 0) != (by < 0));
}

void JoinInPairs(ChartGrid& grid) {
  std::map<int64_t, ChartBucket> joined;
  for (const auto& [span, bucket] : grid.Buckets) JoinBuckets(joined[FloorDivide(span, 2)], bucket);
  grid.Buckets = std::move(joined);
  grid.Width *= 2;
}

} // namespace

void JoinBuckets(ChartBucket& into, const ChartBucket& later) {
  if (into.Pages == 0) {
    into = later;
    return;
  }
  into.Pages += later.Pages;
  into.At = std::min(into.At, later.At);
  into.FirstDump = std::min(into.FirstDump, later.FirstDump);
  into.LastDump = std::max(into.LastDump, later.LastDump);
  if (into.Clock.empty()) into.Clock = later.Clock;
  for (size_t i = 0; i < into.Least.size(); ++i) {
    into.Least[i] = std::min(into.Least[i], later.Least[i]);
    into.Most[i] = std::max(into.Most[i], later.Most[i]);
  }
}

int64_t SpanOf(const ChartGrid& grid, int64_t x) {
  return FloorDivide(x, grid.Width);
}

void PutInGrid(ChartGrid& grid, const ChartBucket& page) {
  if (grid.Buckets.empty()) {
    grid.Least = grid.Most = page.At;
  } else {
    grid.Least = std::min(grid.Least, page.At);
    grid.Most = std::max(grid.Most, page.At);
  }
  while (SpanOf(grid, grid.Most) - SpanOf(grid, grid.Least) >= GridSpans) JoinInPairs(grid);
  JoinBuckets(grid.Buckets[SpanOf(grid, page.At)], page);
}
