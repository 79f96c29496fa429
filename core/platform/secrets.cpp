#include "core/platform/secrets.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/platform/folders.h"
#include "core/util/base64.h"

namespace vantrel::platform {

namespace {

constexpr std::string_view kPrefix = "vtsec1:";
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;

std::mutex g_key_mutex;
std::map<std::string, Key> g_keys;  // key file path -> its key, read once per process

std::string errno_text(int err) { return std::strerror(err); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Status make_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) VT_TRY_STATUS(make_private_dirs(dir.parent_path()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error("cannot create folder {}: {}", dir.string(), errno_text(errno));
  }
  return {};
}

Result<Key> read_key(const std::filesystem::path& path) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (f.fd < 0) return make_error("cannot open secret key {}: {}", path.string(), errno_text(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize)) {
    return make_error("secret key {} is damaged (expected {} bytes)", path.string(), kKeySize);
  }
  Key key{};
  std::size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = ::read(f.fd, key.data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error("cannot read secret key {}", path.string());
    got += static_cast<std::size_t>(n);
  }
  return key;
}

// Writes a new key beside the final name and links it into place, so that a half-written key
// never appears and two processes racing to create it end up with the same one.
Status create_key(const std::filesystem::path& path) {
  VT_TRY_STATUS(make_private_dirs(path.parent_path()));
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return Error("no random bytes for the secret key");
  const std::filesystem::path tmp = path.string() + ".tmp" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  {
    Fd f;
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f.fd < 0) return make_error("cannot create secret key {}: {}", path.string(), errno_text(errno));
    ::fchmod(f.fd, 0600);
    std::size_t put = 0;
    while (put < key.size()) {
      ssize_t n = ::write(f.fd, key.data() + put, key.size() - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return make_error("cannot write secret key {}: {}", path.string(), errno_text(err));
      }
      put += static_cast<std::size_t>(n);
    }
    if (::fsync(f.fd) != 0) {
      int err = errno;
      ::unlink(tmp.c_str());
      return make_error("cannot write secret key {}: {}", path.string(), errno_text(err));
    }
  }
  int rc = ::link(tmp.c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp.c_str());
  if (rc != 0 && err != EEXIST) return make_error("cannot create secret key {}: {}", path.string(), errno_text(err));
  return {};
}

Result<Key> current_key(bool create) {
  VT_TRY(std::filesystem::path path, secret_key_path());
  std::lock_guard lock(g_key_mutex);
  if (auto it = g_keys.find(path.string()); it != g_keys.end()) return it->second;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    if (!create) return make_error("no secret key at {}", path.string());
    VT_TRY_STATUS(create_key(path));
  }
  VT_TRY(Key key, read_key(path));
  g_keys[path.string()] = key;
  return key;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

Result<std::filesystem::path> secret_key_path() {
  VT_TRY(std::filesystem::path dir, config_dir());
  return dir / "secret.key";
}

bool is_protected_secret(std::string_view stored) { return stored.substr(0, kPrefix.size()) == kPrefix; }

Result<std::string> protect_secret(std::string_view name, std::string_view plain) {
  VT_TRY(Key key, current_key(true));
  std::vector<unsigned char> buf(kNonceSize + plain.size() + kTagSize);
  if (RAND_bytes(buf.data(), static_cast<int>(kNonceSize)) != 1) return Error("no random bytes for a secret");
  CipherCtx c;
  int len = 0;
  bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), buf.data()) == 1 &&
            EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(name.data()),
                              static_cast<int>(name.size())) == 1 &&
            EVP_EncryptUpdate(c.ctx, buf.data() + kNonceSize, &len,
                              reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(c.ctx, buf.data() + kNonceSize + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                buf.data() + kNonceSize + plain.size()) == 1;
  if (!ok) return Error("cannot encipher the secret");
  return std::string(kPrefix) + base64_encode(std::span<const std::uint8_t>(buf.data(), buf.size()));
}

Result<std::string> unprotect_secret(std::string_view name, std::string_view stored) {
  if (!is_protected_secret(stored)) return Error("not an enciphered secret");
  auto raw = base64_decode(stored.substr(kPrefix.size()));
  if (!raw || raw->size() < kNonceSize + kTagSize) return Error("damaged secret");
  VT_TRY(Key key, current_key(false));
  const std::size_t n = raw->size() - kNonceSize - kTagSize;
  std::string plain(n, '\0');
  CipherCtx c;
  int len = 0;
  bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), raw->data()) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(name.data()),
                              static_cast<int>(name.size())) == 1 &&
            EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, raw->data() + kNonceSize,
                              static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                raw->data() + kNonceSize + n) == 1;
  if (!ok) return Error("cannot decipher the secret");
  unsigned char tail[16];
  if (EVP_DecryptFinal_ex(c.ctx, tail, &len) != 1) return Error("the secret does not match the secret key");
  return plain;
}

}  // namespace vantrel::platform
