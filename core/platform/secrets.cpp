/*
 * Turns named credentials into printable text and back, using keys that are looked up once and
 * then held in g_keys. Both directions ask current_keys for the candidates: enciphering lets it
 * make a key and uses the front one, while deciphering may not make one and tries them in turn
 * until a tag fits. The candidates come from the desktop's Secret Service and the key file; that
 * file is created only when no key was found and the service did not take a new one.
 */
#include "core/platform/secrets.h"

#include <fcntl.h>
#include <libsecret/secret.h>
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
#include <optional>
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

// Guards g_keys and is held through the whole search in current_keys, so that two threads cannot
// each make a key.
std::mutex g_key_mutex;
std::map<std::string, std::vector<Key>> g_keys;  // key file path -> the keys, found once per process

std::string errno_text(int err) { return std::strerror(err); }

// Closes the descriptor on every way out of a scope. It must not be copied, since both copies
// would close the same descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Climbs to the nearest folder that exists, then creates the missing ones downwards with mode
// 0700. Folders already there keep their mode, and EEXIST is accepted because another process may
// have made the folder in between.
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
  // O_NOFOLLOW makes the open fail when the key file itself is a symbolic link.
  f.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (f.fd < 0) return make_error("cannot open secret key {}: {}", path.string(), errno_text(errno));
  struct stat st {};
  // Checked on the open descriptor, so the answer concerns the very file that is read below.
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize)) {
    return make_error("secret key {} is damaged (expected {} bytes)", path.string(), kKeySize);
  }
  Key key{};
  std::size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = ::read(f.fd, key.data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before 32 bytes were read, which counts as a failure like any read
    // error.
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
  // The process id keeps two processes from writing the same temporary file. One left over under
  // this name is removed first, because O_EXCL would refuse it.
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
        // Saved before unlink, which may overwrite errno.
        int err = errno;
        ::unlink(tmp.c_str());
        return make_error("cannot write secret key {}: {}", path.string(), errno_text(err));
      }
      put += static_cast<std::size_t>(n);
    }
    // The bytes must reach the disk before the final name exists, or a crash could leave that name
    // on an incomplete key.
    if (::fsync(f.fd) != 0) {
      int err = errno;
      ::unlink(tmp.c_str());
      return make_error("cannot write secret key {}: {}", path.string(), errno_text(err));
    }
  }
  // Unlike rename, link never replaces an existing file. EEXIST therefore means that another key
  // is already in place; it is kept, this one is dropped, and the caller has to read the file to
  // learn which key holds.
  int rc = ::link(tmp.c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp.c_str());
  if (rc != 0 && err != EEXIST) return make_error("cannot create secret key {}: {}", path.string(), errno_text(err));
  return {};
}

// The Secret Service of the desktop (libsecret), reached on the session bus: the key is one item
// in the default collection, found by its schema and purpose.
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
constexpr const char* kPurpose = "credentials";

// Missing and Unavailable are kept apart because current_keys writes to the service only after
// Missing.
enum class Service { Found, Missing, Unavailable };

// Unavailable when no Secret Service answers (no session bus, none running, a locked keyring
// that stays locked).
Service service_key(Key& out) {
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(key_schema(), nullptr, &error, "purpose", kPurpose,
                                                          static_cast<char*>(nullptr));
  if (error) {
    g_error_free(error);
    return Service::Unavailable;
  }
  if (!value) return Service::Missing;
  gsize size = 0;
  // The bytes belong to value, so they are copied out before it is released. An item of any size
  // other than 32 bytes counts as Missing.
  const gchar* bytes = secret_value_get(value, &size);
  Service found = Service::Missing;
  if (bytes && size == kKeySize) {
    std::memcpy(out.data(), bytes, kKeySize);
    found = Service::Found;
  }
  secret_value_unref(value);
  return found;
}

bool store_in_service(const Key& key) {
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(key.data()), static_cast<gssize>(key.size()),
                                        "application/octet-stream");
  GError* error = nullptr;
  gboolean stored = secret_password_store_binary_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                                      "Vantrel: the key of the stored credentials", value, nullptr,
                                                      &error, "purpose", kPurpose, static_cast<char*>(nullptr));
  secret_value_unref(value);
  if (error) g_error_free(error);
  return stored;
}

// The keys that may open a stored value, the one to encipher new values with first: the Secret
// Service's when one answers, else the key file's. A key file from before is kept, and its key
// is copied into the Secret Service when that has none, so that either finds it again.
Result<std::vector<Key>> current_keys(bool create) {
  VT_TRY(std::filesystem::path path, secret_key_path());
  std::lock_guard lock(g_key_mutex);
  // Only a successful search is remembered; after an error the next call searches again.
  if (auto it = g_keys.find(path.string()); it != g_keys.end()) return it->second;
  std::error_code ec;
  std::optional<Key> from_file;
  // symlink_status does not follow links, so even a dangling link counts as present and read_key
  // reports it, where otherwise a new key would be made.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    VT_TRY(Key key, read_key(path));
    from_file = key;
  }
  Key from_service{};
  Service service = service_key(from_service);
  // If the copy cannot be stored, the service stays Missing and the file's key serves alone.
  if (service == Service::Missing && from_file && store_in_service(*from_file)) {
    from_service = *from_file;
    service = Service::Found;
  }
  std::vector<Key> keys;
  if (service == Service::Found) keys.push_back(from_service);
  // With key A in the service and a different key B in the file the list is {A, B}: new values use
  // A, and values made under B still open. Equal keys are listed once.
  if (from_file && (keys.empty() || keys.front() != *from_file)) keys.push_back(*from_file);
  if (keys.empty()) {
    if (!create) return make_error("no secret key in the Secret Service or at {}", path.string());
    Key fresh{};
    // Random bytes are drawn here only for the service; create_key draws its own.
    if (service == Service::Missing) {
      if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
        return Error("no random bytes for the secret key");
    }
    if (service == Service::Missing && store_in_service(fresh)) {
      keys.push_back(fresh);
    } else {
      VT_TRY_STATUS(create_key(path));
      // Read back, not taken from create_key, because another process may have put its key there
      // first.
      VT_TRY(Key key, read_key(path));
      keys.push_back(key);
    }
  }
  g_keys[path.string()] = keys;
  return keys;
}

// The context may be null when memory runs out, so users test ctx before the first call.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

Result<std::filesystem::path> secret_key_path() {
  VT_TRY(std::filesystem::path dir, config_dir());
  return dir / "secret.key";
}

// A text shorter than the prefix gives a shorter substr and compares unequal.
bool is_protected_secret(std::string_view stored) { return stored.substr(0, kPrefix.size()) == kPrefix; }

Result<std::string> protect_secret(std::string_view name, std::string_view plain) {
  VT_TRY(std::vector<Key> keys, current_keys(true));
  const Key& key = keys.front();
  // Laid out as nonce, cipher text, tag: 10 plain bytes take 12 + 10 + 16 = 38. GCM does not pad,
  // so the cipher text is as long as the plain text.
  std::vector<unsigned char> buf(kNonceSize + plain.size() + kTagSize);
  if (RAND_bytes(buf.data(), static_cast<int>(kNonceSize)) != 1) return Error("no random bytes for a secret");
  CipherCtx c;
  int len = 0;
  // The order matters: the nonce length is set before key and nonce are given, the name goes in as
  // authenticated data (null output) before the text, and the tag can be fetched only after the
  // final step.
  bool ok =
      c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), buf.data()) == 1 &&
      EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(name.data()),
                        static_cast<int>(name.size())) == 1 &&
      EVP_EncryptUpdate(c.ctx, buf.data() + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(c.ctx, buf.data() + kNonceSize + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          buf.data() + kNonceSize + plain.size()) == 1;
  if (!ok) return Error("cannot encipher the secret");
  return std::string(kPrefix) + base64_encode(std::span<const std::uint8_t>(buf.data(), buf.size()));
}

Result<std::string> unprotect_secret(std::string_view name, std::string_view stored) {
  if (!is_protected_secret(stored)) return Error("not an enciphered secret");
  auto raw = base64_decode(stored.substr(kPrefix.size()));
  // An empty secret still carries its nonce and tag, so 28 bytes is the least a whole value can
  // have.
  if (!raw || raw->size() < kNonceSize + kTagSize) return Error("damaged secret");
  VT_TRY(std::vector<Key> keys, current_keys(false));
  const std::size_t n = raw->size() - kNonceSize - kTagSize;
  // The plain text counts only once the final step has accepted the tag. A mismatch moves on to
  // the next key, while a failing cipher call ends the attempt at once.
  for (const Key& key : keys) {
    std::string plain(n, '\0');
    CipherCtx c;
    int len = 0;
    bool ok =
        c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), raw->data()) == 1 &&
        EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(name.data()),
                          static_cast<int>(name.size())) == 1 &&
        EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, raw->data() + kNonceSize,
                          static_cast<int>(n)) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), raw->data() + kNonceSize + n) == 1;
    if (!ok) return Error("cannot decipher the secret");
    unsigned char tail[16];
    // A value enciphered under the other key (the key file's, the Secret Service's) opens with it.
    if (EVP_DecryptFinal_ex(c.ctx, tail, &len) == 1) return plain;
  }
  return Error("the secret does not match the secret key");
}

}  // namespace vantrel::platform
