# LORNEX parallel-port adapter: the port access layer (portio/, with its ppdev backend; the
# simulator backend lives in sim/parport and is installed by tests) and the driver.
target_sources(NuvaroLink PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/portio/PortIo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portio/PpdevBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver/LornexSpi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver/LornexSetup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver/LornexMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver/LornexService.cpp)
