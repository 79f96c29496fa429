// The key of the stored credentials in the desktop's Secret Service: a gnome-keyring daemon on a
// private session bus, both started here. Each step runs in a process of its own (this program
// again, one child test), as each start of the program finds the key anew.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/secrets.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kStep = "VANTREL_SECRET_STEP";
constexpr const char* kValueFile = "VANTREL_SECRET_VALUE_FILE";
constexpr const char* kKeyOut = "VANTREL_SECRET_KEY_OUT";

// The key as the Secret Service holds it (looked up as the program does), empty when it has none;
// nullopt when no Secret Service answers.
const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "app.vantrel.desktop.CredentialsKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

std::optional<std::string> key_in_service() {
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(key_schema(), nullptr, &error, "purpose", "credentials",
                                                          static_cast<char*>(nullptr));
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  if (!value) return "";
  gsize size = 0;
  const gchar* bytes = secret_value_get(value, &size);
  std::string key(bytes, size);
  secret_value_unref(value);
  return key;
}

// Stores an item of another purpose in the default collection and finds it again: a lookup can
// answer before the daemon's login collection takes items, so readiness is a store.
bool probe_default_collection() {
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "readiness probe", "probe",
                                               nullptr, &error, "purpose", "probe", static_cast<char*>(nullptr));
  if (error) g_clear_error(&error);
  if (!stored) return false;
  gchar* found =
      secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", "probe", static_cast<char*>(nullptr));
  if (error) g_clear_error(&error);
  const bool ok = found && std::string(found) == "probe";
  if (found) secret_password_free(found);
  return ok;
}

// One step, in the child: "store" enciphers a value and writes it to the value file, "read"
// opens it again, "service-key" writes the Secret Service's key to the key file of the test
// (failing when no Secret Service answers), "probe" succeeds once the default collection takes
// and gives back an item.
TEST(SecretStep, Run) {
  const char* step = std::getenv(kStep);
  if (!step) GTEST_SKIP() << "runs only inside the SecretService tests";
  const fs::path value_file = std::getenv(kValueFile);
  if (std::string(step) == "store") {
    auto stored = platform::protect_secret("tomato_key", "the-key-123");
    ASSERT_TRUE(stored.ok()) << stored.error().to_string();
    write_file(value_file, *stored);
  } else if (std::string(step) == "read") {
    auto plain = platform::unprotect_secret("tomato_key", read_file(value_file));
    ASSERT_TRUE(plain.ok()) << plain.error().to_string();
    EXPECT_EQ(*plain, "the-key-123");
  } else if (std::string(step) == "probe") {
    ASSERT_TRUE(probe_default_collection()) << "the default collection takes no item yet";
  } else {
    auto key = key_in_service();
    ASSERT_TRUE(key.has_value()) << "no Secret Service answers";
    write_file(std::getenv(kKeyOut), *key);
  }
}

class SecretService : public ::testing::Test {
 protected:
  void TearDown() override { stop_keyring(); }

  // gnome-keyring's secrets component on the private bus, its login keyring made and unlocked
  // with a password given on its standard input.
  void start_keyring() {
    ASSERT_FALSE(bus_ && !bus_->address().empty() && keyring_ > 0);
    bus_ = std::make_unique<PrivateSessionBus>(PrivateSessionBus::Activation::kNone);
    ASSERT_FALSE(bus_->address().empty()) << bus_->why();
    fs::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    std::vector<std::string> env = base_env();
    env.push_back(bus_->env());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    const fs::path log = dir_ / "keyring.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock", nullptr};
    int rc = posix_spawnp(&keyring_, argv[0], &actions, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (rc != 0) {
      close(in[1]);
      keyring_ = -1;
      FAIL() << "gnome-keyring-daemon cannot be started (Debian package gnome-keyring; "
                "bash scripts/install-deps.sh installs it)";
    }
    (void)!write(in[1], "vantrel-test\n", 13);
    close(in[1]);
    // Ready once the service answers with a default collection that takes an item.
    bool ready = false;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; !ready && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
      ready = step("probe") == 0;
    }
    ASSERT_TRUE(ready) << "the Secret Service did not answer: " << read_file(log);
  }
  void stop_keyring() {
    if (keyring_ > 0) {
      kill(keyring_, SIGTERM);
      waitpid(keyring_, nullptr, 0);
      keyring_ = -1;
    }
    bus_.reset();
  }

  std::vector<std::string> base_env() const {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + (dir_ / "home").string(),
            "XDG_CONFIG_HOME=" + config().string(),
            "XDG_DATA_HOME=" + (dir_ / "data").string(),
            "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            "LANG=C.UTF-8"};
  }
  fs::path config() const { return dir_ / "config"; }
  fs::path key_file() const { return config() / "vantrel/secret.key"; }
  fs::path value_file() const { return dir_ / "value.txt"; }
  fs::path key_out() const { return dir_ / "service-key.bin"; }

  // Runs one step in a child process: with the private bus when one runs, else with a bus that
  // does not exist. Gives its exit code.
  int step(const std::string& name) {
    std::vector<std::string> env = base_env();
    env.push_back(bus_ && keyring_ > 0 ? bus_->env() : "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");
    env.push_back(std::string(kStep) + "=" + name);
    env.push_back(std::string(kValueFile) + "=" + value_file().string());
    env.push_back(std::string(kKeyOut) + "=" + key_out().string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    const char* argv[] = {self.c_str(), "--gtest_filter=SecretStep.Run", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const fs::path log = dir_ / "step.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    last_output_ = read_file(log);
    return code;
  }

  TempDir dir_;
  std::unique_ptr<PrivateSessionBus> bus_;
  pid_t keyring_ = -1;
  std::string last_output_;
};

TEST_F(SecretService, TheKeyIsStoredThereWhenOneAnswersAndFoundAgain) {
  start_keyring();
  ASSERT_EQ(step("store"), 0) << last_output_;
  EXPECT_FALSE(fs::exists(key_file())) << "the key went to a file although the Secret Service answered";
  const std::string stored = read_file(value_file());
  EXPECT_EQ(stored.find("the-key-123"), std::string::npos);
  // Another start finds the key there again.
  ASSERT_EQ(step("read"), 0) << last_output_;
  ASSERT_EQ(step("service-key"), 0) << last_output_;
  EXPECT_EQ(read_file(key_out()).size(), 32u) << "no key of 32 bytes in the Secret Service";
}

TEST_F(SecretService, WithoutOneTheKeyFileAndAKeyFileFromBeforeIsReadKeptAndMoved) {
  // No Secret Service: the key file, as before.
  ASSERT_EQ(step("store"), 0) << last_output_;
  ASSERT_TRUE(fs::exists(key_file()));
  const std::string file_key = read_file(key_file());
  ASSERT_EQ(file_key.size(), 32u);
  const std::string stored = read_file(value_file());

  // The desktop gains one: the value still opens, the key file stays, and its key is now in the
  // Secret Service too.
  start_keyring();
  ASSERT_EQ(step("read"), 0) << last_output_;
  EXPECT_EQ(read_file(key_file()), file_key) << "the key file was changed";
  ASSERT_EQ(step("service-key"), 0) << last_output_;
  EXPECT_EQ(read_file(key_out()), file_key) << "the key file's key was not moved into the Secret Service";

  // Moving lost nothing: with the key file gone, the Secret Service alone opens the value.
  EXPECT_EQ(read_file(value_file()), stored);
  fs::remove(key_file());
  ASSERT_EQ(step("read"), 0) << last_output_;
  // And values stored now open after the service is gone again, when the file is back.
  ASSERT_EQ(step("store"), 0) << last_output_;
  EXPECT_FALSE(fs::exists(key_file()));
  stop_keyring();
  write_file(key_file(), file_key);
  ::chmod(key_file().c_str(), 0600);
  ASSERT_EQ(step("read"), 0) << last_output_;
}

}  // namespace
}  // namespace vantrel::testing
