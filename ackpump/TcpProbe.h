// A connection attempt that never blocks: the client library's own connect waits for the
// operating system's give-up (about two minutes) when the network drops packets silently, and
// nothing ends it then, not even a signal. The broker is first reached this way; only once it
// answers does the library connect, at once.
#ifndef QORNETALM_ACKPUMP_TCPPROBE_H
#define QORNETALM_ACKPUMP_TCPPROBE_H

#include <cstdint>
#include <string>

namespace QorBridge {

class TcpProbe {
public:
    enum class State { kIdle, kPending, kOpen, kFailed };

    TcpProbe() = default;
    ~TcpProbe() { Close(); }
    TcpProbe(const TcpProbe&) = delete;
    TcpProbe& operator=(const TcpProbe&) = delete;

    // Starts an attempt to reach HOST:PORT; kFailed at once (with Error) when the name does
    // not resolve or no socket can be made.
    State Start(const std::string& strHost, int nPort);
    // Waits up to nWaitMs for the attempt to settle.
    State Poll(int nWaitMs);
    State Current() const { return m_state; }
    // Why the attempt failed, as the system says it.
    const std::string& Error() const { return m_strError; }
    // Ends the attempt (the connection, when it was made): kIdle.
    void Close();

private:
    intptr_t m_nSocket = -1;  // the system's socket: a descriptor, or a SOCKET on Windows
    State m_state = State::kIdle;
    std::string m_strError;
};

}  // namespace QorBridge

#endif
