// CSharedMem over the platform's named shared memory blocks.
#include "nuvo_base/SharedMem.h"

#include <cinttypes>
#include <cstdio>

#include "Diagnostics.h"

namespace nuvo_base {
namespace {

constexpr char kSharedMemNamePrefix[] = "base::CSharedMem::";

std::string PointerText(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
  return text;
}

void ReportSharedMem(const char* text, Handle handle, const void* self) {
  platform::WriteDiagnosticLine(std::string(text) + std::to_string(platform::GetLastError()) + " handle :" +
                                PointerText(handle) + " this :" + PointerText(self));
}

}  // namespace

CSharedMem::CSharedMem(const std::string& name, unsigned int blockSize, bool writable, bool* alreadyExists)
    : mapping(nullptr), view(nullptr), size(blockSize), fullName(kSharedMemNamePrefix + name) {
  platform::SetLastError(platform::kErrorSuccess);
  bool existed = false;
  mapping = platform::CreateSharedMemoryObject(fullName, size, writable, &existed);
  if (alreadyExists) *alreadyExists = mapping && existed;
  if (!mapping) ReportSharedMem("CSharedMem::CSharedMem() failed, error code :", mapping, this);
  // Runs also when there is no mapping, and then fails too, with its own line.
  view = platform::MapSharedMemoryView(mapping, writable, size);
  if (!view) ReportSharedMem("CSharedMem::CSharedMem() failed, error code :", mapping, this);
}

CSharedMem::~CSharedMem() {
  if (view && !platform::UnmapSharedMemoryView(mapping, view))
    ReportSharedMem("CSharedMem::~CSharedMem() failed, error code :", mapping, this);
  if (mapping && !platform::CloseObjectHandle(mapping))
    ReportSharedMem("CSharedMem::~CSharedMem() failed, error code :", mapping, this);
}

void* CSharedMem::GetSharedData() { return view; }

unsigned int CSharedMem::GetSharedDataSize() { return size; }

bool CSharedMem::Try2Open(const std::string& name, bool writable) {
  return platform::SharedMemoryExists(kSharedMemNamePrefix + name, writable);
}

}  // namespace nuvo_base
