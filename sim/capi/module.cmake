# The simulated channels and the FENTRA adapter list as a C library for the Python package. A
# shared library of its own, installed inside the package: no program links it, so none can pick
# simulated adapters by accident. It shares NuvaroLink with the package (the same loaded
# library), so the simulator backends it installs are the ones the package's drivers use.
add_library(NuvaroSimChannels SHARED ${CMAKE_CURRENT_LIST_DIR}/SimChannels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FentraList.cpp)
target_include_directories(NuvaroSimChannels PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(NuvaroSimChannels PRIVATE NuvaroSim NuvaroLink)
set_target_properties(NuvaroSimChannels PROPERTIES PREFIX "" OUTPUT_NAME nuvaro_sim_channels)
