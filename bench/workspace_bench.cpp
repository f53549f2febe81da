// The workspace document at full size: 1,000 connections (a third each TCP masters, RTU masters
// and TCP slaves), 100 polls per master, slave maps of 10,000 registers plus 2,000 bits. Writes
// the text, decodes it and writes it again; prints throughput in MB/s and the peak memory that
// decoding allocates, relative to the text size, beside the JSON library's own parse into its
// document tree as the reference.
//
// Memory is measured with a counting allocator (global operator new/delete, sizes from
// malloc_usable_size): the peak of bytes live during the decode minus those live before it,
// so the text being decoded is not counted but the decoded records are.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "quelmar/app/workspace.hpp"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void count_allocation(void* p) {
    const auto now = live_bytes += malloc_usable_size(p);
    auto peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    count_allocation(p);
    return p;
}

void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    live_bytes -= malloc_usable_size(p);
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

using namespace quelmar::app;
using Clock = std::chrono::steady_clock;

Workspace build_workspace() {
    Workspace ws;
    for (std::uint64_t id = 1; id <= 1000; ++id) {
        std::vector<PollDef> polls;
        for (std::uint64_t p = 0; p < 100; ++p) {
            polls.push_back({p, "Poll " + std::to_string(p), PollFunction(p % 4),
                             static_cast<std::uint16_t>(p * 10), 10, 100 + p, p % 2 == 0});
        }
        const std::string name = "Connection " + std::to_string(id);
        switch (id % 3) {
            case 0:
                ws.connections.push_back(
                    {id, TcpMaster{name, "192.168.0." + std::to_string(id % 250), 502, 1, 1000,
                                   std::move(polls)}});
                break;
            case 1:
                ws.connections.push_back(
                    {id, RtuMaster{name, "/dev/ttyUSB" + std::to_string(id % 8), 19200, 8,
                                   Parity::Even, 1, 1, 500, std::move(polls)}});
                break;
            default: {
                TcpSlave slave{name, "0.0.0.0", static_cast<std::uint16_t>(1000 + id), 1, {}};
                for (std::uint16_t r = 0; r < 10; ++r) {
                    RegRange range{static_cast<std::uint16_t>(r * 500), {}};
                    for (std::uint16_t v = 0; v < 500; ++v) {
                        range.values.push_back(static_cast<std::uint16_t>(v * 131 + id));
                    }
                    (r % 2 == 0 ? slave.map.holding : slave.map.input).push_back(range);
                }
                for (std::uint16_t b = 0; b < 4; ++b) {
                    BitRange range{static_cast<std::uint16_t>(b * 500), std::vector<bool>(500)};
                    for (std::size_t v = 0; v < 500; v += 3) range.values[v] = true;
                    (b % 2 == 0 ? slave.map.coils : slave.map.discrete).push_back(range);
                }
                ws.connections.push_back({id, std::move(slave)});
            }
        }
    }
    return ws;
}

template <class F>
double best_seconds(int rounds, F&& run) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Peak bytes allocated while `run` executes, above what was live when it began.
template <class F>
std::size_t peak_during(F&& run) {
    const auto before = live_bytes.load();
    peak_bytes = before;
    run();
    return peak_bytes.load() - before;
}

}  // namespace

int main() {
    const auto ws = build_workspace();
    std::string text;
    const double write_s = best_seconds(3, [&] { text = workspace_text(ws); });
    const double mb = static_cast<double>(text.size()) / 1e6;

    bool same = false;
    const double read_s = best_seconds(3, [&] {
        auto decoded = workspace_from_json(text);
        same = decoded && decoded.value() == ws;
    });
    if (!same) {
        std::fprintf(stderr, "decoded workspace differs from the one written\n");
        return 1;
    }
    const std::size_t decode_peak = peak_during([&] { (void)workspace_from_json(text); });
    std::string rewritten;
    const double rewrite_s = best_seconds(3, [&] {
        auto decoded = workspace_from_json(text);
        rewritten = workspace_text(decoded.value());
    });
    if (rewritten != text) {
        std::fprintf(stderr, "re-encoded text differs\n");
        return 1;
    }
    nlohmann::json dom;
    const double dom_s = best_seconds(3, [&] { dom = nlohmann::json::parse(text); });
    dom = nullptr;
    const std::size_t dom_peak = peak_during([&] { dom = nlohmann::json::parse(text); });

    std::printf("workspace document: %zu connections, %.1f MB of text\n", ws.connections.size(),
                mb);
    std::printf("%-34s %10s %14s\n", "", "MB/s", "peak / text");
    std::printf("%-34s %10.1f %14s\n", "write (records to text)", mb / write_s, "-");
    std::printf("%-34s %10.1f %13.2fx\n", "decode (text to records)", mb / read_s,
                static_cast<double>(decode_peak) / static_cast<double>(text.size()));
    std::printf("%-34s %10.1f %14s\n", "decode and write again", mb / rewrite_s, "-");
    std::printf("%-34s %10.1f %13.2fx\n", "reference: JSON library DOM parse", mb / dom_s,
                static_cast<double>(dom_peak) / static_cast<double>(text.size()));
    std::printf("decode speed vs reference parse: %.2fx; targets: decode >= 50 MB/s, peak < 10x\n",
                dom_s / read_s);
    return 0;
}
