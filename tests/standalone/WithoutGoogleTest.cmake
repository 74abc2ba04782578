# cmake -DSOURCE=<tree> -DWORK=<folder> -DGENERATOR=<generator> -DCOMPILER=<c++> -P this file
#
# Configures SOURCE in WORK as the Quick start does, but with GoogleTest nowhere to be found,
# builds the program and runs it once (N=150 W=1 L=1); then configures again with
# FARM_REQUIRE_TESTS=ON and expects the configure to fail with the reason.
set(unfindable -DFARM_GTEST_SOURCE_DIR=${WORK}/no-googletest
               -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_BUILD_TYPE=Release ${unfindable}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the configure without GoogleTest failed:\n${output}")
endif()
string(REGEX REPLACE "[ \n]+" " " said "${output}")
if(NOT said MATCHES "GoogleTest not found: .* The unit and backend tests are not built")
  message(FATAL_ERROR "the configure did not say that the tests are not built:\n${output}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build --target farm
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the program did not build without GoogleTest:\n${output}")
endif()

file(WRITE ${WORK}/entries "150\n1\n1\n\n")
execute_process(COMMAND ${WORK}/build/farm INPUT_FILE ${WORK}/entries RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "" OR
   NOT output MATCHES "\nTotal sum of generated values: 11325\n")
  message(FATAL_ERROR "the program built without GoogleTest: exit status ${status}, "
                      "stderr '${errors}', stdout:\n${output}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/required -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${COMPILER} -DFARM_REQUIRE_TESTS=ON ${unfindable}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX REPLACE "[ \n]+" " " said "${output}")
if(status EQUAL 0 OR NOT said MATCHES "GoogleTest not found: .*the tests cannot be built")
  message(FATAL_ERROR "with FARM_REQUIRE_TESTS=ON the configure without GoogleTest must fail "
                      "with the reason (status ${status}):\n${output}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "without GoogleTest: configured, said so, built and ran; required: stopped")
