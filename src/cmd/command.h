// One command text of velmor-cmd parsed into its parts: the verb, the other words, and the redirections.
#pragma once

#include <string>
#include <vector>

#include "host/words.h"

namespace velmor::cmd {

struct Redirection {
  enum class Kind { Input, Output, Append };  // <  >  >>
  Kind kind = Kind::Input;
  std::string path;
};

struct Command {
  bool hasVerb = false;
  Word verb;                              // the first word that is no redirection
  std::vector<Word> operands;             // the words after it, in order
  std::vector<Redirection> redirections;  // in the order written
};

// Splits TEXT into words (host/words.h) and takes the redirections out: a word
// whose first character stands outside quotes and is '<' or '>' starts one
// ("<", ">" or ">>" when both '>' stand outside quotes). The file follows in
// the same word (<banner.txt, >"out file") or is the next word. A quoted '<'
// or '>' is an ordinary character. False with a one-line *ERROR when a
// redirection has no file or is followed by another operator (<<x, ><x).
bool ParseCommand(const std::string& text, Command* command, std::string* error);

enum class Builtin { None, Attrib, Copy, Del };

// The built-in that VERB names: an unquoted ATTRIB, COPY or DEL, without
// regard to case. A quoted verb always names a program.
Builtin FindBuiltin(const Word& verb);

// The built-in's name in upper case, for messages.
const char* BuiltinName(Builtin builtin);

// True when WORD is the switch NAME (given in lower case): unquoted and equal
// to it without regard to case. A quoted word is always an operand.
bool IsSwitch(const Word& word, const char* name);

// True when WORD names a set of files: the last part of its path stood
// outside quotes and holds '*' or '?'. Wildcards in the directory part, and
// in a quoted last part, are ordinary characters.
bool IsWildcardSet(const Word& word);

}  // namespace velmor::cmd
