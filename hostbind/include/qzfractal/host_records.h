/* Where the host keeps the members that shaders read.
 *
 * These byte offsets are those of the renderer's 64-bit record layout and are
 * part of the binary interface with it. The plug-ins only ever read these
 * records, through memcpy, so no member needs a declared C type here. */
#ifndef QZFRACTAL_HOST_RECORDS_H
#define QZFRACTAL_HOST_RECORDS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "qzfractal/host_types.h"

/* The explorer's page runs the colorizers as WebAssembly (wasm32) under a
 * host of its own, which lays these records out at the same offsets with
 * 4-byte pointers. */
#if !defined(__x86_64__) && !defined(_M_X64) && !defined(__wasm32__)
#error "qzfractal plug-ins target the renderer's 64-bit x86 layout only"
#endif

enum {
  /* render state */
  QZ_STATE_TEXTURE_LIST = 248, /* pointer: texture-coordinate list, may be null */
  QZ_STATE_SHADER = 312,       /* pointer: record of the running shader */
  /* shader function record */
  QZ_SHADER_GHOST_OFFSET = 96, /* int32: parameter -> connection tag distance */
  QZ_SHADER_GHOST_FLAG = 109,  /* uint8: 1 when the block has connection tags */
  /* texture-coordinate list: one entry of three scalars (u, v, w) per space */
  QZ_TEXTURE_ENTRY_SIZE = 12
};

static inline const unsigned char *qzReadPointer(const void *record, size_t offset) {
  const unsigned char *value;
  memcpy(&value, (const unsigned char *)record + offset, sizeof value);
  return value;
}

/* The state's texture-coordinate list; entry i starts at byte 12 * i. */
static inline const unsigned char *qzStateTextureList(const miState *state) {
  return qzReadPointer(state, QZ_STATE_TEXTURE_LIST);
}

/* The u and v of texture space `space` of the sample being shaded: 0 to
 * below the number of spaces the host serves, which a shader cannot check.
 * Returns 0, leaving *u and *v alone, when the state holds no list. */
static inline int qzReadTextureSpace(const miState *state, miInteger space, miScalar *u, miScalar *v) {
  const unsigned char *list = qzStateTextureList(state);
  if (list == NULL)
    return 0;
  const unsigned char *entry = list + (size_t)space * QZ_TEXTURE_ENTRY_SIZE;
  memcpy(u, entry, sizeof *u);
  memcpy(v, entry + sizeof *u, sizeof *v);
  return 1;
}

/* The record of the shader the host is running now. */
static inline const unsigned char *qzStateShader(const miState *state) { return qzReadPointer(state, QZ_STATE_SHADER); }

#endif
