// The rig registry shared by the bus-based families.
#include "FamilyRig.h"

namespace backtoback {

std::map<std::string, RigFactory>& Rigs() {
    static std::map<std::string, RigFactory> rigs;
    return rigs;
}

}  // namespace backtoback
