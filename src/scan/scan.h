// velmor-scan: VELMOR's virus scanner program (VIRPRG). It scans the files
// of one directory with ClamAV, either by speaking to the clamd daemon over
// its socket itself, or by running clamscan, and tells VELMOR the result in
// its exit status: 0 clean, 1 something found, 2 the scan could not be done.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::scan {

inline constexpr const char* kName = "velmor-scan";
// What an unpack adapter lets into TESTDIR at most when its words set no
// other limit (--max-bytes, --max-files): the least the daemon's limits
// must allow.
inline constexpr std::uint64_t kUnpackLimitBytes = 1024ull * 1024 * 1024;
inline constexpr std::uint64_t kUnpackLimitFiles = 10000;

// What the unpack adapters of a configuration let into TESTDIR at most.
struct UnpackLimits {
  std::uint64_t bytes = kUnpackLimitBytes;  // one file
  std::uint64_t files = kUnpackLimitFiles;  // members of one archive
};
// The largest limits among the adapters, each given by its words (its
// UNxxxPARA: --max-bytes=N, --max-files=N, the last one counting; the
// defaults where it sets none). The defaults when no adapter is given.
UnpackLimits UnpackLimitsOf(const std::vector<std::string>& adapterWords);
inline constexpr const char* kDefaultClamdConf = "/etc/clamav/clamd.conf";

// --- The daemon's replies ---------------------------------------------------

// One reply of clamd, without its terminator, as in "2: /dir/FILE: OK".
struct Reply {
  enum class Kind { Ok, Found, Error, Pong, Garbage };
  Kind kind = Kind::Garbage;
  std::uint64_t id = 0;  // the request it answers, counted from 1 in a session
  std::string subject;   // what was scanned as the daemon names it: a path, "stream", "fd[N]"
  std::string text;      // the signature (Found), the message (Error), the line itself (Garbage)
};

// Parses one reply. In a session every reply starts with its request number
// ("N: "); a reply without one is Garbage there. Only the shapes the daemon
// documents count: "SUBJECT: OK", "SUBJECT: SIGNATURE FOUND", "... ERROR",
// "PONG"; anything else is Garbage, never clean.
Reply ParseReply(std::string_view line, bool session);

// Takes the first complete reply (up to its '\0') out of buffer; false when
// there is none yet.
bool TakeReply(std::string* buffer, std::string* reply);

// --- The daemon's configuration file ---------------------------------------

struct ClamdConf {
  std::string path;
  std::vector<std::pair<std::string, std::string>> lines;  // key, value, in file order
  // The value of key's first line (clamd keeps the first), none when unset.
  std::optional<std::string> Get(std::string_view key) const;
};

ClamdConf ParseClamdConf(std::string_view text, std::string path);
// False with a reason when the file cannot be read.
bool ReadClamdConf(const std::string& path, ClamdConf* conf, std::string* error);

// A size of the configuration file: digits, optionally K or M (also k, m).
std::optional<std::uint64_t> ConfBytes(std::string_view value);
std::optional<std::uint64_t> ConfNumber(std::string_view value);
// yes/no, true/false, on/off, 1/0.
std::optional<bool> ConfBool(std::string_view value);

// Where the daemon listens: a local socket or a TCP port.
struct Endpoint {
  bool local = true;
  std::string socketPath;  // local
  std::string host;        // TCP: TCPAddr, 127.0.0.1 when unset
  std::string port;        // TCP: TCPSocket
  std::string Describe() const;
};
// LocalSocket first, as clamd's own client does; otherwise TCPSocket and
// TCPAddr. False with a reason when the file names neither.
bool EndpointOf(const ClamdConf& conf, Endpoint* endpoint, std::string* error);
bool SameEndpoint(const Endpoint& a, const Endpoint& b);

// --- The files to scan -------------------------------------------------------

struct Target {
  std::string path;  // absolute
  std::string name;  // within the directory
  std::uint64_t size = 0;
};

// Expands VELMOR's target DIR/*.*: every regular file directly in DIR, dot
// names included, symbolic links and subdirectories not; "*" is the same,
// and a last part without wildcards names one file. False with a reason for
// a missing directory or another pattern.
bool ExpandTarget(const std::string& target, std::vector<Target>* files, std::string* error);

// --- Talking to clamd -------------------------------------------------------

enum class Method { Path, Fildes, Stream };

// Whether a reply names what was asked about: the path sent with SCAN, the
// daemon's name for a passed descriptor ("fd[N]", N its own number) with
// FILDES, "stream" with INSTREAM. A reply for anything else is no answer.
bool AnswersFor(Method method, const std::string& sentPath, const std::string& subject);

struct SessionOptions {
  Method method = Method::Path;
  int connectTimeoutMs = 10000;
  int ioTimeoutMs = 300000;  // the longest wait for the daemon to take or give a byte
  std::uint64_t streamMax = 100ull * 1024 * 1024;
  std::string confPath;  // for messages
};

// What the daemon said about one file.
struct FileResult {
  Reply reply;
  bool answered = false;
  std::string failure;  // why the file could not be sent (it is not answered then)
};

// An open connection with a session started and the daemon's PONG read.
struct Connection {
  int fd = -1;
  std::uint64_t nextId = 1;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();
};

// Connects, starts a session and reads the answer to PING. False with a
// reason when the daemon does not answer so.
bool OpenSession(const Endpoint& endpoint, const SessionOptions& options, Connection* connection, std::string* error);

// Scans the files in the open session, every reply read; results[i] belongs
// to files[i]. False with a reason when the session broke down (the daemon
// closed it, answered garbage, or not in time): then no file counts as clean.
bool ScanFiles(Connection* connection, const SessionOptions& options, const std::vector<Target>& files,
               std::vector<FileResult>* results, std::string* error);

// --- The clamscan route -----------------------------------------------------

// clamscan reads upload bytes, so it runs in the fence of VELMOR's unpack
// helper (velmor-unpack-helper confine): no socket, nothing written but its
// private temporary folder, nothing read but the system's folders, the
// scanner's program, the files to scan and the virus databases. Without the
// helper or a fence nothing is scanned (status 2).
inline constexpr const char* kHelperName = "velmor-unpack-helper";
// Where clamscan looks for its databases when no --database names one.
inline constexpr const char* kDefaultDatabase = "/var/lib/clamav";
// The address space clamscan may use in its fence. A database of the
// official one's size takes 1.1 GB once loaded, and a file being scanned
// is mapped whole (up to 2 GB, --max-filesize) beside what ClamAV unpacks
// of an archive: a ZIP with a 1 GB member already needs 2.1 GB, a 2 GB
// member in a stored ZIP by the same count about 5.2 GB. 8 GiB leaves room
// for that and a growing database, and stops only a scanner that runs away.
inline constexpr std::uint64_t kScannerMemory = 8ull << 30;
// What one file clamscan writes in its temporary folder may hold at most
// (it unpacks archives there; --max-scansize counts 4095M at most).
inline constexpr std::uint64_t kScannerFileBytes = 4ull << 30;
// Processor seconds: only stops a spinning scanner; VELMOR's TIMELIMIT
// bounds the scan as a whole.
inline constexpr std::uint64_t kScannerSeconds = 3600;

// The databases the clamscan words name (--database=PATH, --database PATH,
// -d PATH, -dPATH), made absolute against cwd; kDefaultDatabase when none.
std::vector<std::string> DatabasePaths(const std::vector<std::string>& words, const std::string& cwd);

// The options clamscan gets around the words of VIRPARA: ClamAV keeps the
// first value of an option, so its private temporary folder and the alerts
// come first (nothing turns them off) and the raised limits last (VIRPARA
// may set others).
std::vector<std::string> ClamscanArgs(const std::string& program, const std::string& tempDir,
                                      const std::vector<std::string>& words);

// The words that run scannerArgs (ClamscanArgs) in the helper's fence,
// writing only in tempDir and reading each of readable besides the system.
std::vector<std::string> FencedScannerArgs(const std::string& helper, const std::string& tempDir,
                                           const std::vector<std::string>& readable,
                                           const std::vector<std::string>& scannerArgs);

struct Finding {
  std::string name;  // the file within the directory
  std::string signature;
};

// A line of clamscan's output that reports a finding ("PATH: SIG FOUND").
bool ParseFoundLine(std::string_view line, std::string* path, std::string* signature);

// The helper's status when the fence could not be set up or the scanner
// not started in it.
inline constexpr int kFenceFailed = 125;

// Runs args (the helper with the scanner's words, FencedScannerArgs) in
// environment, writes input to its standard input and copies its output
// to ours, keeping the findings among its lines. The scanner's exit
// status, or -1 when it could not be started or ended by a signal; error
// says why then, for a status above 1 with the first error line the
// scanner wrote, and for kFenceFailed with the helper's reason. name is
// the scanner's in the messages.
int RunClamscan(const std::string& name, const std::vector<std::string>& args,
                const std::vector<std::string>& environment, const std::string& input, std::vector<Finding>* findings,
                std::string* error);

// --- Words -------------------------------------------------------------------

enum class Route { Auto, Clamd, Clamscan };

struct Words {
  bool check = false;
  bool help = false;
  bool version = false;
  Route route = Route::Auto;
  bool verbose = false;
  bool fdpass = false;
  bool stream = false;
  bool infected = false;
  bool noSummary = false;
  bool quiet = false;
  std::string scanner;  // --scanner=PROGRAM; clamscan when empty
  std::string configFile = kDefaultClamdConf;
  bool configGiven = false;
  int timeoutSeconds = 300;
  std::vector<std::string> clamscanWords;  // everything for clamscan, in order
  std::vector<std::string> foreign;        // words the clamd route does not take
  std::string target;
  // --unpack-words=TEXT, with --check: the words of each unpack adapter in
  // use, whose limits the daemon's must allow.
  std::vector<std::string> unpackWords;
};

// Parses the command line (without argv[0]). False with a reason on wrong use.
bool ParseWords(const std::vector<std::string>& args, Words* words, std::string* error);
std::string Usage();

// --- The daemon's own configuration file -------------------------------------

// The configuration file named on a clamd command line (-c FILE,
// --config-file=FILE, ...), the default when none is.
std::string ConfigOfCommandLine(const std::vector<std::string>& argv);

// The configuration file of the running clamd that listens at endpoint,
// found through /proc; empty when there is none this process can see.
std::string RunningDaemonConfig(const Endpoint& endpoint, long* pid);

// What the daemon's configuration lacks for VELMOR, one line each: the
// alerts on, no limit below what the adapters let into TESTDIR.
std::vector<std::string> ClamdSettingProblems(const ClamdConf& conf, const UnpackLimits& limits);

// The standard anti-virus test file, 68 bytes.
std::string AntivirusTestFile();

// --- The program ---------------------------------------------------------------

// The scanner's private folders in TMPDIR are named this and six
// characters.
inline constexpr const char* kTempFolderPrefix = "velmor-scan.";
// A folder left for longer than this (seconds) by a scan no longer running
// is removed by the next scan; a younger one may be one just made.
inline constexpr time_t kLeftFolderAge = 60;
// Removes from tmp the private folders of this user's scans that are over
// (no scan holds their lock), left by a scan that was killed.
void RemoveLeftScanFolders(const std::string& tmp, time_t now);

int RunCheck(const Words& words);
int RunScan(const Words& words);

}  // namespace velmor::scan
