// Sends one block from a client of the installed NuvoNet to a server of it on 127.0.0.1 and
// waits for it to arrive; exit code 0 when it does.
#include <nuvo_net/NuvoNet.h>

#include <atomic>

namespace {
std::atomic<unsigned int> received{0};
void Receive(unsigned int length, unsigned char*, void*) { received += length; }
}  // namespace

int main() {
    unsigned char loopback[4] = {127, 0, 0, 1};
    for (unsigned int port = 47311; port < 47351; ++port) {
        SocketServer server(port, 0, &Receive, nullptr, nullptr);
        if (!server.IsTCPReady()) continue;
        SocketClient client(loopback, port, 0, nullptr, nullptr, nullptr);
        unsigned char block[5] = {'h', 'e', 'l', 'l', 'o'};
        if (!client.TCPSend(block, 5)) return 1;
        for (int i = 0; i < 5000 && received < 5; ++i) nuvo_base::CThread::Sleep(1);
        return received == 5 ? 0 : 1;
    }
    return 2;
}
