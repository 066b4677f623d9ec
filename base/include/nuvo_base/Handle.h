// The opaque, pointer-sized handle of a kernel object (event, mutex, semaphore, thread) of the
// platform layer. Null means "no object".
#pragma once

namespace nuvo_base {

struct PlatformHandle;  // defined inside the library only
using Handle = PlatformHandle*;

}  // namespace nuvo_base
