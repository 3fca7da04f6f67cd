# Fails when a C++ source file differs from what clang-format makes of it.
file(GLOB_RECURSE sources LIST_DIRECTORIES false
     ${SOURCE_DIR}/libs/*.hpp ${SOURCE_DIR}/libs/*.cpp ${SOURCE_DIR}/app/*.hpp ${SOURCE_DIR}/app/*.cpp
     ${SOURCE_DIR}/tests/*.hpp ${SOURCE_DIR}/tests/*.cpp)
list(FILTER sources EXCLUDE REGEX "/node_modules/")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "files not in the house format (run clang-format -i on them):\n${err}")
endif()
