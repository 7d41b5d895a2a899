// The shaders built into the page's module: each by its name and its
// shader entry. The table is written at build time from the shaders that
// have a page build (qzexplore/wasm/CMakeLists.txt).
#pragma once

#include "qzfractal/host_types.h"

using PageShaderEntry = miBoolean (*)(void *result, miState *state, void *params);

struct PageShader {
  const char *name;
  PageShaderEntry entry;
};

extern const PageShader kPageShaders[];
extern const int kPageShaderCount;
