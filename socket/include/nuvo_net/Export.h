// Export macro of the NuvoNet shared library: everything without it stays hidden.
#pragma once

#if defined(_WIN32)
#ifdef NUVO_NET_BUILDING
#define NUVO_NET_API __declspec(dllexport)
#else
#define NUVO_NET_API __declspec(dllimport)
#endif
#else
#define NUVO_NET_API __attribute__((visibility("default")))
#endif
