/*
 * Reserves and commits the pages as one VirtualAlloc block and changes access with VirtualProtect.
 */
#include "support/QorPages.h"

#include <windows.h>

namespace QorPages {

size_t CPages::PageSize() {
    SYSTEM_INFO si;
    ::GetSystemInfo(&si);
    return si.dwPageSize;
}

CPages::CPages(size_t nPages) : m_pBase(nullptr), m_nPages(nPages) {
    m_pBase = static_cast<unsigned char*>(::VirtualAlloc(nullptr, nPages * PageSize(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

CPages::~CPages() {
    // MEM_RELEASE needs size 0 and the exact address VirtualAlloc returned.
    if (m_pBase != nullptr) ::VirtualFree(m_pBase, 0, MEM_RELEASE);
}

bool CPages::Protect(size_t nFirst, size_t nCount, Access access) {
    const DWORD dwProt = access == Access::None ? PAGE_NOACCESS : access == Access::Read ? PAGE_READONLY : PAGE_READWRITE;
    // VirtualProtect fails without a place for the old protection, so it gets one although nobody
    // reads it.
    DWORD dwOld = 0;
    return m_pBase != nullptr && ::VirtualProtect(m_pBase + nFirst * PageSize(), nCount * PageSize(), dwProt, &dwOld) != FALSE;
}

}  // namespace QorPages
