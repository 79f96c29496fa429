// Standard base64: the test vectors of RFC 4648 both ways, and texts that are refused.
#include "core/util/base64.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

std::string decoded(std::string_view text) {
  auto bytes = base64_decode(text);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "(refused)";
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
}

TEST(Base64, RefusesWhatIsNotBase64) {
  for (const char* text : {"Zg=", "Z===", "Zg=a", "Zm9v!A==", "Zg==Zg==", "Zm 9"})
    EXPECT_EQ(decoded(text), "(refused)") << text;
}

}  // namespace
}  // namespace vantrel
