/*
 * Turns one command text into a verb, operands and redirections, and answers questions about
 * single words. Quoting decides many cases: ParseCommand takes an operator only outside quotes,
 * and the lookups for built-ins and switches refuse a quoted word. The parser does not judge the
 * verb or the operands; callers do that afterwards with FindBuiltin, IsSwitch and IsWildcardSet.
 */
#include "cmd/command.h"

#include "host/wildcard.h"

namespace velmor::cmd {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// LOWER must already be in lower case. Its end is tested inside the loop so that a longer TEXT
// cannot read past it, and once more after the loop so that "de" does not match "del".
bool EqualsLower(const std::string& text, const char* lower) {
  size_t i = 0;
  for (; i < text.size(); ++i) {
    if (lower[i] == '\0' || LowerAscii(text[i]) != lower[i]) return false;
  }
  return lower[i] == '\0';
}

// The length of the redirection operator WORD starts with outside quotes; 0
// when it starts with none.
size_t OperatorLength(const Word& word) {
  if (word.unquotedLength == 0) return 0;
  const std::string& t = word.text;
  if (t[0] == '<') return 1;
  if (t[0] != '>') return 0;
  return word.unquotedLength >= 2 && t[1] == '>' ? 2 : 1;
}

Redirection::Kind KindOf(const std::string& op) {
  if (op == "<") return Redirection::Kind::Input;
  return op == ">" ? Redirection::Kind::Output : Redirection::Kind::Append;
}

}  // namespace

bool ParseCommand(const std::string& text, Command* command, std::string* error) {
  *command = Command();
  const std::vector<Word> words = SplitWords(text);
  for (size_t i = 0; i < words.size(); ++i) {
    const Word& word = words[i];
    const size_t opLength = OperatorLength(word);
    if (opLength == 0) {
      if (command->hasVerb) {
        command->operands.push_back(word);
      } else {
        command->verb = word;
        command->hasVerb = true;
      }
      continue;
    }
    const std::string op = word.text.substr(0, opLength);
    Redirection redirection{KindOf(op), word.text.substr(opLength)};
    // Only an unquoted character counts as a second operator: <<x fails, while >"<x" names a file
    // <x.
    if (word.unquotedLength > opLength) {
      const char next = word.text[opLength];
      if (next == '<' || next == '>') {
        *error = "malformed redirection: " + op + " followed by " + next;
        return false;
      }
    }
    // The quoted test keeps >"" from taking the next word as its file; it fails below for its
    // empty path.
    if (redirection.path.empty() && !word.quoted) {
      // The operator stands alone: the file is the next word.
      if (i + 1 >= words.size() || OperatorLength(words[i + 1]) != 0) {
        *error = "redirection " + op + " lacks a file name";
        return false;
      }
      redirection.path = words[++i].text;
    }
    if (redirection.path.empty()) {
      *error = "redirection " + op + " lacks a file name";
      return false;
    }
    command->redirections.push_back(std::move(redirection));
  }
  return true;
}

Builtin FindBuiltin(const Word& verb) {
  if (verb.quoted) return Builtin::None;
  if (EqualsLower(verb.text, "attrib")) return Builtin::Attrib;
  if (EqualsLower(verb.text, "copy")) return Builtin::Copy;
  if (EqualsLower(verb.text, "del")) return Builtin::Del;
  return Builtin::None;
}

const char* BuiltinName(Builtin builtin) {
  switch (builtin) {
    case Builtin::Attrib:
      return "ATTRIB";
    case Builtin::Copy:
      return "COPY";
    case Builtin::Del:
      return "DEL";
    case Builtin::None:
      break;
  }
  return "";
}

bool IsSwitch(const Word& word, const char* name) { return !word.quoted && EqualsLower(word.text, name); }

bool IsWildcardSet(const Word& word) {
  // Only a last part that stood wholly outside quotes holds wildcards, so a
  // quoted directory with blanks still takes one: "/srv/test dir"/*.*
  const std::string last = SplitPattern(word.text, '/').last;
  // In "a*"b the last part has 3 characters but only 1 unquoted at its end, so it is an ordinary
  // name.
  return last.size() <= word.unquotedTailLength && HasWildcard(last);
}

}  // namespace velmor::cmd
