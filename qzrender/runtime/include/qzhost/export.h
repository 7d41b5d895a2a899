// Symbol visibility of the host runtime library: everything is hidden unless
// marked, so the library exports only its C++ interface and the host
// functions it really implements. On Windows the mark is the DLL's export
// (and, for its users, import) declaration.
#pragma once

#if defined(_WIN32)
#if defined(qzhost_EXPORTS)
#define QZHOST_API __declspec(dllexport)
#else
#define QZHOST_API __declspec(dllimport)
#endif
#else
#define QZHOST_API __attribute__((visibility("default")))
#endif
