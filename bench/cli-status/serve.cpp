// Serves the fake desktop application until standard input closes; prints the handshake path.
#include <iostream>
#include <string>

#include "fakeapp.h"

int main() {
    fakeapp::FakeApp app;
    std::cout << app.handshakePath() << ' ' << app.port() << ' ' << app.token() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
