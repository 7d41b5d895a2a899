#include <windows.h>

#include "module_handle.h"

namespace qzhost {
namespace {

void *findSelf() {
  // The module that holds this function's code; its reference count is left
  // alone, as it stays loaded for the whole process anyway.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&runtimeModuleHandle), &module))
    return nullptr;
  return reinterpret_cast<void *>(module);
}

} // namespace

void *runtimeModuleHandle() {
  static void *const handle = findSelf();
  return handle;
}

} // namespace qzhost
