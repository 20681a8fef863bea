/*
 * Turns the rows of SettingKeys() into two texts: a Markdown page and a run of man page lines.
 * Both printers walk the same rows in table order, so the two agree on keys, defaults and checks;
 * only the Markdown one shows the examples. The Markdown form of a default is the common one, and
 * the man printer passes it through Roff, which turns its backquotes into bold. Nothing is written
 * to a file here: each printer returns its whole text.
 */
#include "config/settings_reference.h"

#include <cctype>
#include <string_view>

#include "config/settings.h"

namespace velmor {
namespace {

// A null field of a row counts as empty text, since building a string_view from a null pointer is
// undefined.
std::string_view Text(const char* text) { return text == nullptr ? std::string_view() : std::string_view(text); }

// A default as the pages show it: empty, or the value in backquotes, with a
// trailing blank said in words (a code span would hide it).
std::string DefaultMarkdown(std::string_view value) {
  if (value.empty()) return "empty";
  size_t end = value.size();
  while (end > 0 && value[end - 1] == ' ') --end;
  std::string out = "`" + std::string(value.substr(0, end)) + "`";
  // The blanks cut off are counted by the difference: "-x " has size 3 and end 2, which gives
  // "`-x` and one trailing blank".
  if (end < value.size()) out += value.size() - end == 1 ? " and one trailing blank" : " and trailing blanks";
  return out;
}

// The link target of a key's section: heading ids are lower case, so ZIPCOMM is reached as
// #zipcomm.
std::string Anchor(std::string_view key) {
  std::string out;
  // The cast keeps a negative char out of tolower, which is undefined for it.
  for (char c : key) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Man page text: backslashes and hyphens escaped, backquoted spans bold.
std::string Roff(std::string_view text) {
  std::string out;
  bool bold = false;
  for (char c : text) {
    if (c == '`') {
      out += bold ? "\\fR" : "\\fB";
      // Each backquote flips the state, so "`a-b` c" becomes "\fBa\-b\fR c".
      bold = !bold;
    } else if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // An unpaired backquote would otherwise leave the text that follows in bold.
  if (bold) out += "\\fR";
  // A line may not start with a control character.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

std::string SettingsReferenceMarkdown() {
  std::string out =
      "<!-- Printed from the settings table, SettingKeys() in src/config/settings.cpp: edit the table, never this\n"
      "     page, and print it again with: cmake --build build --target settings-docs -->\n"
      "# Settings of `VELMOR.CFG`\n"
      "\n"
      "Every key of `VELMOR.CFG`, in the order velmor(1) lists them: what it means, its default, what\n"
      "`velmor --check` says of it, and an example for a Debian host with the package installed (the\n"
      "values of [examples/VELMOR.CFG](examples/VELMOR.CFG)). How the file is written (comments, one\n"
      "`KEY value` a line, the extension groups) is in velmor(1), section CONFIGURATION\n"
      "([velmor.1](velmor.1)); how to set it up step by step is in the [sysop's guide](guide.md).\n"
      "\n"
      "For every key, `velmor --check` also warns about a key given twice (the last value counts), a\n"
      "key without a value, and a key word it does not know (with the nearest known key); the trial\n"
      "that runs the programs is described in the guide, [Checking the "
      "configuration](guide.md#checking-the-configuration-velmor---check).\n"
      "The defaults of the paths name nothing on a POSIX host: a real installation sets every path.\n"
      "\n"
      "| Key | Default | Example |\n"
      "|---|---|---|\n";
  for (const SettingKey& k : SettingKeys()) {
    const std::string_view example = Text(k.example);
    out += "| [`" + std::string(k.key) + "`](#" + Anchor(k.key) + ") | " + DefaultMarkdown(Text(k.defaultValue)) +
           " | " + (example.empty() ? std::string("(leave it out)") : "`" + std::string(example) + "`") + " |\n";
  }
  // A second pass, because the table of links must be complete before the first section starts.
  for (const SettingKey& k : SettingKeys()) {
    out += "\n## " + std::string(k.key) + "\n\n";
    out += std::string(Text(k.description)) + "\n\n";
    out += "- Default: " + DefaultMarkdown(Text(k.defaultValue)) + ".\n";
    out += "- `velmor --check`: " + std::string(Text(k.checked)) + "\n";
    const std::string_view example = Text(k.example);
    if (example.empty()) {
      out += "- Example: none; leave the key out.\n";
    } else {
      out += "- Example: `" + std::string(k.key) + " " + std::string(example) + "`\n";
    }
  }
  return out;
}

std::string SettingsReferenceMan() {
  std::string out;
  for (const SettingKey& k : SettingKeys()) {
    // .TP takes the next line as the tag, so the key must follow at once; it is not escaped.
    out += ".TP\n.B " + std::string(k.key) + "\n";
    out += Roff(Text(k.description)) + "\n";
    // DefaultMarkdown runs first so that Roff sees its backquotes: 1.00 becomes `1.00`, then
    // \fB1.00\fR.
    out += ".br\nDefault: " + Roff(DefaultMarkdown(Text(k.defaultValue))) + ".\n";
    out += ".br\n" + Roff("`velmor --check`: ") + Roff(Text(k.checked)) + "\n";
  }
  return out;
}

}  // namespace velmor
