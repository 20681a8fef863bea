/*
 * Cuts command text into words and quotes values so that SplitWords reads them back as one word.
 * Quotes may start and stop inside a word, and Word records how much text at either end stood
 * outside them.
 */
#include "host/words.h"

namespace velmor {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<Word> SplitWords(const std::string& text) {
  std::vector<Word> words;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i >= n) break;
    Word word;
    word.startsUnquoted = text[i] != '"';
    bool inQuotes = false;
    while (i < n && (inQuotes || !IsBlank(text[i]))) {
      const char c = text[i];
      if (c == '"') {
        if (inQuotes && i + 1 < n && text[i + 1] == '"') {
          word.text += '"';
          i += 2;
          continue;
        }
        // Only the first quote fixes unquotedLength, while each opening or closing quote restarts
        // the tail count. The input a"b c"d gives the text "ab cd" with both lengths 1.
        if (!word.quoted) word.unquotedLength = word.text.size();
        inQuotes = !inQuotes;
        word.unquotedTailLength = 0;
        word.quoted = true;
        ++i;
        continue;
      }
      word.text += c;
      if (!inQuotes) ++word.unquotedTailLength;
      ++i;
    }
    if (!word.quoted) word.unquotedLength = word.text.size();
    // A bare pair of quotes arrives here as an empty word and is kept.
    words.push_back(std::move(word));
  }
  return words;
}

std::vector<std::string> SplitWordTexts(const std::string& text) {
  std::vector<std::string> out;
  for (Word& w : SplitWords(text)) out.push_back(std::move(w.text));
  return out;
}

std::string QuoteWord(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string QuoteWordIfNeeded(const std::string& value) {
  // An empty value needs quotes, or it would vanish when split.
  const bool plain =
      !value.empty() && value.find_first_of(" \t\"") == std::string::npos && value[0] != '<' && value[0] != '>';
  return plain ? value : QuoteWord(value);
}

}  // namespace velmor
