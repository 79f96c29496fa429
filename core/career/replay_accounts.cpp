/*
 * Tallies replay headers by account id in a single pass and then picks the winner from the tally.
 * The descriptive fields are copied only at an account's first sighting, so the input has to be
 * ordered newest first for them to be current.
 */
#include "core/career/replay_accounts.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "core/replay/header.h"

namespace vantrel::career {
namespace {

struct Account {
  std::int64_t count = 0;
  Json name, region, server, client, last_battle;
  std::size_t first_seen = 0;
};

}  // namespace

// Returns a copy, so the result may outlive the object. A value that is not an object gives null
// too, since find then answers end().
Json member_or_null(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

std::optional<std::int64_t> integer_id(const Json& value) {
  // Tested first because is_number_integer also holds for unsigned values, where a plain
  // conversion could wrap: 9223372036854775808 is refused here instead of turning negative.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<Json> most_frequent_account(const std::vector<std::filesystem::path>& newest_first) {
  std::map<std::int64_t, Account> accounts;
  for (std::size_t i = 0; i < newest_first.size(); ++i) {
    auto header = replay::read_replay_header(newest_first[i]);
    if (!header) continue;
    auto id = integer_id(member_or_null(*header, "playerID"));
    if (!id) continue;
    // try_emplace leaves an existing entry alone, and `fresh` marks the account's newest replay.
    auto [it, fresh] = accounts.try_emplace(*id);
    Account& a = it->second;
    if (fresh) {
      a.first_seen = i;
      a.name = member_or_null(*header, "playerName");
      a.region = member_or_null(*header, "regionCode");
      a.server = member_or_null(*header, "serverName");
      a.client = member_or_null(*header, "clientVersionFromExe");
      a.last_battle = member_or_null(*header, "dateTime");
    }
    ++a.count;
  }
  if (accounts.empty()) return std::nullopt;
  // The highest count; among equal counts, the account whose newest replay is the newest.
  const std::pair<const std::int64_t, Account>* best = nullptr;
  // The map runs in id order, so ties need the explicit test: with 3 replays each and first
  // sightings at 2 and 0, the latter wins. Two accounts cannot share a `first_seen`, as each
  // replay counts for one account.
  for (const auto& entry : accounts) {
    if (!best || entry.second.count > best->second.count ||
        (entry.second.count == best->second.count && entry.second.first_seen < best->second.first_seen)) {
      best = &entry;
    }
  }
  const Account& a = best->second;
  Json out = Json::object();
  out["account_id"] = best->first;
  out["name"] = a.name;
  out["region"] = a.region;
  out["server"] = a.server;
  out["client"] = a.client;
  out["last_battle"] = a.last_battle;
  out["matching_replays"] = a.count;
  return out;
}

}  // namespace vantrel::career
