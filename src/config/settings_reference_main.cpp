// settings-reference markdown | man: prints docs/settings.md, or the keys of
// velmor(1), from the settings table. scripts/settings-docs writes them into
// docs/ and checks that the committed pages agree.
#include <cstdio>
#include <string>
#include <string_view>

#include "config/settings_reference.h"

int main(int argc, char** argv) {
  const std::string_view kind = argc == 2 ? argv[1] : "";
  std::string page;
  if (kind == "markdown") {
    page = velmor::SettingsReferenceMarkdown();
  } else if (kind == "man") {
    page = velmor::SettingsReferenceMan();
  } else {
    std::fputs("usage: settings-reference markdown | man\n", stderr);
    return 2;
  }
  return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
