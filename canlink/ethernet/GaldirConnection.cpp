// The GALDIR connection procedures: connect with the set-up exchange, disconnect, and the
// boot-mode connection. The only place that makes and ends SocketClients.
#include <cstdio>

#include "ethernet/GaldirDriverInternal.h"
#include "nuvarolink/GaldirPacket.h"
#include "nuvo_net/SocketClient.h"

namespace nuvaro::galdir {

namespace {

constexpr unsigned kFirstContactPauseMs = 5;
constexpr unsigned kDisconnectPauseMs = 50;
constexpr unsigned kAfterDisconnectMs = 300;
constexpr unsigned kBootModePauseMs = 10;
constexpr unsigned kWorkerTerminateWaitMs = 5000;
constexpr unsigned kWorkerJoinWaitMs = 3000;
constexpr int32_t kCounterAfterFailedConnect = 10;

// Passes the client's texts on to the record's log callback.
void ForwardClientText(unsigned int code, char* text, void* context) {
    auto* a = static_cast<GaldirAdapter*>(context);
    if (a == nullptr || a->log == nullptr) return;
    a->log(static_cast<int32_t>(code), text);
}

SocketClient* NewClient(GaldirAdapter& a) {
    return new SocketClient(a.address, a.port, 0, nullptr, &ForwardClientText, &a);
}

void EndClient(SocketClient* client) {
    client->StopThreads();
    client->Disconnect();
    delete client;
}

bool Write(SocketClient& client, const uint8_t* bytes, size_t length) {
    return client.TCPSend(const_cast<uint8_t*>(bytes), static_cast<int>(length));
}

void StartWorker(nuvo_base::CThread*& slot, nuvo_base::ThreadFunction fn, GaldirAdapter& a) {
    slot = new nuvo_base::CThread(fn, &a, false, nullptr, nullptr);
    slot->SetPriority(ePriorityHighest);
    slot->Start();
}

void StopWorker(nuvo_base::CThread*& slot) {
    if (slot == nullptr) return;
    if (slot->IsThreadActive()) {
        slot->Terminate(true, kWorkerTerminateWaitMs);
        slot->Join(kWorkerJoinWaitMs);
    }
    delete slot;
    slot = nullptr;
}

// The connection becomes the record's under the transmit lock, then the workers start on it.
void Adopt(GaldirAdapter& a, SocketClient* client) {
    a.transmitLock.Lock();
    a.connection = client;
    a.transmitLock.Unlock();
    StartWorker(a.sendThread, &SendThreadMain, a);
    StartWorker(a.receiveThread, &ReceiveThreadMain, a);
}

}  // namespace

bool SendPacket(GaldirAdapter& a, const uint8_t* bytes, size_t length) {
    a.transmitLock.Lock();
    const bool ok = a.connection != nullptr && Write(*a.connection, bytes, length);
    a.transmitLock.Unlock();
    return ok;
}

void ConnectionProcedure(GaldirAdapter& a) {
    if (BootModeOn()) return;
    GaldirGate& gate = a.driver->gate;

    SocketClient* first = NewClient(a);
    if (first->TCPIsOK()) {
        const auto hello = BuildFirstContact();
        Write(*first, hello.data(), hello.size());
        gate.SleepUnlessStopping(kFirstContactPauseMs);
        const auto bye = BuildDisconnect();
        Write(*first, bye.data(), bye.size());
        gate.SleepUnlessStopping(kFirstContactPauseMs);
    }
    EndClient(first);
    if (gate.Stopping()) return;

    SocketClient* client = NewClient(a);
    if (!client->TCPIsOK()) {
        EndClient(client);
        a.checkCounter.store(kCounterAfterFailedConnect);
        return;
    }
    a.checkCounter.store(0);
    // The set-up packets go out before any queued frame: the send thread waits for the
    // transmit lock until they are written, so the adapter knows its bit rate first.
    a.transmitLock.Lock();
    Adopt(a, client);
    const auto rate = BuildBitRate(a.bitRate);
    SendPacket(a, rate.data(), rate.size());
    const auto step2 = BuildSetupStep2();
    SendPacket(a, step2.data(), step2.size());
    const auto step3 = BuildSetupStep3();
    SendPacket(a, step3.data(), step3.size());
    a.transmitLock.Unlock();
}

void DisconnectProcedure(GaldirAdapter& a) {
    a.transmitLock.Lock();
    SocketClient* client = a.connection;
    if (client != nullptr) {
        const auto bye = BuildDisconnect();
        Write(*client, bye.data(), bye.size());
    }
    a.transmitLock.Unlock();
    if (client != nullptr) {
        nuvo_base::CThread::Sleep(kDisconnectPauseMs);
        // The workers use the connection: they stop before it is closed, so that none of them
        // touches a closed socket (whose number the system hands out again at once).
        a.driver->transmitWake.Set();  // an idle send thread sees the stop request at once
        StopWorker(a.sendThread);
        StopWorker(a.receiveThread);
        a.transmitLock.Lock();
        a.connection = nullptr;
        a.transmitLock.Unlock();
        EndClient(client);
    }
    a.driver->gate.SleepUnlessStopping(kAfterDisconnectMs);
}

void BootConnection(GaldirAdapter& a) {
    SocketClient* client = NewClient(a);
    if (!client->TCPIsOK()) {
        Report(a, "Bootmode, connection ERROR");
        EndClient(client);
        a.checkCounter.store(kCounterAfterFailedConnect);
        return;
    }
    Report(a, "Bootmode, connection OK");
    a.checkCounter.store(0);
    Adopt(a, client);
    nuvo_base::CThread::Sleep(kBootModePauseMs);
    const auto boot = BuildBootMode();
    SendPacket(a, boot.data(), boot.size());
}

}  // namespace nuvaro::galdir
