// SPDX-License-Identifier: GPL-3.0-or-later
// The telemetry pages of a time range, read from the days' CSV tables (DAY.CSV), for the
// view's charts and the API. Runs on the web server's threads: it reads the files only.
#pragma once

#include "platform/http/http_server.h"

// The most pages one answer holds; a range with more is cut there ("truncated": true).
constexpr size_t PagesPerAnswer = 50000;
// The most days one range spans.
constexpr long DaysPerRange = 366;

// GET /api/pages?from=FROM&to=TO[&channel=K]: FROM and TO a day (2026-12-21, the whole
// day) or a receive time (2026-12-21T00:12:42.123Z), both included. The answer:
// {"from":...,"to":...,"truncated":false,"pages":[...]}, each page the object --jsonl
// writes (without its frame number, which the table does not hold), its channels only
// channel K when one is asked for. 400 for a range that is not one.
HttpAnswer AnswerPagesInRange(const HttpQuery& query);
