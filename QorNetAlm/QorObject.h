// A root object class with run-time class records: each class that takes part names itself,
// its base and, optionally, a factory, and can be found and created by its name.
#ifndef QORNETALM_QOROBJECT_H
#define QORNETALM_QOROBJECT_H

#include <string>

#include "QorNetAlm/QorNonCopyable.h"

class CQorObject;

// One record per class. Records are static objects; the named ones link themselves into one
// list while statics are being built, so lookups by name work from main() on.
struct CQorRuntimeClass {
    const char* m_pszClassName;
    CQorObject* (*m_pfnCreateObject)();  // null: the class cannot be created by name
    const CQorRuntimeClass* m_pBaseClass;
    const CQorRuntimeClass* m_pNextClass;

    // A new default-constructed instance (delete it when done), or null without a factory.
    CQorObject* CreateObject() const;
    bool IsDerivedFrom(const CQorRuntimeClass* pBaseClass) const;

    // The record registered under that name, or null.
    static const CQorRuntimeClass* FromName(const char* pszClassName);
    static CQorObject* CreateObject(const char* pszClassName);
};

// Links a record into the list of named classes (one per class, at static initialisation).
struct CQorClassRegistrar {
    explicit CQorClassRegistrar(CQorRuntimeClass* pClass);
};

class CQorObject : private CQorNonCopyable {
public:
    virtual const CQorRuntimeClass* GetRuntimeClass() const;
    virtual ~CQorObject() = default;
    // Consistency check and diagnostic dump; the root's are trivial.
    virtual void AssertValid() const {}
    virtual void Dump(std::string* pstrOut) const;

    bool IsKindOf(const CQorRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }

    static CQorRuntimeClass classCQorObject;

protected:
    CQorObject() = default;
};

#define QOR_RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// In the class body: the record and its query.
#define QOR_DECLARE_DYNAMIC(class_name)                        \
public:                                                        \
    static CQorRuntimeClass class##class_name;                 \
    const CQorRuntimeClass* GetRuntimeClass() const override;

// As above, with a factory that creates a default-constructed instance.
#define QOR_DECLARE_DYNCREATE(class_name) \
    QOR_DECLARE_DYNAMIC(class_name)       \
    static CQorObject* CreateObject();

#define QOR_IMPLEMENT_RUNTIMECLASS(class_name, base_name, pfnCreate)                                     \
    CQorRuntimeClass class_name::class##class_name = {#class_name, pfnCreate, QOR_RUNTIME_CLASS(base_name), \
                                                      nullptr};                                          \
    static const CQorClassRegistrar s_registrar##class_name(&class_name::class##class_name);             \
    const CQorRuntimeClass* class_name::GetRuntimeClass() const { return QOR_RUNTIME_CLASS(class_name); }

#define QOR_IMPLEMENT_DYNAMIC(class_name, base_name) QOR_IMPLEMENT_RUNTIMECLASS(class_name, base_name, nullptr)

#define QOR_IMPLEMENT_DYNCREATE(class_name, base_name)                  \
    CQorObject* class_name::CreateObject() { return new class_name; }   \
    QOR_IMPLEMENT_RUNTIMECLASS(class_name, base_name, class_name::CreateObject)

#endif
