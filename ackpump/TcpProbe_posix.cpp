/*
 * Reaches a host over a non-blocking socket, so past the name lookup the caller waits no longer
 * than it asked Poll to. Start leaves the probe pending, open or failed; Poll turns pending into
 * open or failed, and Close brings it back to idle. The socket is held only while the attempt is
 * pending or open.
 */
#include "TcpProbe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace QorBridge {

TcpProbe::State TcpProbe::Start(const std::string& strHost, int nPort) {
    Close();
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* pList = nullptr;
    const int nRc = getaddrinfo(strHost.c_str(), std::to_string(nPort).c_str(), &hints, &pList);
    if (nRc != 0) {
        m_strError = gai_strerror(nRc);
        return m_state = State::kFailed;
    }
    // Failure is assumed until an address opens or goes pending; a later socket or connect error
    // replaces the text.
    m_state = State::kFailed;
    m_strError = "no address";
    // The first address that takes a connection attempt; the library resolves the same way.
    for (const addrinfo* p = pList; p != nullptr; p = p->ai_next) {
        const int nSocket = socket(p->ai_family, p->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, p->ai_protocol);
        if (nSocket < 0) {
            m_strError = std::strerror(errno);
            continue;
        }
        if (connect(nSocket, p->ai_addr, p->ai_addrlen) == 0) {
            m_nSocket = nSocket;
            m_state = State::kOpen;
            break;
        }
        if (errno == EINPROGRESS) {
            m_nSocket = nSocket;
            m_state = State::kPending;
            break;
        }
        m_strError = std::strerror(errno);
        close(nSocket);
    }
    freeaddrinfo(pList);
    return m_state;
}

TcpProbe::State TcpProbe::Poll(int nWaitMs) {
    if (m_state != State::kPending) return m_state;
    pollfd fd = {static_cast<int>(m_nSocket), POLLOUT, 0};
    const int nReady = poll(&fd, 1, nWaitMs);
    // A signal during the wait (EINTR) is no failure: the state stays pending, as after a timeout.
    if (nReady < 0 && errno != EINTR) {
        m_strError = std::strerror(errno);
        Close();
        return m_state = State::kFailed;
    }
    if (nReady <= 0) return m_state;
    // Writable says only that the attempt has ended; SO_ERROR says how, 0 meaning connected.
    int nError = 0;
    socklen_t nLength = sizeof nError;
    if (getsockopt(static_cast<int>(m_nSocket), SOL_SOCKET, SO_ERROR, &nError, &nLength) != 0) nError = errno;
    if (nError == 0) return m_state = State::kOpen;
    m_strError = std::strerror(nError);
    // Close sets kIdle, so kFailed has to be assigned after it.
    Close();
    return m_state = State::kFailed;
}

void TcpProbe::Close() {
    if (m_nSocket >= 0) close(static_cast<int>(m_nSocket));
    m_nSocket = -1;
    m_state = State::kIdle;
}

}  // namespace QorBridge
