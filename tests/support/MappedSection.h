// Sections mapped by hand around the library: to look at or forge the bytes a queue keeps, to
// share control words with child processes, or to hand the library memory it may only read.
// Header-only: the child processes use it without the test support library.
#ifndef QORNETALM_TESTS_MAPPEDSECTION_H
#define QORNETALM_TESTS_MAPPEDSECTION_H

#include <cstdint>
#include <string>

#include "QorNetAlm/platform/QorPlatform.h"

namespace QorTestSupport {

// A section handle and its read-write view, released in reverse order.
class CMappedSection {
public:
    CMappedSection() = default;
    // Takes over hSection (null is allowed) and maps it.
    explicit CMappedSection(QorPlatform::Handle hSection) { Adopt(hSection); }
    ~CMappedSection() { Close(); }
    CMappedSection(const CMappedSection&) = delete;
    CMappedSection& operator=(const CMappedSection&) = delete;

    // True when the section is mapped with at least dwBytes.
    bool Create(const std::string& strName, uint32_t dwBytes) {
        return Adopt(QorPlatform::CreateSection(strName.c_str(), dwBytes)) && m_dwSize >= dwBytes;
    }
    // True when the section is mapped with at least dwAtLeast bytes.
    bool Open(const std::string& strName, uint32_t dwAtLeast = 0) {
        return Adopt(QorPlatform::OpenSection(strName.c_str())) && m_dwSize >= dwAtLeast;
    }
    bool Adopt(QorPlatform::Handle hSection) {
        Close();
        m_h = hSection;
        if (m_h != nullptr) m_pView = QorPlatform::MapSection(m_h, &m_dwSize);
        return m_pView != nullptr;
    }
    // Unmaps and closes at once, as a holder that goes away does.
    void Close() {
        if (m_pView != nullptr) QorPlatform::UnmapSection(m_pView);
        m_pView = nullptr;
        m_dwSize = 0;
        QorPlatform::CloseHandle(m_h);
        m_h = nullptr;
    }

    QorPlatform::Handle Section() const { return m_h; }
    void* View() const { return m_pView; }
    unsigned char* Bytes() const { return static_cast<unsigned char*>(m_pView); }
    uint32_t Size() const { return m_dwSize; }

private:
    QorPlatform::Handle m_h = nullptr;
    void* m_pView = nullptr;
    uint32_t m_dwSize = 0;
};

// A section that starts with a T (the control words a parent and its children share).
template <typename T>
class CSectionOf : public CMappedSection {
public:
    bool Create(const std::string& strName, uint32_t dwBytes = sizeof(T)) {
        return CMappedSection::Create(strName, dwBytes);
    }
    bool Open(const std::string& strName) { return CMappedSection::Open(strName, sizeof(T)); }
    T* Get() const { return static_cast<T*>(View()); }
    T* operator->() const { return Get(); }
};

// A fresh page-sized section seen twice: through a writable view, to fill it, and through a
// read-only one, which the library may read but must not write.
class CReadOnlyPage {
public:
    explicit CReadOnlyPage(const std::string& strName) : m_writable(QorPlatform::CreateSection(strName.c_str(), 4096)) {
        if (m_writable.Section() != nullptr) m_pReadOnly = QorPlatform::MapSectionReadOnly(m_writable.Section(), nullptr);
    }
    ~CReadOnlyPage() {
        if (m_pReadOnly != nullptr) QorPlatform::UnmapSection(m_pReadOnly);
    }
    CReadOnlyPage(const CReadOnlyPage&) = delete;
    CReadOnlyPage& operator=(const CReadOnlyPage&) = delete;

    QorPlatform::Handle Section() const { return m_writable.Section(); }
    void* Writable() const { return m_writable.View(); }
    const void* ReadOnly() const { return m_pReadOnly; }
    // The read-only view as a list the library is asked to fill.
    template <typename T>
    T* As() const {
        return static_cast<T*>(const_cast<void*>(m_pReadOnly));
    }

private:
    CMappedSection m_writable;
    const void* m_pReadOnly = nullptr;
};

}  // namespace QorTestSupport

#endif
