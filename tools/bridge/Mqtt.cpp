/*
 * Runs one MQTT client on libmosquitto for the bridge. Start creates the client, registers the
 * static callbacks and makes the first connection attempt, so it must succeed before the other
 * calls. Pump then drives the network from the caller's thread; the callbacks fire inside that
 * loop, get the object back from the user pointer and pass events on to the handlers set by the
 * owner. Reconnecting is also left to Pump. The connected flag links the callbacks with Pump and
 * Stop.
 */
#include "tools/bridge/Mqtt.h"

#include "QorNetAlm/platform/QorPlatform.h"

#include <mosquitto.h>

#include <cstdio>

namespace QorBridge {
namespace {

constexpr uint32_t kReconnectMs = 500;
constexpr char kUp[] = "up";
constexpr char kDown[] = "down";

struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

}  // namespace

// The function-local static initialises the library once, at the first Mqtt, and cleans it up at
// program exit.
Mqtt::Mqtt() { static Library s_library; }

Mqtt::~Mqtt() {
    if (m_pMosq != nullptr) mosquitto_destroy(m_pMosq);
}

bool Mqtt::Start(const std::string& strClientId, const BrokerOptions& broker, const std::string& strStatusTopic,
                 std::string* pError) {
    m_strStatusTopic = strStatusTopic;
    // The broker ties the session, with its subscriptions and queued messages, to the client ID,
    // so the ID has to stay the same from run to run.
    m_pMosq = mosquitto_new(strClientId.c_str(), false, this);  // a persistent session
    if (m_pMosq == nullptr) {
        *pError = "cannot make an MQTT client";
        return false;
    }
    mosquitto_connect_callback_set(m_pMosq, OnConnect);
    mosquitto_disconnect_callback_set(m_pMosq, OnDisconnect);
    mosquitto_publish_callback_set(m_pMosq, OnPublish);
    mosquitto_message_callback_set(m_pMosq, OnMessage);
    // One message in flight at a time keeps a station's batches in order through every
    // reconnection and resend.
    mosquitto_int_option(m_pMosq, MOSQ_OPT_SEND_MAXIMUM, 1);
    // The will travels in the connect packet, so it has to be set before connecting. sizeof less 1
    // leaves out the terminating zero.
    int nRc = mosquitto_will_set(m_pMosq, strStatusTopic.c_str(), sizeof kDown - 1, kDown, 1, true);
    if (nRc != MOSQ_ERR_SUCCESS) {
        *pError = std::string("cannot set the last will: ") + mosquitto_strerror(nRc);
        return false;
    }
    m_dwLastAttempt = QorPlatform::TickCount();
    nRc = mosquitto_connect(m_pMosq, broker.strHost.c_str(), broker.nPort, broker.nKeepAliveSeconds);
    // An unreachable broker is no failure of Start; Pump keeps trying.
    if (nRc != MOSQ_ERR_SUCCESS) {
        Note("broker " + broker.strHost + ":" + std::to_string(broker.nPort) + " not reached (" +
             mosquitto_strerror(nRc) + "); trying again");
    }
    return true;
}

void Mqtt::Pump(int nWaitMs) {
    const int nRc = mosquitto_loop(m_pMosq, nWaitMs, 1);
    if (nRc == MOSQ_ERR_SUCCESS) return;
    if (m_bConnected) {
        m_bConnected = false;
        Note(std::string("broker connection lost (") + mosquitto_strerror(nRc) + "); reconnecting");
    }
    if (m_bStopping) return;
    const uint32_t dwNow = QorPlatform::TickCount();
    if (dwNow - m_dwLastAttempt < kReconnectMs) {
        // A loop without a connection can return at once; sleeping for the caller's wait keeps
        // repeated calls from spinning.
        QorPlatform::Sleep(static_cast<uint32_t>(nWaitMs));
        return;
    }
    m_dwLastAttempt = dwNow;
    mosquitto_reconnect(m_pMosq);
}

// Returns the message ID, or -1 when the library does not take the message. An ID means accepted,
// not delivered: onPublished reports the same ID once the broker has acknowledged it (QoS 1).
int Mqtt::Publish(const std::string& strTopic, const void* pData, size_t nBytes, bool bRetain) {
    int nMid = 0;
    const int nRc = mosquitto_publish(m_pMosq, &nMid, strTopic.c_str(), static_cast<int>(nBytes), pData, 1, bRetain);
    return nRc == MOSQ_ERR_SUCCESS ? nMid : -1;
}

// True means the request was handed over, not that the broker has granted it.
bool Mqtt::Subscribe(const std::string& strPattern) {
    return mosquitto_subscribe(m_pMosq, nullptr, strPattern.c_str(), 1) == MOSQ_ERR_SUCCESS;
}

void Mqtt::Stop(int nWaitMs) {
    m_bStopping = true;
    if (m_bConnected) {
        // A clean disconnect sends no last will: say "down" ourselves.
        mosquitto_publish(m_pMosq, nullptr, m_strStatusTopic.c_str(), sizeof kDown - 1, kDown, 1, true);
        const uint32_t dwStart = QorPlatform::TickCount();
        // Runs until the outgoing bytes have left or nWaitMs is over; it does not wait for the
        // broker's acknowledgement.
        while (mosquitto_want_write(m_pMosq) && QorPlatform::TickCount() - dwStart < static_cast<uint32_t>(nWaitMs)) {
            mosquitto_loop(m_pMosq, 10, 1);
        }
        mosquitto_disconnect(m_pMosq);
        mosquitto_loop(m_pMosq, 10, 1);
    }
}

void Mqtt::Note(const std::string& strText) const {
    if (onNote) {
        onNote(strText);
    } else {
        std::fprintf(stderr, "qornetalm-bridge: %s\n", strText.c_str());
    }
}

// Runs after every connection attempt the broker answers, reconnections included. The retained
// "up" replaces a "down" left by the will, and the flag is set before onConnected so that the
// handler finds it true.
void Mqtt::OnConnect(mosquitto* pMosq, void* pObj, int nRc) {
    Mqtt& self = *static_cast<Mqtt*>(pObj);
    if (nRc != 0) {
        self.Note(std::string("broker refused the connection: ") + mosquitto_connack_string(nRc));
        return;
    }
    self.m_bConnected = true;
    mosquitto_publish(pMosq, nullptr, self.m_strStatusTopic.c_str(), sizeof kUp - 1, kUp, 1, true);
    if (self.onConnected) self.onConnected();
}

void Mqtt::OnDisconnect(mosquitto*, void* pObj, int) { static_cast<Mqtt*>(pObj)->m_bConnected = false; }

// Also called for the status messages, whose IDs Publish never returned, so the handler must
// expect IDs it does not know.
void Mqtt::OnPublish(mosquitto*, void* pObj, int nMid) {
    Mqtt& self = *static_cast<Mqtt*>(pObj);
    if (self.onPublished) self.onPublished(nMid);
}

// The library frees the message after the callback, so a handler must copy what it keeps.
void Mqtt::OnMessage(mosquitto*, void* pObj, const mosquitto_message* pMessage) {
    Mqtt& self = *static_cast<Mqtt*>(pObj);
    if (self.onMessage) self.onMessage(*pMessage);
}

}  // namespace QorBridge
