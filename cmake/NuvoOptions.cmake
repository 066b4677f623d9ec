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

# The platform layers keep their interface in src/platform/ and one implementation per operating
# system beside it in src/platform/<system>/; this picks the folder every library builds.
if(WIN32)
  set(NUVO_PLATFORM win32)
else()
  set(NUVO_PLATFORM posix)
endif()
