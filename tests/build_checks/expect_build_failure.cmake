# Builds TARGET in BUILD_DIR and succeeds only if the build fails with EXPECT in its output.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "${TARGET} built, but it must not:\n${out}${err}")
endif()
string(FIND "${out}${err}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${TARGET} failed for another reason than \"${EXPECT}\":\n${out}${err}")
endif()
message(STATUS "${TARGET} refused as expected")
