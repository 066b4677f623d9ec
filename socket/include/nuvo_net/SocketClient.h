// SocketClient: one IPv4 peer over TCP, UDP or both. Blocks are sent on either link and received
// on demand or by receive threads that hand them to the caller's receive callback; every status
// and error text goes to the caller's status callback. Users embed the class by value, so the
// order of its members is part of the interface.
#pragma once

#include <atomic>
#include <cstdint>

#include "nuvo_base/CriticalSection.h"
#include "nuvo_base/Thread.h"
#include "nuvo_net/Export.h"
#include "nuvo_net/SocketTypes.h"

class NUVO_NET_API SocketClient {
public:
    enum ENetworkChannel {
        eChannelTCP = 0,
        eChannelUDP = 1,
        eChannelTCPFirst = 2,  // UDP only if TCP fails
        eChannelUDPFirst = 3,  // TCP only if UDP fails
        eChannelBoth = 4,      // both always tried
    };

  // TCP only, connected with a time-out in whole seconds.
    SocketClient(unsigned int connectTimeout, unsigned char* const address, unsigned int tcpPort,
                 SocketReceiveCallback receiveCallback, SocketStatusCallback statusCallback, void* context);
  // TCP and UDP to their own ports; a port of 0 leaves that link out.
    SocketClient(unsigned char* const address, unsigned int tcpPort, unsigned int udpPort,
                 SocketReceiveCallback receiveCallback, SocketStatusCallback statusCallback, void* context);
  // TCP and UDP to the same port.
    SocketClient(unsigned char* const address, unsigned int port, SocketReceiveCallback receiveCallback,
                 SocketStatusCallback statusCallback, void* context);
    virtual ~SocketClient();

    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    void Connect(unsigned int timeoutSeconds, unsigned char* const address, unsigned int port);
    void Connect(unsigned char* const address, unsigned int tcpPort, unsigned int udpPort);
    void Disconnect();
    void StopThreads();

    bool TCPSend(unsigned char* data, int length);
    bool UDPSend(unsigned char* data, int length);
    bool Send(unsigned char* data, int length, ENetworkChannel channel);

  // At most 2 ms of waiting: bytes read, 0 for nothing (or a closed link), -1 on error.
    int TCPReceiveMessage(unsigned char* buffer, unsigned int size);
  // Waits for one datagram: its length, or -1 on error (a datagram longer than `size` included).
    int UDPReceiveMessage(unsigned char* buffer, unsigned int size);
  // 1 when the socket became readable within `milliseconds` (0: no limit), else 0.
    int TCPCanReceiveData(int milliseconds);
    int UDPCanReceiveData(int milliseconds);

    bool IsTCPReady();
    void SetTCPReady(bool ready);
    bool IsUDPReady();
    void SetUDPReady(bool ready);
    bool TCPIsOK();
    bool UDPIsOK();

  // Reports "WSAGetLastError=<code>" with this thread's last socket error.
    void GetLastError();

protected:
    unsigned int GetHostIPAddr(unsigned char* address);
    unsigned int GetHostIPAddr(char first, char second, char third, char fourth);

    static int NetworkTCPReceiveThreadFnc(nuvo_base::CThreadInfo* info);
    static int NetworkUDPReceiveThreadFnc(nuvo_base::CThreadInfo* info);

private:
    void Report(const char* text);
    void ReportWithError(const char* text);
    void CloseTcpSocket();
    void CloseUdpSocket();
    bool SendFailed(const char* text, std::atomic<bool>& ready);
    int ReceiveDatagramWithin(unsigned char* buffer, unsigned int size, int milliseconds);
    int CanReceive(const std::atomic<bool>& ready, nuvo_net::SocketHandle socket, int milliseconds);
    void StartReceiveThreads(bool tcp, bool udp);

    std::uint32_t tcpPort_;
    std::uint32_t udpPort_;

public:
  // Read directly by owners right after construction; one byte, like a plain bool.
    std::atomic<bool> tcpReady{false};

private:
  // Every constructor starts from this state, without sockets or threads.
    nuvo_net::SocketHandle tcpSocket_ = nuvo_net::kInvalidSocket;
    std::atomic<bool> udpReady_{false};
    nuvo_net::SocketHandle udpSocket_ = nuvo_net::kInvalidSocket;
    nuvo_base::CThread* tcpReceiveThread_ = nullptr;
    nuvo_base::CThread* udpReceiveThread_ = nullptr;
    SocketReceiveCallback receiveCallback_ = nullptr;
    SocketStatusCallback statusCallback_;
    void* context_;
    nuvo_net::SocketAddressIPv4 peerAddress_{};
    nuvo_base::CCriticalSection lock_;
};

static_assert(sizeof(std::atomic<bool>) == 1);
