// What zip-comment does with its words: the checks before zip may run,
// zip itself, the modification time given back; and --check.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comment/comment.h"
#include "comment/comment_in_place.h"
#include "comment/held_zip.h"
#include "posix/io.h"
#include "posix/programs.h"
#include "posix/unique_fd.h"

extern char** environ;

namespace velmor::comment {
namespace {

void Say(const std::string& name, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", name.c_str(), message.c_str());
}

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

std::string ZipOnPath() {
  const char* path = std::getenv("PATH");
  return FindProgram("zip", path != nullptr ? path : kDefaultPath);
}

// Moves a pipe end above the standard descriptors, where a duplicate onto
// 0 in the child cannot be the descriptor itself (which would keep its
// close-on-exec flag).
bool AboveStandard(UniqueFd* fd) {
  if (fd->get() > 2) return true;
  const int moved = fcntl(fd->get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd->reset(moved);
  return true;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

bool ParseWords(const std::vector<std::string>& args, const std::string& name, Words* words, std::string* error) {
  *words = Words();
  for (const std::string& word : args) {
    if (word == "--help") {
      words->help = true;
      return true;
    }
  }
  if (args.size() == 1 && args[0] == "--version") {
    words->version = true;
    return true;
  }
  if (!args.empty() && args[0] == "--check") {
    words->check = true;
    return true;
  }
  if (args.empty()) {
    *error = "usage: " + name + " ZIPFILE [-z] [BANNERFILE]";
    return false;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "-z") continue;
    if (StartsWith(word, "-")) {
      *error = "unknown word '" + word + "'";
      return false;
    }
    // The last one counts; an empty word means standard input again.
    words->banner = word;
  }
  words->zipFile = StartsWith(args[0], "-") ? "./" + args[0] : args[0];
  return true;
}

std::string Usage(const std::string& name) {
  return "usage: " + name + " ZIPFILE [-z] [BANNERFILE]   (the banner on standard input when no file is named)\n" +
         "       " + name + " --check | --help | --version\n";
}

std::string FindProgram(std::string_view name, std::string_view path) {
  for (;;) {
    const std::size_t end = path.find(':');
    std::string dir(path.substr(0, end));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(name);
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string_view::npos) return "";
    path.remove_prefix(end + 1);
  }
}

std::vector<std::string> ZipEnvironment(char** environment) {
  std::vector<std::string> kept;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (StartsWith(text, "ZIP=") || StartsWith(text, "ZIPOPT=")) continue;
    kept.emplace_back(text);
  }
  return kept;
}

std::vector<std::string> FencedZipWords(const std::string& helper, const std::string& name, const std::string& zip,
                                        const std::string& folder, const std::string& zipFile, std::uint64_t maxBytes) {
  // The processor limit only stops a spinning zip; VELMOR's time limit
  // bounds the comment as a whole.
  return {helper,
          "--as=" + name,
          "confine",
          "--write=" + folder,
          "--max-bytes=" + std::to_string(maxBytes),
          "--max-seconds=300",
          "--",
          zip,
          "-q",
          "-z",
          zipFile};
}

int RunZip(const std::vector<std::string>& words, const std::string& input, bool pipeSignalDefault,
           std::string* error) {
  Pipe ends;
  if (!MakePipe(&ends) || !AboveStandard(&ends.read) || !AboveStandard(&ends.write)) {
    *error = std::string("cannot make a pipe for zip: ") + std::strerror(errno);
    return 126;
  }
  const std::string& program = words.front();
  std::vector<std::string> args = words;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = ZipEnvironment(environ);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends.read.get(), 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (pipeSignalDefault) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ends.read.reset();
  if (rc != 0) {
    *error = program + ": " + std::strerror(rc);
    return rc == ENOENT ? 127 : 126;
  }
  // A write that fails is no error: zip stops reading at the comment's "."
  // line and may end before taking the rest (EPIPE).
  (void)WriteAll(ends.write.get(), input);
  ends.write.reset();
  return WaitFor(pid);
}

int RunCheck(const std::string& name) {
  int status = 0;
  if (ZipOnPath().empty()) {
    std::printf("%s: zip is not installed (package zip)\n", name.c_str());
    status = 1;
  }
  if (FindVelmorProgram(kHelperName).empty()) {
    std::printf("%s: %s is not installed beside it or in ../lib/velmor (zip runs in its fence)\n", name.c_str(),
                kHelperName);
    status = 1;
  }
  return status;
}

namespace {

// The zip route: zip rewrites a copy of the held file in a private folder,
// and the copy replaces the upload only while the upload is still the file
// that was copied.
int CommentWithZip(const HeldZip& held, const std::string& name, const std::string& zip, const std::string& input,
                   bool pipeSignalDefault, std::string* error) {
  const std::string& path = held.path;
  // Never unfenced: without the helper the comment fails, the upload as it was.
  const std::string helper = FindVelmorProgram(kHelperName);
  if (helper.empty()) {
    *error =
        std::string(kHelperName) + " is not installed beside " + name + " or in ../lib/velmor: zip is not run unfenced";
    return 2;
  }
  const std::string folder = MakePrivateFolder(held);
  if (folder.empty()) {
    *error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return 1;
  }
  const std::string copy = folder + "/comment.zip";
  int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  const bool copied = fd >= 0 && CopyStart(held.fd, fd, static_cast<std::uint64_t>(held.st.st_size));
  int saved = errno;
  if (fd >= 0 && close(fd) != 0 && copied) saved = errno;
  if (fd < 0 || !copied) {
    RemovePrivateFolder(folder);
    *error = "cannot copy " + path + ": " + std::strerror(saved);
    return 1;
  }
  // Room for the comment and whatever zip rewrites, never more than twice
  // the archive's size.
  const auto size = static_cast<std::uint64_t>(held.st.st_size);
  const std::vector<std::string> words = FencedZipWords(helper, name, zip, folder, copy, 2 * size + (16u << 20));
  int status = RunZip(words, input, pipeSignalDefault, error);
  if (status == 0) {
    // zip put a new file in the copy's place.
    fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    saved = errno;
    const Replace replaced = fd < 0 ? Replace::Failed : ReplaceHeld(held, fd, copy, &saved);
    if (fd >= 0) close(fd);
    if (replaced == Replace::Changed) *error = path + " changed while it was commented: left as it is";
    if (replaced == Replace::Failed) *error = "cannot write " + path + ": " + std::strerror(saved != 0 ? saved : EIO);
    if (replaced != Replace::Done) status = 1;
  }
  RemovePrivateFolder(folder);
  return status;
}

int CommentHeld(const Words& words, const std::string& name, const HeldZip& held, bool pipeSignalDefault) {
  const std::string zip = ZipOnPath();
  if (zip.empty()) {
    Say(name, "zip is not installed");
    return 2;
  }
  const bool named = !words.banner.empty();
  const std::string source = named ? words.banner : "standard input";
  int fd = 0;
  if (named) {
    fd = open(words.banner.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Say(name, words.banner + ": " + std::strerror(errno));
      return 1;
    }
  }
  std::string raw;
  int readError = 0;
  const BannerRead read = ReadBanner(fd, kBannerMost, &raw, &readError);
  if (named) close(fd);
  if (read == BannerRead::Failed) {
    Say(name, source + ": " + std::strerror(readError));
    return 1;
  }
  if (read == BannerRead::TooLong) {
    Say(name, "the banner on " + source + " is longer than " + std::to_string(kBannerMost) + " bytes");
    return 1;
  }
  std::string error;
  const std::string input = ZipInput(raw);
  // Where the result is certain to be zip's, the comment is set without
  // zip rewriting the archive and without starting it; anything else
  // (an archive end or a banner zip may read otherwise, a write that
  // failed) is zip's to do, as before. An upload that changed meanwhile is
  // left to the caller.
  std::string comment;
  int status = -1;
  if (CommentZipStores(input, &comment)) {
    switch (SetCommentInPlace(held, comment, &error)) {
      case InPlace::Done:
        status = 0;
        break;
      case InPlace::Changed:
        status = 1;
        break;
      case InPlace::NotPlain:
      case InPlace::Failed:
        break;
    }
  }
  if (status < 0) {
    error.clear();
    status = CommentWithZip(held, name, zip, input, pipeSignalDefault, &error);
  }
  if (!error.empty()) Say(name, error);
  return status;
}

}  // namespace

int RunComment(const Words& words, const std::string& name, bool pipeSignalDefault) {
  const std::string& zipFile = words.zipFile;
  // VELMOR says which file it checked; what it says must be understood.
  const char* checkedText = std::getenv(kIdentityVariable);
  CheckedIdentity checked;
  if (checkedText != nullptr && !ParseCheckedIdentity(checkedText, &checked)) {
    Say(name, std::string(kIdentityVariable) + " is no file identity: '" + checkedText + "'");
    return 2;
  }
  // Opened once, never through a link: a link planted under the upload's
  // name is refused, and every route reads and replaces the file held here.
  HeldZip held;
  int holdError = 0;
  switch (HoldZip(zipFile, &held, &holdError)) {
    case Hold::Held:
      break;
    case Hold::Missing:
    case Hold::NoRegularFile:
      // zip would make a new archive of a missing name instead of failing.
      Say(name, "no such ZIP file: " + zipFile);
      return 2;
    case Hold::Link:
      Say(name, "a link, not followed: " + zipFile);
      return 2;
    case Hold::Failed:
      Say(name, zipFile + ": " + std::strerror(holdError));
      return 1;
  }
  // Another file renamed over the upload after VELMOR's last look is left
  // alone: VELMOR sees the change and does not accept it.
  if (checkedText != nullptr && !IsCheckedFile(held.st, checked)) {
    ReleaseZip(&held);
    Say(name, zipFile + " is not the file VELMOR checked: left as it is");
    return 1;
  }
  const int status = CommentHeld(words, name, held, pipeSignalDefault);
  ReleaseZip(&held);
  return status;
}

}  // namespace velmor::comment
