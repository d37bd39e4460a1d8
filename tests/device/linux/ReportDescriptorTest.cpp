/*
 * Checks that report lengths computed from a HID report descriptor come out right and that a
 * malformed descriptor yields no lengths. Descriptors are assembled from item helpers, mostly
 * inside a collection that one helper opens and closes, and then go through a wrapper that copies
 * them to the heap before the computation. Two tables drive the parameterized tests: one pairs
 * descriptors with their expected lengths, the other lists descriptors to be refused. Separate
 * tests cover the deepest allowed nesting of pushes and a null pointer.
 */
#include "device/linux/ReportDescriptor.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/ReportDescriptors.h"

namespace vexa::hidraw {
namespace {

using namespace testing_hidraw;

// The descriptor in a heap block of exactly its size, so that a read past its
// end is caught by the sanitizer build.
std::optional<ReportLengths> Lengths(const Bytes& descriptor) {
  // For an empty descriptor this is still a non-null pointer to zero bytes, so the "Empty" case
  // differs from the null one tested at the end.
  auto exact = std::make_unique<std::uint8_t[]>(descriptor.size());
  std::copy(descriptor.begin(), descriptor.end(), exact.get());
  return ComputeReportLengths(exact.get(), descriptor.size());
}

// Lengths are in bytes and include the report id byte; 0 means that the descriptor has no report
// in that direction.
struct LengthCase {
  const char* name;
  Bytes descriptor;
  std::uint16_t input;
  std::uint16_t output;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

// Wraps the items in one open collection and closes it with the one-byte end item. That byte is
// the last one, which the cases that cut bytes off the end rely on.
Bytes WithCollection(std::initializer_list<Bytes> items) {
  Bytes descriptor = Descriptor({UsagePage(0xFF00), Usage(1), Collection()});
  const Bytes inner = Descriptor(items);
  descriptor.insert(descriptor.end(), inner.begin(), inner.end());
  descriptor.push_back(0xC0);
  return descriptor;
}

// Each length is the largest report of its direction: bits added up per report id, rounded up to
// bytes, plus one. In "BitsRoundUpToWholeBytes" 3 + 16 = 19 bits take 3 bytes, so 4. In
// "PopRestoresSizeCountAndId" report 1 gets 4 + 4 bytes and report 2 gets 20, so 21 wins; had the
// pop not restored the id, report 2 would have grown past that.
const LengthCase kLengthCases[] = {
    // The id byte counts although the device sends none: 64 data bytes make 65.
    {"NoReportIdStillCountsItsByte", VendorReports(64, 64), 65, 65},
    {"ReportIdCountedOnce", VendorReports(63, 63, 0x3F), 64, 64},
    {"InputOnlyHasNoOutputLength", VendorReports(8, 0), 9, 0},
    {"OutputOnlyHasNoInputLength", VendorReports(0, 20, 2), 0, 21},
    {"LargestReportOfEachDirection",
     WithCollection({ReportSize(8), ReportId(1), ReportCount(10), Output(), ReportId(2), ReportCount(40), Output(),
                     ReportId(3), ReportCount(5), Input(), ReportId(4), ReportCount(2), Input()}),
     6, 41},
    {"SameIdInEachDirectionIsTwoReports",
     WithCollection({ReportId(7), ReportSize(8), ReportCount(10), Input(), ReportCount(20), Output()}), 11, 21},
    {"ItemsOfOneReportAddUp",
     WithCollection({ReportSize(8), ReportCount(3), Input(), ReportSize(16), ReportCount(2), Input()}), 8, 0},
    {"BitsRoundUpToWholeBytes",
     WithCollection({ReportSize(1), ReportCount(3), Input(), ReportSize(8), ReportCount(2), Input()}), 4, 0},
    {"PaddingTakesRoom",
     WithCollection({ReportSize(1), ReportCount(3), Input(), ReportSize(5), ReportCount(1), Input(kConstant)}), 2, 0},
    {"FeatureReportsDoNotCount", WithCollection({ReportSize(8), ReportCount(200), Feature(), ReportCount(4), Input()}),
     5, 0},
    {"TwoByteReportCount", WithCollection({ReportSize(8), ReportCount(0x0100), Output()}), 0, 257},
    {"FourByteReportSize", WithCollection({ReportSize(0x00010000), ReportCount(1), Input()}), 8193, 0},
    {"PopRestoresSizeCountAndId",
     WithCollection({ReportId(1), ReportSize(8), ReportCount(4), Push(), ReportId(2), ReportSize(16), ReportCount(10),
                     Output(), Pop(), Output()}),
     0, 21},
    {"ReportIdSurvivesMainItems",
     WithCollection({ReportId(5), ReportSize(8), ReportCount(4), Output(), Collection(0x02), ReportCount(6), Output(),
                     EndCollection()}),
     0, 11},
    {"LongItemDataIsNotParsed",
     WithCollection({ReportSize(8), ReportCount(2), Output(), LongItem(0xF0, Descriptor({ReportCount(99), Output()}))}),
     0, 3},
    {"LocalItemsAndDelimitersChangeNothing",
     WithCollection({OpenDelimiter(), Usage(1), Usage(2), CloseDelimiter(), UsageMinimum(1), UsageMaximum(8),
                     ReportSize(1), ReportCount(8), Input()}),
     2, 0},
    {"EmptyCollectionHasNoReports", Descriptor({UsagePage(0xFF00), Collection(), EndCollection()}), 0, 0},
    {"LargestReportThatFitsSixteenBits", WithCollection({ReportSize(8), ReportCount(0xFFFE), Output()}), 0, 0xFFFF},
    {"ReservedItemTypeIsPassedOver", WithCollection({Bytes{0x0D, 0x55}, ReportSize(8), ReportCount(1), Input()}), 2, 0},
};

class ReportLengthsFromDescriptor : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ReportLengthsFromDescriptor, AsWindowsStatesThem) {
  const LengthCase& c = GetParam();
  const auto lengths = Lengths(c.descriptor);
  ASSERT_TRUE(lengths.has_value());
  EXPECT_EQ(lengths->input, c.input);
  EXPECT_EQ(lengths->output, c.output);
}

// GoogleTest needs test names that are unique and made of letters and digits, so the names in the
// table must stay so.
INSTANTIATE_TEST_SUITE_P(Cases, ReportLengthsFromDescriptor, ::testing::ValuesIn(kLengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BrokenCase {
  const char* name;
  Bytes descriptor;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// `bytes` must not exceed the size, or the unsigned subtraction wraps and the resize asks for a
// huge block.
Bytes CutShort(Bytes descriptor, std::size_t bytes) {
  descriptor.resize(descriptor.size() - bytes);
  return descriptor;
}

Bytes Pushes(int count) {
  Bytes pushes;
  for (int i = 0; i < count; ++i) pushes.push_back(0xA4);
  return pushes;
}

Bytes Pops(int count) {
  Bytes pops;
  for (int i = 0; i < count; ++i) pops.push_back(0xB4);
  return pops;
}

// Most cases leave everything else well formed, so that one rule alone can refuse them. The
// cut-off items that follow an already closed collection cannot fail for want of one, and
// "PushedTooDeep" pops as often as it pushes, which leaves only the depth.
// "ItemsAddUpPastSixteenBits" has two items of 40000 bytes that fit singly but make 80001 with the
// id byte.
const BrokenCase kBrokenCases[] = {
    {"Empty", {}},
    {"NoCollection", Descriptor({ReportSize(8), ReportCount(4), Input()})},
    {"OneByteItemCutOff", CutShort(RecorderDescriptor(), 2)},
    {"TwoByteItemCutOff", CutShort(WithCollection({ReportSize(8), ReportCount(0x0100)}), 2)},
    {"FourByteItemCutOff", Descriptor({Collection(), EndCollection(), Bytes{0x77, 0x01, 0x00, 0x00}})},
    {"LongItemHeaderCutOff", Descriptor({Collection(), EndCollection(), Bytes{0xFE, 0x04}})},
    {"LongItemDataCutOff", Descriptor({Collection(), EndCollection(), Bytes{0xFE, 0x04, 0xF0, 0x01, 0x02}})},
    {"EndCollectionWithoutCollection", Descriptor({Collection(), EndCollection(), EndCollection()})},
    {"CollectionLeftOpen", CutShort(RecorderDescriptor(), 1)},
    {"PopWithoutPush", WithCollection({Pop()})},
    {"PushNeverPopped", WithCollection({Push()})},
    {"DelimiterLeftOpen", WithCollection({OpenDelimiter(), Usage(1)})},
    {"DelimiterClosedUnopened", WithCollection({CloseDelimiter()})},
    {"DelimiterOpenedTwice", WithCollection({OpenDelimiter(), OpenDelimiter(), CloseDelimiter()})},
    {"ReportIdZero", WithCollection({ReportId(0), ReportSize(8), ReportCount(1), Input()})},
    {"ReportIdAboveOneByte", WithCollection({ReportId(0x100), ReportSize(8), ReportCount(1), Input()})},
    {"ReportPastSixteenBits", WithCollection({ReportSize(8), ReportCount(0xFFFF), Output()})},
    {"ItemsAddUpPastSixteenBits", WithCollection({ReportSize(8), ReportCount(40000), Input(), Input()})},
    {"AbsurdSizeTimesCount", WithCollection({ReportSize(0xFFFFFFFF), ReportCount(0xFFFFFFFF), Input()})},
    {"PushedTooDeep", WithCollection({Pushes(65), Pops(65)})},
};

class UnparsableDescriptor : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(UnparsableDescriptor, GivesNoLengths) { EXPECT_FALSE(Lengths(GetParam().descriptor).has_value()); }

INSTANTIATE_TEST_SUITE_P(Cases, UnparsableDescriptor, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The nesting bound is a bound, not a ban: pushing as deep as it allows works.
TEST(ReportDescriptorPush, AsDeepAsTheBoundAllows) {
  // One push fewer than the refused 65. The three input bytes declared at the deepest level plus
  // the id byte give 4.
  const auto lengths = Lengths(WithCollection({Pushes(64), ReportSize(8), ReportCount(3), Input(), Pops(64)}));
  ASSERT_TRUE(lengths.has_value());
  EXPECT_EQ(lengths->input, 4);
}

// Calls the function directly, because the wrapper never passes a null pointer.
TEST(ReportDescriptorInput, NullDescriptorGivesNoLengths) {
  EXPECT_FALSE(ComputeReportLengths(nullptr, 0).has_value());
}

}  // namespace
}  // namespace vexa::hidraw
