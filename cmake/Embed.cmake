# vantrel_embed(<target> <symbol> <file>): compiles <file> into <target> as a byte table
# reachable through `std::span<const unsigned char> <symbol>()` (namespace vantrel::embedded).
add_executable(vantrel-embed ${CMAKE_SOURCE_DIR}/cmake/embed.cpp)
set_target_properties(vantrel-embed PROPERTIES CXX_COMPILER_LAUNCHER "")

function(vantrel_embed target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND vantrel-embed ${symbol} ${file} ${out}
    DEPENDS vantrel-embed ${file}
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE ${out})
endfunction()
