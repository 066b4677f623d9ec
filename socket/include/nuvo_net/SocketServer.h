// SocketServer: listens on a TCP port for any number of clients and on a UDP port for
// datagrams, hands every received block to the caller's receive callback and reports connection
// events through the status callback. Users may embed the class by value, so the order of its
// members is part of the interface.
#pragma once

#include <cstdint>
#include <vector>

#include "nuvo_base/CriticalSection.h"
#include "nuvo_base/Thread.h"
#include "nuvo_net/Export.h"
#include "nuvo_net/SocketTypes.h"

class NUVO_NET_API SocketServer {
public:
  // A port of 0 leaves that side out.
    SocketServer(unsigned int tcpPort, unsigned int udpPort, SocketReceiveCallback receiveCallback,
                 SocketStatusCallback statusCallback, void* context);
    virtual ~SocketServer();

    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

  // 1 when every connected client took the whole block (also with no client), else 0. A client
  // that did not take the whole block is cut off: its connection is closed ("Connection
  // closed"), so no later block can follow the cut one in its stream.
    int TCPSendToAll(char* data, unsigned int length);
  // One datagram to `address` at the server's own UDP port; 1 on success, else 0.
    int UDPSendTo(char* data, unsigned int length, unsigned char* const address);

    unsigned int GetHostIPAddr(char first, char second, char third, char fourth);

    bool IsTCPReady();
    bool IsUDPReady();

protected:
    static int NetworkTCPReceiveThreadFnc(nuvo_base::CThreadInfo* info);
    static int NetworkUDPReceiveThreadFnc(nuvo_base::CThreadInfo* info);

private:
    void Report(const char* text);
    bool SetUp();
    void AcceptConnection();
    bool ServeConnection(nuvo_net::SocketHandle connection);
    void CloseAllConnections();
  // The connections a send cut off since the last call, taken out of the list for the TCP
  // thread to close. Both under the lock.
    std::vector<nuvo_net::SocketHandle> TakeCutOff();
    bool IsCutOff(nuvo_net::SocketHandle connection) const;

    std::uint32_t tcpPort_;
    std::uint32_t udpPort_;
    nuvo_base::CThread* tcpThread_;
    nuvo_base::CThread* udpThread_;
    nuvo_base::CCriticalSection lock_;
    SocketReceiveCallback receiveCallback_;
    SocketStatusCallback statusCallback_;
    nuvo_net::SocketHandle listenSocket_;
    std::vector<nuvo_net::SocketHandle> connections_;  // in order of acceptance
    bool tcpReady_;
    nuvo_net::SocketHandle udpSocket_;
    bool udpReady_;
    void* context_;
    nuvo_net::SocketAddressIPv4 localAddress_;
  // Connections a send cut off: shut down, sent nothing more, and taken out of the list and
  // closed by the TCP thread (the only one that changes the list or closes connections, so
  // none of its handles is reused under it).
    std::vector<nuvo_net::SocketHandle> cutOff_;
};
