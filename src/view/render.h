// Rendering of a verdict display file (code page 437 with AVATAR codes) for
// people: as UTF-8 with ANSI colours for a terminal, or as an HTML page.
// Everything here is pure: bytes in, text out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::view {

// The attribute in force before a file sets one: light grey on black.
inline constexpr std::uint8_t kDefaultAttribute = 0x07;

// The width of the caller's screen, in columns.
inline constexpr int kScreenColumns = 80;

enum class ItemKind {
  kGlyph,       // one character cell
  kBbsCode,     // the two bytes 0x06 0x06 that the BBS expands
  kControl,     // a byte with no meaning here, shown as a control picture
  kClearToEol,  // AVATAR clear to the end of the line
  kLineEnd,     // line feed
};

// One thing the caller's screen shows, in the attribute in force at that point.
struct DisplayItem {
  ItemKind kind = ItemKind::kGlyph;
  std::uint8_t attribute = kDefaultAttribute;
  std::string text;       // UTF-8; empty for kClearToEol and kLineEnd
  std::uint8_t byte = 0;  // kControl: the byte itself
  int columns = 0;        // screen cells that TEXT takes
};

// The UTF-8 text of a code page 437 byte seen as a printable character.
std::string Cp437Glyph(std::uint8_t byte);

// The visible stand-in for a byte that is not shown as a character: a control
// picture (U+2400 to U+241F, U+2421 for 0x7F).
std::string ControlPicture(std::uint8_t byte);

// Splits display file bytes into the items a screen shows. An unknown control
// byte is one kControl item; so is the lead byte of a broken or cut-off
// AVATAR sequence, and decoding goes on with the byte after that lead.
std::vector<DisplayItem> DecodeDisplayFile(std::string_view bytes);

// The ANSI SGR parameters for an attribute, in the 16 basic colours: the
// foreground as 30-37 or 90-97 (bright), the background as 40-47.
std::string SgrParameters(std::uint8_t attribute);

// The file as UTF-8 for an ANSI terminal; ends with an SGR reset.
std::string RenderTerminal(std::string_view bytes);

// The file as a standalone HTML page titled TITLE.
std::string RenderHtml(std::string_view bytes, std::string_view title);

// TEXT with &, <, > and " written as HTML character references.
std::string HtmlEscape(std::string_view text);

}  // namespace velmor::view
