// netalm ack: an operator station's acknowledgements, applied here, relayed or through the broker.
#include "Commands.h"
#include "NetAlmTool.h"

#include <qornetalm/qornetalm.h>

#include <climits>

namespace NetAlmTool {

namespace {

// TAG:TYPE:SECONDS[.FFF] as an acknowledgement record.
bool ParseAck(const std::string& str, AlmAckItem* pAck) {
    long long nTag = 0, nType = 0, nSeconds = 0, nMs = 0;
    const size_t n1 = str.find(':');
    // Without a first colon n2 becomes npos too, so one test covers both missing colons. A third
    // colon stays in the time part and fails there as a non-digit.
    const size_t n2 = n1 == std::string::npos ? n1 : str.find(':', n1 + 1);
    if (n2 == std::string::npos) return false;
    const std::string strTime = str.substr(n2 + 1);
    const size_t nDot = strTime.find('.');
    // The tag must fit 24 bits and the type 8. The decimals are parsed as a number of seconds of
    // their own: for "12:3:1700000001.5" the text "0.5" gives 500 ms. A bare dot at the end fails,
    // as "0." has no decimals.
    if (!ParseDecimal(str.substr(0, n1), 0, 0xFFFFFF, &nTag) ||
        !ParseDecimal(str.substr(n1 + 1, n2 - n1 - 1), 0, 255, &nType) ||
        !ParseDecimal(strTime.substr(0, nDot), INT_MIN, INT_MAX, &nSeconds) ||
        (nDot != std::string::npos && !ParseSecondsMs("0" + strTime.substr(nDot), 0, 999, &nMs))) {
        return false;
    }
    pAck->dwAlmTagID = MakeAlmTagID(static_cast<uint32_t>(nTag), static_cast<uint32_t>(nType));
    pAck->tmOccurTime = CMsTime(static_cast<int32_t>(nSeconds), static_cast<int16_t>(nMs));
    return true;
}

// Writes the form that ParseAck reads, which is what lets one station's relay file serve as
// another's input. The milliseconds are padded to three digits because they are read back as
// decimals: 5 ms must be ".005", as ".5" would mean 500.
std::string AckText(const AlmAckItem& ack) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "%u:%u:%d.%03d", AlmTagIDTag(ack.dwAlmTagID), AlmTagIDType(ack.dwAlmTagID),
                  static_cast<int>(ack.tmOccurTime.m_tSeconds), static_cast<int>(ack.tmOccurTime.m_nMilliSec));
    return sz;
}

// Applies the acknowledgements (SetAlmAck, the rest offered again while the client takes some),
// then reads the area back: true when every one's alarm carries an acknowledgement time.
bool ApplyAndCheck(IQorNetAlm& lib, std::vector<AlmAckItem> acks, uint32_t dwArea, bool bUtc) {
    uint32_t nApplied = 0;
    // At most 50 offers with 100 ms between them, so about five seconds of waiting before the rest
    // is given up. A request to stop ends the loop early.
    for (int nTry = 0; nTry < 50 && nApplied < acks.size() && StopRequested() == 0; ++nTry) {
        uint32_t dwSet = 0;
        const uint32_t dwOffer = static_cast<uint32_t>((acks.size() - nApplied) * sizeof(AlmAckItem));
        const int nSet = lib.SetAlmAck(acks.data() + nApplied, dwOffer, &dwSet);
        // A failure ends the offers but not the check: the area is still read back, so the user
        // sees the state of each alarm.
        if (nSet < 0) {
            std::fprintf(stderr, "netalm ack: SetAlmAck failed with %d\n", nSet);
            break;
        }
        // SetAlmAck counts in bytes, so the result is divided by the record size. The next offer
        // starts after the records already taken.
        nApplied += static_cast<uint32_t>(nSet) / sizeof(AlmAckItem);
        if (nApplied < acks.size()) SleepUnlessStopped(100);  // the client is coming back
    }
    std::printf("ack: SetAlmAck passed %u of %s to the real-time database\n", nApplied,
                Count(acks.size(), "acknowledgement").c_str());
    std::vector<NetAlmItem> list;
    const int nList = ReadArea(lib, dwArea, &list);
    if (nList < 0) {
        std::fprintf(stderr, "netalm ack: GetAreaRTAlmList of area %u failed with %d\n", dwArea, nList);
        return false;
    }
    bool bAll = true;
    for (const AlmAckItem& ack : acks) {
        const NetAlmItem* pFound = nullptr;
        for (const NetAlmItem& item : list) {
            const CMsTime& t = item.tmOccurTime;
            // An acknowledgement without milliseconds matches on the second alone: 1700000001.000
            // finds an alarm of 1700000001.250. With milliseconds, both parts must agree. The
            // first match in the list is the one reported.
            const bool bTime = ack.tmOccurTime.m_nMilliSec == 0 ? t.m_tSeconds == ack.tmOccurTime.m_tSeconds
                                                               : t == ack.tmOccurTime;
            if (pFound == nullptr && item.dwAlmTagID == ack.dwAlmTagID && bTime) pFound = &item;
        }
        // A default CMsTime in tmAckTime counts as not acknowledged. An alarm missing from the
        // area counts as a failure too.
        const bool bAcked = pFound != nullptr && !(pFound->tmAckTime == CMsTime());
        bAll = bAll && bAcked;
        // The strings made in the arguments live until printf returns, so their c_str() pointers
        // are good for the whole call.
        std::printf("ack: tag %u type %u occurred %s: %s\n", AlmTagIDTag(ack.dwAlmTagID), AlmTagIDType(ack.dwAlmTagID),
                    TimeText(pFound != nullptr ? pFound->tmOccurTime : ack.tmOccurTime, bUtc).c_str(),
                    pFound == nullptr ? "NO SUCH ALARM in the area"
                    : bAcked          ? ("acknowledged at " + TimeText(pFound->tmAckTime, bUtc)).c_str()
                                      : "NOT ACKNOWLEDGED");
    }
    return bAll;
}

// Appends one item for each line that is not empty, without its line ending, so files with CR LF
// endings read the same. An empty file succeeds with no items, and CommandAck then refuses it for
// having no acknowledgement.
bool ReadRelay(const std::string& strPath, std::vector<std::string>* pItems) {
    FILE* f = std::fopen(strPath.c_str(), "r");
    if (f == nullptr) return false;
    char szLine[128];
    while (std::fgets(szLine, sizeof szLine, f) != nullptr) {
        std::string str(szLine);
        while (!str.empty() && (str.back() == '\n' || str.back() == '\r')) str.pop_back();
        if (!str.empty()) pItems->push_back(str);
    }
    std::fclose(f);
    return true;
}

// Replaces the file's contents with one AckText line for each record. After a failed write the
// remaining records are skipped, but the file is still closed.
bool WriteRelay(const std::string& strPath, const std::vector<AlmAckItem>& acks) {
    FILE* f = std::fopen(strPath.c_str(), "w");
    bool bWritten = f != nullptr;
    for (const AlmAckItem& ack : acks) bWritten = bWritten && std::fprintf(f, "%s\n", AckText(ack).c_str()) > 0;
    // fclose stands first so that it runs even after a failed write. Its result counts because
    // buffered text may reach the disk only then, and a full disk would show up here.
    if (f != nullptr) bWritten = std::fclose(f) == 0 && bWritten;
    return bWritten;
}

}  // namespace

#ifndef QORNETALM_WITH_ACKPUMP
// In a build without the pump, CommandAck sees this false and refuses --broker before it could
// reach the stub below.
bool AckBrokerBuiltIn() { return false; }
int AckThroughBroker(IQorNetAlm&, const AckOptions&, size_t) { return kUsage; }
#endif

// Options and items are all checked before the library is loaded, so a usage error changes
// nothing. Then there are three ways: --relay-in applies what another station wrote; --broker adds
// the acknowledgements and hands over to AckThroughBroker; otherwise they are added, taken out
// again for broadcast and compared, then written to the relay file or applied and checked here.
// Once the operator side has started, each way out closes it.
int CommandAck(const AckOptions& o) {
    const bool bRelayIn = !o.strRelayIn.empty(), bRelayOut = !o.strRelayOut.empty();
    if (bRelayIn && (bRelayOut || !o.acks.empty())) {
        std::fprintf(stderr, "netalm ack: --relay-in takes its acknowledgements from its file alone\n");
        return kUsage;
    }
    const bool bBroker = !o.strBroker.empty();
    if (bBroker && !AckBrokerBuiltIn()) {
        std::fprintf(stderr, "netalm ack: --broker: this netalm is built without the acknowledgement pump\n");
        return kUsage;
    }
    if (bBroker && (bRelayIn || bRelayOut)) {
        std::fprintf(stderr, "netalm ack: --broker and the relay files do not go together\n");
        return kUsage;
    }
    // The root has a default, so it counts as given when it differs from that default.
    const bool bBrokerOnly = !o.strSpool.empty() || o.strRoot != AckOptions().strRoot || !o.strUsername.empty() ||
                             !o.strCaFile.empty();
    // A station number below 0 means none was given. The first test refuses --broker without
    // --station and the reverse; the second refuses broker settings without a broker.
    if (bBroker != (o.nStation >= 0) || (!bBroker && bBrokerOnly)) {
        std::fprintf(stderr, "netalm ack: --broker and --station go together; --root, --spool and the broker's "
                             "user name and TLS files need them\n");
        return kUsage;
    }
    if (bBroker) {
        std::string strHost;
        int nPort = 0;
        // Parsed here just to refuse a bad address before anything starts; AckThroughBroker parses
        // it again into the pump's options.
        if (const std::string strError = ParseBroker(o.strBroker, &strHost, &nPort); !strError.empty()) {
            std::fprintf(stderr, "netalm ack: %s\n", strError.c_str());
            return kUsage;
        }
    }
    std::vector<std::string> items = o.acks;
    if (bRelayIn && !ReadRelay(o.strRelayIn, &items)) {
        std::fprintf(stderr, "netalm ack: cannot read '%s'\n", o.strRelayIn.c_str());
        return kUsage;
    }
    std::vector<AlmAckItem> acks;
    // One malformed item refuses the whole command, so a list is not applied in part because of a
    // typing error.
    for (const std::string& str : items) {
        AlmAckItem ack;
        if (!ParseAck(str, &ack)) {
            std::fprintf(stderr, "netalm ack: '%s' is not TAG:TYPE:SECONDS (seconds with at most three decimals)\n",
                         str.c_str());
            return kUsage;
        }
        acks.push_back(ack);
    }
    if (acks.empty()) {
        std::fprintf(stderr, "netalm ack: give at least one TAG:TYPE:SECONDS\n");
        return kUsage;
    }
    IQorNetAlm lib;
    if (!LoadQorNetAlm(&lib, "ack")) return kCannotStart;
    if (const int nStart = StartOperatorSide(lib, "ack", o.nWaitMs, "ack", stdout); nStart != kOk) return nStart;
    std::vector<AlmAckItem> taken;
    if (bRelayIn) {
        taken = acks;
        std::printf("ack: received %s from another station\n", Count(taken.size(), "acknowledgement").c_str());
    } else {
        size_t nAdded = 0;
        for (const AlmAckItem& ack : acks) {
            // AddAlmAck takes whole seconds: what a station relays carries no milliseconds.
            const int nSlot = lib.AddAlmAck(ack.dwAlmTagID, ack.tmOccurTime.m_tSeconds);
            std::printf("ack: added tag %u type %u occurred %s -> %d\n", AlmTagIDTag(ack.dwAlmTagID),
                        AlmTagIDType(ack.dwAlmTagID), TimeText(CMsTime(ack.tmOccurTime.m_tSeconds), o.bUtc).c_str(),
                        nSlot);
            // The broker path needs this count to know how many records to expect from the pump.
            // The other path notices a refused one when it compares the lists.
            if (nSlot >= 0) ++nAdded;
        }
        if (bBroker) {
            // AckThroughBroker has stopped its pump by the time it returns, so the library is
            // closed after its last use.
            const int nExit = AckThroughBroker(lib, o, nAdded);
            lib.CloseOPNetAlm();
            return nExit;
        }
        // One spare slot lets a surplus record show: with two reported there is room for three,
        // and a third one makes the sizes differ below.
        taken.resize(acks.size() + 1);
        uint32_t dwReSize = 0;
        const int nTaken = lib.GetAlmAckList(taken.data(), static_cast<uint32_t>(taken.size() * sizeof(AlmAckItem)),
                                             &dwReSize);
        // The result is in bytes; zero or an error leaves an empty list, which fails the
        // comparison.
        taken.resize(nTaken > 0 ? static_cast<uint32_t>(nTaken) / sizeof(AlmAckItem) : 0);
        std::printf("ack: %s taken out for broadcast\n", Count(taken.size(), "acknowledgement").c_str());
        bool bSame = taken.size() == acks.size();
        for (size_t i = 0; bSame && i < taken.size(); ++i) {
            // Order matters, and the times are compared by the second because AddAlmAck was given
            // no milliseconds.
            bSame = taken[i].dwAlmTagID == acks[i].dwAlmTagID &&
                    taken[i].tmOccurTime.m_tSeconds == acks[i].tmOccurTime.m_tSeconds;
        }
        if (!bSame) {
            lib.CloseOPNetAlm();
            std::printf("ack: round trip INCOMPLETE: the broadcast list is not what was reported\n");
            return kCheckFailed;
        }
    }
    // With --relay-out the command ends here without applying anything; the station that reads the
    // file does that with --relay-in.
    if (bRelayOut) {
        const bool bWritten = WriteRelay(o.strRelayOut, taken);
        lib.CloseOPNetAlm();
        if (!bWritten) {
            std::fprintf(stderr, "netalm ack: cannot write '%s'\n", o.strRelayOut.c_str());
            return kCannotStart;
        }
        std::printf("ack: %s broadcast to %s\n", Count(taken.size(), "acknowledgement").c_str(), o.strRelayOut.c_str());
        return kOk;
    }
    const bool bAll = ApplyAndCheck(lib, taken, static_cast<uint32_t>(o.nArea), o.bUtc);
    lib.CloseOPNetAlm();
    // Looked at before the verdict, because a stop can cut the offers short and the result would
    // then say little about the round trip.
    if (const int nStop = StopRequested(); nStop != 0) {
        std::printf("ack: stopped by %s\n", StopText().c_str());
        return nStop;
    }
    std::printf("ack: round trip %s\n", bAll ? "complete: every acknowledgement reached the real-time database"
                                             : "INCOMPLETE: not every alarm is acknowledged");
    return bAll ? kOk : kCheckFailed;
}

}  // namespace NetAlmTool
