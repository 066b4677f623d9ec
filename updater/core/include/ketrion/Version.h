// Version of the update tool, shown by the window's about box and by ketrionflash-cli --version.
#pragma once

namespace ketrion {

inline constexpr const char* kKetrionFlashVersion = "1.0";

}  // namespace ketrion
