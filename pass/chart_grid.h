// SPDX-License-Identifier: GPL-3.0-or-later
// What the chart draws of a long run, in bounded memory: the x axis (page numbers, or
// receive times) cut into spans, each holding the least and the most of every channel
// over its pages. When the pages reach beyond GridSpans spans, neighbouring spans are
// joined in pairs and each span covers twice as much.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Spans of an axis at most: two a pixel column of the chart, so that up to that many
// pages are each drawn as a point of their own.
constexpr int64_t GridSpans = 1600;

// The pages that fell into one span.
struct ChartBucket {
  uint32_t Pages = 0;             // pages in the span
  int64_t At = 0;                 // the least x of its pages: a one page span's x
  uint32_t FirstDump = 0;         // the dumps of its pages, counted from 0: the least
  uint32_t LastDump = 0;          // and the most
  std::string Clock;              // the HH:MM:SS of its earliest page's TIME text; may be empty
  std::vector<float> Least, Most; // per chosen channel, in the channels' order
};

// Span k holds the pages from x = k * Width to k * Width + Width - 1.
struct ChartGrid {
  int64_t Width = 1;                      // units a span, a power of two
  std::map<int64_t, ChartBucket> Buckets; // by span number; at most GridSpans from first to last
  int64_t Least = 0, Most = 0;            // the least and the most x of any page
};

// later's pages added to into's, later holding pages after (or beside) into's.
void JoinBuckets(ChartBucket& into, const ChartBucket& later);
// A page (a bucket of one, at x = page.At) into its span.
void PutInGrid(ChartGrid& grid, const ChartBucket& page);
// The span number of x.
int64_t SpanOf(const ChartGrid& grid, int64_t x);
