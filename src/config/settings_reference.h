// The settings reference pages, printed from the rows of SettingKeys():
// docs/settings.md and the keys of velmor(1)'s CONFIGURATION section.
#pragma once

#include <string>

namespace velmor {

// The whole of docs/settings.md.
std::string SettingsReferenceMarkdown();

// The man page lines between the markers in docs/velmor.1.
std::string SettingsReferenceMan();

}  // namespace velmor
