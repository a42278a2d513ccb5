/*
 * Points descriptor 2 at an unlinked temporary file until destruction restores the saved one. Take
 * reads with pread from its own offset, because the descriptors share one file position and moving
 * it would misplace later output.
 */
#include "stderr_capture.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

StderrCapture::StderrCapture() {
    char path[] = "/tmp/ravlo-stderr-XXXXXX";
    file_ = mkstemp(path);
    if (file_ < 0) throw std::runtime_error("mkstemp failed");
    unlink(path);
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(file_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(file_);
}

std::string StderrCapture::Take() {
    fflush(stderr);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = pread(file_, buf, sizeof buf, offset_);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        offset_ += n;
    }
    return out;
}
