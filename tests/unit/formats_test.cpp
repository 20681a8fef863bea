// The archive formats' one table against everything that must agree with
// it: the settings keys, the unpack helper's adapters, the samples.
#include "config/formats.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "unpack/session.h"

namespace velmor {
namespace {

TEST(ArchiveFormats, EveryRowIsWholeAndAgreesWithTheRest) {
  ASSERT_FALSE(ArchiveFormats().empty());
  for (const ArchiveFormat& f : ArchiveFormats()) {
    SCOPED_TRACE(f.extension);
    EXPECT_EQ(FormatOfExtension(f.extension), &f);
    // Its keys are settings keys, filling the fields the row names.
    bool program = false, words = false;
    for (const SettingKey& k : SettingKeys()) {
      program = program || (std::string(k.key) == f.programKey && k.field == f.program);
      words = words || (std::string(k.key) == f.wordsKey && k.field == f.words);
    }
    EXPECT_TRUE(program) << f.programKey;
    EXPECT_TRUE(words) << f.wordsKey;
    // The shipped adapter is the unpack helper's, and it answers --check.
    EXPECT_NE(unpack::FindAdapter(f.adapter), nullptr) << f.adapter;
    EXPECT_TRUE(IsShippedAdapter(f.adapter));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::string(VELMOR_SOURCE_DIR "/src/adapters/samples/") + f.sample))
        << f.sample;
  }
  EXPECT_EQ(FormatOfExtension(".RAR"), nullptr);
  EXPECT_TRUE(IsShippedAdapter("zip-comment"));
  EXPECT_FALSE(IsShippedAdapter("unzip"));
}

TEST(ArchiveFormats, TheListingHasALinePerRow) {
  const std::string lines = FormatListing();
  EXPECT_EQ(lines.substr(0, lines.find('\n')), ".ARJ UNARJPRG UNARJPARA velmor-unarj sample.arj");
  EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')), ArchiveFormats().size());
}

}  // namespace
}  // namespace velmor
