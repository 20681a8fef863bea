// velmor-sweep [--config-dir=DIR] [--report=FILE] [--resume] [--quarantine]
// PATH...: checks every regular file under each PATH as a run would,
// read-only, and tells which would be refused today.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "host/bounded_wait.h"
#include "host/format.h"
#include "host/posix_host.h"
#include "report/activity_log.h"
#include "run/sweep.h"

namespace velmor {
namespace {

const char* const kSweepUsage =
    "Usage: velmor-sweep [--config-dir=DIR] [--report=FILE] [--resume] [--quarantine] PATH...\n"
    "Checks every regular file under each PATH with the checks and settings of a\n"
    "run (VELMOR.CFG in DIR, else in the current directory), read-only: no file\n"
    "is moved, commented or touched. Links are not followed.\n"
    "  --report=FILE   one record per file; FILE.csv or FILE.jsonl\n"
    "  --resume        skip files FILE already holds with the same size, time, SHA-256\n"
    "  --quarantine    move each rejected file to BADDIR under its path below PATH\n"
    "Exit status: 0 all accepted, 1 some rejected, 2 some could not be checked.\n"
    "Manual: man velmor-sweep.\n";

// One file of the area and what became of it.
struct Record {
  std::string path;
  long long size = 0;
  std::string mtime;  // YYYY-MM-DDTHH:MM:SSZ
  std::string sha256;
  FileVerdict verdict;
  double seconds = 0;
};

struct AreaFile {
  std::string path;
  std::string root;  // the PATH it was found under
  long long size = 0;
  struct timespec mtime {};
};

struct Options {
  std::string configDir;
  std::string report;
  bool resume = false;
  bool quarantine = false;
  std::vector<std::string> paths;
};

// --- the file area ----------------------------------------------------------

std::string MtimeText(const struct timespec& t) {
  struct tm tm {};
  const time_t s = t.tv_sec;
  gmtime_r(&s, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

bool SameDirectoryAs(const struct stat& st, const std::vector<std::pair<dev_t, ino_t>>& skip) {
  return std::find(skip.begin(), skip.end(), std::make_pair(st.st_dev, st.st_ino)) != skip.end();
}

// Every regular file under DIR; directories in SKIP (TESTDIR, BADDIR) and
// links are left out. Directories that cannot be read go to PROBLEMS.
void Walk(const std::string& dir, const std::string& root, const std::vector<std::pair<dev_t, ino_t>>& skip,
          std::vector<AreaFile>* files, std::vector<std::string>* problems) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    problems->push_back(dir);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = (dir.back() == '/' ? dir : dir + "/") + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!SameDirectoryAs(st, skip)) Walk(path, root, skip, files, problems);
    } else if (S_ISREG(st.st_mode)) {
      files->push_back(AreaFile{path, root, static_cast<long long>(st.st_size), st.st_mtim});
    }
  }
}

// The SHA-256 of the ordinary file at PATH, in hex; "" when it cannot be
// read. libcrypto's digest: a checked, fast implementation Debian keeps up
// to date, where a home-made one would need its own proofs.
std::string Sha256Of(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  std::vector<unsigned char> buffer(1 << 16);
  while (ok) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) ok = false;
    if (ok) ok = EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(got)) == 1;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (ok) ok = EVP_DigestFinal_ex(ctx, digest, &length) == 1;
  EVP_MD_CTX_free(ctx);
  close(fd);
  if (!ok) return std::string();
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += Format("%02x", digest[i]);
  return hex;
}

bool MakeDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Absolute(const std::string& path, const std::string& base) {
  if (!path.empty() && path[0] == '/') return path;
  return base + "/" + path;
}

// --- the report ------------------------------------------------------------

bool IsJsonLines(const std::string& report) {
  return report.size() >= 6 && report.compare(report.size() - 6, 6, ".jsonl") == 0;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += Format("\\u%04x", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* const kFields[] = {"path",   "size",  "mtime",  "sha256", "verdict",
                               "reason", "found", "newest", "oldest", "seconds"};

std::vector<std::string> FieldsOf(const Record& r) {
  return {
      r.path,           std::to_string(r.size), r.mtime,          r.sha256,         SweepVerdictWord(r.verdict.verdict),
      r.verdict.reason, r.verdict.found,        r.verdict.newest, r.verdict.oldest, Format("%.3f", r.seconds)};
}

std::string ReportLine(const Record& r, bool json) {
  const std::vector<std::string> fields = FieldsOf(r);
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (json) {
      line += i == 0 ? "{" : ",";
      line += JsonString(kFields[i]) + ":";
      line += (i == 1 || i == 9) ? fields[i] : JsonString(fields[i]);
    } else {
      if (i != 0) line += ",";
      line += CsvField(fields[i]);
    }
  }
  return line + (json ? "}\n" : "\n");
}

bool RecordFromFields(const std::map<std::string, std::string>& f, Record* r) {
  const auto get = [&f](const char* key) {
    const auto it = f.find(key);
    return it == f.end() ? std::string() : it->second;
  };
  r->path = get("path");
  r->size = std::strtoll(get("size").c_str(), nullptr, 10);
  r->mtime = get("mtime");
  r->sha256 = get("sha256");
  r->verdict.reason = get("reason");
  r->verdict.found = get("found");
  r->verdict.newest = get("newest");
  r->verdict.oldest = get("oldest");
  r->seconds = std::strtod(get("seconds").c_str(), nullptr);
  return !r->path.empty() && r->sha256.size() == 64 && SweepVerdictFromWord(get("verdict"), &r->verdict.verdict);
}

// The CSV records of TEXT, fields in kFields order after the header.
std::vector<Record> ParseCsv(const std::string& text) {
  std::vector<Record> records;
  std::vector<std::string> row(1);
  bool quoted = false, header = true;
  const auto endRow = [&]() {
    if (!header && row.size() == 10) {
      std::map<std::string, std::string> f;
      for (size_t i = 0; i < row.size(); ++i) f[kFields[i]] = row[i];
      Record r;
      if (RecordFromFields(f, &r)) records.push_back(r);
    }
    header = false;
    row.assign(1, std::string());
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        row.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        row.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.emplace_back();
    } else if (c == '\n') {
      endRow();
    } else if (c != '\r') {
      row.back() += c;
    }
  }
  return records;
}

// One JSON Lines record of flat string and number values; false when the
// line is torn or no record of ours.
bool ParseJsonLine(const std::string& line, Record* r) {
  std::map<std::string, std::string> f;
  size_t i = 0;
  const auto skipBlanks = [&]() {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  const auto str = [&](std::string* out) {
    if (i >= line.size() || line[i] != '"') return false;
    for (++i; i < line.size(); ++i) {
      if (line[i] == '"') {
        ++i;
        return true;
      }
      if (line[i] != '\\') {
        *out += line[i];
        continue;
      }
      if (++i >= line.size()) return false;
      const char e = line[i];
      if (e == 'u' && i + 4 < line.size()) {
        *out += static_cast<char>(std::strtol(line.substr(i + 1, 4).c_str(), nullptr, 16));
        i += 4;
      } else {
        *out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      }
    }
    return false;
  };
  skipBlanks();
  if (i >= line.size() || line[i++] != '{') return false;
  for (;;) {
    skipBlanks();
    std::string key, value;
    if (!str(&key)) return false;
    skipBlanks();
    if (i >= line.size() || line[i++] != ':') return false;
    skipBlanks();
    if (i < line.size() && line[i] == '"') {
      if (!str(&value)) return false;
    } else {
      while (i < line.size() && line[i] != ',' && line[i] != '}') value += line[i++];
    }
    f[key] = value;
    skipBlanks();
    if (i >= line.size()) return false;
    if (line[i] == '}') break;
    if (line[i++] != ',') return false;
  }
  return RecordFromFields(f, r);
}

std::vector<Record> ReadReport(const std::string& path, bool json) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    std::fclose(f);
  }
  if (!json) return ParseCsv(text);
  std::vector<Record> records;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    Record r;
    if (ParseJsonLine(text.substr(start, end - start), &r)) records.push_back(r);
    start = end + 1;
  }
  return records;
}

// --- the summary -----------------------------------------------------------

void PrintSummary(Host& host, const std::vector<Record>& records, const std::vector<std::string>& problems) {
  int counts[kSweepVerdicts] = {};
  long long bytes = 0;
  for (const Record& r : records) {
    ++counts[static_cast<int>(r.verdict.verdict)];
    bytes += r.size;
  }
  host.Print(Format("velmor-sweep: %zu files, %lld bytes\n", records.size(), bytes));
  for (int i = 0; i < kSweepVerdicts; ++i) {
    if (i == 0 || counts[i] != 0)
      host.Print(Format("  %-24s %d\n", SweepVerdictWord(static_cast<SweepVerdict>(i)), counts[i]));
  }
  bool heading = false;
  for (int i = 1; i < kSweepVerdicts; ++i) {
    for (const Record& r : records) {
      if (static_cast<int>(r.verdict.verdict) != i) continue;
      if (!heading) host.Print("Not accepted:\n");
      heading = true;
      std::string line = Format("  %-22s ", SweepVerdictWord(r.verdict.verdict)) + r.path;
      if (!r.verdict.reason.empty()) line += " (" + r.verdict.reason + ")";
      host.Print(line + "\n");
    }
  }
  for (const std::string& dir : problems) host.Print("  cannot be read: " + dir + "\n");
  std::map<std::string, std::vector<const Record*>> bySha;
  for (const Record& r : records) {
    if (!r.sha256.empty()) bySha[r.sha256].push_back(&r);
  }
  heading = false;
  for (const auto& [sha, group] : bySha) {
    if (group.size() < 2) continue;
    if (!heading) host.Print("Same content (SHA-256):\n");
    heading = true;
    host.Print(Format("  %s  %zu files\n", sha.c_str(), group.size()));
    for (const Record* r : group) host.Print("    " + r->path + "\n");
  }
  host.Flush();
}

// --- the sweep -------------------------------------------------------------

bool ParseOptions(const std::vector<std::string>& args, Options* o) {
  bool optionsEnd = false;
  for (const std::string& a : args) {
    if (!optionsEnd && a == "--") {
      optionsEnd = true;
    } else if (!optionsEnd && a.rfind("--config-dir=", 0) == 0) {
      o->configDir = a.substr(13);
    } else if (!optionsEnd && a.rfind("--report=", 0) == 0) {
      o->report = a.substr(9);
    } else if (!optionsEnd && a == "--resume") {
      o->resume = true;
    } else if (!optionsEnd && a == "--quarantine") {
      o->quarantine = true;
    } else if (!optionsEnd && a.rfind("--", 0) == 0) {
      return false;
    } else if (!a.empty()) {
      o->paths.push_back(a);
    } else {
      return false;
    }
  }
  if (o->resume && o->report.empty()) return false;
  if (!o->report.empty()) {
    const bool csv = o->report.size() >= 4 && o->report.compare(o->report.size() - 4, 4, ".csv") == 0;
    if (!csv && !IsJsonLines(o->report)) return false;
  }
  return !o->paths.empty();
}

// Checks one file of the area; also tells whether it vanished or changed.
Record CheckOne(PosixHost& host, const SweepSettings& sweep, const AreaFile& file) {
  Record r;
  r.path = file.path;
  r.size = file.size;
  r.mtime = MtimeText(file.mtime);
  const auto start = std::chrono::steady_clock::now();
  r.sha256 = Sha256Of(file.path);
  struct stat st;
  if (r.sha256.empty()) {
    const bool gone = lstat(file.path.c_str(), &st) != 0;
    r.verdict.verdict = gone ? SweepVerdict::Vanished : SweepVerdict::NotChecked;
    r.verdict.reason = gone ? "gone before it was checked" : "cannot be read";
  } else {
    r.verdict = CheckFileReadOnly(host, sweep, file.path);
    if (lstat(file.path.c_str(), &st) != 0) {
      r.verdict = FileVerdict{SweepVerdict::Vanished, "gone while it was checked", "", "", ""};
    } else if (!S_ISREG(st.st_mode) || st.st_size != file.size || st.st_mtim.tv_sec != file.mtime.tv_sec ||
               st.st_mtim.tv_nsec != file.mtime.tv_nsec) {
      r.verdict = FileVerdict{SweepVerdict::Changed, "changed while it was checked", "", "", ""};
    }
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

std::string Quarantine(PosixHost& host, const SweepSettings& sweep, const AreaFile& file, const Record& r) {
  std::string rel = file.path.size() > file.root.size() ? file.path.substr(file.root.size()) : std::string();
  while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
  const size_t cut = rel.rfind('/');
  std::string badDir = Absolute(sweep.settings.BADDIR, sweep.startDir);
  while (badDir.size() > 1 && badDir.back() == '/') badDir.pop_back();
  if (cut != std::string::npos) badDir += "/" + rel.substr(0, cut);
  if (!MakeDirectories(badDir)) return std::string();
  return QuarantineFile(host, sweep, file.path, badDir, r.verdict);
}

int Sweep(PosixHost& host, const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--help") {
    host.Print(kSweepUsage);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    host.Print(Format("VELMOR %s\n", kProgramVersion));
    return 0;
  }
  Options o;
  if (!ParseOptions(args, &o)) {
    host.PrintError(kSweepUsage);
    return 2;
  }
  const std::string here = host.CurrentDirectory();
  if (here.empty()) {
    host.PrintError("velmor-sweep: the current directory is unknown\n");
    return 2;
  }
  for (std::string& p : o.paths) p = Absolute(p, here);
  if (!o.report.empty()) o.report = Absolute(o.report, here);
  if (!o.configDir.empty() && !host.ChangeDirectory(o.configDir)) {
    host.PrintError(Format("velmor-sweep: cannot enter %s\n", o.configDir.c_str()));
    return 2;
  }
  SweepSettings sweep;
  if (const int status = LoadSweepSettings(host, PathStyle::Posix(), &sweep); status != 0) {
    host.PrintError(Format("velmor-sweep: VELMOR.CFG unusable (status %d)\n", status));
    return 2;
  }

  // TESTDIR and BADDIR hold VELMOR's own files, never the area's.
  std::vector<std::pair<dev_t, ino_t>> skip;
  for (const std::string& d : {sweep.settings.TESTDIR, sweep.settings.BADDIR}) {
    struct stat st;
    if (!d.empty() && stat(Absolute(d, sweep.startDir).c_str(), &st) == 0) skip.emplace_back(st.st_dev, st.st_ino);
  }
  std::vector<AreaFile> files;
  std::vector<std::string> problems;
  for (const std::string& p : o.paths) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) {
      problems.push_back(p);
    } else if (S_ISREG(st.st_mode)) {
      const size_t cut = p.rfind('/');
      files.push_back(AreaFile{p, p.substr(0, cut), static_cast<long long>(st.st_size), st.st_mtim});
    } else if (S_ISDIR(st.st_mode)) {
      Walk(p, p, skip, &files, &problems);
    }
  }

  const bool json = IsJsonLines(o.report);
  std::map<std::string, Record> known;
  if (o.resume) {
    for (const Record& r : ReadReport(o.report, json)) known[r.path] = r;
  }
  FILE* report = nullptr;
  if (!o.report.empty()) {
    report = std::fopen(o.report.c_str(), o.resume ? "ab+" : "wb");
    if (report == nullptr) {
      host.PrintError("velmor-sweep: cannot write " + o.report + "\n");
      return 2;
    }
    // A record torn by a kill must not swallow the next one.
    if (o.resume && std::fseek(report, -1, SEEK_END) == 0 && std::fgetc(report) != '\n') std::fputc('\n', report);
    std::fseek(report, 0, SEEK_END);
    if (std::ftell(report) == 0 && !json) {
      std::string header;
      for (const char* f : kFields) header += std::string(header.empty() ? "" : ",") + f;
      std::fputs((header + "\n").c_str(), report);
    }
    std::fflush(report);
  }

  // What the adapters and the scanner write on standard output must not
  // run into the summary: they get /dev/null, the summary the real one.
  std::fflush(stdout);
  const int summaryOut = dup(STDOUT_FILENO);
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (summaryOut >= 0 && devNull >= 0) dup2(devNull, STDOUT_FILENO);
  if (devNull >= 0) close(devNull);

  std::vector<Record> records;
  int stopped = 0;
  for (const AreaFile& file : files) {
    const auto it = known.find(file.path);
    // Only a verdict stays: what could not be checked is checked again.
    if (it != known.end() &&
        (it->second.verdict.verdict == SweepVerdict::Accepted || SweepRejected(it->second.verdict.verdict)) &&
        it->second.size == file.size && it->second.mtime == MtimeText(file.mtime) &&
        it->second.sha256 == Sha256Of(file.path)) {
      records.push_back(it->second);
      continue;
    }
    Record r = CheckOne(host, sweep, file);
    // A file the stop cut short is not recorded: --resume checks it again.
    if ((stopped = host.StopSignal()) != 0) break;
    if (o.quarantine && SweepRejected(r.verdict.verdict)) {
      const std::string moved = Quarantine(host, sweep, file, r);
      if (moved.empty()) host.PrintError("velmor-sweep: cannot quarantine " + file.path + "\n");
    }
    if (report != nullptr) {
      std::fputs(ReportLine(r, json).c_str(), report);
      std::fflush(report);
    }
    records.push_back(r);
  }
  if (report != nullptr) std::fclose(report);
  if (summaryOut >= 0) {
    std::fflush(stdout);
    dup2(summaryOut, STDOUT_FILENO);
    close(summaryOut);
  }
  PrintSummary(host, records, problems);
  if (stopped != 0) {
    host.PrintError(Format("velmor-sweep: stopped by %s; --resume goes on\n", SignalName(stopped)));
    return 128 + stopped;
  }
  int status = problems.empty() ? 0 : 2;
  for (const Record& r : records) {
    if (SweepRejected(r.verdict.verdict)) status = std::max(status, 1);
    if (r.verdict.verdict != SweepVerdict::Accepted && !SweepRejected(r.verdict.verdict)) status = 2;
  }
  return status;
}

}  // namespace
}  // namespace velmor

int main(int argc, char** argv) {
  velmor::CatchStopSignals();
  velmor::PosixHost host(argc > 0 ? argv[0] : "velmor-sweep");
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return velmor::Sweep(host, args);
}
