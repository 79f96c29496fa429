# Precompiled headers: the heavy standard and library headers that most sources include (the JSON
# library above all) are compiled once per build, in vantrel_util, and every core library, the
# application and the benchmarks use that one; the test programs use one of their own, compiled in
# vantrel_test_support with GoogleTest added. VANTREL_PCH=OFF compiles each source on its own.
# GCC before 13 drops the `#pragma GCC diagnostic` regions of a precompiled header, among them the
# standard library's own silencing of -Warray-bounds and -Wstringop-overflow in char_traits.h, so
# that sources which compile cleanly fail under -Werror with a PCH: there it is off by default.
set(vantrel_pch_default ON)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(vantrel_pch_default OFF)
endif()
option(VANTREL_PCH "Precompile the common standard and library headers" ${vantrel_pch_default})
set(VANTREL_PCH_HEADERS
  <algorithm> <array> <chrono> <cmath> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

# vantrel_precompile(<target> <header>...): <target> compiles the headers into its own PCH.
function(vantrel_precompile target)
  if(VANTREL_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# vantrel_precompile_reuse(<target> <from>): <target> uses the PCH of <from> (same flags).
function(vantrel_precompile_reuse target from)
  if(VANTREL_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
