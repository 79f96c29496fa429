// The Tomato archive download: the profile answers, the most-played tanks' answers, both battle
// logs page by page and the routes of logged battles, each request through fetch_tomato_item
// (so a later run reuses what is stored), then the import of everything stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/online/tomato_archive.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::career {

inline constexpr std::size_t kArchiveMaxTanks = 400;
inline constexpr std::int64_t kArchiveMinTankBattles = 20;
inline constexpr std::int64_t kArchiveMaxLogPages = 3000;
inline constexpr std::size_t kArchiveMaxRoutes = 1500;
inline constexpr std::size_t kArchiveRouteTriesWithoutMarkers = 8;

struct TomatoDownload {
  Json summary;  // the import's summary
  // Planned requests of this run that got no answer (status 0 or 429). Above 0 the run is not
  // complete: the import ran, but setting `tomato_archive` keeps what it held before.
  std::uint64_t unanswered = 0;
};

// The sixteen profile requests of an account, r being "eu" or "com".
std::vector<online::ArchiveRequest> archive_profile_plan(std::string_view r, std::int64_t account);

// The whole download; errors: the database's, the no-account message, "stopped", the
// key-rejected message and the import's. Progress goes to the fetcher's job.
Result<TomatoDownload> download_tomato_archive(const online::ArchiveFetcher& fetcher);

// "<n> requests got no answer; the download will continue by itself"
std::string unanswered_message(std::uint64_t n);

// True for an arena id that may enter a request path: 1 to 20 ASCII digits.
bool usable_arena_id(std::string_view id);

}  // namespace vantrel::career
