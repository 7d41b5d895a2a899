// What the server answers when answering a request fails: the client's
// mistakes (RequestError, a state the scene refuses) are 4xx; the server's
// own failures (memory, a library that no longer loads, a stop, anything
// unexpected) are 5xx, so that the page never blames its user for them.
#pragma once

#include <exception>

#include "request.h"

namespace qzexplore {

// The answer for the exception `failure`.
RequestError requestFailure(const std::exception_ptr &failure);

} // namespace qzexplore
