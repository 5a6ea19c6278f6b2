// Where the broker is and how to speak to it: the bridge's and the acknowledgement pump's.
// Installed beside the pump's header, so it includes nothing of the tree.
#ifndef QORNETALM_TOOLS_BRIDGE_BROKEROPTIONS_H
#define QORNETALM_TOOLS_BRIDGE_BROKEROPTIONS_H

#include <string>

namespace QorBridge {

struct BrokerOptions {
    std::string strHost;
    int nPort = 1883;
    int nKeepAliveSeconds = 10;
};

}  // namespace QorBridge

#endif
