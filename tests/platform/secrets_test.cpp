/*
 * Checks that a protected secret opens again only under its own name and with its value whole, and
 * that a key that cannot be read or made is an error which stores nothing. The fixture points
 * XDG_CONFIG_HOME into a temporary folder before each test body runs, so the key file
 * `vantrel/secret.key` is made there. The tests then look at that file, or spoil it first and see
 * how protect_secret and the settings table on top of it answer.
 */
#include "core/platform/secrets.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "tests/support/temp_dir.h"

namespace vantrel::platform {
namespace {

using vantrel::testing::TempDir;
using vantrel::testing::write_file;

class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
  TempDir dir_;
};

TEST_F(SecretsTest, RoundTripUnderAPrivateKeyFile) {
  auto stored = protect_secret("wg_app_id", "abc");
  ASSERT_TRUE(stored.ok()) << stored.error().to_string();
  EXPECT_TRUE(is_protected_secret(*stored));
  EXPECT_EQ(stored->find("abc"), std::string::npos);
  EXPECT_EQ(unprotect_secret("wg_app_id", *stored).value_or("<error>"), "abc");
  EXPECT_NE(*protect_secret("wg_app_id", "abc"), *stored);  // a fresh nonce each time
  EXPECT_EQ(unprotect_secret("wg_app_id", *protect_secret("wg_app_id", "")).value_or("<error>"), "");

  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "config" / "vantrel" / "secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "config" / "vantrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Tampered or truncated values do not open, and the name is bound in.
  std::string tampered = *stored;
  // Index 10 is past the seven characters of `vtsec1:`, and choosing between two letters makes
  // sure that the character really changes.
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  for (const std::string& bad : {tampered, stored->substr(0, 12), std::string("vtsec1:!!!!"), std::string("abc")})
    EXPECT_FALSE(unprotect_secret("wg_app_id", bad).ok()) << bad;
  EXPECT_FALSE(unprotect_secret("tomato_key", *stored).ok());
}

TEST_F(SecretsTest, DamagedKeyFileGivesAClearErrorAndStoresNothing) {
  write_file(dir_ / "config" / "vantrel" / "secret.key", "short");
  auto stored = protect_secret("tomato_key", "k");
  ASSERT_FALSE(stored.ok());
  EXPECT_NE(stored.error().to_string().find("secret key"), std::string::npos) << stored.error().to_string();

  auto conn = db::open_database((dir_ / "vantrel.db").string());
  ASSERT_TRUE(conn.ok());
  auto st = db::set_setting(**conn, "tomato_key", "k");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "cannot protect setting tomato_key");
  EXPECT_EQ(db::get_setting(**conn, "tomato_key"), std::nullopt);
  // The damaged file must stay as it was: a new key written over it could not open values
  // protected under the old one.
  EXPECT_EQ(vantrel::testing::read_file(dir_ / "config" / "vantrel" / "secret.key"), "short");
}

TEST_F(SecretsTest, ConfigFolderThatCannotBeMadeFails) {
  // With a plain file named `config`, no folder for the key can be made below it.
  write_file(dir_ / "config", "a file in place of the folder");
  EXPECT_FALSE(protect_secret("wg_app_id", "abc").ok());
}

}  // namespace
}  // namespace vantrel::platform
