// The secret store: credentials enciphered with AES-256-GCM under a per-user key of 32 random
// bytes, made on first use: kept in the desktop's Secret Service (libsecret) when one answers on
// the session bus, else in a key file (config_dir()/secret.key, mode 0600). A key file from
// before is kept and its key copied into the Secret Service; a value opens under either key.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace vantrel::platform {

// Where the key file lives for the current user.
Result<std::filesystem::path> secret_key_path();

// Enciphers `plain` for storage under `name` (the name is bound into the cipher text, so a value
// moved to another name does not open). The result is printable text.
Result<std::string> protect_secret(std::string_view name, std::string_view plain);
// The plain value of a text made by protect_secret with the same name and key file.
Result<std::string> unprotect_secret(std::string_view name, std::string_view stored);
// True when the text has the form protect_secret writes.
bool is_protected_secret(std::string_view stored);

}  // namespace vantrel::platform
