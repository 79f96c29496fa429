// Standard base64: the RFC 4648 vectors both ways, every byte value, and the texts the decoder
// refuses, each with the fault it names.
#include <gtest/gtest.h>

#include <string>

#include "core/util/base64.h"

namespace vantrel {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string decoded(std::string_view text) {
  auto bytes = base64_decode(text);
  return bytes ? text_of(*bytes) : "(refused)";
}

TEST(Base64, VectorsAndRefusals) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {"\xff\xfe\x3e", "//4+"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), encoded) << plain;
    const auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(text_of(*decoded), plain);
  }
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zg=a", "=Zg=", "Zm9v Yg==", "Zm9-", "Zg==Zg=="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Base64, Rfc4648VectorsBothWays) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(base64_encode(plain), text);
    EXPECT_EQ(decoded(text), plain);
  }
  std::string every;
  for (int i = 0; i < 256; ++i) every += static_cast<char>(i);
  EXPECT_EQ(base64_encode(every).substr(0, 8), "AAECAwQF");
  EXPECT_EQ(base64_encode(every).substr(340), "/w==");
  EXPECT_EQ(decoded(base64_encode(every)), every);
  // The span overload gives the same text as the string_view one.
  const std::vector<std::uint8_t> bytes(every.begin(), every.end());
  EXPECT_EQ(base64_encode(std::span<const std::uint8_t>(bytes)), base64_encode(every));
}

TEST(Base64, RefusesWhatIsNotBase64) {
  for (const char* text : {"Zg=", "Z===", "Zg=a", "Zm9v!A==", "Zg==Zg==", "Zm 9"})
    EXPECT_EQ(decoded(text), "(refused)") << text;
  // Only the canonical text of some bytes: bits left over by the padding must be zero.
  for (const char* text : {"Zh==", "Zm9=", "Zm8/Zh==", "AR==", "AQJ="}) EXPECT_EQ(decoded(text), "(refused)") << text;
}

// Each refusal names its first fault: the symbol and where it stands, the length, the closing "=".
TEST(Base64, NamesTheFaultOfEachRefusal) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v!A==", "Invalid symbol 33, offset 4."},
      {"Zm 9", "Invalid symbol 32, offset 2."},
      {"Zm9-", "Invalid symbol 45, offset 3."},
      {"Zm9v_w==", "Invalid symbol 95, offset 4."},           // the URL alphabet is not this one
      {"Zm9v\nYg==", "Invalid symbol 10, offset 4."},         // no line breaks
      {"\xc3\xa9\x41\x41", "Invalid symbol 195, offset 0."},  // a byte past ASCII, as unsigned
      {"Zg=a", "Invalid symbol 61, offset 2."},               // "=" followed by a symbol
      {"=Zg=", "Invalid symbol 61, offset 0."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Z===", "Invalid input length 1."},
      {"Zm9vY", "Invalid input length 5."},
      {"Zm9vY===", "Invalid input length 5."},
      {"Zg", "Invalid closing characters."},  // the closing "=" are required
      {"Zg=", "Invalid closing characters."},
      {"Zm8", "Invalid closing characters."},
      {"Zm8==", "Invalid closing characters."},
      {"Zm9v=", "Invalid closing characters."},
      {"Zm9v====", "Invalid closing characters."},
      {"====", "Invalid closing characters."},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // bits that no byte fills
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm8/Zh==", "Invalid last symbol 104, offset 5."},
      {"AQJ=", "Invalid last symbol 74, offset 2."},
  };
  for (const auto& [text, message] : cases) {
    const auto r = base64_decode(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message(), message) << text;
  }
  // The canonical texts around those faults read.
  EXPECT_EQ(decoded("Zg=="), "f");
  EXPECT_EQ(decoded("Zm8="), "fo");
  EXPECT_EQ(decoded("Zm8/Zg=="), std::string("fo?f"));
  EXPECT_EQ(decoded(""), "");
}

}  // namespace
}  // namespace vantrel
