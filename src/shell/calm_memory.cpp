#include "shell/calm_memory.hpp"

#include <glib.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "core/packed_files.hpp"

namespace quelmar::shell {

namespace {

// Each release costs the main thread a few milliseconds and the next frames the faults of
// re-touching the pages they reuse; every 10 s that is a fraction of a percent of one core.
constexpr guint kIntervalSeconds = 10;

// The packed files are constant arrays in the executable's read-only data, never written, so the
// pages wholly inside them come back from the page cache if the page is ever loaded again.
void drop_packed_page() {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (const PackedFile& file : packed_page()) {
        const auto start = reinterpret_cast<std::uintptr_t>(file.bytes.data());
        const std::uintptr_t begin = (start + page - 1) / page * page;
        const std::uintptr_t end = (start + file.bytes.size()) / page * page;
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
}

gboolean release(gpointer) {
    // Frees and reuses scatter the heap: after the page's load the main arena holds tens of
    // megabytes of free chunks that stay resident, and glibc returns only the free top on its own.
    malloc_trim(0);
    drop_packed_page();
    return G_SOURCE_CONTINUE;
}

}  // namespace

void release_memory_when_calm() {
    g_timeout_add_seconds_full(G_PRIORITY_LOW, kIntervalSeconds, release, nullptr, nullptr);
}

}  // namespace quelmar::shell
