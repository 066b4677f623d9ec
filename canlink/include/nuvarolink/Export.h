// Export macros of the NuvaroLink shared library: everything else stays hidden.
#pragma once

#if defined(_WIN32)
#ifdef NUVAROLINK_BUILDING
#define NUVARO_API __declspec(dllexport)
#else
#define NUVARO_API __declspec(dllimport)
#endif
#else
#define NUVARO_API __attribute__((visibility("default")))
#endif

// Plain exports keep their undecorated names; the headers that declare only such names also
// compile as C (bool from <stdbool.h> there).
#ifdef __cplusplus
#define NUVARO_EXTERN_C extern "C" NUVARO_API
#else
#include <stdbool.h>
#define NUVARO_EXTERN_C extern NUVARO_API
#endif
