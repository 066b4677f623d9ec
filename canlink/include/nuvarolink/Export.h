// Export macros of the NuvaroLink shared library: everything else stays hidden.
#pragma once

#if defined(_WIN32)
#  ifdef NUVAROLINK_BUILDING
#    define NUVARO_API __declspec(dllexport)
#  else
#    define NUVARO_API __declspec(dllimport)
#  endif
#else
#  define NUVARO_API __attribute__((visibility("default")))
#endif

// Plain exports keep their undecorated names.
#define NUVARO_EXTERN_C extern "C" NUVARO_API
