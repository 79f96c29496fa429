// Every command body of the program goes into the table here; a command without a line stays
// "not built yet".
#include "app/commands/commands.h"

namespace vantrel::app {

// Hands one table to the register function of each command group in turn. For groups such as
// imports, line-ups and maneuvers, registering only stores handlers under their command names; the
// handlers fetch the application state later, through the Call they receive, so no database is
// touched here. A new group needs its function declared in commands.h and a line in this list.
void install_commands(CommandTable& table) {
  register_edition_commands(table);
  register_settings_commands(table);
  register_first_run_commands(table);
  register_data_health(table);
  register_status_commands(table);
  // Adds only the two commands; the run_import service is set separately by
  // install_import_service.
  register_import_commands(table);
  register_game_data_commands(table);
  register_overview_commands(table);
  register_battles_commands(table);
  register_sessions_commands(table);
  register_mode_progress_commands(table);
  register_phase_stats_commands(table);
  register_platoons_commands(table);
  register_tank_history_commands(table);
  register_loadouts_commands(table);
  register_tanks_commands(table);
  register_maps_commands(table);
  register_battle_detail_commands(table);
  register_battle_points_commands(table);
  register_heatmap_commands(table);
  register_online_commands(table);
  register_player_commands(table);
  register_clan_commands(table);
  register_map_geometry_commands(table);
  register_map_terrain_commands(table);
  register_map_image_commands(table);
  register_armour_commands(table);
  register_mod_commands(table);
  register_career_commands(table);
  register_strong_commands(table);
  register_lineups_commands(table);
  register_reference_commands(table);
  register_tomato_commands(table);
  // This one and register_data_health lack the _commands ending, so a search for that ending
  // misses them.
  register_combat(table);
  register_contribution_commands(table);
  register_armor_commands(table);
  register_encounters_commands(table);
  register_matchmaking_commands(table);
  register_marks_commands(table);
  register_live_commands(table);
  register_economy_commands(table);
  register_compare_commands(table);
  register_modes_commands(table);
  register_coaching_commands(table);
  register_page_points_commands(table);
  register_privacy_commands(table);
  register_maneuvers_commands(table);
  register_planner_commands(table);
  register_film_commands(table);
  register_feedback_commands(table);
  register_recap_commands(table);
  register_recap_cache_commands(table);
  register_housekeeping_commands(table);
}

}  // namespace vantrel::app
