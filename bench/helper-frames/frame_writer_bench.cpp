// Throughput of the frame writer (rows read from the surface, turned into red, green, blue,
// alpha and written) against one plain write of the same number of bytes laid out beforehand,
// both into a pipe that another thread drains, for full 1920x1080 frames and for 64x64 tiles.
// The two sides run alternately in small batches (pairs) in one run, on fixed cores; the
// median of the per-pair ratios is printed, so a change of machine load between pairs cancels.
#include "frame_output.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080, kStride = kWidth * 4;

void pin(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

struct drained_pipe {
    int fds[2];
    std::thread drain;
    explicit drained_pipe(int cpu) {
        if (pipe(fds) != 0) std::abort();
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        drain = std::thread([fd = fds[0], cpu] {
            pin(cpu);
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

// The rectangles of one pass over the desktop, as the server's updates send them.
std::vector<helper_frame_rect> walk(uint32_t w, uint32_t h) {
    std::vector<helper_frame_rect> rects;
    for (uint32_t y = 0; y + h <= kHeight; y += h)
        for (uint32_t x = 0; x + w <= kWidth; x += w) rects.push_back({x, y, w, h});
    return rects;
}

struct shape {
    const char* name;
    uint32_t w, h;
    size_t batch;  // records per side and pair
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void run_pairs(const shape& s, int pairs, int drain_cpu) {
    static std::vector<uint8_t> surface(static_cast<size_t>(kStride) * kHeight, 0x5A);
    drained_pipe p(drain_cpu);
    const auto rects = walk(s.w, s.h);
    const size_t bytes = HELPER_FRAME_HEADER_SIZE + static_cast<size_t>(s.w) * 4 * s.h;
    // The plain side's records together are as large as the surface, so both sides read memory
    // of the same size.
    std::vector<std::vector<uint8_t>> records(rects.size(), std::vector<uint8_t>(bytes, 0x5A));
    size_t next_writer = 0, next_plain = 0;
    uint64_t seq = 0;
    uint8_t header[HELPER_FRAME_HEADER_SIZE];

    auto writer_batch = [&] {
        for (size_t i = 0; i < s.batch; ++i) {
            const helper_frame_rect rect = rects[next_writer];
            next_writer = (next_writer + 1) % rects.size();
            helper_compose_frame_header(header, seq++, kWidth, kHeight, rect);
            if (!helper_write_frame(p.fds[1], header, surface.data(), kStride, rect)) std::abort();
        }
    };
    auto plain_batch = [&] {
        for (size_t i = 0; i < s.batch; ++i) {
            const auto& record = records[next_plain];
            next_plain = (next_plain + 1) % records.size();
            if (write(p.fds[1], record.data(), bytes) != static_cast<ssize_t>(bytes)) std::abort();
        }
    };
    auto timed = [](auto&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };

    writer_batch();  // warm caches and the pipe
    plain_batch();
    std::vector<double> ratios, writer_rates, plain_rates;
    const double batch_bytes = static_cast<double>(bytes * s.batch);
    for (int i = 0; i < pairs; ++i) {
        // Alternate which side goes first, so neither always follows the other.
        double tw, tp;
        if (i % 2 == 0) {
            tw = timed(writer_batch);
            tp = timed(plain_batch);
        } else {
            tp = timed(plain_batch);
            tw = timed(writer_batch);
        }
        ratios.push_back(tp / tw);  // writer throughput as a share of the plain write's
        writer_rates.push_back(batch_bytes / tw);
        plain_rates.push_back(batch_bytes / tp);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio %s: frame writer %.0f MB/s, plain write %.0f MB/s (medians), writer/plain = %.2f "
                "(median of %d pairs of %zu records; middle half %.2f to %.2f; target >= 0.90)\n",
                s.name, median(writer_rates) / 1e6, median(plain_rates) / 1e6, median(ratios), pairs, s.batch,
                ratios[ratios.size() / 4], ratios[ratios.size() * 3 / 4]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 200, writer_cpu = 2, drain_cpu = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--pairs=", 0) == 0) pairs = std::max(1, std::stoi(a.substr(8)));
        else if (a.rfind("--cpus=", 0) == 0) {  // writer,drain; -1 leaves a side unpinned
            const auto comma = a.find(',');
            writer_cpu = std::stoi(a.substr(7, comma - 7));
            drain_cpu = comma == std::string::npos ? -1 : std::stoi(a.substr(comma + 1));
        } else {
            std::fprintf(stderr, "usage: helper_frame_bench [--pairs=200] [--cpus=WRITER,DRAIN]\n");
            return 2;
        }
    }
    pin(writer_cpu);
    std::printf("writer on core %d, reader on core %d\n", writer_cpu, drain_cpu);
    run_pairs({"full_frame", kWidth, kHeight, 4}, pairs, drain_cpu);
    run_pairs({"tile_64", 64, 64, 256}, pairs, drain_cpu);
    return 0;
}
