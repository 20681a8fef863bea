// velmor-cmd, the command interpreter: the parser as pure
// unit tests, and the real binary run as a process in a temporary directory
// whose whole tree is listed before and after every command.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "host/words.h"

namespace velmor::cmd {
namespace {

// ---------------------------------------------------------------------------
// The parser

Command Parse(const std::string& text) {
  // EXPECT_TRUE, unlike ASSERT, does not leave the function, so a text that fails to parse is
  // reported with its message and the caller's checks still run on whatever ParseCommand left in
  // the command.
  Command command;
  std::string error;
  EXPECT_TRUE(ParseCommand(text, &command, &error)) << text << ": " << error;
  return command;
}

// Keeps only the texts of the operands, so a test can compare the whole list at once. The verb and
// the redirections are not part of it.
std::vector<std::string> OperandTexts(const Command& command) {
  std::vector<std::string> out;
  for (const Word& w : command.operands) out.push_back(w.text);
  return out;
}

// unquotedLength counts the characters before the first quote, not all those outside quotes: >"a"
// gives 1 and ab"c" gives 2, but "x"y gives 0 although y is unquoted. An empty pair of quotes is
// still a word, hence five.
TEST(CommandParse, UnquotedLengthOfWords) {
  const std::vector<Word> words = SplitWords(">\"a\" abc \"x\"y ab\"c\" \"\"");
  ASSERT_EQ(words.size(), 5u);
  EXPECT_EQ(words[0].unquotedLength, 1u);
  EXPECT_EQ(words[1].unquotedLength, 3u);
  EXPECT_EQ(words[2].unquotedLength, 0u);
  EXPECT_EQ(words[3].unquotedLength, 2u);
  EXPECT_EQ(words[4].unquotedLength, 0u);
}

// An operator may be joined to its file name or stand alone before it. Either way both are taken
// out of the operands, and the quotes are gone from the stored path.
TEST(CommandParse, RedirectionsJoinedOrAlone) {
  Command c = Parse("/bin/zip \"/up/a b.zip\" -z <banner.txt");
  EXPECT_EQ(c.verb.text, "/bin/zip");
  EXPECT_EQ(OperandTexts(c), (std::vector<std::string>{"/up/a b.zip", "-z"}));
  ASSERT_EQ(c.redirections.size(), 1u);
  EXPECT_EQ(c.redirections[0].kind, Redirection::Kind::Input);
  EXPECT_EQ(c.redirections[0].path, "banner.txt");

  // Redirections may stand between operands: only x is left as an operand, and the three
  // redirections keep the order they have in the text.
  c = Parse("prog < in.txt > \"out file\" x >>log");
  EXPECT_EQ(OperandTexts(c), std::vector<std::string>{"x"});
  ASSERT_EQ(c.redirections.size(), 3u);
  EXPECT_EQ(c.redirections[0].kind, Redirection::Kind::Input);
  EXPECT_EQ(c.redirections[0].path, "in.txt");
  EXPECT_EQ(c.redirections[1].kind, Redirection::Kind::Output);
  EXPECT_EQ(c.redirections[1].path, "out file");
  EXPECT_EQ(c.redirections[2].kind, Redirection::Kind::Append);
  EXPECT_EQ(c.redirections[2].path, "log");

  // A redirection may come before the verb, so the verb is the first word that belongs to no
  // redirection, here the second word of the text.
  c = Parse("<in prog >\"out file\"");
  EXPECT_EQ(c.verb.text, "prog");
  EXPECT_TRUE(c.operands.empty());
  ASSERT_EQ(c.redirections.size(), 2u);
  EXPECT_EQ(c.redirections[1].path, "out file");
}

// An operator counts only at the start of a word and outside quotes. That is why a>b and a<b stay
// single operands here, unlike in a POSIX shell.
TEST(CommandParse, QuotedOperatorsAreOrdinaryCharacters) {
  Command c = Parse("prog \">\" x \"<y\" \">>z\" a>b a<b");
  EXPECT_EQ(OperandTexts(c), (std::vector<std::string>{">", "x", "<y", ">>z", "a>b", "a<b"}));
  EXPECT_TRUE(c.redirections.empty());

  // Only the '>' outside the quotes is the operator: the file is ">x".
  c = Parse("prog >\">\"x");
  ASSERT_EQ(c.redirections.size(), 1u);
  EXPECT_EQ(c.redirections[0].kind, Redirection::Kind::Output);
  EXPECT_EQ(c.redirections[0].path, ">x");

  // A quoted file name after the operator is taken as it stands.
  c = Parse("prog > \"<in\"");
  ASSERT_EQ(c.redirections.size(), 1u);
  EXPECT_EQ(c.redirections[0].path, "<in");
}

// Each text lacks a usable file name: nothing follows the operator, another operator stands in the
// name's place, or the name is empty. The message must hold no newline because the binary has to
// report a failure as one line, which ExpectOneErrorLine checks.
TEST(CommandParse, MalformedRedirections) {
  for (const char* text : {"prog <", "prog >", "prog >>", "prog > >x", "prog < <x", "prog <<x", "prog ><x", "prog >>>x",
                           "prog >\"\"", "prog < \"\""}) {
    Command c;
    std::string error;
    EXPECT_FALSE(ParseCommand(text, &c, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(error.find('\n'), std::string::npos) << text;
  }
}

// Blank text is no error: it parses to a command without a verb, and the binary then ends with
// status 0. A quoted empty word is different: it is a verb with an empty name and fails, as
// UnknownProgram shows.
TEST(CommandParse, EmptyText) {
  for (const char* text : {"", "   ", "\t \t"}) {
    const Command c = Parse(text);
    EXPECT_FALSE(c.hasVerb);
    EXPECT_TRUE(c.redirections.empty());
  }
}

// The whole word must match, so delete and /bin/del are not the built-in. Quoting the verb is the
// way to ask for a program of that name: "del" gives Builtin::None.
TEST(CommandParse, BuiltinsOnlyUnquotedWithoutRegardToCase) {
  EXPECT_EQ(FindBuiltin(Parse("del x").verb), Builtin::Del);
  EXPECT_EQ(FindBuiltin(Parse("DEL x").verb), Builtin::Del);
  EXPECT_EQ(FindBuiltin(Parse("dEl x").verb), Builtin::Del);
  EXPECT_EQ(FindBuiltin(Parse("attrib x").verb), Builtin::Attrib);
  EXPECT_EQ(FindBuiltin(Parse("ATTRIB x").verb), Builtin::Attrib);
  EXPECT_EQ(FindBuiltin(Parse("Copy x y").verb), Builtin::Copy);
  EXPECT_EQ(FindBuiltin(Parse("\"del\" x").verb), Builtin::None);
  EXPECT_EQ(FindBuiltin(Parse("delete x").verb), Builtin::None);
  EXPECT_EQ(FindBuiltin(Parse("/bin/del x").verb), Builtin::None);
}

// IsSwitch gets the switch in lower case and compares the whole word without regard to case: /N
// matches /n but not /nn. A quoted word is an operand whatever it spells, which is what protects a
// file named -r.
TEST(CommandParse, SwitchesOnlyUnquoted) {
  const Command c = Parse("del \"/N\" /N /n \"-r\" -r -R \"/P\"");
  ASSERT_EQ(c.operands.size(), 7u);
  EXPECT_FALSE(IsSwitch(c.operands[0], "/n"));
  EXPECT_TRUE(IsSwitch(c.operands[1], "/n"));
  EXPECT_TRUE(IsSwitch(c.operands[2], "/n"));
  EXPECT_FALSE(IsSwitch(c.operands[3], "-r"));
  EXPECT_TRUE(IsSwitch(c.operands[4], "-r"));
  EXPECT_TRUE(IsSwitch(c.operands[5], "-r"));
  EXPECT_FALSE(IsSwitch(c.operands[6], "/p"));
  EXPECT_FALSE(IsSwitch(c.operands[1], "/nn"));
}

// A quoted directory followed by an unquoted last part is a set: that is how
// a directory with blanks is emptied ("/srv/test dir"/*.*).
TEST(CommandParse, WildcardSetsOnlyUnquotedInTheLastPart) {
  const Command c =
      Parse("del /t/*.* \"/t/*.*\" *.zip a?c t*/x \"t\"/*.* a\"*\" - \"/t d\"/*.* \"/t/\"x*.* /t\"/*\".*");
  ASSERT_EQ(c.operands.size(), 11u);
  const bool expected[] = {true, false, true, true, false, true, false, false, true, true, false};
  for (size_t i = 0; i < c.operands.size(); ++i) {
    EXPECT_EQ(IsWildcardSet(c.operands[i]), expected[i]) << c.operands[i].text;
  }
}

// ---------------------------------------------------------------------------
// The binary

const char kBinary[] = VELMOR_BINARY_DIR "/velmor-cmd";
// Far from the time of any test run, so a file that was rewritten shows a different mtime in the
// listing, and a copy that keeps the source's time can be told from one stamped with the current
// time.
constexpr time_t kOldTime = 981173106;  // 2001-02-03 04:05:06 UTC

// The status starts at -1, which no finished process can yield (an exit gives 0 to 255, a signal
// more than 128). A run that never started therefore fails ExpectSuccess and ExpectFailure alike.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads from the start to the end of the file and leaves FD open for the caller to close. A read
// error ends the loop like the end of the file, so the data may then be short.
std::string ReadAll(int fd) {
  std::string data;
  // The child's descriptors made by dup2 share one file offset with this one, so after the run it
  // stands behind the last byte written. Without the rewind the result would be empty.
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  return data;
}

// Runs velmor-cmd with ARGS after argv[0] ("CMD", as velmor starts it) in
// CWD; with FILE_SIZE_LIMIT >= 0 under that RLIMIT_FSIZE.
Result RunInterpreter(const std::vector<std::string>& args, const std::string& cwd, long fileSizeLimit = -1) {
  Result r;
  // Files in memory take any amount of output without a reader, so the parent can wait first and
  // read afterwards; with pipes a full buffer would block the child. MFD_CLOEXEC closes these
  // descriptors at the exec, while the copies at 1 and 2 stay open.
  const int outFd = memfd_create("out", MFD_CLOEXEC);
  const int errFd = memfd_create("err", MFD_CLOEXEC);
  if (outFd < 0 || errFd < 0) {
    ADD_FAILURE() << "memfd_create: " << std::strerror(errno);
    return r;
  }
  // execv wants an array of writable char pointers ended by a null pointer. The pointers refer
  // into name and copies, so both must stay alive and unchanged until the fork. The arguments are
  // copied because args is const.
  std::vector<char*> argv;
  std::string name = "CMD";
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  // The child leaves with _exit, not exit, so that it does not run the test program's exit
  // handlers or flush its buffered output a second time. 126 marks a failed setup and 127 a failed
  // exec; neither passes for the status 0 or 1 that the checks expect.
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDONLY);
    if (chdir(cwd.c_str()) != 0 || devNull < 0 || dup2(devNull, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) {
      _exit(126);
    }
    // Set only in the child, so the test process itself can go on writing large files. The limit
    // survives the exec and so applies to velmor-cmd.
    if (fileSizeLimit >= 0) {
      const struct rlimit limit = {static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execv(kBinary, argv.data());
    _exit(127);
  }
  int status = 0;
  // A signal that arrives in the test process can interrupt the wait; only then is it repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal becomes 128 plus its number, for example 143 for SIGTERM. velmor-cmd must
  // report a killed program with the same numbers, so the status alone does not tell which of the
  // two processes was killed.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadAll(outFd);
  r.err = ReadAll(errFd);
  close(outFd);
  close(errFd);
  return r;
}

// The text goes over as a single argument with no shell in between, so its quotes, blanks and
// operators reach the parser exactly as written.
Result Cmd(const std::string& text, const std::string& cwd, long fileSizeLimit = -1) {
  return RunInterpreter({"/c", text}, cwd, fileSizeLimit);
}

// Exactly one line on standard error, starting "velmor-cmd: ".
void ExpectOneErrorLine(const Result& r) {
  EXPECT_EQ(r.err.rfind("velmor-cmd: ", 0), 0u) << r.err;
  // This must stop the function, as back() on an empty string is undefined.
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.back(), '\n') << r.err;
  // The first newline has to be the last character, which rules out a second line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// Standard output is not checked, because a program run by the command may print; tests that care
// compare r.out themselves.
void ExpectSuccess(const Result& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// The status must be exactly 1. A crash (128 and more) or a binary that could not be started (126,
// 127) is thus not mistaken for an orderly refusal.
void ExpectFailure(const Result& r) {
  EXPECT_EQ(r.status, 1) << r.err;
  ExpectOneErrorLine(r);
  EXPECT_EQ(r.out, "");
}

// Every entry below ROOT, by relative path: type, permission bits, and for a
// regular file its mtime, size and bytes, for a link its target. Directory
// times are left out (entries coming and going change them).
using Listing = std::map<std::string, std::string>;

// Describes each entry of the directory REL below ROOT in one string and calls itself for
// subdirectories; an empty REL is ROOT itself. A failed ASSERT leaves only the current call, so
// the listing is then incomplete but the test is already marked as failed.
void Walk(const std::string& root, const std::string& rel, Listing* out) {
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  // The names are gathered and the directory closed before the recursion, so no more than one
  // directory stream is open however deep the tree is.
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  for (const std::string& name : names) {
    const std::string relPath = rel.empty() ? name : rel + "/" + name;
    const std::string full = root + "/" + relPath;
    struct stat st;
    // lstat describes a link itself and not its target. It also keeps the recursion below from
    // entering a directory through a link, so a link that points upwards cannot cause an endless
    // walk.
    ASSERT_EQ(lstat(full.c_str(), &st), 0) << full;
    std::string desc = "mode=" + std::to_string(st.st_mode & 07777);
    // Only regular files are opened: opening a FIFO for reading would block until a writer came,
    // and one of the tests puts a FIFO in the tree.
    if (S_ISREG(st.st_mode)) {
      const int fd = open(full.c_str(), O_RDONLY);
      std::string bytes = fd >= 0 ? ReadAll(fd) : std::string("<unreadable>");
      if (fd >= 0) close(fd);
      // The nanoseconds of the mtime reveal a file that was rewritten with the same bytes. Access
      // time, owner and inode are left out, so merely reading a file is no change. The hash is
      // compared only within one process, which is all that std::hash promises.
      desc = "file " + desc + " mtime=" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
             " size=" + std::to_string(st.st_size) + " hash=" + std::to_string(std::hash<std::string>()(bytes));
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      // readlink adds no terminating zero, so the length must come from its result. An error (-1)
      // gives an empty target.
      const ssize_t n = readlink(full.c_str(), target, sizeof target);
      desc = "link -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      desc = "dir " + desc;
      Walk(root, relPath, out);
    } else {
      desc = "other " + desc;
    }
    (*out)[relPath] = desc;
  }
}

// The paths whose entry differs, appeared or disappeared.
std::set<std::string> Changed(const Listing& before, const Listing& after) {
  // The first loop finds entries that changed or went away, the second those that are new. With
  // a=1, b=2 before and b=3, c=4 after, the result is a, b and c.
  std::set<std::string> out;
  for (const auto& [path, desc] : before) {
    const auto it = after.find(path);
    if (it == after.end() || it->second != desc) out.insert(path);
  }
  for (const auto& [path, desc] : after) {
    if (before.count(path) == 0) out.insert(path);
  }
  return out;
}

// The mask can only be read by setting it, so it is put back at once. Between the two calls it is
// 0 for the whole process, so no other thread may create files then. The child inherits it at the
// fork, which makes it the right mask for the modes that COPY is expected to give.
mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Each test gets its own temporary directory, and the helpers take paths relative to it. An ASSERT
// in a helper ends only that helper: the test itself runs on, marked as failed.
class VelmorCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(kBinary, X_OK), 0) << kBinary << " is missing: build the velmor-cmd target";
    std::string base = std::filesystem::temp_directory_path().string();
    if (base.find_first_of(" \t\"") != std::string::npos) base = "/tmp";
    std::string pattern = base + "/velmor-cmd-test.XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real name only after this call.
    // root_ is set after it succeeds, and TearDown relies on that.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // SetUp stopped before it made a directory, so there is nothing to remove.
    if (root_.empty()) return;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_, ec)) {
      // A directory without write permission, such as the one of mode 0555 in
      // CopyIntoAnUnwritableDirectory, could not be emptied otherwise. Links are skipped because
      // is_directory and chmod both follow them and could change a directory elsewhere.
      if (e.is_directory(ec) && !e.is_symlink(ec)) chmod(e.path().c_str(), 0700);
    }
    std::filesystem::remove_all(root_, ec);
  }

  // An empty REL gives the root without a trailing slash, which lets RunAndDiff take "" as the
  // working directory.
  std::string Path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  void MakeDir(const std::string& rel) { ASSERT_EQ(mkdir(Path(rel).c_str(), 0755), 0) << rel; }

  // A regular file with BYTES, MODE and the fixed old modification time.
  void MakeFile(const std::string& rel, const std::string& bytes, mode_t mode = 0644, time_t mtime = kOldTime) {
    const std::string path = Path(rel);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << rel << ": " << std::strerror(errno);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(close(fd), 0);
    // chmod sets the exact mode, which the mode given to open would not do, since the umask is
    // applied to it. The times come last because writing the bytes updates the mtime.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  // The arguments are in the order of symlink(2), target first. TARGET is stored as given and only
  // REL is placed below the root, so a target inside the tree has to be passed through Path() to
  // be absolute.
  void MakeLink(const std::string& target, const std::string& rel) {
    ASSERT_EQ(symlink(target.c_str(), Path(rel).c_str()), 0) << rel;
  }

  // Follows links, unlike Stat below. A file that cannot be opened for any reason reads as
  // "<missing>", so a comparison fails with a readable value.
  std::string Read(const std::string& rel) const {
    const int fd = open(Path(rel).c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    std::string bytes = ReadAll(fd);
    close(fd);
    return bytes;
  }

  // The struct is zeroed so that after a failed lstat the caller compares defined values. EXPECT
  // is used because ASSERT cannot stand in a function that returns a value.
  struct stat Stat(const std::string& rel) const {
    struct stat st {};
    EXPECT_EQ(lstat(Path(rel).c_str(), &st), 0) << rel;
    return st;
  }

  Listing List() const {
    Listing out;
    Walk(root_, "", &out);
    return out;
  }

  // Runs TEXT in CWD (relative to the root) and returns the result; *CHANGED
  // gets the paths that the command changed.
  Result RunAndDiff(const std::string& text, const std::string& cwd, std::set<std::string>* changed,
                    long fileSizeLimit = -1) {
    const Listing before = List();
    // The output of the command goes to files in memory outside the tree, so whatever differs
    // between the two listings comes from the command itself, including temporary files it left
    // behind.
    Result r = Cmd(text, Path(cwd), fileSizeLimit);
    *changed = Changed(before, List());
    return r;
  }

  // Absolute and without a trailing slash; empty until the directory exists.
  std::string root_;
};

using Paths = std::set<std::string>;

// ---------------------------------------------------------------------------
// Upload names that the quoting of velmor must keep one word: each must
// touch exactly the named file, through the whole MoveToBadDir sequence and
// the copy into the test directory with its cleaning.

const std::vector<std::string>& TrickyNames() {
  // clang-format off
  static const std::vector<std::string> names = {
      "my file.zip", " lead", "trail ", "tab\there",                 // blanks
      "my \"best\".zip", "\"", "\"\"", "a\"\"b",                   // double quotes
      "*.zip", "?.zip", "*.*", "*",                                  // wildcards
      "a&b.zip", "a&&b", "a|b.zip", "a||b", "semi;colon", "(paren)", // chaining, pipes
      "<in.zip", ">out.zip", ">>x", "a>b",                           // redirections
      "%PATH%", "%x%.zip", "$HOME.zip", "$(x)", "`x`", "^caret",     // expansions, escapes
      "back\\slash", "it's", "~tilde",                               //
      "-r", "-r -s -h", "-x", "+r", "/N", "/P",                      // switches
      "a\nb.zip", "\nlead", "trail\n", "\r", "\x1b[1m", "\xff\xfe",  // control and 8-bit bytes
      ".hidden", "noext", "x.", "...", "ATTRIB", "del",              // names of other kinds
  };
  // clang-format on
  return names;
}

// Names that a wrong interpretation of the names above would hit.
// clang-format off
const char* const kBystanders[] = {
    "a", "b", "b.zip", "c", "x", "my", "file.zip", "best", "lead", "trail", "tab", "here",
    "in.zip", "out.zip", "a.zip", "x.zip", "zz.zip", "N", "n", "P", "r", "s", "h", "-s", "-h",
    "HOME.zip", "PATH", "back", "slash", "paren", "it", "semi", "colon", "1m",
};
// clang-format on

// "/N" and "/P" cannot be file names: they are tried as operands in
// UploadNamedLikeSwitchIsAnOperand.
bool IsFileName(const std::string& name) { return name.find('/') == std::string::npos; }

class TrickyUploadName : public VelmorCmd, public ::testing::WithParamInterface<std::string> {};

// Drops /N and /P, the names with a slash, from the list; every remaining name becomes one run of
// the test below.
std::vector<std::string> TrickyFileNames() {
  std::vector<std::string> out;
  for (const std::string& name : TrickyNames()) {
    if (IsFileName(name)) out.push_back(name);
  }
  return out;
}

// Follows one upload through the whole sequence and compares the set of changed paths after each
// command. A name that is split, expanded or taken for a switch would show up as an extra or a
// missing path.
TEST_P(TrickyUploadName, TouchesExactlyTheNamedFile) {
  const std::string& name = GetParam();
  const mode_t mask = CurrentUmask();
  MakeDir("up");
  MakeDir("bad");
  MakeDir("test");
  // Read-only files in the upload's directory: if attrib hit one of them its mode would change,
  // and if del did it would vanish, and both show in the changed paths.
  for (const char* b : kBystanders) MakeFile(std::string("up/") + b, std::string("bystander ") + b, 0444);
  for (const std::string& other : TrickyFileNames()) MakeFile("up/" + other, "other " + other, 0444);
  MakeFile("up/" + name, "the upload " + name, 0444);
  const std::string upRel = "up/" + name;
  const std::string upload = QuoteWord(Path(upRel));
  std::set<std::string> changed;

  // attrib "UPLOAD" -r -s -h: owner write permission, nothing else.
  Result r = RunAndDiff("attrib " + upload + " -r -s -h", "", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{upRel});
  // The file had 0444; -r adds 0200 for the owner and nothing for group or others, which gives
  // 0644.
  EXPECT_EQ(Stat(upRel).st_mode & 07777, 0644u);

  // COPY "UPLOAD" TESTDIR, then the cleaning of the test directory.
  r = RunAndDiff("COPY " + upload + " " + Path("test"), "test", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"test/" + name});
  EXPECT_EQ(Read("test/" + name), "the upload " + name);
  r = RunAndDiff("ATTRIB " + Path("test") + "/*.* -r -s -h", "test", &changed);
  // The copy already has owner write permission from its source, so nothing changes, yet the
  // command succeeds: it is enough that a file matched.
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{});
  r = RunAndDiff("DEL " + Path("test") + "/*.* /N", "test", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"test/" + name});

  // copy "UPLOAD" BADDIR: a copy with the same bytes and time.
  r = RunAndDiff("copy " + upload + " " + Path("bad"), "", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"bad/" + name});
  EXPECT_EQ(Read("bad/" + name), "the upload " + name);
  EXPECT_EQ(Stat("bad/" + name).st_mtime, kOldTime);
  // The copy takes the source's permission bits less the umask, as a newly created file does: with
  // 022 it is 0644, with 077 it is 0600.
  EXPECT_EQ(Stat("bad/" + name).st_mode & 07777, 0644u & ~mask);

  // del "UPLOAD".
  r = RunAndDiff("del " + upload, "", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{upRel});

  // The same name relative to the working directory, and again once gone.
  r = RunAndDiff("DEL " + QuoteWord(name), "bad", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"bad/" + name});
  r = RunAndDiff("del " + upload, "", &changed);
  // The upload is gone by now. The failed del must not fall back on any of the similar names that
  // still lie beside it.
  ExpectFailure(r);
  EXPECT_EQ(changed, Paths{});
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so the runs are
// numbered instead of named after the uploads. The number is the position in the list without the
// names that hold a slash.
INSTANTIATE_TEST_SUITE_P(VelmorCmd, TrickyUploadName, ::testing::ValuesIn(TrickyFileNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return "Name" + std::to_string(info.index);
                         });

TEST_F(VelmorCmd, UploadNamedLikeSwitchIsAnOperand) {
  MakeDir("w");
  MakeFile("w/N", "n");
  MakeFile("w/-r", "r", 0444);
  std::set<std::string> changed;
  // "/N" quoted is the path /N, not the switch: DEL looks for it (and must
  // not say that no file was named).
  Result r = RunAndDiff("DEL \"/N\"", "w", &changed);
  // The path lies outside the temporary directory, so the failure is expected only where the
  // machine has no such file. That the message quotes the path proves that the word was taken as a
  // file name.
  if (access("/N", F_OK) != 0) {
    ExpectFailure(r);
    EXPECT_NE(r.err.find("\"/N\""), std::string::npos) << r.err;
  }
  EXPECT_EQ(changed, Paths{});
  // ATTRIB "-r" names the file -r and changes nothing in it.
  r = RunAndDiff("ATTRIB \"-r\"", "w", &changed);
  // A file without any switch is a valid command that changes nothing.
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{});
  // The same two characters in both roles: quoted they name the file, unquoted they are the switch
  // that makes it writable.
  r = RunAndDiff("ATTRIB \"-r\" -r", "w", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"w/-r"});
  EXPECT_EQ(Stat("w/-r").st_mode & 07777, 0644u);
  // An unquoted -r alone is a switch: no file named.
  r = RunAndDiff("ATTRIB -r", "w", &changed);
  ExpectFailure(r);
  EXPECT_EQ(changed, Paths{});
  r = RunAndDiff("DEL /N /P", "w", &changed);
  ExpectFailure(r);
  EXPECT_EQ(changed, Paths{});
  r = RunAndDiff("DEL \"-r\" /P", "w", &changed);
  // Standard input is /dev/null, so DEL with /P has to remove the file without waiting for an
  // answer.
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"w/-r"});
}

// ---------------------------------------------------------------------------
// Wildcards, directories and links

TEST_F(VelmorCmd, CleaningTheTestDirectoryRemovesOrdinaryFilesOnly) {
  MakeDir("outside");
  MakeFile("outside/target.txt", "keep me", 0444);
  MakeDir("outside/dir");
  MakeFile("outside/dir/inner.txt", "keep me too", 0444);
  MakeDir("test");
  // The set *.* has to match names without a dot, hidden names and names with blanks or a newline
  // as well, and the files called * and -r must be treated as plain names.
  for (const char* name : {"A.TXT", "b", ".dot", "noext", "a b.c", "x\ny", "*", "-r"}) {
    MakeFile(std::string("test/") + name, name, 0444);
  }
  MakeDir("test/sub");
  MakeFile("test/sub/inner.txt", "inner", 0444);
  MakeLink(Path("outside/target.txt"), "test/link");
  MakeLink(Path("outside/dir"), "test/dirlink");
  MakeLink("missing", "test/dangling");
  // Together with the subdirectory and the three links above, an entry that matches *.* but is no
  // regular file. None of them may change or disappear.
  ASSERT_EQ(mkfifo(Path("test/fifo").c_str(), 0644), 0);

  std::set<std::string> changed;
  Result r = RunAndDiff("ATTRIB " + Path("test") + "/*.* -r -s -h", "", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed,
            (Paths{"test/A.TXT", "test/b", "test/.dot", "test/noext", "test/a b.c", "test/x\ny", "test/*", "test/-r"}));
  // The link in the test directory points here, and its target must stay read-only.
  EXPECT_EQ(Stat("outside/target.txt").st_mode & 07777, 0444u);

  r = RunAndDiff("DEL " + Path("test") + "/*.* /N", "", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed,
            (Paths{"test/A.TXT", "test/b", "test/.dot", "test/noext", "test/a b.c", "test/x\ny", "test/*", "test/-r"}));

  // Nothing ordinary is left: both report it with one line and status 1.
  r = RunAndDiff("ATTRIB " + Path("test") + "/*.* -r -s -h", "", &changed);
  ExpectFailure(r);
  EXPECT_EQ(changed, Paths{});
  r = RunAndDiff("DEL " + Path("test") + "/*.* /N", "", &changed);
  ExpectFailure(r);
  EXPECT_EQ(changed, Paths{});
  // A missing directory matches nothing either.
  r = RunAndDiff("DEL " + Path("nodir") + "/*.* /N", "", &changed);
  ExpectFailure(r);
  EXPECT_EQ(changed, Paths{});
}

TEST_F(VelmorCmd, WildcardsMatchTheLastPartOnly) {
  MakeDir("d");
  for (const char* name : {"a.zip", "b.zip", "c.ZIP", "a.zipx", "ab.txt", "b.txt", "cc.txt"}) {
    MakeFile(std::string("d/") + name, name);
  }
  MakeDir("d*");
  MakeFile("d*/x.zip", "in a directory with a star");
  MakeDir("d/sub.zip");
  std::set<std::string> changed;
  Result r = RunAndDiff("DEL d/*.zip", "", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, (Paths{"d/a.zip", "d/b.zip"}));
  r = RunAndDiff("del d/?.txt", "", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, (Paths{"d/b.txt"}));
  // The '*' of the directory part is an ordinary character.
  r = RunAndDiff("del d*/*.zip", "", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, (Paths{"d*/x.zip"}));
  // Quoted: one exact name, which does not exist.
  r = RunAndDiff("del \"d/*.txt\"", "", &changed);
  ExpectFailure(r);
  EXPECT_EQ(changed, Paths{});
  // Relative to the working directory.
  r = RunAndDiff("DEL *.*", "d", &changed);
  ExpectSuccess(r);
  // All regular files that the earlier commands left in d; the directory sub.zip remains.
  EXPECT_EQ(changed, (Paths{"d/c.ZIP", "d/a.zipx", "d/ab.txt", "d/cc.txt"}));
}

// Links are treated by each command in its own way: ATTRIB and COPY refuse one as their source
// operand, COPY replaces one in the destination's place, and DEL removes the link itself when it
// is named.
TEST_F(VelmorCmd, SymbolicLinksAreNeverFollowed) {
  MakeDir("outside");
  MakeFile("outside/target.txt", "secret", 0444);
  MakeFile("outside/writable.txt", "data", 0644);
  MakeDir("outside/dir");
  MakeFile("outside/dir/f", "f");
  MakeDir("w");
  MakeLink(Path("outside/target.txt"), "w/link");
  MakeLink(Path("outside/writable.txt"), "w/wlink");
  MakeLink(Path("outside/dir"), "w/dirlink");
  MakeFile("w/src.txt", "source");
  std::set<std::string> changed;

  // ATTRIB never changes a link's target: a link is no ordinary file.
  Result r = RunAndDiff("ATTRIB w/link -r -s -h", "", &changed);
  ExpectFailure(r);
  EXPECT_EQ(changed, Paths{});
  r = RunAndDiff("attrib " + QuoteWord(Path("w/wlink")) + " +r", "", &changed);
  ExpectFailure(r);
  EXPECT_EQ(changed, Paths{});

  // COPY does not read through a link.
  r = RunAndDiff("COPY w/link w/copy.txt", "", &changed);
  ExpectFailure(r);
  EXPECT_EQ(changed, Paths{});
  // A link in the destination's place is replaced, its target not written.
  r = RunAndDiff("COPY w/src.txt w/wlink", "", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"w/wlink"});
  EXPECT_EQ(Read("w/wlink"), "source");
  // Read follows links, so the right bytes alone would not show that the link is gone; Stat uses
  // lstat and does.
  EXPECT_TRUE(S_ISREG(Stat("w/wlink").st_mode));

  // DEL removes a link given by name, never its target.
  r = RunAndDiff("DEL w/link", "", &changed);
  // A link named directly is removed, even one to a directory, while a wildcard set passes links
  // over, as the cleaning test above shows.
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"w/link"});
  r = RunAndDiff("del \"w/dirlink\"", "", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"w/dirlink"});
  EXPECT_EQ(Read("outside/target.txt"), "secret");
}

// Covers a directory named plainly, with a slash, quoted, as . or .., and a set that matches
// nothing but directories. Empty ones are refused too. The commands can share one tree because
// none of them may change it.
TEST_F(VelmorCmd, DelNeverRemovesADirectory) {
  MakeDir("w");
  MakeDir("w/sub");
  MakeDir("w/empty");
  MakeFile("w/sub/f.txt", "f");
  std::set<std::string> changed;
  for (const char* text :
       {"DEL w/sub", "DEL w/sub/", "DEL w/empty", "del \"w/empty\" /N", "DEL w", "DEL .", "DEL ..", "DEL w/*.*"}) {
    SCOPED_TRACE(text);
    const Result r = RunAndDiff(text, "", &changed);
    ExpectFailure(r);
    EXPECT_EQ(changed, Paths{});
  }
}

// DEL goes on after a missing file: a and b are both removed although the status is 1. Of the two
// failures one is reported and the other only counted, which keeps the message to one line.
TEST_F(VelmorCmd, DelWithSeveralOperandsReportsOneLine) {
  MakeDir("w");
  MakeFile("w/a", "a");
  MakeFile("w/b", "b");
  std::set<std::string> changed;
  const Result r = RunAndDiff("DEL a missing1 b missing2", "w", &changed);
  ExpectFailure(r);
  EXPECT_NE(r.err.find("(and 1 more)"), std::string::npos) << r.err;
  EXPECT_EQ(changed, (Paths{"w/a", "w/b"}));
}

// +r takes the write bits from everybody (0666 becomes 0444), but -r gives one back to the owner
// alone. The two are therefore not inverse: file a ends with 0644, not with 0666.
TEST_F(VelmorCmd, AttribReadOnly) {
  MakeDir("w");
  MakeFile("w/a", "a", 0666);
  MakeFile("w/b", "b", 0444);
  std::set<std::string> changed;
  Result r = RunAndDiff("ATTRIB a +R", "w", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"w/a"});
  EXPECT_EQ(Stat("w/a").st_mode & 07777, 0444u);
  r = RunAndDiff("attrib * -r", "w", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, (Paths{"w/a", "w/b"}));
  EXPECT_EQ(Stat("w/a").st_mode & 07777, 0644u);
  EXPECT_EQ(Stat("w/b").st_mode & 07777, 0644u);
  // s and h change nothing on POSIX.
  r = RunAndDiff("Attrib a +s +h -S -H", "w", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{});
  r = RunAndDiff("ATTRIB missing -r", "w", &changed);
  ExpectFailure(r);
  EXPECT_EQ(changed, Paths{});
}

// ---------------------------------------------------------------------------
// COPY

TEST_F(VelmorCmd, CopyFailuresLeaveBothSidesUnchanged) {
  MakeDir("w");
  MakeFile("w/a.txt", "source");
  // Two names for one file: comparing the paths would not reveal that source and destination are
  // the same.
  ASSERT_EQ(link(Path("w/a.txt").c_str(), Path("w/hard.txt").c_str()), 0);
  MakeDir("w/d");
  MakeDir("w/d/a.txt");  // a directory in the place of the copy
  MakeDir("w/e");
  MakeFile("w/e/x.txt", "x");
  MakeFile("w/e/y.txt", "y");
  MakeFile("w/plain", "plain");
  std::set<std::string> changed;
  for (const char* text : {
           "COPY a.txt a.txt",           // onto itself
           "COPY a.txt .",               // onto itself, through the directory
           "copy a.txt ./",              //
           "COPY a.txt " /* abs */,      // (filled below)
           "COPY a.txt hard.txt",        // onto itself, through a hard link
           "COPY a.txt nodir/a.txt",     // missing destination directory
           "COPY a.txt nodir/",          //
           "COPY missing.txt b.txt",     // missing source
           "COPY d b.txt",               // a directory is no source
           "COPY a.txt d",               // d/a.txt is a directory
           "COPY a.txt b.txt c.txt",     // too many operands
           "COPY a.txt",                 // too few
           "COPY",                       //
           "COPY e/*.txt plain",         // several files onto one
           "COPY e/*.zip d",             // nothing matches
           "COPY a.txt *.bak",           // wildcards in the destination
           "COPY a.txt b.txt >out.txt",  // redirection of a built-in
           "COPY a.txt \"\"",            // no destination name
       }) {
    // The table can hold no path known only at run time, so the entry with a trailing blank stands
    // for a copy into the absolute path of w. The blank also tells it from the entry with too few
    // operands.
    std::string command = text;
    if (command == "COPY a.txt ") command += Path("w");
    SCOPED_TRACE(command);
    const Result r = RunAndDiff(command, "w", &changed);
    // Every command must leave the tree as it was, so all of them can run on the same files, and a
    // later entry does not depend on an earlier one.
    ExpectFailure(r);
    EXPECT_EQ(changed, Paths{});
  }
}

TEST_F(VelmorCmd, CopyReplacesAnExistingFileAndKeepsTheTime) {
  MakeDir("w");
  MakeFile("w/a.txt", "new contents", 0640, kOldTime);
  // Its length, mode and time all differ from those of the source, so any of them that survived
  // the copy would be noticed.
  MakeFile("w/b.txt", "old and longer contents", 0600, kOldTime + 1000000);
  MakeDir("w/d");
  MakeFile("w/d/a.txt", "old", 0644, kOldTime + 5);
  const mode_t mask = CurrentUmask();
  std::set<std::string> changed;

  Result r = RunAndDiff("copy a.txt b.txt", "w", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"w/b.txt"});
  EXPECT_EQ(Read("w/b.txt"), "new contents");
  EXPECT_EQ(Stat("w/b.txt").st_mtime, kOldTime);
  // The mode comes from the source less the umask, not from the replaced file: with 022 it is
  // 0640, where the old file had 0600.
  EXPECT_EQ(Stat("w/b.txt").st_mode & 07777, 0640u & ~mask);

  // Into a directory: the source's name.
  r = RunAndDiff("COPY a.txt d", "w", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"w/d/a.txt"});
  EXPECT_EQ(Read("w/d/a.txt"), "new contents");
  EXPECT_EQ(Stat("w/d/a.txt").st_mtime, kOldTime);

  // A new path in an existing directory, absolute paths.
  r = RunAndDiff("COPY " + Path("w/a.txt") + " " + Path("w/d/new.bin"), "", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"w/d/new.bin"});
}

TEST_F(VelmorCmd, CopyOfAWildcardSetAndOfALargeFile) {
  MakeDir("src");
  MakeFile("src/one.txt", "1");
  MakeFile("src/two.txt", "2");
  MakeFile("src/three.dat", "3");
  // This directory and the link below match *.txt but are no regular files, so the set skips them
  // without counting them as failures.
  MakeDir("src/dir.txt");
  MakeLink(Path("src/one.txt"), "src/link.txt");
  std::string big;
  // A simple generator gives the same irregular bytes in every run, so a block that is lost,
  // repeated or moved is noticed. Unsigned overflow wraps by definition, and the bits from 16
  // upwards are used because the lowest ones repeat quickly.
  unsigned x = 12345;
  // 1 MiB and 17 bytes, 1048593 in all, so a copy in blocks of any usual size has to deal with a
  // short last block.
  for (size_t i = 0; i < (1u << 20) + 17; ++i) {
    x = x * 1103515245u + 12345u;
    big += static_cast<char>(x >> 16);
  }
  MakeFile("src/big.bin", big);
  MakeDir("dst");
  std::set<std::string> changed;
  Result r = RunAndDiff("COPY src/*.txt dst", "", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, (Paths{"dst/one.txt", "dst/two.txt"}));
  r = RunAndDiff("COPY src/big.bin dst/", "", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"dst/big.bin"});
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both megabytes on a mismatch.
  EXPECT_TRUE(Read("dst/big.bin") == big);
}

// The source has 300000 bytes and the limit is 65536, so the copy fails part of the way through.
// Neither a shortened destination nor a temporary file may remain, both where the destination
// exists and where it would be new.
TEST_F(VelmorCmd, CopyWriteErrorLeavesNoHalfWrittenFile) {
  MakeDir("w");
  MakeFile("w/big.bin", std::string(300000, 'x'));
  MakeFile("w/dest.bin", "the old destination");
  MakeDir("w/d");
  std::set<std::string> changed;
  // Writes beyond 64 KiB fail (as on a full disk).
  Result r = RunAndDiff("COPY big.bin dest.bin", "w", &changed, 65536);
  // By default the kernel ends a process that exceeds the limit with SIGXFSZ. The status 1
  // expected here therefore also requires that velmor-cmd survives that signal and sees the write
  // fail.
  ExpectFailure(r);
  EXPECT_EQ(changed, Paths{});
  r = RunAndDiff("COPY big.bin d", "w", &changed, 65536);
  ExpectFailure(r);
  EXPECT_EQ(changed, Paths{});
  EXPECT_EQ(Read("w/dest.bin"), "the old destination");
}

TEST_F(VelmorCmd, CopyIntoAnUnwritableDirectory) {
  // Permission bits do not stop root, so the copy would succeed and the test would mean nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  MakeDir("w");
  MakeFile("w/a.txt", "a");
  MakeDir("w/ro");
  // Set after MakeDir, which has a fixed mode. TearDown gives the permission back so that the
  // directory can be removed.
  ASSERT_EQ(chmod(Path("w/ro").c_str(), 0555), 0);
  std::set<std::string> changed;
  const Result r = RunAndDiff("COPY a.txt ro", "w", &changed);
  ExpectFailure(r);
  EXPECT_EQ(changed, Paths{});
}

// ---------------------------------------------------------------------------
// Redirections and programs

TEST_F(VelmorCmd, RedirectionOfAnExternalProgram) {
  MakeDir("w");
  MakeFile("w/in.txt", "line one\nline two\n");
  std::set<std::string> changed;
  Result r = RunAndDiff("/bin/cat <in.txt >out.txt", "w", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"w/out.txt"});
  EXPECT_EQ(Read("w/out.txt"), "line one\nline two\n");

  r = RunAndDiff("cat < in.txt >> out.txt", "w", &changed);
  // The verb has no directory here and must be found through PATH. With >> the two lines are added
  // behind those from the first command, so the file holds them twice.
  ExpectSuccess(r);
  EXPECT_EQ(Read("w/out.txt"), "line one\nline two\nline one\nline two\n");

  r = RunAndDiff("cat <in.txt > \"out file.txt\"", "w", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, Paths{"w/out file.txt"});
  EXPECT_EQ(Read("w/out file.txt"), "line one\nline two\n");

  // Without redirection the program writes to velmor-cmd's standard output.
  r = RunAndDiff("cat in.txt", "w", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(r.out, "line one\nline two\n");
  EXPECT_EQ(changed, Paths{});
}

// The script writes each argument in brackets to args.txt and its standard input to stdin.txt.
// Both land in the working directory, here the root, and show exactly what a program receives.
TEST_F(VelmorCmd, CommentCommandWithBannerOnStandardInput) {
  MakeDir("bin");
  MakeFile("bin/zipcomment",
           "#!/bin/sh\n"
           "for a in \"$@\"; do printf '[%s]' \"$a\"; done > args.txt\n"
           "cat > stdin.txt\n",
           0755);
  MakeDir("up");
  const std::string upload = Path("up/my \"best\" & <file>.zip");
  MakeFile("up/my \"best\" & <file>.zip", "zip");
  MakeFile("banner.txt", "Uploaded to VELMOR BBS\n");
  std::set<std::string> changed;
  const Result r = RunAndDiff(Path("bin/") + "zipcomment " + QuoteWord(upload) + " -z <banner.txt", "", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(changed, (Paths{"args.txt", "stdin.txt"}));
  // The upload's path arrives as one argument despite its quotes, blanks, & and angle brackets,
  // and <banner.txt is not among the arguments.
  EXPECT_EQ(Read("args.txt"), "[" + upload + "][-z]");
  EXPECT_EQ(Read("stdin.txt"), "Uploaded to VELMOR BBS\n");
}

// printf repeats its format for each argument, so the brackets show where every word begins and
// ends. Only the blanks outside quotes separate words, and a doubled quote inside quotes stands
// for one quote.
TEST_F(VelmorCmd, NothingIsSpecialButQuotesBlanksAndRedirections) {
  MakeDir("w");
  std::set<std::string> changed;
  const Result r =
      RunAndDiff("printf [%s] a&b|c && d || e ; %PATH% $HOME `x` $(y) a\\b \\ \">\" \"<x\" a>b \"x \"\"q\"\" y\" * ?",
                 "w", &changed);
  ExpectSuccess(r);
  EXPECT_EQ(r.out, "[a&b|c][&&][d][||][e][;][%PATH%][$HOME][`x`][$(y)][a\\b][\\][>][<x][a>b][x \"q\" y][*][?]");
  EXPECT_EQ(changed, Paths{});
}

TEST_F(VelmorCmd, ArgumentsReachTheProgramAsWords) {
  MakeDir("w");
  // Gives *.c something to match: if the pattern were expanded, the program would print [a.c]
  // instead of [*.c].
  MakeFile("w/a.c", "");
  std::set<std::string> changed;
  const Result r = RunAndDiff("printf [%s] \"a b\" \"\" x\"y z\"w \"q\"\"q\" *.c \"unterminated  run", "w", &changed);
  ExpectSuccess(r);
  // An empty pair of quotes is passed on as an empty argument, quoted and unquoted pieces without
  // a blank between them join into one word, and a quote that is not closed reaches to the end of
  // the text with both blanks kept.
  EXPECT_EQ(r.out, "[a b][][xy zw][q\"q][*.c][unterminated  run]");
  EXPECT_EQ(changed, Paths{});
}

// A bad redirection must stop the command before it has any effect: DEL does not remove a.txt, and
// no out.txt or log appears. A redirection without a verb is an error as well and creates no file.
TEST_F(VelmorCmd, RedirectionFailures) {
  MakeDir("w");
  MakeFile("w/a.txt", "a");
  std::set<std::string> changed;
  for (const char* text :
       {"/bin/cat <missing.txt", "/bin/cat <", "cat a.txt >", "cat a.txt >nodir/out.txt", "cat a.txt ><x",
        "DEL a.txt >out.txt", "ATTRIB a.txt -r <a.txt", "del a.txt >>log", ">out.txt", "<a.txt"}) {
    SCOPED_TRACE(text);
    const Result r = RunAndDiff(text, "w", &changed);
    ExpectFailure(r);
    EXPECT_EQ(changed, Paths{});
  }
}

TEST_F(VelmorCmd, UnknownProgram) {
  MakeDir("w");
  MakeFile("w/a", "a");
  // It exists but has no execute permission, so being found in the working directory is not enough
  // to run it.
  MakeFile("w/data", "not a program", 0644);
  std::set<std::string> changed;
  // The quoted del is looked up as a program, not run as the built-in, so w/a must survive. An
  // empty quoted verb and the directories . and .. fail like a name that does not exist.
  for (const char* text : {"velmor-no-such-program-xyz a", "/no/such/program", "./data", "data", "\"del\" a", "\"\"",
                           "\"\" a", ".", ".."}) {
    SCOPED_TRACE(text);
    const Result r = RunAndDiff(text, "w", &changed);
    ExpectFailure(r);
    EXPECT_EQ(changed, Paths{});
  }
}

TEST_F(VelmorCmd, ProgramStatusAndSignals) {
  MakeDir("w");
  std::set<std::string> changed;
  // The program's exit status is passed on unchanged, over the whole range up to 255.
  EXPECT_EQ(Cmd("sh -c \"exit 7\"", Path("w")).status, 7);
  EXPECT_EQ(Cmd("/bin/sh -c \"exit 255\"", Path("w")).status, 255);
  EXPECT_EQ(Cmd("true", Path("w")).status, 0);
  // velmor-cmd leaves $$ alone and the inner sh replaces it with its own process id, so that shell
  // kills itself. The status is then 128 + 15 = 143, and no message is added.
  Result r = Cmd("sh -c \"kill -TERM $$\"", Path("w"));
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Cmd("/bin/sh -c \"kill -KILL $$\"", Path("w")).status, 128 + SIGKILL);
}

// A bare name is also looked for in the working directory, and .exe and .cmd are tried when the
// name as given does not exist. The same holds for a name with a directory, relative or absolute.
TEST_F(VelmorCmd, ProgramsInTheWorkingDirectoryAndWithExtensions) {
  MakeDir("w");
  MakeDir("w/sub");
  MakeFile("w/tool", "#!/bin/sh\necho tool \"$@\"\n", 0755);
  MakeFile("w/other.exe", "#!/bin/sh\necho other.exe\n", 0755);
  MakeFile("w/sub/script.cmd", "#!/bin/sh\necho script.cmd\n", 0755);
  Result r = Cmd("tool \"a b\"", Path("w"));
  ExpectSuccess(r);
  EXPECT_EQ(r.out, "tool a b\n");
  r = Cmd("other", Path("w"));
  ExpectSuccess(r);
  EXPECT_EQ(r.out, "other.exe\n");
  r = Cmd("sub/script", Path("w"));
  ExpectSuccess(r);
  EXPECT_EQ(r.out, "script.cmd\n");
  r = Cmd(Path("w/sub/script"), "/");
  ExpectSuccess(r);
  EXPECT_EQ(r.out, "script.cmd\n");
}

// The only accepted form is /c, in either case, followed by exactly one argument: words given
// separately are not joined. DEL *.* serves as the command because w/f would vanish if a wrong
// form were carried out.
TEST_F(VelmorCmd, InvocationOfTheInterpreterItself) {
  MakeDir("w");
  MakeFile("w/f", "f");
  std::set<std::string> changed;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"/c"}, {"/x", "DEL *.*"}, {"-c", "DEL *.*"}, {"/c", "DEL", "*.*"}, {"DEL *.*"}}) {
    const Listing before = List();
    // Called directly because Cmd would put /c and a single text in front of the binary.
    const Result r = RunInterpreter(args, Path("w"));
    ExpectFailure(r);
    EXPECT_EQ(Changed(before, List()), Paths{});
  }
  // A text of nothing or only blanks is a command that does nothing and succeeds, whereas leaving
  // out the text altogether, as in the loop above, is an error.
  ExpectSuccess(Cmd("", Path("w")));
  ExpectSuccess(Cmd(" \t ", Path("w")));
  const Result r = RunInterpreter({"/C", "sh -c \"exit 3\""}, Path("w"));
  EXPECT_EQ(r.status, 3);
}

}  // namespace
}  // namespace velmor::cmd
