// The test runner's entry: the socket library is started once, as the program's
// own entry does, before any test makes a socket.
#include <gtest/gtest.h>

#include "net/net.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!net::start_sockets()) return 1;
    return RUN_ALL_TESTS();
}
