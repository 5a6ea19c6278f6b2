/*
 * Reaches a host through a non-blocking Winsock socket and reports how that went as a state. Start
 * makes sure Winsock is running, resolves the name and begins the connection; Poll waits with
 * select until a pending attempt opens or fails; Close releases the socket and returns to idle.
 * Failures leave their text in m_strError, worded by one helper that turns a system error number
 * into a line.
 */
#include "TcpProbe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

namespace QorBridge {
namespace {

// The system's text ends in a line break, trimmed here so that it can stand inside a sentence. A
// number without a text gives n = 0, and "socket error" takes its place.
std::string SocketText(int nError) {
    char szText[512] = "";
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     static_cast<DWORD>(nError), 0, szText, sizeof szText, nullptr);
    std::string strText(szText, n);
    while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r' || strText.back() == ' ')) {
        strText.pop_back();
    }
    return (strText.empty() ? std::string("socket error") : strText) + " (error " + std::to_string(nError) + ")";
}

// Winsock wants a start before any call; the client library makes its own, and the counts add up.
bool StartSockets(std::string* pError) {
    // The static's initializer runs once in the process, so Winsock is started once here; a failed
    // start is remembered and reported to later callers, not tried again.
    static const int s_nStarted = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (s_nStarted != 0) *pError = SocketText(s_nStarted);
    return s_nStarted == 0;
}

SOCKET As(intptr_t n) { return static_cast<SOCKET>(n); }

}  // namespace

TcpProbe::State TcpProbe::Start(const std::string& strHost, int nPort) {
    Close();
    if (!StartSockets(&m_strError)) return m_state = State::kFailed;
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* pList = nullptr;
    const int nRc = ::getaddrinfo(strHost.c_str(), std::to_string(nPort).c_str(), &hints, &pList);
    if (nRc != 0) {
        // On Windows getaddrinfo returns Winsock error numbers, so SocketText can word them too.
        m_strError = SocketText(nRc);
        return m_state = State::kFailed;
    }
    m_state = State::kFailed;
    m_strError = "no address";
    // The first address that takes a connection attempt; the library resolves the same way.
    for (const addrinfo* p = pList; p != nullptr; p = p->ai_next) {
        // The flag keeps child processes from inheriting the socket and holding the connection
        // open.
        const SOCKET s = ::WSASocketW(p->ai_family, p->ai_socktype, p->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            m_strError = SocketText(::WSAGetLastError());
            continue;
        }
        u_long ulNonBlocking = 1;
        if (::ioctlsocket(s, FIONBIO, &ulNonBlocking) != 0) {
            m_strError = SocketText(::WSAGetLastError());
            ::closesocket(s);
            continue;
        }
        if (::connect(s, p->ai_addr, static_cast<int>(p->ai_addrlen)) == 0) {
            m_nSocket = static_cast<intptr_t>(s);
            m_state = State::kOpen;
            break;
        }
        // Taken before closesocket, which can replace the thread's last error.
        const int nError = ::WSAGetLastError();
        if (nError == WSAEWOULDBLOCK || nError == WSAEINPROGRESS) {
            m_nSocket = static_cast<intptr_t>(s);
            m_state = State::kPending;
            break;
        }
        m_strError = SocketText(nError);
        ::closesocket(s);
    }
    ::freeaddrinfo(pList);
    return m_state;
}

TcpProbe::State TcpProbe::Poll(int nWaitMs) {
    if (m_state != State::kPending) return m_state;
    // A connection made shows as writable; a refused one in the exception set.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(As(m_nSocket), &writable);
    FD_SET(As(m_nSocket), &failed);
    // Whole seconds and the rest in microseconds: 1500 ms becomes 1 and 500000.
    timeval wait = {nWaitMs / 1000, (nWaitMs % 1000) * 1000};
    // Winsock ignores the first argument, so 0 will do.
    const int nReady = ::select(0, nullptr, &writable, &failed, &wait);
    if (nReady == SOCKET_ERROR) {
        m_strError = SocketText(::WSAGetLastError());
        Close();
        return m_state = State::kFailed;
    }
    if (nReady == 0) return m_state;
    int nError = 0;
    int nLength = sizeof nError;
    if (::getsockopt(As(m_nSocket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nError), &nLength) != 0) {
        nError = ::WSAGetLastError();
    }
    // Open needs both no socket error and no mark in the exception set. Marked but without an
    // error number, the attempt is reported as refused.
    if (nError == 0 && !FD_ISSET(As(m_nSocket), &failed)) return m_state = State::kOpen;
    m_strError = SocketText(nError != 0 ? nError : WSAECONNREFUSED);
    Close();
    return m_state = State::kFailed;
}

void TcpProbe::Close() {
    // INVALID_SOCKET is all bits set, which the signed field holds as -1, so this test skips a
    // probe without a socket.
    if (m_nSocket >= 0) ::closesocket(As(m_nSocket));
    m_nSocket = -1;
    m_state = State::kIdle;
}

}  // namespace QorBridge
