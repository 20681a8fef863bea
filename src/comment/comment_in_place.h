// Setting a ZIP file's comment without rewriting the archive, for the
// archives and banners where the result is certain to be the one zip -z
// gives; zip-comment hands every other case to zip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "comment/held_zip.h"

namespace velmor::comment {

// The comment zip -z stores when it reads INPUT on its standard input:
// the lines up to one that is only "." or the end, joined by CR LF. False
// where zip reads lines otherwise: a first line that is empty, a line of
// 256 bytes or more, or more than kMostInPlace bytes in all.
inline constexpr size_t kMostInPlace = 32768;
bool CommentZipStores(std::string_view input, std::string* comment);

// The offset of the end record in a ZIP file of SIZE bytes whose last bytes
// are TAIL (at most 22 + 65535 of them), when a new comment can replace
// the old without anything before it changing: the only end record in
// TAIL, whose comment ends the file, on a single disk and without Zip64
// placeholders, right after the central directory it points at. False
// otherwise.
bool FindPlainEndRecord(std::string_view tail, std::uint64_t size, std::uint64_t* offset);

// How many of a file's last bytes FindPlainEndRecord looks at.
inline constexpr std::uint64_t kEndWindow = 22 + 65535;

enum class InPlace { Done, NotPlain, Failed, Changed };

// Sets COMMENT on the held ZIP file when its end is plain: a new file in a
// private folder beside it gets its bytes up to the end record's comment
// length, the new length and COMMENT, and replaces the path (ReplaceHeld).
// NotPlain when its end is not plain (nothing written); Failed with *ERROR
// when writing failed, Changed with *ERROR when the path no longer named the
// held file (the path as it was either way).
InPlace SetCommentInPlace(const HeldZip& held, const std::string& comment, std::string* error);

}  // namespace velmor::comment
