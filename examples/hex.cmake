# Example firmware image for the update tool: a KETRION V3 demo application at 0x400 with a
# calibration block at 0x10000, inside the device's address window.
set(KETRION_EXAMPLE_HEX ${CMAKE_CURRENT_SOURCE_DIR}/ketrion_demo.hex CACHE INTERNAL "Example HEX image")
install(FILES ${KETRION_EXAMPLE_HEX} DESTINATION ${CMAKE_INSTALL_DATADIR}/nuvocan/examples)
