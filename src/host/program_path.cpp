/*
 * Probes the plain path and then each ending through the Host, returning the first regular
 * executable. A candidate that exists but cannot run still sets *seen, which separates "present
 * but unusable" from "absent".
 */
#include "host/program_path.h"

namespace velmor {

namespace {

bool Runnable(Host& host, const std::string& path, bool* seen) {
  const PathInfo info = host.Examine(path);
  if (!info.exists || info.directory) return false;
  if (seen != nullptr) *seen = true;
  return info.regular && info.executable;
}

}  // namespace

std::string RunnableProgram(Host& host, const std::string& path, bool* seen) {
  if (seen != nullptr) *seen = false;
  if (Runnable(host, path, seen)) return path;
  for (const char* ending : kProgramEndings) {
    if (Runnable(host, path + ending, seen)) return path + ending;
  }
  return std::string();
}

}  // namespace velmor
