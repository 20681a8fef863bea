// The frame of one run: settings, the command line, the upload's identity,
// then the check sequence.
#pragma once

#include <string>
#include <vector>

#include "run/run.h"

namespace velmor {

// Builds UploadPath, UploadExt, UploadName, CommentCommand and the two
// report paths from the arguments (at least three) and the settings.
UploadIdentity BuildUploadIdentity(const std::vector<std::string>& args, const Settings& settings);

// The command line that adds the banner comment to the upload at UPLOADPATH.
std::string ComposeCommentCommand(const Settings& settings, const std::string& uploadPath);

// The whole run for ARGS (the arguments after the program name); returns the
// exit status.
int RunFrame(Host& host, const std::vector<std::string>& args, const PathStyle& style = PathStyle::Posix());

// The body of a run that got past the command line; returns the exit status.
int RunCheckSequence(Run& run);

}  // namespace velmor
