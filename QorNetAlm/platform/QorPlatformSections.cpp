// Named shared memory, holder marks and the closing of handles, once for every system.
#include "QorNetAlm/platform/QorPlatformShared.h"

#include <atomic>

namespace QorPlatform {
namespace {

using QorTest::Call;

// Holder marks a process tries, in turn, until one is free. Candidate k of a handle is the
// process's key plus a multiple of 2^22 that moves on with every mark this process takes, so
// that marks of live processes rarely meet and a closed or dead holder's mark is rarely handed
// out again soon.
constexpr uint32_t kHolderMarkTries = 4096;
std::atomic<uint32_t> g_nHolderMarkRounds{0};

int32_t HolderMarkCandidate(uint32_t uKey, uint32_t uTry) {
    const uint32_t uSpan = static_cast<uint32_t>(kHolderMarkMax - kHolderMarkMin) + 1u;
    return kHolderMarkMin + static_cast<int32_t>((uKey + (uTry % 256u) * 0x400000u + uTry / 256u) % uSpan);
}

// A new section handle gets its mark, or is closed.
Handle WithHolderMark(Handle hSection) {
    if (hSection == nullptr) return nullptr;
    const uint32_t uKey = Native::HolderMarkKey();
    const uint32_t uFirst = g_nHolderMarkRounds.fetch_add(1);
    for (uint32_t k = 0; k < kHolderMarkTries; ++k) {
        const int32_t lMark = HolderMarkCandidate(uKey, uFirst + k);
        const int nTaken = Native::TryHolderMark(hSection, lMark);
        if (nTaken > 0) {
            hSection->lMark = lMark;
            return hSection;
        }
        if (nTaken < 0) break;
    }
    Native::CloseHandle(hSection);
    return nullptr;
}

const void* MapWhole(Handle hSection, uint32_t* pdwSize, bool bWrite) {
    if (!IsOfKind(hSection, HandleRep::Kind::Section)) return nullptr;
    return Faults::Reach<Call::MapSection>(hSection, pdwSize, bWrite);
}

}  // namespace

Handle CreateSection(const char* pszName, uint32_t dwSize, bool* pbExisted) {
    if (pszName == nullptr || dwSize == 0) return nullptr;
    return WithHolderMark(Faults::Reach<Call::CreateSection>(pszName, dwSize, pbExisted));
}

Handle OpenSection(const char* pszName) {
    if (pszName == nullptr) return nullptr;
    return WithHolderMark(Faults::Reach<Call::OpenSection>(pszName));
}

Handle OpenSectionReadOnly(const char* pszName) {
    return pszName == nullptr ? nullptr : Native::OpenSectionReadOnly(pszName);
}

void* MapSection(Handle hSection, uint32_t* pdwSize) {
    return const_cast<void*>(MapWhole(hSection, pdwSize, true));
}

const void* MapSectionReadOnly(Handle hSection, uint32_t* pdwSize) { return MapWhole(hSection, pdwSize, false); }

bool UnmapSection(const void* pView) { return pView != nullptr && Native::UnmapSection(pView); }

int32_t SectionHolderMark(Handle hSection) {
    return IsOfKind(hSection, HandleRep::Kind::Section) ? hSection->lMark : 0;
}

HolderState SectionHolderState(Handle hSection, int32_t lMark) {
    if (!IsOfKind(hSection, HandleRep::Kind::Section) || !IsHolderMark(lMark) || lMark == hSection->lMark) {
        return HolderState::Alive;
    }
    return Native::SectionHolderState(hSection, lMark);
}

bool WithGoneHolderMark(Handle hSection, int32_t lMark, bool (*pfnStep)(void*), void* pContext) {
    if (!IsOfKind(hSection, HandleRep::Kind::Section) || !IsHolderMark(lMark) || lMark == hSection->lMark) {
        return false;
    }
    void* pClaim = nullptr;
    if (Native::ClaimHolderMark(hSection, lMark, &pClaim) != 1) return false;
    if (QorTest::ClaimHook pfnHook = Seams::HolderMarkClaimHook()) pfnHook(lMark);
    const bool bDone = pfnStep(pContext);
    Native::ReleaseHolderMarkClaim(hSection, lMark, pClaim);
    return bDone;
}

bool SectionHeldByOthers(Handle hSection) {
    return !IsOfKind(hSection, HandleRep::Kind::Section) || Native::SectionHeldByOthers(hSection);
}

std::string NamedObjectProblem(const char* pszName, bool bSection) {
    return pszName == nullptr ? std::string() : Native::NamedObjectProblem(pszName, bSection);
}

std::string NamedObjectOwner(const char* pszName, bool bSection) {
    return pszName == nullptr ? std::string() : Native::NamedObjectOwner(pszName, bSection);
}

std::string NameGuardHolder(const char* pszName) {
    return pszName == nullptr ? std::string() : Native::NameGuardHolder(pszName);
}

void CloseHandle(Handle h) {
    if (h != nullptr) Native::CloseHandle(h);
}

}  // namespace QorPlatform
