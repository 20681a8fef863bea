// An archive's kind by its own marks: signatures, volume flags, end marks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::unpack {

// Format identification: the refusal when the archive's first bytes (and,
// for ZIP and ARJ, its own volume marks) do not make it a whole archive of
// FORMAT. head is the start of the file, tail its last bytes (ZIP's end
// record lies there), size the file size.
std::string IdentifyZip(const std::string& head, const std::string& tail, std::uint64_t size);
std::string IdentifyArj(const std::string& bytes);
std::string IdentifyZoo(const std::string& head);
std::string IdentifyArc(const std::string& head);

// "ARC" or "ZOO" when a file (its first bytes, its size) is an archive of
// one of those formats, which libarchive does not read (their tools open
// them), empty otherwise.
std::string ToolArchiveKind(const std::string& head, std::uint64_t size);

// "XAR" when a file (its first bytes) is an archive of a kind the helper
// does not read (libarchive's reader of it needs libxml2, which the helper
// leaves out); "lzop", "lrzip" or "grzip" for data of a compression
// libarchive unpacks only by starting an outside program, which the helper
// does not. What they hold cannot be opened, so they are refused. Empty
// otherwise.
std::string UnreadArchiveKind(const std::string& head);

// How a kind of ToolArchiveKind or UnreadArchiveKind is named in a
// reason: "an ARC archive", "a XAR archive", "lzop data".
std::string KindText(const std::string& kind);

// The end marks a format writes after its last member: ARJ an empty header
// (60 EA 00 00), ARC 1A 00, LZH one zero byte. bytesAtEnd are the archive's
// bytes from the end of the last member's data on.
std::string CheckEndMark(const std::string& format, const std::string& bytesAtEnd);

// Whether the file starts with what looks like an LZH member header (its
// method "-lh?-", "-lz?-" or "-pm?-" and a header level up to 3).
bool StartsLikeLzh(const std::string& head);

std::uint32_t Crc32(const unsigned char* data, std::size_t size);

}  // namespace velmor::unpack
