// Captures what this process writes on standard error (file descriptor 2) while it lives.
#pragma once

#include <string>

class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written since the start or the previous Take().
    std::string Take();

private:
    int saved_ = -1;
    int file_ = -1;
    long offset_ = 0;
};
