// kivo_relay: the RTMP relay without the window (see relay/console.hpp).
#include "relay/console.hpp"

int main(int argc, char** argv) { return relay::console::main(argc, argv); }
