// Word splitting and quoting shared by velmor (argument texts of settings,
// command lines it composes) and velmor-cmd (the command texts it runs).
#pragma once

#include <string>
#include <vector>

namespace velmor {

struct Word {
  std::string text;               // with the quotes removed
  bool quoted = false;            // some part of it stood in double quotes
  bool startsUnquoted = false;    // its first character stood outside quotes
  size_t unquotedLength = 0;      // how many leading bytes of text stood outside
                                  // quotes (all of them when !quoted)
  size_t unquotedTailLength = 0;  // how many trailing bytes of text stood
                                  // outside quotes (all of them when !quoted)
};

// Blanks (space, tab) separate words. A double quote starts a quoted run that
// ends at the next lone double quote; inside it "" is one literal quote. An
// unterminated quote runs to the end of the text.
std::vector<Word> SplitWords(const std::string& text);

// The texts of SplitWords alone.
std::vector<std::string> SplitWordTexts(const std::string& text);

// One word for the command interpreter: "value" with every " doubled.
std::string QuoteWord(const std::string& value);

// VALUE unchanged when it already reads as that one word (no blank, no
// quote, no leading redirection), otherwise QuoteWord(VALUE): a directory
// without blanks keeps the command text it always had.
std::string QuoteWordIfNeeded(const std::string& value);

}  // namespace velmor
