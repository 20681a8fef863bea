// Unpacking an archive upload into the test directory.
#include "checks/checks.h"
#include "host/format.h"
#include "report/activity_log.h"

namespace velmor {

namespace {

struct Unpacker {
  const char* extension;
  std::string Settings::*arguments;
  std::string Settings::*program;
};

// Tried in this order against UploadExt.
const Unpacker kUnpackers[] = {
    {".ARJ", &Settings::UNARJPARA, &Settings::UNARJPRG}, {".ZIP", &Settings::UNZIPPARA, &Settings::UNZIPPRG},
    {".LZH", &Settings::UNLZHPARA, &Settings::UNLZHPRG}, {".ZOO", &Settings::UNZOOPARA, &Settings::UNZOOPRG},
    {".ARC", &Settings::UNARCPARA, &Settings::UNARCPRG},
};

}  // namespace

std::string SafeArgumentPath(const std::string& path) {
  if (!path.empty() && path[0] == '-') return "./" + path;
  return path;
}

int UnpackArchive(Run& run, const std::string& uploadPath) {
  run.unpackerPath = run.settings.ARCHIVERPATH;
  const Unpacker* unpacker = nullptr;
  for (const Unpacker& u : kUnpackers) {
    if (run.upload.UploadExt == u.extension) {
      unpacker = &u;
      break;
    }
  }
  if (unpacker == nullptr) return 1;

  const std::string& arguments = run.settings.*unpacker->arguments;
  const std::string upload = SafeArgumentPath(uploadPath);
  const ProgramArgs args = {
      {" ", ProgramArg::Kind::Word},
      {arguments, ProgramArg::Kind::Setting},
      {upload, ProgramArg::Kind::Word},
  };
  run.unpackerPath += run.settings.*unpacker->program;
  run.host.ChangeDirectory(run.settings.TESTDIR);
  WriteLogLine(run, ":",
               Format("Spawning UNPACK %s %s %s", run.unpackerPath.c_str(), arguments.c_str(), upload.c_str()));
  const int exitCode = run.host.RunProgram(run.unpackerPath, args);
  WriteLogLine(run, ":", Format("Return from UNPACK, ExitLevel (%03d)", exitCode));
  if (exitCode != 0) return 1;
  if (ScanArchiveDates(run) == 1) {
    run.results.DateResult = 0;
    return 0;
  }
  run.results.DateResult = 1;
  return 999;
}

}  // namespace velmor
