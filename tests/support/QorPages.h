// Pages of memory whose access a test sets page by page, to hand the library buffers that stop
// being readable or writable part-way, or after an earlier call.
#ifndef QORNETALM_TESTS_QORPAGES_H
#define QORNETALM_TESTS_QORPAGES_H

#include <cstddef>

namespace QorPages {

enum class Access { None, Read, ReadWrite };

class CPages {
public:
    // nPages pages, all readable and writable. Base() is null when they could not be had.
    explicit CPages(size_t nPages);
    ~CPages();
    CPages(const CPages&) = delete;
    CPages& operator=(const CPages&) = delete;

    unsigned char* Base() const { return m_pBase; }
    static size_t PageSize();
    // Pages [nFirst, nFirst + nCount) get the access; false when the system refused.
    bool Protect(size_t nFirst, size_t nCount, Access access);
    // The address nBytes before the end of page nPage: a record placed there runs into the
    // next page.
    unsigned char* BeforePage(size_t nPage, size_t nBytes) const { return m_pBase + nPage * PageSize() - nBytes; }

private:
    unsigned char* m_pBase;
    size_t m_nPages;
};

}  // namespace QorPages

#endif
