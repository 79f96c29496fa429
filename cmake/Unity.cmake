# Unity builds: the core libraries, the application layer and the test programs compile their
# sources a few to one unit, which spares parsing the same headers (the JSON library, fmt, the
# standard library) and instantiating the same templates once per file. Within a unit the sources
# see each other's file-local names and macros, so a source whose file-local name is also one of
# another source of its target, or which defines a macro, or includes Xlib (whose macros Status,
# None and Bool break the sources after it), is compiled on its own: it is named in
# VANTREL_UNITY_APART (core and app, below; tests/CMakeLists.txt has the tests' list). The
# unity_units test (scripts/check-unity.sh) fails on a unit that holds two sources defining one
# file-local name or a source that defines a macro, so that a new file which collides is caught
# even where it still compiles (an overload of another file's helper would).
option(VANTREL_UNITY "Compile the libraries' and test programs' sources a few to one unit" ON)
set(VANTREL_UNITY_BATCH 6 CACHE STRING "Sources per unit of a test program")
set(VANTREL_UNITY_BATCH_CORE 8 CACHE STRING "Sources per unit of a core library or the application")

# Sources of the libraries compiled on their own (paths from the source root).
# Each of these defines a file-local helper under a name that another source of its library also
# uses (group_number, member, whole, marks_of, kNull, kMinRoutePoints, Shot, each_row, number_at,
# add_win_rate_point, contains, file_meta, json_text, integer_at, slot, copy_or_null, kRandomBattle,
# tank_entry, text_or_null, kMoments, unix_now, game_folder_from_replays); packet_stream.cpp defines
# a macro that must come before the first OpenSSL header. GCC 12 inlines differently across a unit
# and then may warn -Wmaybe-uninitialized on an std::optional read behind its check (loadout.cpp): a
# source for which it does is compiled on its own too.
set(VANTREL_UNITY_APART_CORE
  core/analytics/loadout.cpp
  core/armour/visual.cpp
  core/career/figures.cpp core/career/period.cpp core/career/reference.cpp core/career/tomato_import.cpp
  core/coaching/contribution.cpp core/coaching/page_points_map.cpp core/coaching/page_points_platoon.cpp
  core/coaching/win_model.cpp
  core/db/snapshot.cpp
  core/import/pack_format.cpp core/import/reference.cpp
  core/lineups/roles.cpp
  core/maps/space_index.cpp
  core/online/player.cpp
  core/pages/marks.cpp
  core/replay/packet_stream.cpp
  core/status/privacy_find.cpp
  core/strong/map_bench.cpp
  app/battle_snapshot.cpp app/commands/map_geometry.cpp)

# vantrel_unity(<target> <batch>): <target> compiles its sources <batch> to one unit.
function(vantrel_unity target batch)
  if(VANTREL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()
