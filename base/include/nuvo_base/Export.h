// Export macro of the NuvoCore shared library: everything without it stays hidden.
#pragma once

#if defined(_WIN32)
#ifdef NUVO_BASE_BUILDING
#define NUVO_BASE_API __declspec(dllexport)
#else
#define NUVO_BASE_API __declspec(dllimport)
#endif
#else
#define NUVO_BASE_API __attribute__((visibility("default")))
#endif
