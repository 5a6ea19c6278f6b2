/*
 * Keeps the named class records in one linked list and answers lookup, creation and ancestry
 * queries from them. Registrars push records onto the list during static initialisation; FromName
 * walks it by name, while IsDerivedFrom follows the separate chain of base records.
 */
#include "QorNetAlm/QorObject.h"

#include <cstring>

namespace {
// Zero-initialised before any registrar runs, so the order of static construction between
// files does not matter.
const CQorRuntimeClass* s_pFirstClass = nullptr;
}  // namespace

CQorRuntimeClass CQorObject::classCQorObject = {"CQorObject", nullptr, nullptr, nullptr};
static const CQorClassRegistrar s_registrarCQorObject(&CQorObject::classCQorObject);

CQorClassRegistrar::CQorClassRegistrar(CQorRuntimeClass* pClass) {
    pClass->m_pNextClass = s_pFirstClass;
    s_pFirstClass = pClass;
}

CQorObject* CQorRuntimeClass::CreateObject() const {
    return m_pfnCreateObject != nullptr ? m_pfnCreateObject() : nullptr;
}

bool CQorRuntimeClass::IsDerivedFrom(const CQorRuntimeClass* pBaseClass) const {
    // The walk starts at the record itself, so a class counts as derived from itself; a null
    // pBaseClass gives false.
    for (const CQorRuntimeClass* p = this; p != nullptr; p = p->m_pBaseClass) {
        if (p == pBaseClass) return true;
    }
    return false;
}

const CQorRuntimeClass* CQorRuntimeClass::FromName(const char* pszClassName) {
    if (pszClassName == nullptr) return nullptr;
    for (const CQorRuntimeClass* p = s_pFirstClass; p != nullptr; p = p->m_pNextClass) {
        if (std::strcmp(p->m_pszClassName, pszClassName) == 0) return p;
    }
    return nullptr;
}

CQorObject* CQorRuntimeClass::CreateObject(const char* pszClassName) {
    const CQorRuntimeClass* p = FromName(pszClassName);
    // Null covers both an unknown name and a class registered without a factory.
    return p != nullptr ? p->CreateObject() : nullptr;
}

const CQorRuntimeClass* CQorObject::GetRuntimeClass() const { return &classCQorObject; }

void CQorObject::Dump(std::string* pstrOut) const {
    // The name comes through the virtual GetRuntimeClass, so a derived class with its own record
    // is named correctly without overriding Dump.
    if (pstrOut == nullptr) return;
    pstrOut->append("a ");
    pstrOut->append(GetRuntimeClass()->m_pszClassName);
}
