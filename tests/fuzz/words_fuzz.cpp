// Fuzzes the word splitter that velmor and velmor-cmd share, and how
// velmor-cmd parses a command text. What must hold for any text: a quoted
// value splits back to exactly itself and stays literal (no wildcard, switch
// or redirection), and no word holds a blank that did not stand in quotes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "host/words.h"

namespace velmor {
namespace {

// Each broken rule ends in std::abort, so the fuzzer takes the input for a crash and keeps it.
// Unlike assert, the check also runs in builds with NDEBUG.
void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// Only space and tab part words. A line break or a NUL byte counts as an ordinary character of a
// word, and SplitAtBlanks below holds SplitWords to the same rule.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool HasBlank(const std::string& text, size_t length) {
  // Bounded by the text as well as by length, so a length that is too large never reads past the
  // end.
  for (size_t i = 0; i < length && i < text.size(); ++i) {
    if (IsBlank(text[i])) return true;
  }
  return false;
}

// Plain splitting at runs of blanks: what a text without quotes gives.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  bool inWord = false;
  for (char c : text) {
    if (IsBlank(c)) {
      // inWord is cleared at the first blank of a run, so further blanks push nothing: " a  b"
      // gives "a" and "b", with no empty word between or before them.
      if (inWord) out.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  // The last word has no blank after it to push it.
  if (inWord) out.push_back(word);
  return out;
}

// Checks the fields of each word against one another, then the words against the plain splitter
// where the text has no quotes, and last that quoting the words and splitting again gives the same
// list.
void CheckSplitting(const std::string& text) {
  const std::vector<Word> words = SplitWords(text);
  std::vector<std::string> texts;
  size_t total = 0;
  for (const Word& w : words) {
    texts.push_back(w.text);
    total += w.text.size();
    Require(w.unquotedLength <= w.text.size(), "more unquoted bytes than the word holds");
    Require(w.startsUnquoted == (w.unquotedLength > 0), "startsUnquoted disagrees with unquotedLength");
    Require(!HasBlank(w.text, w.unquotedLength), "a blank outside quotes inside a word");
    // Has to hold before the next check: the start of the tail is an unsigned difference, and a
    // tail longer than the word would wrap it to a huge offset, on which substr throws.
    Require(w.unquotedTailLength <= w.text.size(), "more unquoted trailing bytes than the word holds");
    Require(!HasBlank(w.text.substr(w.text.size() - w.unquotedTailLength), w.unquotedTailLength),
            "a blank outside quotes at the end of a word");
    if (!w.quoted) {
      // Only a pair of quotes can make an empty word, so a word not marked as quoted has at least
      // one byte, and its unquoted part covers all of it from both ends.
      Require(!w.text.empty() && w.unquotedLength == w.text.size(), "an unquoted word that is empty or partly quoted");
      Require(w.unquotedTailLength == w.text.size(), "an unquoted word with a quoted end");
      Require(w.text.find('"') == std::string::npos, "an unquoted word holds a quote");
    }
  }
  // Splitting may drop blanks and quotes but never adds bytes.
  Require(total <= text.size(), "the words hold more bytes than the text");
  Require(SplitWordTexts(text) == texts, "SplitWordTexts differs from SplitWords");
  if (text.find('"') == std::string::npos) {
    Require(texts == SplitAtBlanks(text), "a text without quotes split otherwise than at blanks");
    for (const Word& w : words) Require(!w.quoted, "a quoted word in a text without quotes");
  }

  // The words quoted and joined split back into the same words, all quoted.
  std::string joined;
  // joined is empty only before the first word, provided QuoteWord gives at least its quotes for
  // an empty word. If it gave nothing, the count below would differ.
  for (const std::string& t : texts) joined += (joined.empty() ? "" : " ") + QuoteWord(t);
  const std::vector<Word> again = SplitWords(joined);
  Require(again.size() == texts.size(), "quoted words joined split into another number of words");
  for (size_t i = 0; i < again.size(); ++i) {
    Require(again[i].text == texts[i], "a quoted word came back changed");
    Require(again[i].quoted && again[i].unquotedLength == 0, "a quoted word came back unquoted");
  }
}

// VALUE as velmor writes an upload path into a command line.
void CheckQuotedValue(const std::string& value) {
  const std::string quoted = QuoteWord(value);
  const std::vector<Word> one = SplitWords(quoted);
  // The size is tested first, so one[0] is not read when nothing came back.
  Require(one.size() == 1 && one[0].text == value, "QuoteWord does not split back to its value");
  Require(one[0].quoted && !one[0].startsUnquoted && one[0].unquotedLength == 0, "QuoteWord's word is not quoted");

  // Through velmor-cmd's parser, in the command lines velmor composes.
  for (const std::string& verb : {std::string("copy"), std::string("attrib"), std::string("/bin/prog")}) {
    cmd::Command command;
    std::string error;
    Require(cmd::ParseCommand(verb + " " + quoted + " /bbs/bad -r", &command, &error), "a quoted value broke parsing");
    Require(command.hasVerb && command.verb.text == verb, "the verb changed");
    Require(command.redirections.empty(), "a quoted value made a redirection");
    // The three operands are the value, /bbs/bad and -r. A value that broke out of its quotes
    // would change this count or the first operand.
    Require(command.operands.size() == 3 && command.operands[0].text == value, "the quoted value is not one operand");
    const Word& operand = command.operands[0];
    Require(!cmd::IsWildcardSet(operand), "a quoted value names a set of files");
    // The fuzzed value may be exactly "-r" or "/n". Since it stands in quotes it must still be
    // read as a file name.
    for (const char* sw : {"-r", "+r", "-s", "-h", "/n", "/p"}) {
      Require(!cmd::IsSwitch(operand, sw), "a quoted value reads as a switch");
    }
    Require(cmd::IsSwitch(command.operands[2], "-r"), "the switch after the value was lost");
  }
}

// Takes the raw text as a whole command line, so a refusal is a valid outcome here, as long as it
// comes with a message.
void CheckParsing(const std::string& text) {
  cmd::Command command;
  std::string error;
  if (!cmd::ParseCommand(text, &command, &error)) {
    Require(!error.empty(), "a refused command without a message");
    return;
  }
  for (const cmd::Redirection& r : command.redirections) Require(!r.path.empty(), "a redirection without a file");
  Require(command.hasVerb || command.operands.empty(), "operands without a verb");
  // Quoting the verb asks for a program of that name, so "DEL" in quotes must not find the
  // built-in.
  if (command.hasVerb && command.verb.quoted) {
    Require(cmd::FindBuiltin(command.verb) == cmd::Builtin::None, "a quoted verb names a built-in");
  }
}

}  // namespace
}  // namespace velmor

// The string is built from pointer and length, so NUL bytes inside the input stay part of the
// text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  velmor::CheckSplitting(text);
  velmor::CheckQuotedValue(text);
  velmor::CheckParsing(text);
  return 0;
}
