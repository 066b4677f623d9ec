// A named pipe (a FIFO on POSIX) whose writer repeats one text until its reader goes away, for
// tests of readers that must stop by themselves on endless input.
#pragma once

#include <memory>
#include <string>

namespace nuvo::test_support {

class EndlessPipe {
public:
    explicit EndlessPipe(std::string text);
    // Waits for the writer; if no reader ever came, takes the reader's place first so the
    // writer is not left waiting.
    ~EndlessPipe();
    EndlessPipe(const EndlessPipe&) = delete;
    EndlessPipe& operator=(const EndlessPipe&) = delete;

    // The name to open for reading, once; names nothing if the pipe could not be made.
    const std::string& Path() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace nuvo::test_support
