# Log lines, frame texts and identifier filters of nuvaro-dump / nuvaro-send. Fuzz into a scratch
# directory first:  canlog_fuzz /tmp/canlog_work fuzz/canlog_corpus -max_total_time=600
nuvo_add_fuzz_target(canlog LABEL tools SUITE CanLogFuzzCorpus CORPUS ${CMAKE_CURRENT_LIST_DIR}/canlog_corpus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/canlog_fuzz_target.cpp
  LIBS NuvaroLogText)
