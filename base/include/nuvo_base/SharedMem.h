// CSharedMem: a block of memory that processes share by name ("base::CSharedMem::" + name),
// mapped for the object's lifetime. The block has no lock of its own: its users agree on one
// (a CMutex under a related name, for example). It vanishes with its last holder.
#pragma once

#include <cstdint>
#include <string>

#include "nuvo_base/Export.h"
#include "nuvo_base/Handle.h"

namespace nuvo_base {

class NUVO_BASE_API CSharedMem {
public:
  // Creates the block (zero-filled) or opens the existing one, then maps it. An existing block
  // smaller than `size`, or a write view of a block its creator made read-only, fails: a
  // diagnostic line, and GetSharedData returns null.
    CSharedMem(const std::string& name, unsigned int size, bool writable, bool* alreadyExists);
    virtual ~CSharedMem();

    void* GetSharedData();
  // The size given to the constructor (an existing block may be larger).
    unsigned int GetSharedDataSize();
  // Whether a block of that name exists and can be opened with the access asked for.
    static bool Try2Open(const std::string& name, bool writable);

    CSharedMem(const CSharedMem&) = delete;
    CSharedMem& operator=(const CSharedMem&) = delete;

private:
    Handle mapping_;
    void* view_;
    std::uint32_t size_;
    std::string fullName_;
};

}  // namespace nuvo_base
