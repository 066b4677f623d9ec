// Stop-and-wait bootloader dialogue: request, prepare, then write + read-back per word with an
// echo check, and a reboot at the end. Every operation holds the engine's lock throughout.
#include "ketrion/BootloaderEngine.h"

#include <algorithm>

#include "ketrion/BootFrames.h"
#include "ketrion/KetrionProtocol.h"
#include "nuvo_base/SectionGuard.h"

namespace ketrion {

CBootloaderEngine::CBootloaderEngine() : ReplyTimer(kReplyTimeoutMs), CanId(kBootloaderCanId) {
    ReplyTimer.Stop();
    ReplyTimer.SetDelay(kReplyTimeoutMs, nuvo_base::eOneShot, false);
    Reset();
}

CBootloaderEngine::~CBootloaderEngine() = default;

void CBootloaderEngine::LoadHexFile(const char* path, HexLoadReport* report) {
    // The file is read before the lock is taken, so the pump is not held up by disk access.
    HexImage image = ReadHexFile(path ? path : "");
    if (report) *report = image.Report;
    nuvo_base::SectionGuard lock(*this);
    ReplaceRecords(image.Records);
}

void CBootloaderEngine::LoadRecords(std::vector<FlashRecord> records) {
    std::erase_if(records,
                  [](const FlashRecord& r) { return r.WordCount == 0 || r.WordCount > kMaxWordsPerRecord; });
    nuvo_base::SectionGuard lock(*this);
    ReplaceRecords(records);
}

// A new image ends any run, so a run never indexes into a list it did not start with. A Done
// that the window has not taken yet survives.
void CBootloaderEngine::ReplaceRecords(std::vector<FlashRecord>& records) {
    Records.swap(records);
    State = BootState::Idle;
    RecordIndex = 0;
    WordIndex = 0;
    ResendArmed = false;
    ReplyTimer.Stop();
    ReplyTimer.GetTimerEvent()->Reset();
}

void CBootloaderEngine::Reset() {
    nuvo_base::SectionGuard lock(*this);
    RecordIndex = 0;
    WordIndex = 0;
    Done = false;
    State = BootState::Idle;
}

bool CBootloaderEngine::StartUpdate() {
    nuvo_base::SectionGuard lock(*this);
    Done = false;
    RecordIndex = 0;
    WordIndex = 0;
    ResendArmed = false;
    ReplyTimer.GetTimerEvent()->Reset();
    // Without an image there is no word to write; never invent one.
    State = Records.empty() ? BootState::Idle : BootState::EnterBoot;
    return State == BootState::EnterBoot;
}

BootProgress CBootloaderEngine::TakeProgress() {
    nuvo_base::SectionGuard lock(*this);
    const BootProgress progress{RecordIndex, Done};
    Done = false;
    return progress;
}

bool CBootloaderEngine::GetNextFrame(CANMsg* frame) {
    nuvo_base::SectionGuard lock(*this);
    switch (State) {
        case BootState::EnterBoot:
            MakeRequestFrame(frame, kEnterBootloaderRequest);
            SendDelay = kRequestDelayMs;
            State = BootState::Prepare;
            return true;
        case BootState::Prepare:
            MakeCommandFrame(frame, kCmdPrepare);
            State = BootState::Write;
            SendDelay = prepareDelay_;
            return true;
        case BootState::Write: {
            if (RecordIndex < 0 || static_cast<std::size_t>(RecordIndex) >= Records.size()) {
                State = BootState::Idle;  // cannot happen while loads stop runs; never read past the list
                return false;
            }
            const FlashRecord& record = Records[static_cast<std::size_t>(RecordIndex)];
            PendingAddress = DeviceAddress(record.Address, static_cast<uint32_t>(WordIndex));
            PendingWord = record.Words[WordIndex];
            MakeWriteFrame(frame, PendingAddress, PendingWord);
            State = BootState::Verify;
            SendDelay = kWordFrameDelayMs;
            LastFrame = *frame;
            ResendArmed = true;
            return true;
        }
        case BootState::Verify:
            MakeReadBackFrame(frame, PendingAddress);
            State = BootState::WaitEcho;
            LastFrame = *frame;
            ResendArmed = true;
            SendDelay = kWordFrameDelayMs;
            ReplyTimer.Start(nuvo_base::eOneShot);
            return true;
        case BootState::Reboot:
            MakeCommandFrame(frame, kCmdReboot);
            State = BootState::Finished;
            SendDelay = kRebootDelayMs;
            ReplyTimer.Stop();
            ReplyTimer.GetTimerEvent()->Reset();
            return true;
        case BootState::Idle:
        case BootState::WaitEcho:
        case BootState::Finished: break;
    }
    return false;
}

bool CBootloaderEngine::ProcessFrame(const CANMsg* frame) {
    nuvo_base::SectionGuard lock(*this);
    BootEcho echo{};
    if (State != BootState::WaitEcho || !DecodeEcho(*frame, CanId, &echo)) return false;
    if (echo.Address == PendingAddress && echo.Word == PendingWord) {
        State = BootState::Write;
        ++WordIndex;
        if (WordIndex >= Records[static_cast<std::size_t>(RecordIndex)].WordCount) {
            ++RecordIndex;
            WordIndex = 0;
            if (static_cast<std::size_t>(RecordIndex) >= Records.size()) {
                Done = true;
                State = BootState::Reboot;
            }
        }
    } else if (echo.Address < PendingAddress) {
        // A late echo of an earlier word: keep waiting.
    } else {
        State = BootState::Write;  // wrong word or a later address: write the same word again
    }
    return true;
}

bool CBootloaderEngine::TakeResendFrame(CANMsg* frame) {
    nuvo_base::SectionGuard lock(*this);
    if (!ResendArmed) return false;
    nuvo_base::CEvent* expired = ReplyTimer.GetTimerEvent();
    if (!expired->IsSet()) return false;
    expired->Reset();
    ReplyTimer.Start(nuvo_base::eOneShot);
    *frame = LastFrame;
    return true;
}

uint32_t CBootloaderEngine::GetSendDelay() {
    nuvo_base::SectionGuard lock(*this);
    return SendDelay;
}

int32_t CBootloaderEngine::GetRecordCount() {
    nuvo_base::SectionGuard lock(*this);
    return static_cast<int32_t>(Records.size());
}

BootState CBootloaderEngine::GetState() {
    nuvo_base::SectionGuard lock(*this);
    return State;
}

void CBootloaderEngine::SetPrepareDelay(uint32_t milliseconds) {
    nuvo_base::SectionGuard lock(*this);
    prepareDelay_ = milliseconds;
}

void CBootloaderEngine::SetReplyTimeout(uint32_t milliseconds) {
    nuvo_base::SectionGuard lock(*this);
    ReplyTimer.SetDelay(std::max<uint32_t>(milliseconds, 1), nuvo_base::eOneShot, false);
}

}  // namespace ketrion
