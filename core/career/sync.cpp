/*
 * Runs one account sync from finding the account to recording how it went. It resolves the
 * account, fetches the answers without holding the lock, then takes the lock again to store
 * answers, snapshots and name in a single transaction. A skipped or failed Wargaming part does not
 * end the run: it sets `outcome` and `note`, and control goes on to the Tomato line and the
 * settings. A return before that last block skips its writes, so the recorded sync times stay as
 * they were.
 */
#include "core/career/sync.h"

#include <fmt/format.h>

#include <optional>

#include "core/career/account.h"
#include "core/career/readers.h"
#include "core/career/snapshots.h"
#include "core/career/store.h"
#include "core/db/settings.h"
#include "core/db/tanks.h"
#include "core/online/hosts.h"
#include "core/online/tankopedia.h"
#include "core/online/wg_api.h"
#include "core/platform/log.h"
#include "core/util/utf8.h"

namespace vantrel::career {
namespace {

// The answer with `extra` first; when that is refused, once more without it (the second outcome
// stands).
Result<Json> get_with_extra(online::HttpClient& client, std::string_view app_id, const char* path,
                            const std::string& id, const char* extra) {
  auto first = online::wg_api_get({client, std::string(app_id), path, {{"account_id", id}, {"extra", extra}}});
  // Any failure leads to the second request, a network error as much as a refusal of `extra`, so a
  // dead connection costs two calls.
  if (first.ok()) return first;
  return online::wg_api_get({client, std::string(app_id), path, {{"account_id", id}}});
}

// The member of `data` named by the id, or null.
Json entry_of(const Json& answer, const std::string& id) {
  const Json* entry = online::wg_answer_data(&answer, id);
  return entry ? *entry : Json(nullptr);
}

}  // namespace

// The log's topic of the account sync (the program's background sync uses the same).
constexpr const char* kSyncLogTopic = "account sync";

Json career_sync_report_json(const CareerSyncReport& report) {
  // Both keys are in ascending order, so the ordered object keeps the declared order.
  return Json{{"account_id", report.account_id}, {"messages", report.messages}};
}

Result<CareerSyncReport> run_career_sync(std::mutex& db_lock, db::Connection& conn, online::HttpClient& client,
                                         std::string_view wg_app_id, std::string_view tomato_key,
                                         const std::function<std::int64_t()>& now_fn) {
  std::optional<OwnAccount> account;
  {
    // The block releases the lock before the requests start. It is a plain std::mutex, so taking
    // it again further down while this thread still held it would be undefined behaviour.
    std::lock_guard lock(db_lock);
    VT_TRY_STATUS(ensure_career_tables(conn));
    account = career::resolve_own_account(conn);
  }
  if (!account) return Error(kNoAccountYet);

  // One reading of the clock stamps both the snapshot rows and the sync settings, so they agree to
  // the second. The raw answers take their own time in remote_raw_put.
  const std::int64_t now = now_fn();
  CareerSyncReport report{account->id, {}};
  const std::string_view app_id = trim_unicode_space(wg_app_id);

  // What the Wargaming part came to, kept beside the time of the last sync for the pages.
  const char* outcome = "ok";
  std::string note;
  if (app_id.empty()) {
    report.messages.push_back("Wargaming: skipped (no application ID)");
    outcome = "skipped";
    note = "no Wargaming application ID";
  } else {
    std::int64_t tank_count = 0;
    {
      std::lock_guard lock(db_lock);
      auto counted = conn.query_row("SELECT count(*) FROM tanks");
      // A failed count leaves 0 and is treated like an empty table, so the vehicle list is
      // fetched.
      if (counted.ok() && *counted) tank_count = (**counted).i64(0);
    }
    if (tank_count == 0) {
      // A failed download is left for the next sync, which finds the table still empty.
      if (auto vehicles = online::fetch_tankopedia(client, app_id); vehicles.ok()) {
        std::lock_guard lock(db_lock);
        VT_TRY_STATUS(db::store_tanks(conn, *vehicles));
      }
    }

    const std::string id = std::to_string(account->id);
    auto account_answer = get_with_extra(client, app_id, "account/info", id, "statistics.random");
    auto tanks_answer = get_with_extra(client, app_id, "tanks/stats", id, "random");
    auto achievements_answer = online::wg_api_get({client,
                                                   std::string(app_id),
                                                   "tanks/achievements",
                                                   {{"account_id", id}, {"fields", "tank_id,achievements,series"}}});

    // A refused or failed answer is said in the report and written to the log.
    auto failed = [&](const Error& error) {
      report.messages.push_back("Wargaming: " + error.message());
      platform::log_warning(kSyncLogTopic, "Wargaming: " + error.message(), {wg_app_id, tomato_key});
    };
    // The account answer is judged first, so when both are refused only its error is reported. A
    // failed achievements answer does not fail the sync.
    if (!account_answer.ok()) {
      failed(account_answer.error());
      outcome = "failed";
      note = report.messages.back();
    } else if (!tanks_answer.ok()) {
      failed(tanks_answer.error());
      outcome = "failed";
      note = report.messages.back();
    } else {
      const Json entry = entry_of(*account_answer, id);
      // A request that succeeded but holds null for this id ends the sync here, before any of the
      // player's answers is stored.
      if (entry.is_null()) return make_error("Wargaming returned no data for account {} (hidden profile?)", id);
      const Json tanks = entry_of(*tanks_answer, id);
      const Json achievements = achievements_answer.ok() ? entry_of(*achievements_answer, id) : Json(nullptr);

      // Declared before the transaction and so destroyed after it: on an early return the
      // transaction still ends under the lock.
      std::lock_guard lock(db_lock);
      // All or nothing: a failure part-way leaves no answer without its snapshot.
      VT_TRY(auto tx, db::Transaction::begin(conn, "BEGIN IMMEDIATE"));
      VT_TRY_STATUS(remote_raw_put(conn, "wg:account", entry));
      VT_TRY_STATUS(remote_raw_put(conn, "wg:tanks", tanks));
      // Without a fresh answer the stored achievements stay as they were, while the marks in a new
      // snapshot read 0.
      if (achievements_answer.ok()) VT_TRY_STATUS(remote_raw_put(conn, "wg:achievements", achievements));
      VT_TRY_STATUS(write_career_snapshots(conn, account->id, now, entry, tanks, achievements));
      const auto stored_name = db::get_setting(conn, "account_name");
      if (!stored_name || stored_name->empty()) {
        // operator[] on a const Json needs the key to exist, hence the contains check before it.
        const Json& nickname = entry.is_object() && entry.contains("nickname") ? entry["nickname"] : Json();
        VT_TRY_STATUS(
            db::set_setting(conn, "account_name", nickname.is_string() ? nickname.get<std::string>() : account->name));
      }
      VT_TRY_STATUS(tx.commit());
      std::int64_t battles = 0;
      if (const Json& stats = random_or_all_stats(entry); stats.is_object() && stats.contains("battles")) {
        battles = json_exact_i64(stats["battles"]).value_or(0);
      }
      report.messages.push_back(fmt::format("Wargaming: lifetime stats for {} battles across {} tanks", battles,
                                            tanks.is_array() ? tanks.size() : 0));
    }
  }

  if (!trim_unicode_space(tomato_key).empty()) {
    std::optional<std::string> archive;
    {
      std::lock_guard lock(db_lock);
      archive = db::get_setting(conn, "tomato_archive");
    }
    report.messages.push_back(fmt::format("{}: {}", online::kTomatoName,
                                          archive
                                              ? "already downloaded (Settings → Online statistics to download again)"
                                              : "full download starts in the background"));
  }

  {
    std::lock_guard lock(db_lock);
    // Written after a skipped or failed Wargaming part as well. `career_sync_ok` below moves only
    // on success, so after a failure the two times differ.
    VT_TRY_STATUS(db::set_setting(conn, "career_synced", std::to_string(now)));
    if (std::string_view(outcome) == "ok") VT_TRY_STATUS(db::set_setting(conn, "career_sync_ok", std::to_string(now)));
    VT_TRY_STATUS(db::set_setting(conn, "career_sync_outcome",
                                  Json{{"at", now}, {"message", note}, {"outcome", outcome}}.dump()));
  }
  return report;
}

}  // namespace vantrel::career
