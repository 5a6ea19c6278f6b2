// Where the broker is and how to speak to it: the bridge's and the acknowledgement pump's.
// Installed beside the pump's header, so it includes nothing of the tree.
#ifndef QORNETALM_BROKEROPTIONS_H
#define QORNETALM_BROKEROPTIONS_H

#include <string>

namespace QorBridge {

struct BrokerOptions {
    std::string strHost;
    int nPort = 1883;
    // The broker sends the last will when it has heard nothing for about 1.5 times this.
    int nKeepAliveSeconds = 10;
    std::string strUsername;      // none: anonymous
    std::string strPasswordFile;  // its first line is the password; only with a user name
    std::string strCaFile;        // TLS, the broker's certificate checked against this CA
    std::string strCertFile;      // a client certificate and its key, only with TLS
    std::string strKeyFile;
};

}  // namespace QorBridge

#endif
