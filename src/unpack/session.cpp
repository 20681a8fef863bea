// The plan of an archive (is it whole and of its kind, what does it hold,
// does it stay within the limits) and the unpack session: an adapter's
// whole work for one upload in one process, so that an upload costs one
// start of the helper and of each tool, not a process for every step.
#include "unpack/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "unpack/identify.h"
#include "unpack/layers.h"
#include "unpack/limits.h"
#include "unpack/listing.h"
#include "unpack/system.h"
#include "unpack/walks.h"

namespace velmor::unpack {

bool ReadBytes(const std::string& path, std::string* out, std::uint64_t offset, std::uint64_t count) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(static_cast<std::streamoff>(offset));
  if (count == UINT64_MAX) {
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
  } else {
    // No more room than the file has left: a small archive costs no
    // megabyte of zeroed memory.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      const auto size = static_cast<std::uint64_t>(st.st_size);
      count = std::min(count, size > offset ? size - offset : 0);
    }
    out->assign(count, '\0');
    in.read(out->data(), static_cast<std::streamsize>(count));
    out->resize(static_cast<std::size_t>(in.gcount()));
  }
  return true;
}

namespace {

// A whole file, mapped read-only: the ZIP walk reads only the pages of the
// headers it visits.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      size_ = static_cast<std::size_t>(st.st_size);
      ok_ = true;
      if (size_ > 0) {
        void* at = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (at == MAP_FAILED) {
          ok_ = false;
          size_ = 0;
        } else {
          data_ = static_cast<const char*>(at);
        }
      }
    }
    close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool ok() const { return ok_; }
  std::string_view bytes() const { return data_ != nullptr ? std::string_view(data_, size_) : std::string_view(); }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = false;
};

// The ZIP's entries in the order of their local headers, which is the order
// libarchive lists them in.
std::vector<const ZipEntry*> ByOffset(const ZipWalk& walk) {
  std::vector<const ZipEntry*> sorted;
  for (const ZipEntry& e : walk.entries) sorted.push_back(&e);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ZipEntry* a, const ZipEntry* b) { return a->localOffset < b->localOffset; });
  return sorted;
}

// The ZIP's byte coverage, and its members that the tools make links,
// devices or folders of although they hold data: an unzipper on a system
// without links writes that data as a file, so the helper delivers it
// (index "@N": the N-th entry by offset) and the listing counts it as one.
std::string CoverZip(std::string_view bytes, Listing* listing) {
  const ZipWalk walk = WalkZip(bytes);
  if (!walk.refusal.empty()) return walk.refusal;
  if (bytes.substr(0, walk.firstMember).find("PK\x03\x04") != std::string_view::npos) {
    return "not a plain ZIP archive: a member header before its first listed member";
  }
  const std::vector<const ZipEntry*> sorted = ByOffset(walk);
  if (sorted.size() != listing->members.size()) {
    return "not a ZIP archive that can be read whole: its listings disagree";
  }
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    Member& m = listing->members[i];
    if (m.kind == Member::Kind::File && m.size != sorted[i]->size) {
      return "not a ZIP archive that can be read whole: its listings disagree on member " + m.name;
    }
    if (m.kind == Member::Kind::File || sorted[i]->size == 0) continue;
    m.kind = Member::Kind::File;
    m.size = sorted[i]->size;
    m.index = "@" + std::to_string(i);
  }
  return "";
}

// Writes the data of the members CoverZip gave to the helper into
// outDir/.velmor-data/N/NAME, where the cross-check counts them.
std::string WriteZipData(const std::string& archive, const Listing& listing, const std::string& outDir) {
  bool any = false;
  for (const Member& m : listing.members) any = any || (!m.index.empty() && m.index[0] == '@');
  if (!any) return "";
  const MappedFile file(archive);
  const ZipWalk walk = WalkZip(file.bytes());
  if (!file.ok() || !walk.refusal.empty()) return "cannot read the archive again";
  const std::vector<const ZipEntry*> sorted = ByOffset(walk);
  const std::string base = outDir + "/.velmor-data";
  mkdir(base.c_str(), 0700);
  for (const Member& m : listing.members) {
    if (m.index.empty() || m.index[0] != '@') continue;
    const std::size_t i = std::strtoul(m.index.c_str() + 1, nullptr, 10);
    if (i >= sorted.size()) return "cannot read the archive again";
    std::string data, why;
    if (!ZipMemberData(file.bytes(), *sorted[i], &data, &why)) return why;
    std::string name = m.name;
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    name = FlatName(name, false, true);
    if (name.empty() || name == "." || name == "..") name = "MEMBER";
    const std::string dir = base + "/" + std::to_string(i);
    if (mkdir(dir.c_str(), 0700) != 0) return "cannot write the data of member " + m.name;
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) return "cannot write the data of member " + m.name;
    // Dated as an unzipper dates it: the extended timestamp, else the
    // MS-DOS date in local time.
    time_t stamp = static_cast<time_t>(sorted[i]->unixTime);
    if (sorted[i]->unixTime < 0) {
      struct tm t {};
      t.tm_year = static_cast<int>((sorted[i]->dosDate >> 9) + 80);
      t.tm_mon = static_cast<int>((sorted[i]->dosDate >> 5 & 15) - 1);
      t.tm_mday = static_cast<int>(sorted[i]->dosDate & 31);
      t.tm_hour = static_cast<int>(sorted[i]->dosTime >> 11);
      t.tm_min = static_cast<int>(sorted[i]->dosTime >> 5 & 63);
      t.tm_sec = static_cast<int>((sorted[i]->dosTime & 31) * 2);
      t.tm_isdst = -1;
      stamp = mktime(&t);
    }
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    if (stamp > 0) utimensat(AT_FDCWD, (dir + "/" + name).c_str(), times, 0);
  }
  return "";
}

std::string Clean(const std::string& name) {
  std::string s = name;
  for (char& c : s) {
    if (c == '\t' || c == '\n' || c == '\r') c = '?';
  }
  return s;
}

}  // namespace

std::string MemberLines(const Listing& listing) {
  std::ostringstream out;
  for (const Member& m : listing.members) {
    const char kind = m.kind == Member::Kind::File        ? (m.exactSize ? 'f' : 'm')
                      : m.kind == Member::Kind::Directory ? 'd'
                      : m.kind == Member::Kind::Link      ? 'l'
                                                          : 'x';
    out << kind << '\t' << m.size << '\t' << m.index << '\t' << m.generation << "\t\t\t";
    if (m.date > 0) out << m.date;
    out << '\t' << Clean(m.name) << '\n';
  }
  return out.str();
}

int PlanArchive(const std::string& format, const std::string& archive, const std::string& lsar, const Limits& limits,
                Listing* result, std::string* message) {
  const MappedFile file(archive);
  if (!file.ok()) {
    *message = "cannot read the archive";
    return 1;
  }
  return PlanBytes(format, file.bytes(), lsar, limits, result, message);
}

int PlanBytes(const std::string& format, std::string_view bytes, const std::string& lsar, const Limits& limits,
              Listing* result, std::string* message) {
  const std::uint64_t size = bytes.size();
  // The bytes at offset, at most count of them (none past the end).
  const auto at = [bytes](std::uint64_t offset, std::uint64_t count) {
    return offset < bytes.size() ? std::string(bytes.substr(offset, count)) : std::string();
  };
  const std::string head = at(0, 1 << 20);
  Listing listing;
  std::string refusal;
  if (format == "zip") {
    const std::uint64_t tailSize = std::min<std::uint64_t>(size, 65535 + 22 + 20 + 1024);
    refusal = IdentifyZip(head, at(size - tailSize, tailSize), size);
    if (refusal.empty()) listing = ListZipBytes(bytes, limits.maxFiles);
    if (refusal.empty() && listing.refusal.empty()) refusal = CoverZip(bytes, &listing);
  } else if (format == "lzh") {
    listing = ListLzhBytes(bytes, limits.maxFiles);
    // Status 3, silently: the adapter lists it with lsar and asks again.
    if (listing.otherLister && lsar.empty()) return 3;
    if (listing.otherLister) {
      std::string text;
      if (!ReadBytes(lsar, &text)) {
        *message = "cannot read " + lsar;
        return 2;
      }
      std::uint64_t dataEnd = 0;
      const Listing other = ParseListing(text, &dataEnd);
      listing = CrossListLzh(listing, other, at(dataEnd, 1));
    } else if (!lsar.empty() && listing.refusal.empty()) {
      *message = "liblhasa reads the archive: no other listing wanted";
      return 2;
    }
  } else if (format == "arj" || format == "zoo" || format == "arc") {
    refusal = format == "arj" ? IdentifyArj(head) : format == "zoo" ? IdentifyZoo(head) : IdentifyArc(head);
    // Without a listing yet: is it of its kind at all, before a tool reads it?
    if (lsar.empty()) {
      *message = refusal;
      return refusal.empty() ? 0 : 1;
    }
    std::string text;
    const bool own = lsar == "-";
    if (refusal.empty() && own && format == "arj") {
      listing = WalkArj(bytes, limits.maxFiles);
    } else if (refusal.empty() && own && (format == "arc" || format == "zoo")) {
      listing = format == "arc" ? WalkArc(bytes, limits.maxFiles) : WalkZoo(bytes, limits.maxFiles);
      for (std::size_t i = 0; i < listing.members.size(); ++i) {
        Member& m = listing.members[i];
        // The files keep the dates the tool gives them, as with any lister.
        m.date = 0;
        // The tool's number of the member: its place in the chain.
        m.index = std::to_string(i);
        // Deleted ZOO members are delivered too, for the scan: other
        // extractors restore them.
        if (m.kind == Member::Kind::Skipped) m.kind = Member::Kind::File;
      }
    } else if (refusal.empty() && !ReadBytes(lsar, &text)) {
      *message = "cannot read " + lsar;
      return 2;
    }
    std::uint64_t dataEnd = 0;
    if (refusal.empty() && !own) listing = ParseListing(text, &dataEnd);
    if (refusal.empty() && !own && listing.refusal.empty() && format != "zoo" && !listing.members.empty()) {
      listing.refusal = CheckEndMark(format, at(dataEnd, 4));
    }
  } else {
    *message = "unknown format " + format;
    return 2;
  }
  if (refusal.empty()) refusal = listing.refusal;
  if (refusal.empty()) refusal = CheckNames(listing);
  if (refusal.empty()) refusal = CheckLinks(listing);
  if (refusal.empty()) refusal = CheckLimits(listing, limits);
  if (!refusal.empty()) {
    *message = refusal;
    return 1;
  }
  *result = std::move(listing);
  return 0;
}

int RunTool(const std::vector<std::string>& argv, const std::string& outDir, const std::string& logPath,
            const Limits& limits, std::string* message, const std::string& workDir,
            const std::vector<std::string>& readable, const std::string& outputPath) {
  std::string why;
  const int status = RunLimited(argv, outDir, logPath, limits, &why, workDir, readable, outputPath);
  if (status == -2) {
    *message = why;
    return 125;
  }
  if (status == 128 + SIGXFSZ) {
    *message = "stopped: a file grew past " + std::to_string(limits.maxBytes) + " bytes (--max-bytes)";
    return 125;
  }
  if (status == 128 + SIGXCPU) {
    *message = "stopped: the tool used more than " + std::to_string(limits.maxSeconds) +
               " s of processor time (--max-seconds)";
    return 125;
  }
  if (status == 126) {
    *message = "the tool could not be limited and confined";
    return 125;
  }
  if (status == 127) *message = why;
  return status;
}

namespace {

// The walk's files, written into a folder of the helper's own and moved
// beside the members only once every layer of every member was opened.
class FolderSink : public LayerSink {
 public:
  explicit FolderSink(std::string folder) : folder_(std::move(folder)) {}

  bool Keep(const std::string& shown, std::string_view content, std::string* why) override {
    return Write(std::to_string(++count_) + "." + SafeTail(shown), content, why);
  }

  // The archive whole, so that no byte of it (a program in front, gaps,
  // comments, what follows its end) escapes the scan.
  bool KeepWhole(const std::string& archive, std::string* why) {
    const int in = open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
      *why = "cannot read the archive";
      return false;
    }
    const std::string path = folder_ + "/" + kLayerPrefix + "upload." + SafeTail(archive);
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    while (ok) {
      const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n == 0) break;
      ok = n > 0 || ((errno == EXDEV || errno == EINVAL || errno == ENOSYS) && CopyByReading(in, out));
      if (n < 0) break;
    }
    close(in);
    if (out >= 0 && close(out) != 0) ok = false;
    if (!ok) *why = "cannot copy the archive for the scan";
    return ok;
  }

  std::string OpenWithTool(const std::string& format, std::string_view bytes, LayerBudget* budget,
                           std::vector<LayerFile>* files) override {
    const std::string dir = folder_ + "/../nested." + std::to_string(++count_);
    std::string refusal = UnpackWithTool(format, dir, bytes, budget, files);
    if (!RemoveTree(dir) && refusal.empty()) refusal = "cannot remove " + dir;
    return refusal;
  }

 private:
  // A name for the scanner's messages: the last part of shown, plain.
  static std::string SafeTail(const std::string& shown) {
    std::string tail = shown.substr(shown.find_last_of('/') + 1);
    if (tail.size() > 80) tail.erase(0, tail.size() - 80);
    for (char& c : tail) {
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == '_' || c == '~';
      if (!plain) c = '_';
    }
    return tail;
  }

  static bool CopyByReading(int in, int out) {
    char chunk[65536];
    for (;;) {
      const ssize_t n = read(in, chunk, sizeof chunk);
      if (n == 0) return true;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = write(out, chunk + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += w;
      }
    }
  }

  bool Write(const std::string& name, std::string_view content, std::string* why) {
    const std::string path = folder_ + "/" + kLayerPrefix + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    for (std::size_t done = 0; ok && done < content.size();) {
      const ssize_t n = write(fd, content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) *why = "cannot write what it holds for the scan";
    return ok;
  }

  static bool WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
  }

  // The listing of an archive inside the layers, from the helper's own
  // header walk (no lister has read it), judged as an upload's is.
  static Listing NestedListing(const std::string& format, std::string_view bytes, const Limits& limits) {
    Listing listing;
    std::string message;
    if (format == "arj") {
      if (PlanBytes("arj", bytes, "-", limits, &listing, &message) != 0) listing.refusal = message;
      return listing;
    }
    listing = format == "zoo" ? WalkZoo(bytes, limits.maxFiles) : WalkArc(bytes, limits.maxFiles);
    for (const Member& m : listing.members) {
      // unar would unpack every generation and deleted member under names
      // of its own; which file is which could not be told.
      if (listing.refusal.empty() && (m.kind == Member::Kind::Skipped || m.generation > 1)) {
        listing.refusal = "it keeps deleted members or older generations";
      }
    }
    if (listing.refusal.empty()) listing.refusal = CheckNames(listing);
    if (listing.refusal.empty()) listing.refusal = CheckLinks(listing);
    if (listing.refusal.empty()) listing.refusal = CheckLimits(listing, limits);
    return listing;
  }

  // The format's tool, fenced and limited as for an upload, and everything
  // it delivered cross-checked with the helper's own listing.
  static std::string UnpackWithTool(const std::string& format, const std::string& dir, std::string_view bytes,
                                    LayerBudget* budget, std::vector<LayerFile>* files) {
    const std::string archive = dir + "/archive." + format, out = dir + "/out", log = dir + "/tool.log";
    if (mkdir(dir.c_str(), 0700) != 0 || mkdir(out.c_str(), 0755) != 0 || !WriteFile(archive, bytes)) {
      return "cannot prepare a folder for it";
    }
    Limits limits;
    limits.maxBytes = std::max<std::uint64_t>(budget->bytesLeft, 1);
    limits.maxFiles = std::max<std::uint64_t>(budget->filesLeft, 1);
    limits.maxSeconds = budget->maxSeconds;
    const Listing listing = NestedListing(format, bytes, limits);
    if (!listing.refusal.empty()) return listing.refusal;
    bool links = false;
    for (const Member& m : listing.members) links = links || m.kind == Member::Kind::Link;
    std::vector<std::string> argv;
    std::string workDir;
    if (format == "arj") {
      // -2h: a link member is never created (arj warns, status 1).
      argv = {"arj", "x", "-y"};
      if (links) argv.push_back("-2h");
      argv.insert(argv.end(), {archive, out + "/"});
      // Switches from the environment would change what arj does.
      unsetenv("ARJ_SW");
    } else if (format == "arc") {
      argv = {"nomarch", "-U", archive};
      workDir = out;
    } else {
      argv = {"unar", "-q", "-D", "-f", "-nr", "-k", "skip", "-o", out, archive};
    }
    std::string why;
    int status = RunTool(argv, out, log, limits, &why, workDir, {dir});
    if (status == 1 && links) status = 0;
    if (status != 0) return why.empty() ? argv[0] + " ended with status " + std::to_string(status) : why;
    const Walk walk = WalkFolder(out);
    if (!walk.ok) return "cannot read all that " + argv[0] + " unpacked";
    const std::string mismatch = CrossCheck(listing, walk.files);
    if (!mismatch.empty()) return mismatch;
    for (const Delivered& d : walk.files) {
      LayerFile f;
      f.name = d.path;
      if (!ReadBytes(out + "/" + d.path, &f.content)) return "cannot read " + d.path;
      files->push_back(std::move(f));
    }
    return "";
  }

  std::string folder_;
  unsigned long count_ = 0;
};

// Moves the walk's files beside the members, each under a name of its own.
std::string MoveLayers(const std::string& from, const std::string& toDir) {
  const Walk walk = WalkFolder(from);
  if (!walk.ok) return "cannot read the folder of what the layers hold";
  for (const Delivered& d : walk.files) {
    for (unsigned long n = 0;; ++n) {
      const std::string name = n == 0 ? d.path : d.path + "~" + std::to_string(n);
      const std::string to = toDir + "/" + name;
      if (renameat2(AT_FDCWD, (from + "/" + d.path).c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) break;
      if (errno != EEXIST) return "cannot move what the layers hold into " + toDir;
    }
  }
  return "";
}

// What the tool delivered, its layers opened into sink's folder; for an
// LZH archive also its MacBinary members' resource forks.
std::string OpenLayers(const Listing& listing, const std::string& archive, const Walk& walk,
                       const DeliverOptions& options, const Limits& limits, FolderSink* sink) {
  LayerBudget budget(limits, walk.bytes, walk.files.size());
  for (const Delivered& d : walk.files) {
    const MappedFile file(options.fromDir + "/" + d.path);
    if (!file.ok()) return "cannot read " + d.path;
    const std::string refusal = WalkLayers(file.bytes(), d.path, 0, &budget, sink);
    if (!refusal.empty()) return refusal;
  }
  if (!options.macBinary) return "";
  const MappedFile file(archive);
  return file.ok() ? OpenMacBinaryMembers(file.bytes(), listing, &budget, sink) : "cannot read the archive";
}

}  // namespace

std::string DeliverUnpacked(const Listing& listing, const std::string& archive, DeliverOptions options,
                            const Limits& limits) {
  const Walk walk = WalkFolder(options.fromDir);
  if (!walk.ok) return "cannot read all that the tool unpacked";
  struct stat st;
  if (stat(archive.c_str(), &st) != 0) return "cannot read the archive";
  options.archiveDate = st.st_mtime;
  options.until = time(nullptr);
  // The layers wait in a private folder until everything is delivered: the
  // session's own, else one of their own.
  const std::string work = options.workDir.empty() ? MakeWorkDir(options.toDir + "/.velmor-unpack.") : "";
  if (options.workDir.empty() && work.empty()) return "cannot make a work directory in " + options.toDir;
  const std::string layers = (work.empty() ? options.workDir : work) + "/layers";
  std::string refusal = mkdir(layers.c_str(), 0700) == 0 ? "" : "cannot make a work directory in " + options.toDir;
  FolderSink sink(layers);
  std::string why;
  if (refusal.empty() && !sink.KeepWhole(archive, &why)) refusal = why;
  if (refusal.empty()) refusal = OpenLayers(listing, archive, walk, options, limits, &sink);
  if (refusal.empty()) refusal = Deliver(listing, walk.files, options);
  if (refusal.empty()) refusal = MoveLayers(layers, options.toDir);
  if (!RemoveTree(work.empty() ? layers : work) && refusal.empty()) refusal = "cannot remove " + layers;
  return refusal;
}

namespace {

struct ToolLine {
  bool inOut = false;      // --cd: the tool unpacks into its working directory
  bool each = false;       // --each: one member at a time, only where two members share a path
  bool onlyLinks = false;  // --links: only for an archive holding links
  bool noLinks = false;    // --no-links: not for an archive holding links
  bool warnOk = false;     // --warn-ok: status 1 (a warning) counts as success, the cross-check decides
  bool lister = false;     // --lister: lists an LZH archive liblhasa stops reading early
  bool listed = false;     // --listed: unpacks such an archive, as the lister listed it
  std::vector<std::string> words;
};

struct Session {
  std::string name;
  std::string format;
  std::string suffix;
  DeliverOptions options;
  std::vector<ToolLine> tools;
  bool quiet = false;
  bool verbose = false;
  Limits limits;
  std::string archive;
  std::string work;
  std::string link;
  std::string out;
  std::string log;

  int Say(int status, const std::string& message) const {
    std::cerr << name << ": " << message << "\n";
    return status;
  }

  // The tool's messages, each line with the adapter's name; read as they
  // come, since a tool may have written a lot of them.
  void ShowLog() const {
    std::ifstream lines(log, std::ios::binary);
    std::string line;
    while (std::getline(lines, line)) std::cerr << name << ": " << line << "\n";
  }

  int Fail(const std::string& message) const {
    if (!quiet) ShowLog();
    return Say(1, message);
  }
};

// Reads "FORMAT SUFFIX [FLAG...] TOOLLINE... -- WORD... ARCHIVE"; the
// message for wrong use, empty when the words are right.
std::string ReadWords(const std::vector<std::string>& args, Session* s) {
  if (args.size() < 2) return "usage: unpack FORMAT SUFFIX [--zip|--lzh|--zoo] TOOLLINE... -- WORD... ARCHIVE";
  s->format = args[0];
  s->suffix = args[1];
  std::size_t i = 2;
  for (; i < args.size(); ++i) {
    if (args[i] == "--zip") {
      s->options.backslashSeparates = true;
    } else if (args[i] == "--lzh") {
      s->options.restoreCase = true;
      s->options.macBinary = true;
    } else if (args[i] == "--zoo") {
      s->options.stripGeneration = true;
    } else {
      break;
    }
  }
  while (i < args.size() && args[i] != "--") {
    ToolLine line;
    for (; i < args.size() &&
           (args[i] == "--cd" || args[i] == "--no-links" || args[i] == "--warn-ok" || args[i] == "--each" ||
            args[i] == "--links" || args[i] == "--lister" || args[i] == "--listed");
         ++i) {
      (args[i] == "--cd"         ? line.inOut
       : args[i] == "--no-links" ? line.noLinks
       : args[i] == "--each"     ? line.each
       : args[i] == "--links"    ? line.onlyLinks
       : args[i] == "--lister"   ? line.lister
       : args[i] == "--listed"   ? line.listed
                                 : line.warnOk) = true;
    }
    for (; i < args.size() && args[i] != ";"; ++i) line.words.push_back(args[i]);
    if (i == args.size() || line.words.empty()) return "a tool line must name a program and end with ';'";
    ++i;
    s->tools.push_back(std::move(line));
  }
  if (s->tools.empty() || i == args.size()) return "no tool line, or no '--' before the adapter's words";
  ++i;
  if (i == args.size())
    return "usage: " + s->name + " [-q|-v|e|--max-bytes=N|--max-files=N|--max-seconds=N]... ARCHIVE";
  for (; i + 1 < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "-q") {
      s->quiet = true;
    } else if (w == "-v") {
      s->verbose = true;
    } else if (w == "e" || w == "E") {
    } else if (!ParseLimitWord(w, &s->limits)) {
      const bool limitWord =
          w.rfind("--max-bytes=", 0) == 0 || w.rfind("--max-files=", 0) == 0 || w.rfind("--max-seconds=", 0) == 0;
      const std::string value = limitWord ? w.substr(w.find('=') + 1) : "";
      if (limitWord && !value.empty() && value[0] >= '1' && value[0] <= '9') return "not a number in '" + w + "'";
      return "unknown word '" + w + "'";
    }
  }
  s->archive = args.back();
  return "";
}

// A tool's words with "@ARCHIVE@", "@OUT@" (out) and "@INDEX@" (index)
// replaced, in one pass, so that nothing a path holds is read as a
// placeholder again.
std::vector<std::string> Expand(const std::vector<std::string>& words, const Session& s, const std::string& out,
                                const std::string& index = "") {
  std::vector<std::string> result;
  for (const std::string& w : words) {
    std::string e;
    for (std::size_t i = 0; i < w.size();) {
      if (w.compare(i, 9, "@ARCHIVE@") == 0) {
        e += s.link;
        i += 9;
      } else if (w.compare(i, 5, "@OUT@") == 0) {
        e += out;
        i += 5;
      } else if (w.compare(i, 7, "@INDEX@") == 0) {
        e += index;
        i += 7;
      } else {
        e += w[i++];
      }
    }
    result.push_back(std::move(e));
  }
  return result;
}

// Whether two members (folders aside) share a path once their ZOO
// generation suffix (";N") is dropped: a deleted copy, an older generation.
// NormalName has already refused paths that only spell one path two ways.
bool SharedPaths(const Listing& listing) {
  std::set<std::string> seen;
  for (const Member& m : listing.members) {
    if (m.kind == Member::Kind::Directory) continue;
    std::string path = m.name;
    const std::string::size_type semi = path.rfind(';');
    if (semi != std::string::npos && path.find_first_not_of("0123456789", semi + 1) == std::string::npos) {
      path.erase(semi);
    }
    if (!seen.insert(path).second) return true;
  }
  return false;
}

// A tool line run for each member in turn (folders aside), each into a
// folder of its own named by the member's index, so that none replaces
// another before the scan; the first status that is not 0.
int RunEach(const Session& s, const ToolLine& line, const Listing& listing) {
  for (const Member& m : listing.members) {
    if (m.kind == Member::Kind::Directory) continue;
    const std::string dir = s.out + "/" + m.index;
    if (m.index.empty() || m.index.find('/') != std::string::npos || mkdir(dir.c_str(), 0755) != 0) {
      s.Say(1, "cannot make a folder for member " + m.name);
      return 1;
    }
    std::string why;
    const int status = RunTool(Expand(line.words, s, dir, m.index), s.out, s.log, s.limits, &why, line.inOut ? dir : "",
                               {s.archive, s.work});
    if (!why.empty()) s.Say(status, why);
    if (status != 0 || StopSignal() != 0) return status;
  }
  return 0;
}

int DeliverInWork(Session& s, const Listing& listing);

// An LZH archive liblhasa stops reading early (at a header it does not
// read, where lhasa would unpack the members before it only and report
// success): the --lister line (lsar) lists it whole, that listing is
// checked against liblhasa's members and the end mark, and the --listed
// line (unar) unpacks it; never an archive holding links. 3, as without
// another lister, when the session has no such lines.
int UnpackListedByOther(Session& s) {
  const ToolLine* lister = nullptr;
  const ToolLine* listed = nullptr;
  for (const ToolLine& line : s.tools) {
    if (line.lister) lister = &line;
    if (line.listed) listed = &line;
  }
  if (lister == nullptr || listed == nullptr) return 3;
  const std::string kind = s.format == "lzh" ? "LZH" : s.format;
  const std::string failed = "lsar cannot list it as a whole " + kind + " archive";
  // The lister writes nothing but its listing, on standard output; the
  // folder it may change is an empty one of its own.
  const std::string quiet = s.work + "/lister", json = s.work + "/lister.json", tsv = s.work + "/lister.tsv";
  if (mkdir(quiet.c_str(), 0755) != 0) return s.Say(2, "cannot prepare the work directory " + s.work);
  std::string why;
  const int status =
      RunTool(Expand(lister->words, s, quiet), quiet, s.log, s.limits, &why, "", {s.archive, s.work}, json);
  if (!why.empty()) s.Say(status, why);
  if (StopSignal() != 0) return 128 + StopSignal();
  // A listing of --max-files members is far below this; one larger is no
  // listing of an archive VELMOR would take, and is not read whole.
  const std::uint64_t most = (1u << 20) + 2048 * std::min<std::uint64_t>(s.limits.maxFiles + 1, 1ull << 40);
  std::string text;
  if (status != 0 || !ReadBytes(json, &text, 0, most + 1) || text.size() > most) return s.Fail(failed);
  // One member past --max-files is enough to refuse the archive.
  const std::string lines = LsarListing(text, kind, s.limits.maxFiles + 1, &why);
  if (!why.empty()) {
    std::ofstream(s.log, std::ios::binary | std::ios::app) << why << "\n";
    return s.Fail(failed);
  }
  if (static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n')) > s.limits.maxFiles) {
    return s.Fail("the archive lists more than " + std::to_string(s.limits.maxFiles) + " members (--max-files)");
  }
  std::ofstream(tsv, std::ios::binary | std::ios::trunc) << lines;
  Listing planned;
  std::string message;
  const int plan = PlanArchive(s.format, s.link, tsv, s.limits, &planned, &message);
  if (plan != 0) return message.empty() ? plan : s.Say(plan, message);
  const Listing listing = ParseListing(MemberLines(planned), nullptr, true);
  if (!listing.refusal.empty()) return s.Say(1, listing.refusal);
  for (const Member& m : listing.members) {
    if (m.kind == Member::Kind::Link) return s.Fail("lsar lists links: not unpacked by unar");
  }
  const int unpacked = RunTool(Expand(listed->words, s, s.out), s.out, s.log, s.limits, &why,
                               listed->inOut ? s.out : "", {s.archive, s.work});
  if (!why.empty()) s.Say(unpacked, why);
  if (StopSignal() != 0) return 128 + StopSignal();
  if (unpacked != 0) return s.Fail("unpacking failed (status " + std::to_string(unpacked) + ")");
  return DeliverInWork(s, listing);
}

// Everything from the plan on, in the work directory.
int UnpackInWork(Session& s) {
  s.link = s.work + "/archive." + s.suffix;
  s.out = s.work + "/out";
  s.log = s.work + "/tool.log";
  if (symlink(s.archive.c_str(), s.link.c_str()) != 0 || mkdir(s.out.c_str(), 0755) != 0) {
    return s.Say(2, "cannot prepare the work directory " + s.work);
  }
  const int logFd = open(s.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (logFd < 0) return s.Say(2, "cannot prepare the work directory " + s.work);
  close(logFd);

  Listing planned;
  std::string message;
  // ZIP and LZH are listed by their libraries, the others by the helper's
  // own header walks.
  const bool ownWalk = s.format == "arj" || s.format == "zoo" || s.format == "arc";
  const int plan = PlanArchive(s.format, s.link, ownWalk ? "-" : "", s.limits, &planned, &message);
  if (plan == 3) return UnpackListedByOther(s);
  if (plan != 0) return message.empty() ? plan : s.Say(plan, message);
  // The listing as the separate steps hand it on, so both routes deliver
  // alike.
  const Listing listing = ParseListing(MemberLines(planned), nullptr, true);
  if (!listing.refusal.empty()) return s.Say(1, listing.refusal);
  bool links = false;
  for (const Member& m : listing.members) links = links || m.kind == Member::Kind::Link;
  // Where two members share a path, a tool line for one member at a time
  // (--each) runs instead of the others, when the adapter gives one.
  bool eachLine = false;
  for (const ToolLine& line : s.tools) eachLine = eachLine || line.each;
  const bool oneByOne = eachLine && SharedPaths(listing);

  int status = 0;
  bool ran = false;
  std::string program;
  for (const ToolLine& line : s.tools) {
    if ((line.noLinks && links) || (line.onlyLinks && !links) || line.each != oneByOne || line.lister || line.listed) {
      continue;
    }
    if (ran) {
      // The next tool starts from an empty folder.
      if (!RemoveTree(s.out) || mkdir(s.out.c_str(), 0755) != 0) return s.Fail("cannot empty " + s.out);
    }
    std::string why;
    status = line.each ? RunEach(s, line, listing)
                       : RunTool(Expand(line.words, s, s.out), s.out, s.log, s.limits, &why, line.inOut ? s.out : "",
                                 {s.archive, s.work});
    if (status == 1 && line.warnOk) status = 0;
    if (!why.empty()) s.Say(status, why);
    ran = true;
    program = line.words[0];
    if (StopSignal() != 0 || status == 0 || status == 125) break;
  }
  if (StopSignal() != 0) return 128 + StopSignal();
  if (status != 0) {
    // The adapters of the single-tool formats have always named their tool.
    return s.Fail(ownWalk ? program + " ended with status " + std::to_string(status)
                          : "unpacking failed (status " + std::to_string(status) + ")");
  }
  return DeliverInWork(s, listing);
}

// What the tool unpacked, cross-checked with the listing and moved into the
// working directory.
int DeliverInWork(Session& s, const Listing& listing) {
  if (s.verbose) {
    std::ifstream text(s.log, std::ios::binary);
    if (text.peek() != std::ifstream::traits_type::eof()) std::cout << text.rdbuf();
    std::cout << std::flush;
  }
  s.options.fromDir = s.out;
  s.options.workDir = s.work;
  std::string refusal = s.format == "zip" ? WriteZipData(s.link, listing, s.out) : "";
  if (refusal.empty()) refusal = DeliverUnpacked(listing, s.archive, s.options, s.limits);
  if (!refusal.empty()) {
    // The reason last: velmor's log line repeats the last one.
    s.Fail("not unpacked completely");
    return s.Say(1, refusal);
  }
  return 0;
}

// Removes what adapters stopped by SIGKILL left behind: their work
// directories, "PREFIX" and six characters, the helper's user's. Runs take
// TESTDIR one at a time, so none of them is in use.
void RemoveLeftWorkDirs(const std::string& dir, const std::string& prefix) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> left;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    struct stat st;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && st.st_uid == geteuid()) left.push_back(name);
  }
  closedir(d);
  for (const std::string& name : left) RemoveTree(dir + "/" + name);
}

}  // namespace

int UnpackSession(const std::string& name, const std::vector<std::string>& args) {
  Session s;
  s.name = name;
  s.options.since = time(nullptr);
  const std::string wrong = ReadWords(args, &s);
  if (!wrong.empty()) return s.Say(2, wrong);
  std::string here(4096, '\0');
  while (getcwd(here.data(), here.size()) == nullptr) {
    if (errno != ERANGE) return s.Say(2, "cannot tell the working directory");
    here.resize(here.size() * 2);
  }
  here.resize(here.find('\0'));
  if (s.archive.empty() || s.archive[0] != '/') s.archive = (here == "/" ? "" : here) + "/" + s.archive;
  struct stat st;
  if (stat(s.archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s.Say(1, "no such archive: " + s.archive);
  s.options.toDir = here;

  CatchStopSignals();
  RemoveLeftWorkDirs(here, ".velmor-unpack.");
  s.work = MakeWorkDir(here + "/.velmor-unpack.");
  if (s.work.empty()) return s.Say(2, "cannot make a work directory in " + here);
  int status = UnpackInWork(s);
  if (!RemoveTree(s.work) && status == 0) status = s.Say(1, "cannot remove " + s.work);
  if (StopSignal() != 0) status = 128 + StopSignal();
  return status;
}

}  // namespace velmor::unpack
