// Registration of the command bodies: one function per group of commands, each putting its
// bodies into the command table in place of the "not built yet" stand-in.
#pragma once

#include "app/dispatch.h"

namespace vantrel::app {

void register_edition_commands(CommandTable& table);     // the fifteen left out of this edition
void register_game_data_commands(CommandTable& table);   // extract_game_data, game_data_info
void register_settings_commands(CommandTable& table);    // get_settings, save_settings
void register_first_run_commands(CommandTable& table);   // detect_player, first_run_prepare(_done)
void register_data_health(CommandTable& table);          // data_health
void register_status_commands(CommandTable& table);      // sources_info, build_info
void register_import_commands(CommandTable& table);      // scan_now, open_replay_in_game
void register_overview_commands(CommandTable& table);    // overview
void register_battles_commands(CommandTable& table);     // battles
void register_sessions_commands(CommandTable& table);    // sessions
void register_mode_progress_commands(CommandTable& table);  // mode_progress
void register_phase_stats_commands(CommandTable& table);   // phase_stats
void register_platoons_commands(CommandTable& table);       // platoons
void register_tank_history_commands(CommandTable& table);   // tank_history
void register_loadouts_commands(CommandTable& table);       // loadouts
void register_tanks_commands(CommandTable& table);       // tanks
void register_maps_commands(CommandTable& table);        // maps
void register_battle_detail_commands(CommandTable& table);  // battle_detail
void register_battle_points_commands(CommandTable& table);  // battle_points
void register_heatmap_commands(CommandTable& table);       // heatmap
void register_online_commands(CommandTable& table);        // refresh_reference, all_sources
void register_player_commands(CommandTable& table);        // player_search, player_profile
void register_clan_commands(CommandTable& table);          // clan_sync, clan_scout, import_clan_replays
void register_map_geometry_commands(CommandTable& table);  // map_geometry, map_geometry_diagnostics
void register_map_terrain_commands(CommandTable& table);   // map_terrain
void register_map_image_commands(CommandTable& table);     // map_image
void register_armour_commands(CommandTable& table);        // tank_model, tank_skin
void register_mod_commands(CommandTable& table);           // install_mod, mod_info, remove_mod, set_mod_prefs
void register_career_commands(CommandTable& table);        // sync_career, career, reference_stats,
                                                           // account_period, career_diagnostics
void register_strong_commands(CommandTable& table);        // map_bench, battle_bench
void register_lineups_commands(CommandTable& table);       // platoon_roles, lineup_detail, lineup_map
void register_reference_commands(CommandTable& table);     // import_reference, reference_info
void register_tomato_commands(CommandTable& table);        // tomato_archive_start, _stop, _status
void register_combat(CommandTable& table);                 // combat
void register_contribution_commands(CommandTable& table);  // battle_contribution, contribution
void register_armor_commands(CommandTable& table);         // armor
void register_encounters_commands(CommandTable& table);    // encounters
void register_matchmaking_commands(CommandTable& table);   // matchmaking
void register_marks_commands(CommandTable& table);         // marks, mark_history, goals, save_goals
void register_live_commands(CommandTable& table);          // live
void register_economy_commands(CommandTable& table);       // economy
void register_compare_commands(CommandTable& table);       // compare_tanks, compare_periods
void register_modes_commands(CommandTable& table);         // modes, rename_mode, difficulty_variants,
                                                           // set_difficulty_name
void register_coaching_commands(CommandTable& table);      // insights, coach
void register_page_points_commands(CommandTable& table);   // page_points
void register_privacy_commands(CommandTable& table);       // privacy_report, privacy_find, privacy_cleanup
void register_maneuvers_commands(CommandTable& table);     // maneuvers_classify, maneuvers_override,
                                                           // maneuvers_tier, maneuvers_export_pack,
                                                           // maneuvers_commander, maneuvers_save_teams
void register_planner_commands(CommandTable& table);       // planner_data, planner_meta, planner_strength
void register_film_commands(CommandTable& table);          // film_data
void register_feedback_commands(CommandTable& table);      // feedback_save, feedback_list, feedback_delete
void register_recap_commands(CommandTable& table);         // recap_periods, recap
void register_recap_cache_commands(CommandTable& table);   // recap_cache_list, _read, _save
void register_housekeeping_commands(CommandTable& table);  // backup_db, save_download(_raw)

}  // namespace vantrel::app
