// The broker connection both bridges share: a persistent session, a retained "up" status with
// a "down" last will, and reconnection while the broker is away. Everything runs on the
// caller's thread: callbacks come only from inside Pump.
#ifndef QORNETALM_ACKPUMP_MQTT_H
#define QORNETALM_ACKPUMP_MQTT_H

#include "BrokerOptions.h"
#include "TcpProbe.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct mosquitto;
struct mosquitto_message;

namespace QorBridge {

// Whether the files the options name can be read (the password file with a password in it);
// false with *pError naming the file, never its contents.
bool CheckBrokerFiles(const BrokerOptions& broker, std::string* pError);

class Mqtt {
public:
    std::function<void()> onConnected;               // after each connection, once "up" is sent
    std::function<void(int nMid)> onPublished;       // the broker confirmed message nMid
    std::function<void(const mosquitto_message&)> onMessage;
    // What the connection has to say (lost, refused, ...); without it, standard error.
    std::function<void(const std::string&)> onNote;

    Mqtt();
    ~Mqtt();
    Mqtt(const Mqtt&) = delete;
    Mqtt& operator=(const Mqtt&) = delete;

    // False with *pError when the client cannot be made; a broker that is not there yet is
    // not an error (Pump keeps trying). An empty strStatusTopic: no status and no last will;
    // an empty strClientId: a clean session under an id the client library makes up.
    bool Start(const std::string& strClientId, const BrokerOptions& broker, const std::string& strStatusTopic,
               std::string* pError);
    // Network work for up to nWaitMs; reconnects now and then while disconnected.
    void Pump(int nWaitMs);
    bool Connected() const { return m_bConnected; }
    // The broker refused us (credentials, client id), gave our client id to another connection,
    // or, before any connection, TLS with it failed: trying again cannot help, so Pump no
    // longer does. Already said through onNote.
    bool Refused() const { return m_bRefused; }
    // A QoS 1 message; its id, or -1 when it could not even be queued.
    int Publish(const std::string& strTopic, const void* pData, size_t nBytes, bool bRetain = false);
    bool Subscribe(const std::string& strPattern);
    // Messages above nBytes are refused, and said, before onMessage sees them (0: no bound).
    void LimitPayload(size_t nBytes) { m_nMaxPayload = nBytes; }
    // What the retained status says after "up" (empty: nothing), now and on every connection:
    // a trouble that 'qornetalm-bridge status' should show.
    void SetStatusDetail(const std::string& strDetail);
    // Says "down" on the status topic and disconnects, pumping for up to nWaitMs. A "down" the
    // broker has not confirmed by then (it waits behind a message in flight to a slow broker)
    // ends the connection without a goodbye, so that the broker sends the last will, "down".
    void Stop(int nWaitMs);

private:
    void Note(const std::string& strText) const;
    std::string UpText() const;
    // A new attempt: the broker reached without blocking first (m_probe), then connected.
    void BeginAttempt();
    // What a probe came to: the broker answers, or it failed (true); false while it waits.
    bool ProbeCame(TcpProbe::State eState);
    void PumpProbe(int nWaitMs);
    int Connect();
    // Says a failed attempt once, until the next connection or another failure.
    void NoteAttempt(int nRc);
    void NoteFailure(const std::string& strText);
    bool ApplySecurity(const BrokerOptions& broker, std::string* pError);
    static void OnLog(mosquitto* pMosq, void* pObj, int nLevel, const char* pszText);
    static void OnConnect(mosquitto* pMosq, void* pObj, int nRc);
    static void OnDisconnect(mosquitto* pMosq, void* pObj, int nRc);
    static void OnPublish(mosquitto* pMosq, void* pObj, int nMid);
    static void OnMessage(mosquitto* pMosq, void* pObj, const mosquitto_message* pMessage);

    mosquitto* m_pMosq = nullptr;
    std::string m_strStatusTopic;
    std::string m_strStatusDetail;
    size_t m_nMaxPayload = 0;
    bool m_bConnected = false;
    bool m_bStopping = false;
    int m_nDownMid = 0;           // the id of Stop's "down", confirmed when m_bDownConfirmed
    bool m_bDownConfirmed = false;
    bool m_bRefused = false;
    bool m_bOldProtocol = false;  // the broker speaks MQTT 3.1.1 only
    bool m_bTakenOver = false;    // the broker gave our client id to another connection
    uint32_t m_dwConnectedAt = 0;
    int m_nShortLived = 0;        // connections in a row the broker closed soon after accepting
    std::string m_strClientId;
    std::string m_strHost;
    int m_nPort = 0;
    int m_nKeepAlive = 0;
    bool m_bEverConnected = false;
    std::string m_strHangUpHint;
    std::string m_strBroker;      // HOST:PORT, for what is said
    std::string m_strLastFailure;
    std::string m_strTlsError;    // the client library's last TLS complaint
    uint32_t m_dwLastAttempt = 0;
    uint32_t m_dwHeardAt = 0;     // when the broker last sent anything (a ping's answer too)
    TcpProbe m_probe;
};

}  // namespace QorBridge

#endif
