# Compiler warnings and sanitizer switches shared by every target.
add_compile_options(-Wall -Wextra)
option(NUVO_WERROR "Treat warnings as errors" OFF)
if(NUVO_WERROR)
  add_compile_options(-Werror)
endif()

set(NUVO_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address,undefined' or 'thread'")
if(NUVO_SANITIZE)
  add_compile_options(-fsanitize=${NUVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${NUVO_SANITIZE})
endif()
