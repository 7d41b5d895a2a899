/*
 * Turns any exception caught while answering a request into the RequestError to send, mapping the
 * client's faults to 4xx and the server's own failures to 5xx.
 */
#include "request_failure.h"

#include <new>

#include "renderer.h"
#include "scene_error.h"

namespace qzexplore {

RequestError requestFailure(const std::exception_ptr &failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const RequestError &error) {
    return error;
  } catch (const qzscene::LibraryLoadError &error) {
    return RequestError(503, error.what());
  } catch (const qzscene::SceneError &error) {
    // The page's state, refused by the plug-ins as the network loads.
    return RequestError(400, error.what());
  } catch (const qzrender::RenderCancelled &) {
    return RequestError(503, "the server is stopping");
  } catch (const std::bad_alloc &) {
    return RequestError(503, "the server is out of memory");
  } catch (const std::exception &error) {
    return RequestError(500, std::string("the server failed: ") + error.what());
  } catch (...) {
    return RequestError(500, "the server failed");
  }
}

} // namespace qzexplore
