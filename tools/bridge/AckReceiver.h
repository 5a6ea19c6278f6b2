// The receiving half of the acknowledgements between stations: both bridges take every other
// station's batches from ROOT/station/+/acks and write them into this machine's real-time
// database (SetAlmAck), each batch once: a per-station high-water mark, kept in a state file
// of its own, skips what was applied before. Each mark is told, retained, on
// ROOT/bridge/ROLE/N/acked/SENDER, so that a sender learns which receivers have applied what.
#ifndef QORNETALM_TOOLS_BRIDGE_ACKRECEIVER_H
#define QORNETALM_TOOLS_BRIDGE_ACKRECEIVER_H

#include "Bridge.h"
#include "Files.h"
#include "Mqtt.h"

#include <cstdint>
#include <string>

class IQorNetAlm;

namespace QorBridge {

// Where the marks live; the receiver knows them only through this.
class AckReceiver {
public:
    // lib is the bridge's, with its operator side up; o.strAckState names the marks' file;
    // pszRole is the bridge's, "up" or "down", as in its status topic.
    AckReceiver(const Options& o, IQorNetAlm& lib, const char* pszRole);
    // Loads the marks and joins mqtt's callbacks, keeping the bridge's own: call it after the
    // bridge has set them and before mqtt.Start. False with *pError.
    bool Attach(Mqtt& mqtt, std::string* pError);
    // True once a mark could not be written: the bridge should end.
    bool Failed() const { return m_bFailed; }
    // The end-of-run line, on standard output.
    void PrintSummary(const char* pszRole) const;

private:
    bool Take(const mosquitto_message& m);  // false: not an acknowledgement topic
    size_t Apply(AckBatch& batch, size_t nFrom);
    void TellMark(uint16_t wSender, uint64_t qwMark);

    const Options& m_o;
    IQorNetAlm& m_lib;
    MarkFile m_file;
    Marks m_marks;
    std::string m_strPattern;
    std::string m_strMarkPrefix;  // ROOT/bridge/ROLE/N/acked/
    Mqtt* m_pMqtt = nullptr;
    uint64_t m_nApplied = 0;
    uint64_t m_nSkipped = 0;
    uint64_t m_nOwn = 0;
    uint64_t m_nNotTaken = 0;
    bool m_bFailed = false;
};

}  // namespace QorBridge

#endif
