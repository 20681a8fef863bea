/*
 * Turns records into report lines, CSV or JSON, and reads them back for a resumed sweep. Both
 * formats share one list of field names, and both readers collect a line's values by name and
 * leave it to RecordFromFields to accept or refuse them. A line that makes no record is skipped,
 * so a report cut off in the middle of a write still gives the records around the damage.
 */
#include "sweep/report.h"

#include <cstdlib>
#include <map>

#include "host/format.h"

namespace velmor {

namespace {

// The fields of a record, in the order of the CSV columns; moved_to came
// last so that the columns of older reports keep their places.
const char* const kFields[] = {"path",  "size",   "mtime",  "sha256",  "verdict", "reason",
                               "found", "newest", "oldest", "seconds", "moved_to"};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

// Positions in kFields: 1 is size and 9 is seconds. JSON writes these two without quotes, so the
// numbers must follow any change in the order of the fields.
bool IsNumberField(size_t i) { return i == 1 || i == 9; }

// Quotes a field only if it holds a comma, a quote or a line end, and doubles the quotes inside:
// a"b becomes "a""b".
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

// The values must stand in the order of kFields, since ReportLine pairs the two by position.
std::vector<std::string> FieldsOf(const Record& r) {
  return {
      r.path,           std::to_string(r.size), r.mtime,          r.sha256,         SweepVerdictWord(r.verdict.verdict),
      r.verdict.reason, r.verdict.found,        r.verdict.newest, r.verdict.oldest, Format("%.3f", r.seconds),
      r.movedTo};
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A record of FIELDS (by name); false when they make none of ours, as a
// torn line's fields do.
bool RecordFromFields(const std::map<std::string, std::string>& f, Record* r) {
  // A missing field reads as empty, so a report without the moved_to column is still accepted.
  const auto get = [&f](const char* key) {
    const auto it = f.find(key);
    return it == f.end() ? std::string() : it->second;
  };
  const std::string size = get("size");
  const std::string seconds = get("seconds");
  char* end = nullptr;
  r->path = get("path");
  r->size = std::strtoll(size.c_str(), nullptr, 10);
  r->mtime = get("mtime");
  r->sha256 = get("sha256");
  r->verdict.reason = get("reason");
  r->verdict.found = get("found");
  r->verdict.newest = get("newest");
  r->verdict.oldest = get("oldest");
  r->seconds = std::strtod(seconds.c_str(), &end);
  r->movedTo = get("moved_to");
  // The path, size, seconds and verdict must be there and well formed: "12.5x" for seconds fails
  // because strtod stops before the end. An SHA-256 is empty or 64 characters long. The record is
  // already filled when this turns false, so callers must drop it.
  return !r->path.empty() && AllDigits(size) && !seconds.empty() && end != nullptr && *end == '\0' &&
         (r->sha256.empty() || r->sha256.size() == 64) && SweepVerdictFromWord(get("verdict"), &r->verdict.verdict);
}

// The CSV record that starts at AT: its fields in *ROW, the place after its
// line feed in *NEXT. False when the text ends inside a quoted field or a
// closing quote is followed by anything but a comma or the line's end.
bool CsvRecordAt(const std::string& text, size_t at, std::vector<std::string>* row, size_t* next) {
  // A row starts with one empty field and each comma adds another: "a,,b" gives three fields, and
  // an empty line gives one.
  row->assign(1, std::string());
  bool quoted = false, closed = false;
  size_t i = at;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one, and the second is stepped over; a single one
      // ends the quoted part.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        row->back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
        closed = true;
      } else {
        row->back() += c;
      }
    } else if (c == ',') {
      row->emplace_back();
      closed = false;
    } else if (c == '\n') {
      break;
    } else if (c == '\r') {
      // Dropped outside quotes, so lines that end in CR LF read the same as those with LF alone.
      continue;
    } else if (closed || (c == '"' && !row->back().empty())) {
      return false;
    } else if (c == '"') {
      quoted = true;
    } else {
      row->back() += c;
    }
  }
  // A last line without a line feed is still taken, unless the text stops inside quotes.
  if (quoted) return false;
  *next = i < text.size() ? i + 1 : text.size();
  return true;
}

std::vector<Record> ParseCsv(const std::string& text) {
  std::vector<Record> records;
  // Without a header the columns of this version are assumed, and the first line is read as a
  // record.
  std::vector<std::string> columns(kFields, kFields + kFieldCount);
  std::vector<std::string> row;
  size_t at = 0, next = 0;
  // The header names the columns, older reports' fewer ones too.
  if (CsvRecordAt(text, 0, &row, &next) && !row.empty() && row[0] == "path") {
    columns = row;
    at = next;
  }
  while (at < text.size()) {
    Record r;
    bool taken = false;
    // A line cut short mostly has too few fields and is refused by the count alone.
    if (CsvRecordAt(text, at, &row, &next) && row.size() == columns.size()) {
      std::map<std::string, std::string> f;
      for (size_t i = 0; i < row.size(); ++i) f[columns[i]] = row[i];
      taken = RecordFromFields(f, &r);
    }
    if (taken) {
      records.push_back(r);
      at = next;
      continue;
    }
    // A torn line: the next one is read as a record of its own.
    const size_t lineEnd = text.find('\n', at);
    if (lineEnd == std::string::npos) break;
    // Goes on one line after the start of the failed record, not where the reading stopped: an
    // open quote may have run over whole records that are still good.
    at = lineEnd + 1;
  }
  return records;
}

}  // namespace

std::string ReportLine(const Record& r, bool json) {
  const std::vector<std::string> fields = FieldsOf(r);
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (json) {
      line += i == 0 ? "{" : ",";
      line += JsonString(kFields[i]) + ":";
      line += IsNumberField(i) ? fields[i] : JsonString(fields[i]);
    } else {
      if (i != 0) line += ",";
      line += CsvField(fields[i]);
    }
  }
  return line + (json ? "}\n" : "\n");
}

std::string ReportHeader() {
  std::string header;
  for (const char* f : kFields) header += std::string(header.empty() ? "" : ",") + f;
  return header + "\n";
}

// Reads the flat objects ReportLine writes, not JSON in general: a nested object or list is not
// understood, and an object without fields is refused. If a key comes twice, the last value
// counts. Text after the closing brace is ignored.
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
    // A value without a quote, as size and seconds are written, is taken as plain text up to the
    // next comma or brace; RecordFromFields checks later whether it is a number.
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

std::vector<Record> ParseReport(const std::string& text, bool json) {
  if (!json) return ParseCsv(text);
  std::vector<Record> records;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    Record r;
    // Each line stands alone, so a torn one costs only itself, and a last line without a line feed
    // is still tried.
    if (ParseJsonLine(text.substr(start, end - start), &r)) records.push_back(r);
    start = end + 1;
  }
  return records;
}

}  // namespace velmor
