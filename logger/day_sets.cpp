// SPDX-License-Identifier: GPL-3.0-or-later
// The day sets' files for download. A requested name is only ever compared: the file
// handed out is the folder's own entry of that name, a plain file, never a link, and no
// part of the request becomes a path.
#include "logger/day_sets.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <vector>

#include "pass/json_lines.h"

namespace {

// Lists the day set files of one folder as JSON, and resolves a requested name to a file for
// download. Both answers scan the folder afresh through the same filter on name and file type, so
// a name the list would leave out gets a 404. The folder string is the only state they share, and
// nothing here locks it. File contents are not read here: a download answer carries a path and a
// length.
std::string Folder;

struct DaySetKind {
  std::string_view Extension;
  std::string_view ContentType;
};
// In the order a set lists them.
constexpr DaySetKind DaySetKinds[] = {
    {".RAW", "application/octet-stream"}, {".TIM", "text/plain; charset=us-ascii"},
    {".ASC", "application/octet-stream"}, // the monitor's text: bytes from the air
    {".TLM", "application/octet-stream"}, {".WOD", "text/plain; charset=us-ascii"},
    {".CSV", "text/csv; charset=utf-8"},  {".JSONL", "application/x-ndjson"},
};
constexpr size_t DayNameLength = 10; // 2026-12-21

// The size must match exactly: 2026-12-21.RAW is 10 + 4 = 14 characters. The first ten are not
// examined here; DayName does that. The result points into DaySetKinds, so its position also gives
// the kind's rank.
const DaySetKind* KindOf(std::string_view name) {
  for (const DaySetKind& kind : DaySetKinds)
    if (name.size() == DayNameLength + kind.Extension.size() && name.ends_with(kind.Extension))
      return &kind;
  return nullptr;
}

// Checks the form only, not the calendar: 2026-99-99 passes.
bool DayName(std::string_view day) {
  if (day.size() != DayNameLength) return false;
  for (size_t k = 0; k < DayNameLength; ++k) {
    const bool dash = k == 4 || k == 7;
    if (dash ? day[k] != '-' : (day[k] < '0' || day[k] > '9')) return false;
  }
  return true;
}

struct DaySetFile {
  std::string Name;
  uint64_t Size = 0;
};

// The folder's day set files that are plain files, by name.
std::map<std::string, DaySetFile> DaySetFiles() {
  std::map<std::string, DaySetFile> files;
  DIR* dir = opendir(Folder.c_str());
  // A folder that cannot be opened counts as empty: the list has no sets and a download gets a
  // 404.
  if (dir == nullptr) return files;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!DaySetFileName(name)) continue;
    struct stat status {};
    // With lstat a link reports itself and not its target, so S_ISREG drops it. An entry removed
    // since readdir is skipped too.
    if (lstat((Folder + name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    files[name] = {name, static_cast<uint64_t>(status.st_size)};
  }
  closedir(dir);
  return files;
}

void AppendFile(std::string& out, const DaySetFile& file) {
  out += "{\"name\":";
  AppendJsonString(out, file.Name);
  out += ",\"size\":";
  out += std::to_string(file.Size);
  out += '}';
}

} // namespace

void SetDaySetFolder(const std::string& folder) {
  Folder = folder;
}

const std::string& DaySetFolder() {
  return Folder;
}

bool DaySetFileName(std::string_view name) {
  return KindOf(name) != nullptr && DayName(name.substr(0, DayNameLength));
}

HttpAnswer AnswerDaySetList(const HttpQuery&) {
  // Year, month and day have fixed widths, so descending text order is newest first.
  std::map<std::string, std::vector<DaySetFile>, std::greater<>> days;
  for (const auto& [name, file] : DaySetFiles())
    days[name.substr(0, DayNameLength)].push_back(file);
  HttpAnswer answer;
  std::string& out = answer.Body;
  out = "{\"sets\":[";
  for (auto& [day, files] : days) {
    std::sort(files.begin(), files.end(), [](const DaySetFile& a, const DaySetFile& b) {
      // Both pointers lie in the same array, so comparing them gives the table's order. Neither is
      // null, since DaySetFiles admits only names that KindOf knows.
      return KindOf(a.Name) < KindOf(b.Name);
    });
    if (out.back() != '[') out += ',';
    out += "{\"day\":\"" + day + "\",\"files\":[";
    for (const DaySetFile& file : files) {
      if (&file != &files.front()) out += ',';
      AppendFile(out, file);
    }
    out += "]}";
  }
  out += "]}";
  return answer;
}

HttpAnswer AnswerDaySetFile(const HttpQuery& query) {
  HttpAnswer answer;
  const DaySetKind* kind = KindOf(query.Tail);
  const auto files = DaySetFiles();
  const auto found = DaySetFileName(query.Tail) ? files.find(query.Tail) : files.end();
  if (kind == nullptr || found == files.end()) {
    answer.Status = 404;
    answer.ContentType = "text/plain; charset=utf-8";
    answer.Body = "no such day set file\n";
    return answer;
  }
  const DaySetFile& file = found->second;
  answer.ContentType = std::string(kind->ContentType);
  answer.FilePath = Folder + file.Name;
  // The size at this request's scan; a file still being written may have grown since.
  answer.FileLength = file.Size;
  answer.DownloadName = file.Name;
  return answer;
}
