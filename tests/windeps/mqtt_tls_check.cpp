// mqtt_tls_check HOST PORT CAFILE USERNAME PASSWORD TOPIC: connects to the broker over TLS with
// the CA and the credentials, subscribes to TOPIC at QoS 1, publishes a message there at QoS 1 and
// waits for the broker's PUBACK and for the message to come back at QoS 1.
// Exit codes: 0 the round trip was made; 2 usage; 3 the connection or TLS handshake failed;
// 4 the broker refused the CONNECT; 5 something else went wrong or the time ran out.
// Every step and every error of libmosquitto (OpenSSL's reasons among them) goes to stdout.
#include <mosquitto.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

namespace {

struct Check
{
    std::string strTopic;
    std::string strPayload;
    int nConnack = -1;
    bool bSubscribed = false;
    int nPublishMid = -1;
    bool bPuback = false;
    bool bReceived = false;
    int nExit = 0;  // set when a callback has decided the outcome
};

void OnLog(mosquitto*, void*, int nLevel, const char* pszText)
{
    if (nLevel & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING))
        std::printf("libmosquitto: %s\n", pszText);
}

void OnConnect(mosquitto* pMosq, void* pObj, int nRc)
{
    auto& check = *static_cast<Check*>(pObj);
    check.nConnack = nRc;
    if (nRc != 0)
    {
        std::printf("refused by the broker: %s\n", mosquitto_connack_string(nRc));
        check.nExit = 4;
        return;
    }
    std::printf("connected over TLS\n");
    const int nSub = mosquitto_subscribe(pMosq, nullptr, check.strTopic.c_str(), 1);
    if (nSub != MOSQ_ERR_SUCCESS)
    {
        std::printf("subscribe failed: %s\n", mosquitto_strerror(nSub));
        check.nExit = 5;
    }
}

void OnSubscribe(mosquitto* pMosq, void* pObj, int, int nGranted, const int* pGranted)
{
    auto& check = *static_cast<Check*>(pObj);
    if (nGranted != 1 || pGranted[0] != 1)
    {
        std::printf("subscription not granted at QoS 1 (granted %d)\n", nGranted > 0 ? pGranted[0] : -1);
        check.nExit = 5;
        return;
    }
    check.bSubscribed = true;
    std::printf("subscribed to %s at QoS 1\n", check.strTopic.c_str());
    const int nPub = mosquitto_publish(pMosq, &check.nPublishMid, check.strTopic.c_str(),
                                       static_cast<int>(check.strPayload.size()), check.strPayload.data(), 1, false);
    if (nPub != MOSQ_ERR_SUCCESS)
    {
        std::printf("publish failed: %s\n", mosquitto_strerror(nPub));
        check.nExit = 5;
    }
}

void OnPublish(mosquitto*, void* pObj, int nMid)
{
    auto& check = *static_cast<Check*>(pObj);
    if (nMid == check.nPublishMid)
    {
        check.bPuback = true;
        std::printf("PUBACK for message %d\n", nMid);
    }
}

void OnMessage(mosquitto*, void* pObj, const mosquitto_message* pMsg)
{
    auto& check = *static_cast<Check*>(pObj);
    const std::string strGot(static_cast<const char*>(pMsg->payload), static_cast<size_t>(pMsg->payloadlen));
    if (check.strTopic != pMsg->topic || strGot != check.strPayload)
    {
        std::printf("unexpected message on %s: '%s'\n", pMsg->topic, strGot.c_str());
        check.nExit = 5;
        return;
    }
    if (pMsg->qos != 1)
    {
        std::printf("message came back at QoS %d, not 1\n", pMsg->qos);
        check.nExit = 5;
        return;
    }
    check.bReceived = true;
    std::printf("received '%s' at QoS 1\n", strGot.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc != 7)
    {
        std::printf("usage: mqtt_tls_check HOST PORT CAFILE USERNAME PASSWORD TOPIC\n");
        return 2;
    }
    const char* pszHost = argv[1];
    const int nPort = std::atoi(argv[2]);
    Check check;
    check.strTopic = argv[6];
    check.strPayload = "windeps check from process " + std::to_string(GetCurrentProcessId()) + " at tick " +
                       std::to_string(GetTickCount64());

    int nMajor = 0, nMinor = 0, nRevision = 0;
    mosquitto_lib_version(&nMajor, &nMinor, &nRevision);
    std::printf("libmosquitto %d.%d.%d, %d-bit\n", nMajor, nMinor, nRevision, static_cast<int>(sizeof(void*) * 8));
    mosquitto_lib_init();
    const std::string strId = "qna-windeps-" + std::to_string(GetCurrentProcessId());
    mosquitto* pMosq = mosquitto_new(strId.c_str(), true, &check);
    if (!pMosq)
    {
        std::printf("mosquitto_new failed\n");
        return 5;
    }
    mosquitto_log_callback_set(pMosq, OnLog);
    mosquitto_connect_callback_set(pMosq, OnConnect);
    mosquitto_subscribe_callback_set(pMosq, OnSubscribe);
    mosquitto_publish_callback_set(pMosq, OnPublish);
    mosquitto_message_callback_set(pMosq, OnMessage);

    int nRc = mosquitto_username_pw_set(pMosq, argv[4], argv[5]);
    if (nRc == MOSQ_ERR_SUCCESS)
        nRc = mosquitto_tls_set(pMosq, argv[3], nullptr, nullptr, nullptr, nullptr);
    if (nRc != MOSQ_ERR_SUCCESS)
    {
        std::printf("set-up failed: %s\n", mosquitto_strerror(nRc));
        return 5;
    }

    int nExit = 0;
    nRc = mosquitto_connect(pMosq, pszHost, nPort, 30);
    if (nRc != MOSQ_ERR_SUCCESS)
    {
        std::printf("connect to %s:%d failed: %s\n", pszHost, nPort, mosquitto_strerror(nRc));
        nExit = 3;
    }
    // Generous: a busy machine and a new wine process both slow the handshake down.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (nExit == 0 && check.nExit == 0 && !(check.bPuback && check.bReceived))
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            std::printf("timed out: connack %d, subscribed %d, PUBACK %d, received %d\n", check.nConnack,
                        check.bSubscribed, check.bPuback, check.bReceived);
            nExit = 5;
            break;
        }
        nRc = mosquitto_loop(pMosq, 100, 1);
        if (nRc != MOSQ_ERR_SUCCESS && check.nExit == 0)
        {
            // Before the CONNACK the handshake or the connection failed; after it, the session.
            std::printf("connection lost: %s\n", mosquitto_strerror(nRc));
            nExit = check.nConnack < 0 ? 3 : 5;
        }
    }
    if (nExit == 0)
        nExit = check.nExit;
    if (nExit == 0)
    {
        std::printf("round trip done\n");
        mosquitto_disconnect(pMosq);
    }
    mosquitto_destroy(pMosq);
    mosquitto_lib_cleanup();
    return nExit;
}
