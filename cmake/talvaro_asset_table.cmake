# talvaro_asset_table(<target> FUNCTION <name> DIRECTORY <folder>)
# Makes the static library <target> holding every file under <folder>, Brotli-compressed at build
# time, as the table `talvaro::shell::<name>()` (see app/shell/assets.hpp).
function(talvaro_asset_table target)
  cmake_parse_arguments(ARG "" "FUNCTION;DIRECTORY" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${ARG_DIRECTORY}/*)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND talvaro_asset_table_generator ${output} ${ARG_FUNCTION} ${ARG_DIRECTORY}
    DEPENDS talvaro_asset_table_generator ${files}
    COMMENT "Compressing ${ARG_DIRECTORY} into ${target}"
    VERBATIM)
  add_library(${target} STATIC ${output})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/app)
  target_link_libraries(${target} PRIVATE talvaro_core)
endfunction()
