// zip-comment: VELMOR's ZIP comment program (ZIPPRG). It sets the sysop's
// banner as the comment of an accepted ZIP upload as Info-ZIP's "zip -z"
// does (itself where the result is certain to be zip's, comment_in_place.h;
// else with zip) and gives the file its modification time back:
//
//   zip-comment ZIPFILE [-z] [BANNERFILE]   (the banner on standard input
//                                            when no file is named)
//   zip-comment --check | --help | --version
//
// VELMOR runs it through its command line ARCHIVERPATH+ZIPPRG "UPLOAD"
// ZIPCOMM BANNER, so with ZIPCOMM -z and BANNER </path/banner.txt the banner
// arrives on standard input. The ZIP file is opened once, never through a
// link, and replaced only while its name still names that file (held_zip.h).
// With VELMOR_UPLOAD_IDENTITY set (VELMOR sets it for the comment), the file
// opened must be the one VELMOR checked.
// Exit status: zip's (128+N when a signal ended it), 2 for wrong use (and
// --help; a ZIP file that is missing, a link or no regular file; a
// VELMOR_UPLOAD_IDENTITY that is no identity), 1 when the banner or the ZIP
// file could not be read or written, or the ZIP file is not the one VELMOR
// checked or changed while it was commented (it is then left as it is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::comment {

inline constexpr const char* kName = "zip-comment";
// The most banner bytes read (up to its end or a NUL byte). zip stores at
// most 65535 bytes of comment; the bound is well above that, so that every
// banner zip can store is taken, and only keeps a wrong BANNER (a large file,
// a device) from filling memory.
inline constexpr std::size_t kBannerMost = 1024 * 1024;
// Where zip is looked for when PATH is unset: the shell's own default
// without its "." (an upload's files may lie in the working directory).
inline constexpr const char* kDefaultPath = "/usr/local/bin:/usr/local/sbin:/usr/bin:/usr/sbin:/bin:/sbin";

// --- Words ---------------------------------------------------------------------

struct Words {
  bool help = false;
  bool version = false;
  bool check = false;
  std::string zipFile;  // "./" put in front of a leading "-"
  std::string banner;   // empty: standard input
};

// Parses the command line (without argv[0]). False with the message of a
// wrong use (status 2).
bool ParseWords(const std::vector<std::string>& args, const std::string& name, Words* words, std::string* error);
std::string Usage(const std::string& name);

// --- The banner ------------------------------------------------------------------

// The banner as zip is to read it: up to a NUL byte, CRs dropped (a banner
// written with CR LF ends at its "." line too and stores no stray CRs). zip
// takes the comment "x" and "x<LF>" alike, so a text that does not end with
// a line end gets one; an empty banner stays empty.
std::string ZipInput(std::string_view raw);

enum class BannerRead { Ok, TooLong, Failed };

// Reads fd up to its end or its first NUL byte (not kept), at most most
// bytes; TooLong when there are more, Failed with errno in *error.
BannerRead ReadBanner(int fd, std::size_t most, std::string* raw, int* error);

// --- Running zip -------------------------------------------------------------------

// The first executable regular file NAME in the folders of path (an empty
// entry is the working directory); empty when there is none.
std::string FindProgram(std::string_view name, std::string_view path);

// zip reads upload bytes, so it runs in the fence of VELMOR's unpack helper
// (velmor-unpack-helper confine): no socket, no write outside the private
// folder that holds its copy, nothing read but the system's files, zip and
// that folder.
inline constexpr const char* kHelperName = "velmor-unpack-helper";

// The words that run ZIP as "zip -q -z ZIPFILE" inside the helper's fence,
// writing only in FOLDER (which holds ZIPFILE), no file larger than
// MAXBYTES; NAME is what the helper's messages are signed with.
std::vector<std::string> FencedZipWords(const std::string& helper, const std::string& name, const std::string& zip,
                                        const std::string& folder, const std::string& zipFile, std::uint64_t maxBytes);

// Runs WORDS (FencedZipWords) with input on zip's standard input through a
// pipe and an environment without ZIP and ZIPOPT, and waits for it. Its
// exit status, 128+N when signal N ended it (125 when the fence could not
// be set up); 126 or 127 with a reason when it could not be started.
// pipeSignalDefault: SIGPIPE is set back to its default in zip (this
// process ignores it to see EPIPE instead).
int RunZip(const std::vector<std::string>& words, const std::string& input, bool pipeSignalDefault, std::string* error);

// The environment without the variables that slip options into zip.
std::vector<std::string> ZipEnvironment(char** environment);

// --- The program -------------------------------------------------------------------

int RunCheck(const std::string& name);
int RunComment(const Words& words, const std::string& name, bool pipeSignalDefault);

}  // namespace velmor::comment
