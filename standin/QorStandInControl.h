// A test's handle on the stand-in data client: loads it by its plain name (or a variant by
// file name) through the platform layer and binds the control interface. While this object
// holds the library, an adapter's FreeLibrary does not really unload it, so its state and call
// log outlive the adapter's unload and reload (InitClient restarts the client all the same).
#ifndef QORNETALM_STANDIN_QORSTANDINCONTROL_H
#define QORNETALM_STANDIN_QORSTANDINCONTROL_H

#include <cstdint>
#include <string>
#include <vector>

#include "QorClientD.h"
#include "QorNetAlm/platform/QorPlatform.h"

class CQorStandInControl {
public:
    // pszPlainName: "QorClientD" or a variant's plain name ("QorClientD_NoAck").
    explicit CQorStandInControl(const char* pszPlainName = "QorClientD") {
        m_hLibrary = QorPlatform::LoadLibraryByName(pszPlainName);
        if (m_hLibrary == nullptr) return;
        Bind(m_pfnReset, "QorStandIn_Reset");
        Bind(m_pfnFailNext, "QorStandIn_FailNext");
        Bind(m_pfnSetState, "QorStandIn_SetState");
        Bind(m_pfnGetState, "QorStandIn_GetState");
        Bind(m_pfnSetResult, "QorStandIn_SetResult");
        Bind(m_pfnClearResults, "QorStandIn_ClearResults");
        Bind(m_pfnSetAlarms, "QorStandIn_SetAlarms");
        Bind(m_pfnGetAlarms, "QorStandIn_GetAlarms");
        Bind(m_pfnSeedFromFile, "QorStandIn_SeedFromFile");
        Bind(m_pfnSeedMessage, "QorStandIn_SeedMessage");
        Bind(m_pfnCallLog, "QorStandIn_CallLog");
        Bind(m_pfnClearLog, "QorStandIn_ClearLog");
        Bind(m_pfnNote, "QorStandIn_Note");
        Bind(m_pfnUseDatabase, "QorStandIn_UseDatabase");
        m_bBound = m_pfnReset && m_pfnFailNext && m_pfnSetState && m_pfnGetState && m_pfnSetResult &&
                   m_pfnClearResults && m_pfnSetAlarms && m_pfnGetAlarms && m_pfnSeedFromFile &&
                   m_pfnSeedMessage && m_pfnCallLog && m_pfnClearLog && m_pfnNote && m_pfnUseDatabase;
        // A test runs beside others: its alarm table is its own unless it asks for a shared one.
        if (m_bBound) m_pfnUseDatabase(nullptr);
    }
    ~CQorStandInControl() { QorPlatform::FreeLibrary(m_hLibrary); }
    CQorStandInControl(const CQorStandInControl&) = delete;
    CQorStandInControl& operator=(const CQorStandInControl&) = delete;

    bool IsBound() const { return m_bBound; }

    void Reset() { m_pfnReset(); }
    // The machine's alarm database of that name, shared with other processes; null: private.
    void UseDatabase(const char* pszName) { m_pfnUseDatabase(pszName); }
    void FailNext(int32_t nStep, uint32_t nTimes = 1) { m_pfnFailNext(nStep, nTimes); }
    void SetState(int32_t nState) { m_pfnSetState(nState); }
    int32_t GetState() { return m_pfnGetState(); }
    bool SetResult(const char* pszName, int32_t nResult, uint32_t nTimes = 0) {
        return m_pfnSetResult(pszName, nResult, nTimes) != 0;
    }
    void ClearResults() { m_pfnClearResults(); }
    void SetAlarms(const std::vector<QorStandInAlarm>& alarms) {
        m_pfnSetAlarms(alarms.data(), static_cast<uint32_t>(alarms.size()));
    }
    std::vector<QorStandInAlarm> GetAlarms() {
        std::vector<QorStandInAlarm> alarms(m_pfnGetAlarms(nullptr, 0));
        alarms.resize(m_pfnGetAlarms(alarms.data(), static_cast<uint32_t>(alarms.size())));
        return alarms;
    }
    int32_t SeedFromFile(const std::string& strPath) { return m_pfnSeedFromFile(strPath.c_str()); }
    std::string SeedMessage() { return Text(m_pfnSeedMessage); }
    // The call log, one entry per line.
    std::vector<std::string> CallLog() {
        std::vector<std::string> lines;
        const std::string strText = Text(m_pfnCallLog);
        size_t nStart = 0;
        for (size_t nEnd; (nEnd = strText.find('\n', nStart)) != std::string::npos; nStart = nEnd + 1)
            lines.push_back(strText.substr(nStart, nEnd - nStart));
        return lines;
    }
    void ClearLog() { m_pfnClearLog(); }
    void Note(const std::string& strText) { m_pfnNote(strText.c_str()); }

    // An address as the call log writes it.
    static std::string Address(const void* p) {
        if (p == nullptr) return "null";
        static const char kHexDigits[] = "0123456789abcdef";
        std::string strHex;
        for (uintptr_t u = reinterpret_cast<uintptr_t>(p); u != 0; u >>= 4) strHex.insert(strHex.begin(), kHexDigits[u & 0xF]);
        return "@" + strHex;
    }

private:
    template <typename Pfn>
    void Bind(Pfn& pfn, const char* pszName) {
        pfn = reinterpret_cast<Pfn>(QorPlatform::FindSymbol(m_hLibrary, pszName));
    }
    static std::string Text(uint32_t (*pfn)(char*, uint32_t)) {
        std::string strText(pfn(nullptr, 0), '\0');
        if (!strText.empty()) {
            std::vector<char> buf(strText.size() + 1);
            pfn(buf.data(), static_cast<uint32_t>(buf.size()));
            strText.assign(buf.data(), strText.size());
        }
        return strText;
    }

    QorPlatform::Handle m_hLibrary = nullptr;
    bool m_bBound = false;
    void (*m_pfnReset)() = nullptr;
    void (*m_pfnUseDatabase)(const char*) = nullptr;
    void (*m_pfnFailNext)(int32_t, uint32_t) = nullptr;
    void (*m_pfnSetState)(int32_t) = nullptr;
    int32_t (*m_pfnGetState)() = nullptr;
    int32_t (*m_pfnSetResult)(const char*, int32_t, uint32_t) = nullptr;
    void (*m_pfnClearResults)() = nullptr;
    int32_t (*m_pfnSetAlarms)(const QorStandInAlarm*, uint32_t) = nullptr;
    uint32_t (*m_pfnGetAlarms)(QorStandInAlarm*, uint32_t) = nullptr;
    int32_t (*m_pfnSeedFromFile)(const char*) = nullptr;
    uint32_t (*m_pfnSeedMessage)(char*, uint32_t) = nullptr;
    uint32_t (*m_pfnCallLog)(char*, uint32_t) = nullptr;
    void (*m_pfnClearLog)() = nullptr;
    void (*m_pfnNote)(const char*) = nullptr;
};

#endif
