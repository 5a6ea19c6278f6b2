#include "Mqtt.h"

#include "Clock.h"
#include "Lines.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace QorBridge {
namespace {

constexpr uint32_t kReconnectMs = 500;
// An attempt whose connection the broker has not answered by then is given up and made anew:
// on a network that drops packets, the first one sent after it heals gets through.
constexpr uint32_t kConnectAnswerMs = 3000;
// A broker older than MQTT 5's "session taken over" just closes the connection it gave away.
// Closed this soon after it was accepted, this many times in a row, the id is most likely in
// use elsewhere; then the bridge tries again only this often, so that it keeps taking the id
// from the other one only seldom.
constexpr uint32_t kShortLivedMs = 2000;
constexpr int kShortLivedInARow = 3;
constexpr uint32_t kContestedReconnectMs = 10000;
constexpr char kUp[] = "up";
constexpr char kDown[] = "down";
constexpr size_t kMaxPasswordBytes = 4096;

struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

bool Readable(const char* pszWhat, const std::string& strPath, std::string* pError) {
    if (strPath.empty()) return true;
    FILE* const pFile = std::fopen(strPath.c_str(), "r");
    // A folder opens; reading it fails.
    if (pFile == nullptr || (std::fgetc(pFile) == EOF && std::ferror(pFile) != 0)) {
        *pError = std::string("cannot read the ") + pszWhat + " " + strPath + ": " + std::strerror(errno);
        if (pFile != nullptr) std::fclose(pFile);
        return false;
    }
    std::fclose(pFile);
    return true;
}

// The first line of the file, without its line end. What it says never goes into *pError.
bool ReadPassword(const std::string& strPath, std::string* pPassword, std::string* pError) {
    FILE* const pFile = std::fopen(strPath.c_str(), "r");
    if (pFile == nullptr) {
        *pError = "cannot read the password file " + strPath + ": " + std::strerror(errno);
        return false;
    }
    pPassword->clear();
    int c = 0;
    while ((c = std::fgetc(pFile)) != EOF && c != '\n' && pPassword->size() <= kMaxPasswordBytes) {
        pPassword->push_back(static_cast<char>(c));
    }
    const bool bFailed = std::ferror(pFile) != 0;
    const int nErrno = errno;
    std::fclose(pFile);
    if (!pPassword->empty() && pPassword->back() == '\r') pPassword->pop_back();
    if (bFailed) {
        *pError = "cannot read the password file " + strPath + ": " + std::strerror(nErrno);
    } else if (pPassword->empty()) {
        *pError = "the password file " + strPath + " has no password on its first line";
    } else if (pPassword->size() > kMaxPasswordBytes) {
        *pError = "the password file " + strPath + " has a first line longer than " +
                  std::to_string(kMaxPasswordBytes) + " bytes";
    } else {
        return true;
    }
    pPassword->assign(pPassword->size(), '\0');
    return false;
}

// A key file with a passphrase is refused rather than asked for on the terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

// CONNACK codes after which trying again cannot help: bad protocol, client id rejected, bad
// user name or password, not authorised. 3 (server unavailable) passes.
bool RefusalIsFinal(int nRc) { return nRc == 1 || nRc == 2 || nRc == 4 || nRc == 5; }

// An MQTT 5 CONNACK reason as the 3.1.1 code it stands for, to be said and judged alike.
int ConnackOfReason(int nReason) {
    switch (nReason) {
        case 0: return 0;
        case MQTT_RC_CLIENTID_NOT_VALID: return 2;
        case MQTT_RC_SERVER_UNAVAILABLE:
        case MQTT_RC_SERVER_BUSY:
        case MQTT_RC_QUOTA_EXCEEDED:
        case MQTT_RC_CONNECTION_RATE_EXCEEDED: return 3;
        case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
        case MQTT_RC_BAD_AUTHENTICATION_METHOD: return 4;
        case MQTT_RC_NOT_AUTHORIZED:
        case MQTT_RC_BANNED: return 5;
        default: return nReason < 128 ? nReason : 1;  // the others: the protocol as spoken
    }
}

}  // namespace

bool CheckBrokerFiles(const BrokerOptions& broker, std::string* pError) {
    if (!broker.strPasswordFile.empty()) {
        std::string strPassword;
        if (!ReadPassword(broker.strPasswordFile, &strPassword, pError)) return false;
        strPassword.assign(strPassword.size(), '\0');
    }
    return Readable("CA file", broker.strCaFile, pError) && Readable("certificate file", broker.strCertFile, pError) &&
           Readable("key file", broker.strKeyFile, pError);
}

Mqtt::Mqtt() { static Library s_library; }

Mqtt::~Mqtt() {
    if (m_pMosq != nullptr) mosquitto_destroy(m_pMosq);
}

bool Mqtt::Start(const std::string& strClientId, const BrokerOptions& broker, const std::string& strStatusTopic,
                 std::string* pError) {
    m_strStatusTopic = strStatusTopic;
    m_strBroker = broker.strHost + ":" + std::to_string(broker.nPort);
    // A persistent session, or a clean one under a made-up id.
    m_pMosq = strClientId.empty() ? mosquitto_new(nullptr, true, this) : mosquitto_new(strClientId.c_str(), false, this);
    if (m_pMosq == nullptr) {
        *pError = "cannot make an MQTT client";
        return false;
    }
    if (!ApplySecurity(broker, pError)) return false;
    mosquitto_log_callback_set(m_pMosq, OnLog);
    mosquitto_connect_callback_set(m_pMosq, OnConnect);
    mosquitto_disconnect_callback_set(m_pMosq, OnDisconnect);
    mosquitto_publish_callback_set(m_pMosq, OnPublish);
    mosquitto_message_callback_set(m_pMosq, OnMessage);
    // One message in flight at a time keeps a station's batches in order through every
    // reconnection and resend.
    mosquitto_int_option(m_pMosq, MOSQ_OPT_SEND_MAXIMUM, 1);
    // With one message in flight, a packet held back for coalescing waits for nothing but the
    // timer: each batch and each mark goes out as it is written.
    mosquitto_int_option(m_pMosq, MOSQ_OPT_TCP_NODELAY, 1);
    if (!strStatusTopic.empty()) {
        const int nRc = mosquitto_will_set(m_pMosq, strStatusTopic.c_str(), sizeof kDown - 1, kDown, 1, true);
        if (nRc != MOSQ_ERR_SUCCESS) {
            *pError = std::string("cannot set the last will: ") + mosquitto_strerror(nRc);
            return false;
        }
    }
    // MQTT 5, so that the broker says why it ends a connection: a client id taken over by
    // another connection is then told apart from a network that failed.
    mosquitto_int_option(m_pMosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    m_strClientId = strClientId;
    m_strHost = broker.strHost;
    m_nPort = broker.nPort;
    m_nKeepAlive = broker.nKeepAliveSeconds;
    BeginAttempt();
    return true;
}

bool Mqtt::ApplySecurity(const BrokerOptions& broker, std::string* pError) {
    if (!broker.strUsername.empty()) {
        std::string strPassword;
        if (!broker.strPasswordFile.empty() && !ReadPassword(broker.strPasswordFile, &strPassword, pError)) return false;
        const int nRc = mosquitto_username_pw_set(m_pMosq, broker.strUsername.c_str(),
                                                  broker.strPasswordFile.empty() ? nullptr : strPassword.c_str());
        strPassword.assign(strPassword.size(), '\0');
        if (nRc != MOSQ_ERR_SUCCESS) {
            *pError = std::string("cannot use the user name: ") + mosquitto_strerror(nRc);
            return false;
        }
    }
    // What a broker that hangs up on us at once most likely wants.
    m_strHangUpHint = broker.strCaFile.empty()    ? " (a TLS listener? see --cafile)"
                      : broker.strCertFile.empty() ? " (does it want a client certificate? see --cert)"
                                                   : "";
    if (broker.strCaFile.empty()) return true;
    const auto Path = [](const std::string& str) { return str.empty() ? nullptr : str.c_str(); };
    int nRc = mosquitto_tls_set(m_pMosq, broker.strCaFile.c_str(), nullptr, Path(broker.strCertFile),
                                Path(broker.strKeyFile), NoPassphrase);
    if (nRc == MOSQ_ERR_SUCCESS) nRc = mosquitto_tls_opts_set(m_pMosq, 1, nullptr, nullptr);  // verify the broker
    if (nRc != MOSQ_ERR_SUCCESS) {
        *pError = std::string("cannot set up TLS with the CA file ") + broker.strCaFile + ": " + mosquitto_strerror(nRc);
        return false;
    }
    return true;
}

void Mqtt::Pump(int nWaitMs) {
    if (m_bRefused) {
        NetAlmTool::SleepMs(static_cast<uint32_t>(nWaitMs));
        return;
    }
    if (m_probe.Current() == TcpProbe::State::kPending) {
        PumpProbe(nWaitMs);
        return;
    }
    // The disconnect callback has already cleared m_bConnected when the loop reports a loss.
    const bool bWasConnected = m_bConnected;
    const int nRc = mosquitto_loop(m_pMosq, nWaitMs, 1);
    if (m_bTakenOver) {
        // Trying again would take the id back, and so on in turn: the newer one keeps it.
        m_bRefused = true;
        m_bConnected = false;
        Note("the broker " + m_strBroker + " gave this bridge's client id " + m_strClientId +
             " to another connection (session taken over): another bridge runs with the same role and station number; "
             "not trying again");
        return;
    }
    if (nRc == MOSQ_ERR_SUCCESS) return;
    if (bWasConnected) {
        m_bConnected = false;
        const bool bShortLived = nRc == MOSQ_ERR_CONN_LOST && NetAlmTool::TickCount() - m_dwConnectedAt < kShortLivedMs;
        m_nShortLived = bShortLived ? m_nShortLived + 1 : 0;
        if (m_nShortLived == kShortLivedInARow && !m_strClientId.empty()) {
            Note("the broker " + m_strBroker + " closed this connection " + std::to_string(m_nShortLived) +
                 " times in a row within " + std::to_string(kShortLivedMs / 1000) +
                 " s of accepting it: the client id " + m_strClientId +
                 " is most likely taken over by another connection (another bridge with the same role and station "
                 "number); trying again only every " + std::to_string(kContestedReconnectMs / 1000) + " s");
        } else if (nRc == MOSQ_ERR_KEEPALIVE) {
            // The loop gave up on the answer to its ping: nothing came back, nothing was refused.
            const uint32_t dwSilentS = (NetAlmTool::TickCount() - m_dwHeardAt) / 1000;
            Note("broker connection lost: no answer from the broker " + m_strBroker + " for " +
                 std::to_string(dwSilentS) + " s, keep-alive " + std::to_string(m_nKeepAlive) +
                 " s (a network partition, or a broker that hangs); reconnecting");
        } else if (m_nShortLived < kShortLivedInARow) {
            Note(std::string("broker connection lost (") + mosquitto_strerror(nRc) + "); reconnecting");
        }
    } else {
        NoteAttempt(nRc);
    }
    if (m_bStopping || m_bRefused) return;
    const uint32_t dwNow = NetAlmTool::TickCount();
    if (dwNow - m_dwLastAttempt < (m_nShortLived >= kShortLivedInARow ? kContestedReconnectMs : kReconnectMs)) {
        NetAlmTool::SleepMs(static_cast<uint32_t>(nWaitMs));
        return;
    }
    BeginAttempt();
}

void Mqtt::BeginAttempt() {
    m_dwLastAttempt = NetAlmTool::TickCount();
    ProbeCame(m_probe.Start(m_strHost, m_nPort));  // still pending: Pump waits for it
}

bool Mqtt::ProbeCame(TcpProbe::State eState) {
    switch (eState) {
        case TcpProbe::State::kOpen:
            // The broker answers: the library's own connect, which now does not wait.
            m_probe.Close();
            NoteAttempt(Connect());
            return true;
        case TcpProbe::State::kFailed:
            NoteFailure("broker " + m_strBroker + " not reached (" + m_probe.Error() + ")");
            m_probe.Close();
            return true;
        default:
            return false;
    }
}

void Mqtt::PumpProbe(int nWaitMs) {
    if (ProbeCame(m_probe.Poll(nWaitMs))) return;
    if (m_bStopping) {
        m_probe.Close();
        return;
    }
    if (NetAlmTool::TickCount() - m_dwLastAttempt < kConnectAnswerMs) return;
    m_probe.Close();
    NoteFailure("broker " + m_strBroker + " not reached: no answer to a connection within " +
                std::to_string(kConnectAnswerMs / 1000) + " s (packets dropped on the way: a network partition?)");
}

void Mqtt::NoteAttempt(int nRc) {
    // NO_CONN only repeats that the last attempt failed.
    if (nRc == MOSQ_ERR_SUCCESS || nRc == MOSQ_ERR_NO_CONN || m_bRefused) return;
    std::string strText;
    if (nRc == MOSQ_ERR_TLS) {
        // Before the first connection, a certificate that does not check out stays so; after
        // one, the broker more likely went away in the middle of a handshake. A handshake cut
        // off (the broker restarting as a bridge starts) is that, whenever it comes.
        m_bRefused = !m_bEverConnected && m_strTlsError.find("unexpected eof") == std::string::npos;
        strText = "TLS with the broker " + m_strBroker + " failed" +
                  (m_strTlsError.empty() ? std::string() : " (" + m_strTlsError + ")");
        if (m_bRefused) {
            Note(strText + "; not trying again");
            return;
        }
    } else if (nRc == MOSQ_ERR_CONN_LOST || nRc == MOSQ_ERR_PROTOCOL) {
        strText = "broker " + m_strBroker + " closed the connection before accepting it" + m_strHangUpHint;
    } else if (nRc == MOSQ_ERR_KEEPALIVE) {
        strText = "broker " + m_strBroker + " accepted the connection but did not answer it within the keep-alive, " +
                  std::to_string(m_nKeepAlive) + " s";
    } else {
        strText = "broker " + m_strBroker + " not reached (" + mosquitto_strerror(nRc) + ")";
    }
    NoteFailure(strText);
}

void Mqtt::NoteFailure(const std::string& strText) {
    if (strText == m_strLastFailure) return;
    m_strLastFailure = strText;
    Note(strText + "; trying again");
}

int Mqtt::Publish(const std::string& strTopic, const void* pData, size_t nBytes, bool bRetain) {
    int nMid = 0;
    const int nRc = mosquitto_publish(m_pMosq, &nMid, strTopic.c_str(), static_cast<int>(nBytes), pData, 1, bRetain);
    return nRc == MOSQ_ERR_SUCCESS ? nMid : -1;
}

bool Mqtt::Subscribe(const std::string& strPattern) {
    return mosquitto_subscribe(m_pMosq, nullptr, strPattern.c_str(), 1) == MOSQ_ERR_SUCCESS;
}

std::string Mqtt::UpText() const { return m_strStatusDetail.empty() ? kUp : std::string(kUp) + " " + m_strStatusDetail; }

void Mqtt::SetStatusDetail(const std::string& strDetail) {
    if (strDetail == m_strStatusDetail) return;
    m_strStatusDetail = strDetail;
    if (m_strStatusTopic.empty() || !m_bConnected || m_bStopping) return;
    const std::string strUp = UpText();
    mosquitto_publish(m_pMosq, nullptr, m_strStatusTopic.c_str(), static_cast<int>(strUp.size()), strUp.data(), 1, true);
}

void Mqtt::Stop(int nWaitMs) {
    m_bStopping = true;
    if (!m_bConnected) return;
    bool bGoodbye = true;
    if (!m_strStatusTopic.empty()) {
        // A clean disconnect sends no last will: say "down" ourselves. With one message in
        // flight at a time it may wait behind a batch the broker has not confirmed yet, so what
        // counts is the broker's confirmation, not the bytes leaving.
        m_bDownConfirmed = false;
        bGoodbye = mosquitto_publish(m_pMosq, &m_nDownMid, m_strStatusTopic.c_str(), sizeof kDown - 1, kDown, 1,
                                     true) == MOSQ_ERR_SUCCESS;
        const uint32_t dwStart = NetAlmTool::TickCount();
        while (bGoodbye && !m_bDownConfirmed && m_bConnected &&
               NetAlmTool::TickCount() - dwStart < static_cast<uint32_t>(nWaitMs)) {
            mosquitto_loop(m_pMosq, 10, 1);
        }
        bGoodbye = m_bDownConfirmed;
    }
    // Without a confirmed "down" the connection just closes (the client's end, when this
    // object goes): the broker then sends the last will.
    if (bGoodbye && m_bConnected) {
        mosquitto_disconnect(m_pMosq);
        mosquitto_loop(m_pMosq, 10, 1);
    }
}

void Mqtt::Note(const std::string& strText) const {
    if (onNote) {
        onNote(strText);
    } else {
        Err("qornetalm-bridge: %s\n", strText.c_str());
    }
}

void Mqtt::OnConnect(mosquitto* pMosq, void* pObj, int nRc) {
    Mqtt& self = *static_cast<Mqtt*>(pObj);
    if (!self.m_bOldProtocol && (nRc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || nRc == 1)) {
        // A broker of MQTT 3.1.1 only: spoken to in that, a take-over can only be guessed.
        self.m_bOldProtocol = true;
        mosquitto_int_option(pMosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        self.Note("broker " + self.m_strBroker + " does not speak MQTT 5; using MQTT 3.1.1");
        self.m_dwLastAttempt = 0;
        return;
    }
    nRc = ConnackOfReason(nRc);
    if (nRc != 0) {
        const bool bFinal = RefusalIsFinal(nRc);
        self.m_bRefused = bFinal;
        self.Note("broker " + self.m_strBroker + " refused the connection (" + mosquitto_connack_string(nRc) +
                  (bFinal ? "); not trying again" : "); trying again"));
        return;
    }
    self.m_bConnected = true;
    self.m_dwConnectedAt = NetAlmTool::TickCount();
    self.m_bEverConnected = true;
    self.m_strLastFailure.clear();
    if (!self.m_strStatusTopic.empty()) {
        const std::string strUp = self.UpText();
        mosquitto_publish(pMosq, nullptr, self.m_strStatusTopic.c_str(), static_cast<int>(strUp.size()), strUp.data(), 1,
                          true);
    }
    if (self.onConnected) self.onConnected();
}

void Mqtt::OnLog(mosquitto* pMosq, void* pObj, int nLevel, const char* pszText) {
    Mqtt& self = *static_cast<Mqtt*>(pObj);
    // Every packet that comes in, ping answers included, is told here and nowhere else.
    if (nLevel == MOSQ_LOG_DEBUG && std::strstr(pszText, " received ") != nullptr) {
        self.m_dwHeardAt = NetAlmTool::TickCount();
    }
    // Only the TLS layer's complaints are kept, for the note on a failed handshake.
    if (nLevel != MOSQ_LOG_ERR || std::strstr(pszText, "SSL") == nullptr) return;
    self.m_strTlsError = pszText;
    // The handshake's session is still there: what the check of the broker's certificate found.
    // The client library checks the name itself, in its check of a chain found good: its refusal
    // leaves no reason of the chain's own (OpenSSL then says "unspecified").
    const SSL* const pSsl = static_cast<const SSL*>(mosquitto_ssl_get(pMosq));
    if (pSsl == nullptr || std::strstr(pszText, "certificate verify failed") == nullptr) return;
    const long nVerify = SSL_get_verify_result(pSsl);
    if (nVerify == X509_V_OK || nVerify == X509_V_ERR_UNSPECIFIED || nVerify == X509_V_ERR_HOSTNAME_MISMATCH ||
        nVerify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        self.m_strTlsError = "the broker's certificate is not for " + self.m_strHost +
                             ": --broker must name the host or address the certificate names";
    } else if (nVerify == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || nVerify == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
               nVerify == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || nVerify == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
               nVerify == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE) {
        self.m_strTlsError = std::string("the broker's certificate is not signed by the CA in --cafile (") +
                             X509_verify_cert_error_string(nVerify) + ")";
    } else {
        self.m_strTlsError = std::string("the broker's certificate does not check out: ") +
                             X509_verify_cert_error_string(nVerify);
    }
}

void Mqtt::OnDisconnect(mosquitto*, void* pObj, int nRc) {
    Mqtt& self = *static_cast<Mqtt*>(pObj);
    self.m_bConnected = false;
    if (nRc == MQTT_RC_SESSION_TAKEN_OVER && !self.m_bStopping) self.m_bTakenOver = true;
}

int Mqtt::Connect() {
    if (m_bOldProtocol) return mosquitto_connect(m_pMosq, m_strHost.c_str(), m_nPort, m_nKeepAlive);
    // A persistent session lasts while the broker keeps it (as MQTT 3.1.1's did); a clean one
    // ends with the connection.
    mosquitto_property* pProperties = nullptr;
    if (!m_strClientId.empty()) mosquitto_property_add_int32(&pProperties, MQTT_PROP_SESSION_EXPIRY_INTERVAL, UINT32_MAX);
    const int nRc = mosquitto_connect_bind_v5(m_pMosq, m_strHost.c_str(), m_nPort, m_nKeepAlive, nullptr, pProperties);
    mosquitto_property_free_all(&pProperties);
    return nRc;
}

void Mqtt::OnPublish(mosquitto*, void* pObj, int nMid) {
    Mqtt& self = *static_cast<Mqtt*>(pObj);
    if (self.m_bStopping && nMid == self.m_nDownMid) {
        self.m_bDownConfirmed = true;
        return;
    }
    if (self.onPublished) self.onPublished(nMid);
}

void Mqtt::OnMessage(mosquitto*, void* pObj, const mosquitto_message* pMessage) {
    Mqtt& self = *static_cast<Mqtt*>(pObj);
    if (self.m_nMaxPayload != 0 && static_cast<size_t>(pMessage->payloadlen) > self.m_nMaxPayload) {
        self.Note("refused a message of " + std::to_string(pMessage->payloadlen) + " bytes on " + pMessage->topic +
                  ": more than the largest batch, " + std::to_string(self.m_nMaxPayload) + " bytes");
        return;
    }
    if (self.onMessage) self.onMessage(*pMessage);
}

}  // namespace QorBridge
