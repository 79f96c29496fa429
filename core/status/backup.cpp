#include "core/status/backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel::status {

std::string backup_file_name(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", &local);
  return std::string("vantrel-backup-") + stamp + ".db";
}

Status backup_database(db::Connection& conn, const std::filesystem::path& target) {
  // The engine writes into a new or empty file. Creating it first, exclusively and readable by
  // the user alone (it holds their history), tells whether a failure may remove it: only a file
  // this call made goes, an older backup of that name never does (the engine refuses it).
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  const bool made = fd >= 0;
  if (made) ::close(fd);
  Status copied = [&]() -> Status {
    VT_TRY(std::int64_t changed, conn.execute("VACUUM INTO ?1", {target.string()}));
    (void)changed;
    return {};
  }();
  if (!copied.ok() && made) ::unlink(target.c_str());
  return copied;
}

}  // namespace vantrel::status
