// SPDX-License-Identifier: GPL-3.0-or-later
// The day sets under the station's folder as the view serves them: the files listed by
// their names and sizes, and a file handed out by its name alone, only when it is a day
// set's file. These run on the web server's threads: they read the folder and nothing of
// the main flow.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/http_server.h"

// The folder, with its trailing slash; set before the server starts and kept while it runs.
void SetDaySetFolder(const std::string& folder);
const std::string& DaySetFolder();

// Whether the name is that of a day set's file: YYYY-MM-DD and .RAW, .TIM, .ASC, .TLM,
// .WOD, .CSV or .JSONL.
bool DaySetFileName(std::string_view name);

// GET /api/files: {"sets":[{"day":"2026-12-21","files":[{"name":...,"size":...}]}]},
// the newest day first.
HttpAnswer AnswerDaySetList(const HttpQuery& query);
// GET /files/NAME: the file as an attachment, when NAME is a day set's file that is in
// the folder as a plain file (no link); else 404.
HttpAnswer AnswerDaySetFile(const HttpQuery& query);
