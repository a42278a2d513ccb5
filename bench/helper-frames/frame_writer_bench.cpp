// Throughput of the frame writer against one plain write of the same bytes, both into a pipe
// that another thread drains, for full 1920x1080 frames and for 64x64 tiles.
#include "frame_output.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080, kStride = kWidth * 4;

struct drained_pipe {
    int fds[2];
    std::thread drain;
    drained_pipe() {
        if (pipe(fds) != 0) std::abort();
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        drain = std::thread([fd = fds[0]] {
            std::vector<char> sink(1 << 20);
            while (read(fd, sink.data(), sink.size()) > 0) {
            }
        });
    }
    ~drained_pipe() {
        close(fds[1]);
        drain.join();
        close(fds[0]);
    }
};

std::vector<uint8_t>& surface() {
    static std::vector<uint8_t> s(static_cast<size_t>(kStride) * kHeight, 0x5A);
    return s;
}

// The rectangles of one pass over the desktop, as the server's updates send them.
std::vector<helper_frame_rect> walk(uint32_t w, uint32_t h) {
    std::vector<helper_frame_rect> rects;
    for (uint32_t y = 0; y + h <= kHeight; y += h)
        for (uint32_t x = 0; x + w <= kWidth; x += w) rects.push_back({x, y, w, h});
    return rects;
}

void helper_writer(benchmark::State& state, uint32_t w, uint32_t h) {
    drained_pipe p;
    uint8_t header[HELPER_FRAME_HEADER_SIZE];
    uint64_t seq = 0;
    const auto rects = walk(w, h);
    size_t next = 0;
    for (auto _ : state) {
        const helper_frame_rect rect = rects[next];
        next = (next + 1) % rects.size();
        helper_compose_frame_header(header, seq++, kWidth, kHeight, rect);
        if (!helper_write_frame(p.fds[1], header, surface().data(), kStride, rect)) state.SkipWithError("write");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (44 + w * 4 * h));
}

// The same records, each laid out in one buffer beforehand and sent with one write; the
// buffers together are as large as the surface, so both sides read memory of the same size.
void plain_write(benchmark::State& state, uint32_t w, uint32_t h) {
    drained_pipe p;
    const size_t bytes = 44 + static_cast<size_t>(w) * 4 * h;
    const auto rects = walk(w, h);
    std::vector<std::vector<uint8_t>> records(rects.size(), std::vector<uint8_t>(bytes, 0x5A));
    size_t next = 0;
    for (auto _ : state) {
        const auto& record = records[next];
        next = (next + 1) % records.size();
        if (write(p.fds[1], record.data(), bytes) != static_cast<ssize_t>(bytes)) state.SkipWithError("write");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

BENCHMARK_CAPTURE(helper_writer, full_frame, kWidth, kHeight)->UseRealTime();
BENCHMARK_CAPTURE(plain_write, full_frame, kWidth, kHeight)->UseRealTime();
BENCHMARK_CAPTURE(helper_writer, tile_64, 64, 64)->UseRealTime();
BENCHMARK_CAPTURE(plain_write, tile_64, 64, 64)->UseRealTime();

// Prints the usual table, then the writer's throughput as a share of the plain write's.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the medians are compared; otherwise the single runs.
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            std::string name = run.benchmark_name();
            name = name.substr(0, name.find("/real_time"));
            if (run.run_type == Run::RT_Aggregate || !rates_.count(name)) rates_[name] = it->second;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* shape : {"full_frame", "tile_64"}) {
            const double writer = rates_[std::string("helper_writer/") + shape];
            const double plain = rates_[std::string("plain_write/") + shape];
            if (plain > 0)
                std::printf("ratio %s: frame writer %.0f MB/s, plain write %.0f MB/s, writer/plain = %.2f (target >= 0.90)\n",
                            shape, writer / 1e6, plain / 1e6, writer / plain);
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
