#include "programming/PackageNumberRecord.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "programming/PackageIdentity.h"

namespace vexa {
namespace {

TEST(PackageNumberRecord, IsExactlyTheTwentyFourBytesTheRecorderExpects) {
  const PackageNumberRecord expected = {
      0x0B, 0x00, 0x11, 0x00, 0x89, 0x0A,              // the three leading words
      0x01, 0x00, 0x07, 0x00, 0x00, 0x00, 0x17, 0x00,  // 1.7.0.23, one word each
      'T',  'O',  'R',  'V',  'A',  '0',  '2',  '0',   // the package identifier
      0x00, 0x00,                                      // trailing zero word
  };
  EXPECT_EQ(MakePackageNumberRecord(), expected);
}

// The title and the version resource read the same definitions, so the
// record must agree with them, not with a copy of its own.
TEST(PackageNumberRecord, CarriesTheSharedIdentifierAndVersion) {
  const PackageNumberRecord record = MakePackageNumberRecord();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 14), 8), VEXA_PACKAGE_IDENTIFIER);

  char versionText[32];
  std::snprintf(versionText, sizeof versionText, "%d.%d.%d.%d", record[6] | record[7] << 8, record[8] | record[9] << 8,
                record[10] | record[11] << 8, record[12] | record[13] << 8);
  EXPECT_STREQ(versionText, VEXA_VERSION_TEXT);
}

}  // namespace
}  // namespace vexa
