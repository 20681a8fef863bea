// The verdict file's fixed texts, spelled line by line as the verdict file
// format defines them. Every attribute code is a named piece, so no hexadecimal
// escape ever stands right before a letter: "\x8fecker" would be one byte.
#include "report/verdict_template.h"

#include <initializer_list>
#include <string_view>

namespace velmor {

std::string AttrCode(unsigned char attribute) { return std::string("\x16\x01\x10", 3) + static_cast<char>(attribute); }

namespace {

// The pieces of the template's byte strings. Each attribute code is a literal
// of its own, so no escape can swallow the letter after it.
constexpr std::string_view A83 = "\x16\x01\x10\x83";  // frame, first letters
constexpr std::string_view A8B = "\x16\x01\x10\x8b";  // second letters, entries
constexpr std::string_view A8F = "\x16\x01\x10\x8f";  // other letters, text
constexpr std::string_view A8E = "\x16\x01\x10\x8e";  // template line 0
constexpr std::string_view A87 = "\x16\x01\x10\x87";  // after the box
constexpr std::string_view CLR = kClearToEol;
constexpr std::string_view TL = "\xc9";          // top left corner
constexpr std::string_view TR = "\xbb";          // top right corner
constexpr std::string_view BL = "\xc8";          // bottom left corner
constexpr std::string_view BR = "\xbc";          // bottom right corner
constexpr std::string_view V = "\xba";           // double vertical line
constexpr std::string_view LT = "\xcc";          // left tee
constexpr std::string_view RT = "\xb9";          // right tee
constexpr std::string_view REP11 = "\x19 \x0b";  // AVATAR repeat: 11 blanks
constexpr char kDoubleLine = '\xcd';
constexpr char kSingleLine = '\xc4';

// The pieces joined in order.
std::string Cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view p : pieces) out += p;
  return out;
}

// N blanks, N double lines.
std::string Blanks(size_t n) { return std::string(n, ' '); }
std::string Hs(size_t n) { return std::string(n, kDoubleLine); }

ReportTemplate BuildTemplate() {
  const std::string emptyLine = Cat({V, Blanks(76), V, A83, CLR});
  const std::string separator = Cat({LT, Hs(76), RT, A83, CLR});
  const std::string byteCount = Cat({A83, "b", A8B, "y", A8F, "te(s) ", A83, Blanks(10), V, A83, CLR});
  ReportTemplate t;
  // clang-format off
  t[0] = Cat({A8E, A8E, CLR});
  t[1] = Cat({A83, TL, Hs(76), TR, A83, CLR});
  t[2] = Cat({V, Blanks(15), "V", A8B, "E", A8F, "LMOR ",
              A83, "v", A8B, "1", A8F, ".00  ", A83, "U", A8B, "p", A8F, "load- ", A83, "a", A8B, "n", A8F, "d ",
              A83, "V", A8B, "i", A8F, "rii ", A83, "C", A8B, "h", A8F, "ecker ", A83,
              Blanks(21), V, A83, CLR});
  t[3] = emptyLine;
  t[4] = Cat({V, Blanks(15), "O", A8B, "S", A8F, "/2 ", A83, "v", A8B, "e", A8F, "rsion",
              Blanks(3), AttributionText(), A83, Blanks(15), V, A83, CLR});
  t[5] = separator;
  t[6] = emptyLine;
  t[7] = Cat({V, Blanks(11), "u", A8B, "p", A8F, "loaded ", A83, "f", A8B, "i", A8F, "le  : "});
  t[8] = Cat({Blanks(3), A83, "f", A8B, "i", A8F, "le ", A83, "d", A8B, "a", A8F, "te : "});
  t[9] = Cat({" ", A83, Blanks(12), V, A83, CLR});
  t[10] = emptyLine;
  t[11] = Cat({V, Blanks(10), "f", A8B, "i", A8F, "le ", A83, "t", A8B, "y", A8F, "pe : ",
               A83, "[", A8F, " ", A83, "] ", A83, "g", A8B, "r", A8F, "aphics  ",
               A83, "[ ", A8F, "] ", A83, "A", A8B, "N", A8F, "SI", REP11,
               A83, "[", A8F, " ", A8F, "] ", A83, "s", A8B, "o", A8F, "und",
               Blanks(12), A83, V, A83, CLR});
  t[12] = Cat({V, Blanks(22), "[", A8F, " ", A83, "] ", A83, "a", A8B, "r", A8F, "chive",
               Blanks(3), A83, "[ ", A8F, "] ", A83, "E", A8B, "X", A8F, "E/",
               A83, "C", A8B, "O", A8F, "M/", A83, "S", A8B, "F", A8F, "X ", A83,
               Blanks(3), "[ ", A8F, "] ", A83, "u", A8B, "n", A8F, "known",
               Blanks(10), A83, V, A83, CLR});
  t[13] = emptyLine;
  t[14] = separator;
  t[15] = Cat({V, Blanks(10), "N", A8B, "e", A8F, "west ", A83, "f", A8F, "ile : "});
  t[16] = byteCount;
  t[17] = Cat({V, Blanks(10), "O", A8B, "l", A8F, "dest ", A83, "f", A8F, "ile : "});
  t[18] = byteCount;
  t[19] = Cat({BL, Hs(76), BR, A83, CLR, A87});
  // clang-format on
  return t;
}

VerdictMessages BuildMessages() {
  const std::string sorry = Cat({A8F, "Sorry ", A8B, "\x06\x06", A8F});
  VerdictMessages m;
  // clang-format off
  m.thanks           = Cat({A8F, "Thanks for this magnificient upload ", A8B, "\x06\x06", A8F,
                            ", everything checks out OK\n\n"});
  m.fullCredit       = "Full credit given for your upload\n";
  m.sorryOld         = sorry + ", but this old stuff is not needed on this BBS\n\n";
  m.oldContent       = "one or more files in your upload are too old \n";
  m.noCredit         = "no credit will be given\n";
  m.sorryUnpack      = sorry + ", but the unArchiver was unable to " + "complete unpacking\n\n";
  m.soNoCredit       = "so no credit will be given\n";
  m.checkErrors      = "You may want to check your file for errors\n\n";
  m.sorryUnknownType = sorry + ", but the file you uploaded, is of an unknown type \n\n";
  m.moved            = "the file has been moved to a special area for sysop's inspection\n\n";
  m.soFarNoCredit    = "so far no credit will be given\n\n";
  m.sorryUnwanted    = sorry + ", but the file you uploaded has an unwanted extension\n\n";
  m.allowed          = "The only extensions allowed are :\n";
  m.rule             = std::string(76, kSingleLine) + "\n";
  m.finalNoCredit    = "\nno credit will be given\n\n";
  m.sorryFound       = sorry + ", but a virus was found; the upload was removed for the sysop\n\n";
  m.sorryNotChecked  = sorry + ", but the file you uploaded could not be checked now; the sysop will check it\n\n";
  m.sorryDuplicate   = sorry + ", but this file is already in the file area as ";
  // clang-format on
  return m;
}

}  // namespace

const std::string& AttributionText() {
  // "by the VELMOR developers", each word coloured like the labels of the
  // box, then blanks in 0x8F up to 31 columns.
  // clang-format off
  static const std::string text = Cat({A83, "b", A8B, "y", A8F, " ",
                                       A83, "t", A8B, "h", A8F, "e ",
                                       A83, "V", A8B, "E", A8F, "LMOR ",
                                       A83, "d", A8B, "e", A8F, "velopers ",
                                       Blanks(6)});
  // clang-format on
  return text;
}

const ReportTemplate& VerdictTemplate() {
  static const ReportTemplate t = BuildTemplate();
  return t;
}

std::string MarkedTypeLine(size_t line, int typeCode) {
  std::string text = VerdictTemplate()[line];
  for (const TypeBox& box : kTypeBoxes) {
    if (box.line == line && box.markedByType != 0 && box.markedByType == typeCode) text[box.offset] = kTypeMark;
  }
  return text;
}

const VerdictMessages& Messages() {
  static const VerdictMessages m = BuildMessages();
  return m;
}

const std::string& UnwantedRuleFormat() {
  static const std::string f = std::string(76, kSingleLine) + "\n%s";
  return f;
}

}  // namespace velmor
