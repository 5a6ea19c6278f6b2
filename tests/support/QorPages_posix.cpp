/*
 * Maps one private anonymous block for all the pages and changes access with mprotect. A failed
 * mapping leaves the base null, which Protect and the destructor check.
 */
#include "support/QorPages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace QorPages {

size_t CPages::PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

CPages::CPages(size_t nPages) : m_pBase(nullptr), m_nPages(nPages) {
    void* p = mmap(nullptr, nPages * PageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not null, so only a real address may become the base.
    if (p != MAP_FAILED) m_pBase = static_cast<unsigned char*>(p);
}

CPages::~CPages() {
    if (m_pBase != nullptr) munmap(m_pBase, m_nPages * PageSize());
}

bool CPages::Protect(size_t nFirst, size_t nCount, Access access) {
    const int nProt = access == Access::None ? PROT_NONE : access == Access::Read ? PROT_READ : PROT_READ | PROT_WRITE;
    return m_pBase != nullptr && mprotect(m_pBase + nFirst * PageSize(), nCount * PageSize(), nProt) == 0;
}

}  // namespace QorPages
