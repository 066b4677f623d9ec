// What the two-process tests need from the system: running the peer program, and looking at
// the named objects behind NuvoCore's classes from outside the library.
#pragma once

#include <string>
#include <vector>

namespace nuvo_base::test {

// Runs `program` with `arguments` to its end; its exit code, -1 when it did not run or exit.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments);

// Whether the system holds a named object (event, mutex, semaphore or shared block) under
// this full name.
bool NamedObjectExists(const std::string& fullName);

// Size of the system's object behind the shared block of this full name, -1 when there is none.
long long SharedBlockSize(const std::string& fullName);

}  // namespace nuvo_base::test
