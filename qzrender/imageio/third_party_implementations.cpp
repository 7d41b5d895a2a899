// The implementations of the header-only tinyexr and stb_image_write, in a
// file of their own: they are compiled without the project's warnings, which
// they were not written for. tinyexr compresses with zlib; no threads.
#define TINYEXR_IMPLEMENTATION
#define TINYEXR_USE_MINIZ 0
#define TINYEXR_USE_THREAD 0
#define TINYEXR_USE_OPENMP 0
#include <zlib.h>

#include "tinyexr.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"
