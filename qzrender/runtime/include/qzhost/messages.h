// Which of the host's messages (mi_info, mi_warning, ...) reach standard
// error, and whether a plug-in has reported a fatal error.
#pragma once

#include <cstdint>

#include "qzhost/export.h"

namespace qzhost {

enum class MessageLevel { Errors, Warnings, Info, Debug };

// Default: Info (fatal, error, warning, info and progress messages).
QZHOST_API void setMessageLevel(MessageLevel level);

// True once a plug-in has called mi_fatal or mi_nfatal. The host keeps
// running (a library must never end the process) but must not deliver the
// render as complete.
QZHOST_API bool fatalReported();

// The fatal errors reported so far on the calling thread. A host that runs
// several renders at once (qzexplore's tiles beside its render dialog) tells
// which render a fatal error belongs to by the threads that shaded it.
QZHOST_API uint64_t fatalReportsOnThisThread();

} // namespace qzhost
