# Runs one fuzz target for ctest:
#   cmake -DMODE=regression -DFUZZER=bin -DSEEDS=dir -DWORK=dir -DMAX_LEN=n -P RunFuzz.cmake
#     runs every file of the seed corpus once (crash inputs kept there included);
#   cmake -DMODE=fuzz ... -DSECONDS=s -P RunFuzz.cmake
#     copies the seeds into WORK/corpus, which keeps what earlier runs found, and fuzzes for s
#     seconds; crashes and mismatches land in WORK/artifacts/.
# The seed corpus is only ever read. Any crash, sanitizer report, leak, mismatch or slow input
# (over 10 s) makes the test fail.
foreach(required MODE FUZZER SEEDS WORK MAX_LEN)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "RunFuzz.cmake: ${required} is not set")
  endif()
endforeach()

file(GLOB seeds LIST_DIRECTORIES false ${SEEDS}/*)
if(NOT seeds)
  message(FATAL_ERROR "RunFuzz.cmake: no seeds in ${SEEDS}")
endif()
file(MAKE_DIRECTORY ${WORK}/artifacts)
set(common -max_len=${MAX_LEN} -timeout=10 -artifact_prefix=${WORK}/artifacts/)

if(MODE STREQUAL "regression")
  execute_process(COMMAND ${FUZZER} ${common} ${seeds} RESULT_VARIABLE status)
elseif(MODE STREQUAL "fuzz")
  if(NOT DEFINED SECONDS)
    message(FATAL_ERROR "RunFuzz.cmake: SECONDS is not set")
  endif()
  file(MAKE_DIRECTORY ${WORK}/corpus)
  file(COPY ${seeds} DESTINATION ${WORK}/corpus)
  execute_process(COMMAND ${FUZZER} ${common} -max_total_time=${SECONDS} -print_final_stats=1
                          ${WORK}/corpus
                  RESULT_VARIABLE status)
else()
  message(FATAL_ERROR "RunFuzz.cmake: MODE must be regression or fuzz")
endif()

if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${FUZZER} failed (${status}); the input that failed is in "
                      "${WORK}/artifacts/")
endif()
