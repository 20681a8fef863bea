#include "run/frame.h"

#include "checks/checks.h"
#include "run/words.h"

namespace velmor {

namespace {

std::string UpperCased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::string ComposeCommentCommand(const Settings& settings, const std::string& uploadPath) {
  // The upload path is one quoted word, so none of its characters can end
  // the command, start another or redirect; "./" keeps a leading '-' from
  // reading as an option of the ZIP program.
  return settings.ARCHIVERPATH + settings.ZIPPRG + " " + QuoteWord(SafeArgumentPath(uploadPath)) + " " +
         settings.ZIPCOMM + " " + settings.BANNER;
}

UploadIdentity BuildUploadIdentity(const std::vector<std::string>& args, const Settings& settings) {
  UploadIdentity id;
  for (const std::string& a : args) id.UploadPath += a;
  id.UploadExt = UpperCased(args.at(2));
  id.UploadName = UpperCased(args.at(1)) + id.UploadExt;
  id.CommentCommand = ComposeCommentCommand(settings, id.UploadPath);
  id.BadReportPath = settings.MISCPATH + "FILE_BAD.BBS";
  id.OkReportPath = settings.MISCPATH + "FILE_OK.BBS";
  return id;
}

int RunFrame(Host& host, const std::vector<std::string>& args, const PathStyle& style) {
  Run run(host, style);
  const int status = LoadSettings(host, style, &run.settings, &run.groups);
  if (status != 0) {
    host.Flush();
    return status;
  }
  if (args.size() < 3) {
    host.Print("filename missing...\n");
    host.Flush();
    return -1;
  }
  host.Print("cfg file read successfully\n");
  run.upload = BuildUploadIdentity(args, run.settings);
  host.Flush();
  const int result = RunCheckSequence(run);
  host.Flush();
  return result;
}

}  // namespace velmor
