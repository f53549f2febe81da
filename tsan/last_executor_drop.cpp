// Two threads drop the last two references to one executor that a type-erased executor keeps in a
// counted block of its own, the first long before the second. Asio orders the first drop before
// the second's delete with a fence that ThreadSanitizer does not model, so the sanitizer sees the
// delete race with the first drop; scripts/tsan-suppressions must keep that report quiet whether
// the first drop's stack is still in the sanitizer's history or allocations have pushed it out
// ("failed to restore the stack").
//
// The blocks our code makes: a strand held in an any_io_executor, and an any_io_executor held in
// the any_completion_executor of an any_completion_handler.
//
// usage: quelmar_tsan_last_executor_drop <strand|completion> <kept|lost>

#include <atomic>
#include <boost/asio/any_completion_executor.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace asio = boost::asio;

// Far more small allocations than the default history (history_size=2) keeps accesses for.
constexpr int kAllocationsThatPushTheStackOut = 300'000;

void allocate_and_free(int count) {
    std::vector<std::unique_ptr<int>> cells;
    for (int i = 0; i < count; ++i) cells.push_back(std::make_unique<int>(i));
}

template <typename TypeErased>
void drop_last_two(TypeErased earlier, int allocations) {
    TypeErased last = earlier;
    // Relaxed on purpose: the only order between the two drops that the sanitizer may see is
    // Asio's own.
    std::atomic<bool> dropped{false};
    std::thread first([&dropped, allocations, held = std::move(earlier)]() mutable {
        held = nullptr;
        allocate_and_free(allocations);
        dropped.store(true, std::memory_order_relaxed);
    });
    std::thread second([&dropped, held = std::move(last)]() mutable {
        while (!dropped.load(std::memory_order_relaxed)) std::this_thread::yield();
        held = nullptr;
    });
    first.join();
    second.join();
}

}  // namespace

int main(int argc, char** argv) {
    std::string_view held = argc == 3 ? argv[1] : "";
    std::string_view stack = argc == 3 ? argv[2] : "";
    if ((held != "strand" && held != "completion") || (stack != "kept" && stack != "lost")) {
        std::fputs("usage: quelmar_tsan_last_executor_drop <strand|completion> <kept|lost>\n",
                   stderr);
        return 2;
    }
    int allocations = stack == "lost" ? kAllocationsThatPushTheStackOut : 0;
    asio::io_context context;
    asio::any_io_executor pool = context.get_executor();
    if (held == "strand") {
        drop_last_two(asio::any_io_executor(asio::make_strand(pool)), allocations);
    } else {
        drop_last_two(asio::any_completion_executor(pool), allocations);
    }
}
