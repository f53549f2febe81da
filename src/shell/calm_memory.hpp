#pragma once

namespace quelmar::shell {

// From now on, every few seconds when the main loop has nothing else to do, the process hands
// back to the system the memory it keeps without using: the heap's free pages and the packed
// page's bytes, which the web view has long copied.
void release_memory_when_calm();

}  // namespace quelmar::shell
