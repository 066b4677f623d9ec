// The D2XX layer's backend for real FTDI adapters on Linux, built on libftdi1. libftdi1 has no
// receive queue count and no receive event, so each open handle's reader thread pulls the bytes
// and signals them as D2XX would. Operations without a libftdi1 counterpart (reset-pipe
// retries) succeed without effect.
#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nuvarolink/D2xx.h"
#include "usb/d2xx/LibFtdiBackend.h"
#include "usb/d2xx/SystemBackend.h"

namespace nuvaro::d2xx {
namespace {

constexpr int kAnyFtdiDevice = 0;       // vendor 0, product 0: libftdi1's list of FTDI ids
constexpr size_t kReadChunk = 4096;
constexpr size_t kUsbStringSize = 128;
// The chip answers a bulk read within its latency timer, with a packet of status bytes when it
// holds no data. A read that times out before that makes libftdi1 drop every byte it had already
// read in the same call, so the read time-out never goes below the latency timer plus a margin.
constexpr uint8_t kChipDefaultLatencyMs = 16;
constexpr int kChipAnswerMarginMs = 20;

struct FtdiContext {
    ftdi_context* ctx = ftdi_new();
    ~FtdiContext() {
        if (ctx) ftdi_free(ctx);
    }
};

struct FtdiDeviceList {
    ftdi_device_list* head = nullptr;
    ~FtdiDeviceList() {
        if (head) ftdi_list_free(&head);
    }
};

void CopyText(char* out, size_t size, const std::string& text) {
    if (!out) return;
    std::strncpy(out, text.c_str(), size - 1);
    out[size - 1] = '\0';
}

// libftdi1 chip types in the order of D2XX's FT_DEVICE values.
uint32_t D2xxDeviceType(ftdi_chip_type type) {
    switch (type) {
        case TYPE_BM: return 0;
        case TYPE_AM: return 1;
        case TYPE_2232C: return 4;
        case TYPE_R: return 5;
        case TYPE_2232H: return 6;
        case TYPE_4232H: return 7;
        case TYPE_232H: return 8;
        case TYPE_230X: return 9;
        default: return 3;  // unknown
    }
}

// One open adapter. libftdi1 reads only on demand, so a reader thread per handle pulls the
// chip's bytes continuously into a bounded buffer and signals the notification as bytes arrive,
// as D2XX does; status and reads are served from that buffer. Lock order: mutex_, readMutex_,
// bufferMutex_. Only readMutex_ is held across a bulk read, whose wait the chip's latency timer
// bounds; close joins the reader without taking it.
class LibFtdiPort final : public D2xxPort {
public:
    LibFtdiPort(ftdi_context* ctx, std::string serial, std::string description, uint32_t id)
        : ctx_(ctx), serial_(std::move(serial)), description_(std::move(description)), id_(id) {
        ApplyReadTimeout();
        reader_ = std::thread([this] { ReadLoop(); });
    }
    ~LibFtdiPort() override { Close(); }

    FT_STATUS SetResetPipeRetryCount(uint32_t) override { return FT_OK; }
    FT_STATUS Purge(uint32_t mask) override {
        std::lock_guard lock(mutex_);
        if (!ctx_) return FT_INVALID_HANDLE;
        int rc = 0;
        if (mask & FT_PURGE_RX) {
            // Waits for a transfer in flight, so none of its bytes lands after the purge.
            std::lock_guard read(readMutex_);
            rc |= ftdi_tciflush(ctx_);
            std::lock_guard buffer(bufferMutex_);
            rxBuffer_.clear();
            error_ = FT_OK;
            room_.notify_all();
        }
        if (mask & FT_PURGE_TX) rc |= ftdi_tcoflush(ctx_);
        return rc == 0 ? FT_OK : FT_IO_ERROR;
    }
    // The reset also empties libftdi1's read buffer, which the reader uses.
    FT_STATUS ResetDevice() override {
        std::lock_guard lock(mutex_);
        if (!ctx_) return FT_INVALID_HANDLE;
        std::lock_guard read(readMutex_);
        return ftdi_usb_reset(ctx_) == 0 ? FT_OK : FT_IO_ERROR;
    }
    FT_STATUS SetLatencyTimer(uint8_t ms) override {
        const FT_STATUS status = Call([this, ms] { return ftdi_set_latency_timer(ctx_, ms); });
        std::lock_guard lock(mutex_);
        if (!ctx_) return status;
        std::lock_guard read(readMutex_);
        if (status == FT_OK) latencyMs_ = ms;
        ApplyReadTimeout();
        return status;
    }
    FT_STATUS SetTimeouts(uint32_t readMs, uint32_t writeMs) override {
        std::lock_guard lock(mutex_);
        if (!ctx_) return FT_INVALID_HANDLE;
        std::lock_guard read(readMutex_);
        readTimeoutMs_ = static_cast<int>(readMs);
        ApplyReadTimeout();
        ctx_->usb_write_timeout = static_cast<int>(writeMs);
        return FT_OK;
    }
    FT_STATUS SetUSBParameters(uint32_t in, uint32_t out) override {
        std::lock_guard lock(mutex_);
        if (!ctx_) return FT_INVALID_HANDLE;
        std::lock_guard read(readMutex_);
        if (in && ftdi_read_data_set_chunksize(ctx_, in) != 0) return FT_INVALID_PARAMETER;
        if (out && ftdi_write_data_set_chunksize(ctx_, out) != 0) return FT_INVALID_PARAMETER;
        return FT_OK;
    }
    FT_STATUS SetEventNotification(uint32_t mask, RxNotify notify) override {
        std::lock_guard lock(mutex_);
        if (!ctx_) return FT_INVALID_HANDLE;
        std::lock_guard buffer(bufferMutex_);
        notify_ = (mask & FT_EVENT_RXCHAR) ? std::move(notify) : RxNotify{};
        return FT_OK;
    }
    // A failed bulk read is reported once, here or by Read, with the bytes read before it; the
    // reader resumes after that.
    FT_STATUS GetStatus(uint32_t* rx, uint32_t* tx, uint32_t* ev) override {
        std::lock_guard lock(mutex_);
        if (!ctx_) return FT_INVALID_HANDLE;
        std::lock_guard buffer(bufferMutex_);
        if (rx) *rx = static_cast<uint32_t>(rxBuffer_.size());
        if (tx) *tx = 0;
        if (ev) *ev = 0;
        return TakeError();
    }
    FT_STATUS GetQueueStatus(uint32_t* rx) override { return GetStatus(rx, nullptr, nullptr); }
    FT_STATUS Read(void* buffer, uint32_t count, uint32_t* bytesRead) override {
        std::lock_guard lock(mutex_);
        if (bytesRead) *bytesRead = 0;
        if (!ctx_) return FT_INVALID_HANDLE;
        if (!buffer || !bytesRead) return FT_INVALID_PARAMETER;
        std::lock_guard hold(bufferMutex_);
        if (rxBuffer_.empty() && count > 0) return TakeError();
        const size_t n = std::min<size_t>(count, rxBuffer_.size());
        std::copy_n(rxBuffer_.begin(), n, static_cast<uint8_t*>(buffer));
        rxBuffer_.erase(rxBuffer_.begin(), rxBuffer_.begin() + static_cast<long>(n));
        *bytesRead = static_cast<uint32_t>(n);
        room_.notify_all();
        return FT_OK;
    }
    FT_STATUS Write(const void* buffer, uint32_t length, uint32_t* written) override {
        std::lock_guard lock(mutex_);
        if (written) *written = 0;
        if (!ctx_) return FT_INVALID_HANDLE;
        if (!buffer || !written) return FT_INVALID_PARAMETER;
        const int rc =
            ftdi_write_data(ctx_, static_cast<const unsigned char*>(buffer), static_cast<int>(length));
        if (rc < 0) return FT_IO_ERROR;
        *written = static_cast<uint32_t>(rc);
        return FT_OK;
    }
    // A USB port reset of the device's own port (the closest libusb offers).
    FT_STATUS ResetPort() override {
        std::lock_guard lock(mutex_);
        if (!ctx_ || !ctx_->usb_dev) return FT_INVALID_HANDLE;
        return libusb_reset_device(ctx_->usb_dev) == 0 ? FT_OK : FT_IO_ERROR;
    }
    FT_STATUS StopInTask() override { return SetReading(false); }
    FT_STATUS RestartInTask() override { return SetReading(true); }
    // The device re-enumerates after a port reset that it cannot survive; the handle must be
    // closed afterwards, as with D2XX.
    FT_STATUS CyclePort() override { return ResetPort(); }
    FT_STATUS GetDeviceInfo(uint32_t* type, uint32_t* id, char* serial, char* description) override {
        std::lock_guard lock(mutex_);
        if (!ctx_) return FT_INVALID_HANDLE;
        if (type) *type = D2xxDeviceType(ctx_->type);
        if (id) *id = id_;
        CopyText(serial, kSerialTextSize, serial_);
        CopyText(description, kDescriptionTextSize, description_);
        return FT_OK;
    }
    FT_STATUS Close() override {
        std::lock_guard lock(mutex_);
        if (!ctx_) return FT_INVALID_HANDLE;
        {
            std::lock_guard buffer(bufferMutex_);
            stop_ = true;
            notify_ = {};
            room_.notify_all();
        }
        // The reader ends after its current transfer, which the chip answers within its latency
        // timer (or fails at once when the device is gone).
        if (reader_.joinable()) reader_.join();
        ftdi_usb_close(ctx_);
        ftdi_free(ctx_);
        ctx_ = nullptr;
        return FT_OK;
    }

private:
    // Runs one libftdi1 call on the open context; 0 is success.
    template <typename Fn>
    FT_STATUS Call(Fn fn) {
        std::lock_guard lock(mutex_);
        if (!ctx_) return FT_INVALID_HANDLE;
        return fn() == 0 ? FT_OK : FT_IO_ERROR;
    }
    FT_STATUS SetReading(bool on) {
        std::lock_guard lock(mutex_);
        if (!ctx_) return FT_INVALID_HANDLE;
        std::lock_guard buffer(bufferMutex_);
        reading_ = on;
        room_.notify_all();
        return FT_OK;
    }
    void ApplyReadTimeout() {
        if (ctx_) ctx_->usb_read_timeout = std::max(readTimeoutMs_, latencyMs_ + kChipAnswerMarginMs);
    }
    // Called with bufferMutex_ held.
    FT_STATUS TakeError() {
        const FT_STATUS error = error_;
        error_ = FT_OK;
        if (error != FT_OK) room_.notify_all();
        return error;
    }

    // Pulls transfer after transfer while reading is on, the buffer has room and no failure waits
    // to be reported. A full buffer stops the pulls, so the chip holds the rest back and nothing
    // is dropped. libftdi1 drops every byte it read in a call whose later transfer fails, so each
    // call reads one transfer: the first asks for a single byte (it returns after the first
    // transfer with data), the second takes the rest of that transfer from libftdi1's own buffer.
    void ReadLoop() {
        std::vector<unsigned char> chunk(kReadChunk);
        for (;;) {
            size_t room = 0;
            {
                std::unique_lock buffer(bufferMutex_);
                room_.wait(buffer, [this] {
                    return stop_ || (reading_ && error_ == FT_OK && rxBuffer_.size() < kBufferLimit);
                });
                if (stop_) return;
                room = std::min(kReadChunk, kBufferLimit - rxBuffer_.size());
            }
            RxNotify notify;
            {
                std::lock_guard read(readMutex_);
                int got = ftdi_read_data(ctx_, chunk.data(), 1);
                if (got > 0) {
                    const int rest =
                        std::min(static_cast<int>(ctx_->readbuffer_remaining), static_cast<int>(room) - got);
                    if (rest > 0) {
                        const int more = ftdi_read_data(ctx_, chunk.data() + got, rest);
                        if (more > 0) got += more;
                    }
                }
                std::lock_guard buffer(bufferMutex_);
                if (stop_) return;
                if (got < 0) {
                    error_ = FT_IO_ERROR;
                } else if (got > 0) {
                    rxBuffer_.insert(rxBuffer_.end(), chunk.begin(), chunk.begin() + got);
                }
                if (got != 0) notify = notify_;
            }
            if (notify) notify();
        }
    }

    static constexpr size_t kBufferLimit = 64 * 1024;

    std::mutex mutex_;
    ftdi_context* ctx_;
    std::string serial_, description_;
    uint32_t id_;
    int latencyMs_ = kChipDefaultLatencyMs;
    int readTimeoutMs_ = 0;
    // Guards the read side of ctx_ (read buffer, read time-out, chunk size).
    std::mutex readMutex_;
    // Guards what the reader shares with callers.
    std::mutex bufferMutex_;
    std::condition_variable room_;
    std::deque<uint8_t> rxBuffer_;
    FT_STATUS error_ = FT_OK;
    bool reading_ = true;
    bool stop_ = false;
    RxNotify notify_;
    std::thread reader_;
};

class LibFtdiBackend final : public D2xxBackend {
public:
    FT_STATUS CreateDeviceInfoList(uint32_t* count) override {
        FtdiContext probe;
        if (!probe.ctx) return FT_INSUFFICIENT_RESOURCES;
        FtdiDeviceList list;
        const int n = ftdi_usb_find_all(probe.ctx, &list.head, kAnyFtdiDevice, kAnyFtdiDevice);
        *count = n > 0 ? static_cast<uint32_t>(n) : 0;
        return n >= 0 ? FT_OK : FT_OTHER_ERROR;
    }
    FT_STATUS Open(int index, std::unique_ptr<D2xxPort>* port) override {
        return OpenMatching(port,
                            [index](int i, const std::string&, const std::string&) { return i == index; });
    }
    FT_STATUS OpenEx(const char* text, uint32_t flags, std::unique_ptr<D2xxPort>* port) override {
        const std::string wanted(text);
        return OpenMatching(port, [&](int, const std::string& serial, const std::string& description) {
            return (flags == FT_OPEN_BY_SERIAL_NUMBER ? serial : description) == wanted;
        });
    }

private:
    template <typename Match>
    FT_STATUS OpenMatching(std::unique_ptr<D2xxPort>* port, Match match) {
        FtdiContext probe;
        if (!probe.ctx) return FT_INSUFFICIENT_RESOURCES;
        FtdiDeviceList list;
        if (ftdi_usb_find_all(probe.ctx, &list.head, kAnyFtdiDevice, kAnyFtdiDevice) < 0)
            return FT_OTHER_ERROR;
        int index = 0;
        for (ftdi_device_list* d = list.head; d; d = d->next, ++index) {
            char description[kUsbStringSize] = "", serial[kUsbStringSize] = "";
            // Devices whose strings cannot be read (busy, no permission) match by index only.
            ftdi_usb_get_strings(probe.ctx, d->dev, nullptr, 0, description, sizeof description, serial,
                                 sizeof serial);
            if (!match(index, serial, description)) continue;
            ftdi_context* ctx = ftdi_new();
            if (!ctx) return FT_INSUFFICIENT_RESOURCES;
            if (ftdi_usb_open_dev(ctx, d->dev) != 0) {
                ftdi_free(ctx);
                return FT_DEVICE_NOT_OPENED;
            }
            libusb_device_descriptor desc{};
            libusb_get_device_descriptor(d->dev, &desc);
            *port = std::make_unique<LibFtdiPort>(ctx, serial, description,
                                                  (uint32_t{desc.idVendor} << 16) | desc.idProduct);
            return FT_OK;
        }
        return FT_DEVICE_NOT_FOUND;
    }
};

}  // namespace

std::shared_ptr<D2xxBackend> MakeLibFtdiBackend() { return std::make_shared<LibFtdiBackend>(); }

std::shared_ptr<D2xxBackend> MakeSystemBackend() { return MakeLibFtdiBackend(); }

}  // namespace nuvaro::d2xx
