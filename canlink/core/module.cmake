# CAN core of NuvaroLink: message record helpers, bit rates and timing data, dispatch pointers
# and callbacks, register images, identifier builders, SJA1000 bit timing.
target_sources(NuvaroLink PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/IdentifierHelpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BitRate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UserTiming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DefaultTiming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DispatchPointers.cpp)
