// Races in our own code, which ThreadSanitizer must report under scripts/tsan-suppressions: two
// threads write one plain int with nothing between them, or with only copies of one strand
// executor between them. Copying an executor gives no order (Asio counts copies with relaxed
// increments), so a suppression, or a build of Asio, that took the copies for synchronisation would
// hide the second.
//
// usage: quelmar_tsan_races_of_ours <plain|strand-copies>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>
#include <string_view>
#include <thread>

namespace quelmar {

// Outside the unnamed namespace, so that the writes are kept and the report names the writer in
// full.
int written = 0;
[[gnu::noinline]] void write(int value) {
    written = value;
}

namespace {

namespace asio = boost::asio;

void race(bool through_strand_copies) {
    asio::io_context context;
    asio::any_io_executor strand = asio::make_strand(asio::any_io_executor(context.get_executor()));
    // Relaxed on purpose: the second write comes after the first in time, never in order.
    std::atomic<bool> first_done{false};
    std::thread first([&] {
        write(1);
        if (through_strand_copies) asio::any_io_executor copy = strand;
        first_done.store(true, std::memory_order_relaxed);
    });
    std::thread second([&] {
        while (!first_done.load(std::memory_order_relaxed)) std::this_thread::yield();
        if (through_strand_copies) asio::any_io_executor copy = strand;
        write(2);
    });
    first.join();
    second.join();
}

}  // namespace
}  // namespace quelmar

int main(int argc, char** argv) {
    std::string_view between = argc == 2 ? argv[1] : "";
    if (between != "plain" && between != "strand-copies") {
        std::fputs("usage: quelmar_tsan_races_of_ours <plain|strand-copies>\n", stderr);
        return 2;
    }
    quelmar::race(between == "strand-copies");
}
